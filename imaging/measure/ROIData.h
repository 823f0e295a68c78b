// Measurement records: the model of lines, labels, angles, points, circles,
// polygons and cut planes, in world coordinates (millimetres), each bound to
// one slice of one series in one orientation by its slice key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CCMath.h"
#include "ccTypes.h"
#include "imaging/data/isObject.h"

namespace isImageSDK {

// Distance from point p to the infinite line through origin with the
// direction dir (not necessarily normalised), computed in double precision.
float pointToLineDistance(const cocos2d::Vec3& p, const cocos2d::Vec3& origin, const cocos2d::Vec3& dir);

class ROIData : public isObject {
public:
    enum Kind : int32_t {
        KIND_PLAIN = 0,
        KIND_LINE = 1,
        KIND_LABEL = 2,
        KIND_ANGLE = 3,
        KIND_POINT = 4,
        KIND_CIRCLE = 5,
        KIND_POLYGON = 6,
        KIND_CUT_PLANE = 7,
    };

    static ROIData* create();
    bool init() override;

    // Distance from the pick line to the nearest handle and that handle's
    // index. Here: index -1, distance untouched.
    virtual void hitTest(const cocos2d::Vec3& origin, const cocos2d::Vec3& dir, float& distance, int32_t& index) const;
    virtual void setPoint(int32_t index, const cocos2d::Vec3& point);
    virtual int32_t pointCount() const;
    virtual cocos2d::Vec3 getPoint(int32_t index) const;
    // Whether the measurement is large enough to keep.
    virtual bool isValid() const;
    // Copies type, key, colour and label into target (of any kind).
    virtual void copyTo(ROIData* target) const;

    int32_t type = KIND_PLAIN;
    uint32_t key = 0;
    cocos2d::Color4F color = cocos2d::Color4F(0, 1, 0, 1);
    std::string label;
};

// Two points; line, label and cut plane behave alike.
class ROITwoPoints : public ROIData {
public:
    void hitTest(const cocos2d::Vec3& origin, const cocos2d::Vec3& dir, float& distance, int32_t& index) const override;
    void setPoint(int32_t index, const cocos2d::Vec3& point) override;
    int32_t pointCount() const override { return 2; }
    cocos2d::Vec3 getPoint(int32_t index) const override;
    bool isValid() const override;

    cocos2d::Vec3 points[2];

protected:
    bool initKind(int32_t kind);
    void cloneTwoTo(ROITwoPoints* target) const;
};

// 0 start, 1 end.
class ROILine : public ROITwoPoints {
public:
    static ROILine* create();
    bool init() override { return initKind(KIND_LINE); }
    void cloneTo(ROILine* target) const { cloneTwoTo(target); }
};

// 0 anchor (where the label points), 1 text position.
class ROILabel : public ROITwoPoints {
public:
    static ROILabel* create();
    bool init() override { return initKind(KIND_LABEL); }
    void cloneTo(ROILabel* target) const { cloneTwoTo(target); }
};

// 0 start, 1 end of the line along which another view's plane cuts this one.
class ROICutPlane : public ROITwoPoints {
public:
    static ROICutPlane* create();
    bool init() override { return initKind(KIND_CUT_PLANE); }
    void cloneTo(ROICutPlane* target) const { cloneTwoTo(target); }
};

// 0 vertex, 1 end of the first arm, 2 end of the second arm.
class ROIAngle : public ROIData {
public:
    static ROIAngle* create();
    bool init() override;
    void hitTest(const cocos2d::Vec3& origin, const cocos2d::Vec3& dir, float& distance, int32_t& index) const override;
    void setPoint(int32_t index, const cocos2d::Vec3& point) override;
    int32_t pointCount() const override { return 3; }
    cocos2d::Vec3 getPoint(int32_t index) const override;
    bool isValid() const override;
    void cloneTo(ROIAngle* target) const;

    cocos2d::Vec3 points[3];
};

class ROIPoint : public ROIData {
public:
    static ROIPoint* create();
    bool init() override;
    void hitTest(const cocos2d::Vec3& origin, const cocos2d::Vec3& dir, float& distance, int32_t& index) const override;
    void setPoint(int32_t index, const cocos2d::Vec3& point) override;
    int32_t pointCount() const override { return 1; }
    cocos2d::Vec3 getPoint(int32_t index) const override;
    void cloneTo(ROIPoint* target) const;

    cocos2d::Vec3 position;
};

// 0 centre, 1 a point on the rim; the radius is their distance.
class ROICircle : public ROIData {
public:
    static ROICircle* create();
    bool init() override;
    void hitTest(const cocos2d::Vec3& origin, const cocos2d::Vec3& dir, float& distance, int32_t& index) const override;
    // Index 0 moves the whole circle, any other index moves the rim point.
    void setPoint(int32_t index, const cocos2d::Vec3& point) override;
    int32_t pointCount() const override { return 2; }
    cocos2d::Vec3 getPoint(int32_t index) const override;
    bool isValid() const override;
    void cloneTo(ROICircle* target) const;
    float radius() const;

    cocos2d::Vec3 center;
    cocos2d::Vec3 edge;
};

// An ordered, growable list of vertices.
class ROIPolygon : public ROIData {
public:
    static ROIPolygon* create();
    bool init() override;
    void hitTest(const cocos2d::Vec3& origin, const cocos2d::Vec3& dir, float& distance, int32_t& index) const override;
    // An index outside the list changes nothing.
    void setPoint(int32_t index, const cocos2d::Vec3& point) override;
    int32_t pointCount() const override { return int32_t(vertices.size()); }
    // An index outside the list gives (0, 0, 0).
    cocos2d::Vec3 getPoint(int32_t index) const override;
    bool isValid() const override;
    void cloneTo(ROIPolygon* target) const;

    std::vector<cocos2d::Vec3> vertices;
};

}  // namespace isImageSDK
