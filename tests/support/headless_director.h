// The engine's director without a window, stepped one frame at a time with a
// fixed frame time, so that scheduled work and notifications are delivered
// at points the test chooses.
#pragma once

#include <functional>

namespace testsupport {

// Fixed frame time of the director (exact in binary), also given to a view
// when one is attached.
void headlessDirector(float frameTime = 0.25f);
// The same, with a windowless view of the given size (for code that asks the
// view for its frame size or design resolution).
void headlessDirectorWithView(int width, int height, float frameTime = 0.1f);
// Ends the director and its view; the next call above starts a new one.
void endDirector();

// Runs exactly one frame as the engine steps it (the window's events are
// polled when there is a window; nothing when the director has ended).
void stepFrame();
void stepFrames(int count);
// As the window does when the user resizes it: the design size (stretched
// over the view's frame), then the window-resized event; no frame is
// stepped. Touches injected afterwards take window pixels, which then
// differ from points.
void resizeWindow(float width, float height);
// Keeps the design size it finds and puts it back with resizeWindow when it
// goes (a failed check in between included).
class KeptWindowSize {
public:
    KeptWindowSize();
    ~KeptWindowSize();
    KeptWindowSize(const KeptWindowSize&) = delete;
    KeptWindowSize& operator=(const KeptWindowSize&) = delete;

private:
    float width = 0, height = 0;
};
// Steps frames until pred is true, pausing pauseMs between frames so that
// other threads (workers, peers) can progress; false after maxFrames frames.
// The one way tests step until something holds.
bool stepUntil(const std::function<bool()>& pred, int maxFrames = 10000, int pauseMs = 1);
// Waits without stepping until pred is true; false after timeoutMs. The
// default only catches a hang: a worker under the sanitizers on a loaded
// machine (two cores, many tests at once) can take well over 10 s.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 60000);

}  // namespace testsupport
