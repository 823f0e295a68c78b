// The capture list: the user's favourites as one conversation-like column,
// oldest at the top: time rows, text notes, voice notes, captured pictures
// and favourite DICOM images with their thumbnails. It loads the favourites
// from the study store, appends one row per notice of the store, plays
// voice notes with an animated speaker, writes the PNG thumbnail of a DICOM
// favourite on a thread of its own the first time its row is shown, and
// copies ticked files to a folder or removes ticked items. Its owner (a
// favourites scene) shows the picture or DICOM image the user touched.
//
// Files are deleted or copied only when they resolve inside the favourites
// folders; a record naming any other path loses its record and row and its
// file is left alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nsui/UIJson.h"
#include "nsui/widgets/NSLayout.h"
#include "nsui/widgets/NSListView.h"

namespace NSUI {
class NSDBDataModel;
class NSNotificationData;
}  // namespace NSUI

class captureList : public NSUI::NSLayout, public NSUI::NSTableViewDelegate {
public:
    // Row kinds (the record types of the favourites table, plus the
    // placeholder of an empty list, which is never stored).
    enum Kind { kPicture = 1, kDicom = 2, kTime = 3, kPlaceholder = 4, kText = 5, kVoice = 6 };

    class listObject : public cocos2d::Ref, public NSUI::UIJson {
    public:
        static listObject* create();

        std::string image;       // full path of the picture, DICOM or voice file
        std::string updateTime;  // the record's time text
        int32_t type = 0;
        int32_t ID = 0;
        std::string icon;
        std::string message;  // a note's text; a voice note's whole seconds
        float scale = 1.0f;
        cocos2d::Size rowSize;   // cached size of a text row (width 0: not yet)
        cocos2d::Size textSize;  // measured size of a text row's text
        bool selected = false;
        cocos2d::Rect voiceArea;  // the voice bubble in its cell
    };

    static captureList* create();
    ~captureList() override;

    bool init() override;
    // Builds the table (first call), queues the favourites query and
    // registers the observers; the panel must be sized and placed before.
    void initList();

    // The owner's callback: the touched picture (kind 1) or DICOM image (2).
    std::function<void(const std::string& path, int kind)> onOpenItem;
    void openItem(listObject* row);

    void selectAll(bool ticked);
    bool hasSelection() const;
    // Copies the ticked pictures and DICOM files into a folder the user
    // picks; an existing file there is kept and the copy takes the next
    // free name "<stem>_1<ext>", "_2", ...
    void exportSelected();
    void removeSelected();
    void deleteItem(int id);
    void addPicture(const std::string& path, float scale, int id);
    void addImage(const std::string& path, float scale, int id);
    void tidyRows();

    // Table delegate.
    cocos2d::Size tableCellSizeForRow(NSUI::NSTableView* table, int64_t row, cocos2d::Ref* object) override;
    NSUI::NSTableViewCell* tableCellAtIndex(NSUI::NSTableView* table, int64_t row, cocos2d::Size size) override;
    void tableCellTouched(NSUI::NSTableView* table, NSUI::NSTableViewCell* cell, cocos2d::Vec2 point) override;
    void tableLeftMenu(NSUI::NSTableView* table, NSUI::NSTableViewMenu* menu) override;
    void tableCellWillRecycle(NSUI::NSTableView* table, NSUI::NSTableViewCell* cell) override;

    void onEnterTransitionDidFinish() override;
    void cleanup() override;

    // The answer of the favourites query.
    void onFavoritesLoaded(NSUI::NSDBDataModel* rows);
    void onNotification(cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data);
    // The speaker animation step (every 0.2 s while a note plays).
    void animateVoice(float elapsed);

    NSUI::NSListView* getTable() const { return table; }
    listObject* rowAt(int64_t row) const;
    cocos2d::Node* getPlayingIcon() const { return playingIcon; }
    bool isNewCaptureAdded() const { return newCaptureAdded; }
    void clearNewCaptureAdded() { newCaptureAdded = false; }
    const cocos2d::Size& getTimeLabelSize() const { return timeLabelSize; }

