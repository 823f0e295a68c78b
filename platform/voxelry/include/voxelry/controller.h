// voxelry: a multi-threaded CPU volume ray caster behind a view controller.
//
// Contract
// - The controller is a process-wide instance. getInstance makes it on first
//   use. Every thread that calls InitializeView holds one reference, taken
//   in the same step that finds (or makes) the instance; destroyInstance from
//   such a thread gives it back (from any other thread it changes nothing).
//   The instance and its worker pool go with the last reference, so a thread
//   uses the instance only between its InitializeView and its
//   destroyInstance, and fetches it with getInstance after InitializeView.
// - Views draw into memory, never into a window. Ids start at 1. A view is
//   polled by the thread that created it (executeEvent) or by whoever calls
//   Render for it; finished pictures are delivered on that thread.
// - Series: SetViewData takes ownership of the head and its slice records (see
//   records.h) and borrows the voxel block. Geometry: dimensions from the head
//   and record 0; spacing from the record's millimetre extents over columns
//   and rows and the head's slice distance; row and column directions from the
//   cosines; slice direction from the centres of records 0 and 1 (row x column
//   for a single slice); origin from record 0's centre. 8-bit and RGB volumes
//   have no pixel code and cannot be shown.
// - Render modes: 2 composites front to back through transfer-function table
//   0 (table 1 is stored and not used), 0 is maximum intensity coloured
//   through the window and the colour table (a grey ramp without one).
//   A point's opacity is that of a 1-mm path; a sample at step s mm uses
//   1 - (1 - a)^(s / 1 mm). Rays stop early above an opacity of 0.98.
// - Window: after a configuration GetWWWL answers width = last point value -
//   first point value and level = their midpoint. SetWWWL remaps the transfer
//   function v' = L + (v - Lref) * W / Wref; SetVRClut replaces the colours
//   by the colour-table entry of the sample's window index. ClearRenderStatus
//   drops both; a new configuration of table 0 drops the window.
// - Camera: orthographic; z = normalise(position - focal point),
//   x = normalise(up x z), y = z x x; parallel scale = half the picture height
//   in millimetres. Near and far planes do not clip: the whole volume is
//   traversed. Without a camera: focal point at the volume centre, looking
//   along the column direction from its opposite side, the volume's normal
//   (row x column) as view-up, parallel scale 0.55 x the largest extent.
// - Frames: Render starts a frame when the view changed since its last
//   picture and none is in flight; the frame runs on the pool in row tiles.
//   A change while a frame runs abandons it. Every Render that finds the view
//   changed therefore yields exactly one picture, for the newest state; an idle
//   view yields none. A view without a series yields a transparent picture.
// - Pictures carry the generation of the state they show; GetRenderGeneration
//   reports the generation of the latest change.
// - Level of detail (larger is coarser): at most 0.5 is final quality (full
//   size, step = half the smallest spacing). Above, with L = clamp(LOD, 1, 5):
//   the picture is computed at (w / d) x (h / d), d = 1 + round(L), with
//   step (1 + (L - 1) / 4) x the smallest spacing and upscaled bilinearly.
//   An interaction frame slower than 120 ms raises d by one for the next one
//   (at most 8); a final-quality frame resets it.
// - Threads: max(1, cores - 1) workers; VOXELRY_THREADS overrides the count.
#pragma once

#include <cstdint>

#include "voxelry/callback.h"
#include "voxelry/records.h"

namespace DUZEVORAROVUZUZ {

// Diagnostics of a view's last delivered frame.
struct VRFrameInfo {
    int internalWidth = 0;   // size the rays were cast at
    int internalHeight = 0;
    double stepMm = 0;       // sample distance along the rays
    int divisor = 1;         // picture size / internal size
    double milliseconds = 0; // wall time from start to the last tile
    uint32_t generation = 0;
};

class CImageViewerController {
public:
    static CImageViewerController* getInstance();
    static void destroyInstance();

    // Static: it works on the current instance (made when there is none) and
    // never on a pointer fetched before, so getInstance()->InitializeView(...)
    // is safe even when that pointer's instance has gone in between.
    static bool InitializeView(const parentViewInfo* info);
    int CreateSingleVRView(const parentViewInfo* info);
    void MoveView(int view, int x, int y, int width, int height);
    void RemoveView(int view, bool destroy);

    void SetViewData(int view, MED_STRUCT_SERIES* series);
    void RegisterVRResultCallBack(int view, IVSDK::CCallbackBase* callback);
    void SetMouseAction(int view, KIE_MouseButton button, KIE_BrowserMouseAction action);

    void SetVRConfig(int view, int table, const KIS_VOLRENDER_CONFIG* config);
    void ClearRenderStatus(int view);
    void GetWWWL(int view, int* width, int* level);
    void SetWWWL(int view, int width, int level);
    void SetVRClut(int view, const unsigned char* rgbTable768);
    void SetCamera(int view, const KIS_Status_CameraProperty* camera);
    void SetVRLOD(int view, double lod);

    void executeEvent();
    void Render(int view);

    uint32_t GetRenderGeneration(int view);
    bool GetLastFrameInfo(int view, VRFrameInfo* info);

    struct Impl;

private:
    CImageViewerController();
    ~CImageViewerController();
    CImageViewerController(const CImageViewerController&) = delete;
    CImageViewerController& operator=(const CImageViewerController&) = delete;

    Impl* impl_;
};

} // namespace DUZEVORAROVUZUZ
