// The measurement container of one render window: it creates, picks,
// numbers and removes the window's measurement actors, and shows exactly
// the measurements of the slice on display, rebuilding them from the
// records of that slice whenever the image actor reports a slice or
// orientation. Cut planes belong to the window and survive every rebuild.
// Engine thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/actors/isActorObject.h"
#include "imaging/measure/isActorROIBase.h"
#include "imaging/measure/isCreate.h"

namespace isImageSDK {

class isActorROI : public isActorObject {
public:
    static isActorROI* create();
    ~isActorROI() override;

    // Cut-plane records leave the manager; every actor leaves the window
    // and is released.
    void cleanup() override;
    bool init() override;
    // Also observes the image actor's slice and orientation reports.
    void setInput(isActorHost* window) override;

    // A new image: the measurements shown so far go.
    void setImageKey(uint32_t key);
    // FNV-1a key of "image key,orientation,slice number", cached.
    uint32_t getSliceKey();

    isActorROIBase* addLine(const cocos2d::Vec3& start, const cocos2d::Vec3& end);
    isActorROIBase* addPoint(const cocos2d::Vec3& position);
    isActorROIBase* addAngle(const cocos2d::Vec3& point);
    isActorROIBase* addCircle(const cocos2d::Vec3& centre, const cocos2d::Vec3& edge);
    isActorROIBase* addPolygon(const cocos2d::Vec3& first, const cocos2d::Vec3& second);
    isActorROIBase* addLabel(const cocos2d::Vec3& anchor, const cocos2d::Vec3& textPosition);
    isActorROIBase* addCutPlane(const cocos2d::Vec3& start, const cocos2d::Vec3& end);

    // The actor with a handle nearest the pick line within 15 pixels, its
    // handle selected; null when there is none.
    isActorROIBase* pickROI(const cocos2d::Vec3& origin, const cocos2d::Vec3& direction);
    // Deletes the measurement: actor and record.
    void removeROI(isActorROIBase* actor);
    void removeROIById(unsigned int recordId);
    // The measurement actor of that reference id while the container holds
    // it; null once it has gone (or was never here).
    isActorROIBase* findActor(unsigned int actorId) const;
    // Takes every actor but the cut planes out of view; records stay.
    void clearMeasurements();
    // Deletes every measurement and cut plane.
    void removeAllROIs();
    // Takes every actor out of view; records stay.
    void detachAll();
    void setROIVisible(bool visible);
    void onNotification(cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data);
    // Shows the valid records of the current slice, numbered from 1.
    void rebuild();

    const std::vector<isActorROIBase*>& getActors() const { return actors; }
    int32_t getNextNumber() const { return nextNumber; }
    uint32_t getImageKey() const { return imageKey; }
    int32_t getOrientation() const { return orientation; }
    int32_t getSliceNumber() const { return sliceNumber; }

    // Set by the browser viewer when it clears measurements: rebuilds then
    // recreate nothing, for the rest of the container's life.
    bool frozen = false;

protected:
    isActorROI() = default;
    friend isActorROI* createInitialized<isActorROI>();

private:
    isActorROIBase* add(ROIData* record, isActorROIBase* actor, int32_t handle);
    // The actor of a record kind, null for kinds without one.
    static isActorROIBase* createActorOfKind(int32_t kind);
    void releaseActor(isActorROIBase* actor);

    uint32_t imageKey = 0;
    int32_t orientation = -1;
    int32_t sliceNumber = -1;
    uint32_t sliceKey = 0;
    std::vector<isActorROIBase*> actors;
    int32_t nextNumber = 1;
};

}  // namespace isImageSDK
