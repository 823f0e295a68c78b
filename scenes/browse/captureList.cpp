#include "browse/captureList.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "CCClock.h"
#include "SimpleAudioEngine.h"
#include "browse/browseKit.h"
#include "browse/browseSites.h"
#include "cocos2d.h"
#include "medlink/dcmReader.h"
#include "nsui/NSUtils.h"
#include "nsui/io/db/NSDBDataModel.h"
#include "nsui/io/platform/NSDialogs.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "shell/config/appNotificationIds.h"
#include "store/db/dicomDB.h"
#include "ui/CocosGUI.h"
#include "ui/UIScale9Sprite.h"

using cocos2d::Size;
using cocos2d::Vec2;

namespace {

const int kThumbTag = 100;
const int kBadgeTag = 101;
const int kTickTag = 200;
const int kLabelTag = 300;
const int kBubbleTag = 301;
const int kSpeakerTag = 302;
const int kPlaceholderTag = 303;
const char* const kVoiceKey = "captureList.voice";
const char* const kTimeSample = "1900.12.12 22:22:2233";
const char* const kDropKey = "captureList.dropThumbnails";
// A thumbnail being written is "<name>.png" + this + the writer's process id.
const char* const kThumbPart = ".part";
// The layout of a row kind's cell (pictures and DICOM images share one).
const char* cellLayoutOf(int type)
{
    switch (type) {
    case captureList::kPicture:
    case captureList::kDicom: return "captureList.media";
    case captureList::kTime: return "captureList.time";
    case captureList::kPlaceholder: return "captureList.empty";
    case captureList::kText: return "captureList.text";
    case captureList::kVoice: return "captureList.voice";
    default: return "captureList.other";
    }
}

// The toolkit's picture of a file that could not be read.
const char* const kMissingPictureFrame = "uitoolres/notexist.png";

// Files whose thumbnail a thread is writing (every list of the process), so
// that one file never gets two threads, each marked once its favourite is
// deleted meanwhile (its thread then leaves no PNG). Never destroyed: a
// thread may end after the program's static objects.
std::mutex& thumbMutex()
{
    static auto* mutex = new std::mutex();
    return *mutex;
}
std::map<std::string, bool>& thumbsInWork()
{
    static auto* files = new std::map<std::string, bool>();
    return *files;
}
std::atomic<int> thumbThreads{0};

int64_t clockMicros()
{
    struct timeval now {};
    cocos2d::gettimeofday(&now, nullptr);
    return int64_t(now.tv_sec) * 1000000 + now.tv_usec;
}

dicomDB* favoritesStore() { return browseSites::studyStore() ? browseSites::studyStore()() : nullptr; }

std::string realPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::string();
    std::string out(resolved);
    std::free(resolved);
    return out;
}

bool insideFolder(const std::string& resolvedFile, const std::string& folder)
{
    std::string root = realPath(folder);
    if (root.empty()) return false;
    if (root.back() != '/') root += '/';
    return resolvedFile.size() > root.size() && resolvedFile.compare(0, root.size(), root) == 0;
}

