#include "nsui/NSSingletons.h"

#include "nsui/NSUtils.h"

namespace NSUI {

void purgeSingletons() {
    // The shared formatting buffer goes last: the steps before may format.
    releaseFormatBuffer();
}

}  // namespace NSUI
