#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "cocostudio/CocoStudio.h"
#include "ui/CocosGUI.h"

namespace uitest {

// The test fixtures' folder (on the search paths for the whole run).
inline std::string fixtures() { return std::string(ORVEXA_SOURCE_DIR) + "/tests/viewkit_ui/fixtures/"; }

// A fresh running scene, drawn once.
cocos2d::Scene* freshScene();
// Draws n frames.
void frames(int n = 1);
// A finger at a design point (y up): press, optional moves, release.
void press(const cocos2d::Vec2& p);
void moveTo(const cocos2d::Vec2& p);
void release(const cocos2d::Vec2& p);
void click(const cocos2d::Vec2& p);

struct Frame
{
    int width = 0, height = 0;
    std::vector<unsigned char> rgba; // rows from the top
    const unsigned char* at(int x, int yFromBottom) const
    {
        return &rgba[(size_t(height - 1 - yFromBottom) * size_t(width) + size_t(x)) * 4];
    }
};
// Reads the last frame back; also writes it to the build folder as name.png.
Frame readFrame(const std::string& name = "");
bool near(const unsigned char* px, int r, int g, int b, int tol = 3);
// A temporary folder under the build tree.
std::string tempDir(const char* tag);
void writeFile(const std::string& path, const std::string& bytes);

} // namespace uitest
