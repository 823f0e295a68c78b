#include "imaging/volume/MedicalViewNode.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>

#include "CCDirector.h"
#include "CCGLView.h"
#include "CCScheduler.h"
#include "imaging/data/isClut.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/series/isBinReader.h"
#include "imaging/volume/isVRRenderer.h"
#include "nsui/NSUtils.h"
#include "nsui/capture/NSCapture.h"

namespace isImageSDK {

using DUZEVORAROVUZUZ::KIE_ACTION_PAN;
using DUZEVORAROVUZUZ::KIE_ACTION_ROTATE;
using DUZEVORAROVUZUZ::KIE_ACTION_ZOOM;
using DUZEVORAROVUZUZ::KIE_MOUSE_LEFT;
using DUZEVORAROVUZUZ::KIE_MOUSE_MIDDLE;
using DUZEVORAROVUZUZ::KIE_MOUSE_RIGHT;
using DUZEVORAROVUZUZ::KIS_Status_CameraProperty;
using DUZEVORAROVUZUZ::KIS_VOLRENDER_CONFIG;
using DUZEVORAROVUZUZ::MED_STRUCT_SERIES;
using DUZEVORAROVUZUZ::MED_STRUCT_SLICE;
using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;
using NSUI::UIJson;
using NSUI::currentTimeval;
using NSUI::sleepFor;

namespace {

// Pixel code of the renderer and bytes per voxel for an SDK pixel type;
// false for the types it has no code for (8-bit, RGB).
bool pixelCodeOf(int32_t pixelType, int32_t& code, uint64_t& bytes)
{
    switch (pixelType) {
    case 1:
        code = 0;
        bytes = 2;
        return true;
    case 3:
        code = 1;
        bytes = 2;
        return true;
    case 2:
        code = 2;
        bytes = 4;
        return true;
    default:
        return false;
    }
}

// The image data whose voxel block is shown: for multi-phase data the phase
// at the chain's shown index, else (or when no phase has that index) the
// image data itself.
isImageData* shownPhase(isImageData* image)
{
    isImageData* head = image->headPhase;
    if (head == nullptr || !head->multiPhase) {
        return image;
    }
    isImageData* phase = head;
    for (int index = 0; phase != nullptr && index < head->phaseCount; ++index) {
        if (index == head->currentPhase) {
            return phase;
        }
        phase = phase->nextPhase;
    }
    return image;
}

// Component x 255, clamped to 0..255 and truncated; NaN gives 0.
uint8_t colourByte(float component)
{
    const float scaled = component * 255.0f;
    if (!(scaled > 0.0f)) {
        return 0;
    }
    if (scaled >= 255.0f) {
        return 255;
    }
    return static_cast<uint8_t>(scaled);
}


// "%.6f".
std::string printFloat(float value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.6f", double(value));
    return text;
}

// A flat JSON text of the keys with their values printed "%.6f".
std::string jsonWith(std::initializer_list<std::pair<const char*, float>> values)
{
    std::string text = "{}";
    for (const auto& value : values) {
        UIJson::setJsonValue(text, value.first, printFloat(value.second));
    }
    return text;
}

// The preset a series gets without one: the colour table's 256 entries
// spread over the series window, opacity rising linearly, shading on (PET
// turns it into a projection).
isVRPresetData* makeDefaultPreset(const unsigned char* table, float centre, float windowWidth)
{
    auto* preset = new isVRPresetData();
    const float w = windowWidth < 0.0f ? 255.0f : windowWidth;
    const float low = centre - w * 0.5f;
    preset->num = isVRPresetData::kMaxPoints;
    preset->shading = true;
    for (int k = 0; k < isVRPresetData::kMaxPoints; ++k) {
        preset->points[k][isVRPresetData::kRed] = float(table[k * 3 + 0]) / 255.0f;
        preset->points[k][isVRPresetData::kGreen] = float(table[k * 3 + 1]) / 255.0f;
        preset->points[k][isVRPresetData::kBlue] = float(table[k * 3 + 2]) / 255.0f;
        preset->points[k][isVRPresetData::kOpacity] = float(k) / 255.0f;
        preset->points[k][isVRPresetData::kValue] = low + float(k) * w / 255.0f;
    }
    return preset;
}

}  // namespace

// ---------------------------------------------------------------------------
// The node

MedicalViewNode::command::command(int commandType) : type(commandType) {}

MedicalViewNode::command::~command()
{
    if (data != nullptr) {
        data->release();
    }
}

NSNotificationData* MedicalViewNode::command::getData()
{
    if (data == nullptr) {
        data = new NSNotificationData();
    }
    return data;
}

void MedicalViewNode::command::setData(NSNotificationData* value)
{
    if (value != nullptr) {
        value->retain();
    }
    if (data != nullptr) {
        data->release();
    }
    data = value;
}

MedicalViewNode::MedicalViewNode() = default;

MedicalViewNode::~MedicalViewNode()
{
    cleanup();
    dropQueues();
}

bool MedicalViewNode::init()
{
    if (!Node::init()) {
        return false;
    }
    viewId = -1;
    idle = true;
    threadState = 0;
    resultReceiver = nullptr;
    lastWindowWidth = 255.0f;
    lastWindowLevel = 127.5f;
    frameInterval = kFrameInterval;
    background[0] = background[1] = background[2] = 0;
    scheduler = cocos2d::Director::getInstance()->getScheduler();
    return true;
}

void MedicalViewNode::startRenderThread(const cocos2d::Rect& rect)
{
    if (threadState != 0) {
        return;
    }
    x = int32_t(rect.origin.x);
    y = int32_t(rect.origin.y);
    width = int32_t(rect.size.width);
    height = int32_t(rect.size.height);
    threadState = 2;
    cocos2d::GLView* glView = cocos2d::Director::getInstance()->getOpenGLView();
    subView = glView != nullptr ? glView->getSubView() : nullptr;
    viewInfo.window = uint32_t(reinterpret_cast<uintptr_t>(subView) & 0xffffffffu);
    viewInfo.reserved = 0;
    viewInfo.width = width;
    viewInfo.height = height;
    finished = false;
    busy = true;
    renderThread = std::thread(&MedicalViewNode::renderLoop, this);
    postCreateView();
}

void MedicalViewNode::postCreateView()
{
    auto* data = new NSNotificationData();
    data->text = jsonWith({{"width", float(width)}, {"height", float(height)}, {"x", float(x)}, {"y", float(y)}});
    postCommand(createView, data);
    data->release();
}

void MedicalViewNode::setContentSize(const cocos2d::Size& size)
{
    Node::setContentSize(size);
    width = int32_t(size.width);
    height = int32_t(size.height);
    auto* data = new NSNotificationData();
    data->text = jsonWith({{"x", float(width)}, {"y", float(height)}});
    postCommand(moveView, data);
    data->release();
}

void MedicalViewNode::stopRenderThread()
{
    if (!renderThread.joinable()) {
        return;
    }
    stop = true;
    renderThread.join();
    std::lock_guard<std::recursive_mutex> lock(mutex);
    finished = true;
    condition.notify_all();
}

void MedicalViewNode::cleanup()
{
    Node::cleanup();
    // Waits whenever the thread was started, also before its first frame:
    // the thread reads this node until it ends.
    stopRenderThread();
    viewId = -1;
    cocos2d::Scheduler* engineScheduler = scheduler.exchange(nullptr);
    if (engineScheduler != nullptr) {
        engineScheduler->unscheduleAllForTarget(this);
        engineScheduler->removeFunctionInCocosThread(this);
    }
    if (NSNotificationCenter* centre = NSNotificationCenter::existingInstance()) {
        centre->removeObserver(this);
    }
    dropHeldRequests();
    if (subView != nullptr) {
        if (cocos2d::GLView* glView = cocos2d::Director::getInstance()->getOpenGLView()) {
            glView->putbackSubView(subView);
        }
        subView = nullptr;
    }
    // Pictures that were on their way are dropped with their jobs.
    std::list<Result> pending;
    {
        std::lock_guard<std::mutex> lock(resultLock);
        pending.swap(results);
    }
    for (Result& result : pending) {
        freePicture(result.picture);
        freeJob(result.job);
    }
}

void MedicalViewNode::dropQueues()
{
    std::lock_guard<std::recursive_mutex> lock(commandLock);
    for (command* queued : commands) {
        discardCommand(queued);
    }
    commands.clear();
    for (VRRenderJob* job : jobs) {
        freeJob(job);
    }
    jobs.clear();
    idle = true;
    if (shownImage != nullptr) {
        shownImage->release();
        shownImage = nullptr;
    }
}

size_t MedicalViewNode::pendingCommandCount()
{
    std::lock_guard<std::recursive_mutex> lock(commandLock);
    size_t count = commands.size() + (applyingCommand ? 1 : 0);
    for (const VRRenderJob* job : jobs) {
        count += job->after.size();
    }
    for (const HeldRequest& held : heldRequests) {
        count += held.after.size();
    }
    return count;
}

size_t MedicalViewNode::pendingJobCount()
{
    std::lock_guard<std::recursive_mutex> lock(commandLock);
    return jobs.size();
}

std::vector<std::pair<int, std::string>> MedicalViewNode::pendingCommands()
{
    std::lock_guard<std::recursive_mutex> lock(commandLock);
    std::vector<std::pair<int, std::string>> out;
    for (command* queued : commands) {
        out.emplace_back(queued->type, queued->data != nullptr ? queued->data->text : std::string());
    }
    return out;
}

void MedicalViewNode::getBackground(int16_t rgb[3])
{
    std::lock_guard<std::recursive_mutex> lock(commandLock);
    rgb[0] = background[0];
    rgb[1] = background[1];
    rgb[2] = background[2];
}

void MedicalViewNode::getLastWindow(float& widthOut, float& levelOut) const
{
    widthOut = lastWindowWidth.load();
    levelOut = lastWindowLevel.load();
}

void MedicalViewNode::postCommand(int type, NSNotificationData* payload)
{
    auto* queued = new command(type);
    queued->setData(payload);
    std::lock_guard<std::recursive_mutex> lock(commandLock);
    std::vector<command*>& queue = queueForLocked(type);
    if (type == setCamera) {
        // Only the latest camera waits.
        for (auto it = commands.begin(); it != commands.end();) {
            if ((*it)->type == setCamera) {
                (*it)->release();
                it = commands.erase(it);
            } else {
                ++it;
            }
        }
    } else if (type == shiftWindow) {
        // Relative window drags add up into one command.
        // (Those waiting behind a request that resets the window stay
        // apart from those before it.)
        NSNotificationData* data = queued->getData();
        float ww = getJsonDouble(data->text, "ww", 0.0f);
        float wl = getJsonDouble(data->text, "wl", 0.0f);
        for (auto it = queue.begin(); it != queue.end();) {
            if ((*it)->type == shiftWindow) {
                const std::string& text = (*it)->getData()->text;
                ww += getJsonDouble(text, "ww", 0.0f);
                wl += getJsonDouble(text, "wl", 0.0f);
                (*it)->release();
                it = queue.erase(it);
            } else {
                ++it;
            }
        }
        setJsonValue(data->text, "ww", printFloat(ww));
        setJsonValue(data->text, "wl", printFloat(wl));
    }
    queue.push_back(queued);
}

std::vector<MedicalViewNode::command*>& MedicalViewNode::queueForLocked(int type, bool includeHeld)
{
    if (type != setConfig && type != setWindow && type != shiftWindow && type != setClut) {
        return commands;
    }
    // A request's setData may reach the queue long after the request (its
    // series loading, or the job in flight taking its time), and its preset
    // (or the series' default) replaces the view's configuration: what was
    // chosen after the request waits behind it.
    if (includeHeld && !heldRequests.empty()) {
        return heldRequests.back().after;
    }
    if (!jobs.empty() && !jobs.back()->queued) {
        return jobs.back()->after;
    }
    return commands;
}

void MedicalViewNode::discardCommand(command* unapplied)
{
    if (unapplied->type == setConfig && unapplied->data != nullptr) {
        delete static_cast<isVRPresetData*>(unapplied->data->getBuffer());
        unapplied->data->setBuffer(nullptr);
    }
    unapplied->release();
}

void MedicalViewNode::queueSetDataLocked(VRRenderJob* job)
{
    idle = false;
    job->queued = true;
    auto* queued = new command(setData);
    queued->getData()->setBuffer(job);
    commands.push_back(queued);
    commands.insert(commands.end(), job->after.begin(), job->after.end());
    job->after.clear();
}

MedicalViewNode::LoadState MedicalViewNode::loadStateOf(isImageData* image)
{
    bool allLoaded = true;
    for (const isSliceInfo* slice : shownPhase(image)->slices) {
        if (!slice->loaded) {
            allLoaded = false;
            break;
        }
    }
    if (allLoaded) {
        return LoadState::loaded;
    }
    isFilterObject* top = image->headPhase != nullptr ? image->headPhase : image;
    while (top->input != nullptr) {
        top = top->input;
    }
    auto* reader = dynamic_cast<isBinReader*>(top);
    if (reader == nullptr) {
        return LoadState::noReader;
    }
    // A slice whose file could not be read stays not loaded: once the
    // reader's load has ended nothing writes the voxels any more.
    return reader->isLoadComplete() ? LoadState::loaded : LoadState::loading;
}

void MedicalViewNode::requestRender(isImageData* image, const isVRPresetData* preset)
{
    if (image != nullptr) {
        request(image, preset, false);
    }
}

void MedicalViewNode::requestShownPhase(isImageData* image)
{
    if (image != nullptr) {
        request(image, nullptr, true);
    }
}

void MedicalViewNode::releaseSeriesWhenDone() { request(nullptr, nullptr, false); }

void MedicalViewNode::request(isImageData* image, const isVRPresetData* preset, bool keepConfiguration)
{
    // The reader's workers write the voxels of a series still loading: the
    // renderer would read them as they are written, and work out its brick
    // and value ranges once, from the part already in. The request waits
    // for the load to end, and any request after it waits behind it.
    const bool loading = image != nullptr && loadStateOf(image) == LoadState::loading;
    if (heldRequests.empty() && !loading) {
        queueRender(image, preset, keepConfiguration, nullptr);
        return;
    }
    HeldRequest held;
    if (image != nullptr) {
        image->retain();
    }
    held.image = image;
    held.preset = preset != nullptr ? new isVRPresetData(*preset) : nullptr;
    held.keepConfiguration = keepConfiguration;
    held.loading = loading;
    heldRequests.push_back(std::move(held));
    if (heldRequests.size() > 1) {
        return;
    }
    // Each slice's arrival and the load's end are posted by the workers.
    auto handler = [this](cocos2d::Ref*, unsigned int, NSNotificationData*) { sendHeldRequests(); };
    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    centre->addObserver(this, nullptr, handler, NOTIFY_LOAD_PROGRESS);
    centre->addObserver(this, nullptr, handler, NOTIFY_VOLUME_READY);
    // What was posted before the observers were there does not reach them:
    // look again now that every later post does.
    sendHeldRequests();
}

void MedicalViewNode::sendHeldRequests()
{
    while (!heldRequests.empty()) {
        const LoadState state =
            heldRequests.front().image != nullptr ? loadStateOf(heldRequests.front().image) : LoadState::loaded;
        if (state == LoadState::loading) {
            break;
        }
        HeldRequest held = std::move(heldRequests.front());
        heldRequests.erase(heldRequests.begin());
        if (state == LoadState::loaded || !held.loading) {
            queueRender(held.image, held.preset, held.keepConfiguration, &held.after);
        } else {
            // Its series is not shown after all: what was chosen after it
            // applies to the series before.
            std::lock_guard<std::recursive_mutex> lock(commandLock);
            for (command* waiting : held.after) {
                queueForLocked(waiting->type, false).push_back(waiting);
            }
            held.after.clear();
        }
        delete held.preset;
        if (held.image != nullptr) {
            held.image->release();
        }
    }
    if (heldRequests.empty()) {
        if (NSNotificationCenter* centre = NSNotificationCenter::existingInstance()) {
            centre->removeObserverForKey(NOTIFY_LOAD_PROGRESS, this);
            centre->removeObserverForKey(NOTIFY_VOLUME_READY, this);
        }
    }
}

void MedicalViewNode::dropHeldRequests()
{
    for (HeldRequest& held : heldRequests) {
        delete held.preset;
        if (held.image != nullptr) {
            held.image->release();
        }
        for (command* waiting : held.after) {
            discardCommand(waiting);
        }
    }
    heldRequests.clear();
}

void MedicalViewNode::queueRender(isImageData* image, const isVRPresetData* preset, bool keepConfiguration,
                                  std::vector<command*>* after)
{
    auto* job = new VRRenderJob();
    if (after != nullptr) {
        job->after = std::move(*after);
        after->clear();
    }
    if (image == nullptr) {
        // The end of the series: the renderer is given none, and a later
        // request for the same series hands it over again.
        job->noSeries = true;
        requestedSeriesId = 0;
        requestedVoxelBlock = nullptr;
        std::lock_guard<std::recursive_mutex> lock(commandLock);
        jobs.push_back(job);
        if (idle) {
            queueSetDataLocked(job);
        }
        return;
    }
    image->retain();
    job->image = image;
    job->seriesId = image->getRefID();
    job->voxelBlock = shownVoxelBlock(image);
    job->keepConfiguration = keepConfiguration;
    if (job->seriesId != requestedSeriesId || job->voxelBlock != requestedVoxelBlock) {
        job->series = toSeries(image);
        if (job->series == nullptr) {
            job->noSeries = true;
            requestedSeriesId = 0;
            requestedVoxelBlock = nullptr;
        } else {
            auto* records = reinterpret_cast<const MED_STRUCT_SLICE*>(uintptr_t(job->series->slices));
            if (job->series->sliceCount > 0) {
                job->seriesWindowWidth = records[0].windowWidth;
                job->seriesWindowCenter = records[0].windowCenter;
            }
            requestedSeriesId = job->seriesId;
            requestedVoxelBlock = job->voxelBlock;
        }
    }

    int16_t newBackground[3] = {-1, -1, -1};
    if (keepConfiguration) {
        // The view's preset, window, colour table and background stay.
    } else if (preset != nullptr) {
        job->preset = new isVRPresetData(*preset);
        for (int c = 0; c < 3; ++c) {
            newBackground[c] = preset->bkcolor[c];
        }
    } else {
        isSliceInfo* first = image->getSlice(0);
        const int32_t modality = first != nullptr ? first->modality : 0;
        // Every series but PET (CT, MR and the rest) gets the default built
        // over its window: without a transfer function the renderer draws
        // nothing and the view stays black until a preset is chosen.
        if (modality != 1 && first != nullptr) {
            if (unsigned char* table = loadClutTable("imageSDK/HotMetal.plist")) {
                job->preset = makeDefaultPreset(table, first->windowCenter, first->windowWidth);
                job->clearStatus = true;
                std::free(table);
            }
        }
        // A PET series is shown as a maximum-intensity projection over its
        // window in inverted grey (high activity dark on the white
        // background); without a transfer function nothing would be drawn.
        if (modality == 1 && first != nullptr) {
            unsigned char table[768];
            for (int k = 0; k < 256; ++k) table[k * 3] = table[k * 3 + 1] = table[k * 3 + 2] = uint8_t(255 - k);
            job->preset = makeDefaultPreset(table, first->windowCenter, first->windowWidth);
            job->preset->vrtype = 2;
            job->preset->shading = false;
            for (int c = 0; c < 3; ++c) job->preset->bkcolor[c] = 255;
        }
        const int16_t shade = modality == 1 ? 255 : 0;
        newBackground[0] = newBackground[1] = newBackground[2] = shade;
    }

    std::lock_guard<std::recursive_mutex> lock(commandLock);
    if (!keepConfiguration) {
        for (int c = 0; c < 3; ++c) {
            background[c] = newBackground[c];
        }
    }
    jobs.push_back(job);
    if (idle) {
        queueSetDataLocked(job);
    }
}

void MedicalViewNode::setPreset(const isVRPresetData* preset)
{
    if (preset == nullptr) {
        return;
    }
    auto* copy = new isVRPresetData(*preset);
    std::lock_guard<std::recursive_mutex> lock(commandLock);
    for (int c = 0; c < 3; ++c) {
        copy->bkcolor[c] = uint8_t(background[c]);
    }
    auto* queued = new command(setConfig);
    queued->getData()->setBuffer(copy);
    queueForLocked(setConfig).push_back(queued);
}

// --- render thread -------------------------------------------------------------

void MedicalViewNode::renderLoop()
{
    busy = true;
    isVRRenderer* renderer = getVRRenderer();
    // The renderer draws into memory: the view is made from the engine
    // window's handle and the view size.
    renderer->InitializeView(&viewInfo);
    while (!stop) {
        renderFrame();
    }
    const int32_t view = viewId.load();
    if (view > 0) {
        renderer->RemoveView(view, true);
    }
    renderer->destroyInstance();
    busy = false;
}

void MedicalViewNode::renderFrame()
{
    isVRRenderer* renderer = getVRRenderer();
    if (stop) {
        return;
    }
    renderer->executeEvent();
    if (stop) {
        return;
    }
    applyCommands();
    if (stop) {
        return;
    }
    renderer->Render(viewId.load());

    uint32_t seconds = 0;
    uint32_t micros = 0;
    currentTimeval(seconds, micros);
    currentFrameTime = uint32_t((uint64_t(seconds) * 1000000u + micros) / 1000u);
    int32_t wait = int32_t(frameInterval) - int32_t(currentFrameTime - lastFrameTime);
    if (wait < 1) {
        wait = 1;
    } else if (wait > int32_t(frameInterval)) {
        wait = int32_t(frameInterval);
    }
    sleepFor(0, uint64_t(wait) * 1000000u);
    currentTimeval(seconds, micros);
    lastFrameTime = uint32_t((uint64_t(seconds) * 1000000u + micros) / 1000u);
}

void MedicalViewNode::applyPreset(const isVRPresetData* preset, bool clearStatus)
{
    isVRRenderer* renderer = getVRRenderer();
    const int32_t view = viewId.load();
    KIS_VOLRENDER_CONFIG* first = toRenderConfig(preset, 0);
    renderer->SetVRConfig(view, 0, first);
    delete first;
    if (preset->num2 > 0) {
        KIS_VOLRENDER_CONFIG* second = toRenderConfig(preset, 1);
        renderer->SetVRConfig(view, 1, second);
        delete second;
    }
    if (clearStatus) {
        renderer->ClearRenderStatus(view);
    }
    readWindow();
}

void MedicalViewNode::readWindow()
{
    int w = 0;
    int l = 0;
    getVRRenderer()->GetWWWL(viewId.load(), &w, &l);
    lastWindowWidth = float(w);
    lastWindowLevel = float(l);
}

void MedicalViewNode::applySetData(VRRenderJob* job)
{
    isVRRenderer* renderer = getVRRenderer();
    const int32_t view = viewId.load();
    bool changed = false;
    if (job->noSeries || job->series != nullptr) {
        if (currentSeriesId != 0) {
            renderer->SetViewData(view, nullptr);
            changed = true;
        }
        currentSeriesId = 0;
    }
    if (job->series != nullptr) {
        currentSeriesId = job->seriesId;
        MED_STRUCT_SERIES* series = job->series;
        job->series = nullptr;
        job->newSeries = true;
        renderer->RegisterVRResultCallBack(view, this);
        renderer->SetViewData(view, series);
        renderer->SetMouseAction(view, KIE_MOUSE_LEFT, KIE_ACTION_ROTATE);
        renderer->SetMouseAction(view, KIE_MOUSE_RIGHT, KIE_ACTION_PAN);
        renderer->SetMouseAction(view, KIE_MOUSE_MIDDLE, KIE_ACTION_ZOOM);
        if (job->keepConfiguration) {
            // Another phase: the renderer keeps the window it had.
            readWindow();
        } else {
            lastWindowWidth = job->seriesWindowWidth;
            lastWindowLevel = job->seriesWindowCenter;
        }
        changed = true;
    }
    if (!job->noSeries && job->preset != nullptr) {
        applyPreset(job->preset, job->clearStatus);
        changed = true;
    }

    const uint32_t generation = renderer->GetRenderGeneration(view);
    const bool endsHere = job->noSeries || !changed;
    {
        std::lock_guard<std::recursive_mutex> lock(commandLock);
        job->applied = true;
        job->generation = generation;
        if (endsHere) {
            // Nothing for the renderer to draw (data it cannot show, or
            // nothing new): the job ends here without a picture instead of
            // holding up the jobs after it.
            finishFrontJobLocked(job);
        }
    }
    if (endsHere) {
        pushResult(Result{nullptr, job});
    }
}

void MedicalViewNode::finishFrontJobLocked(VRRenderJob* job)
{
    if (!jobs.empty() && jobs.front() == job) {
        jobs.pop_front();
    } else {
        jobs.remove(job);
    }
    if (jobs.empty()) {
        idle = true;
    } else {
        queueSetDataLocked(jobs.front());
    }
}

uint32_t MedicalViewNode::nowMilliseconds()
{
    uint32_t seconds = 0;
    uint32_t micros = 0;
    currentTimeval(seconds, micros);
    return uint32_t((uint64_t(seconds) * 1000000u + micros) / 1000u);
}

bool MedicalViewNode::holdsCamera()
{
    // The renderer abandons a frame whose view changes while it is cast:
    // camera moves arriving faster than its frames would never let a
    // picture through. The next camera waits for the picture of the last
    // one (any picture after the change shows the newest state), at most
    // kCameraHold milliseconds.
    if (cameraHeld &&
        (pictureCount.load() != heldPictures || uint32_t(nowMilliseconds() - heldSince) >= kCameraHold)) {
        cameraHeld = false;
    }
    return cameraHeld;
}

void MedicalViewNode::applyCommands()
{
    isVRRenderer* renderer = getVRRenderer();
    command* current = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(commandLock);
        if (commands.empty()) {
            return;
        }
        if (viewId.load() < 0 && commands.front()->type != createView) {
            return;
        }
        if (commands.front()->type == setCamera && holdsCamera()) {
            return;
        }
        current = commands.front();
        commands.erase(commands.begin());
        applyingCommand = true;
    }
    NSNotificationData* data = current->getData();
    int32_t view = viewId.load();
    switch (current->type) {
    case createView:
        if (threadState == 2) {
            const int w = getJsonInt(data->text, "width", 0);
            const int h = getJsonInt(data->text, "height", 0);
            view = renderer->CreateSingleVRView(&viewInfo);
            viewId = view;
            renderer->MoveView(view, 0, 0, w, h);
        }
        break;
    case setData:
        applySetData(static_cast<VRRenderJob*>(data->getBuffer()));
        break;
    case setConfig: {
        auto* preset = static_cast<isVRPresetData*>(data->getBuffer());
        data->setBuffer(nullptr);
        if (preset != nullptr) {
            // A chosen preset is shown whole: its colours, not those of a
            // colour table set before, and its window.
            applyPreset(preset, true);
            delete preset;
        }
        break;
    }
    case setCamera: {
        renderer->SetCamera(view, static_cast<const KIS_Status_CameraProperty*>(data->getBuffer()));
        std::lock_guard<std::recursive_mutex> lock(commandLock);
        while (!commands.empty() && commands.front()->type == setCamera) {
            command* next = commands.front();
            renderer->SetCamera(view, static_cast<const KIS_Status_CameraProperty*>(next->getData()->getBuffer()));
            commands.erase(commands.begin());
            next->release();
        }
        cameraHeld = true;
        heldPictures = pictureCount.load();
        heldSince = nowMilliseconds();
        break;
    }
    case setLOD:
        renderer->SetVRLOD(view, data->floatValue > 0.0f ? double(data->floatValue) : 1.0);
        break;
    case setLowLOD:
        renderer->SetVRLOD(view, 0.1);
        break;
    case moveView:
        renderer->MoveView(view, 0, 0, getJsonInt(data->text, "x", 0), getJsonInt(data->text, "y", 0));
        break;
    case shiftWindow: {
        int w = 0;
        int l = 0;
        renderer->GetWWWL(view, &w, &l);
        lastWindowWidth = float(float(w) + getJsonDouble(data->text, "ww", 0.0f));
        lastWindowLevel = float(float(l) + getJsonDouble(data->text, "wl", 0.0f));
        renderer->SetWWWL(view, int(lastWindowWidth.load()), int(lastWindowLevel.load()));
        break;
    }
    case setWindow:
        lastWindowWidth = float(getJsonDouble(data->text, "ww", 0.0f));
        lastWindowLevel = float(getJsonDouble(data->text, "wl", 0.0f));
        renderer->SetWWWL(view, int(lastWindowWidth.load()), int(lastWindowLevel.load()));
        break;
    case setClut:
        renderer->SetVRClut(view, static_cast<const unsigned char*>(data->getBuffer()));
        break;
    default:
        break;
    }
    current->release();
    std::lock_guard<std::recursive_mutex> lock(commandLock);
    applyingCommand = false;
}

