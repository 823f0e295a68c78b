#include "nsui/io/platform/NSDialogs.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>

#include "CCConsole.h"
#include "CCDirector.h"
#include "CCGLView.h"
#include "CCUserDefault.h"

extern char** environ;

namespace NSUI {

namespace {

constexpr char kFolderChooser[] = "zenity";
constexpr char kPathOrFileChooser[] = "yad";
constexpr int kPathOrFileWidth = 800, kPathOrFileHeight = 540;

void remember(const char* key, const std::string& chosen)
{
    cocos2d::UserDefault* settings = cocos2d::UserDefault::getInstance();
    settings->setStringForKey(key, chosen);
    settings->flush();
}

std::string chooseFolder(const char* title, const char* key)
{
    std::string remembered = cocos2d::UserDefault::getInstance()->getStringForKey(key, "");
    std::vector<std::string> arguments = {"--file-selection", "--directory", std::string("--title=") + title};
    if (!remembered.empty())
        arguments.push_back("--filename=" + remembered + (remembered.back() == '/' ? "" : "/"));
    std::string chosen = runChooser(kFolderChooser, arguments);
    if (!chosen.empty())
        remember(key, chosen);
    return chosen;
}

// Where the chooser starts: in the folder of a remembered file with that file
// selected, and likewise in the parent of a remembered folder with the folder
// itself selected, so that OK at once takes the folder again (opened inside
// it, the chooser would preselect its first entry, or nothing in an empty
// folder). yad opens any path that names a folder, so the folder is named
// through a step that does not exist and "..": yad's check finds no folder
// and hands the path to the file chooser, which reduces it to
// <parent>/<folder> and selects that entry in <parent>.
std::string startingPoint(const std::string& remembered)
{
    std::error_code ec;
    std::string folder = remembered;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!std::filesystem::is_directory(folder, ec)) return remembered;
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos || slash + 1 >= folder.size()) return folder + (folder == "/" ? "" : "/");
    const std::string parent = folder.substr(0, slash + 1);
    const std::string name = folder.substr(slash + 1);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string step = ".orvexa-chooser" + (attempt ? std::to_string(attempt) : std::string());
        if (!std::filesystem::exists(parent + step, ec) && !std::filesystem::is_symlink(parent + step, ec))
            return parent + step + "/../" + name;
    }
    return folder + "/";  // opens inside the folder
}

// yad's placement that centres its window over the program's window; none
// when the program has no visible window.
std::vector<std::string> centredOverProgramWindow(int width, int height)
{
    if (!cocos2d::Director::hasInstance()) return {};
    cocos2d::GLView* view = cocos2d::Director::getInstance()->getOpenGLView();
    int left = 0, top = 0, w = 0, h = 0;
    if (!view || !view->getWindowRect(left, top, w, h)) return {};
    // yad counts negative positions from the right and bottom edges.
    const int x = std::max(0, left + (w - width) / 2);
    const int y = std::max(0, top + (h - height) / 2);
    return {"--posx=" + std::to_string(x), "--posy=" + std::to_string(y)};
}

std::atomic<bool> folderOnlyNoted{false};

}  // namespace

std::string runChooser(const std::string& program, const std::vector<std::string>& arguments, bool* started)
{
    if (started)
        *started = false;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);

    std::vector<char*> argv;
    std::string name = program;
    argv.push_back(name.data());
    std::vector<std::string> copies = arguments;
    for (auto& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t child = -1;
    int spawned = posix_spawnp(&child, name.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string output;
    if (spawned == 0) {
        char buffer[4096];
        for (;;) {
            ssize_t n = read(pipeFds[0], buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            output.append(buffer, static_cast<size_t>(n));
        }
    }
    close(pipeFds[0]);
    if (spawned != 0)
        return std::string();
    if (started)
        *started = true;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::string();  // cancelled or failed
    size_t end = output.find('\n');
    if (end != std::string::npos)
        output.resize(end);
    return output;
}

std::string choosePathOrFile()
{
    const char* key = "__openPath__";
    const char* title = "Choose Path or File:";
    std::string remembered = cocos2d::UserDefault::getInstance()->getStringForKey(key, "");
    // yad's file chooser returns whatever row is selected when OK is pressed,
    // a file or a folder; a double click opens a folder or takes a file.
    std::vector<std::string> arguments = {"--file",
                                          std::string("--title=") + title,
                                          "--width=" + std::to_string(kPathOrFileWidth),
                                          "--height=" + std::to_string(kPathOrFileHeight),
                                          "--button=gtk-cancel:1",
                                          "--button=gtk-ok:0"};
    for (const std::string& placement : centredOverProgramWindow(kPathOrFileWidth, kPathOrFileHeight))
        arguments.push_back(placement);
    if (!remembered.empty())
        arguments.push_back("--filename=" + startingPoint(remembered));
    bool started = false;
    std::string chosen = runChooser(kPathOrFileChooser, arguments, &started);
    if (!started) {
        if (!folderOnlyNoted.exchange(true))
            cocos2d::log("file chooser: yad is not installed; zenity's chooser stands in and offers folders only");
        return chooseFolder(title, key);
    }
    if (!chosen.empty())
        remember(key, chosen);
    return chosen;
}

std::string chooseSavePath(bool fileDialog)
{
    if (fileDialog)
        return runChooser(kFolderChooser,
                          {"--file-selection", "--save", "--confirm-overwrite", "--file-filter=All Files | *"});
    return chooseFolder("Choose Path to Save:", "__savePath__");
}

}  // namespace NSUI
