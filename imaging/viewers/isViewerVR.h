// The viewer of a volume cell: a render window that shows one image data
// through the volume-rendering actor. It turns the commands of its owner
// (the viewer area) and of its trackball interactor into camera moves,
// window changes, colour tables and presets, frames the volume from the six
// standard directions and plays a rotation cine.
//
// The viewer makes no interactor of its own: its owner gives it a trackball
// interactor through setTrackballInteractor or setKind6Interactor. Pictures
// arrive through the actor. Engine thread only.
#pragma once

#include <string>

#include "cocos2d.h"
#include "imaging/render/isRenderWindow.h"
#include "imaging/viewers/isViewer.h"

namespace isImageSDK {

class isActorVR;

class isViewerVR : public isRenderWindow, public isViewer {
public:
    // Orbit step of the cine, the wheel and the prior/next commands.
    static constexpr float kOrbitStep = 0.0872665f;
    // Half a turn of the standard views seen from superior, posterior and
    // right (one float step below pi).
    static constexpr float kHalfTurn = 3.1415925f;

    // Allocates and runs init; null on failure, autoreleased on success.
    static isViewerVR* create();
    ~isViewerVR() override;

    // Render-window overrides.
    void cleanup() override;
    bool init() override;
    void onSizeChanged() override;
    // Orbits by -5 degrees for a negative amount and +5 otherwise; false
    // while the window or an ancestor is hidden.
    bool onMouseScrollAt(float x, float y, float amount) override;
    // The world point under the window point at the depth of the focal
    // point; always true.
    bool windowToPlane(const cocos2d::Vec2& point, cocos2d::Vec3& world) override;
    void onCommand(unsigned id, NSUI::NSNotificationData* data, cocos2d::Ref* sender) override;
    void collectCommandIds() override;

    // The viewer interface.
    void setViewType(uint32_t) override {}
    void retain() override { cocos2d::Ref::retain(); }
    void release() override { cocos2d::Ref::release(); }
    // Shows a volume; nothing for the data already shown.
    void setImageData(isImageData* data) override;
    isImageData* getImageData() override { return imageData; }
    void setFusionData(isImageData*) override {}
    isImageData* getFusionData() override { return nullptr; }
    // One override serves the viewer interface and the engine node: the
    // window's own visibility.
    void setVisible(bool visible) override { isRenderWindow::setVisible(visible); }

    // View type 5 (or 6) with a trackball interactor; nothing when the view
    // already has that type or a trackball interactor.
    void setTrackballInteractor();
    void setKind6Interactor();

    // The window the renderer was last given; outputs untouched without
    // an actor.
    void getWindowLevel(float& width, float& level);
    void setWindowLevel(float width, float level);
    // The file of the image data's first slice; empty without one.
    std::string getFilePath();
    // Frames the volume from direction 1-6: superior, inferior, anterior,
    // posterior, right, left; other values do nothing.
    void setStandardView(int direction);
    // Aims the camera at centre and fits the corners into the window.
    void fitCameraToVolume(const cocos2d::Vec3 corners[4], const cocos2d::Vec3& centre);
    // A named colour table to the actor; a name that does not load changes
    // nothing.
    void setColorTable(const std::string& name);
    // Cine step index 0; stops a playing cine and reports it to the owner.
    void stopPlaying();
    void onPlayTick(float dt);

    isActorVR* getActor() const { return actor; }
    bool isPlaying() const { return playing; }
    int getStepIndex() const { return stepIndex; }
    int getStepCount() const { return stepCount; }
    int getTicksPerStep() const { return ticksPerStep; }
    int getTickCount() const { return tickCount; }
    // The scheduler key of the cine, "vrmip:<reference id>".
    std::string cineKey() const;

    // Cine state, public for the owner's tests of speed and stepping.
    int stepCount = 36;
    int stepIndex = 0;
    bool playing = false;
    int tickCount = 0;
    int ticksPerStep = 60;

protected:
    isViewerVR() = default;

    void renderIfChanged();
    void installTrackball(uint32_t type);
    void togglePlaying();
    void postPlayState();
    void onActivate(NSUI::NSNotificationData* data, cocos2d::Ref* sender);
    void onMaximize(NSUI::NSNotificationData* data);

    isActorVR* actor = nullptr;  // retained
    // The frame of the last cine tick: the engine may run a short timer
    // more than once per frame, the cine counts frames.
    unsigned lastTickFrame = 0;
};

}  // namespace isImageSDK
