#include "viewer/vrPreset.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "CCLabel.h"
#include "CCSprite.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/volume/isVRPresets.h"
#include "nsui/io/platform/NSScreen.h"

using cocos2d::Size;
using cocos2d::Vec2;

namespace {

constexpr float kRowHeight = 100;
constexpr float kPhoneRowHeight = 125;
constexpr float kThumbnailWidth = 90;
constexpr float kThumbnailGap = 6;
constexpr float kLabelFontSize = 12;
// The thumbnail's box is centred at 0.6 of the row's height and 0.8 high,
// so it ends at 0.2; the name hangs just below it, inside the row (hung
// from 0.1 it would reach into the next row, whose thumbnail covers it).
constexpr float kLabelTop = 0.18f;

}  // namespace

vrPreset::listObject* vrPreset::listObject::create()
{
    auto* row = new (std::nothrow) listObject();
    if (row) row->autorelease();
    return row;
}

vrPreset* vrPreset::create()
{
    auto* panel = new (std::nothrow) vrPreset();
    if (panel && panel->init()) {
        panel->autorelease();
        return panel;
    }
    delete panel;
    return nullptr;
}

bool vrPreset::init()
{
    if (!LayerColor::initWithColor(cocos2d::Color4B(60, 88, 120, 240))) return false;
    highlightColor = cocos2d::Color4B(255, 255, 0, 55);
    target = 0;
    dataId = 0;
    NSUI::NSNotificationCenter::getInstance()->addObserver(
        this, this,
        [this](cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data) {
            onNotification(poster, id, data);
        },
        NOTIFY_VR_IMAGE_READY);
    setLocalZOrder(10000);
    return true;
}

vrPreset::~vrPreset()
{
    if (list) list->setDelegate(nullptr);
    if (NSUI::NSNotificationCenter* centre = NSUI::NSNotificationCenter::existingInstance())
        centre->removeObserver(this);
    cancelJobs(getOwnerId());
}

void vrPreset::createList()
{
    if (list) return;
    list = NSUI::NSListView::create();
    if (!list) return;
    const Size size = getContentSize();
    list->setContentSize(Size(size.width - 10, size.height - 10));
    list->setAnchorPoint(Vec2::ZERO);
    list->setPosition(Vec2::ZERO);
    addChild(list, getLocalZOrder() + 1);
    list->setDelegate(this);
    enableCellHighlight();
    list->reloadData();
}

void vrPreset::setTarget(int targetId, isImageSDK::isImageData* image)
{
    target = targetId;
    if (!image) return;
    if (int(image->getRefID()) == dataId) return;
    dataId = int(image->getRefID());
    if (list) list->removeAllRows();
    isImageSDK::renderPresetThumbnails(image, this);
}

bool vrPreset::onTouchBegan(cocos2d::Touch*, cocos2d::Event*)
{
    setVisible(false);
    return true;
}

void vrPreset::onNotification(cocos2d::Ref*, unsigned int id, NSUI::NSNotificationData* data)
{
    if (id != NOTIFY_VR_IMAGE_READY || !data || !data->buffer || !list) return;
    const auto* record = static_cast<const isImageSDK::isVRPresetData*>(data->buffer);

    listObject* row = nullptr;
    int column = 0;
    bool newRow = false;
    if (list->getRowCount() == 0) {
        newRow = true;
    } else {
        row = static_cast<listObject*>(list->getRowData(list->getRowCount() - 1));
        if (!row) {
            newRow = true;
        } else if (!row->slots[0].used) {
            column = 0;
        } else if (row->slots[1].used && row->slots[2].used) {
            newRow = true;
        } else {
            column = row->slots[1].used ? 2 : 1;
        }
    }
    if (newRow) {
        row = listObject::create();
        column = 0;
    }
    presetSlot& slot = row->slots[column];
    slot.used = true;
    std::memcpy(&slot.preset, record, sizeof(isImageSDK::isVRPresetData));
    slot.preset.thumbnailPath[sizeof(slot.preset.thumbnailPath) - 1] = '\0';
    slot.preset.name[sizeof(slot.preset.name) - 1] = '\0';
    slot.thumbnail = slot.preset.thumbnailPath;
    if (newRow)
        list->insertRow(list->getRowCount(), row);
    else
        list->reloadRow(list->getRowCount() - 1);
}

