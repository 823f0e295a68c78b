#include "store/pages/dcmInfoList.h"

#include <algorithm>

#include "cocos2d.h"
#include "medlink/dcmReadTag.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "shell/config/NSLanguage.h"
#include "store/pages/pageSupport.h"
#include "ui/CocosGUI.h"

namespace {
constexpr float kTitleHeight = 60.0f;
}  // namespace

dcmInfoList::listObject* dcmInfoList::listObject::create()
{
    auto* object = new listObject();
    object->autorelease();
    return object;
}

dcmInfoList* dcmInfoList::create() { return storePages::createPage(new dcmInfoList()); }

NSUI::NSResponseWindow* dcmInfoList::createWindow()
{
    dcmInfoList* page = create();
    if (!page) return nullptr;
    page->buildTable();
    // The page hangs from the window's top edge.
    auto* window = storePages::wrapInWindow(page, 0.0f);
    if (window) window->enableAndroidReturnKey(true);
    page->enableAndroidReturnKey(true);
    return window;
}

bool dcmInfoList::init()
{
    if (!cocos2d::Node::init()) return false;
    filePath.clear();
    firstEntry = true;
    phone = NSUI::isPhoneLayout();
    setName("dcmInfo");
    setCellHighlightColor(cocos2d::Color4B(255, 255, 0, 55));
    layout = storePages::addPageLayout(this, "dcmInfo");
    pageSize = getContentSize();
    return true;
}

void dcmInfoList::buildTable()
{
    if (table) return;
    table = NSUI::NSListView::create();
    if (!table) return;
    const float reserved = phone ? 0.0f : kTitleHeight;
    table->setContentSize(cocos2d::Size(pageSize.width, std::max(0.0f, pageSize.height - reserved)));
    table->setAnchorPoint(cocos2d::Vec2::ZERO);
    table->setPosition(cocos2d::Vec2::ZERO);
    table->setDelegate(this);
    (layout ? layout : static_cast<cocos2d::Node*>(this))->addChild(table);
    table->reloadData();
    if (auto* back = dynamic_cast<cocos2d::ui::Button*>(getChildByNameDeep("btn_back")))
        back->addClickEventListener([this](cocos2d::Ref*) { onResponseReturn(); });
}

void dcmInfoList::onEnterTransitionDidFinish()
{
    cocos2d::Node::onEnterTransitionDidFinish();
    if (!firstEntry) return;
    firstEntry = false;
    if (filePath.size() < 3) {
        filled = true;
        return;
    }
    const std::string path = cocos2d::FileUtils::getInstance()->fullPathForFilename(filePath);
    const std::string file = path.empty() ? filePath : path;
    auto token = alive;
    NSUI::NSRunableThread::create(
        [this, file](void*) {
            dcmSDK::dcmReadTag reader;
            reader.language = NSUI::currentLanguageCode();
            if (!reader.setFileName(file.c_str())) return;
            int count = 0;
            dcmSDK::DicomTags** list = reader.getTagList(count);
            if (list)
                for (int i = 0; i < count; ++i) records.push_back(list[i]);
        },
        nullptr, this,
        [this, token]() {
            if (*token) fillTable();
        });
}

void dcmInfoList::fillTable()
{
    filled = true;
    if (!table || filePath.size() < 3) return;
    for (int pass = 0; pass < 2; ++pass) {
        for (dcmSDK::DicomTags* record : records) {
            if ((record->flag != 0) != (pass == 1)) continue;
            auto* row = listObject::create();
            row->tag = record->tag;
            row->intro = storePages::cutUtf8(record->description, kDescriptionBytes);
            row->value = record->value;
            table->pushBackItem(row);
        }
    }
}

void dcmInfoList::cleanup()
{
    // The reader appends to this page: the page never goes before it ends.
    waitUntilFinished();
    *alive = false;
    cocos2d::Node::cleanup();
}

dcmInfoList::~dcmInfoList()
{
    *alive = false;
    waitUntilFinished();
}

bool dcmInfoList::onResponseReturn()
{
    storePages::closePage(this);
    return true;
}

cocos2d::Size dcmInfoList::tableCellSizeForRow(NSUI::NSTableView*, int64_t, cocos2d::Ref*)
{
    return cocos2d::Size(pageSize.width, phone ? 20.0f : 35.0f);
}

NSUI::NSTableViewCell* dcmInfoList::tableCellAtIndex(NSUI::NSTableView* view, int64_t row, cocos2d::Size size)
{
    cocos2d::Node* content = nullptr;
    bool made = false;
    NSUI::NSTableViewCell* cell = storePages::rowCell(view, row, size, "tagInfo", "", content, made);
    auto* object = dynamic_cast<listObject*>(view->getRowData(row));
    if (!content || !object) return cell;
    storePages::setText(content, "tag", object->tag);
    storePages::setText(content, "intro", object->intro);
    storePages::setText(content, "value", object->value);
    return cell;
}
