#include "imaging/actors/isActorOverlay.h"

#include <new>

#include "imaging/actors/isNodeOverlay.h"
#include "imaging/data/isNotificationIds.h"
#include "nsui/UIJson.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSLayout.h"

using cocos2d::ui::Layout;
using NSUI::NSLayout;

namespace isImageSDK {

namespace {

constexpr int kOnTop = 100;
// The orientation letters sit this many pixels inside their edge, so that
// the letters of neighbouring cells do not run together and none is cut by
// its cell's clipping.
constexpr float kEdgeInset = 4;

// Left corners fill their rows from the left edge, right corners from the
// right edge. (A relative row would leave its items, which carry no layout
// parameters, centred on the row's corner: half outside the window.)
Layout::Type rowType(int code)
{
    return (code == isActorOverlay::kTopLeft || code == isActorOverlay::kBottomLeft) ? Layout::Type::HORIZONTAL
                                                                                     : Layout::Type::HORIZONTAL_RIGHT;
}

int widthOf(const cocos2d::Node* window)
{
    const int width = int(window->getContentSize().width * 0.5f);
    return width < 1 ? 100 : width;
}

}  // namespace

isActorOverlay* isActorOverlay::create()
{
    auto* actor = new (std::nothrow) isActorOverlay();
    if (actor && actor->init()) {
        actor->autorelease();
        return actor;
    }
    delete actor;
    return nullptr;
}

isActorOverlay::~isActorOverlay() { isActorOverlay::cleanup(); }

bool isActorOverlay::init()
{
    isActorObject::init();
    columnWidth = 100;
    fontSize = 10;
    rowHeight = 10;
    topLeft = topRight = bottomLeft = bottomRight = isActorOverlayCorner();
    for (auto& e : edges) e = nullptr;
    items.clear();
    return true;
}

void isActorOverlay::cleanup()
{
    isActorObject::cleanup();
    if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) centre->removeObserver(this);
    items.clear();
    // The nodes went with the base's lists.
    topLeft = topRight = bottomLeft = bottomRight = isActorOverlayCorner();
    for (auto& e : edges) e = nullptr;
}

void isActorOverlay::setInput(isActorHost* value)
{
    isActorObject::setInput(value);
    clear();
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    centre->removeObserver(this);
    if (!window) return;
    centre->addObserver(
        this, getWindowNode(),
        [this](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData* data) {
            const std::string text = data ? data->text : std::string();
            setEdgeTexts(NSUI::UIJson::getJsonValue(text, "t"), NSUI::UIJson::getJsonValue(text, "b"),
                         NSUI::UIJson::getJsonValue(text, "l"), NSUI::UIJson::getJsonValue(text, "r"));
        },
        NOTIFY_OVERLAY_UPDATE);
    centre->addObserver(
        this, getWindowNode(),
        [this](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData* data) {
            if (data) setDicomInfo(data->text);
        },
        NOTIFY_OVERLAY_DICOM_INFO);
    columnWidth = widthOf(getWindowNode());
}

void isActorOverlay::clear()
{
    items.clear();
    detachNodes();
    // The columns and edge texts stay in the child-node list (and keep
    // their reference) until cleanup; drop them from it so that a rebuilt
    // overlay does not hold the old ones.
    for (cocos2d::Node* node : childNodes) node->release();
    childNodes.clear();
    topLeft = topRight = bottomLeft = bottomRight = isActorOverlayCorner();
    for (auto& e : edges) e = nullptr;
}

isActorOverlayCorner& isActorOverlay::getCorner(int code)
{
    isActorOverlayCorner& corner = code == kTopLeft      ? topLeft
                                   : code == kTopRight   ? topRight
                                   : code == kBottomLeft ? bottomLeft
                                                         : bottomRight;
    const int align = (code == kTopLeft || code == kTopRight || code == kBottomLeft) ? code : kBottomRight;
    bool created = false;
    if (!corner.column) {
        corner.column = NSLayout::create();
        corner.column->setRelativeLayout(unsigned(align), "", cocos2d::ui::Margin());
        created = true;
    }
    if (!corner.currentRow) {
        NSLayout* row = NSLayout::create();
        corner.rows.push_back(row);
        corner.currentRow = row;
        row->setLayoutType(rowType(align));
        row->setContentSize(cocos2d::Size(float(columnWidth), float(rowHeight)));
        corner.rowIndex = 0;
        corner.column->addChild(row);
    }
    if (created) {
        addChildNode(corner.column);
        corner.column->setLocalZOrder(kOnTop);
        corner.column->setLayoutType(Layout::Type::VERTICAL);
        corner.column->setContentSize(cocos2d::Size(float(columnWidth), float((corner.rowIndex + 1) * rowHeight)));
    }
    return corner;
}

