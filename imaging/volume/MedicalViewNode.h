// The bridge between the imaging SDK and the voxelry volume renderer.
//
// For now it holds the two conversions that turn the SDK's data into the
// renderer's input records. They keep no state and run on whichever thread
// talks to the renderer.
#pragma once

#include "voxelry/records.h"
#include "imaging/volume/isVRPresetData.h"

namespace isImageSDK {

class isImageData;

class MedicalViewNode {
public:
    // A new series head with one slice record per slice, for
    // CImageViewerController::SetViewData; null for null image data and for
    // 8-bit and RGB data, which the renderer cannot show.
    //
    // The head comes from `new MED_STRUCT_SERIES`, the records from
    // `new MED_STRUCT_SLICE[count]()`: once handed to SetViewData the
    // renderer owns and frees both. The voxel block is only pointed at: the
    // image data must stay alive while a view shows it.
    //
    // For multi-phase data the block is the shown phase's. Data that is not
    // a single voxel block (a stack, or a volume kept as one buffer per
    // slice) gives null voxel and pixel addresses, which the renderer
    // refuses.
    static DUZEVORAROVUZUZ::MED_STRUCT_SERIES* toSeries(isImageData* image);

    // A new render configuration for CImageViewerController::SetVRConfig
    // from the preset's first (table 0) or second (table 1) point table;
    // null for a null preset or another table. Counts outside 0..256 are
    // clamped. The caller frees it with `delete` after the call.
    static DUZEVORAROVUZUZ::KIS_VOLRENDER_CONFIG* toRenderConfig(const isVRPresetData* preset, int table);
};

}  // namespace isImageSDK
