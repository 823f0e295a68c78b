// The program's entry: no command line is read.
#include <memory>

#include <sqlite3.h>

#include "browse/patientList.h"
#include "nsui/messaging/NSHttpClient.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "shell/AppDelegate.h"
#include "shell/ShellServices.h"
#include "shell/programSites.h"
#include "store/service/dataService.h"

namespace {

// The program's services: the first scene is the patient list.
class ProgramServices : public ShellServices {
public:
    cocos2d::Scene* createFirstScene() override
    {
        programSites::fill();
        cocos2d::Scene* scene = patientList::createScene();
        cocos2d::log("orvexa: start-up: first scene built");
        return scene;
    }
};

}  // namespace

int main(int, char**) {
    // Every database of the program is opened by one thread at a time; the
    // library is switched once, before any database opens.
    sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    setShellServices(std::make_unique<ProgramServices>());
    AppDelegate app;
    const int status = cocos2d::Application::getInstance()->run();
    // The final clean-up destroyed these; one that is there now was made
    // again by something that ran after it.
    if (NSUI::NSNotificationCenter::existingInstance())
        cocos2d::log("orvexa: made after the clean-up: the notification centre");
    if (NSUI::NSHttpClient::existingInstance()) cocos2d::log("orvexa: made after the clean-up: the HTTP client");
    if (dataService::hasInstance()) cocos2d::log("orvexa: made after the clean-up: the data service");
    return status;
}
