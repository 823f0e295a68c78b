#include "imaging/measure/isActorROI.h"

#include <algorithm>
#include <cstdio>

#include "imaging/actors/isCamera.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/measure/isCreate.h"
#include "imaging/measure/isROIManager.h"
#include "nsui/NSUtils.h"
#include "nsui/UIJson.h"

using cocos2d::Vec3;

namespace isImageSDK {

namespace {

// A handle further than this many pixels from the pick line is not picked.
constexpr float kPickLimitPixels = 15;

}  // namespace

isActorROI* isActorROI::create() { return createInitialized<isActorROI>(); }

isActorROI::~isActorROI() { isActorROI::cleanup(); }

bool isActorROI::init()
{
    if (!isActorObject::init()) return false;
    imageKey = 0;
    orientation = -1;
    sliceNumber = -1;
    sliceKey = 0;
    nextNumber = 1;
    frozen = false;
    return true;
}

void isActorROI::cleanup()
{
    isROIManager* manager = isROIManager::existingInstance();
    std::vector<isActorROIBase*> old;
    old.swap(actors);
    for (isActorROIBase* actor : old) {
        ROIData* record = actor->getROIData();
        if (manager && record && record->type == ROIData::KIND_CUT_PLANE) manager->removeROI(record);
        // A replaced container's measurements leave the window with it.
        releaseActor(actor);
    }
    isActorObject::cleanup();
    if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) centre->removeObserver(this);
}

void isActorROI::setInput(isActorHost* value)
{
    isActorObject::setInput(value);
    if (!value) return;
    auto handler = [this](cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data) {
        onNotification(poster, id, data);
    };
    NSUI::NSNotificationCenter* centre = NSUI::NSNotificationCenter::getInstance();
    centre->addObserver(this, value->getHostNode(), handler, NOTIFY_IMAGE_ACTOR_9122);
    centre->addObserver(this, value->getHostNode(), handler, NOTIFY_IMAGE_ACTOR_9121);
}

void isActorROI::setImageKey(uint32_t key)
{
    if (key == imageKey) return;
    imageKey = key;
    sliceKey = 0;
    clearMeasurements();
}

uint32_t isActorROI::getSliceKey()
{
    if (sliceKey == 0) {
        char text[64];
        std::snprintf(text, sizeof text, "%u,%i,%i", imageKey, orientation, sliceNumber);
        sliceKey = NSUI::hashKey(std::string(text));
    }
    return sliceKey;
}

isActorROIBase* isActorROI::createActorOfKind(int32_t kind)
{
    switch (kind) {
    case ROIData::KIND_LINE: return isActorROILine::create();
    case ROIData::KIND_LABEL: return isActorROILabel::create();
    case ROIData::KIND_ANGLE: return isActorROIAngle::create();
    case ROIData::KIND_POINT: return isActorROIPoint::create();
    case ROIData::KIND_CIRCLE: return isActorROICircle::create();
    case ROIData::KIND_POLYGON: return isActorROIPolygon::create();
    case ROIData::KIND_CUT_PLANE: return isActorROICutPlane::create();
    default: return nullptr;
    }
}

isActorROIBase* isActorROI::add(ROIData* record, isActorROIBase* actor, int32_t handle)
{
    if (!record || !actor) return nullptr;
    record->key = getSliceKey();
    actor->setROIData(record);
    actor->setInput(window);
    actor->setNumber(nextNumber++);
    // Selecting posts NOTIFY_ROI_COUNT_CHANGED from the actor.
    actor->selectHandle(handle);
    actor->retain();
    actors.push_back(actor);
    isROIManager::getInstance()->addROI(record);
    return actor;
}

isActorROIBase* isActorROI::addLine(const Vec3& start, const Vec3& end)
{
    ROILine* r = ROILine::create();
    r->setPoint(0, start);
    r->setPoint(1, end);
    return add(r, isActorROILine::create(), 1);
}

isActorROIBase* isActorROI::addPoint(const Vec3& position)
{
    ROIPoint* r = ROIPoint::create();
    r->setPoint(0, position);
    return add(r, isActorROIPoint::create(), 0);
}

isActorROIBase* isActorROI::addAngle(const Vec3& point)
{
    ROIAngle* r = ROIAngle::create();
    for (int i = 0; i < 3; ++i) r->setPoint(i, point);
    return add(r, isActorROIAngle::create(), 1);
}

isActorROIBase* isActorROI::addCircle(const Vec3& centre, const Vec3& edge)
{
    ROICircle* r = ROICircle::create();
    r->setPoint(0, centre);
    r->setPoint(1, edge);
    return add(r, isActorROICircle::create(), 1);
}

isActorROIBase* isActorROI::addPolygon(const Vec3& first, const Vec3& second)
{
    ROIPolygon* r = ROIPolygon::create();
    r->vertices.push_back(first);
    r->vertices.push_back(second);
    return add(r, isActorROIPolygon::create(), 1);
}

