// view-probe: builds a scene in the engine's offscreen mode (fixed frame
// time 1/60 s, 96 DPI), runs a small script of commands and injected input,
// and writes the frame as PNG and every notification delivery as JSON.
//
//   view-probe [--size W H] SCRIPT
//
// Script: one command per line, words separated by blanks, "#" starts a
// comment. Windows are numbered from 0 in order of creation; the commands
// after "window" act on the newest one.
//   window X Y W H              a render window at (X, Y), size W x H
//   white 0|1                   white or black background
//   visible 0|1                 the scene shown or hidden behind the background
//   slice ramp TYPE [W H [FRAMES]]   TYPE uint8|int16|uint16|float|rgb
//   slice checker W H | slice frames W H N | slice measurement [pet]
//   dicom FILE                  the first slice of one DICOM file
//                               (each slice command: an image node with a
//                               grey colour table, the focal point on the
//                               slice centre, one texel per pixel)
//   wl WIDTH LEVEL [CURVE]      the node's window; curve 0 linear, 1 log10,
//                               2 inverse log10
//   zoom F | zoomfactor F | flip h|v | orbit RADIANS | roll RADIANS
//   center X Y Z                camera operations of the window
//   cine toggle|prev|next       the cine command, addressed to the window
//   touch began|moved|ended ID X Y    injected input, window pixels, y down
//   mouse BUTTON began|moved|ended X Y
//   scroll DY
//   step N                      runs N frames
//   png PATH                    writes the current frame (rows from the top)
//   log PATH                    writes the deliveries so far
//
// The log: {"windows": [reference ids], "deliveries": [{"frame", "id",
// "poster", "addressee", "text", "int"}, ...]}. The probe observes the
// imaging ids it knows on every window and without addressee.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "imaging/actors/isNodeImage.h"
#include "imaging/data/isClut.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/dicom/isDcmReader.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "viewing_support.h"

using namespace isImageSDK;
using cocos2d::Vec2;
using cocos2d::Vec3;