std::string lastPart(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

float fitScale(const Size& box, const Size& picture)
{
    if (picture.width <= 0 || picture.height <= 0) return 1.0f;
    return std::min(box.width / picture.width, box.height / picture.height);
}

// The texture cache's request key of a thumbnail sprite's load.
std::string requestKey(const cocos2d::Sprite* sprite)
{
    return sprite->getName() + "@" + std::to_string(reinterpret_cast<uintptr_t>(sprite));
}

// Shows a loaded thumbnail (or the missing-picture frame) fitted into box.
void showThumbnail(cocos2d::Sprite* sprite, cocos2d::Texture2D* texture, const Size& box, float xScale)
{
    float s = 1.0f;
    if (texture) {
        sprite->setTexture(texture);
        sprite->setTextureRect(cocos2d::Rect(Vec2::ZERO, texture->getContentSize()));
        s = fitScale(box, sprite->getTextureRect().size);
    } else {
        sprite->setSpriteFrame(kMissingPictureFrame);
        s = std::min(1.0f, fitScale(box, sprite->getTextureRect().size));
    }
    sprite->setScaleX(s * xScale);
    sprite->setScaleY(s);
}

bool pathTaken(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

float captureList::pixelsPerPoint()
{
    auto* view = cocos2d::Director::getInstance()->getOpenGLView();
    const float k = view ? std::max(view->getScaleX(), view->getScaleY()) : 1.0f;
    return k > 0 ? k : 1.0f;
}

// ---------------------------------------------------------------------------
// Rows

captureList::listObject* captureList::listObject::create()
{
    auto* row = new (std::nothrow) listObject();
    if (row) row->autorelease();
    return row;
}

captureList* captureList::create()
{
    auto* list = new (std::nothrow) captureList();
    if (list && list->init()) {
        list->autorelease();
        return list;
    }
    delete list;
    return nullptr;
}

captureList::~captureList()
{
    stopVoiceAnimation();
    // The thumbnails still shown leave the texture cache with the list.
    if (table && table->getRowCount() > 0)
        for (int64_t i = table->getVisibleFirst(); i <= table->getVisibleLast(); ++i)
            if (NSUI::NSTableViewCell* cell = table->cellAtIndex(i)) {
                releaseThumbnailOf(cell, false);
                cell->removeAllChildren();
            }
    dropReleasedThumbnails();
    releaseSpareCells();
    if (dicomDB* store = favoritesStore()) store->detachRequests(this);
    if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) centre->removeObserver(this);
    onOpenItem = nullptr;
}

bool captureList::init()
{
    if (!NSLayout::init()) return false;
    const bool phone = NSUI::isPhoneLayout();
    rowHeight = phone ? 80 : 40;
    timeFontSize = phone ? 18 : 12;
    textFontSize = phone ? 25 : 15;
    if (auto* label = cocos2d::Label::createWithSystemFont(kTimeSample, "", timeFontSize))
        timeLabelSize = label->getContentSize();
    newCaptureAdded = false;
    highlightColor = cocos2d::Color4B(255, 255, 0, 55);
    highlightEnabled = false;
    return true;
}

void captureList::initList()
{
    listWidth = int(getContentSize().width);
    if (!table) {
        table = NSUI::NSListView::create();
        table->setBlueScrollBar(true);
        addChild(table);
        table->setBackGroundColorType(cocos2d::ui::Layout::BackGroundColorType::SOLID);
        table->setBackGroundColor(cocos2d::Color3B(235, 235, 235));
        table->setBackGroundColorOpacity(255);
        table->setContentSize(getContentSize());
        table->setAnchorPoint(Vec2::ZERO);
        table->setPosition(Vec2::ZERO);
        table->setDelegate(this);
        table->reloadData();
        rightInset = NSUI::isPhoneLayout() ? 60 : 30;
        if (dicomDB* store = favoritesStore()) {
            queried = true;
            store->queryFavorites([this](NSUI::NSDBDataModel* rows) { onFavoritesLoaded(rows); }, this);
        }
    }
    if (auto* centre = NSUI::NSNotificationCenter::getInstance()) {
        auto handler = [this](cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data) {
            onNotification(poster, id, data);
        };
        centre->addObserver(this, this, handler, NOTIFY_FAVORITE_THUMB_READY);
        for (int id : {NOTIFY_FAVORITE_TEXT_ADDED, NOTIFY_FAVORITE_VOICE_ADDED, NOTIFY_FAVORITE_ADDED})
            centre->addObserver(this, nullptr, handler, id);
    }
}

captureList::listObject* captureList::rowAt(int64_t row) const
{
    return table ? dynamic_cast<listObject*>(table->getRowData(row)) : nullptr;
}

// ---------------------------------------------------------------------------
// Loading and tidying

void captureList::onFavoritesLoaded(NSUI::NSDBDataModel* rows)
{
    if (!table || !rows) return;
    stopVoiceAnimation();
    table->removeAllRows();
    std::vector<listObject*> loaded;
    // The folders of the DICOM favourites, whose half-written thumbnails of
    // a program that ended are removed.
    std::set<std::string> folders;
    if (dicomDB* store = favoritesStore())
        if (!store->getDataFolder().empty()) folders.insert(store->getDataFolder() + "favorite/");
    for (int r = 0; r < rows->getRowCount(); ++r) {
        auto* row = listObject::create();
        row->ID = std::atoi(rows->getString(r, 0).c_str());
        row->type = std::atoi(rows->getString(r, 1).c_str());
        row->message = rows->getString(r, 2);
        row->icon = rows->getString(r, 3);
        row->image = rows->getString(r, 4);
        row->updateTime = rows->getString(r, 5);
        row->scale = float(std::strtod(rows->getString(r, 6).c_str(), nullptr));
        const std::string folder = std::filesystem::path(row->image).parent_path().string();
        if (row->type == kDicom && !folder.empty()) folders.insert(folder + "/");
        // Two time rows in a row: only the later is shown (the store keeps both).
        if (!loaded.empty() && loaded.back()->type == kTime && row->type == kTime) {
            loaded.back()->release();
            loaded.pop_back();
        }
        row->retain();
        loaded.push_back(row);
    }
    for (const std::string& folder : folders) removeLeftOverThumbnails(folder);
    for (listObject* row : loaded) table->getRowDatas().push_back(row);  // the table keeps the references
    table->reloadData();
    tidyRows();
    scrollToEnd(false);
    newCaptureAdded = false;
}

void captureList::appendRow(listObject* row)
{
    if (table) table->pushBackItem(row);
}

void captureList::removeRowAt(int64_t row)
{
    if (!table || row < 0 || row >= table->getRowCount()) return;
    if (playingIcon) {
        NSUI::NSTableViewCell* cell = table->cellAtIndex(row);
        if (cell && playingIcon->getParent() == cell) stopVoiceAnimation();
    }
    table->removeRow(row);
}

void captureList::removeTrailingPlaceholder()
{
    if (!table || table->getRowCount() == 0) return;
    listObject* last = rowAt(table->getRowCount() - 1);
    if (last && last->type == kPlaceholder) removeRowAt(table->getRowCount() - 1);
}

void captureList::tidyTimeRows()
{
    if (!table) return;
    if (table->getRowCount() > 1) {
        listObject* first = rowAt(0);
        if (first && first->type == kPlaceholder) removeRowAt(0);
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (int64_t i = 0; i + 1 < table->getRowCount(); ++i) {
            listObject* a = rowAt(i);
            listObject* b = rowAt(i + 1);
            if (a && b && a->type == kTime && b->type == kTime) {
                if (dicomDB* store = favoritesStore()) store->deleteFavorite(a->ID);
                removeRowAt(i);
                changed = true;
                break;
            }
        }
    }
}

void captureList::tidyRows()
{
    if (!table) return;
    tidyTimeRows();
    if (table->getRowCount() > 0) {
        listObject* last = rowAt(table->getRowCount() - 1);
        if (last && last->type == kTime) {
            if (dicomDB* store = favoritesStore()) store->deleteFavorite(last->ID);
            removeRowAt(table->getRowCount() - 1);
        }
    }
    if (table->getRowCount() == 0) {
        auto* row = listObject::create();
        row->type = kPlaceholder;
        row->scale = 1.0f;
        appendRow(row);
    }
}

void captureList::scrollToEnd(bool animated)
{
    if (!table) return;
    if (animated) {
        table->scrollToBottom(0.2f, false);
        return;
    }
    auto* inner = table->getInnerContainer();
    if (inner) table->setInnerContainerPosition(Vec2(inner->getPositionX(), 0));
}

// ---------------------------------------------------------------------------
// Sizes and cells

Size captureList::measureText(listObject* row)
{
    const float wrap = 0.7f * listWidth;
    auto* label = cocos2d::Label::createWithSystemFont(row->message, "", textFontSize);
    if (!label) return Size(0, 0);
    label->setAlignment(cocos2d::TextHAlignment::LEFT);
    if (label->getContentSize().width > wrap) label->setDimensions(wrap, 0);
    return label->getContentSize();
}

Size captureList::tableCellSizeForRow(NSUI::NSTableView*, int64_t, cocos2d::Ref* object)
{
    const float W = float(listWidth);
    auto* row = dynamic_cast<listObject*>(object);
    if (!row) return Size(W, rowHeight);
    const int box = row->scale >= 0.99f ? wideImageHeight : tallImageHeight;
    switch (row->type) {
    case kPicture: return Size(W, float(margin + box));
    case kDicom: return Size(W, float(2 * margin + box + 20));
    case kTime: return Size(W, timeLabelSize.height + 20);
    case kPlaceholder: return Size(W, 250);
    case kText:
        if (row->rowSize.width <= 0) {
            row->textSize = measureText(row);
            row->rowSize = Size(W, std::max(row->textSize.height + 20, rowHeight));
        }
        return Size(W, row->rowSize.height);
    default: return Size(W, rowHeight);
    }
}

void captureList::releaseCellContent(NSUI::NSTableViewCell* cell)
{
    if (!cell) return;
    // The speaker being animated stops with its cell.
    if (playingIcon && playingIcon->getParent() == cell) stopVoiceAnimation();
    releaseThumbnailOf(cell);
    // The thumbnail sprite lets go of its picture (kept for the next row).
    if (auto* thumb = dynamic_cast<cocos2d::Sprite*>(cell->getChildByTag(kThumbTag))) {
        thumb->setName("");
        showPlaceholder(thumb);
    }
}

void captureList::tableCellWillRecycle(NSUI::NSTableView*, NSUI::NSTableViewCell* cell)
{
    // A recycled cell keeps its nodes for the next row of its layout, but
    // not its picture: the texture goes.
    releaseCellContent(cell);
}

void captureList::releaseThumbnailOf(NSUI::NSTableViewCell* cell, bool dropLater)
{
    auto* thumb = dynamic_cast<cocos2d::Sprite*>(cell->getChildByTag(kThumbTag));
    if (!thumb || thumb->getName().empty()) return;
    auto* cache = cocos2d::TextureCache::getInstance();
    cache->unbindImageAsync(requestKey(thumb));  // a load still under way is dropped
    cocos2d::Texture2D* texture = thumb->getTexture();
    if (!texture || texture->getPath() != thumb->getName()) return;
    texture->retain();
    releasedThumbnails.push_back(texture);
    if (dropLater && !isScheduled(kDropKey)) scheduleOnce([this](float) { dropReleasedThumbnails(); }, 0, kDropKey);
}

void captureList::dropReleasedThumbnails()
{
    if (releasedThumbnails.empty()) return;
    auto* cache = cocos2d::TextureCache::getInstance();
    std::vector<cocos2d::Texture2D*> textures;
    textures.swap(releasedThumbnails);
    for (cocos2d::Texture2D* texture : textures) {
        // Held only by the cache and this list: no sprite shows it.
        if (texture->getReferenceCount() == 2 && cache->getTextureForKey(texture->getPath()) == texture)
            cache->removeTextureForKey(texture->getPath());
        texture->release();
    }
}

void captureList::loadThumbnail(cocos2d::Sprite* sprite, const std::string& path, const Size& box, float xScale)
{
    auto* cache = cocos2d::TextureCache::getInstance();
    const float k = pixelsPerPoint();
    const Size pixels(box.width * k, box.height * k);
    sprite->setName(cache->thumbnailKey(path, pixels));
    if (cocos2d::Texture2D* texture = cache->getTextureForKey(sprite->getName())) {
        showThumbnail(sprite, texture, box, xScale);
        return;
    }
    // The request holds the sprite, never the list: a list that goes first
    // leaves a sprite without a cell, and its thumbnail is not kept.
    sprite->retain();
    std::shared_ptr<cocos2d::Sprite> held(sprite, [](cocos2d::Sprite* s) { s->release(); });
    cache->addThumbnailAsync(
        path, pixels,
        [held, box, xScale](cocos2d::Texture2D* texture) {
            if (held->getParent()) {
                showThumbnail(held.get(), texture, box, xScale);
                return;
            }
            if (texture && texture->getReferenceCount() == 1)
                cocos2d::TextureCache::getInstance()->removeTextureForKey(texture->getPath());
        },
        requestKey(sprite));
}

void captureList::showThumbnailOf(NSUI::NSTableViewCell* cell, cocos2d::Sprite* thumb, const std::string& path,
                                  const Size& box, float xScale)
{
    auto* cache = cocos2d::TextureCache::getInstance();
    const float k = pixelsPerPoint();
    const std::string key = cache->thumbnailKey(path, Size(box.width * k, box.height * k));
    cocos2d::Texture2D* shown = thumb->getTexture();
    if (thumb->getName() == key && shown && shown->getPath() == key) {
        showThumbnail(thumb, shown, box, xScale);  // the same picture: fitted again only
        return;
    }
    if (!thumb->getName().empty()) {
        releaseThumbnailOf(cell);
        thumb->setName("");
        showPlaceholder(thumb);
    }
    loadThumbnail(thumb, path, box, xScale);
}

NSUI::NSTableViewCell* captureList::takeCell(NSUI::NSTableView* view, const std::string& layout)
{
    auto sameLayout = [&layout](const NSUI::NSTableViewCell* cell) { return cell->getUserString() == layout; };
    auto spare = std::find_if(spareCells.begin(), spareCells.end(), sameLayout);
    if (spare == spareCells.end()) {
        // The table's free cells up to the first of this layout are kept
        // as spares for rows of their own layouts.
        const auto& free = view->getFreeCells();
        if (std::any_of(free.begin(), free.end(), sameLayout)) {
            while (NSUI::NSTableViewCell* cell = view->dequeueCell()) {
                if (sameLayout(cell)) return cell;
                cell->retain();
                spareCells.push_back(cell);
            }
        }
        // None of this layout: any cell, a spare first.
        if (spareCells.empty()) return view->dequeueCell();
        spare = spareCells.begin();
    }
    NSUI::NSTableViewCell* cell = *spare;
    spareCells.erase(spare);
    cell->autorelease();
    return cell;
}

void captureList::releaseSpareCells()
{
    std::vector<NSUI::NSTableViewCell*> cells;
    cells.swap(spareCells);
    for (NSUI::NSTableViewCell* cell : cells) {
        cell->cleanup();
        cell->release();
    }
}

void captureList::showPlaceholder(cocos2d::Sprite* thumb)
{
    if (cocos2d::SpriteFrame* frame = cocos2d::SpriteFrameCache::getInstance()->getSpriteFrameByName("res/sprite.png"))
        thumb->setSpriteFrame(frame);
    thumb->setScale(0.5f);
}

NSUI::NSTableViewCell* captureList::tableCellAtIndex(NSUI::NSTableView* view, int64_t index, Size size)
{
    auto* row = dynamic_cast<listObject*>(view->getRowData(index));
    // A cell keeps the nodes of its layout and is only updated for a row of
    // the same layout; for another layout it is built anew.
    const std::string layout = row ? cellLayoutOf(row->type) : std::string();
    NSUI::NSTableViewCell* cell = view->cellAtIndex(index);
    if (!cell) cell = takeCell(view, layout);
    if (!cell) cell = NSUI::NSTableViewCell::create();
    // A cell built again stops the speaker animated in it.
    if (playingIcon && playingIcon->getParent() == cell) stopVoiceAnimation();
    if (cell->getUserString() != layout) {
        releaseCellContent(cell);
        cell->removeAllChildren();
        cell->setUserString(layout);
    } else {
        // What the table added (highlight, swipe strip) goes; the row's
        // own nodes stay.
        std::vector<cocos2d::Node*> foreign;
        for (cocos2d::Node* child : cell->getChildren())
            if (child->getTag() < kThumbTag || child->getTag() > kPlaceholderTag) foreign.push_back(child);
        for (cocos2d::Node* child : foreign) child->removeFromParent();
    }
    if (!row) return cell;
    switch (row->type) {
    case kPicture:
    case kDicom: buildMediaCell(cell, row, size); break;
    case kTime: buildTimeCell(cell, row, size); break;
    case kPlaceholder: {
        auto* sprite = dynamic_cast<cocos2d::Sprite*>(cell->getChildByTag(kPlaceholderTag));
        if (!sprite) {
            sprite = cocos2d::Sprite::createWithSpriteFrameName("uitoolres/noPicture.png");
            if (!sprite) break;
            sprite->setAnchorPoint(Vec2(0.5f, 0.5f));
            sprite->setTag(kPlaceholderTag);
            cell->addChild(sprite);
        }
        sprite->setPosition(Vec2(size.width / 2, size.height / 2));
        break;
    }
    case kText: buildTextCell(cell, row, size); break;
    case kVoice: buildVoiceCell(cell, row, size); break;
    default: break;
    }
    return cell;
}

void captureList::buildMediaCell(NSUI::NSTableViewCell* cell, listObject* row, const Size& size)
{
    const float W = size.width, H = size.height;
    const float X = W - rightInset - gap;
    auto* thumb = dynamic_cast<cocos2d::Sprite*>(cell->getChildByTag(kThumbTag));
    if (!thumb) {
        thumb = cocos2d::Sprite::createWithSpriteFrameName("res/sprite.png");
        if (!thumb) thumb = cocos2d::Sprite::create();
        thumb->setTag(kThumbTag);
        thumb->setAnchorPoint(Vec2(1, 1));
        thumb->setScale(0.5f);
        cell->addChild(thumb);
    }
    thumb->setPosition(Vec2(X, H - margin));
    if (row->type == kPicture) {
        showThumbnailOf(cell, thumb, row->image, Size(X, H - margin), 1.0f);
    } else {
        const std::string png = thumbnailPath(row->image);
        if (cocos2d::FileUtils::getInstance()->isFileExist(png)) {
            // The PNG has the image's own shape already (the reader draws
            // it at its pixel aspect): the row's scale is not applied again.
            showThumbnailOf(cell, thumb, png, Size(X, H - 2 * margin - 20), 1.0f);
        } else {
            releaseThumbnailOf(cell);
            thumb->setName("");
            showPlaceholder(thumb);
            startThumbnail(row);
        }
    }
    auto* badge = cell->getChildByTag(kBadgeTag);
    if (!badge) {
        badge = cocos2d::Sprite::createWithSpriteFrameName("chat/chat_dicom.png");
        if (badge) {
            badge->setTag(kBadgeTag);
            badge->setAnchorPoint(Vec2(1, 1));
            badge->setScale(0.7f);
            badge->setPosition(Vec2(X, margin * 0.8f + 20));
            cell->addChild(badge);
        }
    }
    if (badge) badge->setVisible(row->type == kDicom);
    auto* tick = dynamic_cast<cocos2d::ui::CheckBox*>(cell->getChildByTag(kTickTag));
    if (!tick) {
        tick = cocos2d::ui::CheckBox::create("imgs/chkNone.png", "imgs/chkDone.png",
                                             cocos2d::ui::Widget::TextureResType::PLIST);
        if (tick) {
            tick->setTag(kTickTag);
            tick->setAnchorPoint(Vec2(1, 1));
            tick->setScale(NSUI::isPhoneLayout() ? 0.6f : 0.35f);
            tick->setVisible(true);
            tick->addEventListener([](cocos2d::Ref* sender, cocos2d::ui::CheckBox::EventType) {
                auto* box = dynamic_cast<cocos2d::ui::CheckBox*>(sender);
                auto* owner = box ? dynamic_cast<listObject*>(box->getUserObject()) : nullptr;
                if (owner) owner->selected = box->isSelected();
            });
            cell->addChild(tick);
        }
    }
    if (tick) {
        tick->setPosition(Vec2(W - gap, H - margin));
        tick->setUserObject(row);
        tick->setSelected(row->selected);
    }
}

// The nine-slice bubble behind a row's text, made once per cell.
static cocos2d::ui::Scale9Sprite* bubbleOf(NSUI::NSTableViewCell* cell, const char* frame, const cocos2d::Rect& insets,
                                           int tag, int z)
{
    auto* back = dynamic_cast<cocos2d::ui::Scale9Sprite*>(cell->getChildByTag(tag));
    if (back) return back;
    back = cocos2d::ui::Scale9Sprite::createWithSpriteFrameName(frame, insets);
    if (!back) return nullptr;
    back->setTag(tag);
    cell->addChild(back, z);
    return back;
}

static void setSizeIfChanged(cocos2d::Node* node, const Size& size)
{
    if (!node->getContentSize().equals(size)) node->setContentSize(size);
}

void captureList::buildTimeCell(NSUI::NSTableViewCell* cell, listObject* row, const Size& size)
{
    const Vec2 centre(size.width / 2, size.height / 2);
    auto* label = dynamic_cast<cocos2d::Label*>(cell->getChildByTag(kLabelTag));
    if (!label) {
        label = cocos2d::Label::createWithSystemFont(row->updateTime, "", timeFontSize, Size(timeLabelSize.width, 0),
                                                     cocos2d::TextHAlignment::CENTER);
        if (!label) return;
        label->setAnchorPoint(Vec2(0.5f, 0.5f));
        label->setTextColor(cocos2d::Color4B(250, 250, 250, 255));
        label->setTag(kLabelTag);
        cell->addChild(label, 1);
    }
    label->setString(row->updateTime);
    label->setPosition(centre);
    if (auto* back = bubbleOf(cell, "chat/chat_txtbk.png", cocos2d::Rect(2, 2, 10, 4), kBubbleTag, 0)) {
        back->setAnchorPoint(Vec2(0.5f, 0.5f));
        back->setPosition(centre);
        setSizeIfChanged(back, Size(timeLabelSize.width + 10, timeLabelSize.height + 5));
    }
}

void captureList::buildTextCell(NSUI::NSTableViewCell* cell, listObject* row, const Size& size)
{
    if (row->rowSize.width <= 0) tableCellSizeForRow(table, -1, row);
    const float X = size.width - rightInset - gap;
    auto* label = dynamic_cast<cocos2d::Label*>(cell->getChildByTag(kLabelTag));
    if (!label) {
        label = cocos2d::Label::createWithSystemFont(row->message, "", textFontSize, Size(row->textSize.width, 0),
                                                     cocos2d::TextHAlignment::LEFT);
        if (!label) return;
        label->setAnchorPoint(Vec2(1, 0.5f));
        label->setTextColor(cocos2d::Color4B(50, 50, 50, 255));
        label->setTag(kLabelTag);
        cell->addChild(label, 1);
    }
    // Laid out again only when the text or its width changed.
    if (label->getDimensions().width != row->textSize.width) label->setDimensions(row->textSize.width, 0);
    label->setString(row->message);
    label->setPosition(Vec2(X, size.height / 2));
    if (auto* back = bubbleOf(cell, "chat/chat_msgbk.png", cocos2d::Rect(4, 4, 12, 4), kBubbleTag, 0)) {
        back->setAnchorPoint(Vec2(1, 0.5f));
        back->setPosition(Vec2(X + 5, size.height / 2));
        setSizeIfChanged(back, Size(row->textSize.width + 40, row->textSize.height + 10));
    }
}

float captureList::voiceBubbleWidth(int seconds)
{
    const float width = 40.0f * std::log(float(seconds) + 1.0f);
    return std::min(200.0f, std::max(70.0f, width));
}

void captureList::buildVoiceCell(NSUI::NSTableViewCell* cell, listObject* row, const Size& size)
{
    const float W = size.width, H = size.height;
    const float X = W - rightInset - gap;
    const float B = voiceBubbleWidth(std::atoi(row->message.c_str()));
    auto* label = dynamic_cast<cocos2d::Label*>(cell->getChildByTag(kLabelTag));
    if (!label) {
        label = cocos2d::Label::createWithSystemFont(row->message + "\"", "", textFontSize);
        if (label) {
            label->setAlignment(cocos2d::TextHAlignment::LEFT);
            label->setAnchorPoint(Vec2(0, 0.5f));
            label->setTextColor(cocos2d::Color4B(50, 50, 50, 255));
            label->setTag(kLabelTag);
            cell->addChild(label, 2);
        }
    }
    if (label) {
        label->setString(row->message + "\"");
        label->setPosition(Vec2(X - B + 10, H / 2));
    }
    if (auto* back = bubbleOf(cell, "chat/chat_msgbk.png", cocos2d::Rect(4, 4, 12, 4), kBubbleTag, 0)) {
        back->setAnchorPoint(Vec2(1, 0.5f));
        back->setPosition(Vec2(X, H / 2));
        setSizeIfChanged(back, Size(B, 0.8f * H));
    }
    row->voiceArea = cocos2d::Rect(X - B, 0, B, H);
    auto* icon = dynamic_cast<cocos2d::Sprite*>(cell->getChildByTag(kSpeakerTag));
    if (!icon) {
        icon = cocos2d::Sprite::createWithSpriteFrameName("chat/voiceplay1.png");
        if (!icon) return;
        icon->setAnchorPoint(Vec2(1, 0.5f));
        icon->setScale(0.7f);
        icon->setTag(kSpeakerTag);
        cell->addChild(icon, 1);
    }
    icon->setPosition(Vec2(X - 10, H / 2));
    resetIcon(icon);
}

// ---------------------------------------------------------------------------
// Touches and voice notes

void captureList::tableCellTouched(NSUI::NSTableView* view, NSUI::NSTableViewCell* cell, Vec2 point)
{
    if (!view || !cell) return;
    auto* row = dynamic_cast<listObject*>(view->getRowData(cell->getIndex()));
    if (!row) return;
    if (row->type == kPicture || row->type == kDicom) {
        auto* thumb = dynamic_cast<cocos2d::Sprite*>(cell->getChildByTag(kThumbTag));
        if (!thumb) return;
        const cocos2d::Rect texture = thumb->getTextureRect();
        const float w = std::max(50.0f, texture.size.width * thumb->getScaleX());
        const float h = std::max(50.0f, texture.size.height * thumb->getScaleY());
        const Vec2 corner = thumb->getPosition();
        if (point.x > corner.x - w && point.x < corner.x && point.y > corner.y - h && point.y < corner.y) openItem(row);
        return;
    }
    if (row->type != kVoice || point.x <= row->voiceArea.getMinX()) return;
    if (cocos2d::Node* icon = cell->getChildByTag(kSpeakerTag)) {
        stopVoiceAnimation();
        playingIcon = icon;
        playingIcon->retain();
        resetIcon(playingIcon);
        playSeconds = std::atoi(row->message.c_str());
        playStart = clockMicros();
        schedule([this](float dt) { animateVoice(dt); }, 0.2f, kVoiceKey);
    }
    auto* audio = CocosDenshion::SimpleAudioEngine::getInstance();
    if (audio->isBackgroundMusicPlaying()) audio->stopBackgroundMusic(false);
    audio->preloadBackgroundMusic(row->image.c_str(), true);
    audio->playBackgroundMusic(row->image.c_str(), false, true);
    playedMusic = true;
    playingVoice = row->image;
}

void captureList::resetIcon(cocos2d::Node* icon)
{
    auto* sprite = dynamic_cast<cocos2d::Sprite*>(icon);
    if (sprite) sprite->setSpriteFrame("chat/voiceplay1.png");
    if (icon) icon->setUserString("1");
}

void captureList::stopVoiceAnimation()
{
    if (isScheduled(kVoiceKey)) unschedule(kVoiceKey);
    if (!playingIcon) return;
    resetIcon(playingIcon);
    playingIcon->release();
    playingIcon = nullptr;
}

void captureList::animateVoice(float)
{
    if (!playingIcon) return;
    const int64_t elapsed = (clockMicros() - playStart) / 1000000;
    if (elapsed > playSeconds) {
        stopVoiceAnimation();
        return;
    }
    int next = std::atoi(playingIcon->getUserString().c_str()) + 1;
    if (next > 3) next = 1;
    if (auto* sprite = dynamic_cast<cocos2d::Sprite*>(playingIcon))
        sprite->setSpriteFrame("chat/voiceplay" + std::to_string(next) + ".png");
    playingIcon->setUserString(std::to_string(next));
}

void captureList::openItem(listObject* row)
{
    if (!row || !onOpenItem) return;
    if (row->type == kPicture)
        onOpenItem(row->image, 1);
    else if (row->type == kDicom)
        onOpenItem(row->image, 2);
}

// ---------------------------------------------------------------------------
// Thumbnails

std::string captureList::thumbnailPath(const std::string& dicomPath)
{
    if (dicomPath.size() < 3) return "png";
    return dicomPath.substr(0, dicomPath.size() - 3) + "png";
}

int captureList::thumbnailThreadsStarted() { return thumbThreads.load(); }

int captureList::thumbnailsInWork()
{
    std::lock_guard<std::mutex> hold(thumbMutex());
    return int(thumbsInWork().size());
}

void captureList::startThumbnail(listObject* row)
{
    {
        std::lock_guard<std::mutex> hold(thumbMutex());
        // A thread already writes it: its notice reloads this row.
        if (!thumbsInWork().emplace(row->image, false).second) return;
    }
    std::string json;
    setJsonValue(json, "file", row->image);
    setJsonInt(json, "id", row->ID);
    ++thumbThreads;
    const unsigned int addressee = getRefID();
    std::thread([addressee, json] { makeThumbnail(addressee, json); }).detach();
}

void captureList::makeThumbnail(unsigned int addresseeId, const std::string& json)
{
    const std::string file = getJsonString(json, "file", "");
    const std::string id = getJsonString(json, "id", "0");
    const std::string png = thumbnailPath(file);
    // Written under a name of its own and renamed, so that a cell never
    // loads half a picture. The name carries the process id: a list that
    // loads later removes what a process that ended left half-written.
    const std::string temp = png + kThumbPart + std::to_string(::getpid());
    bool converted = false;
    {
        dcmSDK::dcmReader reader;
        converted = reader.setFileName(file.c_str()) && reader.convertToPngFile(temp.c_str(), true);
    }
    bool written = false;
    {
        // Renamed under the lock: a deletion of the favourite either comes
        // first and no PNG is made, or finds the PNG in place and removes it.
        std::lock_guard<std::mutex> hold(thumbMutex());
        auto work = thumbsInWork().find(file);
        const bool deleted = work != thumbsInWork().end() && work->second;
        if (converted && !deleted) written = std::rename(temp.c_str(), png.c_str()) == 0;
        if (work != thumbsInWork().end()) thumbsInWork().erase(work);
    }
    if (!written) {
        std::remove(temp.c_str());
        return;
    }
    // The program's final clean-up may take the centre down while this
    // thread ends: the centre cannot go while this posts, and once it has
    // gone nobody waits for the notice.
    NSUI::NSNotificationCenter::withExistingInstance([&](NSUI::NSNotificationCenter* centre) {
        auto* data = new NSUI::NSNotificationData();
        data->text = id;
        centre->postNotification(nullptr, NOTIFY_FAVORITE_THUMB_READY, data, int(addresseeId), false);
        data->release();
    });
}

void captureList::removeLeftOverThumbnails(const std::string& folder)
{
    const std::string suffix = std::string(".png") + kThumbPart;
    std::error_code error;
    std::filesystem::directory_iterator entry(folder, error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        const size_t part = name.rfind(suffix);
        if (part == std::string::npos) continue;
        const std::string number = name.substr(part + suffix.size());
        if (number.empty() || number.size() > 9 || !browseKit::allDigits(number)) continue;
        // This process's threads remove their own; another running program
        // (one sharing the folder) may still be writing its file.
        const long writer = std::atol(number.c_str());
        const bool running = writer > 0 && (::kill(pid_t(writer), 0) == 0 || errno != ESRCH);
        if (writer == long(::getpid()) || running) continue;
        const std::string path = entry->path().string();
        if (isFavoriteFile(path)) std::remove(path.c_str());
    }
}

// ---------------------------------------------------------------------------
// Notices

void captureList::onNotification(cocos2d::Ref*, unsigned int id, NSUI::NSNotificationData* data)
{
    if (!data || !table) return;
    if (id == NOTIFY_FAVORITE_THUMB_READY) {
        const int wanted = std::atoi(data->text.c_str());
        for (int64_t i = table->getVisibleFirst(); i <= table->getVisibleLast() && i < table->getRowCount(); ++i) {
            listObject* row = rowAt(i);
            if (row && row->ID == wanted) {
                table->reloadRow(i);
                break;
            }
        }
        return;
    }
    if (id != NOTIFY_FAVORITE_ADDED && id != NOTIFY_FAVORITE_TEXT_ADDED && id != NOTIFY_FAVORITE_VOICE_ADDED) return;
    removeTrailingPlaceholder();
    auto* row = listObject::create();
    row->updateTime = NSUI::currentTimeText();
    row->scale = 1.0f;
    row->ID = data->intValue;
    if (id == NOTIFY_FAVORITE_ADDED) {
        row->type = kTime;
        appendRow(row);
        tidyTimeRows();
        scrollToEnd(false);
        return;
    }
    if (id == NOTIFY_FAVORITE_TEXT_ADDED) {
        row->type = kText;
        row->message = data->text;
    } else {
        row->type = kVoice;
        row->message = std::to_string(data->intValue3);
        row->image = cocos2d::FileUtils::getInstance()->getWritablePath() + data->text;
    }
    appendRow(row);
    tidyRows();
    scrollToEnd(false);
}

void captureList::addPicture(const std::string& path, float scale, int id) { addCapture(kPicture, path, scale, id); }

void captureList::addImage(const std::string& path, float scale, int id) { addCapture(kDicom, path, scale, id); }

void captureList::addCapture(int type, const std::string& path, float scale, int id)
{
    if (!table) return;
    removeTrailingPlaceholder();
    auto* row = listObject::create();
    row->type = type;
    row->image = path;
    row->scale = scale;
    row->ID = id;
    row->updateTime = NSUI::currentTimeText();
    appendRow(row);
    newCaptureAdded = true;
    tidyRows();
    scrollToEnd(true);
}

// ---------------------------------------------------------------------------
// Ticking, copying, removing

void captureList::selectAll(bool ticked)
{
    if (!table) return;
    for (int64_t i = 0; i < table->getRowCount(); ++i) {
        listObject* row = rowAt(i);
        if (!row || row->selected == ticked) continue;
        row->selected = ticked;
        table->reloadRow(i);
    }
}

bool captureList::hasSelection() const
{
    if (!table) return false;
    for (int64_t i = 0; i < table->getRowCount(); ++i) {
        listObject* row = rowAt(i);
        if (row && row->selected) return true;
    }
    return false;
}

bool captureList::isFavoriteFile(const std::string& path)
{
    if (path.empty()) return false;
    const std::string resolved = realPath(path);
    if (resolved.empty()) return false;
    struct stat info {};
    if (::stat(resolved.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const std::string writable = cocos2d::FileUtils::getInstance()->getWritablePath();
    std::vector<std::string> folders = {writable + "vo/favorite/", writable + "vo/tmp/capture/"};
    // The viewer writes DICOM favourites into the store's data folder.
    if (dicomDB* store = favoritesStore())
        if (!store->getDataFolder().empty()) folders.push_back(store->getDataFolder() + "favorite/");
    for (const auto& folder : folders)
        if (insideFolder(resolved, folder)) return true;
    return false;
}

std::string captureList::freeTargetPath(const std::string& folder, const std::string& name)
{
    std::string base = folder;
    if (!base.empty() && base.back() != '/') base += '/';
    if (!pathTaken(base + name)) return base + name;
    const size_t dot = name.find_last_of('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    for (int n = 1;; ++n) {
        const std::string candidate = base + stem + "_" + std::to_string(n) + ext;
        if (!pathTaken(candidate)) return candidate;
    }
}

void captureList::exportSelected()
{
    if (!hasSelection()) {
        showMessage(browseKit::textOf("favorite_status1"), 2);
        return;
    }
    const std::string folder = NSUI::chooseSavePath(false);
    if (folder.empty() || !cocos2d::FileUtils::getInstance()->isDirectoryExist(folder)) return;
    int notCopied = 0;
    for (int64_t i = 0; i < table->getRowCount(); ++i) {
        listObject* row = rowAt(i);
        if (!row || !row->selected || (row->type != kPicture && row->type != kDicom)) continue;
        if (!isFavoriteFile(row->image)) {
            cocos2d::log("orvexa: favourites: not copied, gone or outside the favourites folders: %s",
                         row->image.c_str());
            ++notCopied;
            continue;
        }
        if (!NSUI::copyFile(row->image, freeTargetPath(folder, lastPart(row->image)))) {
            cocos2d::log("orvexa: favourites: could not copy %s into %s", row->image.c_str(), folder.c_str());
            ++notCopied;
        }
    }
    // A full or read-only folder, or a file gone meanwhile: the user is told
    // that the copy is not whole.
    if (notCopied > 0) showMessage(browseKit::textOf("favorite_copyFail"), 2);
}

void captureList::deleteFilesOf(listObject* row)
{
    if (row->type == kPicture || row->type == kDicom) {
        cocos2d::TextureCache::getInstance()->removeTextureForKey(row->image);
        if (isFavoriteFile(row->image)) std::remove(row->image.c_str());
        if (row->type == kDicom) {
            {
                // A thread still making its thumbnail leaves no PNG.
                std::lock_guard<std::mutex> hold(thumbMutex());
                auto work = thumbsInWork().find(row->image);
                if (work != thumbsInWork().end()) work->second = true;
            }
            const std::string png = thumbnailPath(row->image);
            cocos2d::TextureCache::getInstance()->removeTextureForKey(png);
            if (isFavoriteFile(png)) std::remove(png.c_str());
        }
    } else if (row->type == kVoice) {
        if (playedMusic && row->image == playingVoice)
            if (auto* audio = CocosDenshion::SimpleAudioEngine::existingInstance())
                if (audio->isBackgroundMusicPlaying()) audio->stopBackgroundMusic(false);
        if (isFavoriteFile(row->image)) std::remove(row->image.c_str());
    }
}

void captureList::removeSelected()
{
    if (!hasSelection()) {
        showMessage(browseKit::textOf("favorite_status1"), 2);
        return;
    }
    dicomDB* store = favoritesStore();
    for (int64_t i = 0; i < table->getRowCount();) {
        listObject* row = rowAt(i);
        if (!row || !row->selected) {
            ++i;
            continue;
        }
        row->retain();
        deleteFilesOf(row);
        if (store && row->type != kPlaceholder) store->deleteFavorite(row->ID);
        removeRowAt(i);
        row->release();
    }
    tidyRows();
    if (table->getRowCount() > 0) openItem(rowAt(0));
}

void captureList::deleteItem(int id)
{
    if (!table) return;
    for (int64_t i = 0; i < table->getRowCount(); ++i) {
        listObject* row = rowAt(i);
        if (!row || row->ID != id) continue;
        if (row->type == kTime || row->type == kPlaceholder) return;
        row->retain();
        deleteFilesOf(row);
        removeRowAt(i);
        if (dicomDB* store = favoritesStore()) store->deleteFavorite(row->ID);
        row->release();
        break;
    }
    tidyRows();
    if (table->getRowCount() > 0) openItem(rowAt(0));
}

void captureList::tableLeftMenu(NSUI::NSTableView* view, NSUI::NSTableViewMenu* menu)
{
    auto* row = menu && view ? dynamic_cast<listObject*>(view->getRowData(menu->index)) : nullptr;
    if (!row || row->type == kTime || row->type == kPlaceholder) {
        hideSwipeMenu(view, menu);
        return;
    }
    auto* del = cocos2d::ui::Button::create("imgs/trash_small.png", "", "", cocos2d::ui::Widget::TextureResType::PLIST);
    if (!del) {
        hideSwipeMenu(view, menu);
        return;
    }
    const float height = menu->getContentSize().height;
    del->setName("del");
    del->setAnchorPoint(Vec2(0, 0.5f));
    del->setPosition(Vec2(0, height / 2));
    del->setUserObject(row);
    if (!NSUI::isPhoneLayout()) del->setScale(0.6f);
    del->addClickEventListener([this](cocos2d::Ref* sender) {
        auto* button = dynamic_cast<cocos2d::Node*>(sender);
        if (!button || button->getName() != "del") return;
        auto* owner = dynamic_cast<listObject*>(button->getUserObject());
        if (owner) deleteItem(owner->ID);
    });
    menu->addChild(del);
    menu->setContentSize(Size(del->getContentSize().width, height));
}

// ---------------------------------------------------------------------------
// Lifecycle

void captureList::onEnterTransitionDidFinish()
{
    NSLayout::onEnterTransitionDidFinish();
    // The badges count the captures made since the favourites were last shown.
    if (dicomDB* store = favoritesStore()) store->setCaptureCount(0);
}

void captureList::cleanup()
{
    NSLayout::cleanup();
    stopVoiceAnimation();
    dropReleasedThumbnails();
    releaseSpareCells();
    // Only a list that played a note stops the engine's music; at exit the
    // engine may already have ended, and then none is made again.
    if (playedMusic) {
        if (auto* audio = CocosDenshion::SimpleAudioEngine::existingInstance())
            if (audio->isBackgroundMusicPlaying()) audio->stopBackgroundMusic(false);
        playedMusic = false;
    }
    if (dicomDB* store = favoritesStore()) store->detachRequests(this);
    if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) centre->removeObserver(this);
}
