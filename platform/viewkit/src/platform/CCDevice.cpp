#include "CCDevice.h"
#include <cmath>
#include <sys/utsname.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include "CCDirector.h"
#include "CCGLView.h"

NS_CC_BEGIN

namespace {
int s_dpiOverride = 0;
std::string s_clipboard;
}

void Device::setDPIOverride(int dpi)
{
    s_dpiOverride = dpi;
}

int Device::getDPI()
{
    if (s_dpiOverride > 0)
        return s_dpiOverride;
    if (!Director::hasInstance())
        return 96;
    GLView* view = Director::getInstance()->getOpenGLView();
    if (!view || !view->getWindow())
        return 96;
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    if (!monitor)
        return 96;
    const GLFWvidmode* mode = glfwGetVideoMode(monitor);
    int widthMM = 0, heightMM = 0;
    glfwGetMonitorPhysicalSize(monitor, &widthMM, &heightMM);
    if (!mode || widthMM <= 0 || mode->width <= 0)
        return 96;
    return int(std::lround(mode->width / (widthMM / 25.4)));
}

std::string Device::getDeviceInfo()
{
    struct utsname u;
    if (uname(&u) != 0)
        return "Linux";
    return std::string(u.sysname) + " " + u.release + " " + u.machine + " " + u.nodename;
}

std::string Device::getClipBoardText()
{
    if (Director::hasInstance()) {
        if (GLView* view = Director::getInstance()->getOpenGLView())
            return view->getClipboardText();
    }
    return s_clipboard;
}

void Device::setClipBoardText(const std::string& text)
{
    if (Director::hasInstance()) {
        if (GLView* view = Director::getInstance()->getOpenGLView()) {
            view->setClipboardText(text);
            return;
        }
    }
    s_clipboard = text;
}

NS_CC_END
