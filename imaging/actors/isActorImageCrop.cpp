// The region crop of the image actor: the job is built on the engine thread
// from a snapshot of the actor and its data; the worker reads only the job.
// Each cut is posted with the actor as poster; the actor is kept alive until
// every posted cut has been delivered. The program's end stops the runs and
// waits for them (stopRegionCrops).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imaging/actors/isActorImage.h"
#include "imaging/actors/isNodeImage.h"
#include "imaging/data/isClut.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/filters/isImagePlane.h"
#include "nsui/NSUtils.h"
#include "nsui/messaging/NSThread.h"

namespace isImageSDK {

namespace {

// One reference to the posting actor, taken on the engine thread and shared
// by the run and every payload it posts. The last owner may be the worker
// or a payload freed after its delivery, on any thread: the reference is
// given back on the engine thread, after the deliveries that name the actor
// as their poster.
class PosterHold {
public:
    explicit PosterHold(cocos2d::Ref* poster) : poster(poster) { poster->retain(); }
    ~PosterHold()
    {
        cocos2d::Ref* held = poster;
        cocos2d::Director::getInstance()->getScheduler()->performFunctionInCocosThread([held] { held->release(); });
    }
    PosterHold(const PosterHold&) = delete;
    PosterHold& operator=(const PosterHold&) = delete;
    cocos2d::Ref* get() const { return poster; }

private:
    cocos2d::Ref* poster;
};

// The crop runs under way, each with the guard its thread raises as its
// very last step (after its last post and its last call on the director).
// stopRegionCrops asks the runs to stop and waits for every guard. The list
// is the engine thread's; the runs read only the stop flag. Never freed: a
// run of a process that ends without stopRegionCrops may still read it.
struct CropRuns {
    std::atomic<bool> stopping{false};
    std::vector<std::unique_ptr<NSUI::NSThreadSafeDestroy>> guards;
};

CropRuns& cropRuns()
{
    static CropRuns* runs = new CropRuns();
    return *runs;
}

// A cut's payload, holding the poster for as long as the centre holds it.
struct CropPayload : public NSUI::NSNotificationData {
    std::shared_ptr<PosterHold> hold;
};

// One crop run. The phase stays retained until the engine thread lets it go
// after the run; the worker reads the phase's pixels through `view`, a
// private image data holding copies of the slice records (the buffers are
// the phase's), so no pipeline flag of the shared data is touched off the
// engine thread.
struct CropJob : public cocos2d::Ref {
    isImageData* phase = nullptr;
    isImageData* view = nullptr;
    int orientation = 0;
    int projectionMode = 2;
    float thickness = 1.0f;
    float windowWidth = 0.0f;
    float windowCenter = 0.0f;
    int key = 0;
    int x0 = 0, x1 = -1, y0 = 0, y1 = -1;
    std::shared_ptr<PosterHold> poster;

