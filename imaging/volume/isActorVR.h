// The volume renderer's picture in a render window.
//
// VRView is an engine node that owns one bridge node (tag 10000) and hands
// its pictures on. isVRCreater holds the image data shown and the VRView,
// turns the window's camera into the renderer's and window and colour-table
// requests into bridge commands. isActorVR is the actor of a volume cell: an
// isVRCreater that shows each picture on a sprite covering its window and
// lowers the level of detail around user interaction.
//
// Engine thread only; pictures reach onRenderResult from the bridge's
// engine-thread delivery.
#pragma once

#include "cocos2d.h"
#include "imaging/actors/isActorObject.h"
#include "imaging/volume/MedicalViewNode.h"
#include "nsui/messaging/NSThread.h"
#include "voxelry/callback.h"

namespace isImageSDK {

class isCamera;
class isImageData;

class VRView : public cocos2d::Node, public IVSDK::CCallbackBase {
public:
    static constexpr int kBridgeTag = 10000;

    static VRView* create();
    ~VRView() override;

    // The bridge node gets the same size (the renderer's view follows).
    void setContentSize(const cocos2d::Size& size) override;
    void cleanup() override;
    bool init() override;
    // Hands the picture on to the result target.
    void onRenderResult(int code, VRResultImage* image) override;

    // Makes the bridge node at (0, 0) of the view's size and starts its
    // render thread.
    void createRenderNode();
    void requestRender(isImageData* image, const isVRPresetData* preset);
    MedicalViewNode* getBridge();
    void setResultTarget(IVSDK::CCallbackBase* target) { resultTarget = target; }

protected:
    VRView() = default;

    MedicalViewNode* bridge = nullptr;  // a child
    IVSDK::CCallbackBase* resultTarget = nullptr;
};

class isVRCreater : public IVSDK::CCallbackBase, public NSUI::NSThreadSafeDestroy {
public:
    isVRCreater() = default;
    // Stops the render thread.
    ~isVRCreater() override;

    // A picture made into a texture and shown with setTexture.
    void onRenderResult(int code, VRResultImage* image) override;
    virtual void setTexture(cocos2d::Texture2D* texture, const cocos2d::Vec2& scale);

    // Makes the VRView of that size and starts its renderer.
    void createVRView(const cocos2d::Size& size);
    // Ends the render thread (waits for it) and lets go of the view and the
    // image data. Safe to call twice.
    void stop();
    // Sends the camera (resizing the view first when the size changed).
    void render(isCamera* camera, const cocos2d::Size& size);
    // Shows a volume: nothing for the one already shown; image data that is
    // not a volume with voxels is not kept.
    void setImageData(isImageData* image);
    // Shows another phase of a multi-phase volume, with the view's preset,
    // window and colour table as they are, and marks the camera changed so
    // that the next render sends it.
    void setPhaseIndex(int index, isCamera* camera);
    void setWindowLevel(float width, float level);
    void adjustWindowLevel(float widthChange, float levelChange);
    // Copies the 768-byte RGB table.
    void setClut(const unsigned char* table);

    VRView* getVRView() const { return view; }
    isImageData* getImageData() const { return imageData; }

protected:
    void post(int type, NSUI::NSNotificationData* data);

    isImageData* imageData = nullptr;  // retained
    VRView* view = nullptr;            // retained
    cocos2d::Size viewSize;
};

class isActorVR : public isActorObject, public isVRCreater {
public:
    static isActorVR* create();
    ~isActorVR() override;

    void cleanup() override;
    // Id -1, no window, no sprite, interaction level of detail 1.
    bool init() override;
    // Attaches the actor, makes its view at the window's size and the
    // hidden sprite, and observes the window's interaction notifications.
    void setInput(isActorHost* window) override;
    // Shows the picture on the sprite; the sprite appears with the first
    // picture while the actor's state is not 0.
    void setTexture(cocos2d::Texture2D* texture, const cocos2d::Vec2& scale) override;
    // Renders when the window's camera changed.
    void renderIfCameraChanged();
    void onNotification(cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data);

    cocos2d::Sprite* getSprite() const { return sprite; }

protected:
    isActorVR() = default;

    cocos2d::Sprite* sprite = nullptr;  // retained
    bool interacting = false;
    bool detailPending = false;
    bool detailRestored = true;
    float interactionLOD = 1.0f;
};

}  // namespace isImageSDK
