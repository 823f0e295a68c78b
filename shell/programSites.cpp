#include "shell/programSites.h"

#include <string>

#include "browse/browseSites.h"
#include "browse/selectSeries.h"
#include "cloud/statApplication.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "shell/config/usageEvents.h"
#include "viewer/imageViewerPC.h"
#include "viewer/viewerSites.h"

namespace programSites {

void fill()
{
    // The viewer sits below the browsing scenes: its favourites button goes
    // where the patient list's goes, so both reach the same favourites scene.
    viewerSites::Sites& viewer = viewerSites::sites();
    viewer.favoritesScene = [] { return browseSites::pages().favoritesScene(); };
    // The series picker over the viewer scene, which receives the chosen
    // series.
    viewer.seriesPicker = [](imageViewerPC* scene) {
        if (auto* window = selectSeries::createWindow(scene)) scene->addChild(window);
    };
    // Every screen's usage events go to the statistics recorder while it
    // runs (the start-up makes it; after the service stop, events of scenes
    // that are still cleaned up are not recorded).
    usageEvents::setSink([](int type, const std::string& value) {
        if (statApplication* recorder = statApplication::existingInstance()) recorder->record(uint32_t(type), value);
    });
}

}  // namespace programSites
