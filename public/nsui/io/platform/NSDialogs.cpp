#include "nsui/io/platform/NSDialogs.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "CCAutoreleasePool.h"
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
    if (!remembered.empty()) arguments.push_back("--filename=" + remembered + (remembered.back() == '/' ? "" : "/"));
    std::string chosen = runChooser(kFolderChooser, arguments);
    if (!chosen.empty()) remember(key, chosen);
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
    // yad counts negative positions from the right and bottom edges, and
    // refuses a position of 0 as a wrong argument (the chooser would not open
    // at all): a chooser larger than the window beside the screen's corner
    // stays one pixel inside it.
    const int x = std::max(1, left + (w - width) / 2);
    const int y = std::max(1, top + (h - height) / 2);
    return {"--posx=" + std::to_string(x), "--posy=" + std::to_string(y)};
}

std::atomic<bool> folderOnlyNoted{false};

// True on the engine's thread while the director has a window to keep alive.
bool onEngineThreadWithWindow()
{
    if (!cocos2d::Director::hasInstance()) return false;
    if (std::this_thread::get_id() != cocos2d::PoolManager::getInstance()->getEngineThreadId()) return false;
    cocos2d::GLView* view = cocos2d::Director::getInstance()->getOpenGLView();
    return view && view->getWindow();
}

// Appends what the descriptor has to the output; true at its end (or on an
// error). On a blocking descriptor it waits for the end.
bool readAvailable(int fd, std::string& output)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n > 0) {
            output.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
}

// Closes a chooser whose answer is no longer wanted and reaps it: SIGTERM,
// up to a second for it to end, then SIGKILL.
void endChooser(pid_t child, int outputFd)
{
    kill(child, SIGTERM);
    // The child's end is awaited on a process descriptor where the kernel
    // offers one, else on the end of its output.
    const int processFd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    struct pollfd wait = {processFd >= 0 ? processFd : outputFd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::string ignored;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        const int ready = poll(&wait, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        if (processFd >= 0 || readAvailable(outputFd, ignored)) break;
    }
    if (processFd >= 0) close(processFd);
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return;
    kill(child, SIGKILL);
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::string runChooser(const std::string& program, const std::vector<std::string>& arguments, bool* started)
{
    if (started) *started = false;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);

    std::vector<char*> argv;
    std::string name = program;
    argv.push_back(name.data());
    std::vector<std::string> copies = arguments;
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t child = -1;
    int spawned = posix_spawnp(&child, name.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return std::string();
    }
    if (started) *started = true;
    std::string output;
    bool answered = true;
    if (onEngineThreadWithWindow()) {
        // The program's window keeps drawing while the chooser is open, its
        // input held as under a modal dialog; a stop request or the window's
        // close gives up the choice and closes the chooser.
        fcntl(pipeFds[0], F_SETFL, fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
        bool ended = false;
        answered = cocos2d::Director::getInstance()->waitModally([&] {
            if (!ended) ended = readAvailable(pipeFds[0], output);
            return ended;
        });
        if (!answered) {
            endChooser(child, pipeFds[0]);
            close(pipeFds[0]);
            return std::string();  // given up
        }
    } else {
        while (!readAvailable(pipeFds[0], output)) {
        }
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::string();  // cancelled or failed
    if (!output.empty() && output.back() == '\n') output.pop_back();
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
    if (!remembered.empty()) arguments.push_back("--filename=" + startingPoint(remembered));
    bool started = false;
    std::string chosen = runChooser(kPathOrFileChooser, arguments, &started);
    if (!started) {
        if (!folderOnlyNoted.exchange(true))
            cocos2d::log("file chooser: yad is not installed; zenity's chooser stands in and offers folders only");
        return chooseFolder(title, key);
    }
    if (!chosen.empty()) remember(key, chosen);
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
