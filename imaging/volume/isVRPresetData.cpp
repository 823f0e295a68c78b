#include "imaging/volume/isVRPresetData.h"

#include <cstring>

namespace isImageSDK {

isVRPresetData::isVRPresetData()
{
    // Padding included, so that copies of equal presets compare equal byte
    // for byte.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    vrtype = 1;
    type = 1;
    opacityFun = 1;
    diffuse = 0.9f;
    ambient = 0.15f;
    specular = 0.3f;
    specularPower = 15.0f;
}

}  // namespace isImageSDK
