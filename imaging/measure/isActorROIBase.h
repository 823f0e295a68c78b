// Measurement actors: each draws and edits one measurement record in one
// render window. Geometry goes into draw nodes of the window's 3-D scene;
// the value text (and, once that was dragged away, the number text) are
// isNodeText labels in window coordinates. Points, circles and polygons
// ask the window's image actor for their value text. Engine thread only.
#pragma once

#include <string>

#include "imaging/actors/isActorObject.h"
#include "imaging/measure/ROIData.h"
#include "imaging/measure/isDrawNode.h"
#include "imaging/measure/isNodeText.h"
#include "nsui/messaging/NSNotificationCenter.h"

namespace isImageSDK {

class isActorROIBase : public isActorObject {
public:
    ~isActorROIBase() override;
    // Also stops observing and releases the record.
    void cleanup() override;
    bool init() override;
    // Observes the window's frame and text events and the actor's own text
    // and editor events.
    void setInput(isActorHost* window) override;

    // Ignored when it is the record already held or of another kind.
    virtual void setROIData(ROIData* record);
    // Moves the selected handle's point.
    virtual void moveHandle(const cocos2d::Vec3& point);
    virtual bool isValid() const;
    virtual bool isFinished() const { return true; }
    virtual void onNotification(cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data);
    // Rebuilds geometry and texts when modified and attached.
    virtual void redraw() {}

    void selectHandle(int32_t index);
    void unselect();
    void setValueText(const std::string& text);
    void placeValueText(float x, float y);
    void placeNumber(float x, float y);

    // The record kind code the actor draws.
    int32_t kind() const { return recordKind; }
    ROIData* getROIData() const { return record; }
    int32_t getSelectedHandle() const { return selectedHandle; }
    void setNumber(int32_t value) { number = value; }
    int32_t getNumber() const { return number; }
    bool isModified() const { return modified; }
    void setModified() { modified = true; }
    bool isTextDragged() const { return textDragged; }
    isNodeText* getValueText() const { return valueText; }
    isNodeText* getNumberText() const { return numberText; }
    isDrawNode* getDrawNode() const { return drawNode; }
    // int(DPI × 2 / 25.4): 2 mm in pixels.
    static int twoMillimetres();

protected:
    isActorROIBase() = default;
    // Takes the record (see setROIData); true when it was taken.
    bool replaceRecord(ROIData* value);
    // The common start of init for a kind: base state, the draw node.
    bool initKind(int32_t kindCode);
    // Clears the draw node(s) for a redraw; false when nothing is to be done:
    // not modified, and the window's camera shows the world as at the last
    // redraw. A camera that moved (pan, zoom, flip, a resized window) only
    // places the shape and its texts again (placingOnly).
    bool beginRedraw();
    // Dots at every record point while a handle is selected.
    void drawHandles();
    // Window point (x, y, depth) of a world point.
    cocos2d::Vec3 toScreen(const cocos2d::Vec3& world) const;
    // Places the value text at min x, max y of the record's points and the
    // number at the leftmost one.
    void placeTextsAtPoints();
    // Asks the window's image actor for the value text (not while the text
    // is being dragged, nor when only the camera moved).
    void requestStatistics(ROIData* copy);
    // Whether world points land elsewhere in the window than at the last
    // redraw; remembers where they land now.
    bool cameraMoved();

    ROIData* record = nullptr;
    bool modified = false;
    bool placingOnly = false;
    bool textDragged = false;
    // Where the world's origin and unit points landed at the last redraw.
    cocos2d::Vec3 placedAt[4];
    bool placed = false;
    int32_t selectedHandle = -1;
    isNodeText* valueText = nullptr;
    isNodeText* numberText = nullptr;
    int32_t number = 0;
    float fontSize = 15;
    bool noTouchScale = false;
    float handleSize = 10;
    isDrawNode* drawNode = nullptr;
    int32_t recordKind = ROIData::KIND_PLAIN;
};

class isActorROILine : public isActorROIBase {
public:
    static isActorROILine* create();
    bool init() override { return initKind(ROIData::KIND_LINE); }
    void redraw() override;
};

class isActorROICutPlane : public isActorROIBase {
public:
    static isActorROICutPlane* create();
    bool init() override { return initKind(ROIData::KIND_CUT_PLANE); }
    void redraw() override;
};

class isActorROIAngle : public isActorROIBase {
public:
    static isActorROIAngle* create();
    bool init() override;
    void setROIData(ROIData* record) override;
    bool isFinished() const override { return finished; }
    void redraw() override;
    // At the end of a drag while drawing: from the first arm to the second,
    // then finished.
    void endDrag();

    bool finished = false;
};

class isActorROILabel : public isActorROIBase {
public:
    static isActorROILabel* create();
    bool init() override;
    void setROIData(ROIData* record) override;
    bool isValid() const override { return true; }
    void onNotification(cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data) override;
    void redraw() override;
};

class isActorROIPoint : public isActorROIBase {
public:
    static isActorROIPoint* create();
    bool init() override { return initKind(ROIData::KIND_POINT); }
    bool isValid() const override { return true; }
    void redraw() override;
    // The world length of one window pixel.
    float pixelSize() const;
};

class isActorROICircle : public isActorROIBase {
public:
    static isActorROICircle* create();
    bool init() override;
    void redraw() override;
};

class isActorROIPolygon : public isActorROIBase {
public:
    static isActorROIPolygon* create();
    bool init() override;
    void cleanup() override;
    void setROIData(ROIData* record) override;
    bool isFinished() const override { return finished; }
    void redraw() override;
    // Appends the rubber-band point after the last vertex was placed.
    void addVertex();
    // Closes an open polygon of at least 5 vertices, dropping the last two.
    void finish();
    isDrawNode* getRubberBandNode() const { return rubberBandNode; }

    bool finished = false;

private:
    isDrawNode* rubberBandNode = nullptr;
};

}  // namespace isImageSDK
