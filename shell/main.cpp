// The program's entry: no command line is read.
#include <memory>

#include <sqlite3.h>

#include "browse/patientList.h"
#include "shell/AppDelegate.h"
#include "shell/ShellServices.h"

namespace {

// The program's services: the first scene is the patient list.
class ProgramServices : public ShellServices {
public:
    cocos2d::Scene* createFirstScene() override
    {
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
    return cocos2d::Application::getInstance()->run();
}