// --- pictures ------------------------------------------------------------------

void MedicalViewNode::onRenderResult(int, VRResultImage* image)
{
    if (image == nullptr) {
        return;
    }
    ++pictureCount;
    if (scheduler.load() == nullptr) {
        freePicture(image);
        return;
    }
    VRRenderJob* job = nullptr;
    int16_t shade[3];
    {
        std::lock_guard<std::recursive_mutex> lock(commandLock);
        // The front job leaves the list only with a picture of the state its
        // setData made; earlier pictures are delivered plain.
        if (!jobs.empty()) {
            VRRenderJob* front = jobs.front();
            if (front->applied && int32_t(image->generation - front->generation) >= 0) {
                job = front;
                finishFrontJobLocked(front);
                if (job->preset != nullptr) {
                    for (int c = 0; c < 3; ++c) {
                        background[c] = job->preset->bkcolor[c];
                    }
                }
            }
        }
        for (int c = 0; c < 3; ++c) {
            shade[c] = background[c];
        }
    }

    compositeOver(image, shade);

    if (job != nullptr && job->preset != nullptr && job->preset->requesterId != 0) {
        writeThumbnail(image, *job->preset);
    }
    pushResult(Result{image, job});
}

void MedicalViewNode::pushResult(const Result& result)
{
    {
        std::lock_guard<std::mutex> lock(resultLock);
        results.push_back(result);
    }
    if (cocos2d::Scheduler* engineScheduler = scheduler.load()) {
        engineScheduler->performFunctionInCocosThread(this, [this] { deliverResult(); });
    }
}

