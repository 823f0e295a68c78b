// The program's entry: no command line is read.
#include <cstdio>
#include <memory>

#include <sqlite3.h>

#include "CCFileUtils.h"
#include "browse/patientList.h"
#include "nsui/messaging/NSHttpClient.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "shell/AppDelegate.h"
#include "shell/DataFolderLock.h"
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

int main(int, char**)
{
    // A second program on the same data folder ends here, before it touches
    // the store: the first one's window is the one to use.
    const std::string folder = cocos2d::FileUtils::getInstance()->getWritablePath();
    DataFolderLock lock;
    switch (lock.claim(folder)) {
    case DataFolderLock::Claim::Taken: break;
    case DataFolderLock::Claim::HeldElsewhere:
        fprintf(stderr, "orvexa: the data folder %s is %s (process %ld); this one ends\n", folder.c_str(),
                lock.why().c_str(), lock.holder());
        return 1;
    case DataFolderLock::Claim::Unavailable:
        // A folder where no lock can be made (a file system without locks):
        // the program runs as it would without the check.
        fprintf(stderr, "orvexa: %s; the data folder is not guarded against a second program\n", lock.why().c_str());
        break;
    }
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
