// The actors of one render window: the image, the overlay, the cross line,
// the measurement container and the volume-rendering actor, released all
// together. Every getter is null while the window is unset. The window and
// its manager retain each other; the window's clean-up releases the
// manager, whose destructor releases the window. Engine thread only.
#pragma once

#include "imaging/actors/isActorHost.h"
#include "imaging/data/isObject.h"
#include "nsui/messaging/NSNotificationCenter.h"

namespace isImageSDK {

class isActorObject;

class isActorManager : public isObject, public NSUI::NSNotificationKey {
public:
    static isActorManager* create();
    ~isActorManager() override;

    // removeAllActors, then the window goes.
    void cleanup() override;
    bool init() override;

    // Also hands the key to the image actor.
    void setKey(int key, void* context) override;

    // Retains the window (released by cleanup).
    void setWindow(isActorHost* window);
    isActorHost* getWindow() const { return window; }

    // The window's image actor (a fusion image actor given the manager's
    // key), made and attached on first use and set to slice index 0, so that
    // it shows nothing until its data comes; null without a window.
    isActorObject* getImageActor();
    // The overlay actor, made and attached to the window on first use.
    isActorObject* getOverlay();
    // The overlay actor when it has been made, else null.
    isActorObject* existingOverlay() const { return overlay; }
    // The cross-line actor, made on first use (createCrossLine).
    isActorObject* getCrossLine();
    // Makes the cross-line actor when there is a window and none yet.
    void createCrossLine();
    void ensureCrossLine() { createCrossLine(); }
    // Shows (true) or hides the window's focus frame through its cross-line
    // actor, made when missing; nothing without a window.
    void setFocused(bool focused);
    // The window's measurement container, made and attached to the window
    // on first use.
    isActorObject* getROIActor();
    isActorObject* getVRActor() const;
    // The volume viewer stores its actor here and attaches it itself.
    void setVRActor(isActorObject* actor);

    // Clears and releases the overlay; nothing without a window.
    void removeOverlay();
    // Releases the volume-rendering actor, the image actor, the overlay
    // (cleared first), the cross line and the measurement container, in
    // that order; nothing without a window.
    void removeAllActors();

protected:
    isActorManager() = default;

    // Clears the overlay (its items, columns and edge texts leave the
    // window); another actor in the slot only has its nodes taken out.
    static void clearActor(isActorObject* actor);

    isActorObject* imageActor = nullptr;
    isActorHost* window = nullptr;  // its node retained
    isActorObject* overlay = nullptr;
    isActorObject* crossLine = nullptr;
    isActorObject* roiActor = nullptr;
    isActorObject* vrActor = nullptr;
};

}  // namespace isImageSDK