isNodeOverlayText* isActorOverlay::addText(int code, const std::string& value)
{
    isActorOverlayCorner& corner = getCorner(code);
    isNodeOverlayText* text = isNodeOverlayText::create();
    if (!text) return nullptr;
    corner.currentRow->addChild(text);
    ++corner.itemsInRow;
    text->setWindow(getWindowNode());
    text->setContent(value, "", "", NOTIFY_OVERLAY_LABEL, false);
    text->setFontSize(float(fontSize));
    items.push_back(text);
    return text;
}

isNodeOverlaySprite* isActorOverlay::addPlayButton()
{
    isActorOverlayCorner& corner = getCorner(kTopRight);
    isNodeOverlaySprite* button = isNodeOverlaySprite::create();
    if (!button) return nullptr;
    corner.currentRow->addChild(button);
    ++corner.itemsInRow;
    button->setWindow(getWindowNode());
    button->setRowHeight(float(rowHeight));
    items.push_back(button);
    return button;
}

void isActorOverlay::addRow(int code)
{
    if (code != kTopLeft && code != kTopRight && code != kBottomLeft) return;
    isActorOverlayCorner& corner = code == kTopLeft ? topLeft : code == kTopRight ? topRight : bottomLeft;
    // Rows go into an existing column only.
    if (!corner.column) return;
    NSLayout* row = NSLayout::create();
    corner.rows.push_back(row);
    corner.currentRow = row;
    corner.itemsInRow = 0;
    row->setLayoutType(rowType(code));
    row->setContentSize(cocos2d::Size(float(columnWidth), float(rowHeight)));
    corner.column->addChild(row);
    ++corner.rowIndex;
    corner.column->setContentSize(cocos2d::Size(float(columnWidth), float((corner.rowIndex + 1) * rowHeight)));
}

void isActorOverlay::setEdgeTexts(const std::string& top, const std::string& bottom, const std::string& left,
                                  const std::string& right)
{
    const std::string* values[4] = {&top, &bottom, &left, &right};
    const unsigned aligns[4] = {2, 8, 4, 6};
    for (int i = 0; i < 4; ++i) {
        if (!edges[i]) {
            edges[i] = isNodeOverlayText::create();
            if (!edges[i]) continue;
            edges[i]->setRelativeLayout(aligns[i], "",
                                        cocos2d::ui::Margin(kEdgeInset, kEdgeInset, kEdgeInset, kEdgeInset));
            if (i < 2) edgeOffsets[i] = kEdgeInset;
            addChildNode(edges[i]);
            edges[i]->setFontSize(float(fontSize));
            edges[i]->setLocalZOrder(kOnTop);
        }
        edges[i]->setContent(*values[i], "", "", NOTIFY_OVERLAY_LABEL, false);
    }
}

void isActorOverlay::showValue(int id, const NSUI::NSNotificationData* data)
{
    for (isNodeOverlay* item : items)
        if (item->id == id && item->kind == isNodeOverlay::kText)
            static_cast<isNodeOverlayText*>(item)->receive(id, data);
}

void isActorOverlay::setDicomInfo(const std::string& json)
{
    for (isNodeOverlay* item : items) {
        const char* key = nullptr;
        switch (item->id) {
        case NOTIFY_OVERLAY_STUDY_ID: key = "studyID"; break;
        case NOTIFY_OVERLAY_SERIES_ID: key = "seriesID"; break;
        case NOTIFY_OVERLAY_HOSPITAL: key = "hospital"; break;
        case NOTIFY_OVERLAY_SERIES_TIME: key = "seriesTime"; break;
        case NOTIFY_OVERLAY_PATIENT: key = "patient"; break;
        case NOTIFY_OVERLAY_PATIENT_INFO: key = "patientInfo"; break;
        case NOTIFY_OVERLAY_IMAGE_DESC: key = "imageDesc"; break;
        default: break;
        }
        if (key && item->kind == isNodeOverlay::kText)
            static_cast<isNodeOverlayText*>(item)->setValue(NSUI::UIJson::getJsonString(json, key, ""));
    }
}

