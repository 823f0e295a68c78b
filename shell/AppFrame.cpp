#include "shell/AppFrame.h"

#include <cstdlib>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "nsui/UILocalConfig.h"

WindowRect firstRunWindowRect(const DesktopMetrics& m) {
    WindowRect rect;
    rect.left = 2 * m.frameWidth;
    rect.top = m.frameHeight + 2 * m.captionHeight;
    rect.width = m.displayWidth - 4 * m.frameWidth;
    rect.height = m.displayHeight - 3 * m.frameHeight - (m.screenHeight - m.workAreaBottom) -
                  2 * m.captionHeight - 40;
    // On a small desktop the subtractions leave nothing: take the work area.
    if (rect.width < 1) {
        rect.left = m.workAreaLeft;
        rect.width = m.workAreaWidth > 0 ? m.workAreaWidth : 960;
    }
    if (rect.height < 1) {
        rect.top = m.workAreaTop;
        const int workHeight = m.workAreaBottom - m.workAreaTop;
        rect.height = workHeight > 0 ? workHeight : 640;
    }
    return rect;
}

DesktopMetrics queryDesktopMetrics() {
    DesktopMetrics m;
    m.displayWidth = m.workAreaWidth = 960;
    m.displayHeight = m.screenHeight = m.workAreaBottom = 640 + 40;
    if (!glfwInit()) return m;
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!mode) return m;
    m.displayWidth = mode->width;
    m.displayHeight = mode->height;
    m.screenHeight = mode->height;
    int x = 0, y = 0, width = 0, height = 0;
    glfwGetMonitorWorkarea(monitor, &x, &y, &width, &height);
    if (width <= 0 || height <= 0) {
        x = 0;
        y = 0;
        width = mode->width;
        height = mode->height;
    }
    m.workAreaLeft = x;
    m.workAreaTop = y;
    m.workAreaWidth = width;
    m.workAreaBottom = y + height;
    // Decoration sizes are known only for a window that exists; the window
    // manager places the decorations around the requested client area.
    return m;
}

WindowRect savedOrFirstRunRect() {
    using NSUI::UILocalConfig;
    if (std::atoi(UILocalConfig::getLocalConfig("app_frame_inited", "0").c_str()) != 0) {
        WindowRect rect;
        rect.left = UILocalConfig::getLocalConfigInt("app_frame_inited_left", 0);
        rect.top = UILocalConfig::getLocalConfigInt("app_frame_inited_top", 0);
        rect.width = UILocalConfig::getLocalConfigInt("app_frame_inited_width", 960);
        rect.height = UILocalConfig::getLocalConfigInt("app_frame_inited_height", 640);
        // A damaged frame would leave the program without a window: one
        // with no area, or one the window system cannot make (X carries
        // positions and sizes as 16-bit values).
        auto within = [](int value, int least) { return value >= least && value <= kLargestWindowCoordinate; };
        if (within(rect.width, 1) && within(rect.height, 1) && within(rect.left, -kLargestWindowCoordinate) &&
            within(rect.top, -kLargestWindowCoordinate))
            return rect;
    }
    return firstRunWindowRect(queryDesktopMetrics());
}

double designScaleForDpi(float dpi) {
    const float perDot = 25.4f / dpi;
    double factor = static_cast<double>(perDot) / 0.2;
    if (factor > 1.0)
        factor = 1.0;
    else if (factor < 0.5)
        factor = 0.5;
    return factor;
}

cocos2d::Size designSizeForFrame(const cocos2d::Size& frame, float dpi) {
    const double factor = designScaleForDpi(dpi);
    return cocos2d::Size(static_cast<float>(static_cast<int>(frame.width * factor)),
                         static_cast<float>(static_cast<int>(frame.height * factor)));
}
