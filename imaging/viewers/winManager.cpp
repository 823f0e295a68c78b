#include "imaging/viewers/winManager.h"

#include <algorithm>
#include <new>

#include "imaging/data/isNotificationIds.h"
#include "imaging/viewers/appManager.h"
#include "imaging/viewers/isViewerBrowser.h"
#include "imaging/viewers/isViewerMulti.h"
#include "imaging/viewers/isViewerVR.h"

using cocos2d::Rect;
using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;

namespace isImageSDK {

winManager* winManager::create()
{
    auto* grid = new (std::nothrow) winManager();
    if (grid && grid->init()) {
        grid->autorelease();
        return grid;
    }
    delete grid;
    return nullptr;
}

winManager::~winManager() { winManager::dispose(); }

bool winManager::init()
{
    gridRect = Rect::ZERO;
    scene = nullptr;
    appManager* first = appManager::create();
    if (!first) return false;
    first->retain();
    managers.push_back(first);
    currentIndex = 0;
    layout = "1x1";
    auto* centre = NSNotificationCenter::getInstance();
    auto callback = [this](cocos2d::Ref* sender, unsigned id, NSNotificationData* data) {
        onNotification(sender, id, data);
    };
    centre->addObserver(this, this, callback, NOTIFY_DISPLAY_MODE);
    centre->addObserver(this, this, callback, NOTIFY_WINDOW_LAYOUT);
    centre->addObserver(this, nullptr, callback, NOTIFY_VIEW_AREA_ACTIVATED);
    return true;
}

void winManager::dispose()
{
    for (appManager* m : managers) m->release();
    managers.clear();
    currentIndex = -1;
    if (auto* centre = NSNotificationCenter::existingInstance()) centre->removeObserver(this);
}

void winManager::setKey(int value, void* ctx)
{
    NSNotificationKey::setKey(value, ctx);
    for (appManager* m : managers) m->setKey(value, nullptr);
}

appManager* winManager::getCurrentManager()
{
    if (managers.empty()) return nullptr;
    currentIndex = std::max(0, std::min(currentIndex, int(managers.size()) - 1));
    return managers[size_t(currentIndex)];
}

void winManager::layoutGrid(const std::string& text, int& rows, int& columns)
{
    rows = columns = 1;
    if (text == "1x2")
        columns = 2;
    else if (text == "2x1")
        rows = 2;
    else if (text == "1x3")
        columns = 3;
    else if (text == "3x1")
        rows = 3;
}

void winManager::updateLayout()
{
    if (gridRect.size.width < 10 || gridRect.size.height < 10) return;
    appManager* current = getCurrentManager();
    if (!current) return;
    cocos2d::Node* parent = current->getViewerMulti() ? current->getViewerMulti()->getParent() : nullptr;
    int r = 1, c = 1;
    layoutGrid(layout, r, c);
    const size_t wanted = size_t(r) * size_t(c);
    while (managers.size() > wanted) {
        if (managers.back() == current) {
            managers[managers.size() - 2]->release();
            managers.erase(managers.end() - 2);
            currentIndex = int(managers.size()) - 1;
        } else {
            managers.back()->release();
            managers.pop_back();
        }
    }
    while (managers.size() < wanted) {
        appManager* m = appManager::create();
        if (!m) break;
        m->retain();
        managers.push_back(m);
        m->setKey(getKey(), nullptr);
        isViewerMulti::createAddSeriesButton(m->getViewerMulti());
        if (parent) parent->addChild(m->getViewerMulti());
    }
    const float X = gridRect.origin.x, Y = gridRect.origin.y, W = gridRect.size.width, H = gridRect.size.height;
    const int cw = int((W - float(2 * c - 2)) / float(c));
    const int ch = int((H - float(2 * r - 2)) / float(r));
    for (size_t k = 0; k < managers.size(); ++k) {
        const int column = int(k) % c, row = int(k) / c;
        float x = X + float(column * (cw + 2));
        float y = Y + H - float(row * (ch + 2)) - float(ch);
        if (column == c - 1) x = X + W - float(cw);
        if (row == r - 1) y = Y;
        appManager* m = managers[k];
        m->setViewRect(Rect(x, y, float(cw), float(ch)));
        if (isViewerMulti* multi = m->getViewerMulti()) {
            multi->setContentSize(cocos2d::Size(float(cw), float(ch)));
            multi->setPosition(cocos2d::Vec2(x, y));
        }
    }
}

void winManager::onNotification(cocos2d::Ref*, unsigned id, NSNotificationData* data)
{
    switch (id) {
    case NOTIFY_DISPLAY_MODE: changeDisplayMode(data); break;
    case NOTIFY_WINDOW_LAYOUT:
        layout = data ? data->text : std::string();
        updateLayout();
        break;
    case NOTIFY_VIEW_AREA_ACTIVATED: activateArea(data); break;
    default: break;
    }
}

void winManager::changeDisplayMode(NSNotificationData* data)
{
    appManager* m = getCurrentManager();
    if (!m) return;
    auto* centre = NSNotificationCenter::getInstance();
    if (scene) centre->postNotificationTo(this, NOTIFY_DISPLAY_MODE, data, scene, false);
    m->setDisplayMode(appManager::getModeOfProtocol(data ? data->text : std::string()));
    bool volume = false;
    if (isViewerMulti* multi = m->getViewerMulti())
        if (KeyViewProperty* cell = multi->getFocusedCell())
            volume = cell->getViewer() && isVolume(cell->getViewer()->getViewType());
    centre->postInt(this, NOTIFY_OBLIQUE_MODE, volume ? 1 : 0, scene, true);
}

bool winManager::isPlaying(appManager* manager)
{
    isViewerMulti* multi = manager ? manager->getViewerMulti() : nullptr;
    KeyViewProperty* cell = multi ? multi->getFocusedCell() : nullptr;
    if (!cell) return false;
    if (isViewerBrowser* browser = cell->browser()) return browser->isPlaying();
    if (isViewerVR* volume = cell->volumeViewer()) return volume->isPlaying();
    return false;
}

void winManager::activateArea(NSNotificationData* data)
{
    appManager* old = getCurrentManager();
    const int before = currentIndex;
    if (!data) return;
    auto it = std::find(managers.begin(), managers.end(), dynamic_cast<appManager*>(data->object));
    if (it == managers.end() || !*it) return;
    currentIndex = int(it - managers.begin());
    if (currentIndex == before) return;
    if (isPlaying(old)) old->getViewerMulti()->sendCommand(NOTIFY_VIEWER_CMD_9068, nullptr);
}

}  // namespace isImageSDK
