#pragma once
// One offscreen view for the whole test binary (run under xvfb-run).
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "cocos2d.h"

namespace vktest {

class OffscreenEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        using namespace cocos2d;
        Director* d = Director::getInstance();
        auto* view = GLViewImpl::createWithMode("viewkit test", Rect(0, 0, 960, 640), RenderMode::Offscreen);
        ASSERT_NE(view, nullptr) << "no offscreen GL view (is there an X display?)";
        d->setOpenGLView(view);
        view->setDesignResolutionSize(960, 640, ResolutionPolicy::FIXED_HEIGHT);
        d->setFixedDeltaTime(1.0f / 60);
    }
    void TearDown() override
    {
        using namespace cocos2d;
        if (Director::hasInstance())
            Director::getInstance()->purgeDirector();
    }
};

// Makes scene the running one and draws two frames.
inline void show(cocos2d::Scene* scene)
{
    auto* d = cocos2d::Director::getInstance();
    if (d->getRunningScene())
        d->replaceScene(scene);
    else
        d->runWithScene(scene);
    d->stepFrames(2);
}

// RGBA of the frame, rows from the top.
struct Frame
{
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    // GL convention: y from the bottom.
    const unsigned char* at(int x, int yFromBottom) const
    {
        return &rgba[(size_t(height - 1 - yFromBottom) * size_t(width) + size_t(x)) * 4];
    }
};

inline Frame readFrame()
{
    Frame f;
    cocos2d::Image* img = cocos2d::Director::getInstance()->readFramePixels();
    if (!img)
        return f;
    f.width = img->getWidth();
    f.height = img->getHeight();
    f.rgba.assign(img->getData(), img->getData() + img->getDataLen());
    delete img;
    return f;
}

inline bool near(const unsigned char* px, int r, int g, int b, int tol = 2)
{
    return std::abs(px[0] - r) <= tol && std::abs(px[1] - g) <= tol && std::abs(px[2] - b) <= tol;
}

// Writes an 8-bit RGBA PNG with Python's zlib (independent of our encoder).
// pixels: rows from the top.
inline bool writePngWithPython(const std::string& path, int w, int h, const std::vector<unsigned char>& rgba)
{
    std::string hex;
    static const char* digits = "0123456789abcdef";
    for (unsigned char c : rgba) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    std::string script = "import zlib,struct,sys\n"
        "w,h=" + std::to_string(w) + "," + std::to_string(h) + "\n"
        "d=bytes.fromhex('" + hex + "')\n"
        "raw=b''.join(b'\\x00'+d[y*w*4:(y+1)*w*4] for y in range(h))\n"
        "def ch(t,b):\n"
        "    c=struct.pack('>I',len(b))+t+b\n"
        "    return c+struct.pack('>I',zlib.crc32(t+b)&0xffffffff)\n"
        "png=b'\\x89PNG\\r\\n\\x1a\\n'+ch(b'IHDR',struct.pack('>IIBBBBB',w,h,8,6,0,0,0))+ch(b'IDAT',zlib.compress(raw))+ch(b'IEND',b'')\n"
        "open(sys.argv[1],'wb').write(png)\n";
    std::string scriptPath = path + ".py";
    FILE* f = fopen(scriptPath.c_str(), "wb");
    if (!f)
        return false;
    fwrite(script.data(), 1, script.size(), f);
    fclose(f);
    std::string cmd = "/usr/bin/python3 '" + scriptPath + "' '" + path + "'";
    return system(cmd.c_str()) == 0;
}

}
