#include "recording_renderer.h"

#include <cstring>

using namespace DUZEVORAROVUZUZ;

namespace vrtest {

// Stands between the renderer and the bridge: keeps the straight picture,
// then hands it on.
class RecordingRenderer::Tap : public IVSDK::CCallbackBase {
public:
    Tap(RecordingRenderer* owner, int view, IVSDK::CCallbackBase* target) : owner(owner), view(view), target(target) {}
    void onRenderResult(int code, VRResultImage* image) override
    {
        if (image != nullptr) {
            StraightPicture picture;
            picture.view = view;
            picture.width = image->width;
            picture.height = image->height;
            picture.generation = image->generation;
            if (image->pixels != nullptr) {
                picture.rgba.assign(image->pixels, image->pixels + size_t(image->width) * size_t(image->height) * 4);
            }
            std::lock_guard<std::mutex> lock(owner->mutex);
            owner->pictures_.push_back(std::move(picture));
            Call call;
            call.name = "picture";
            call.view = view;
            call.numbers = {double(image->generation)};
            owner->log_.push_back(call);
        }
        if (target != nullptr) {
            target->onRenderResult(code, image);
        } else if (image != nullptr) {
            delete[] image->pixels;
            delete image;
        }
    }

    RecordingRenderer* owner;
    int view;
    IVSDK::CCallbackBase* target;
};

RecordingRenderer::RecordingRenderer() : real(isImageSDK::getVRRenderer()) {}

RecordingRenderer::~RecordingRenderer() { uninstall(); }

void RecordingRenderer::install() { isImageSDK::setVRRenderer(this); }

void RecordingRenderer::uninstall()
{
    if (isImageSDK::getVRRenderer() == this) {
        isImageSDK::setVRRenderer(nullptr);
    }
}

void RecordingRenderer::closeGate()
{
    std::lock_guard<std::mutex> lock(mutex);
    gateOpen = false;
}

void RecordingRenderer::openGate()
{
    std::lock_guard<std::mutex> lock(mutex);
    gateOpen = true;
    gateChanged.notify_all();
}

void RecordingRenderer::log(Call call)
{
    std::lock_guard<std::mutex> lock(mutex);
    log_.push_back(std::move(call));
}

std::vector<Call> RecordingRenderer::calls()
{
    std::lock_guard<std::mutex> lock(mutex);
    return log_;
}

std::vector<Call> RecordingRenderer::callsNamed(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Call> out;
    for (const Call& call : log_) {
        if (call.name == name) {
            out.push_back(call);
        }
    }
    return out;
}

size_t RecordingRenderer::countNamed(const std::string& name) { return callsNamed(name).size(); }

std::vector<StraightPicture> RecordingRenderer::pictures()
{
    std::lock_guard<std::mutex> lock(mutex);
    return pictures_;
}

size_t RecordingRenderer::pictureCount()
{
    std::lock_guard<std::mutex> lock(mutex);
    return pictures_.size();
}

bool RecordingRenderer::InitializeView(const parentViewInfo* info)
{
    {
        std::unique_lock<std::mutex> lock(mutex);
        gateChanged.wait(lock, [this] { return gateOpen; });
    }
    log({"InitializeView", 0, {double(info->window), double(info->width), double(info->height)}});
    return real->InitializeView(info);
}

int RecordingRenderer::CreateSingleVRView(const parentViewInfo* info)
{
    const int view = real->CreateSingleVRView(info);
    log({"CreateSingleVRView", view, {double(info->width), double(info->height)}});
    return view;
}

void RecordingRenderer::MoveView(int view, int x, int y, int width, int height)
{
    log({"MoveView", view, {double(x), double(y), double(width), double(height)}});
    real->MoveView(view, x, y, width, height);
}

void RecordingRenderer::RemoveView(int view, bool destroy)
{
    log({"RemoveView", view, {destroy ? 1.0 : 0.0}});
    real->RemoveView(view, destroy);
}

void RecordingRenderer::SetViewData(int view, MED_STRUCT_SERIES* series)
{
    Call call{"SetViewData", view,
              {series != nullptr ? double(series->sliceCount) : 0.0, series != nullptr ? double(series->voxels) : 0.0}};
    call.nullSeries = series == nullptr;
    log(call);
    real->SetViewData(view, series);
}

void RecordingRenderer::RegisterVRResultCallBack(int view, IVSDK::CCallbackBase* callback)
{
    log({"RegisterVRResultCallBack", view, {}});
    Tap* tap = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::unique_ptr<Tap>& slot = taps[view];
        slot.reset(new Tap(this, view, callback));
        tap = slot.get();
    }
    real->RegisterVRResultCallBack(view, tap);
}

void RecordingRenderer::SetMouseAction(int view, KIE_MouseButton button, KIE_BrowserMouseAction action)
{
    log({"SetMouseAction", view, {double(button), double(action)}});
    real->SetMouseAction(view, button, action);
}

void RecordingRenderer::SetVRConfig(int view, int table, const KIS_VOLRENDER_CONFIG* config)
{
    Call call{"SetVRConfig", view, {double(table)}};
    if (config != nullptr) {
        call.config = std::make_shared<KIS_VOLRENDER_CONFIG>();
        std::memcpy(call.config.get(), config, sizeof(KIS_VOLRENDER_CONFIG));
    }
    log(call);
    real->SetVRConfig(view, table, config);
}

void RecordingRenderer::ClearRenderStatus(int view)
{
    log({"ClearRenderStatus", view, {}});
    real->ClearRenderStatus(view);
}

void RecordingRenderer::GetWWWL(int view, int* width, int* level)
{
    real->GetWWWL(view, width, level);
    log({"GetWWWL", view, {double(*width), double(*level)}});
}

void RecordingRenderer::SetWWWL(int view, int width, int level)
{
    log({"SetWWWL", view, {double(width), double(level)}});
    real->SetWWWL(view, width, level);
}

void RecordingRenderer::SetVRClut(int view, const unsigned char* table)
{
    Call call{"SetVRClut", view, {table != nullptr ? double(table[0]) : -1.0}};
    if (table != nullptr) {
        call.table.assign(table, table + 768);
    }
    log(call);
    real->SetVRClut(view, table);
}

void RecordingRenderer::SetCamera(int view, const KIS_Status_CameraProperty* camera)
{
    Call call{"SetCamera", view, {}};
    if (camera != nullptr) {
        call.camera = std::make_shared<KIS_Status_CameraProperty>(*camera);
    }
    log(call);
    real->SetCamera(view, camera);
}

void RecordingRenderer::SetVRLOD(int view, double lod)
{
    log({"SetVRLOD", view, {lod}});
    real->SetVRLOD(view, lod);
}

void RecordingRenderer::executeEvent() { real->executeEvent(); }

void RecordingRenderer::Render(int view) { real->Render(view); }

uint32_t RecordingRenderer::GetRenderGeneration(int view)
{
    const uint32_t generation = real->GetRenderGeneration(view);
    log({"GetRenderGeneration", view, {double(generation)}});
    return generation;
}

void RecordingRenderer::destroyInstance()
{
    log({"destroyInstance", 0, {}});
    real->destroyInstance();
}

}  // namespace vrtest
