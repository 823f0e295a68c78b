#include "imaging/actors/isActorFusionImage.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "imaging/actors/isNodeImage.h"
#include "imaging/actors/isNodeImageByShader.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "nsui/messaging/NSNotificationCenter.h"

namespace isImageSDK {

isActorFusionImage* isActorFusionImage::create()
{
    auto* actor = new (std::nothrow) isActorFusionImage();
    if (actor && actor->init()) {
        actor->autorelease();
        return actor;
    }
    delete actor;
    return nullptr;
}

isActorFusionImage::~isActorFusionImage() { isActorFusionImage::cleanup(); }

bool isActorFusionImage::init()
{
    secondLayer = nullptr;
    return isActorImage::init();
}

void isActorFusionImage::cleanup()
{
    isActorImage::cleanup();
    CC_SAFE_RELEASE_NULL(secondLayer);
}

void isActorFusionImage::setInput(isActorHost* value)
{
    isActorImage::setInput(value);
    if (secondLayer) secondLayer->setInput(value);
}

void isActorFusionImage::setSecondImageData(isImageData* data)
{
    if (!data) return;
    // Replacing a processor node by another would put it after the second
    // layer's node and over it.
    if (dynamic_cast<isNodeImageByShader*>(node)) useCpuNode();
    if (!secondLayer) {
        isActorImage* layer = isActorImage::create();
        if (!layer) return;
        layer->useCpuNode();
        layer->asSecondLayer = true;
        auto* centre = NSUI::NSNotificationCenter::getInstance();
        centre->removeObserverForKey(NOTIFY_SLICE_LOADED, layer);
        centre->removeObserverForKey(NOTIFY_ROI_STATISTICS, layer);
        centre->removeObserverForKey(NOTIFY_LOAD_PROGRESS, layer);
        layer->getNode()->blendLayer = true;
        // It lies on the first image's plane: drawn after it without the
        // depth test, which would reject a second quad at the same depth.
        layer->getNode()->setDepthTestEnabled(false);
        layer->retain();
        secondLayer = layer;
    }
    secondLayer->setImageData(data);
    if (window && !secondLayer->getWindow()) secondLayer->setInput(window);

    unsigned char red[768] = {};
    for (int i = 0; i < 256; ++i) red[3 * i] = static_cast<unsigned char>(i);
    secondLayer->setClutTable(red);

    // The layer shows the first image's plane at once, without waiting for
    // the next navigation.
    if (imageData) onSliceMatrixChanged(getSliceMatrix());
}

// The slice of a stack that is no volume lying in the plane of matrix: the
// nearest parallel one, when it is within half the gap to its nearest
// neighbour (1 mm for a lone slice); -1 when there is none.
static int sliceInPlane(isImageData* data, const cocos2d::Mat4& matrix)
{
    const cocos2d::Vec3 origin(matrix.m[12], matrix.m[13], matrix.m[14]);
    cocos2d::Vec3 normal(matrix.m[8], matrix.m[9], matrix.m[10]);
    normal.normalize();
    std::vector<std::pair<float, int>> planes;  // signed distance, slice
    for (size_t i = 0; i < data->slices.size(); ++i) {
        const isSliceInfo* s = data->slices[i];
        cocos2d::Vec3 n(s->imageMatrix.m[8], s->imageMatrix.m[9], s->imageMatrix.m[10]);
        n.normalize();
        if (std::fabs(n.dot(normal)) >= 0.999f) planes.emplace_back((s->getPosition() - origin).dot(normal), int(i));
    }
    if (planes.empty()) return -1;
    const auto nearest = *std::min_element(planes.begin(), planes.end(), [](const auto& a, const auto& b) {
        return std::fabs(a.first) < std::fabs(b.first);
    });
    float gap = 2.0f;
    bool found = false;
    for (const auto& plane : planes) {
        const float d = std::fabs(plane.first - nearest.first);
        if (d > 1e-4f && (!found || d < gap)) {
            gap = d;
            found = true;
        }
    }
    return std::fabs(nearest.first) <= gap * 0.5f ? nearest.second : -1;
}

void isActorFusionImage::onSliceMatrixChanged(const cocos2d::Mat4& matrix)
{
    if (!secondLayer || !secondLayer->getImageData()) return;
    isImageData* data = secondLayer->getImageData();
    data->update();
    if (!data->isVolume()) {
        // Slices that are no volume cannot be resliced; keeping the slice
        // shown before would put uptake over other anatomy.
        const int slice = sliceInPlane(data, matrix);
        if (slice >= 0)
            secondLayer->setSliceIndex(slice);
        else
            secondLayer->set(0);
        return;
    }
    const cocos2d::Mat4& frame = data->getFirstPhase()->effectiveMatrix;
    const cocos2d::Vec3 normal(matrix.m[8], matrix.m[9], matrix.m[10]);
    bool perpendicular = false;
    for (int axis = 0; axis < 3; ++axis) {
        const cocos2d::Vec3 direction(frame.m[4 * axis], frame.m[4 * axis + 1], frame.m[4 * axis + 2]);
        const float angle = cocos2d::Vec3::angle(normal, direction);
        if (angle < 0.0001f || angle > 3.1415f) perpendicular = true;
    }
    if (perpendicular)
        secondLayer->moveToMatrix(matrix);
    else
        secondLayer->setObliqueMatrix(matrix);
}

}  // namespace isImageSDK