isActorROIBase* isActorROI::addLabel(const Vec3& anchor, const Vec3& textPosition)
{
    ROILabel* r = ROILabel::create();
    r->setPoint(0, anchor);
    r->setPoint(1, textPosition);
    return add(r, isActorROILabel::create(), 1);
}

isActorROIBase* isActorROI::addCutPlane(const Vec3& start, const Vec3& end)
{
    ROICutPlane* r = ROICutPlane::create();
    r->setPoint(0, start);
    r->setPoint(1, end);
    return add(r, isActorROICutPlane::create(), 1);
}

isActorROIBase* isActorROI::pickROI(const Vec3& origin, const Vec3& direction)
{
    isActorROIBase* candidate = nullptr;
    int32_t candidateHandle = -1;
    float best = 999999.0f;
    for (isActorROIBase* actor : actors) {
        ROIData* record = actor->getROIData();
        if (!record) continue;
        float distance = best;
        int32_t index = -1;
        record->hitTest(origin, direction, distance, index);
        if (index >= 0 && distance < best) {
            best = distance;
            candidate = actor;
            candidateHandle = index;
        }
    }
    if (!candidate || !window) return nullptr;
    Vec3 a, b;
    window->getMainCamera()->screenToWorld(Vec3(0, 0, 1), a);
    window->getMainCamera()->screenToWorld(Vec3(1, 0, 1), b);
    const float pixel = a.distance(b);
    if (!(pixel > 0) || best / pixel > kPickLimitPixels) return nullptr;
    candidate->selectHandle(candidateHandle);
    return candidate;
}

void isActorROI::releaseActor(isActorROIBase* actor)
{
    actor->detachNodes();
    actor->release();
}

void isActorROI::removeROI(isActorROIBase* actor)
{
    auto it = std::find(actors.begin(), actors.end(), actor);
    if (!actor) return;
    actor->detachNodes();
    if (nextNumber == actor->getNumber() + 1) --nextNumber;
    if (ROIData* record = actor->getROIData()) isROIManager::getInstance()->removeROI(record);
    if (it != actors.end()) {
        actors.erase(it);
        actor->release();
    }
}

void isActorROI::removeROIById(unsigned int recordId)
{
    for (isActorROIBase* actor : actors) {
        if (actor->getROIData() && actor->getROIData()->getRefID() == recordId) {
            removeROI(actor);
            return;
        }
    }
}

isActorROIBase* isActorROI::findActor(unsigned int actorId) const
{
    for (isActorROIBase* actor : actors)
        if (actor->getRefID() == actorId) return actor;
    return nullptr;
}

void isActorROI::clearMeasurements()
{
    std::vector<isActorROIBase*> kept;
    std::vector<isActorROIBase*> gone;
    for (isActorROIBase* actor : actors) {
        ROIData* record = actor->getROIData();
        (record && record->type == ROIData::KIND_CUT_PLANE ? kept : gone).push_back(actor);
    }
    actors.swap(kept);
    for (isActorROIBase* actor : gone) releaseActor(actor);
}

void isActorROI::removeAllROIs()
{
    std::vector<isActorROIBase*> gone;
    gone.swap(actors);
    for (isActorROIBase* actor : gone) {
        actor->detachNodes();
        if (ROIData* record = actor->getROIData()) isROIManager::getInstance()->removeROI(record);
        actor->release();
    }
    nextNumber = 1;
}

void isActorROI::detachAll()
{
    std::vector<isActorROIBase*> gone;
    gone.swap(actors);
    for (isActorROIBase* actor : gone) releaseActor(actor);
}

void isActorROI::setROIVisible(bool visible)
{
    for (isActorROIBase* actor : actors) actor->setVisible(visible);
}

void isActorROI::onNotification(cocos2d::Ref*, unsigned int id, NSUI::NSNotificationData* data)
{
    const std::string text = data ? data->text : std::string();
    if (id == NOTIFY_IMAGE_ACTOR_9121) {
        const int value = NSUI::UIJson::getJsonInt(text, "index", 0);
        if (value != sliceNumber) {
            sliceNumber = value;
            sliceKey = 0;
            clearMeasurements();
        }
    } else if (id == NOTIFY_IMAGE_ACTOR_9122) {
        const int value = NSUI::UIJson::getJsonInt(text, "orient", 0);
        if (value != orientation) {
            orientation = value;
            sliceKey = 0;
            clearMeasurements();
        }
    } else {
        return;
    }
    rebuild();
}

void isActorROI::rebuild()
{
    clearMeasurements();
    if (frozen) return;
    nextNumber = 1;
    std::vector<ROIData*> records;
    isROIManager::getInstance()->getROIsByKey(records, getSliceKey());
    for (ROIData* record : records) {
        if (!record->isValid() || record->type == ROIData::KIND_CUT_PLANE) continue;
        isActorROIBase* actor = createActorOfKind(record->type);
        if (!actor) continue;
        actor->setROIData(record);
        actor->setInput(window);
        actor->setNumber(nextNumber++);
        actor->retain();
        actors.push_back(actor);
    }
}

}  // namespace isImageSDK