void MedicalViewNode::deliverResult()
{
    Result result;
    {
        std::lock_guard<std::mutex> lock(resultLock);
        if (results.empty()) {
            return;
        }
        result = results.front();
        results.pop_front();
    }
    if (result.picture != nullptr) {
        deliveredGeneration = result.picture->generation;
        if (resultReceiver != nullptr) {
            resultReceiver->onRenderResult(0, result.picture);
        }
        freePicture(result.picture);
    }
    if (result.job != nullptr) {
        if (result.job->applied && (result.job->newSeries || result.job->noSeries)) {
            // The renderer now borrows this job's voxels (or none).
            isImageData* previous = shownImage;
            shownImage = result.job->noSeries ? nullptr : result.job->image;
            if (shownImage != nullptr) {
                shownImage->retain();
            }
            if (previous != nullptr) {
                previous->release();
            }
        }
        freeJob(result.job);
    }
}

void MedicalViewNode::freeJob(VRRenderJob* job)
{
    if (job == nullptr) {
        return;
    }
    if (job->series != nullptr) {
        freeSeries(job->series);
    }
    for (command* waiting : job->after) {
        discardCommand(waiting);
    }
    delete job->preset;
    if (job->image != nullptr) {
        job->image->release();
    }
    delete job;
}

void MedicalViewNode::freePicture(VRResultImage* picture)
{
    if (picture != nullptr) {
        delete[] picture->pixels;
        delete picture;
    }
}

