// The reference lines and the focus frame of one render window.
//
// Reference lines: while the mouse moves over a 2-D view, the views draw
// two lines through the 3-D point under the cursor, along the two in-plane
// directions of the hovered plane, in the colours of the two other
// orientations; they vanish half a second after the last rebuild. The
// actor observes, with its window as addressee filter:
// NOTIFY_CROSSLINE_MOUSE_POS (9107, the plane as flat JSON: "nx1".."nx3",
// "ny1".."ny3", "nz1".."nz3" and "x", "y", "z"), NOTIFY_CROSSLINE_UPDATE
// (9111, rebuild at the next frame) and NOTIFY_RENDER_WINDOW_EVENT_9113
// (the frame tick: redraw).
//
// Focus frame: showFocusFrame posts NOTIFY_IMAGE_BOX (9109) and
// hideFocusFrame NOTIFY_IMAGE_BOX_HIDE (9110), both without addressee, for
// the viewer scene that draws the frame. Engine thread only.
#pragma once

#include "cocos2d.h"
#include "imaging/actors/isActorObject.h"

namespace isImageSDK {

class isNodeLine;

class isActorCrossLine : public isActorObject {
public:
    static isActorCrossLine* create();
    ~isActorCrossLine() override;

    // Then no hiding is pending and no observer is left.
    void cleanup() override;
    bool init() override;
    // Observes the window's plane, tick and camera notifications.
    void setInput(isActorHost* window) override;

    // Creates the line node on first use.
    void setLineVisible(bool visible);
    bool isLineVisible() const { return lineVisible; }
    // flag: 1 shows the frame, 0 only moves or recolours it.
    void showFocusFrame(int flag);
    // Nothing once the frame is to be kept.
    void hideFocusFrame();
    void setKeepFocusFrame() { keepFocusFrame = true; }
    // Rebuilds the lines when dirty (see the source).
    void redraw();
    void scheduleHide(bool on);
    void hideLines();

    // 0 axial, 1 sagittal, 2 coronal: this view's own colour.
    void setColourIndex(int index) { colourIndex = index; }
    int getColourIndex() const { return colourIndex; }
    void setDirty() { dirty = true; }
    bool isDirty() const { return dirty; }
    const cocos2d::Mat4& getPlane() const { return plane; }
    isNodeLine* getLineNode() const { return lineNode; }

    // The colour of an orientation (0 axial magenta, 1 sagittal orange,
    // 2 coronal blue).
    static cocos2d::Color4F orientationColour(int index);

protected:
    isActorCrossLine() = default;
    void onPlane(const std::string& text);

    isNodeLine* lineNode = nullptr;  // held in the scene-node list
    cocos2d::Mat4 plane;
    bool dirty = false;
    bool lineVisible = false;
    int colourIndex = 0;
    bool keepFocusFrame = false;
};

}  // namespace isImageSDK
