// The application's frame loop stopped by SIGTERM and SIGINT (in a child
// process, with a view without GL), and the arithmetic that keeps a window's
// frame inside the work area.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "cocos2d.h"

USING_NS_CC;

namespace {

// Reports its stages through a pipe: L launched, S service stop begun,
// T terminating.
class StopApp : public Application
{
public:
    StopApp(int fd, bool slowStop) : _fd(fd), _slowStop(slowStop) {}
    bool applicationDidFinishLaunching() override
    {
        auto* view = GLViewImpl::createWithMode("signals", Rect(0, 0, 64, 64), RenderMode::None);
        if (!view)
            return false;
        Director::getInstance()->setOpenGLView(view);
        Director::getInstance()->runWithScene(Scene::create());
        say('L');
        return true;
    }
    void applicationDidEnterBackground() override {}
    void applicationWillEnterForeground() override {}
    void applicationStopServices() override
    {
        say('S');
        if (_slowStop)
            sleep(10); // a stop that hangs; a second signal must end the process
    }
    void applicationWillTerminate() override { say('T'); }

private:
    void say(char c) { (void)!write(_fd, &c, 1); }
    int _fd;
    bool _slowStop;
};

struct Child
{
    pid_t pid = -1;
    int fd = -1;
};

Child startChild(bool slowStop)
{
    int fds[2];
    Child c;
    if (pipe(fds) != 0)
        return c;
    c.pid = fork();
    if (c.pid == 0) {
        close(fds[0]);
        int rc = 0;
        {
            StopApp app(fds[1], slowStop);
            rc = app.run();
        }
        _exit(rc);
    }
    close(fds[1]);
    c.fd = fds[0];
    return c;
}

// Reads one stage letter (blocks until the child writes or exits).
char nextStage(const Child& c)
{
    char s = 0;
    return read(c.fd, &s, 1) == 1 ? s : '-';
}

int exitStatus(const Child& c)
{
    int status = 0;
    waitpid(c.pid, &status, 0);
    close(c.fd);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(ApplicationStop, TermAndIntRunTheOrderlyStopAndExitZero)
{
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        Child c = startChild(false);
        ASSERT_GT(c.pid, 0);
        ASSERT_EQ(nextStage(c), 'L');
        kill(c.pid, sig);
        EXPECT_EQ(nextStage(c), 'S');
        EXPECT_EQ(nextStage(c), 'T');
        EXPECT_EQ(exitStatus(c), 0);
    }
}

TEST(ApplicationStop, ASecondSignalDuringTheStopEndsAtOnce)
{
    Child c = startChild(true);
    ASSERT_GT(c.pid, 0);
    ASSERT_EQ(nextStage(c), 'L');
    kill(c.pid, SIGTERM);
    ASSERT_EQ(nextStage(c), 'S');
    kill(c.pid, SIGTERM);
    EXPECT_EQ(nextStage(c), '-') << "the termination ran: the second signal was not taken";
    EXPECT_EQ(exitStatus(c), 128 + SIGTERM);
}

TEST(WindowPlacement, TheWholeFrameIsKeptInsideTheWorkArea)
{
    using P = GLView::Placement;
    const int frame[4] = {1, 20, 1, 5}; // left, top (title bar), right, bottom
    const int none[4] = {0, 0, 0, 0};
    const P screen{0, 0, 1280, 1024};
    const P panelled{0, 30, 1280, 964}; // a panel of 30 on top, 30 below
    struct Case
    {
        const char* what;
        P client;
        const int* extents;
        P area;
        P want;
    } cases[] = {
        {"already inside", {100, 50, 800, 600}, frame, screen, {100, 50, 800, 600}},
        {"first run at the corner: title bar below the top", {0, 0, 1280, 984}, frame, screen, {1, 20, 1278, 984}},
        {"saved far off the top left", {-500, -500, 900, 600}, frame, screen, {1, 20, 900, 600}},
        {"saved past the bottom right", {1000, 900, 900, 600}, frame, screen, {379, 419, 900, 600}},
        {"larger than the area: shrunk", {0, 0, 2000, 2000}, frame, screen, {1, 20, 1278, 999}},
        {"below a top panel", {0, 0, 800, 600}, frame, panelled, {1, 50, 800, 600}},
        {"above a bottom panel", {0, 500, 800, 600}, frame, panelled, {1, 389, 800, 600}},
        {"no window manager: the client is the frame", {-10, -10, 800, 600}, none, screen, {0, 0, 800, 600}},
        {"a second monitor's area", {0, 0, 800, 600}, frame, {1280, 0, 1024, 768}, {1281, 20, 800, 600}},
    };
    for (const Case& c : cases) {
        P got = GLView::fitFrameInArea(c.client, c.extents, c.area);
        EXPECT_EQ(got, c.want) << c.what << ": got " << got.left << "," << got.top << " " << got.width << "x"
                               << got.height;
    }
}

} // namespace