namespace {

const int kObserved[] = {NOTIFY_CINE_TOGGLE,     NOTIFY_CINE_STATE,        NOTIFY_CINE_PREV,
                         NOTIFY_CINE_NEXT,       NOTIFY_CINE_PLAY_ENABLED, NOTIFY_CINE_PREV_ENABLED,
                         NOTIFY_CINE_NEXT_ENABLED, NOTIFY_OVERLAY_WINDOW_LEVEL, NOTIFY_CROSSLINE_UPDATE,
                         NOTIFY_RENDER_WINDOW_EVENT_9113, NOTIFY_RENDER_WINDOW_RESIZED};

std::string jsonText(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

struct Delivery {
    unsigned frame;
    NSUI::NSNotificationTapRecord record;
};

class Probe : public cocos2d::Ref {
public:
    explicit Probe(cocos2d::Scene* s) : scene(s) {}
    ~Probe() override
    {
        NSUI::NSNotificationCenter::getInstance()->removeObserver(this);
        for (isSliceInfo* s : ownSlices)
            isSliceInfo::freeWithPixels(s);
        for (cocos2d::Ref* r : held)
            r->release();
    }

    bool run(std::istream& script);
    std::vector<Delivery> deliveries;

private:
    bool fail(const std::string& why)
    {
        std::cerr << "view-probe: line " << line << ": " << why << "\n";
        return false;
    }
    void observe(cocos2d::Ref* filter)
    {
        for (int id : kObserved)
            NSUI::NSNotificationCenter::getInstance()->addObserver(
                this, filter, [](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData*) {}, id);
    }
    bool show(isSliceInfo* slice);
    bool writeLog(const std::string& path) const;
    static bool writePng(const std::string& path);

    cocos2d::Scene* scene;
    std::vector<viewing::TestWindow*> windows;
    viewing::TestWindow* current = nullptr;
    isNodeImage* node = nullptr;
    isClut* clut = nullptr;
    std::vector<isSliceInfo*> ownSlices;
    std::vector<cocos2d::Ref*> held;
    int line = 0;
};

bool Probe::show(isSliceInfo* slice)
{
    if (!current)
        return fail("no window yet");
    if (!slice)
        return fail("no slice");
    node = isNodeImage::create();
    clut = isClut::create();
    node->setClut(clut);
    node->setNotificationTarget(current);
    current->addSceneNode(node);
    node->setSliceInfo(slice);
    cocos2d::Mat4 centre;
    slice->getCenterMatrix(centre);
    const Vec3 focal(centre.m[12], centre.m[13], centre.m[14]);
    Vec3 normal(centre.m[8], centre.m[9], centre.m[10]);
    Vec3 down(centre.m[4], centre.m[5], centre.m[6]);
    current->setCameraPosition(focal - normal * 2550);
    current->setCameraLookAt(focal, -down);
    return true;
}

bool Probe::writePng(const std::string& path)
{
    cocos2d::Image* img = cocos2d::Director::getInstance()->readFramePixels();
    if (!img)
        return false;
    const bool ok = img->saveToFile(path, true);
    delete img;
    return ok;
}

bool Probe::writeLog(const std::string& path) const
{
    std::ofstream out(path);
    out << "{\"windows\":[";
    for (size_t i = 0; i < windows.size(); ++i)
        out << (i ? "," : "") << windows[i]->getRefID();
    out << "],\"deliveries\":[";
    for (size_t i = 0; i < deliveries.size(); ++i) {
        const auto& d = deliveries[i];
        out << (i ? ",\n" : "\n") << "{\"frame\":" << d.frame << ",\"id\":" << d.record.id
            << ",\"poster\":" << jsonText(d.record.posterClass) << ",\"addressee\":" << d.record.addresseeId
            << ",\"text\":" << jsonText(d.record.text) << ",\"int\":" << d.record.intValue << "}";
    }
    out << "]}\n";
    return bool(out);
}

bool Probe::run(std::istream& script)
{
    auto* director = cocos2d::Director::getInstance();
    auto* view = director->getOpenGLView();
    observe(nullptr);
    std::string text;
    while (std::getline(script, text)) {
        ++line;
        const size_t hash = text.find('#');
        if (hash != std::string::npos)
            text.erase(hash);
        std::istringstream in(text);
        std::string cmd;
        if (!(in >> cmd))
            continue;
        if (cmd == "window") {
            float x, y, w, h;
            if (!(in >> x >> y >> w >> h))
                return fail("window X Y W H");
            current = viewing::TestWindow::create();
            current->setPosition(Vec2(x, y));
            current->setContentSize(cocos2d::Size(w, h));
            scene->addChild(current);
            windows.push_back(current);
            observe(current);
        } else if (cmd == "white" || cmd == "visible") {
            int on;
            if (!(in >> on) || !current)
                return fail(cmd + " 0|1 after a window");
            if (cmd == "white")
                current->setWhiteBackground(on != 0);
            else
                current->setVisible(on != 0);
        } else if (cmd == "slice") {
            std::string kind;
            in >> kind;
            isSliceInfo* slice = nullptr;
            if (kind == "ramp") {
                std::string type;
                int w = 512, h = 512, frames = 1;
                in >> type;
                in >> w >> h >> frames;
                const char* names[] = {"uint8", "int16", "float", "uint16", "rgb"};
                int t = -1;
                for (int i = 0; i < 5; ++i)
                    if (type == names[i])
                        t = i;
                if (t < 0 || w < 1 || h < 1 || frames < 1)
                    return fail("slice ramp TYPE [W H [FRAMES]]");
                slice = viewing::makeRampSlice(t, w, h, frames);
            } else if (kind == "checker" || kind == "frames") {
                int w = 0, h = 0, n = 1;
                in >> w >> h >> n;
                if (w < 1 || h < 1 || n < 1)
                    return fail("slice " + kind + " W H");
                slice = kind == "checker" ? viewing::makeCheckerboardSlice(w, h) : viewing::makeFramesSlice(w, h, n);
            } else if (kind == "measurement") {
                std::string pet;
                in >> pet;
                slice = viewing::makeMeasurementSlice(pet == "pet");
            } else {
                return fail("unknown slice " + kind);
            }
            ownSlices.push_back(slice);
            if (!show(slice))
                return false;
        } else if (cmd == "dicom") {
            std::string path;
            if (!(in >> path))
                return fail("dicom FILE");
            isDcmReader* reader = isDcmReader::create();
            if (!reader)
                return fail("no reader");
            held.push_back(reader);
            reader->setFileName(path);
            reader->update();
            isImageData* out = reader->getOutputImage();
            if (!out || !out->getSlice(0))
                return fail("cannot read " + path);
            if (!show(out->getSlice(0)))
                return false;
            node->setInputFilter(reader);
        } else if (cmd == "wl") {
            float width, level;
            int curve = 0;
            if (!(in >> width >> level) || !node)
                return fail("wl WIDTH LEVEL [CURVE] after a slice");
            in >> curve;
            if (node->getSliceInfo())
                clut->setDataType(node->getSliceInfo()->pixelType);
            clut->setWindow(width, level);
            clut->setWindowFunction(curve);
            node->windowChanged();
        } else if (cmd == "zoom" || cmd == "zoomfactor" || cmd == "orbit" || cmd == "roll") {
            float v;
            if (!(in >> v) || !current)
                return fail(cmd + " VALUE after a window");
            if (cmd == "zoom")
                current->zoomBy(v);
            else if (cmd == "zoomfactor")
                current->setZoomFactor(v);
            else if (cmd == "orbit")
                current->orbit(v);
            else
                current->roll(v);
        } else if (cmd == "flip") {
            std::string axis;
            if (!(in >> axis) || !current || (axis != "h" && axis != "v"))
                return fail("flip h|v after a window");
            if (axis == "h")
                current->flipHorizontal();
            else
                current->flipVertical();
        } else if (cmd == "center") {
            float x, y, z;
            if (!(in >> x >> y >> z) || !current)
                return fail("center X Y Z after a window");
            current->centerOn(Vec3(x, y, z));
        } else if (cmd == "cine") {
            std::string what;
            in >> what;
            const int id = what == "toggle" ? NOTIFY_CINE_TOGGLE
                           : what == "prev" ? NOTIFY_CINE_PREV
                           : what == "next" ? NOTIFY_CINE_NEXT
                                            : 0;
            if (!id || !current)
                return fail("cine toggle|prev|next after a window");
            NSUI::NSNotificationCenter::getInstance()->postNotificationTo(nullptr, id, nullptr, current, true);
        } else if (cmd == "touch" || cmd == "mouse") {
            std::string phase;
            int id = 0;
            float x, y;
            if (!(in >> id >> phase >> x >> y))
                return fail(cmd + " ID|BUTTON PHASE X Y");
            auto p = phase == "began"   ? cocos2d::GLView::TouchPhase::BEGAN
                     : phase == "moved" ? cocos2d::GLView::TouchPhase::MOVED
                                        : cocos2d::GLView::TouchPhase::ENDED;
            if (cmd == "touch")
                view->injectTouch(p, id, x, y);
            else
                view->injectMouse(id, p, x, y);
        } else if (cmd == "scroll") {
            float dy;
            if (!(in >> dy))
                return fail("scroll DY");
            view->injectScroll(dy);
        } else if (cmd == "step") {
            int n;
            if (!(in >> n) || n < 0 || n > 100000)
                return fail("step N (0..100000)");
            director->stepFrames(n);
        } else if (cmd == "png") {
            std::string path;
            if (!(in >> path) || !writePng(path))
                return fail("png PATH: cannot write");
        } else if (cmd == "log") {
            std::string path;
            if (!(in >> path) || !writeLog(path))
                return fail("log PATH: cannot write");
        } else {
            return fail("unknown command " + cmd);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    int width = 960, height = 640;
    int arg = 1;
    if (argc >= 4 && std::string(argv[1]) == "--size") {
        width = std::atoi(argv[2]);
        height = std::atoi(argv[3]);
        arg = 4;
    }
    if (arg != argc - 1 || width < 16 || height < 16 || width > 8192 || height > 8192) {
        std::cerr << "usage: view-probe [--size W H] SCRIPT\n";
        return 2;
    }
    std::ifstream script(argv[arg]);
    if (!script) {
        std::cerr << "view-probe: cannot read " << argv[arg] << "\n";
        return 2;
    }
    using namespace cocos2d;
    Device::setDPIOverride(96);
    Director* director = Director::getInstance();
    auto* view = GLViewImpl::createWithMode("view-probe", Rect(0, 0, float(width), float(height)),
                                            RenderMode::Offscreen);
    if (!view) {
        std::cerr << "view-probe: no offscreen GL view (is there an X display?)\n";
        return 1;
    }
    director->setOpenGLView(view);
    view->setDesignResolutionSize(float(width), float(height), ResolutionPolicy::FIXED_HEIGHT);
    director->setFixedDeltaTime(1.0f / 60);
    viewing::addResourcePaths();
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    auto* scene = Scene::create();
    director->runWithScene(scene);
    director->stepFrames(1);

    int status = 0;
    {
        auto* probe = new Probe(scene);
        centre->setDeliveryTap([probe, director](const NSUI::NSNotificationTapRecord& r) {
            probe->deliveries.push_back({director->getTotalFrames(), r});
        });
        if (!probe->run(script))
            status = 1;
        centre->setDeliveryTap(nullptr);
        director->replaceScene(Scene::create());
        director->stepFrames(2);
        probe->release();
    }
    director->purgeDirector();
    return status;
}
