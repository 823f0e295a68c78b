// The calls the bridge node makes into the volume renderer, behind a small
// interface: the program's forwards each call to the renderer's controller,
// tests install one that records the calls.
//
// Every call but destroyInstance names a view; the calls are made on the
// bridge's render thread (see MedicalViewNode).
#pragma once

#include <cstdint>

#include "voxelry/callback.h"
#include "voxelry/records.h"

namespace isImageSDK {

class isVRRenderer {
public:
    virtual ~isVRRenderer() = default;

    virtual bool InitializeView(const DUZEVORAROVUZUZ::parentViewInfo* info) = 0;
    virtual int CreateSingleVRView(const DUZEVORAROVUZUZ::parentViewInfo* info) = 0;
    virtual void MoveView(int view, int x, int y, int width, int height) = 0;
    virtual void RemoveView(int view, bool destroy) = 0;
    virtual void SetViewData(int view, DUZEVORAROVUZUZ::MED_STRUCT_SERIES* series) = 0;
    virtual void RegisterVRResultCallBack(int view, IVSDK::CCallbackBase* callback) = 0;
    virtual void SetMouseAction(int view, DUZEVORAROVUZUZ::KIE_MouseButton button,
                                DUZEVORAROVUZUZ::KIE_BrowserMouseAction action) = 0;
    virtual void SetVRConfig(int view, int table, const DUZEVORAROVUZUZ::KIS_VOLRENDER_CONFIG* config) = 0;
    virtual void ClearRenderStatus(int view) = 0;
    virtual void GetWWWL(int view, int* width, int* level) = 0;
    virtual void SetWWWL(int view, int width, int level) = 0;
    virtual void SetVRClut(int view, const unsigned char* rgbTable768) = 0;
    virtual void SetCamera(int view, const DUZEVORAROVUZUZ::KIS_Status_CameraProperty* camera) = 0;
    virtual void SetVRLOD(int view, double lod) = 0;
    virtual void executeEvent() = 0;
    virtual void Render(int view) = 0;
    // The generation of the view's latest change; pictures carry the
    // generation of the state they show.
    virtual uint32_t GetRenderGeneration(int view) = 0;
    // Gives back the calling thread's hold on the renderer.
    virtual void destroyInstance() = 0;
};

// The renderer the bridge nodes use: the installed one, else the one that
// forwards to CImageViewerController. Any thread.
isVRRenderer* getVRRenderer();
// Installs a renderer (not owned; it must outlive every render thread that
// uses it); null restores the controller. Set it before starting views.
void setVRRenderer(isVRRenderer* renderer);

}  // namespace isImageSDK