    ~CropJob() override
    {
        if (view) {
            for (isSliceInfo* s : view->slices) s->pixels = nullptr;  // the phase's buffers
            view->release();
        }
    }
};

isImageData* privateCopy(isImageData* phase)
{
    isImageData* view = isImageData::create();
    if (!view) return nullptr;
    view->baseMatrix = phase->baseMatrix;
    view->transformMatrix = phase->transformMatrix;
    view->effectiveMatrix = phase->effectiveMatrix;
    std::copy(phase->spacing, phase->spacing + 3, view->spacing);
    std::copy(phase->dimensions, phase->dimensions + 3, view->dimensions);
    view->volume = phase->volume;
    view->oneBlock = false;
    view->hasSlices = phase->hasSlices;
    view->positionVariant = phase->positionVariant;
    view->headFeet = phase->headFeet;
    view->pixelType = phase->pixelType;
    view->key = phase->key;
    view->phasesEnabled = false;
    view->slices.reserve(phase->slices.size());
    for (const isSliceInfo* s : phase->slices) view->slices.push_back(new isSliceInfo(*s));
    view->modified = false;
    view->informationModified = false;
    return view;
}

void regionCropWorker(CropJob* job)
{
    isImagePlane* plane = isImagePlane::create();
    if (!plane) return;
    plane->setInputImage(job->view);
    plane->orientation = job->orientation;
    plane->projectionMode = job->projectionMode;
    plane->setSlabThickness(job->thickness);
    const int count = plane->getSliceCount();
    const std::string batch = NSUI::timestampText();
    const int width = job->x1 - job->x0 + 1;
    const int height = job->y1 - job->y0 + 1;
    std::string firstPath;
    bool havePath = false;

    for (int k = 0; k < count; ++k) {
        if (cropRuns().stopping.load(std::memory_order_acquire)) break;
        if (plane->sliceIndex != k) {
            plane->sliceIndex = k;
            plane->modified = true;
            plane->informationModified = true;
        }
        isImageData* output = plane->getOutputImage();
        output->update();
        const isSliceInfo* slice = output->slices.empty() ? nullptr : output->slices.front();
        // A plane across slices still loading holds zeros in their place: the
        // new series gets none of it.
        if (!slice || !slice->loaded || !slice->pixels || plane->readSlicesLoading) continue;
        const int bytes = bytesPerPixel(slice->pixelType);
        // The plane's size may differ from the shown slice only for data
        // whose slices differ in size: never read past this plane.
        if (bytes == 0 || job->x1 >= slice->width || job->y1 >= slice->height) continue;
        auto* record = new (std::nothrow) isSliceInfo();
        if (!record) continue;
        slice->copyInfoTo(*record);
        record->pixels = nullptr;
        record->pixelBytes = 0;
        record->instanceNumber = int16_t(k + 1);
        record->frames = 1;
        record->windowWidth = job->windowWidth;
        record->windowCenter = job->windowCenter;
        if (!havePath) {
            firstPath = record->filePath;
            havePath = true;
        } else {
            record->filePath = firstPath;
        }
        // The cut's first pixel, in this plane's own pixel spacing: the
        // slices of a stack that is no volume may differ in it.
        cocos2d::Mat4 shift;
        cocos2d::Mat4::createTranslation(float(job->x0) * slice->spacingX, float(job->y0) * slice->spacingY, 0, &shift);
        record->imageMatrix = slice->imageMatrix * shift;
        record->width = width;
        record->height = height;
        const size_t rowBytes = size_t(width) * size_t(bytes);
        void* pixels = std::malloc(rowBytes * size_t(height));
        if (!pixels) {
            delete record;
            continue;
        }
        const auto* source = static_cast<const unsigned char*>(slice->pixels);
        for (int row = 0; row < height; ++row)
            std::memcpy(static_cast<unsigned char*>(pixels) + size_t(row) * rowBytes,
                        source + (size_t(job->y0 + row) * size_t(slice->width) + size_t(job->x0)) * size_t(bytes),
                        rowBytes);
        record->pixels = pixels;
        record->pixelBytes = rowBytes * size_t(height);

        auto* payload = new (std::nothrow) CropPayload();
        if (!payload) {
            isSliceInfo::freeWithPixels(record);
            continue;
        }
        payload->setBuffer(record);
        payload->text = batch;
        payload->intValue = count - 1 - k;
        payload->setKey(job->key, nullptr);
        payload->hold = job->poster;
        // The centre cannot go while this posts; once it has gone (the
        // program is ending) the run stops.
        const bool posted = NSUI::NSNotificationCenter::withExistingInstance([&](NSUI::NSNotificationCenter* centre) {
            centre->postNotification(job->poster->get(), NOTIFY_REFORMAT_DATA, payload, 0, true);
        });
        payload->release();
        if (!posted) {
            isSliceInfo::freeWithPixels(record);  // never handed to anyone
            break;
        }
    }
    plane->release();
}

}  // namespace

bool isActorImage::pixelRange(const isSliceInfo* slice, const cocos2d::Vec3 corners[4], int& x0, int& x1, int& y0,
                              int& y1)
{
    // Pixel coordinates on the slice, texel centres on the pixels.
    const cocos2d::Mat4 inverse = slice->imageMatrix.getInversed();
    int minColumn = 99999, minRow = 99999, maxColumn = -9999, maxRow = -9999;
    for (int i = 0; i < 4; ++i) {
        cocos2d::Vec3 p = corners[i];
        inverse.transformPoint(&p);
        const int column = int(std::trunc(p.x / slice->spacingX + 0.5f));
        const int row = int(std::trunc(p.y / slice->spacingY + 0.5f));
        minColumn = std::min(minColumn, column);
        maxColumn = std::max(maxColumn, column);
        minRow = std::min(minRow, row);
        maxRow = std::max(maxRow, row);
    }
    x0 = std::max(minColumn, 0), x1 = std::min(maxColumn, slice->width - 1);
    y0 = std::max(minRow, 0), y1 = std::min(maxRow, slice->height - 1);
    return x1 >= x0 && y1 >= y0;
}

bool isActorImage::startRegionCrop(const cocos2d::Vec3 corners[4])
{
    for (int i = 0; i < 4; ++i) cropCorners[i] = cocos2d::Vec4(corners[i].x, corners[i].y, corners[i].z, 1.0f);
    if (!imageData || !planeMode) return false;
    isSliceInfo* shown = getSliceInfo();
    if (!shown) return false;

    int x0, x1, y0, y1;
    if (!pixelRange(shown, corners, x0, x1, y0, y1)) return false;

    isImageData* phase = currentPhase();
    phase->update();
    auto* job = new (std::nothrow) CropJob();
    if (!job) return false;
    job->view = privateCopy(phase);
    if (!job->view) {
        job->release();
        return false;
    }
    phase->retain();
    job->phase = phase;
    job->orientation = orientation;
    job->projectionMode = projectionMode;
    job->thickness = thickness;
    job->windowWidth = clut ? clut->width : shown->windowWidth;
    job->windowCenter = clut ? clut->level : shown->windowCenter;
    job->key = getKey();
    job->x0 = x0;
    job->x1 = x1;
    job->y0 = y0;
    job->y1 = y1;
    job->poster = std::make_shared<PosterHold>(this);

    // The guards of runs that have ended go; this run's comes in.
    std::vector<std::unique_ptr<NSUI::NSThreadSafeDestroy>>& guards = cropRuns().guards;
    guards.erase(std::remove_if(guards.begin(), guards.end(),
                                [](const std::unique_ptr<NSUI::NSThreadSafeDestroy>& guard) {
                                    return guard->finished.load(std::memory_order_acquire);
                                }),
                 guards.end());
    guards.push_back(std::make_unique<NSUI::NSThreadSafeDestroy>());
    NSUI::NSRunableThread::create(
        [](void* argument) {
            auto* run = static_cast<CropJob*>(argument);
            regionCropWorker(run);
            // The phase's reference count is the engine thread's to change.
            isImageData* held = run->phase;
            run->phase = nullptr;
            run->release();
            cocos2d::Director::getInstance()->getScheduler()->performFunctionInCocosThread([held] { held->release(); });
        },
        job, guards.back().get(), nullptr);
    return true;
}

void isActorImage::stopRegionCrops()
{
    CropRuns& runs = cropRuns();
    runs.stopping.store(true, std::memory_order_release);
    for (const std::unique_ptr<NSUI::NSThreadSafeDestroy>& guard : runs.guards) guard->waitUntilFinished();
    runs.guards.clear();
    runs.stopping.store(false, std::memory_order_release);
}

}  // namespace isImageSDK
