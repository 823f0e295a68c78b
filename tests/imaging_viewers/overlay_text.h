// The shown text of a cell's overlay item, for the overlay tests.
#pragma once

#include <string>

#include "imaging/actors/isActorManager.h"
#include "imaging/actors/isActorOverlay.h"
#include "imaging/actors/isNodeOverlay.h"
#include "imaging/viewers/isViewerImage.h"

// The text of the first text item with the id, "<none>" without one.
inline std::string overlayItemText(isImageSDK::isViewerImage* cell, int id)
{
    using namespace isImageSDK;
    auto* overlay = dynamic_cast<isActorOverlay*>(cell->getActorManager()->getOverlay());
    if (!overlay)
        return "<none>";
    for (isNodeOverlay* item : overlay->getItems())
        if (item->id == id && item->kind == isNodeOverlay::kText)
            return static_cast<isNodeOverlayText*>(item)->getString();
    return "<none>";
}
