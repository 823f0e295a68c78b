// Clean-up of the toolkit's process-wide singletons at exit.
#pragma once

namespace NSUI {

// Releases the toolkit's singletons; called once by the application's final
// clean-up.
void purgeSingletons();

}  // namespace NSUI
