#include "nsui/io/platform/NSDialogs.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <filesystem>

#include "CCUserDefault.h"

extern char** environ;

namespace NSUI {

namespace {

constexpr char kFolderChooser[] = "zenity";
constexpr char kPathOrFileChooser[] = "yad";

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

// The chooser opens in a remembered folder, or in the folder of a remembered
// file with that file selected.
std::string startingPoint(const std::string& remembered)
{
    std::error_code ec;
    if (remembered.back() != '/' && std::filesystem::is_directory(remembered, ec))
        return remembered + "/";
    return remembered;
}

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
    std::vector<std::string> arguments = {"--file", std::string("--title=") + title, "--width=800",
                                          "--height=540", "--button=gtk-cancel:1", "--button=gtk-ok:0"};
    if (!remembered.empty())
        arguments.push_back("--filename=" + startingPoint(remembered));
    bool started = false;
    std::string chosen = runChooser(kPathOrFileChooser, arguments, &started);
    if (!started)
        return chooseFolder(title, key);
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
