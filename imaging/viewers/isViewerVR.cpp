#include "imaging/viewers/isViewerVR.h"
#include "imaging/geometry/GeometryHelpers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imaging/actors/isActorCrossLine.h"
#include "imaging/actors/isActorManager.h"
#include "imaging/actors/isActorOverlay.h"
#include "imaging/data/PatientOrientation.h"
#include "imaging/data/isClut.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/render/isInteractorImage.h"
#include "imaging/volume/MedicalViewNode.h"
#include "imaging/volume/isActorVR.h"
#include "imaging/volume/isVRPresetData.h"
#include "nsui/UIJson.h"
#include "nsui/messaging/NSNotificationCenter.h"

using cocos2d::Mat4;
using cocos2d::Vec2;
using cocos2d::Vec3;
using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;
using NSUI::UIJson;

namespace isImageSDK {

namespace {

// A JSON value as a number: its leading decimal number, 0 without one.
float vrNumber(const std::string& text, const char* key)
{
    return std::strtof(UIJson::getJsonValue(text, key).c_str(), nullptr);
}

float unsignedAngle(const Vec3& a, const Vec3& b)
{
    const float la = a.length(), lb = b.length();
    if (la <= 0 || lb <= 0) return 0;
    float c = a.dot(b) / (la * lb);
    c = c < -1 ? -1 : (c > 1 ? 1 : c);
    return std::acos(c);
}

}  // namespace

isViewerVR* isViewerVR::create()
{
    auto* viewer = new (std::nothrow) isViewerVR();
    if (viewer && viewer->init()) {
        viewer->autorelease();
        return viewer;
    }
    delete viewer;
    return nullptr;
}

isViewerVR::~isViewerVR() { isViewerVR::cleanup(); }

bool isViewerVR::init()
{
    if (!isRenderWindow::init()) return false;
    actor = nullptr;
    stepCount = 36;
    stepIndex = 0;
    playing = false;
    tickCount = 0;
    ticksPerStep = 60;
    lastTickFrame = 0;
    cleanupPosted = false;
    viewType = kNone;
    return true;
}

void isViewerVR::collectCommandIds()
{
    static const unsigned ids[] = {NOTIFY_DRAG_WINDOW, NOTIFY_SYNC_WINDOW,  NOTIFY_TOOL_ROTATE,
                                   NOTIFY_TOOL_WINDOW, NOTIFY_DRAG_PAN,     NOTIFY_DRAG_ZOOM,
                                   NOTIFY_PINCH_ZOOM,  NOTIFY_ROTATE_ANGLE, NOTIFY_VIEWER_CMD_9126};
    commandIds.insert(commandIds.end(), std::begin(ids), std::end(ids));
}

void isViewerVR::cleanup()
{
    if (playing) {
        playing = false;
        unschedule(cineKey());
    }
    isRenderWindow::cleanup();
    if (actor) {
        // The actor holds the window: end its render thread and let go of
        // the window before the reference goes.
        isActorVR* held = actor;
        actor = nullptr;
        held->cleanup();
        held->release();
    }
    endViewerCleanup();
}

void isViewerVR::onSizeChanged()
{
    isRenderWindow::onSizeChanged();
    const cocos2d::Size size = getContentSize();
    if (size.width > 0 && size.height > 0 && actor) {
        // The window rebuilds its projection only after the layout's size
        // handling: until then the camera frames the old size and may not
        // be marked changed, and the picture would keep the old size or be
        // framed for it. The camera takes the new size first.
        if (mainCamera->getViewportWidth() != size.width || mainCamera->getViewportHeight() != size.height)
            updateProjection();
        actor->renderIfCameraChanged();
    }
}

void isViewerVR::renderIfChanged()
{
    if (actor) actor->renderIfCameraChanged();
}

// Interactors

void isViewerVR::installTrackball(uint32_t type)
{
    if (viewType == type || dynamic_cast<isInteractorTrackVR*>(interactor)) return;
    isInteractorTrackVR* trackball = isInteractorTrackVR::create();
    if (!trackball) return;
    setInteractor(trackball);
    trackball->setWindow(this);
    viewType = type;
}

void isViewerVR::setTrackballInteractor() { installTrackball(kVolume); }

void isViewerVR::setKind6Interactor() { installTrackball(kVolume2); }

// Image data

void isViewerVR::setImageData(isImageData* data)
{
    if (data == imageData) return;
    isRenderWindow::setImageData(data);
    if (!data) return;
    data->update();
    const bool pet = data->getModality() == 1;
    if (pet && !whiteBackground) setWhiteBackground(true);
    if (!actor) {
        if (!actorManager || !actorManager->getWindow()) return;
        auto* made = dynamic_cast<isActorVR*>(actorManager->getVRActor());
        if (!made) {
            made = isActorVR::create();
            if (!made) return;
            actorManager->setVRActor(made);
            made->setInput(actorManager->getWindow());
        }
        made->retain();
        actor = made;
    }
    actor->setImageData(data);
    if (data->pixelType == 2 && pet) {
        unsigned char table[768];
        for (int k = 0; k < 256; ++k)
            table[3 * k] = table[3 * k + 1] = table[3 * k + 2] = static_cast<unsigned char>(255 - k);
        actor->setClut(table);
    }
    setStandardView(3);
    if (actor->getState() == 0) actor->set(1);
    renderIfChanged();
}

std::string isViewerVR::getFilePath()
{
    if (!imageData) return std::string();
    isSliceInfo* slice = imageData->getSlice(0);
    return slice ? slice->filePath : std::string();
}

// Window and colour

void isViewerVR::getWindowLevel(float& width, float& level)
{
    if (!actor || !actor->getVRView()) return;
    if (MedicalViewNode* bridge = actor->getVRView()->getBridge()) bridge->getLastWindow(width, level);
}

void isViewerVR::setWindowLevel(float width, float level)
{
    if (actor) actor->setWindowLevel(width, level);
    mainCamera->changed = true;
    renderIfChanged();
}

void isViewerVR::setColorTable(const std::string& name)
{
    if (name.size() <= 1) return;
    unsigned char* table = loadClutTable(name);
    if (!table) return;
    if (actor) actor->setClut(table);
    std::free(table);
}

// Standard views

void isViewerVR::setStandardView(int direction)
{
    if (direction < 1 || direction > 6 || !imageData) return;
    imageData->update();
    const float w = float(imageData->dimensions[0]);
    const float h = float(imageData->dimensions[1]);
    const float n = float(imageData->dimensions[2]);
    const Mat4& m = imageData->effectiveMatrix;
    const Vec3 M0 = matrixColumn(m, 0), M1 = matrixColumn(m, 1), M2 = matrixColumn(m, 2);
    const Vec3 T(m.m[12], m.m[13], m.m[14]);
    int32_t variant = 0, headFeet = 0;
    imageData->getPatientPosition(variant, headFeet);

    static const int kPlaneOf[7] = {0, 0, 0, 2, 2, 1, 1};
    const int pair = findPlaneOrientation(kPlaneOf[direction]);

    const float hx = (w - 1) * 0.5f * imageData->spacing[0];
    const float hy = (h - 1) * 0.5f * imageData->spacing[1];
    const float hz = (n - 1) * 0.5f * imageData->spacing[2];
    const Vec3 C = T + M0 * hx + M1 * hy + M2 * hz;

    Vec3 N, A, B, e1Column;
    float e1 = 0, e2 = 0;
    switch (pair) {
    case 1: N = -M0, A = M2, B = M1, e1Column = M1, e1 = hy, e2 = hz; break;
    case 2: N = M1, A = M2, B = M0, e1Column = M0, e1 = hx, e2 = hz; break;
    default: N = M2, A = M0, B = M1, e1Column = M1, e1 = hy, e2 = hx; break;
    }

    // The four edge points, named by the labels of the edges in the order
    // the labels come (top, right, bottom, left).
    const Vec3 P[4] = {C + B, C - A, C - B, C + A};
    char labels[12] = {};
    computeOrientationLabels(A, B, labels, headFeet, variant);
    int pA = -1, pS = -1, pR = -1;
    for (int i = 0; i < 4; ++i) {
        const char letter = labels[3 * i];
        if (letter == 'A')
            pA = i;
        else if (letter == 'S')
            pS = i;
        else if (letter == 'R')
            pR = i;
    }
    Vec3 D, U;
    if (pA >= 0 && pR >= 0) {
        Vec3::cross(P[pA] - C, P[pR] - C, &D);
        U = P[pA] - C;
    } else if (pA >= 0 && pS >= 0) {
        Vec3::cross(P[pS] - C, P[pA] - C, &D);
        U = P[pS] - C;
    } else if (pA < 0 && pS >= 0 && pR >= 0) {
        Vec3::cross(P[pS] - C, P[pR] - C, &D);
        U = P[pS] - C;
    } else {
        D = N;
        U = -B;
    }
    D = normalised(D);
    U = normalised(U);

    setCameraPosition(C + D);
    setCameraLookAt(C, -U);

    float S = e1, V = e2;
    const float angle = unsignedAngle(U, e1Column);
    if (angle > 1.5f && angle < 1.58f) std::swap(S, V);
    const Vec3 R = mainCamera->getViewRight();
    const Vec3 corners[4] = {C - U * S - R * V, C - U * S + R * V, C + U * S + R * V, C + U * S - R * V};
    if (actor) fitCameraToVolume(corners, C);
    if (direction == 1 || direction == 4 || direction == 5) orbit(kHalfTurn);
}

void isViewerVR::fitCameraToVolume(const Vec3 corners[4], const Vec3& centre)
{
    const isCameraState state = mainCamera->getState();
    setFocalPoint(centre.x, centre.y, centre.z);
    setCameraPosition(centre - state.directionOfProjection * state.distance);
    setZoom(static_cast<float>(mainCamera->fitZoom(corners)));
    const double fit = mainCamera->fitDistance(corners);
    const double distance = fit > 10.0 ? fit : 10.0;
    const Vec3 focal = mainCamera->getFocalPoint();
    const Vec3 dop = mainCamera->getDirectionOfProjection();
    setCameraPosition(focal - dop * static_cast<float>(distance));
}

// Mouse and picking

bool isViewerVR::onMouseScrollAt(float, float, float amount)
{
    if (!isShownUpToRoot()) return false;
    orbit(amount < 0 ? -kOrbitStep : kOrbitStep);
    renderIfChanged();
    return true;
}

bool isViewerVR::windowToPlane(const Vec2& point, Vec3& world)
{
    Vec3 focal;
    mainCamera->worldToScreen(mainCamera->getFocalPoint(), focal);
    mainCamera->screenToWorld(Vec3(point.x, point.y, focal.z), world);
    return true;
}

// Rotation cine

std::string isViewerVR::cineKey() const
{
    char key[32];
    std::snprintf(key, sizeof(key), "vrmip:%u", getRefID());
    return key;
}

void isViewerVR::postPlayState()
{
    auto* centre = NSNotificationCenter::existingInstance();
    if (!centre) return;
    auto* data = new NSNotificationData();
    data->intValue = playing ? 1 : 0;
    centre->postNotificationTo(this, NOTIFY_PLAY_STATE, data, owner, true);
    data->release();
}

void isViewerVR::togglePlaying()
{
    if (playing) {
        playing = false;
        unschedule(cineKey());
        postPlayState();
        return;
    }
    if (imageData && imageData->getSliceCount() > 1) {
        playing = true;
        stepIndex = 0;
        tickCount = 0;
        lastTickFrame = cocos2d::Director::getInstance()->getTotalFrames();
        schedule([this](float dt) { onPlayTick(dt); }, 0.005f, CC_REPEAT_FOREVER, 0.1f, cineKey());
    }
    postPlayState();
}

void isViewerVR::onPlayTick(float)
{
    if (!playing) return;
    const unsigned frame = cocos2d::Director::getInstance()->getTotalFrames();
    if (frame == lastTickFrame && tickCount > 0) return;
    lastTickFrame = frame;
    if (imageData && stepCount > 1 && tickCount % ticksPerStep == 0) {
        stepIndex = (stepIndex + 1) % stepCount;
        orbit(-kOrbitStep);
        renderIfChanged();
    }
    ++tickCount;
}

void isViewerVR::stopPlaying()
{
    stepIndex = 0;
    if (!playing) return;
    playing = false;
    unschedule(cineKey());
    postPlayState();
}

// Commands

void isViewerVR::onCommand(unsigned id, NSNotificationData* data, cocos2d::Ref* sender)
{
    const std::string text = data ? data->text : std::string();
    auto* trackball = dynamic_cast<isInteractorTrackVR*>(interactor);
    switch (id) {
    case NOTIFY_VIEWER_CMD_9009:
        if (!playing && data) {
            orbit(data->floatValue);
            renderIfChanged();
        }
        break;
    case NOTIFY_WL_DEFAULT: {
        isSliceInfo* slice = imageData ? imageData->getSlice(0) : nullptr;
        if (!slice) break;
        if (actor) actor->setWindowLevel(slice->windowWidth, slice->windowCenter);
        mainCamera->changed = true;
        renderIfChanged();
        break;
    }
    case NOTIFY_WL_SET:
        if (actor) actor->setWindowLevel(vrNumber(text, "ww"), vrNumber(text, "wl"));
        mainCamera->changed = true;
        renderIfChanged();
        break;
    case NOTIFY_WL_REFRESH:
        if (trackball && trackball->getMode() == kModeWindow) trackball->setMode(kModeTrackball);
        break;
    case NOTIFY_SET_CLUT:
        setColorTable(text);
        mainCamera->changed = true;
        break;
    case NOTIFY_TOOL_WINDOW:
        if (trackball) trackball->setMode(kModeWindow);
        break;
    case NOTIFY_TOOL_ZOOM:
        if (trackball) trackball->setMode(kModeZoom);
        break;
    case NOTIFY_TOOL_MOVE:
        if (trackball) trackball->setMode(kModePan);
        break;
    case NOTIFY_TOOL_ROTATE:
        if (trackball) trackball->setMode(kModeTrackball);
        break;
    case NOTIFY_ROTATE_ANGLE:
        if (data) roll(data->floatValue);
        break;
    case NOTIFY_VIEWER_CMD_9068: togglePlaying(); break;
    case NOTIFY_SERIES_PRIOR:
        if (playing) {
            ticksPerStep = ticksPerStep + 20 > 120 ? 120 : ticksPerStep + 20;
            tickCount = 0;
        } else {
            stepIndex = stepIndex - 1 < 0 ? stepCount - 1 : stepIndex - 1;
            orbit(kOrbitStep);
            renderIfChanged();
        }
        break;
    case NOTIFY_SERIES_NEXT:
        if (playing) {
            ticksPerStep = ticksPerStep - 20 < 5 ? 5 : ticksPerStep - 20;
            tickCount = 0;
        } else {
            stepIndex = stepIndex + 1 >= stepCount ? 0 : stepIndex + 1;
            orbit(-kOrbitStep);
            renderIfChanged();
        }
        break;
    case NOTIFY_VR_ORIENTATION:
        if (data) {
            setStandardView(data->intValue);
            renderIfChanged();
        }
        break;
    case NOTIFY_DRAG_PAN: pan(vrNumber(text, "x"), vrNumber(text, "y")); break;
    case NOTIFY_DRAG_ZOOM:
    case NOTIFY_PINCH_ZOOM:
        if (data) zoomBy(data->floatValue);
        break;
    case NOTIFY_DRAG_WINDOW:
        if (actor) actor->adjustWindowLevel(vrNumber(text, "ww"), vrNumber(text, "wl"));
        mainCamera->changed = true;
        break;
    case NOTIFY_VIEWER_CMD_9126: onActivate(data, sender); break;
    case NOTIFY_VIEW_MAXIMIZE: onMaximize(data); break;
    case NOTIFY_FAVORITE_CAPTURE:
        // A volume view is not captured.
        break;
    case NOTIFY_VR_PRESET_SELECTED: {
        if (!actor || !data || !actor->getVRView()) break;
        const void* buffer = data->getBuffer();
        MedicalViewNode* bridge = actor->getVRView()->getBridge();
        if (buffer && bridge) {
            isVRPresetData preset;
            std::memcpy(&preset, buffer, sizeof(preset));
            bridge->setPreset(&preset);
        }
        break;
    }
    default: isRenderWindow::onCommand(id, data, sender); break;
    }
}

void isViewerVR::onActivate(NSNotificationData* data, cocos2d::Ref* sender)
{
    if (!owner || sender == owner) {
        stopPlaying();
        return;
    }
    auto* centre = NSNotificationCenter::getInstance();
    auto* activated = new NSNotificationData();
    activated->setObject(static_cast<cocos2d::Ref*>(context));
    centre->postNotification(this, NOTIFY_VIEW_AREA_ACTIVATED, activated, 0, true);
    activated->release();
    if (actorManager && actorManager->getWindow()) {
        actorManager->createCrossLine();
        if (auto* crossLine = dynamic_cast<isActorCrossLine*>(actorManager->getCrossLine()))
            crossLine->showFocusFrame(0);
    }
    relay(NOTIFY_VIEWER_CMD_9126, data, true);
    auto* changed = new NSNotificationData();
    changed->setObject(this);
    changed->key = getKey();
    changed->context = nullptr;
    centre->postNotification(this, NOTIFY_WINDOW_CHANGED, changed, 0, true);
    changed->release();
}

void isViewerVR::onMaximize(NSNotificationData* data)
{
    // The view's parent is the viewer area itself (a 2-D cell sits in a
    // browser inside it): the area's origin is (0, 0) here.
    if (toggleMaximised(data, Vec2::ZERO, nullptr))
        renderIfChanged();
    else if (data && data->key == getKey() && data->context == context)
        mainCamera->changed = false;
}

}  // namespace isImageSDK