void MedicalViewNode::compositeOver(VRResultImage* image, const int16_t shade[3])
{
    if (image->pixels == nullptr || image->width <= 0 || image->height <= 0) {
        return;
    }
    const size_t count = size_t(image->width) * size_t(image->height);
    uint8_t* p = image->pixels;
    const bool black = shade[0] == 0 && shade[1] == 0 && shade[2] == 0;
    for (size_t i = 0; i < count; ++i, p += 4) {
        const int a = p[3];
        for (int c = 0; c < 3; ++c) {
            p[c] = black ? uint8_t(p[c] * a / 255) : uint8_t((p[c] * a + shade[c] * (255 - a)) / 255);
        }
        p[3] = 255;
    }
}

void MedicalViewNode::writeThumbnail(const VRResultImage* image, const isVRPresetData& preset)
{
    if (image->pixels == nullptr || image->width <= 0 || image->height <= 0) {
        return;
    }
    const int w = image->width;
    const int h = image->height;
    // Pictures come bottom row first; the file is written top row first,
    // an upright picture that the preset panel shows as it is.
    std::vector<unsigned char> rgb(size_t(w) * size_t(h) * 3);
    for (int row = 0; row < h; ++row) {
        const uint8_t* source = image->pixels + size_t(h - 1 - row) * size_t(w) * 4;
        unsigned char* target = rgb.data() + size_t(row) * size_t(w) * 3;
        for (int col = 0; col < w; ++col) {
            target[col * 3 + 0] = source[col * 4 + 0];
            target[col * 3 + 1] = source[col * 4 + 1];
            target[col * 3 + 2] = source[col * 4 + 2];
        }
    }
    const std::string path = preset.thumbnailPath;
    // Written under a name of its own beside the thumbnail and renamed when
    // complete: an existing thumbnail is reused and never rendered again, so
    // a failed or partial write must not be left under the thumbnail's name,
    // and the engine thread must never find a file still being written.
    const std::string partial =
        path + ".part" + std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()));
    if (!NSUI::saveRgbToPng(w, h, rgb.data(), partial) || std::rename(partial.c_str(), path.c_str()) != 0) {
        std::remove(partial.c_str());
        cocos2d::log("vr thumbnail: cannot write %s", path.c_str());
        return;
    }
    announceThumbnail(path, preset, preset.requesterId);
}

