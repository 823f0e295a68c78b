#include "shell/programSites.h"

#include <string>

#include "browse/browseSites.h"
#include "viewer/viewerSites.h"

namespace programSites {

void fill()
{
    // The viewer sits below the browsing scenes: its favourites button and
    // its usage events go where the patient list's go, so both reach the
    // same favourites scene and the same statistics once those are there.
    viewerSites::Sites& viewer = viewerSites::sites();
    viewer.favoritesScene = [] { return browseSites::pages().favoritesScene(); };
    viewer.recordUsage = [](int type, const std::string& value) { browseSites::recordUsage()(type, value); };
}

}  // namespace programSites
