// The bridge between the imaging SDK and the voxelry volume renderer.
//
// One node owns one renderer view. The view lives on a render thread of the
// node's own, which applies a queue of commands (one per frame), renders and
// hands the pictures back to the engine thread, where they reach the node's
// result receiver. Render jobs (image data and preset) run one at a time in
// request order.
//
// The two conversions that turn the SDK's data into the renderer's input
// records are kept here as static operations; they keep no state.
//
// Threads: everything public runs on the engine thread except the result
// callback (the renderer's thread) and the conversions (any thread). The
// render thread never touches image data or nodes: requestRender converts
// the series on the engine thread and the records travel with the job.
// A series whose reader is still loading it is not handed to the renderer:
// the reader's workers are writing its voxels. Its requests (and any after
// them) wait until the load has ended, then go in order.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CCNode.h"
#include "imaging/volume/isVRPresetData.h"
#include "nsui/UIJson.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/messaging/NSThread.h"
#include "voxelry/callback.h"
#include "voxelry/records.h"

namespace cocos2d {
class Scheduler;
}

namespace isImageSDK {

class isImageData;

struct VRRenderJob;

class MedicalViewNode : public cocos2d::Node,
                        public IVSDK::CCallbackBase,
                        public NSUI::UIJson,
                        public NSUI::NSThreadSafeDestroy {
public:
    enum CommandType {
        createView = 1,
        setData = 2,
        setConfig = 3,
        setCamera = 8,
        setLOD = 9,
        setLowLOD = 10,
        moveView = 11,
        shiftWindow = 12,
        setWindow = 13,
        setClut = 14,
    };

    // One queued command; it holds its payload.
    class command : public cocos2d::Ref {
    public:
        explicit command(int type);
        ~command() override;
        // The payload, made empty on first access.
        NSUI::NSNotificationData* getData();
        // Replaces the payload (retained; null allowed).
        void setData(NSUI::NSNotificationData* data);

        int type;
        NSUI::NSNotificationData* data = nullptr;
    };

    MedicalViewNode();
    ~MedicalViewNode() override;

    void setContentSize(const cocos2d::Size& size) override;
    void cleanup() override;
    bool init() override;

    // The renderer's result callback (its thread): pairs the picture with
    // the job in flight, composites it over the background and hands it to
    // the engine thread.
    void onRenderResult(int code, VRResultImage* image) override;

    // Starts the render thread for a view at x, y of width x height and
    // queues the view's creation.
    void startRenderThread(const cocos2d::Rect& rect);
    // Queues a command; payload may be null. The command retains it. A
    // command that changes the view's configuration (setConfig, setWindow,
    // shiftWindow, setClut) posted while a render request waits (held for
    // its series, or behind the job in flight) is applied after that
    // request: a series' default preset never undoes a choice made later.
    void postCommand(int type, NSUI::NSNotificationData* payload);
    // Queues a render job; preset may be null (copied). Held back while the
    // series is still loading, or while an earlier request is held.
    void requestRender(isImageData* image, const isVRPresetData* preset);
    // Queues a render job for the image's voxels as they now stand (its
    // multi-phase chain moved to another phase) with the view's
    // configuration as it is: no preset, no default, the window and colour
    // table kept. Held back like requestRender.
    void requestShownPhase(isImageData* image);
    // Queues, behind every request made so far, the end of the series: the
    // renderer lets go of the series it holds, and the node of the image
    // data whose voxels it borrowed.
    void releaseSeriesWhenDone();
    // Requests held back until their series is loaded.
    size_t heldRequestCount() const { return heldRequests.size(); }
    // Applies a copy of the preset, with the node's background, to the view:
    // the preset's colours and window replace any colour table or window
    // set before.
    void setPreset(const isVRPresetData* preset);
    // Sets the stop flag and waits until the render thread has ended (also
    // before its first frame). Safe to call more than once.
    void stopRenderThread();

    // Not owned; the engine thread calls its result callback with each
    // picture, which is freed when the callback returns.
    void setResultReceiver(IVSDK::CCallbackBase* receiver) { resultReceiver = receiver; }
    int getViewId() const { return viewId.load(); }
    bool isBusy() const { return busy.load(); }
    // Under the command lock: commands waiting or being applied (also those
    // waiting behind a request; engine thread), jobs not finished.
    size_t pendingCommandCount();
    size_t pendingJobCount();
    // The queued commands' types and payload texts, oldest first.
    std::vector<std::pair<int, std::string>> pendingCommands();
    // Background red, green, blue.
    void getBackground(int16_t rgb[3]);
    // Engine thread: the generation of the last picture handed to the
    // result receiver (0 before the first).
    uint32_t getDeliveredGeneration() const { return deliveredGeneration; }
    // The window the render thread last gave the renderer (a series'
    // default, a set or a shifted window); any thread.
    void getLastWindow(float& width, float& level) const;

    // A new series head with one slice record per slice, for
    // CImageViewerController::SetViewData; null for null image data and for
    // 8-bit and RGB data, which the renderer cannot show.
    //
    // The head comes from `new MED_STRUCT_SERIES`, the records from
    // `new MED_STRUCT_SLICE[count]()`: once handed to SetViewData the
    // renderer owns and frees both (freeSeries frees one never handed on).
    // The voxel block is only pointed at: the image data must stay alive
    // while a view shows it.
    //
    // For multi-phase data the block is the shown phase's. Data that is not
    // a single voxel block (a stack, or a volume kept as one buffer per
    // slice) gives null voxel and pixel addresses, which the renderer
    // refuses.
    static DUZEVORAROVUZUZ::MED_STRUCT_SERIES* toSeries(isImageData* image);
    static void freeSeries(DUZEVORAROVUZUZ::MED_STRUCT_SERIES* series);
    // The voxel block toSeries points at.
    static const void* shownVoxelBlock(isImageData* image);

    // A new render configuration for CImageViewerController::SetVRConfig
    // from the preset's first (table 0) or second (table 1) point table;
    // null for a null preset or another table. Counts outside 0..256 are
    // clamped. The caller frees it with `delete` after the call.
    static DUZEVORAROVUZUZ::KIS_VOLRENDER_CONFIG* toRenderConfig(const isVRPresetData* preset, int table);

    // Frame interval of the render thread, milliseconds.
    static constexpr uint32_t kFrameInterval = 16;
    // Longest wait of a camera change for the picture of the one before,
    // milliseconds.
    static constexpr uint32_t kCameraHold = 1000;

private:
    // A picture, or a job finished without one, on its way to the engine
    // thread.
    struct Result {
        VRResultImage* picture = nullptr;
        VRRenderJob* job = nullptr;
    };

    void renderLoop();
    void renderFrame();
    void applyCommands();
    // Render thread: a camera change waits for the previous one's picture.
    bool holdsCamera();
    static uint32_t nowMilliseconds();
    void applySetData(VRRenderJob* job);
    // Both tables, the render status cleared when asked, then the window
    // read back.
    void applyPreset(const isVRPresetData* preset, bool clearStatus);
    void readWindow();
    void postCreateView();
    // A render request waiting for its series' load to end.
    struct HeldRequest {
        // Retained; null: the end of the series (releaseSeriesWhenDone).
        isImageData* image = nullptr;
        isVRPresetData* preset = nullptr;  // owned copy, or null
        bool keepConfiguration = false;
        // Its own series was loading (not only an earlier request's).
        bool loading = false;
        // Configuration commands posted after it (see postCommand).
        std::vector<command*> after;
    };
    // Where the image's shown voxels stand: every slice in, or the reader's
    // load ended (slices that failed stay out); its reader still writing
    // them; or slices missing with no reader at all (none was loading, or
    // the reader was let go part-way).
    enum class LoadState { loaded, loading, noReader };
    static LoadState loadStateOf(isImageData* image);
    // Queues the request, or holds it while its series (or an earlier
    // request's) is loading. A null image is the end of the series.
    void request(isImageData* image, const isVRPresetData* preset, bool keepConfiguration);
    // A null image queues the end of the series. `after` (may be null) is
    // moved into the job.
    void queueRender(isImageData* image, const isVRPresetData* preset, bool keepConfiguration,
                     std::vector<command*>* after);
    // Queues the held requests whose series is in, oldest first, up to the
    // first still loading; one whose reader was let go before its load
    // ended is dropped: a part of a series is nothing to show.
    void sendHeldRequests();
    void dropHeldRequests();
    // Under the command lock: where a new command of the type goes (the
    // queue, or behind the newest request not yet queued; with
    // includeHeld false, behind the newest job only).
    std::vector<command*>& queueForLocked(int type, bool includeHeld = true);
    // Releases a command that was never applied (and a setConfig's preset).
    static void discardCommand(command* unapplied);
    // Under the command lock.
    void queueSetDataLocked(VRRenderJob* job);
    void finishFrontJobLocked(VRRenderJob* job);
    void deliverResult();
    void pushResult(const Result& result);
    void freeJob(VRRenderJob* job);
    void dropQueues();
    static void freePicture(VRResultImage* picture);
    // Every pixel over the background, alpha 255.
    static void compositeOver(VRResultImage* image, const int16_t shade[3]);
    static void writeThumbnail(const VRResultImage* image, const isVRPresetData& preset);

    // View rectangle in pixels.
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::atomic<int32_t> viewId{-1};
    std::atomic<bool> stop{false};
    std::atomic<bool> busy{false};
    // A command taken off the queue and not yet applied (command lock).
    bool applyingCommand = false;
    std::vector<command*> commands;
    std::recursive_mutex commandLock;
    uint32_t lastFrameTime = 0;
    uint32_t currentFrameTime = 0;
    uint32_t frameInterval = kFrameInterval;
    int32_t threadState = 0;
    std::thread renderThread;
    std::list<Result> results;
    std::mutex resultLock;
    std::atomic<cocos2d::Scheduler*> scheduler{nullptr};
    IVSDK::CCallbackBase* resultReceiver = nullptr;
    void* subView = nullptr;
    DUZEVORAROVUZUZ::parentViewInfo viewInfo{};
    // Pictures the renderer has delivered; render thread: the camera hold.
    std::atomic<uint32_t> pictureCount{0};
    bool cameraHeld = false;
    uint32_t heldPictures = 0;
    uint32_t heldSince = 0;
    // Render thread: the series the renderer holds (0: none).
    uint32_t currentSeriesId = 0;
    const void* currentVoxelBlock = nullptr;
    // Engine thread: the series of the newest request, and the image data
    // whose voxels the renderer borrows (retained).
    uint32_t requestedSeriesId = 0;
    const void* requestedVoxelBlock = nullptr;
    isImageData* shownImage = nullptr;
    uint32_t deliveredGeneration = 0;
    std::list<VRRenderJob*> jobs;
    bool idle = true;
    // Engine thread: requests waiting for their series, oldest first.
    std::vector<HeldRequest> heldRequests;
    // Written by the render thread, read by getLastWindow.
    std::atomic<float> lastWindowWidth{255.0f};
    std::atomic<float> lastWindowLevel{127.5f};
    // Guarded by the command lock.
    int16_t background[3] = {0, 0, 0};
};

// One render request.
struct VRRenderJob {
    // Engine thread only: retained until the job is freed there.
    isImageData* image = nullptr;
    // The series the job shows: reference id of the image data and its
    // shown voxel block.
    uint32_t seriesId = 0;
    const void* voxelBlock = nullptr;
    // A new series to load (owned until handed to the renderer), or null
    // when the series is the one requested before.
    DUZEVORAROVUZUZ::MED_STRUCT_SERIES* series = nullptr;
    // The image data gives no series (8-bit, RGB): the job ends at once.
    bool noSeries = false;
    // The render thread handed the job's series to the renderer.
    bool newSeries = false;
    // Owned copy, or null.
    isVRPresetData* preset = nullptr;
    // The preset is the default one made from the series window.
    bool clearStatus = false;
    // Another phase of the series shown: the view keeps its preset, window
    // and colour table.
    bool keepConfiguration = false;
    // Set under the command lock: setData queued, setData applied, and the
    // renderer's generation once applied.
    bool queued = false;
    bool applied = false;
    uint32_t generation = 0;
    // Window of the new series' first slice record.
    float seriesWindowWidth = 255.0f;
    float seriesWindowCenter = 127.5f;
    // Commands that change the view's configuration, posted after this
    // request and before its setData was queued: queued right behind it.
    std::vector<MedicalViewNode::command*> after;
};

// Posts NOTIFY_VR_IMAGE_READY for a thumbnail file to the requester: text
// the path, buffer a malloc'd copy of the preset owned by the payload. Any
// thread; nothing when the notification centre is gone.
void announceThumbnail(const std::string& path, const isVRPresetData& preset, uint32_t requesterId);

}  // namespace isImageSDK