void announceThumbnail(const std::string& path, const isVRPresetData& preset, uint32_t requesterId)
{
    NSNotificationCenter* centre = NSNotificationCenter::existingInstance();
    if (centre == nullptr) {
        return;
    }
    auto* copy = static_cast<isVRPresetData*>(std::malloc(sizeof(isVRPresetData)));
    if (copy == nullptr) {
        return;
    }
    std::memcpy(copy, &preset, sizeof(isVRPresetData));
    auto* data = new NSNotificationData();
    data->text = path;
    data->buffer = copy;
    data->ownsBuffer = true;
    centre->postNotification(nullptr, NOTIFY_VR_IMAGE_READY, data, int(requesterId), false);
    data->release();
}

// ---------------------------------------------------------------------------
// Conversions

MED_STRUCT_SERIES* MedicalViewNode::toSeries(isImageData* image)
{
    if (image == nullptr) {
        return nullptr;
    }
    image->update();

    int32_t pixelCode = 0;
    uint64_t bytesPerVoxel = 0;
    if (!pixelCodeOf(image->pixelType, pixelCode, bytesPerVoxel)) {
        return nullptr;
    }

    int32_t dimensions[3];
    float spacing[3];
    image->getDimensions(dimensions);
    image->getSpacing(spacing);
    const int32_t columns = dimensions[0];
    const int32_t rows = dimensions[1];
    const int32_t sliceCount = dimensions[2] > 0 ? dimensions[2] : 0;
    int32_t positionVariant = 0;
    int32_t headFeet = 0;
    image->getPatientPosition(positionVariant, headFeet);
    const bool pet = image->getModality() == 1;
    float windowWidth = 0.0f;
    float windowCenter = 0.0f;
    image->getDefaultWindow(windowWidth, windowCenter);
    const cocos2d::Mat4 matrix = image->effectiveMatrix;

    const auto block = reinterpret_cast<uintptr_t>(shownPhase(image)->getVoxels());
    const uint64_t sliceBytes = uint64_t(columns > 0 ? columns : 0) * uint64_t(rows > 0 ? rows : 0) * bytesPerVoxel;

    auto* records = new MED_STRUCT_SLICE[size_t(sliceCount)]();
    auto* head = new MED_STRUCT_SERIES();
    head->slices = reinterpret_cast<uintptr_t>(records);
    head->sliceCount = sliceCount;
    head->pixelCode = pixelCode;
    head->voxels = block;
    head->flag24 = 1;
    head->flag25 = 1;
    head->sliceDistance = spacing[2];

    const float hx = float(columns - 1) * 0.5f * spacing[0];
    const float hy = float(rows - 1) * 0.5f * spacing[1];
    const float cosines[6] = {matrix.m[0], matrix.m[1], matrix.m[2], matrix.m[4], matrix.m[5], matrix.m[6]};

    for (int32_t i = 0; i < sliceCount; ++i) {
        MED_STRUCT_SLICE& record = records[i];
        std::strcpy(record.modality, pet ? "DCMPET" : "DCMCT");
        record.one10 = 1;
        std::strcpy(record.text171, "1");
        record.patientPosition = uint8_t(positionVariant & 0xff);
        record.headFeet = uint8_t(headFeet & 0xff);
        std::strcpy(record.text189, "1");
        record.widthMm = float(columns) * spacing[0];
        record.heightMm = float(rows) * spacing[1];
        record.columns = uint16_t(columns);
        record.rows = uint16_t(rows);
        std::snprintf(record.index, sizeof(record.index), "%i", i);
        std::memcpy(record.cosines, cosines, sizeof(cosines));

        // The centre of slice i: half the in-plane extent from the first
        // pixel, i slice distances along the third column.
        float position[3];
        for (int r = 0; r < 3; ++r) {
            position[r] = matrix.getElement(r, 0) * hx + matrix.getElement(r, 1) * hy + matrix.m[12 + r] +
                          matrix.getElement(r, 2) * spacing[2] * float(i);
        }
        std::memcpy(record.position, position, sizeof(position));

        record.windowCenter = windowCenter;
        record.windowWidth = windowWidth;
        record.rescaleIntercept = 0.0f;
        record.rescaleSlope = 1.0f;

        record.tagTable.reserved = 0;
        for (int t = 0; t < DUZEVORAROVUZUZ::kSliceTagCount; ++t) {
            record.tagTable.tags[t].group = DUZEVORAROVUZUZ::kSliceTags[t][0];
            record.tagTable.tags[t].element = DUZEVORAROVUZUZ::kSliceTags[t][1];
        }

        record.pixelCode = pixelCode;
        // Without a block there is nothing to point into.
        record.pixels = block != 0 ? uint64_t(block) + uint64_t(i) * sliceBytes : 0;
    }
    return head;
}

