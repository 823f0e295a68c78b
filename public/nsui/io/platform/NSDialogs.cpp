#include "nsui/io/platform/NSDialogs.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>

#include "CCUserDefault.h"

extern char** environ;

namespace NSUI {

namespace {

constexpr char kChooserProgram[] = "zenity";

std::string chooseFolder(const char* title, const char* key)
{
    cocos2d::UserDefault* settings = cocos2d::UserDefault::getInstance();
    std::string remembered = settings->getStringForKey(key, "");
    std::vector<std::string> arguments = {"--file-selection", "--directory", std::string("--title=") + title};
    if (!remembered.empty())
        arguments.push_back("--filename=" + remembered + (remembered.back() == '/' ? "" : "/"));
    std::string chosen = runChooser(arguments);
    if (!chosen.empty()) {
        settings->setStringForKey(key, chosen);
        settings->flush();
    }
    return chosen;
}

}  // namespace

std::string runChooser(const std::vector<std::string>& arguments)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);

    std::vector<char*> argv;
    std::string program = kChooserProgram;
    argv.push_back(program.data());
    std::vector<std::string> copies = arguments;
    for (auto& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t child = -1;
    int spawned = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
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
    return chooseFolder("Choose Path or File:", "__openPath__");
}

std::string chooseSavePath(bool fileDialog)
{
    if (fileDialog)
        return runChooser({"--file-selection", "--save", "--confirm-overwrite", "--file-filter=All Files | *"});
    return chooseFolder("Choose Path to Save:", "__savePath__");
}

}  // namespace NSUI
