// One 2-D viewing cell: a render window that shows one slice (or one oblique
// reslice) of an image data through its image actor, with the corner texts
// of its overlay, a cross line, measurements and an image interactor. The
// browser creates the cells, gives them its key and itself as owner, lays
// them out and hands commands down to them; the cell relays what its own
// gestures produce to the owner first, so that linked cells follow together.
//
// The cell keeps a cursor: the axes of the shown slice and a world point on
// it (the located point), reported to the cross line and the overlay.
//
// The overlay's DICOM texts are read once per image data on a one-shot
// thread (readOverlayInfo) and stored on the data. Everything else runs on
// the engine thread.
#pragma once

#include <string>

#include "cocos2d.h"
#include "imaging/render/isRenderWindow.h"
#include "imaging/viewers/isViewer.h"

namespace isImageSDK {

class isActorFusionImage;
class isActorImage;
class isActorROIBase;
class isInteractorImage;
class isSliceInfo;

class isViewerImage : public isRenderWindow, public isViewer {
public:
    // Allocates and runs init; null on failure, autoreleased on success.
    static isViewerImage* create();
    ~isViewerImage() override;

    // Node and render-window overrides.
    void setContentSize(const cocos2d::Size& size) override;
    using isRenderWindow::setContentSize;
    void cleanup() override;
    void visit(cocos2d::Renderer* renderer, const cocos2d::Mat4& parentTransform, uint32_t flags) override;
    bool init() override;
    bool onMouseScrollAt(float x, float y, float scrollY) override;
    bool windowToPlane(const cocos2d::Vec2& point, cocos2d::Vec3& world) override;
    bool isCursorInView() override;
    void onCommand(unsigned id, NSUI::NSNotificationData* data, cocos2d::Ref* sender) override;
    void updateView(int keepZoom) override;
    void buildOverlay(int withButtons) override;
    void collectCommandIds() override;

    // The viewer interface.
    void setViewType(uint32_t type) override;
    void retain() override { cocos2d::Ref::retain(); }
    void release() override { cocos2d::Ref::release(); }
    void setImageData(isImageData* data) override;
    isImageData* getImageData() override { return imageData; }
    void setFusionData(isImageData*) override {}
    isImageData* getFusionData() override { return nullptr; }
    void setVisible(bool visible) override { isRenderWindow::setVisible(visible); }

    // The second layer (the fused series) of the image actor.
    void setSecondImageData(isImageData* data);
    isImageData* getSecondImageData() const { return secondImageData; }

    // Geometry operations of the browser and the multi-view.
    void goToSlice(int index, bool force);
    void locate(const cocos2d::Vec3& point);
    void setObliquePlane(const cocos2d::Mat4& plane, float step);
    void getObliquePlane(cocos2d::Mat4& plane, float& step);
    int getSliceCount();
    int getSliceIndex();
    int getSlicesAfter();
    void getSliceStep(cocos2d::Vec3& step);
    std::string getFilePath();
    bool getImageAspectSize(cocos2d::Size& size);
    void setClut(const std::string& name);
    void setClutTable(const unsigned char table[768]);
    void setLocatorVisible(bool show);
    void applyFocusFrame();
    void addCutPlaneFromLine(const cocos2d::Vec3& p1, const cocos2d::Vec3& p2);

    // The plane orientation 0 axial, 1 sagittal, 2 coronal of the volume.
    void setPlaneOrientation(int orientation);
    // The view-kind name in the overlay: shown at once and posted.
    void showViewText(const char* name);
    // The image actor's window in the overlay at once.
    void showWindowText();
    // The volume plane whose edges read S, I, L and R.
    void selectCoronalPlane();
    // Frames the box of dimensions d and spacing s placed by matrix m, seen
    // across orientation o, with the anterior (else superior) edge at the
    // top, then zooms the shown slice to fit.
    void fitCameraToImage(const int d[3], const float s[3], const cocos2d::Mat4& m, int orientation);
    void zoomToFit();
    // Cursor: the slice's axes with the point at the slice's centre.
    void setCursorFromSlice(const isSliceInfo* slice);
    void postCursor();
    std::string cursorJson() const;

    isActorFusionImage* getImageActor() const { return imageActor; }
    const cocos2d::Mat4& getCursor() const { return cursor; }
    cocos2d::Vec3 getCursorPoint() const { return cocos2d::Vec3(cursor.m[12], cursor.m[13], cursor.m[14]); }
    void setCursorPoint(const cocos2d::Vec3& p);
    float getEdgeMargin() const { return edgeMargin; }
    bool isFocused() const { return focused; }
    void setFocused(bool value) { focused = value; }
    bool isShowFullInfo() const { return showFullInfo; }
    bool isOverlayDirty() const { return overlayDirty; }
    bool isResizeHidden() const { return resizeHidden; }
    void setOverlayOff(bool off) { overlayOff = off; }

    // The flat JSON of the overlay's DICOM texts from the file at path;
    // false, with json untouched, when the file cannot be opened.
    static bool readOverlayInfoText(const std::string& path, std::string& json);
    // Starts the reader of the cell's image data on a one-shot thread: the
    // text is stored on the data and posted to the cell from the engine
    // thread; nothing when the data has no slice with a file.
    static void readOverlayInfo(isViewerImage* cell);

protected:
    isViewerImage() = default;

    // The installed interactor as the image interactor; null without one.
    isInteractorImage* imageInteractor() const;
    // The measurement modes of the interactor (10-17) are active.
    bool inMeasurementMode() const;
    int interactorMode() const;
    void setInteractorMode(int mode);
    void deselectMeasurement();
    void setCurrentMeasurement(isActorROIBase* measurement);

    bool fromOwner(cocos2d::Ref* sender) const { return owner && sender == owner; }
    bool fromElsewhere(cocos2d::Ref* sender) const { return owner && sender != owner; }
    bool isVolumeData();
    // Pans by the least step that keeps the window point (x, y) inside the
    // margins of edgeMargin.
    void keepInsideMargins(const cocos2d::Vec2& point);
    void refitToSlice(const isSliceInfo* slice);

    // Command groups (isViewerImageCommands.cpp).
    bool onViewCommand(unsigned id, NSUI::NSNotificationData* data, cocos2d::Ref* sender);
    bool onSyncCommand(unsigned id, NSUI::NSNotificationData* data, cocos2d::Ref* sender);
    void onMaximize(NSUI::NSNotificationData* data);
    // Capture and reformat (isViewerImageCapture.cpp).
    bool visibleCorners(cocos2d::Vec3 corners[4]);
    void onCapture(NSUI::NSNotificationData* data);
    void onReformatRequest(NSUI::NSNotificationData* data);

    isActorFusionImage* imageActor = nullptr;  // retained
    cocos2d::Mat4 cursor = cocos2d::Mat4::IDENTITY;
    float edgeMargin = 0.15f;
    bool focused = false;
    bool showFullInfo = false;
    bool overlayDirty = false;
    bool resizeHidden = false;
};

}  // namespace isImageSDK