void MedicalViewNode::freeSeries(MED_STRUCT_SERIES* series)
{
    if (series == nullptr) {
        return;
    }
    delete[] reinterpret_cast<MED_STRUCT_SLICE*>(uintptr_t(series->slices));
    delete series;
}

const void* MedicalViewNode::shownVoxelBlock(isImageData* image)
{
    return image != nullptr ? shownPhase(image)->getVoxels() : nullptr;
}

KIS_VOLRENDER_CONFIG* MedicalViewNode::toRenderConfig(const isVRPresetData* preset, int table)
{
    if (preset == nullptr || (table != 0 && table != 1)) {
        return nullptr;
    }
    const float(*points)[5] = table == 0 ? preset->points : preset->points2;
    int32_t count = table == 0 ? preset->num : preset->num2;
    if (count < 0) {
        count = 0;
    } else if (count > isVRPresetData::kMaxPoints) {
        count = isVRPresetData::kMaxPoints;
    }

    auto* config = new KIS_VOLRENDER_CONFIG();
    config->shading = preset->shading ? 1 : 0;
    config->reserved4 = 0;
    config->mode = preset->vrtype == 2 ? 0 : 2;
    for (int32_t k = 0; k < count; ++k) {
        config->points[k].value = double(points[k][isVRPresetData::kValue]);
        config->points[k].opacity = double(points[k][isVRPresetData::kOpacity]);
        config->points[k].red = colourByte(points[k][isVRPresetData::kRed]);
        config->points[k].green = colourByte(points[k][isVRPresetData::kGreen]);
        config->points[k].blue = colourByte(points[k][isVRPresetData::kBlue]);
    }
    config->pointCount = count;
    config->reserved12312 = 0;
    config->reserved12368 = 0.0;
    config->diffuse = double(preset->diffuse);
    config->ambient = double(preset->ambient);
    config->specular = double(preset->specular);
    config->specularPower = double(preset->specularPower);
    return config;
}

}  // namespace isImageSDK
