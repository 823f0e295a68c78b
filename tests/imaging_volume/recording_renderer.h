// A renderer for the bridge's tests: every call is logged and forwarded to
// the real renderer, and every picture is kept as the renderer made it
// (straight colours, before the bridge composites it) with its generation.
//
// InitializeView can be held at a gate, so that a test can queue commands
// before the render thread runs its first frame.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "imaging/volume/isVRRenderer.h"

namespace vrtest {

struct Call {
    Call() = default;
    Call(std::string callName, int callView, std::vector<double> callNumbers = {})
        : name(std::move(callName)), view(callView), numbers(std::move(callNumbers))
    {
    }
    std::string name;
    int view = 0;
    // Numeric arguments (and results: GetWWWL's window, GetRenderGeneration).
    std::vector<double> numbers;
    // SetVRConfig: a copy of the configuration; SetCamera: of the camera.
    std::shared_ptr<DUZEVORAROVUZUZ::KIS_VOLRENDER_CONFIG> config;
    std::shared_ptr<DUZEVORAROVUZUZ::KIS_Status_CameraProperty> camera;
    // SetVRClut: a copy of the 768-byte table.
    std::vector<uint8_t> table;
    bool nullSeries = false;
};

struct StraightPicture {
    int view = 0;
    int width = 0;
    int height = 0;
    uint32_t generation = 0;
    std::vector<uint8_t> rgba;
};

class RecordingRenderer : public isImageSDK::isVRRenderer {
public:
    RecordingRenderer();
    ~RecordingRenderer() override;

    // Installs this renderer for the bridge nodes (and removes it again).
    void install();
    void uninstall();

    // While closed, InitializeView waits.
    void closeGate();
    void openGate();

    std::vector<Call> calls();
    std::vector<Call> callsNamed(const std::string& name);
    size_t countNamed(const std::string& name);
    std::vector<StraightPicture> pictures();
    size_t pictureCount();

    bool InitializeView(const DUZEVORAROVUZUZ::parentViewInfo* info) override;
    int CreateSingleVRView(const DUZEVORAROVUZUZ::parentViewInfo* info) override;
    void MoveView(int view, int x, int y, int width, int height) override;
    void RemoveView(int view, bool destroy) override;
    void SetViewData(int view, DUZEVORAROVUZUZ::MED_STRUCT_SERIES* series) override;
    void RegisterVRResultCallBack(int view, IVSDK::CCallbackBase* callback) override;
    void SetMouseAction(int view, DUZEVORAROVUZUZ::KIE_MouseButton button,
                        DUZEVORAROVUZUZ::KIE_BrowserMouseAction action) override;
    void SetVRConfig(int view, int table, const DUZEVORAROVUZUZ::KIS_VOLRENDER_CONFIG* config) override;
    void ClearRenderStatus(int view) override;
    void GetWWWL(int view, int* width, int* level) override;
    void SetWWWL(int view, int width, int level) override;
    void SetVRClut(int view, const unsigned char* rgbTable768) override;
    void SetCamera(int view, const DUZEVORAROVUZUZ::KIS_Status_CameraProperty* camera) override;
    void SetVRLOD(int view, double lod) override;
    void executeEvent() override;
    void Render(int view) override;
    uint32_t GetRenderGeneration(int view) override;
    void destroyInstance() override;

private:
    class Tap;
    void log(Call call);

    isImageSDK::isVRRenderer* real = nullptr;
    std::mutex mutex;
    std::condition_variable gateChanged;
    bool gateOpen = true;
    std::vector<Call> log_;
    std::vector<StraightPicture> pictures_;
    std::map<int, std::unique_ptr<Tap>> taps;
};

}  // namespace vrtest
