#include "imaging/measure/isActorROIBase.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "imaging/measure/isCreate.h"

#include "CCDevice.h"
#include "imaging/actors/isCamera.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/measure/isEditMsg.h"

using cocos2d::Color4F;
using cocos2d::Vec2;
using cocos2d::Vec3;

namespace isImageSDK {

namespace {

const Color4F kRed(1, 0, 0, 1);
const Color4F kYellow(1, 1, 0, 1);

NSUI::NSNotificationCenter* centre() { return NSUI::NSNotificationCenter::getInstance(); }

std::string format1(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

// Base

isActorROIBase::~isActorROIBase() { isActorROIBase::cleanup(); }

void isActorROIBase::cleanup()
{
    isActorObject::cleanup();
    if (auto* c = NSUI::NSNotificationCenter::existingInstance()) c->removeObserver(this);
    CC_SAFE_RELEASE_NULL(record);
    // The texts were released with the node lists.
    valueText = nullptr;
    numberText = nullptr;
    drawNode = nullptr;
}

bool isActorROIBase::init()
{
    if (!isActorObject::init()) return false;
    record = nullptr;
    selectedHandle = -1;
    number = 0;
    valueText = numberText = nullptr;
    fontSize = 15;
    handleSize = 10;
    modified = textDragged = noTouchScale = false;
    return true;
}

bool isActorROIBase::initKind(int32_t kindCode)
{
    if (!isActorROIBase::init()) return false;
    recordKind = kindCode;
    drawNode = isDrawNode::create();
    if (!drawNode) return false;
    addSceneNode(drawNode);
    return true;
}

void isActorROIBase::setInput(isActorHost* value)
{
    isActorObject::setInput(value);
    NSUI::NSNotificationCenter* c = centre();
    c->removeObserver(this);
    if (!value) return;
    auto handler = [this](cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data) {
        onNotification(poster, id, data);
    };
    c->addObserver(this, value->getHostNode(), handler, NOTIFY_TEXT_NODE_MOVED);
    c->addObserver(this, value->getHostNode(), handler, NOTIFY_RENDER_WINDOW_EVENT_9113);
    c->addObserver(this, this, handler, NOTIFY_TEXT_NODE_RELEASED);
    c->addObserver(this, this, handler, NOTIFY_TEXT_EDITED);
    if (recordKind == ROIData::KIND_POINT || recordKind == ROIData::KIND_CIRCLE ||
        recordKind == ROIData::KIND_POLYGON) {
        c->addObserver(this, value->getHostNode(), handler, NOTIFY_ROI_STATISTICS);
        // Another frame of a cine, or the image made again (pixels that
        // arrived, a slab, a phase), has other values under the measurement.
        c->addObserver(this, value->getHostNode(), handler, NOTIFY_CINE_FRAME_SHOWN);
        c->addObserver(this, value->getHostNode(), handler, NOTIFY_IMAGE_REMADE);
    }
}

void isActorROIBase::setROIData(ROIData* value) { replaceRecord(value); }

bool isActorROIBase::replaceRecord(ROIData* value)
{
    if (value == record || (value && value->type != recordKind)) return false;
    CC_SAFE_RETAIN(value);
    CC_SAFE_RELEASE(record);
    record = value;
    if (valueText) {
        valueText->setRecord(record);
        isEditMsg::followRecord(record, this);
    }
    modified = true;
    return true;
}

void isActorROIBase::moveHandle(const Vec3& point)
{
    if (!record) return;
    record->setPoint(selectedHandle, point);
    modified = true;
}

bool isActorROIBase::isValid() const { return record && record->isValid(); }

void isActorROIBase::onNotification(cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data)
{
    switch (id) {
    case NOTIFY_RENDER_WINDOW_EVENT_9113: redraw(); break;
    case NOTIFY_TEXT_NODE_MOVED:
        if (valueText && poster == valueText) {
            modified = true;
            textDragged = true;
        }
        break;
    case NOTIFY_CINE_FRAME_SHOWN:
    case NOTIFY_IMAGE_REMADE: modified = true; break;
    case NOTIFY_ROI_STATISTICS:
        if (data && record && data->intValue2 == int32_t(record->key) && data->intValue == number) {
            setValueText(data->text);
            record->label = data->text;
        }
        break;
    default: break;
    }
}

void isActorROIBase::selectHandle(int32_t index)
{
    if (index != selectedHandle) {
        selectedHandle = index;
        modified = true;
    }
    if (index >= 0) centre()->postInt(this, NOTIFY_ROI_COUNT_CHANGED, 1, nullptr, false);
}

void isActorROIBase::unselect()
{
    if (selectedHandle < 0) return;
    selectedHandle = -1;
    modified = true;
    centre()->postInt(this, NOTIFY_ROI_COUNT_CHANGED, -1, nullptr, false);
}

int isActorROIBase::twoMillimetres() { return int(float(cocos2d::Device::getDPI()) * 2.0f / 25.4f); }

void isActorROIBase::setValueText(const std::string& text)
{
    if (!valueText) {
        valueText = isNodeText::create();
        if (!valueText) return;
        valueText->setFontSize(fontSize);
        valueText->setTextColor(cocos2d::Color4B::WHITE);
        valueText->setAnchorPoint(Vec2::ZERO);
        auto* parameter = cocos2d::ui::RelativeLayoutParameter::create();
        parameter->setAlign(cocos2d::ui::RelativeLayoutParameter::RelativeAlign::PARENT_LEFT_BOTTOM);
        valueText->setLayoutParameter(parameter);
        valueText->setTouchEnabled(true);
        valueText->setLocalZOrder(1000);
        valueText->setOwner(this);
        valueText->setRecord(record);
        // An editor left open on this record while it was drawn by an
        // actor now gone talks to this one.
        isEditMsg::followRecord(record, this);
        if (noTouchScale) valueText->setTouchScaleChangeEnabled(false);
        addChildNode(valueText);
    }
    char numbered[32];
    std::snprintf(numbered, sizeof numbered, "%i. ", number);
    if (!text.empty() && number > 0 && valueText->isDragged())
        valueText->setString(numbered + text);
    else
        valueText->setString(text);
}

void isActorROIBase::placeValueText(float x, float y)
{
    if (valueText && !valueText->isDragged()) valueText->setPosition(Vec2(x, y + float(twoMillimetres())));
}

void isActorROIBase::placeNumber(float x, float y)
{
    if (!valueText || !valueText->isDragged()) return;
    if (!numberText) {
        numberText = isNodeText::create();
        if (!numberText) return;
        numberText->setFontSize(fontSize);
        numberText->setTextColor(cocos2d::Color4B::WHITE);
        numberText->setAnchorPoint(Vec2(1, 0.5f));
        auto* parameter = cocos2d::ui::RelativeLayoutParameter::create();
        parameter->setAlign(cocos2d::ui::RelativeLayoutParameter::RelativeAlign::PARENT_LEFT_BOTTOM);
        numberText->setLayoutParameter(parameter);
        addChildNode(numberText);
    }
    numberText->setPosition(Vec2(x - float(twoMillimetres()), y));
    if (number < 0) {
        numberText->setVisible(false);
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%i ", number);
    numberText->setString(text);
    numberText->setVisible(true);
}

bool isActorROIBase::cameraMoved()
{
    static const Vec3 probes[4] = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)};
    bool moved = !placed;
    for (int i = 0; i < 4; ++i) {
        const Vec3 now = toScreen(probes[i]);
        moved = moved || now != placedAt[i];
        placedAt[i] = now;
    }
    placed = true;
    return moved;
}

bool isActorROIBase::beginRedraw()
{
    if (!window || !record || !window->getMainCamera()) return false;
    // The texts sit in window pixels: they follow the camera.
    const bool moved = cameraMoved();
    if (!modified && !moved) return false;
    placingOnly = !modified;
    modified = true;
    if (drawNode) drawNode->clear();
    return true;
}

void isActorROIBase::drawHandles()
{
    const int32_t n = record->pointCount();
    if (selectedHandle < 0 || selectedHandle >= n) return;
    for (int32_t i = 0; i < n; ++i)
        drawNode->drawDot(record->getPoint(i), handleSize, i == selectedHandle ? kRed : kYellow);
}

Vec3 isActorROIBase::toScreen(const Vec3& world) const
{
    Vec3 out;
    window->getMainCamera()->worldToScreen(world, out);
    return out;
}

void isActorROIBase::placeTextsAtPoints()
{
    const int32_t n = record->pointCount();
    if (n <= 0) return;
    float minX = 0, maxY = 0;
    Vec3 leftmost;
    for (int32_t i = 0; i < n; ++i) {
        const Vec3 s = toScreen(record->getPoint(i));
        if (i == 0 || s.x < minX) {
            minX = s.x;
            leftmost = s;
        }
        maxY = i == 0 ? s.y : std::max(maxY, s.y);
    }
    placeValueText(minX, maxY);
    placeNumber(leftmost.x, leftmost.y);
}

void isActorROIBase::requestStatistics(ROIData* copy)
{
    if (textDragged || placingOnly || !copy || !window) return;
    NSUI::NSNotificationData* data = NSUI::NSNotificationData::create();
    data->setObject(copy);
    data->intValue = number;
    data->intValue2 = int32_t(record->key);
    centre()->cancelPending(this, NOTIFY_ROI_STATISTICS, getWindowNode());
    centre()->postNotificationTo(this, NOTIFY_ROI_STATISTICS, data, getWindowNode(), false);
}

// Line and cut plane

isActorROILine* isActorROILine::create() { return createInitialized<isActorROILine>(); }

void isActorROILine::redraw()
{
    if (!beginRedraw()) return;
    const Vec3 a = record->getPoint(0), b = record->getPoint(1);
    drawNode->drawLine(a, b, record->color);
    drawHandles();
    setValueText(format1("%.1fmm", double(a.distance(b))));
    placeTextsAtPoints();
    modified = false;
}

isActorROICutPlane* isActorROICutPlane::create() { return createInitialized<isActorROICutPlane>(); }

void isActorROICutPlane::redraw()
{
    if (!beginRedraw()) return;
    drawNode->drawLine(record->getPoint(0), record->getPoint(1), record->color);
    drawHandles();
    modified = false;
}

// Angle

isActorROIAngle* isActorROIAngle::create() { return createInitialized<isActorROIAngle>(); }

bool isActorROIAngle::init()
{
    finished = false;
    return initKind(ROIData::KIND_ANGLE);
}

void isActorROIAngle::setROIData(ROIData* value)
{
    // Records recreated by a rebuild come back finished.
    if (replaceRecord(value)) finished = record && record->isValid();
}

void isActorROIAngle::redraw()
{
    if (!beginRedraw()) return;
    const Vec3 v = record->getPoint(0), p1 = record->getPoint(1), p2 = record->getPoint(2);
    drawNode->drawLine(v, p1, record->color);
    drawNode->drawLine(v, p2, record->color);
    drawHandles();
    if (record->isValid()) {
        const Vec3 a = p1 - v, b = p2 - v;
        double c = double(a.dot(b)) / (double(a.length()) * double(b.length()));
        c = std::max(-1.0, std::min(1.0, c));
        setValueText(format1("%.1fdeg", std::acos(c) * 180.0 / 3.1415926));
        placeTextsAtPoints();
    }
    modified = false;
}

void isActorROIAngle::endDrag()
{
    if (finished || !record) return;
    if (selectedHandle == 1 && record->getPoint(1).distance(record->getPoint(0)) > 0.05f)
        selectHandle(2);
    else if (selectedHandle == 2)
        finished = true;
}

// Label

isActorROILabel* isActorROILabel::create() { return createInitialized<isActorROILabel>(); }

bool isActorROILabel::init()
{
    if (!initKind(ROIData::KIND_LABEL)) return false;
    setValueText("text");
    if (valueText) valueText->setEditable(true);
    return valueText != nullptr;
}

void isActorROILabel::setROIData(ROIData* value)
{
    if (replaceRecord(value) && record) setValueText(record->label.empty() ? "text" : record->label);
}

void isActorROILabel::onNotification(cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data)
{
    if (id == NOTIFY_TEXT_NODE_RELEASED) {
        selectHandle(1);
        // By reference id, not by address: the label may be gone before the
        // window reads it (a slice change in the same dispatch rebuilds the
        // measurements).
        NSUI::NSNotificationData* payload = NSUI::NSNotificationData::create();
        payload->intValue3 = int(getRefID());
        centre()->postNotificationTo(this, NOTIFY_ROI_TO_VIEW_9119, payload, getWindowNode(), true);
        return;
    }
    if (id == NOTIFY_TEXT_EDITED) {
        if (data && record) {
            record->label = data->text;
            if (valueText) valueText->setString(data->text);
        }
        return;
    }
    isActorROIBase::onNotification(poster, id, data);
}

void isActorROILabel::redraw()
{
    if (!beginRedraw()) return;
    if (valueText && valueText->isDragged() && placingOnly) {
        // Only the camera moved: the text stays at the label's end.
        const Vec3 s1 = toScreen(record->getPoint(1));
        valueText->setPosition(Vec2(s1.x, s1.y));
    } else if (valueText && valueText->isDragged()) {
        // The dragged text is where the label now points from.
        const Vec3 depthOf = toScreen(record->getPoint(1));
        const Vec2 at = valueText->getPosition();
        Vec3 world;
        window->getMainCamera()->screenToWorld(Vec3(at.x, at.y, depthOf.z), world);
        record->setPoint(1, world);
    } else if (valueText) {
        const Vec3 s0 = toScreen(record->getPoint(0));
        const Vec3 s1 = toScreen(record->getPoint(1));
        float y = s1.y;
        if (std::fabs(s1.y - s0.y) >= 30 && s1.y <= s0.y) y -= 20;
        valueText->setPosition(Vec2(s1.x, y));
    }
    drawNode->drawLine(record->getPoint(0), record->getPoint(1), record->color);
    drawHandles();
    modified = false;
}

// Point

isActorROIPoint* isActorROIPoint::create() { return createInitialized<isActorROIPoint>(); }

float isActorROIPoint::pixelSize() const
{
    if (!window) return 0;
    Vec3 a, b;
    window->getMainCamera()->screenToWorld(Vec3(0, 0, 1), a);
    window->getMainCamera()->screenToWorld(Vec3(1, 0, 1), b);
    return a.distance(b);
}

void isActorROIPoint::redraw()
{
    if (!beginRedraw()) return;
    const float s = pixelSize();
    const isCamera* camera = window->getMainCamera();
    const Vec3 R = camera->getViewRight();
    const Vec3 U = -camera->getViewUp();
    const Vec3 P = record->getPoint(0);
    const Color4F colour = selectedHandle >= 0 ? kRed : record->color;
    for (const Vec3& axis : {R, U}) {
        drawNode->drawLine(P + axis * (5 * s), P + axis * (15 * s), colour);
        drawNode->drawLine(P - axis * (5 * s), P - axis * (15 * s), colour);
    }
    setValueText(record->label);
    auto* copy = ROIPoint::create();
    static_cast<ROIPoint*>(record)->cloneTo(copy);
    requestStatistics(copy);
    const Vec3 sp = toScreen(P);
    placeValueText(sp.x - 15, sp.y + 15);
    placeNumber(sp.x - 15, sp.y);
    modified = false;
    textDragged = false;
}

// Circle

isActorROICircle* isActorROICircle::create() { return createInitialized<isActorROICircle>(); }

bool isActorROICircle::init()
{
    if (!initKind(ROIData::KIND_CIRCLE)) return false;
    noTouchScale = true;
    return true;
}

void isActorROICircle::redraw()
{
    if (!beginRedraw()) return;
    auto* circle = static_cast<ROICircle*>(record);
    const isCamera* camera = window->getMainCamera();
    const Vec3 R = camera->getViewRight();
    const Vec3 U = -camera->getViewUp();
    Color4F ring = record->color;
    if (selectedHandle == 0) {
        ring = kYellow;
        drawNode->drawDot(circle->center, handleSize, kRed);
    } else if (selectedHandle == 1) {
        ring = kRed;
        drawNode->drawDot(circle->center, handleSize, kYellow);
    }
    drawNode->drawCircle(circle->center, R, U, circle->radius(), 0, 1, 1, ring);
    if (record->isValid()) {
        setValueText(record->label);
        auto* copy = ROICircle::create();
        circle->cloneTo(copy);
        requestStatistics(copy);
        const Vec3 c = toScreen(circle->center);
        const Vec3 e = toScreen(circle->edge);
        const float r = Vec2(c.x, c.y).distance(Vec2(e.x, e.y));
        placeValueText(c.x - r, c.y + r);
        placeNumber(c.x - r, c.y);
    }
    modified = false;
    textDragged = false;
}

// Polygon

isActorROIPolygon* isActorROIPolygon::create() { return createInitialized<isActorROIPolygon>(); }

bool isActorROIPolygon::init()
{
    finished = false;
    if (!initKind(ROIData::KIND_POLYGON)) return false;
    noTouchScale = true;
    rubberBandNode = isDrawNode::create();
    if (!rubberBandNode) return false;
    rubberBandNode->setStippled(true);
    addSceneNode(rubberBandNode);
    return true;
}

void isActorROIPolygon::cleanup()
{
    isActorROIBase::cleanup();
    rubberBandNode = nullptr;
}

void isActorROIPolygon::setROIData(ROIData* value)
{
    // Records recreated by a rebuild come back finished.
    if (replaceRecord(value)) finished = record && record->isValid();
}

void isActorROIPolygon::redraw()
{
    if (!beginRedraw()) return;
    rubberBandNode->clear();
    auto* polygon = static_cast<ROIPolygon*>(record);
    const auto& v = polygon->vertices;
    for (size_t i = 1; i < v.size(); ++i) drawNode->drawLine(v[i - 1], v[i], record->color);
    if (v.size() >= 2) (finished ? drawNode : rubberBandNode)->drawLine(v.back(), v.front(), record->color);
    drawHandles();
    if (finished) {
        setValueText(record->label);
        auto* copy = ROIPolygon::create();
        polygon->cloneTo(copy);
        requestStatistics(copy);
        placeTextsAtPoints();
    }
    modified = false;
    textDragged = false;
}

void isActorROIPolygon::addVertex()
{
    if (finished || !record) return;
    auto& v = static_cast<ROIPolygon*>(record)->vertices;
    if (v.size() < 2) return;
    if (v[v.size() - 1].distance(v[v.size() - 2]) > 0.05f) {
        v.push_back(v.back());
        selectHandle(int32_t(v.size()) - 1);
    }
}

void isActorROIPolygon::finish()
{
    if (finished || !record) return;
    auto& v = static_cast<ROIPolygon*>(record)->vertices;
    if (v.size() < 5) return;
    v.pop_back();
    v.pop_back();
    selectHandle(int32_t(v.size()) - 1);
}

}  // namespace isImageSDK
