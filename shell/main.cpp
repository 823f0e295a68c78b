// The program's entry: no command line is read.
#include <sqlite3.h>

#include "shell/AppDelegate.h"

int main(int, char**) {
    // Every database of the program is opened by one thread at a time; the
    // library is switched once, before any database opens.
    sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    AppDelegate app;
    return cocos2d::Application::getInstance()->run();
}