Size vrPreset::tableCellSizeForRow(NSUI::NSTableView*, int64_t, cocos2d::Ref*)
{
    return Size(getContentSize().width, NSUI::isPhoneLayout() ? kPhoneRowHeight : kRowHeight);
}

NSUI::NSTableViewCell* vrPreset::tableCellAtIndex(NSUI::NSTableView* table, int64_t row, Size size)
{
    NSUI::NSTableViewCell* cell = table->cellAtIndex(row);
    if (!cell) cell = table->dequeueCell();
    const float w = size.width, h = size.height;
    const int z = getLocalZOrder() + 1;
    if (!cell) {
        cell = NSUI::NSTableViewCell::create();
        for (int i = 0; i < kColumns; ++i) {
            const float x = w * float(2 * i + 1) / 6.0f;
            cocos2d::Sprite* sprite = cocos2d::Sprite::create();
            sprite->setAnchorPoint(Vec2(0.5f, 0.5f));
            sprite->setPosition(Vec2(x, 0.6f * h));
            // Thumbnail files are upright pictures (top row first, as the
            // renderer's bridge writes them): drawn as they are.
            cell->addChild(sprite, z, kSpriteTag + i);
            // A long name keeps to its column and ends with an ellipsis.
            cocos2d::Label* label =
                cocos2d::Label::createWithSystemFont("", "", kLabelFontSize, Size(w / 3 - 4, kLabelFontSize + 4),
                                                     cocos2d::TextHAlignment::CENTER, cocos2d::TextVAlignment::TOP);
            label->setOverflow(cocos2d::Label::Overflow::ELLIPSIS);
            label->setAnchorPoint(Vec2(0.5f, 1.0f));
            label->setPosition(Vec2(x, kLabelTop * h));
            cell->addChild(label, z, kLabelTag + i);
        }
    }
    auto* object = static_cast<listObject*>(table->getRowData(row));
    // Each thumbnail keeps to its third of the row, also in a row narrower
    // than three thumbnails side by side.
    const float thumbnailWidth = std::min(kThumbnailWidth, w / kColumns - kThumbnailGap);
    for (int i = 0; i < kColumns; ++i) {
        auto* sprite = dynamic_cast<cocos2d::Sprite*>(cell->getChildByTag(kSpriteTag + i));
        auto* label = dynamic_cast<cocos2d::Label*>(cell->getChildByTag(kLabelTag + i));
        if (!sprite || !label) continue;
        const presetSlot* slot = object ? &object->slots[i] : nullptr;
        if (slot && !slot->thumbnail.empty()) {
            loadSpriteFitted(sprite, slot->thumbnail, Size(thumbnailWidth, 0.8f * h), 1.0f);
            sprite->setVisible(true);
            label->setString(slot->preset.name);
            label->setVisible(true);
        } else {
            sprite->setVisible(false);
            label->setVisible(false);
        }
    }
    return cell;
}

void vrPreset::tableCellTouched(NSUI::NSTableView* table, NSUI::NSTableViewCell* cell, Vec2 point)
{
    if (target == 0 || !cell || cell->getIndex() < 0) return;
    auto* object = static_cast<listObject*>(table->getRowData(cell->getIndex()));
    if (!object) return;
    // The thumbnails are drawn at the centres of the cell's thirds, and the
    // cells are as wide as the table: a touch picks the third it falls in.
    const float rowWidth = table->getContentSize().width;
    const int column = rowWidth > 0 ? int(point.x * kColumns / rowWidth) : 0;
    const presetSlot& slot = object->slots[column <= 0 ? 0 : column == 1 ? 1 : 2];
    // A column of the last row that holds no preset shows nothing: a touch
    // there chooses nothing.
    if (!slot.used) return;
    auto* copy = static_cast<isImageSDK::isVRPresetData*>(std::malloc(sizeof(isImageSDK::isVRPresetData)));
    if (!copy) return;
    std::memcpy(copy, &slot.preset, sizeof(isImageSDK::isVRPresetData));
    NSUI::NSNotificationData* data = NSUI::NSNotificationData::create();
    data->buffer = copy;
    data->ownsBuffer = true;
    NSUI::NSNotificationCenter::getInstance()->postNotification(this, NOTIFY_VR_PRESET_SELECTED, data, target, true);
}
