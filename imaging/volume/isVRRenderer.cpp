#include "imaging/volume/isVRRenderer.h"

#include <atomic>

#include "voxelry/controller.h"

namespace isImageSDK {

using namespace DUZEVORAROVUZUZ;

namespace {

// Every call goes to the controller's process-wide instance.
class ControllerRenderer : public isVRRenderer {
public:
    static CImageViewerController* controller() { return CImageViewerController::getInstance(); }

    // Finds (or makes) the instance and holds it in one step.
    bool InitializeView(const parentViewInfo* info) override { return CImageViewerController::InitializeView(info); }
    int CreateSingleVRView(const parentViewInfo* info) override { return controller()->CreateSingleVRView(info); }
    void MoveView(int view, int x, int y, int width, int height) override
    {
        controller()->MoveView(view, x, y, width, height);
    }
    void RemoveView(int view, bool destroy) override { controller()->RemoveView(view, destroy); }
    void SetViewData(int view, MED_STRUCT_SERIES* series) override { controller()->SetViewData(view, series); }
    void RegisterVRResultCallBack(int view, IVSDK::CCallbackBase* callback) override
    {
        controller()->RegisterVRResultCallBack(view, callback);
    }
    void SetMouseAction(int view, KIE_MouseButton button, KIE_BrowserMouseAction action) override
    {
        controller()->SetMouseAction(view, button, action);
    }
    void SetVRConfig(int view, int table, const KIS_VOLRENDER_CONFIG* config) override
    {
        controller()->SetVRConfig(view, table, config);
    }
    void ClearRenderStatus(int view) override { controller()->ClearRenderStatus(view); }
    void GetWWWL(int view, int* width, int* level) override { controller()->GetWWWL(view, width, level); }
    void SetWWWL(int view, int width, int level) override { controller()->SetWWWL(view, width, level); }
    void SetVRClut(int view, const unsigned char* table) override { controller()->SetVRClut(view, table); }
    void SetCamera(int view, const KIS_Status_CameraProperty* camera) override
    {
        controller()->SetCamera(view, camera);
    }
    void SetVRLOD(int view, double lod) override { controller()->SetVRLOD(view, lod); }
    void executeEvent() override { controller()->executeEvent(); }
    void Render(int view) override { controller()->Render(view); }
    uint32_t GetRenderGeneration(int view) override { return controller()->GetRenderGeneration(view); }
    void destroyInstance() override { CImageViewerController::destroyInstance(); }
};

ControllerRenderer gControllerRenderer;
std::atomic<isVRRenderer*> gInstalled{nullptr};

}  // namespace

isVRRenderer* getVRRenderer()
{
    isVRRenderer* installed = gInstalled.load();
    return installed != nullptr ? installed : &gControllerRenderer;
}

void setVRRenderer(isVRRenderer* renderer) { gInstalled.store(renderer); }

}  // namespace isImageSDK