void isActorOverlay::updateLayout()
{
    if (!window) return;
    columnWidth = widthOf(getWindowNode());
    fontSize = int(float(cocos2d::Device::getDPI()) * 4 / 25.4f);
    if (fontSize < 10)
        fontSize = 10;
    else if (fontSize > 20)
        fontSize = 15;
    rowHeight = fontSize + 4;
    for (isNodeOverlay* item : items) {
        if (item->kind == isNodeOverlay::kText)
            static_cast<isNodeOverlayText*>(item)->setFontSize(float(fontSize));
        else
            static_cast<isNodeOverlaySprite*>(item)->setRowHeight(float(rowHeight));
    }
    for (isActorOverlayCorner* corner : {&topLeft, &topRight, &bottomLeft, &bottomRight}) {
        if (!corner->column) continue;
        corner->column->setContentSize(
            cocos2d::Size(float(columnWidth), float(rowHeight) * float(corner->rows.size())));
        for (NSLayout* row : corner->rows) row->setContentSize(cocos2d::Size(float(columnWidth), float(rowHeight)));
    }
    for (isNodeOverlayText* e : edges)
        if (e) e->setFontSize(float(fontSize));
}

namespace {

// How far a corner's rows reach along the edge: each row's distance band
// from the edge (near, far) and its extent across it, in window points.
struct RowBand {
    float nearEdge, farEdge, from, to;
};

void addBands(const isActorOverlayCorner& corner, bool fromTop, bool leftSide, float width, float rowHeight,
              std::vector<RowBand>& out)
{
    if (!corner.column || !corner.column->isVisible()) return;
    const size_t count = corner.rows.size();
    for (size_t i = 0; i < count; ++i) {
        float extent = 0;
        for (cocos2d::Node* item : corner.rows[i]->getChildren())
            if (item->isVisible()) extent += item->getContentSize().width * item->getScaleX();
        if (extent <= 0) continue;
        // Rows stack from the column's top; a bottom column ends at the edge.
        const float index = fromTop ? float(i) : float(count - 1 - i);
        RowBand band{index * rowHeight, (index + 1) * rowHeight, 0, extent};
        if (!leftSide) {
            band.from = width - extent;
            band.to = width;
        }
        out.push_back(band);
    }
}

}  // namespace

void isActorOverlay::fitEdgeTexts()
{
    if (!window) return;
    const float width = getWindowNode()->getContentSize().width;
    for (int e = 0; e < 2; ++e) {
        isNodeOverlayText* letter = edges[e];
        if (!letter) continue;
        std::vector<RowBand> bands;
        const bool top = e == 0;
        addBands(top ? topLeft : bottomLeft, top, true, width, float(rowHeight), bands);
        addBands(top ? topRight : bottomRight, top, false, width, float(rowHeight), bands);
        const cocos2d::Size size = letter->getContentSize();
        const float from = (width - size.width) * 0.5f, to = from + size.width;
        // The first place from the edge where no row lies under the letter.
        float offset = kEdgeInset;
        for (size_t pass = 0; pass <= bands.size(); ++pass) {
            bool moved = false;
            for (const RowBand& band : bands)
                if (band.from < to && from < band.to && band.nearEdge < offset + size.height && offset < band.farEdge) {
                    offset = band.farEdge + 1;
                    moved = true;
                }
            if (!moved) break;
        }
        if (offset == edgeOffsets[e]) continue;
        edgeOffsets[e] = offset;
        const cocos2d::ui::Margin margin = top ? cocos2d::ui::Margin(kEdgeInset, offset, kEdgeInset, kEdgeInset)
                                               : cocos2d::ui::Margin(kEdgeInset, kEdgeInset, kEdgeInset, offset);
        letter->setRelativeLayout(top ? 2u : 8u, "", margin);
    }
}

void isActorOverlay::setOverlayVisible(bool visible)
{
    for (isNodeOverlayText* e : edges)
        if (e) e->setVisible(visible);
    for (NSLayout* column : columnsInOrder()) column->setVisible(visible);
}

std::vector<NSLayout*> isActorOverlay::columnsInOrder() const
{
    std::vector<NSLayout*> out;
    for (const isActorOverlayCorner* corner : {&topLeft, &bottomLeft, &topRight, &bottomRight})
        if (corner->column) out.push_back(corner->column);
    return out;
}

NSLayout* isActorOverlay::getColumn(int code) const
{
    const isActorOverlayCorner& corner = code == kTopLeft      ? topLeft
                                         : code == kTopRight   ? topRight
                                         : code == kBottomLeft ? bottomLeft
                                                               : bottomRight;
    return corner.column;
}

void isActorOverlay::setItemVisible(const std::string& name, bool visible)
{
    const std::vector<NSLayout*> columns = columnsInOrder();
    if (columns.empty()) return;
    if (cocos2d::Node* node = columns.front()->getChildByNameDeep(name)) node->setVisible(visible);
}

cocos2d::Node* isActorOverlay::findItem(const std::string& name) const
{
    for (NSLayout* column : columnsInOrder())
        if (cocos2d::Node* node = column->getChildByNameDeep(name)) return node;
    return nullptr;
}

}  // namespace isImageSDK
