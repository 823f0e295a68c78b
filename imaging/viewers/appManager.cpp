#include "imaging/viewers/appManager.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/viewers/isSliceViewType.h"
#include "imaging/volume/isVRPresets.h"
#include "nsui/NSDictionary.h"

using cocos2d::Rect;
using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;

namespace isImageSDK {

namespace {

std::vector<protocalRecord*>& sharedProtocols()
{
    static std::vector<protocalRecord*> list;
    return list;
}

int viewTypeOf(isImageData* data)
{
    return data && data->getSliceCount() > 0 ? getSliceViewType(data->getSlice(0)) : 0;
}

// The head of a 4-D chain that holds phases, or null.
isImageData* phaseHead(isImageData* data)
{
    isImageData* head = data ? data->headPhase : nullptr;
    return head && head->multiPhase ? head : nullptr;
}

std::string stringValue(NSUI::NSDictionary* dict, const std::string& key, bool& found)
{
    auto* value = dynamic_cast<cocos2d::__String*>(dict->objectForKey(key));
    found = value != nullptr;
    return value ? std::string(value->getCString()) : std::string();
}

// An icon path that stays inside "app/".
bool safeIconPath(const std::string& path)
{
    return !path.empty() && path[0] != '/' && path.find("..") == std::string::npos;
}

}  // namespace

appManager* appManager::create()
{
    auto* manager = new (std::nothrow) appManager();
    if (manager && manager->init()) {
        manager->autorelease();
        return manager;
    }
    delete manager;
    return nullptr;
}

appManager::~appManager() { appManager::dispose(); }

bool appManager::init()
{
    viewRect = Rect::ZERO;
    multi = isViewerMulti::create();
    if (!multi) return false;
    multi->setLocalZOrder(-100);
    multi->retain();
    multi->setOwner(this);
    displayMode = 0;
    NSNotificationCenter::getInstance()->addObserver(
        this, this,
        [this](cocos2d::Ref* sender, unsigned id, NSNotificationData* data) { onNotification(sender, id, data); },
        NOTIFY_DISPLAY_MODE);
    return true;
}

void appManager::dispose()
{
    holdImages({});
    if (multi) {
        multi->setOwner(nullptr);
        multi->removeFromParent();
        multi->release();
        multi = nullptr;
    }
    if (auto* centre = NSNotificationCenter::existingInstance()) centre->removeObserver(this);
}

void appManager::onNotification(cocos2d::Ref*, unsigned id, NSNotificationData* data)
{
    if (id != NOTIFY_DISPLAY_MODE || !data) return;
    const int mode = getModeOfProtocol(data->text);
    if (mode != 0 && mode != displayMode) setDisplayMode(mode);
}

// Showing image data

void appManager::prelude(const Rect& rect)
{
    multi->removeAllViews();
    multi->setContentSize(rect.size);
    multi->setPosition(rect.origin);
    multi->setKey(getKey(), this);
    viewRect = rect;
}

void appManager::singleStack(isImageData* data)
{
    const cocos2d::Size size = multi->getContentSize();
    multi->addView(isViewer::kSlice, true, Rect(0, 0, size.width, size.height), data, nullptr);
    displayMode = k2DSlice;
}

void appManager::setImage(isImageData* data, const Rect& rect, int mode)
{
    if (!multi) return;
    prelude(rect);
    holdImages({data});
    displayMode = 0;
    if (!data) return;
    if (mode == k2DSlice) {
        singleStack(data);
        return;
    }
    data->update();
    if (!data->isVolume()) {
        singleStack(data);
        return;
    }
    if (mode == k2DView) {
        data->update();
        const cocos2d::Size size = multi->getContentSize();
        multi->addView(unsigned(viewTypeOf(data)), true, Rect(0, 0, size.width, size.height), data, nullptr);
        displayMode = k2DView;
        return;
    }
    setDisplayMode(mode);
}

void appManager::setSingleImage(isImageData* data)
{
    if (!multi) return;
    holdImages({data});
    displayMode = 0;
    multi->removeAllViews();
    multi->setKey(getKey(), this);
    setDisplayMode(k2DSlice);
}

void appManager::setFusionImages(isImageData* first, isImageData* second, const Rect& rect, int mode)
{
    if (!multi) return;
    prelude(rect);
    holdImages({first, second});
    displayMode = 0;
    setDisplayMode(mode);
}

void appManager::setCompareImages(const std::vector<isImageData*>& list, const Rect& rect)
{
    if (!multi) return;
    prelude(rect);
    holdImages(list);
    compareGrid();
}

void appManager::holdImages(const std::vector<isImageData*>& list)
{
    std::vector<isImageData*> held;
    for (isImageData* d : list)
        if (d) {
            d->retain();
            held.push_back(d);
        }
    images.swap(held);
    for (isImageData* d : held) d->release();
}

void appManager::setDisplayMode(int mode)
{
    if (!multi || images.empty() || mode == 0 || mode == displayMode) return;
    multi->removeAllViews();
    displayMode = mode;
    for (isImageData* d : images)
        if (isImageData* head = phaseHead(d)) {
            d->phasesEnabled = true;
            for (int j = 0; j < head->phaseCount; ++j)
                if (isImageData* phase = d->getPhase(j)) phase->phasesEnabled = true;
        }
    layoutMode(mode);
}

void appManager::layoutMode(int mode)
{
    const float W = multi->getContentSize().width, H = multi->getContentSize().height;
    isImageData* d = images.front();
    auto add = [this](unsigned type, const Rect& r, isImageData* primary, isImageData* secondary = nullptr) {
        multi->addView(type, true, r, primary, secondary);
    };
    switch (mode) {
    case k2DView:
    case kBrowser2D:
        d->update();
        add(unsigned(viewTypeOf(d)), Rect(0, 0, W, H), d);
        if (mode == kBrowser2D) multi->sendCommand(NOTIFY_TILE_2X2, nullptr);
        break;
    case kMpr3D: {
        const float w = (W - 1) * 0.5f, h = (H - 1) * 0.5f;
        add(isViewer::kAxial, Rect(0, H - h, w, h), d);
        add(isViewer::kCoronal, Rect(W - w, H - h, w, h), d);
        add(isViewer::kVolume, Rect(W - w, 0, w, h), d);
        add(isViewer::kSagittal, Rect(0, 0, w, h), d);
        break;
    }
    case kMpr: {
        const float w = (W - 1) * 0.5f, h = (H - 1) * 0.5f;
        add(isViewer::kAxial, Rect(0, H - h, w, h), d);
        add(isViewer::kSagittal, Rect(0, 0, w, h), d);
        add(isViewer::kCoronal, Rect(W - w, 0, w, H), d);
        break;
    }
    case kMpr2: {
        const float w = (W - 2) / 3;
        add(isViewer::kAxial, Rect(0, 0, w, H), d);
        multi->sendCommand(NOTIFY_TILE_2X1, nullptr);
        add(isViewer::kSagittal, Rect(w + 1, 0, w, H), d);
        add(isViewer::kCoronal, Rect(W - w, 0, w, H), d);
        break;
    }
    case k2DSlice: add(isViewer::kSlice, Rect(0, 0, W, H), d); break;
    case kCompare2D: compareGrid(); break;
    case kCompare4D: phaseGrid(); break;
    case kVolume:
        d->update();
        add(isViewer::kVolume, Rect(0, 0, W, H), d);
        break;
    case kFusionSimple:
    case kFusion: fusionLayout(mode); break;
    default: break;  // no layout: the area stays empty
    }
}

void appManager::fusionLayout(int mode)
{
    if (images.size() != 2) {
        compareGrid();
        return;
    }
    isImageData* a = images[0];
    isImageData* b = images[1];
    if (a->getModality() == 1 && b->getModality() == 0) std::swap(a, b);
    if (a->getModality() != 0 && b->getModality() == 1) {
        compareGrid();
        return;
    }
    const float W = multi->getContentSize().width, H = multi->getContentSize().height;
    auto add = [this](unsigned type, const Rect& r, isImageData* primary, isImageData* secondary = nullptr) {
        multi->addView(type, true, r, primary, secondary);
    };
    const int e = int((H - 2) / 3);
    const float Hi = float(int(H));
    // The axial column: the first series, the second, the two fused.
    auto axialColumn = [&](int c) {
        add(isViewer::kAxial, Rect(0, H - e, c, e), a);
        add(isViewer::kAxial, Rect(0, H - 2 * e - 1, c, e), b);
        add(isViewer::kAxial, Rect(0, 0, c, e), a, b);
    };
    if (mode == kFusionSimple) {
        const int c = int((W - 2) / 3);
        axialColumn(c);
        add(isViewer::kCoronal, Rect(c + 1, 0, c, Hi), a);
        add(isViewer::kCoronal, Rect(2 * c + 2, 0, c, Hi), a, b);
        return;
    }
    const int c = int((W - 4) * 0.2f);
    const int g = int((H - 1) * 0.5f);
    axialColumn(c);
    const float x1 = float(c + 1), x2 = float(2 * c + 2), x3 = float(3 * (c + 1)), x4 = W - c;
    add(isViewer::kCoronal, Rect(x1, H - g, c, g), a);
    add(isViewer::kSagittal, Rect(x1, 0, c, g), a);
    add(isViewer::kCoronal, Rect(x2, H - g, c, g), b);
    add(isViewer::kSagittal, Rect(x2, 0, c, g), b);
    add(isViewer::kCoronal, Rect(x3, H - g, c, g), a, b);
    add(isViewer::kSagittal, Rect(x3, 0, c, g), a, b);
    add(isViewer::kVolume, Rect(x4, H - g, c, g), a);
    add(isViewer::kVolume, Rect(x4, 0, c, g), b);
}

// Grids

void compareGridSize(int n, double ratio, int& columns, int& rows)
{
    int c = 0, r = 0;
    while (c * r < n) {
        c = c + 1;
        r = int(c * ratio + 0.5);
        if (r < 0) r = 1;
    }
    while ((r - 1) * c >= n) r = r - 1;
    const bool tall = ratio > 1;
    switch (n) {
    case 1: c = r = 1; break;
    case 2: c = tall ? 1 : 2, r = tall ? 2 : 1; break;
    case 3: c = tall ? 1 : 3, r = tall ? 3 : 1; break;
    case 4: c = r = 2; break;
    case 6: c = tall ? 2 : 3, r = tall ? 3 : 2; break;
    case 8: c = tall ? 2 : 4, r = tall ? 4 : 2; break;
    case 9: c = r = 3; break;
    default: break;
    }
    columns = c;
    rows = r;
}

void appManager::gridCells(const std::vector<isImageData*>& list, bool linked, bool phases)
{
    const float W = multi->getContentSize().width, H = multi->getContentSize().height;
    // An area without width or height has no room for a grid (the loop
    // below would never end for a zero height and divide by zero for a zero
    // width).
    if (W < 1 || H < 1) return;
    const int n = int(list.size());
    int c = 0, r = 0;
    compareGridSize(n, double(H) / double(W), c, r);
    const int cw = int(W - float(c - 1)) / c;
    const int ch = int(H - float(r - 1)) / r;
    for (int k = 0; k < n; ++k) {
        const int column = k % c, row = k / c;
        const float x = column == c - 1 ? W - cw : float(column * (cw + 1));
        const float y = row == 0 ? H - ch : float((r - row - 1) * (ch + 1));
        isImageData* data = list[size_t(k)];
        data->phasesEnabled = false;
        data->update();
        if (data->isVolume()) {
            data->update();
            multi->addView(unsigned(viewTypeOf(data)), linked, Rect(x, y, float(cw), float(ch)), data, nullptr);
        } else {
            const bool link = phases ? linked : linked && data->getSliceCount() > 3;
            multi->addView(isViewer::kSlice, link, Rect(x, y, float(cw), float(ch)), data, nullptr);
        }
    }
}

void appManager::compareGrid()
{
    multi->removeAllViews();
    std::vector<isImageData*> list = images;
    bool linked = true;
    if (list.size() == 1) {
        list.push_back(list.front());
        linked = false;
    }
    if (!list.empty()) gridCells(list, linked, false);
    displayMode = kCompare2D;
}

void appManager::phaseGrid()
{
    multi->removeAllViews();
    displayMode = kCompare4D;
    for (isImageData* d : images)
        if (!phaseHead(d)) return;
    std::vector<isImageData*> cells;
    for (isImageData* d : images) {
        const int count = d->phasesEnabled ? phaseHead(d)->phaseCount : 1;
        for (int j = 0; j < count; ++j)
            if (isImageData* phase = d->getPhase(j)) cells.push_back(phase);
    }
    if (!cells.empty()) gridCells(cells, true, true);
}

// Series summary and protocols

const seriesSummary* appManager::getSeriesSummary()
{
    summary = seriesSummary();
    for (isImageData* d : images) {
        const int n = d->getSliceCount();
        isSliceInfo* first = d->getSlice(0);
        if (n < 1 || !first) continue;
        if (!(n > 5 && d->isVolume())) summary.volumeCapable = false;
        if (!phaseHead(d)) summary.multiPhase = false;
        switch (first->modality) {
        case 0: summary.hasCT = true; break;
        case 3: summary.hasMR = true; break;
        case 1: summary.hasPET = true; break;
        default: break;
        }
        summary.seriesCount += 1;
        summary.totalSlices += n;
    }
    return &summary;
}

void appManager::getAvailableProtocols(std::vector<protocalRecord*>& out, const seriesSummary& s)
{
    for (protocalRecord* record : loadProtocolList()) {
        const std::string& t = record->type;
        bool offered = false;
        if (s.seriesCount >= 2) {
            if (t == "compare2d")
                offered = true;
            else if (s.totalSlices > 50 && t == "compare4d")
                offered = s.multiPhase;
            else if (s.totalSlices > 50 && (t == "petctfusionsimple" || t == "petctfusion"))
                offered = s.hasCT && s.hasPET;
        } else if (!record->complex) {
            if (s.volumeCapable) {
                offered = t != "compare2d" && t != "2dslice" && (t != "compare4d" || s.multiPhase);
                if (s.totalSlices < 5) offered = t == "browser2d";
            } else {
                offered = t == "2dslice" || t == "compare2d";
            }
        }
        if (offered) out.push_back(record);
    }
}

int appManager::getModeOfProtocol(const std::string& name)
{
    static const char* const names[] = {"2dview", "browser2d",         "mpr3d",      "mpr",
                                        "mpr2",   "2dslice",           "compare2d",  "compare4d",
                                        "vr",     "petctfusionsimple", "petctfusion"};
    for (int i = 0; i < 11; ++i)
        if (name == names[i]) return i + 1;
    return 0;
}

std::vector<protocalRecord*> appManager::parseProtocolRecords(const std::string& plistText)
{
    std::vector<protocalRecord*> out;
    NSUI::NSDictionary* dict = NSUI::NSDictionary::createWithData(plistText);
    if (!dict) return out;
    bool found = false;
    const std::string number = stringValue(dict, "protocal.number", found);
    const int count = found ? std::atoi(number.c_str()) : 0;
    for (int i = 1; i <= count; ++i) {
        char key[64];
        bool hasType = false, hasTitle = false, hasFile = false, hasComplex = false;
        std::snprintf(key, sizeof key, "protocal.%i.type", i);
        const std::string type = stringValue(dict, key, hasType);
        std::snprintf(key, sizeof key, "protocal.%i.title", i);
        const std::string title = stringValue(dict, key, hasTitle);
        std::snprintf(key, sizeof key, "protocal.%i.file", i);
        const std::string file = stringValue(dict, key, hasFile);
        std::snprintf(key, sizeof key, "protocal.%i.complex", i);
        const std::string complex = stringValue(dict, key, hasComplex);
        if (!hasType || !hasTitle || !hasFile) continue;
        auto* record = new protocalRecord();
        record->type = type;
        record->title = title;
        record->file = safeIconPath(file) ? "app/" + file : std::string();
        record->complex = hasComplex && complex == "1";
        out.push_back(record);
    }
    return out;
}

std::vector<protocalRecord*>& appManager::loadProtocolList()
{
    std::vector<protocalRecord*>& list = sharedProtocols();
    if (!list.empty()) return list;
    auto* files = cocos2d::FileUtils::getInstance();
    auto* application = cocos2d::Application::getInstance();
    const bool chinese = application && application->getCurrentLanguage() == cocos2d::LanguageType::CHINESE;
    const std::string path =
        files->fullPathForFilename(chinese ? "app/protocal/protocal.xml" : "app/protocal/protocal.en.xml");
    if (path.empty()) return list;
    list = parseProtocolRecords(files->getStringFromFile(path));
    setProtocolListRelease(&appManager::releaseProtocolList);
    return list;
}

void appManager::releaseProtocolList()
{
    std::vector<protocalRecord*>& list = sharedProtocols();
    for (protocalRecord* record : list) delete record;
    list.clear();
}

// Phases

isImageData* appManager::singlePhased()
{
    if (images.size() != 1) return nullptr;
    return images.front();
}

int appManager::getCurrentPhase()
{
    isImageData* d = singlePhased();
    isImageData* head = phaseHead(d);
    if (!head) return -1;
    return d->phasesEnabled ? head->currentPhase : 0;
}

int appManager::getPhaseCount()
{
    isImageData* d = singlePhased();
    isImageData* head = phaseHead(d);
    if (!head) return -1;
    return d->phasesEnabled ? head->phaseCount : 1;
}

bool appManager::hasNextPhase()
{
    isImageData* d = singlePhased();
    if (!phaseHead(d)) return false;
    return d->getPhase(getCurrentPhase() + 1) != nullptr;
}

}  // namespace isImageSDK
