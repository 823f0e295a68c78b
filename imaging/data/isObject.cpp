#include "imaging/data/isObject.h"

namespace isImageSDK {

bool isObject::init()
{
    id = -1;
    name.clear();
    return true;
}

}  // namespace isImageSDK
