#include "imaging/viewers/isViewerImage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "imaging/actors/isActorCrossLine.h"
#include "imaging/actors/isActorFusionImage.h"
#include "imaging/actors/isActorManager.h"
#include "imaging/actors/isActorOverlay.h"
#include "imaging/actors/isNodeOverlay.h"
#include "imaging/data/PatientOrientation.h"
#include "imaging/data/isClut.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/filters/isImagePlane.h"
#include "imaging/geometry/GeometryHelpers.h"
#include "imaging/measure/ROIData.h"
#include "imaging/measure/isActorROI.h"
#include "imaging/measure/isActorROIBase.h"
#include "imaging/render/isInteractorImage.h"
#include "imaging/viewers/isSliceViewType.h"
#include "nsui/NSUtils.h"
#include "nsui/UIJson.h"
#include "nsui/UILocalConfig.h"
#include "nsui/messaging/NSNotificationCenter.h"

using cocos2d::Mat4;
using cocos2d::Vec2;
using cocos2d::Vec3;
using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;

namespace isImageSDK {

namespace {

Vec3 translation(const Mat4& m) { return Vec3(m.m[12], m.m[13], m.m[14]); }

// The angle between two directions in double precision, from the sine and
// the cosine together, so that turns of a ten-thousandth of a radian are
// not lost to rounding.
double angleBetween(const Vec3& a, const Vec3& b)
{
    const double ax = a.x, ay = a.y, az = a.z, bx = b.x, by = b.y, bz = b.z;
    const double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
    const double sine = std::sqrt(cx * cx + cy * cy + cz * cz);
    const double cosine = ax * bx + ay * by + az * bz;
    if (sine == 0 && cosine == 0) return 0;
    return std::atan2(sine, cosine);
}

const char* const kViewNames[7] = {"Slice", "Axial", "Sagittal", "Coronal", "Oblique", "VR", "MIP"};

}  // namespace

isViewerImage* isViewerImage::create()
{
    auto* cell = new (std::nothrow) isViewerImage();
    if (cell && cell->init()) {
        cell->autorelease();
        return cell;
    }
    delete cell;
    return nullptr;
}

isViewerImage::~isViewerImage()
{
    // The same steps as cleanup, for a cell that was never cleaned.
    isViewerImage::cleanup();
}

bool isViewerImage::init()
{
    if (!isRenderWindow::init()) return false;
    edgeMargin = 0.15f;
    if (isInteractorImage* image = isInteractorImage::create()) {
        setInteractor(image);
        image->setWindow(this);
    }
    resizeHidden = false;
    imageActor = nullptr;
    cursor = Mat4::IDENTITY;
    focused = false;
    showFullInfo = NSUI::UILocalConfig::getShowDicomFullInfo();
    overlayDirty = false;
    cleanupPosted = false;

    auto* centre = NSNotificationCenter::getInstance();
    auto callback = [this](cocos2d::Ref* sender, unsigned id, NSNotificationData* data) {
        onNotification(sender, id, data);
    };
    centre->addObserver(this, nullptr, callback, NOTIFY_DCM_MENU_1);
    centre->addObserver(this, nullptr, callback, NOTIFY_DCM_MENU_2);
    centre->addObserver(this, this, callback, NOTIFY_REFORMAT_REQUEST);
    centre->addObserver(this, this, callback, NOTIFY_ROI_TO_VIEW_9119);
    centre->addObserver(this, this, callback, NOTIFY_TEXT_NODE_TO_VIEW_9120);
    return true;
}

void isViewerImage::collectCommandIds()
{
    static const unsigned ids[] = {NOTIFY_DRAG_OBLIQUE_ROTATE,
                                   NOTIFY_VIEWER_EVENT_9080,
                                   NOTIFY_VIEWER_EVENT_9081,
                                   NOTIFY_DRAG_WINDOW,
                                   NOTIFY_SYNC_WINDOW,
                                   NOTIFY_DRAG_STEP,
                                   NOTIFY_SYNC_POSITION,
                                   NOTIFY_RECENTER_CURSOR,
                                   NOTIFY_DRAG_PAN,
                                   NOTIFY_SYNC_PAN,
                                   NOTIFY_DRAG_ZOOM,
                                   NOTIFY_PINCH_ZOOM,
                                   NOTIFY_SYNC_ZOOM,
                                   NOTIFY_SLICE_PREVIOUS,
                                   NOTIFY_SLICE_NEXT,
                                   NOTIFY_TOOL_WINDOW,
                                   NOTIFY_TOOL_MOVE,
                                   NOTIFY_TOOL_ZOOM,
                                   NOTIFY_WL_DEFAULT,
                                   NOTIFY_OPACITY_LINEAR,
                                   NOTIFY_OPACITY_LOG10,
                                   NOTIFY_OPACITY_LOG10_INV,
                                   NOTIFY_WL_SET,
                                   NOTIFY_VIEWER_CMD_9126,
                                   NOTIFY_VIEWER_CMD_9022,
                                   NOTIFY_ROI_TOOL_LENGTH,
                                   NOTIFY_ROI_TOOL_POINT,
                                   NOTIFY_ROI_TOOL_ANGLE,
                                   NOTIFY_ROI_TOOL_CIRCLE,
                                   NOTIFY_ROI_TOOL_POLYGON,
                                   NOTIFY_ROI_TOOL_LABEL,
                                   NOTIFY_ROI_TOOL_SELECT,
                                   NOTIFY_WL_INPUT,
                                   NOTIFY_TOOL_ROTATE_IMAGE,
                                   NOTIFY_LOCATE_POINT};
    commandIds.insert(commandIds.end(), std::begin(ids), std::end(ids));
}

void isViewerImage::cleanup()
{
    isRenderWindow::cleanup();
    CC_SAFE_RELEASE_NULL(imageActor);
    endViewerCleanup();
}

// Image data

void isViewerImage::setImageData(isImageData* data)
{
    if (data == imageData) return;
    isRenderWindow::setImageData(data);
    CC_SAFE_RELEASE_NULL(imageActor);
    if (actorManager) imageActor = dynamic_cast<isActorFusionImage*>(actorManager->getImageActor());
    if (imageActor) {
        imageActor->retain();
        if (data) imageActor->setImageData(data);
        if (secondImageData) imageActor->setSecondImageData(secondImageData);
    }
    if (data) {
        data->update();
        if (data->isVolume()) {
            setPlaneOrientation(0);
            if (isSliceInfo* slice = imageActor ? imageActor->getSliceInfo() : nullptr) {
                setCursorFromSlice(slice);
                postCursor();
            }
        } else {
            viewType = kSlice;
            if (imageActor) {
                imageActor->setSliceIndex(0);
                if (isSliceInfo* slice = imageActor->getSliceInfo()) {
                    setCursorFromSlice(slice);
                    refitToSlice(slice);
                    postCursor();
                }
            }
            showViewText("Slice");
        }
    }
    bool inverse = false;
    if (data) {
        const int modality = data->getModality();
        inverse = modality == 1 || modality == 5 || data->isInverted();
    }
    setClut(inverse ? "bwInverse.plist" : "noClut.plist");
    showWindowText();
}

void isViewerImage::showWindowText()
{
    // The window text is known here: shown at once rather than after the
    // queued posts of every other cell (a new layout posts many).
    auto* overlay = actorManager ? dynamic_cast<isActorOverlay*>(actorManager->existingOverlay()) : nullptr;
    if (!overlay || !imageActor || !imageActor->getClut()) return;
    auto* level = NSNotificationData::create();
    level->text = imageActor->windowLevelText();
    overlay->showValue(NOTIFY_OVERLAY_WINDOW_LEVEL, level);
}

void isViewerImage::setSecondImageData(isImageData* data)
{
    if (data == secondImageData) return;
    if (data) data->retain();
    CC_SAFE_RELEASE(secondImageData);
    secondImageData = data;
    if (imageActor && data) imageActor->setSecondImageData(data);
}

bool isViewerImage::isVolumeData() { return imageData && imageData->isVolume(); }

void isViewerImage::refitToSlice(const isSliceInfo* slice)
{
    const int d[3] = {slice->width, slice->height, 1};
    const float s[3] = {slice->spacingX, slice->spacingY, 0};
    fitCameraToImage(d, s, slice->imageMatrix, 0);
}

// Cursor

void isViewerImage::setCursorFromSlice(const isSliceInfo* slice)
{
    if (!slice) return;
    Mat4 t;
    Mat4::createTranslation((slice->width - 1) * slice->spacingX * 0.5f, (slice->height - 1) * slice->spacingY * 0.5f,
                            0, &t);
    cursor = slice->imageMatrix * t;
}

void isViewerImage::setCursorPoint(const Vec3& p)
{
    cursor.m[12] = p.x;
    cursor.m[13] = p.y;
    cursor.m[14] = p.z;
}

std::string isViewerImage::cursorJson() const
{
    static const char* const keys[9] = {"nx1", "nx2", "nx3", "ny1", "ny2", "ny3", "nz1", "nz2", "nz3"};
    static const int index[9] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
    std::string text;
    for (int i = 0; i < 9; ++i)
        NSUI::UIJson::setJsonValue(text, keys[i], NSUI::formatString("%.6f", cursor.m[index[i]]));
    NSUI::UIJson::setJsonValue(text, "x", NSUI::formatString("%.6f", cursor.m[12]));
    NSUI::UIJson::setJsonValue(text, "y", NSUI::formatString("%.6f", cursor.m[13]));
    NSUI::UIJson::setJsonValue(text, "z", NSUI::formatString("%.6f", cursor.m[14]));
    return text;
}

void isViewerImage::postCursor()
{
    auto* centre = NSNotificationCenter::getInstance();
    auto* data = new NSNotificationData();
    data->text = cursorJson();
    centre->cancelPostedThisFrame(this, NOTIFY_CROSSLINE_MOUSE_POS, this);
    centre->postNotificationTo(this, NOTIFY_CROSSLINE_MOUSE_POS, data, this, true);
    centre->cancelPending(nullptr, NOTIFY_OVERLAY_MOUSE_POS, this);
    centre->postNotificationTo(nullptr, NOTIFY_OVERLAY_MOUSE_POS, data, this, true);
    data->release();
}

bool isViewerImage::isCursorInView()
{
    const Vec2 p = worldToWindow(getCursorPoint());
    const cocos2d::Size size = getContentSize();
    return p.x >= 0 && p.x <= size.width && p.y >= 0 && p.y <= size.height;
}

// Planes and camera

void isViewerImage::setPlaneOrientation(int o)
{
    if (!imageActor) return;
    imageActor->set(1);
    auto* centre = NSNotificationCenter::getInstance();
    if (!isVolumeData()) {
        showViewText("Slice");
        if (o != 0) return;
    }
    if (imageActor->isPlaneMode() && imageActor->getOrientation() == o && imageActor->getSliceIndex() == -1) return;
    deselectMeasurement();
    if (o == 0) {
        imageActor->resetAxial();
    } else {
        if (o == 1)
            imageActor->setSagittal();
        else
            imageActor->setCoronal();
        if (isImagePlane* plane = imageActor->getPlaneFilter())
            imageActor->setSliceIndex(std::max(plane->getSliceCount() / 2, 0));
    }
    if (imageData) {
        imageData->update();
        float s[3];
        imageData->getSpacing(s);
        int d[3];
        imageData->getDimensions(d);
        d[2] = imageData->getSliceCount();
        fitCameraToImage(d, s, imageData->effectiveMatrix, o);
    }
    isSliceInfo* slice = imageActor->getSliceInfo();
    viewType = static_cast<uint32_t>(getSliceViewType(slice));
    setCursorFromSlice(slice);
    if (actorManager && actorManager->getWindow()) {
        actorManager->createCrossLine();
        if (auto* crossLine = dynamic_cast<isActorCrossLine*>(actorManager->getCrossLine())) {
            if (crossLine->getColourIndex() != imageActor->getOrientation()) {
                crossLine->setColourIndex(imageActor->getOrientation());
                crossLine->showFocusFrame(0);
            }
        }
    }
    setLocatorVisible(true);
    postCursor();
    if (viewType >= 1 && viewType <= 3) showViewText(kViewNames[viewType]);
}

void isViewerImage::showViewText(const char* name)
{
    // The overlay shows the name at once; the notification still goes out
    // for every other follower, and an older one still queued for this cell
    // is dropped so that it cannot bring back a stale name.
    if (auto* overlay = actorManager ? dynamic_cast<isActorOverlay*>(actorManager->existingOverlay()) : nullptr) {
        auto* data = NSNotificationData::create();
        data->text = name;
        overlay->showValue(NOTIFY_OVERLAY_VIEW_TEXT, data);
    }
    auto* centre = NSNotificationCenter::getInstance();
    centre->cancelPending(nullptr, NOTIFY_OVERLAY_VIEW_TEXT, this);
    centre->postString(nullptr, NOTIFY_OVERLAY_VIEW_TEXT, name, this, false);
}

void isViewerImage::selectCoronalPlane()
{
    if (viewType == kCoronal || !imageActor) return;
    setPlaneOrientation(findPlaneOrientation(2));
}

void isViewerImage::fitCameraToImage(const int d[3], const float s[3], const Mat4& m, int o)
{
    const float hx = (d[0] - 1) * 0.5f * s[0];
    const float hy = (d[1] - 1) * 0.5f * s[1];
    const float hz = (d[2] - 1) * 0.5f * s[2];
    Vec3 c;
    m.transformPoint(Vec3(hx, hy, hz), &c);
    const Vec3 m1 = matrixColumn(m, 0), m2 = matrixColumn(m, 1), m3 = matrixColumn(m, 2);
    Vec3 U, V, N;
    float hu = hx, hv = hy;
    if (o == 1) {
        U = m3, V = m2, N = -m1;
        hu = hz, hv = hy;
    } else if (o == 2) {
        U = m3, V = m1, N = m2;
        hu = hz, hv = hx;
    } else {
        U = m1, V = m2, N = m3;
    }
    // Midpoints of the four edges: c + V, c - U, c - V, c + U; the i-th
    // label of computeOrientationLabels names the i-th midpoint.
    const Vec3 mid[4] = {c + V * hv, c - U * hu, c - V * hv, c + U * hu};
    char labels[12] = {};
    int32_t variant = 0, headFeet = 0;
    if (imageData) imageData->getPatientPosition(variant, headFeet);
    computeOrientationLabels(U, V, labels, headFeet, variant);
    const Vec3* A = nullptr;
    const Vec3* S = nullptr;
    const Vec3* R = nullptr;
    for (int i = 0; i < 4; ++i) {
        const char letter = labels[3 * i];
        if (letter == 'A')
            A = &mid[i];
        else if (letter == 'S')
            S = &mid[i];
        else if (letter == 'R')
            R = &mid[i];
    }
    Vec3 up, w;
    if (A && R) {
        up = *A - c;
        w = crossProduct(*A - c, *R - c);
    } else if (A && S) {
        up = *S - c;
        w = crossProduct(*S - c, *A - c);
    } else if (!A && S && R) {
        up = *S - c;
        w = crossProduct(*S - c, *R - c);
    } else {
        w = N;
        up = -V;
    }
    up.normalize();
    w.normalize();
    setCameraPosition(c + w);
    setCameraLookAt(c, -up);
    zoomToFit();
}

void isViewerImage::zoomToFit()
{
    if (!imageActor || !mainCamera) return;
    Vec3 corners[4];
    if (!imageActor->getSliceCorners(corners)) return;
    const Vec3 centre = imageActor->getSliceCenter();
    const isCameraState state = mainCamera->getState();
    setFocalPoint(centre.x, centre.y, centre.z);
    setCameraPosition(centre - state.directionOfProjection * state.distance);
    setZoom(static_cast<float>(mainCamera->fitZoom(corners)));
    const double distance = std::max(10.0, mainCamera->fitDistance(corners));
    const Vec3 focal = mainCamera->getFocalPoint();
    const Vec3 dop = mainCamera->getDirectionOfProjection();
    setCameraPosition(focal - dop * static_cast<float>(distance));
}

// Slices and location

void isViewerImage::goToSlice(int index, bool force)
{
    if (!imageActor) {
        setVisible(false);
        return;
    }
    isSliceInfo* before = imageActor->getSliceInfo();
    const Vec3 oldNormal = before ? matrixColumn(before->imageMatrix, 2) : Vec3(0, 0, 1);
    imageActor->setSliceIndex(index);
    const int count = imageActor->getPlaneFilter() ? imageActor->getPlaneFilter()->getSliceCount() : 0;
    if (imageActor->isPlaneMode() && (index < 0 || index >= count)) {
        setVisible(false);
    } else {
        setVisible(true);
        if (isSliceInfo* slice = imageActor->getSliceInfo()) {
            const Vec3 normal = matrixColumn(slice->imageMatrix, 2);
            const double a = angleBetween(oldNormal, normal);
            if ((!isVolumeData() && a >= 0.0001f) || force) {
                refitToSlice(slice);
                setCursorFromSlice(slice);
                postCursor();
            } else {
                setCursorPoint(projectPointOnPlane(getCursorPoint(), translation(slice->imageMatrix), normal));
                postCursor();
            }
        }
    }
    if (viewType == kSlice) setLocatorVisible(false);
}

void isViewerImage::keepInsideMargins(const Vec2& p)
{
    const cocos2d::Size size = getContentSize();
    const float W = size.width, H = size.height;
    const float mx = W * edgeMargin, my = H * edgeMargin;
    float dx = 0, dy = 0;
    if (p.x < mx)
        dx = p.x - mx;
    else if (p.x > W - mx)
        dx = p.x - (W - mx);
    if (p.y < my)
        dy = my - p.y;
    else if (p.y > H - my)
        dy = (H - my) - p.y;
    pan(dx, dy);
}

void isViewerImage::locate(const Vec3& p)
{
    if (!isVolumeData()) return;
    if (!imageActor) {
        setVisible(false);
        return;
    }
    setCursorPoint(p);
    if (imageActor->isPlaneMode())
        if (isImagePlane* plane = imageActor->getPlaneFilter())
            imageActor->setSliceIndex(plane->getSliceIndexAt(p.x, p.y, p.z));
    if (imageActor->isSliceIndexValid()) {
        setVisible(true);
        postCursor();
        Vec3 screen;
        mainCamera->worldToScreen(p, screen);
        keepInsideMargins(Vec2(screen.x, screen.y));
    } else {
        setVisible(false);
    }
}

void isViewerImage::setObliquePlane(const Mat4& plane, float step)
{
    if (viewType != kOblique || !imageActor) return;
    imageActor->setObliqueMatrix(plane);
    imageActor->obliqueStep = step;
    deselectMeasurement();
    if (actorManager)
        if (auto* roi = dynamic_cast<isActorROI*>(actorManager->getROIActor())) roi->removeAllROIs();
    setCursorFromSlice(imageActor->getSliceInfo());
}

void isViewerImage::getObliquePlane(Mat4& plane, float& step)
{
    if (!imageActor) return;
    plane = imageActor->getSliceMatrix();
    step = imageActor->obliqueStep;
}

int isViewerImage::getSliceCount()
{
    if (!imageActor) return 0;
    if (!imageActor->isPlaneMode() || !imageActor->getPlaneFilter()) return -1;
    return imageActor->getPlaneFilter()->getSliceCount();
}

int isViewerImage::getSliceIndex()
{
    if (!imageActor || !imageActor->isPlaneMode()) return 0;
    return std::max(imageActor->getSliceIndex(), 0);
}

int isViewerImage::getSlicesAfter()
{
    if (!imageActor || !imageActor->isPlaneMode()) return 0;
    return std::max(getSliceCount() - imageActor->getSliceIndex() - 1, 0);
}

void isViewerImage::getSliceStep(Vec3& step)
{
    if (!imageActor || !isVolumeData()) return;
    isSliceInfo* slice = imageActor->getSliceInfo();
    if (!slice) return;
    float s[3];
    imageData->getSpacing(s);
    const int o = imageActor->getOrientation();
    const float spacing = o == 1 ? s[0] : o == 2 ? s[1] : s[2];
    step = matrixColumn(slice->imageMatrix, 2) * spacing;
}

std::string isViewerImage::getFilePath()
{
    if (!imageActor) return std::string();
    isSliceInfo* slice = imageActor->getSliceInfo();
    return slice ? slice->filePath : std::string();
}

bool isViewerImage::getImageAspectSize(cocos2d::Size& size)
{
    isSliceInfo* slice = imageActor ? imageActor->getSliceInfo() : nullptr;
    if (!slice) return false;
    const double a = angleBetween(matrixColumn(slice->imageMatrix, 0), mainCamera->getViewRight());
    float H, PH, V, PV;
    if (a < 0.785375f || a > 2.356125f) {
        H = float(slice->width);
        PH = slice->width * slice->spacingX;
        V = float(slice->height);
        PV = slice->height * slice->spacingY;
    } else {
        H = float(slice->height);
        PH = slice->height * slice->spacingY;
        V = float(slice->width);
        PV = slice->width * slice->spacingX;
    }
    if (PV < 0.001f) return false;
    if (V < H)
        size = cocos2d::Size(H, H * PV / PH);
    else
        size = cocos2d::Size(V * PH / PV, V);
    return true;
}

// Colour tables

void isViewerImage::setClut(const std::string& name)
{
    unsigned char* table = loadClutTable(name);
    if (!table) return;
    if (whiteBackground) setWhiteBackground(false);
    if (imageActor) imageActor->setClutTable(table);
    if (name == "bwInverse.plist" && !(imageData && imageData->isInverted())) setWhiteBackground(true);
    std::free(table);
}

void isViewerImage::setClutTable(const unsigned char table[768])
{
    if (!table) return;
    if (imageActor) imageActor->setClutTable(table);
    if (table[0] == 255 && table[1] == 255 && table[2] == 255)
        setWhiteBackground(true);
    else if (whiteBackground)
        setWhiteBackground(false);
}

// Locator, focus frame and measurements

void isViewerImage::setLocatorVisible(bool show)
{
    if (actorManager)
        if (auto* overlay = dynamic_cast<isActorOverlay*>(actorManager->getOverlay()))
            overlay->setItemVisible("mousePos", show);
    auto* crossLine = actorManager ? dynamic_cast<isActorCrossLine*>(actorManager->getCrossLine()) : nullptr;
    if (!show || !interactor || inMeasurementMode()) {
        if (crossLine) crossLine->setLineVisible(false);
        return;
    }
    if (!imageActor || (crossLine && crossLine->isLineVisible()) || viewType < 1 || viewType > 4) return;
    if (!crossLine && actorManager) {
        actorManager->createCrossLine();
        crossLine = dynamic_cast<isActorCrossLine*>(actorManager->getCrossLine());
    }
    if (!crossLine) return;
    crossLine->setLineVisible(true);
    if (crossLine->getColourIndex() != imageActor->getOrientation()) {
        crossLine->setColourIndex(imageActor->getOrientation());
        crossLine->showFocusFrame(0);
    }
    postCursor();
}

void isViewerImage::applyFocusFrame()
{
    if (actorManager) actorManager->setFocused(focused);
}

void isViewerImage::addCutPlaneFromLine(const Vec3& p1, const Vec3& p2)
{
    if (!actorManager || !imageActor) return;
    isSliceInfo* slice = imageActor->getSliceInfo();
    if (!slice) return;
    const Mat4& m = slice->imageMatrix;
    const double o[3] = {m.m[12], m.m[13], m.m[14]};
    const double R[3] = {m.m[0], m.m[1], m.m[2]};
    const double C[3] = {m.m[4], m.m[5], m.m[6]};
    const double u = (slice->width - 1) * double(slice->spacingX);
    const double v = (slice->height - 1) * double(slice->spacingY);
    double corners[4][3];
    for (int k = 0; k < 3; ++k) {
        corners[0][k] = o[k];
        corners[1][k] = o[k] + u * R[k];
        corners[2][k] = corners[1][k] + v * C[k];
        corners[3][k] = o[k] + v * C[k];
    }
    const double a1[3] = {p1.x, p1.y, p1.z};
    const double a2[3] = {p2.x, p2.y, p2.z};
    double a[3], b[3];
    if (!closestPointsOfLines(a1, a2, corners, a, b)) return;
    auto* roi = dynamic_cast<isActorROI*>(actorManager->getROIActor());
    if (!roi) return;
    const std::vector<isActorROIBase*> existing = roi->getActors();
    for (isActorROIBase* actor : existing)
        if (actor && actor->getROIData() && actor->getROIData()->type == ROIData::KIND_CUT_PLANE) roi->removeROI(actor);
    Vec3 aa, bb;
    double d[3];
    for (int k = 0; k < 3; ++k) d[k] = 0.15 * (a[k] - b[k]);
    aa.set(float(a[0] - d[0]), float(a[1] - d[1]), float(a[2] - d[2]));
    bb.set(float(b[0] + d[0]), float(b[1] + d[1]), float(b[2] + d[2]));
    roi->addCutPlane(aa, bb);
    deselectMeasurement();
}

// Window to plane

bool isViewerImage::windowToPlane(const Vec2& point, Vec3& world)
{
    isSliceInfo* slice = imageActor ? imageActor->getSliceInfo() : nullptr;
    if (!slice || !mainCamera) return false;
    cocos2d::Node* parent = mainCamera->getParent() ? mainCamera->getParent() : this;
    const Vec2 local = parent->convertToNodeSpace(point);
    Vec3 near3, far3;
    mainCamera->screenToWorld(Vec3(local.x, local.y, 0), near3);
    mainCamera->screenToWorld(Vec3(local.x, local.y, 1), far3);
    double o[3] = {near3.x, near3.y, near3.z};
    double d[3] = {double(far3.x) - near3.x, double(far3.y) - near3.y, double(far3.z) - near3.z};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (len <= 0) return false;
    for (double& x : d) x /= len;
    const Mat4& m = slice->imageMatrix;
    const double n[3] = {m.m[8], m.m[9], m.m[10]};
    const double q[3] = {m.m[12], m.m[13], m.m[14]};
    const double nd = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
    if (nd == 0) return false;
    const double t = ((n[0] * q[0] + n[1] * q[1] + n[2] * q[2]) - (n[0] * o[0] + n[1] * o[1] + n[2] * o[2])) / nd;
    world.set(float(o[0] + t * d[0]), float(o[1] + t * d[1]), float(o[2] + t * d[2]));
    return true;
}

// View type

void isViewerImage::setViewType(uint32_t t)
{
    if (t == viewType) return;
    static const int commands[5] = {NOTIFY_VIEW_SLICE, NOTIFY_VIEW_AXIAL, NOTIFY_VIEW_SAGITTAL, NOTIFY_VIEW_CORONAL,
                                    NOTIFY_VIEW_OBLIQUE};
    if (t <= 4) onCommand(static_cast<unsigned>(commands[t]), nullptr, owner);
    if (t >= 1 && t <= 4) {
        if (actorManager) actorManager->removeOverlay();
        overlayDirty = true;
    }
    viewType = t;
}

// Mouse wheel

bool isViewerImage::onMouseScrollAt(float, float, float amount)
{
    if (!inputEnabled || !isShownUpToRoot()) return false;
    if (amount < 0)
        onCommand(NOTIFY_SLICE_PREVIOUS, nullptr, this);
    else if (amount > 0)
        onCommand(NOTIFY_SLICE_NEXT, nullptr, this);
    return true;
}

// Size, visit and refit

void isViewerImage::setContentSize(const cocos2d::Size& size)
{
    isRenderWindow::setContentSize(size);
    if (imageActor && imageActor->getState() != 0) {
        resizeHidden = true;
        imageActor->set(0);
        if (actorManager)
            if (auto* roi = dynamic_cast<isActorROI*>(actorManager->getROIActor())) roi->setROIVisible(false);
    }
}

void isViewerImage::visit(cocos2d::Renderer* renderer, const Mat4& parentTransform, uint32_t flags)
{
    if (!isVisible() || !isVisitableByVisitingCamera()) return;
    isRenderWindow::visit(renderer, parentTransform, flags);
    if (resizeHidden) {
        resizeHidden = false;
        if (imageActor) imageActor->set(1);
        if (actorManager)
            if (auto* roi = dynamic_cast<isActorROI*>(actorManager->getROIActor())) roi->setROIVisible(true);
    }
    if (overlayDirty) {
        overlayDirty = false;
        buildOverlay(1);
        if (imageActor) imageActor->postOverlayTexts();
    }
}

void isViewerImage::updateView(int keepZoom)
{
    isRenderWindow::updateView(keepZoom);
    const cocos2d::Size size = getContentSize();
    if (imageData && imageActor && imageData->getSliceCount() > 0 && int(size.width) > 0 && int(size.height) > 0) {
        isSliceInfo* slice = imageActor->getSliceInfo();
        if (!imageActor->isPlaneMode() || !isVolumeData()) {
            if (slice) refitToSlice(slice);
        } else {
            float s[3];
            imageData->getSpacing(s);
            int d[3];
            imageData->getDimensions(d);
            d[2] = imageData->getSliceCount();
            fitCameraToImage(d, s, imageData->effectiveMatrix, imageActor->getOrientation());
        }
    }
    if (!keepZoom && mainCamera) baseZoom = mainCamera->getZoom();
}

// Overlay

void isViewerImage::buildOverlay(int withButtons)
{
    if (!imageData || !actorManager) return;
    auto* overlay = dynamic_cast<isActorOverlay*>(actorManager->getOverlay());
    if (!overlay) return;
    overlay->clear();
    if (overlayOff) return;
    const int modality = imageData->getModality();
    const bool positional = modality == 0 || modality == 1 || modality == 3;
    const cocos2d::Color4B orange = cocos2d::Color4B::ORANGE;
    const cocos2d::Color4B yellow = cocos2d::Color4B::YELLOW;
    auto add = [overlay](int corner, const std::string& value, const std::string& prefix, const std::string& suffix,
                         int id, bool touchable, const cocos2d::Color4B* colour) {
        isNodeOverlayText* text = overlay->addText(corner, value);
        if (!text) return;
        text->setContent(value, prefix, suffix, id, touchable);
        if (colour) text->setTextColor(*colour);
    };
    const cocos2d::Size size = getContentSize();
    if (size.width < 250 || size.height < 250) {
        if (viewType == kOblique)
            add(isActorOverlay::kTopLeft, "Oblique", " ", "", NOTIFY_OVERLAY_VIEW_TEXT, false, &orange);
        else if (positional)
            add(isActorOverlay::kTopLeft, "", " ", "", NOTIFY_OVERLAY_POSITION, false, &orange);
    } else {
        const bool full = showFullInfo;
        const char* name = viewType >= 1 && viewType <= 6 ? kViewNames[viewType] : "Slice";
        const int TL = isActorOverlay::kTopLeft, BL = isActorOverlay::kBottomLeft, TR = isActorOverlay::kTopRight;
        add(TL, name, " ", "", NOTIFY_OVERLAY_VIEW_TEXT, false, &orange);
        add(TL, "", "", "", NOTIFY_VIEW_LOAD_PROGRESS, false, nullptr);
        if (full) {
            overlay->addRow(TL);
            add(TL, "", " Ex:", "", NOTIFY_OVERLAY_STUDY_ID, false, nullptr);
            overlay->addRow(TL);
            add(TL, "", " Se:", "", NOTIFY_OVERLAY_SERIES_ID, false, nullptr);
        }
        if (viewType != kOblique && positional) {
            overlay->addRow(TL);
            add(TL, "", " ", "", NOTIFY_OVERLAY_POSITION, false, &orange);
        }
        if (imageData->isVolume()) {
            add(BL, " Thk:", "", "", NOTIFY_OVERLAY_LABEL, false, nullptr);
            add(BL, "", "", "", NOTIFY_OVERLAY_THICKNESS, false, &orange);
            overlay->addRow(BL);
        }
        add(BL, " ww/wl:", "", "", NOTIFY_OVERLAY_LABEL, false, nullptr);
        add(BL, " ", "", "", NOTIFY_OVERLAY_WINDOW_LEVEL, true, &yellow);
        if (full) {
            add(TR, "", "", " ", NOTIFY_OVERLAY_HOSPITAL, false, nullptr);
            overlay->addRow(TR);
        }
        add(TR, "", "", " ", NOTIFY_OVERLAY_SERIES_TIME, false, nullptr);
        if (full) {
            overlay->addRow(TR);
            add(TR, "", "", " ", NOTIFY_OVERLAY_PATIENT, false, nullptr);
        }
        overlay->addRow(TR);
        add(TR, "", "", " ", NOTIFY_OVERLAY_PATIENT_INFO, false, nullptr);
        if (full) {
            overlay->addRow(TR);
            add(TR, "", "", " ", NOTIFY_OVERLAY_IMAGE_DESC, false, nullptr);
        }
        overlay->addRow(TR);
        struct Button {
            const char* image;
            int id;
            const char* name;
        };
        static const Button buttons[3] = {{"imageSDK/leftArrow.png", NOTIFY_CINE_PREV, "multi_prior"},
                                          {"imageSDK/play.png", NOTIFY_CINE_STATE, "multi_status"},
                                          {"imageSDK/rightArrow.png", NOTIFY_CINE_NEXT, "multi_next"}};
        for (const Button& b : buttons) {
            isNodeOverlaySprite* button = overlay->addPlayButton();
            if (!button) continue;
            button->setButton(b.image, b.image, b.id, "");
            button->setName(b.name);
        }
    }
    overlay->updateLayout();
    if (withButtons) {
        isSliceInfo* slice = imageActor ? imageActor->getSliceInfo() : nullptr;
        const bool frames = slice && slice->frames > 1;
        for (const char* name : {"multi_prior", "multi_next", "multi_status"})
            if (cocos2d::Node* item = overlay->findItem(name)) item->setVisible(frames);
    }
    showWindowText();
    const std::string& info = imageData->getInfoText();
    if (!info.empty())
        overlay->setDicomInfo(info);
    else
        readOverlayInfo(this);
    // The cleared overlay lost its edge letters: post them again for the
    // camera as it is (a rebuild without a camera move, such as the switch
    // to the oblique view, would otherwise leave the view without them).
    onCameraChanged();
}

}  // namespace isImageSDK
