#include "imaging/actors/isActorImage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "imaging/actors/isNodeImage.h"
#include "imaging/actors/isNodeImageByShader.h"
#include "imaging/data/PatientOrientation.h"
#include "imaging/data/isClut.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/filters/isImagePlane.h"
#include "imaging/filters/isImageReslice2D.h"
#include "imaging/filters/isImageSlice.h"
#include "imaging/series/isBinReader.h"
#include "nsui/UIJson.h"

namespace isImageSDK {

using cocos2d::Mat4;
using cocos2d::Vec3;
using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;
using NSUI::UIJson;

namespace {

const char* const kPlaceholderTexture = "imageSDK/spriteExample.png";
constexpr int kActorModalityPT = 1;

std::string orientText(const char* value)
{
    std::string text = "{}";
    UIJson::setJsonValue(text, "orient", value);
    return text;
}

}  // namespace

isActorImage* isActorImage::create()
{
    auto* actor = new (std::nothrow) isActorImage();
    if (actor && actor->init()) {
        actor->autorelease();
        return actor;
    }
    delete actor;
    return nullptr;
}

isActorImage::~isActorImage() { isActorImage::cleanup(); }

bool isActorImage::init()
{
    if (!isActorObject::init()) return false;
    asSecondLayer = false;
    // The window on the graphics processor when its program can run here.
    // A shader node that runs its program has just compiled it; only one
    // that fell back needs the probe (a compile per actor is costly on a
    // software renderer, and a layout makes several actors).
    isNodeImageByShader* shaderNode = isNodeImageByShader::create();
    node = shaderNode;
    if (!shaderNode || (shaderNode->isFallback() && !probeShader())) node = isNodeImage::create();
    if (!node) return false;
    node->retain();
    node->setTexture(kPlaceholderTexture);
    node->setAnchorPoint(cocos2d::Vec2::ANCHOR_BOTTOM_LEFT);
    addSceneNode(node);

    clut = isClut::create();
    if (!clut) return false;
    node->setClut(clut);

    obliqueStep = 0.0f;
    thickness = 1.0f;
    projectionMode = 2;
    orientation = 0;

    sliceFilter = isImageSlice::create();
    resliceFilter = isImageReslice2D::create();
    planeFilter = isImagePlane::create();
    if (!sliceFilter || !resliceFilter || !planeFilter) return false;
    sliceFilter->setInputImage(planeFilter->getOutputImage());
    planeMode = true;
    node->setInputFilter(sliceFilter);

    NSNotificationCenter::getInstance()->addObserver(
        this, this,
        [this](cocos2d::Ref* poster, unsigned int id, NSNotificationData* payload) {
            onNotification(poster, int(id), payload);
        },
        NOTIFY_SLICE_LOADED);
    return true;
}

void isActorImage::cleanup()
{
    isActorObject::cleanup();
    if (auto* centre = NSNotificationCenter::existingInstance()) centre->removeObserver(this);
    CC_SAFE_RELEASE_NULL(sliceFilter);
    CC_SAFE_RELEASE_NULL(node);
    clut = nullptr;
    CC_SAFE_RELEASE_NULL(imageData);
    CC_SAFE_RELEASE_NULL(resliceFilter);
    CC_SAFE_RELEASE_NULL(planeFilter);
    prioritized.clear();
}

void isActorImage::setInput(isActorHost* value)
{
    isActorObject::setInput(value);
    if (asSecondLayer) return;
    if (clut) clut->addressee = getWindowNode();
    auto* centre = NSNotificationCenter::getInstance();
    centre->removeObserverForKey(NOTIFY_LOAD_PROGRESS, this);
    centre->removeObserverForKey(NOTIFY_ROI_STATISTICS, this);
    if (window) {
        auto handler = [this](cocos2d::Ref* poster, unsigned int id, NSNotificationData* payload) {
            onNotification(poster, int(id), payload);
        };
        centre->addObserver(this, nullptr, handler, NOTIFY_LOAD_PROGRESS);
        // Measurement actors ask the window for the values under them.
        centre->addObserver(this, getWindowNode(), handler, NOTIFY_ROI_STATISTICS);
    }
    if (node) node->setNotificationTarget(getWindowNode());
}

void isActorImage::set(int value)
{
    isActorObject::set(value);
    if (node) node->setVisible(value != 0);
}

void isActorImage::useCpuNode()
{
    if (!node) return;
    isNodeImage* fresh = isNodeImage::create();
    if (!fresh) return;
    fresh->retain();
    fresh->setTexture(kPlaceholderTexture);
    fresh->setAnchorPoint(cocos2d::Vec2::ANCHOR_BOTTOM_LEFT);
    fresh->setClut(node->getClut());
    fresh->setInputFilter(sliceFilter);
    fresh->setNotificationTarget(getWindowNode());
    fresh->blendLayer = node->blendLayer;
    fresh->setVisible(node->isVisible());
    // The new node pulls the shown slice at its first visit.
    fresh->inputChanged = true;
    isNodeImage* old = node;
    node = fresh;
    removeSceneNode(old);
    old->release();
    addSceneNode(node);
}

isImageData* isActorImage::currentPhase() const
{
    if (!imageData) return nullptr;
    isImageData* head = imageData->getFirstPhase();
    isImageData* phase = head->getPhase(head->currentPhase);
    return phase ? phase : imageData;
}

void isActorImage::post(int id, NSNotificationData* payload, bool nextDispatch)
{
    if (asSecondLayer) return;
    NSNotificationCenter::getInstance()->postNotificationTo(this, id, payload, getWindowNode(), nextDispatch);
}

void isActorImage::postText(int id, const std::string& text, bool nextDispatch)
{
    if (asSecondLayer) return;
    auto* centre = NSNotificationCenter::getInstance();
    centre->cancelPending(this, id, getWindowNode());
    NSNotificationData* payload = NSNotificationData::create();
    payload->text = text;
    centre->postNotificationTo(this, id, payload, getWindowNode(), nextDispatch);
}

// Data and navigation

void isActorImage::setImageData(isImageData* data)
{
    if (!data || data == imageData) return;
    data->retain();
    CC_SAFE_RELEASE(imageData);
    imageData = data;
    prioritized.clear();
    planeFilter->setInputImage(nullptr);
    resliceFilter->setInputImage(nullptr);
    planeMode = true;
    sliceFilter->setInputImage(planeFilter->getOutputImage());
    planeFilter->setInputImage(currentPhase());
    planeFilter->orientation = orientation;

    imageData->update();
    if (isSliceInfo* first = imageData->getSlice(0)) clut->setWindow(first->windowWidth, first->windowCenter);
    sliceIndex = 0;
    setAxial();
    setSliceIndex(std::max(planeFilter->getSliceCount() / 2, 0));
    postText(NOTIFY_IMAGE_ACTOR_9122, orientText("1"), true);

    if (imageData->isVolume()) {
        float spacing[3];
        imageData->getSpacing(spacing);
        obliqueStep = std::min(spacing[0], std::min(spacing[1], spacing[2]));
    } else {
        obliqueStep = 0.625f;
    }
}

bool isActorImage::isSliceIndexValid()
{
    if (!planeMode) return true;
    return sliceIndex >= 0 && sliceIndex < planeFilter->getSliceCount();
}

void isActorImage::prioritizeSlice(const isSliceInfo* slice)
{
    if (!slice || slice->loaded || slice->filePath.empty()) return;
    isFilterObject* top = planeFilter->input;
    while (top && top->input) top = top->input;
    if (!top || !top->isReader()) return;
    // The reader keeps one waiter per request and answers a slice it already
    // holds at once: ask once per file.
    if (!prioritized.insert(slice->filePath).second) return;
    static_cast<isImageFilter*>(top)->prioritize(this, slice->filePath);
}

void isActorImage::prioritizeSlab()
{
    int32_t first = 0, last = 0;
    if (!planeMode || planeFilter->orientation != 0 || !planeFilter->getSlabRange(first, last)) return;
    const isImageData* input = planeFilter->inputImage;
    for (int32_t i = first; i <= last && size_t(i) < input->slices.size(); ++i)
        prioritizeSlice(input->slices[size_t(i)]);
}

bool isActorImage::isInSlab(int32_t sliceKey) const
{
    int32_t first = 0, last = 0;
    if (!planeMode || planeFilter->orientation != 0 || !planeFilter->getSlabRange(first, last)) return false;
    const isImageData* input = planeFilter->inputImage;
    for (int32_t i = first; i <= last && size_t(i) < input->slices.size(); ++i)
        if (i != planeFilter->sliceIndex && sliceKeyOf(input->slices[size_t(i)]->filePath) == sliceKey) return true;
    return false;
}

void isActorImage::updatePositionText(const isSliceInfo* slice)
{
    const Mat4& m = slice->imageMatrix;
    char labels[12] = {};
    computeOrientationLabels(Vec3(m.m[0], m.m[1], m.m[2]), Vec3(m.m[4], m.m[5], m.m[6]), labels, slice->headFeet,
                             slice->positionVariant);
    const int sum = int(labels[0]) + int(labels[3]) + int(labels[6]) + int(labels[9]);
    Vec3 position(m.m[12], m.m[13], m.m[14]);
    slice->applyPatientPosition(position);
    char text[64] = "";
    auto write = [&text](float value, const char* positive, const char* negative) {
        std::snprintf(text, sizeof text, value > 0 ? positive : negative, double(std::fabs(value)));
    };
    if (sum == 303)
        write(position.z, "S:%.1f", "I:%.1f");
    else if (sum == 301)
        write(position.x, "L:%.1f", "R:%.1f");
    else if (sum == 314)
        write(position.y, "P:%.1f", "A:%.1f");
    positionText = text;
}

void isActorImage::setSliceIndex(int index)
{
    if (!imageData) {
        set(0);
        return;
    }
    if (!planeMode) return;
    sliceIndex = index;
    const int count = planeFilter->getSliceCount();
    if (index < 0 || index >= count) {
        set(0);
        return;
    }
    if (planeFilter->sliceIndex != index) {
        planeFilter->sliceIndex = index;
        planeFilter->modified = true;
        planeFilter->informationModified = true;
    }
    set(1);

    // Through the output, so that the slice filter behind it learns of the
    // change (an update of the plane filter alone would leave it stale).
    isImageData* output = planeFilter->getOutputImage();
    isSliceInfo* slice = output ? output->getSlice(0) : nullptr;
    if (slice) {
        if (!slice->loaded) prioritizeSlice(slice);
        prioritizeSlab();
        updatePositionText(slice);
        if (!asSecondLayer) {
            postText(NOTIFY_OVERLAY_POSITION, positionText, true);
            onSliceMatrixChanged(slice->imageMatrix);
            onSliceMatrixChanged2(slice->imageMatrix);
        }
    }

    std::string text = "{}";
    UIJson::setJsonValue(text, "index", std::to_string(index + 1));
    UIJson::setJsonValue(text, "count", std::to_string(count));
    postText(NOTIFY_OVERLAY_SLICE_INDEX, text, false);
    text = "{}";
    UIJson::setJsonValue(text, "index", std::to_string(index + 1));
    postText(NOTIFY_IMAGE_ACTOR_9121, text, true);
}

void isActorImage::setOrientation(int value)
{
    if (!imageData) return;
    if (!planeMode) {
        resliceFilter->setInputImage(nullptr);
        planeFilter->setInputImage(currentPhase());
        sliceFilter->setInputImage(planeFilter->getOutputImage());
        planeFilter->projectionMode = projectionMode;
        planeFilter->informationModified = true;
        planeFilter->setSlabThickness(thickness);
        planeMode = true;
    }
    float spacing[3] = {1.0f, 1.0f, 1.0f};
    const bool isVolume = imageData->isVolume();
    if (isVolume) imageData->getSpacing(spacing);
    // Axial: z, sagittal: x, coronal: y.
    const float across = !isVolume ? 1.0f : value == 0 ? spacing[2] : value == 1 ? spacing[0] : spacing[1];
    if (orientation == value && planeFilter->orientation == value) {
        if (value == 0) setSliceThickness(across);
        return;
    }
    orientation = value;
    planeFilter->orientation = value;
    planeFilter->modified = true;
    planeFilter->informationModified = true;
    postText(NOTIFY_IMAGE_ACTOR_9122, orientText(value == 0 ? "1" : value == 1 ? "2" : "3"), true);
    const int count = planeFilter->getSliceCount();
    sliceIndex = std::max(std::min(count / 2, count - 1), 0);
    setSliceIndex(sliceIndex);
    setSliceThickness(across);
}

void isActorImage::setAxial() { setOrientation(0); }

void isActorImage::setSagittal() { setOrientation(1); }

void isActorImage::setCoronal() { setOrientation(2); }

void isActorImage::resetAxial()
{
    if (!imageData) return;
    setAxial();
    setSliceIndex(std::max(planeFilter->getSliceCount() / 2, 0));
}

void isActorImage::setObliqueMatrix(const Mat4& matrix)
{
    if (!imageData) return;
    set(1);
    isImageData* phase = currentPhase();
    if (planeMode) {
        planeFilter->setInputImage(nullptr);
        resliceFilter->setInputImage(phase);
        sliceFilter->setInputImage(resliceFilter->getOutputImage());
        if (resliceFilter->projectionMode != projectionMode) {
            resliceFilter->projectionMode = projectionMode;
            resliceFilter->informationModified = true;
        }
        resliceFilter->setSlabThickness(thickness);
        planeMode = false;
        std::string text = "{}";
        UIJson::setJsonValue(text, "index", "-1");
        UIJson::setJsonValue(text, "count", "0");
        postText(NOTIFY_OVERLAY_SLICE_INDEX, text, false);
        text = "{}";
        UIJson::setJsonValue(text, "index", window ? std::to_string(getWindowNode()->getRefID()) : std::string("-1"));
        postText(NOTIFY_IMAGE_ACTOR_9121, text, true);
        postText(NOTIFY_IMAGE_ACTOR_9122, orientText("100"), true);
    }
    phase->update();
    resliceFilter->setResliceMatrix(phase->effectiveMatrix.getInversed() * matrix);
    if (!asSecondLayer) {
        onSliceMatrixChanged(matrix);
        onSliceMatrixChanged2(matrix);
    }
}

void isActorImage::moveToMatrix(const Mat4& matrix)
{
    if (!imageData || !imageData->isVolume()) return;
    const Mat4& frame = currentPhase()->effectiveMatrix;
    Vec3 n(matrix.m[8], matrix.m[9], matrix.m[10]);
    Vec3 x(frame.m[0], frame.m[1], frame.m[2]);
    Vec3 y(frame.m[4], frame.m[5], frame.m[6]);
    Vec3 z(frame.m[8], frame.m[9], frame.m[10]);
    n.normalize();
    x.normalize();
    y.normalize();
    z.normalize();
    if (std::fabs(n.dot(x)) > 0.999f)
        setSagittal();
    else if (std::fabs(n.dot(y)) > 0.999f)
        setCoronal();
    else if (std::fabs(n.dot(z)) > 0.999f)
        setAxial();
    if (planeMode) setSliceIndex(planeFilter->getSliceIndexAt(matrix.m[12], matrix.m[13], matrix.m[14]));
}

void isActorImage::moveToPosition(float x, float y, float z)
{
    if (imageData && planeMode) setSliceIndex(planeFilter->getSliceIndexAt(x, y, z));
}

void isActorImage::setSliceThickness(float value)
{
    thickness = value;
    if (planeMode) {
        planeFilter->setSlabThickness(value);
        prioritizeSlab();
    } else
        resliceFilter->setSlabThickness(value);
    if (!asSecondLayer)
        NSNotificationCenter::getInstance()->postFloat(this, NOTIFY_OVERLAY_THICKNESS, value, getWindowNode(), true);
}

void isActorImage::setProjectionMode(int mode)
{
    if (!imageData || mode == projectionMode) return;
    projectionMode = mode;
    if (planeMode) {
        planeFilter->projectionMode = mode;
        planeFilter->informationModified = true;
    } else {
        resliceFilter->projectionMode = mode;
        resliceFilter->informationModified = true;
    }
}

void isActorImage::setPhaseIndex(int index)
{
    if (!imageData) return;
    isImageData* head = imageData->getFirstPhase();
    const int count = head->multiPhase && head->phasesEnabled ? head->phaseCount : 1;
    if (index < 0 || index >= count || count == 1) return;
    isImageData* phase = head->getPhase(index);
    if (!phase) return;
    head->currentPhase = index;
    // A new input resets the filters' plane; the view stays where it is.
    if (planeMode) {
        const int32_t kept = planeFilter->sliceIndex;
        planeFilter->setInputImage(phase);
        planeFilter->sliceIndex = kept;
        planeFilter->informationModified = true;
    } else {
        const Mat4 kept = resliceFilter->resliceMatrix;
        const float keptOutside = resliceFilter->outsideValue;
        resliceFilter->setInputImage(phase);
        resliceFilter->outsideValue = keptOutside;
        resliceFilter->setResliceMatrix(kept);
        resliceFilter->informationModified = true;
    }
}

isSliceInfo* isActorImage::getSliceInfo()
{
    if (!imageData) return nullptr;
    // The node pulls a new slice when the filter is out of date; updating
    // it here clears that, so the node is told.
    if (node && (sliceFilter->isModified() || sliceFilter->isInformationModified())) node->inputChanged = true;
    sliceFilter->update();
    isImageData* output = sliceFilter->getOutputImage();
    if (!output || output->slices.empty()) return nullptr;
    return output->getSlice(0);
}

Mat4 isActorImage::getSliceMatrix()
{
    if (!imageData || !sliceFilter->inputImage) return Mat4::IDENTITY;
    isSliceInfo* slice = sliceFilter->inputImage->getSlice(0);
    return slice ? slice->imageMatrix : Mat4::IDENTITY;
}

Vec3 isActorImage::getSliceCenter()
{
    const Mat4 m = getSliceMatrix();
    isSliceInfo* slice = imageData && sliceFilter->inputImage ? sliceFilter->inputImage->getSlice(0) : nullptr;
    Vec3 p;
    if (slice)
        p = Vec3(float(slice->width - 1) * slice->spacingX / 2, float(slice->height - 1) * slice->spacingY / 2, 0);
    m.transformPoint(&p);
    return p;
}

bool isActorImage::getSliceCorners(Vec3 corners[4])
{
    if (!imageData || !sliceFilter->inputImage) return false;
    isSliceInfo* slice = sliceFilter->inputImage->getSlice(0);
    if (!slice) return false;
    const float right = float(slice->width - 1) * slice->spacingX;
    const float top = float(slice->height - 1) * slice->spacingY;
    corners[0] = Vec3(0, 0, 0);
    corners[1] = Vec3(right, 0, 0);
    corners[2] = Vec3(right, top, 0);
    corners[3] = Vec3(0, top, 0);
    for (int i = 0; i < 4; ++i) slice->imageMatrix.transformPoint(&corners[i]);
    return true;
}

void isActorImage::onNotification(cocos2d::Ref*, int id, NSNotificationData* payload)
{
    if (asSecondLayer || !payload) return;
    if (id == NOTIFY_SLICE_LOADED) {
        if (!planeMode || !imageData) return;
        isImageData* output = planeFilter->getOutputImage();
        isSliceInfo* slice = output && !output->slices.empty() ? output->slices.front() : nullptr;
        if (!slice) return;
        // The plane's own slice, or a neighbour its slab reads as zeros
        // until it is in.
        const bool plane = !slice->loaded && payload->intValue2 == sliceKeyOf(slice->filePath);
        if (!plane && !isInSlab(payload->intValue2)) return;
        planeFilter->modified = true;
        planeFilter->informationModified = true;
        if (node) node->inputChanged = true;
    } else if (id == NOTIFY_ROI_STATISTICS) {
        answerStatistics(payload);
    } else if (id == NOTIFY_LOAD_PROGRESS) {
        if (!imageData || payload->intValue2 != imageData->key) return;
        // A plane or an oblique cut reads the slices still loading as zeros
        // (a sagittal or coronal plane reads every slice): each arrival
        // makes it again, until one is made with every slice in.
        if (planeMode && planeFilter->readSlicesLoading) {
            planeFilter->informationModified = true;
            if (node) node->inputChanged = true;
        } else if (!planeMode && resliceFilter->readSlicesLoading) {
            resliceFilter->informationModified = true;
            if (node) node->inputChanged = true;
        }
        post(NOTIFY_VIEW_LOAD_PROGRESS, payload, true);
    }
}

// Window, curve and colour table

void isActorImage::setWindowLevel(float width, float level)
{
    if (!clut) return;
    clut->setWindow(width, level);
    if (node) node->windowChanged();
}

void isActorImage::adjustWindowLevel(float dx, float dy)
{
    if (!clut || !imageData || imageData->slices.empty()) return;
    const isSliceInfo* first = imageData->slices.front();
    float factor = 1.0f;
    if (first->pixelType == 1 || first->pixelType == 3)
        factor = 10.0f;
    else if (first->pixelType == 2)
        factor = 200.0f;
    dx *= factor;
    dy *= factor;
    const float w = std::trunc(clut->width);
    const float l = std::trunc(clut->level);
    float width, level;
    if (first->modality == kActorModalityPT && l - w * 0.5f <= 1.0f) {
        // The window keeps its lower edge at 0; only its top moves.
        level = std::max(l + dy, 2.0f);
        width = 2.0f * level;
    } else {
        width = std::max(w + dx, 2.0f);
        level = l + dy;
    }
    clut->setWindow(width, level);
    if (node) node->windowChanged();
}

void isActorImage::setClutTable(const unsigned char table[768])
{
    if (!clut || !clut->colourTable || !table) return;
    for (uint32_t i = 0; i < 256; ++i) {
        const unsigned char* rgb = table + 3 * i;
        clut->colourTable[i] = uint32_t(rgb[0]) << 24 | uint32_t(rgb[1]) << 16 | uint32_t(rgb[2]) << 8 | i;
    }
    if (node) node->clutChanged();
}

void isActorImage::setWindowFunction(int curve)
{
    if (!clut || curve == clut->windowFunction) return;
    clut->setWindowFunction(curve);
    if (node) node->clutChanged();
}

void isActorImage::postOverlayTexts()
{
    if (!imageData || asSecondLayer) return;
    auto* centre = NSNotificationCenter::getInstance();
    centre->postFloat(this, NOTIFY_OVERLAY_THICKNESS, thickness, getWindowNode(), true);
    centre->postString(this, NOTIFY_OVERLAY_POSITION, positionText, getWindowNode(), true);
    postText(NOTIFY_OVERLAY_WINDOW_LEVEL, windowLevelText(), false);
}

std::string isActorImage::windowLevelText() const
{
    if (!imageData || !clut) return "{}";
    const bool isFloat = !imageData->slices.empty() && imageData->slices.front()->pixelType == 2;
    char width[48], level[48];
    if (isFloat) {
        std::snprintf(width, sizeof width, "%.1f", double(clut->width));
        std::snprintf(level, sizeof level, "%.1f", double(clut->level));
    } else {
        std::snprintf(width, sizeof width, "%i", int(clut->width));
        std::snprintf(level, sizeof level, "%i", int(clut->level));
    }
    std::string text = "{}";
    UIJson::setJsonValue(text, "ww", width);
    UIJson::setJsonValue(text, "wl", level);
    return text;
}

}  // namespace isImageSDK