    // The voice bubble's width for a note of that many seconds:
    // 40 x ln(seconds + 1), held within 70 ... 200.
    static float voiceBubbleWidth(int seconds);
    // Screen pixels per point of the design size (pictures are shrunk to
    // the pixels they are drawn at).
    static float pixelsPerPoint();
    // The PNG thumbnail beside a DICOM favourite (".dcm" -> ".png").
    static std::string thumbnailPath(const std::string& dicomPath);
    // True for a regular file that, links resolved, lies inside one of the
    // favourites folders (pictures, captures, DICOM favourites, voice notes).
    static bool isFavoriteFile(const std::string& path);
    // folder + name, or the first of "<stem>_1<ext>", "<stem>_2<ext>", ...
    // that does not exist.
    static std::string freeTargetPath(const std::string& folder, const std::string& name);
    // Thumbnail threads started by every list of the process (test hook).
    static int thumbnailThreadsStarted();
    // Files whose thumbnail a thread of the process is still writing (test
    // hook); a file leaves the count once its PNG is in place or will not be
    // made.
    static int thumbnailsInWork();
    // The thread body: writes the PNG of the DICOM file named in the JSON
    // text {"file", "id"} under a temporary name ("<png>.part<process id>"),
    // renames it unless the favourite was deleted meanwhile, and posts
    // NOTIFY_FAVORITE_THUMB_READY (the id as text) to the addressee while
    // the notification centre cannot go (nothing once it has gone).
    static void makeThumbnail(unsigned int addresseeId, const std::string& json);

protected:
    // A picture (kPicture) or a DICOM favourite (kDicom) at the end.
    void addCapture(int type, const std::string& path, float scale, int id);
    captureList() = default;

    void appendRow(listObject* row);
    void removeRowAt(int64_t row);
    void removeTrailingPlaceholder();
    // Tidy rule 1 and the neighbouring time rows (rule 2).
    void tidyTimeRows();
    void scrollToEnd(bool animated);
    // Deletes the file (and a DICOM file's PNG) when it is one of ours.
    void deleteFilesOf(listObject* row);
    // Removes the thumbnails that a process which has ended left
    // half-written in the folder (their writer's id is in the name).
    static void removeLeftOverThumbnails(const std::string& folder);
    void startThumbnail(listObject* row);
    void stopVoiceAnimation();
    void resetIcon(cocos2d::Node* icon);
    void buildMediaCell(NSUI::NSTableViewCell* cell, listObject* row, const cocos2d::Size& size);
    void buildTimeCell(NSUI::NSTableViewCell* cell, listObject* row, const cocos2d::Size& size);
    void buildTextCell(NSUI::NSTableViewCell* cell, listObject* row, const cocos2d::Size& size);
    void buildVoiceCell(NSUI::NSTableViewCell* cell, listObject* row, const cocos2d::Size& size);
    // Stops a speaker animated in the cell and lets its thumbnail sprite go
    // of its picture; the cell keeps its nodes.
    void releaseCellContent(NSUI::NSTableViewCell* cell);
    static void showPlaceholder(cocos2d::Sprite* thumb);
    // A recycled cell for a row of that layout: a spare or free cell of the
    // layout when there is one, else any recycled cell (null: none).
    NSUI::NSTableViewCell* takeCell(NSUI::NSTableView* view, const std::string& layout);
    void releaseSpareCells();
    // The cell's thumbnail sprite shows the picture at path (loadThumbnail),
    // unless it already does; a picture it showed before is released.
    void showThumbnailOf(NSUI::NSTableViewCell* cell, cocos2d::Sprite* thumb, const std::string& path,
                         const cocos2d::Size& box, float xScale);
    // Shows the picture at path in the sprite as a thumbnail of the size it
    // is drawn at (fitted into box, x stretched by xScale), loaded on the
    // texture cache's thread unless already cached. Only the thumbnail is
    // ever made into a texture.
    void loadThumbnail(cocos2d::Sprite* sprite, const std::string& path, const cocos2d::Size& box, float xScale);
    // Keeps the thumbnail texture of a cell's picture until the end of the
    // frame (or until dropReleasedThumbnails when not dropLater), then drops
    // it from the texture cache unless a sprite shows it again by then (a
    // rebuilt cell of the same row).
    void releaseThumbnailOf(NSUI::NSTableViewCell* cell, bool dropLater = true);
    void dropReleasedThumbnails();
    cocos2d::Size measureText(listObject* row);

    NSUI::NSListView* table = nullptr;
    float rowHeight = 40;
    int wideImageHeight = 80;
    int tallImageHeight = 160;
    int listWidth = 0;
    int margin = 10;
    int gap = 3;
    int rightInset = 30;
    int timeFontSize = 12;
    int textFontSize = 15;
    cocos2d::Size timeLabelSize;
    cocos2d::Node* playingIcon = nullptr;  // retained while animated
    int playSeconds = 0;
    int64_t playStart = 0;  // whole seconds of the clock when it started
    bool newCaptureAdded = false;
    bool queried = false;
    bool playedMusic = false;
    // The voice note last started; deleting it stops its sound.
    std::string playingVoice;
    std::vector<cocos2d::Texture2D*> releasedThumbnails;  // retained until dropped
    // Recycled cells taken from the table while it looked for a cell of
    // another layout (retained; outside the scene graph).
    std::vector<NSUI::NSTableViewCell*> spareCells;
};
