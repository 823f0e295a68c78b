// Measurement records and their manager: validity thresholds, hit tests,
// point editing and the manager's list.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "CCAutoreleasePool.h"
#include "imaging/measure/ROIData.h"
#include "imaging/measure/isROIManager.h"

using cocos2d::Vec3;
using namespace isImageSDK;

namespace {

// Records made in a case live until the pool is drained at its end.
class RecordsTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        isROIManager::destroyInstance();
        cocos2d::PoolManager::getInstance()->getCurrentPool()->clear();
    }
};

ROIPolygon* polygon(std::vector<Vec3> v)
{
    ROIPolygon* p = ROIPolygon::create();
    p->vertices = std::move(v);
    return p;
}

TEST_F(RecordsTest, ValidityThresholds)
{
    struct Case {
        const char* what;
        std::function<ROIData*()> make;
        bool valid;
    };
    auto twoPoints = [](ROIData* r, Vec3 a, Vec3 b) {
        r->setPoint(0, a);
        r->setPoint(1, b);
        return r;
    };
    auto angle = [](Vec3 a, Vec3 b, Vec3 c) {
        ROIAngle* r = ROIAngle::create();
        r->setPoint(0, a);
        r->setPoint(1, b);
        r->setPoint(2, c);
        return r;
    };
    const Vec3 o(0, 0, 0);
    std::vector<Case> cases = {
        {"line 0.05 apart", [&] { return twoPoints(ROILine::create(), o, Vec3(0.05f, 0, 0)); }, true},
        {"line 0.0499 apart", [&] { return twoPoints(ROILine::create(), o, Vec3(0.0499f, 0, 0)); }, false},
        {"label 0.0499 apart", [&] { return twoPoints(ROILabel::create(), o, Vec3(0, 0.0499f, 0)); }, false},
        {"cut plane 1 mm", [&] { return twoPoints(ROICutPlane::create(), o, Vec3(0, 0, 1)); }, true},
        {"circle radius exactly 0.05", [&] { return twoPoints(ROICircle::create(), o, Vec3(0.05f, 0, 0)); }, false},
        {"circle radius 0.051", [&] { return twoPoints(ROICircle::create(), o, Vec3(0, 0.051f, 0)); }, true},
        {"angle both arms 0.05", [&] { return angle(o, Vec3(0.05f, 0, 0), Vec3(0, 0.05f, 0)); }, true},
        {"angle second arm short", [&] { return angle(o, Vec3(5, 0, 0), Vec3(0, 0.04f, 0)); }, false},
        {"angle first arm short", [&] { return angle(o, Vec3(0.04f, 0, 0), Vec3(0, 5, 0)); }, false},
        {"point at origin", [&] { return ROIPoint::create(); }, true},
        {"polygon of four identical vertices", [&] { return polygon({o, o, o, o}); }, true},
        {"triangle with two vertices 0.01 apart",
         [&] { return polygon({o, Vec3(10, 0, 0), Vec3(10.01f, 0, 0)}); }, false},
        {"triangle with last and first vertex close",
         [&] { return polygon({o, Vec3(10, 0, 0), Vec3(0, 0.01f, 0)}); }, false},
        {"triangle of sides >= 0.05", [&] { return polygon({o, Vec3(1, 0, 0), Vec3(0, 1, 0)}); }, true},
        {"two vertices far apart", [&] { return polygon({o, Vec3(100, 0, 0)}); }, false},
        {"empty polygon", [&] { return polygon({}); }, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.make()->isValid(), c.valid) << c.what;
}

TEST_F(RecordsTest, FreshRecordsCarryTheirKindGreenAndZeroPoints)
{
    struct Case {
        ROIData* r;
        int32_t type;
        int32_t count;
    };
    std::vector<Case> cases = {{ROIData::create(), 0, 0}, {ROILine::create(), 1, 2},   {ROILabel::create(), 2, 2},
                               {ROIAngle::create(), 3, 3}, {ROIPoint::create(), 4, 1}, {ROICircle::create(), 5, 2},
                               {ROIPolygon::create(), 6, 0}, {ROICutPlane::create(), 7, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.r->type, c.type);
        EXPECT_EQ(c.r->key, 0u);
        EXPECT_EQ(c.r->pointCount(), c.count) << c.type;
        EXPECT_TRUE(c.r->label.empty());
        EXPECT_EQ(c.r->color.r, 0);
        EXPECT_EQ(c.r->color.g, 1);
        EXPECT_EQ(c.r->color.b, 0);
        EXPECT_EQ(c.r->color.a, 1);
        for (int32_t i = 0; i < c.count; ++i)
            EXPECT_EQ(c.r->getPoint(i), Vec3()) << c.type;
    }
}

TEST_F(RecordsTest, PickLineDistanceIsPerpendicularForAnyDirectionLength)
{
    // Line along z through (3, 4, 0): point (0, 0, 7) is 5 away.
    EXPECT_FLOAT_EQ(pointToLineDistance(Vec3(0, 0, 7), Vec3(3, 4, 0), Vec3(0, 0, 1)), 5.0f);
    EXPECT_FLOAT_EQ(pointToLineDistance(Vec3(0, 0, 7), Vec3(3, 4, 0), Vec3(0, 0, -250)), 5.0f);
    // Behind the origin counts too: the line is infinite.
    EXPECT_FLOAT_EQ(pointToLineDistance(Vec3(3, 0, -900), Vec3(3, 4, 0), Vec3(0, 0, 2)), 4.0f);
}

TEST_F(RecordsTest, HitTests)
{
    const Vec3 down(0, 0, -1);
    auto pick = [&](ROIData* r, Vec3 at, float startDistance = -5, int32_t startIndex = -7) {
        float d = startDistance;
        int32_t i = startIndex;
        r->hitTest(Vec3(at.x, at.y, 100), down, d, i);
        return std::make_pair(i, d);
    };

    // Circle of radius 10 at (50, 50): within less than R/2 of the centre
    // the centre is hit at distance 0; further out the rim at |r - R|.
    ROICircle* circle = ROICircle::create();
    circle->setPoint(0, Vec3(50, 50, 0));
    circle->setPoint(1, Vec3(60, 50, 0));
    EXPECT_EQ(pick(circle, Vec3(54.9f, 50, 0)), std::make_pair(0, 0.0f));
    auto rimAtHalf = pick(circle, Vec3(55, 50, 0));
    EXPECT_EQ(rimAtHalf.first, 1);
    EXPECT_FLOAT_EQ(rimAtHalf.second, 5.0f);
    auto outside = pick(circle, Vec3(50, 63, 0));
    EXPECT_EQ(outside.first, 1);
    EXPECT_NEAR(outside.second, 3.0f, 1e-4);
    // A tiny circle still gives its centre to a pick close enough.
    ROICircle* tiny = ROICircle::create();
    tiny->setPoint(1, Vec3(0.002f, 0, 0));
    EXPECT_EQ(pick(tiny, Vec3(0.0009f, 0, 0)), std::make_pair(0, 0.0f));
    // Radius 0: the rim at the centre's distance.
    ROICircle* dot = ROICircle::create();
    auto dotHit = pick(dot, Vec3(0, 2, 0));
    EXPECT_EQ(dotHit.first, 1);
    EXPECT_FLOAT_EQ(dotHit.second, 2.0f);
    EXPECT_EQ(circle->getPoint(0), Vec3(50, 50, 0)) << "hit testing changes nothing";

    // Angle: a tie between points 0 and 1 (both nearer than 2) gives 2.
    ROIAngle* angle = ROIAngle::create();
    angle->setPoint(0, Vec3(-1, 0, 0));
    angle->setPoint(1, Vec3(1, 0, 0));
    angle->setPoint(2, Vec3(0, 9, 0));
    auto tie = pick(angle, Vec3(0, 0, 0));
    EXPECT_EQ(tie.first, 2);
    EXPECT_FLOAT_EQ(tie.second, 9.0f);
    EXPECT_EQ(pick(angle, Vec3(-1, 0.5f, 0)).first, 0);
    EXPECT_EQ(pick(angle, Vec3(1, 0.5f, 0)).first, 1);
    EXPECT_EQ(pick(angle, Vec3(0, 8, 0)).first, 2);

    // Two-point kinds: a tie goes to point 1.
    for (ROIData* r : std::vector<ROIData*>{ROILine::create(), ROILabel::create(), ROICutPlane::create()}) {
        r->setPoint(0, Vec3(-2, 0, 0));
        r->setPoint(1, Vec3(2, 0, 0));
        EXPECT_EQ(pick(r, Vec3(0, 0, 0)).first, 1) << r->type;
        auto nearStart = pick(r, Vec3(-1.5f, 0, 0));
        EXPECT_EQ(nearStart.first, 0) << r->type;
        EXPECT_FLOAT_EQ(nearStart.second, 0.5f);
    }

    ROIPoint* point = ROIPoint::create();
    point->setPoint(5, Vec3(1, 1, 0));
    auto pointHit = pick(point, Vec3(4, 5, 0));
    EXPECT_EQ(pointHit.first, 0);
    EXPECT_FLOAT_EQ(pointHit.second, 5.0f);

    // Polygon: the first of equal nearest vertices; an empty one reports
    // 99999 and leaves the index alone.
    ROIPolygon* poly = polygon({Vec3(10, 0, 0), Vec3(0, 3, 0), Vec3(0, -3, 0), Vec3(-10, 0, 0)});
    auto polyHit = pick(poly, Vec3(0, 0, 0));
    EXPECT_EQ(polyHit.first, 1);
    EXPECT_FLOAT_EQ(polyHit.second, 3.0f);
    auto empty = pick(polygon({}), Vec3(0, 0, 0), -5, 42);
    EXPECT_EQ(empty.first, 42);
    EXPECT_EQ(empty.second, 99999.0f);

    // The plain record reports -1 and leaves the distance.
    auto plain = pick(ROIData::create(), Vec3(), 12.5f, 3);
    EXPECT_EQ(plain, std::make_pair(-1, 12.5f));
}

TEST_F(RecordsTest, SettingAndGettingPoints)
{
    ROICircle* c = ROICircle::create();
    c->setPoint(0, Vec3(1, 1, 0));
    c->setPoint(1, Vec3(4, 5, 0));
    ASSERT_FLOAT_EQ(c->radius(), 5);
    c->setPoint(0, Vec3(-10, 20, 3));
    EXPECT_FLOAT_EQ(c->radius(), 5) << "moving the centre keeps the radius";
    EXPECT_EQ(c->getPoint(1), Vec3(-7, 24, 3));
    c->setPoint(1, Vec3(-10, 22, 3));
    EXPECT_FLOAT_EQ(c->radius(), 2);
    EXPECT_EQ(c->getPoint(7), Vec3(-10, 22, 3)) << "any index but 0 is the rim";

    ROILine* line = ROILine::create();
    line->setPoint(0, Vec3(1, 2, 3));
    line->setPoint(9, Vec3(4, 5, 6));
    EXPECT_EQ(line->getPoint(0), Vec3(1, 2, 3));
    EXPECT_EQ(line->getPoint(1), Vec3(4, 5, 6));
    EXPECT_EQ(line->getPoint(-3), Vec3(4, 5, 6));

    ROIPoint* p = ROIPoint::create();
    p->setPoint(3, Vec3(7, 8, 9));
    EXPECT_EQ(p->getPoint(0), Vec3(7, 8, 9));

    // Polygon indices outside the list read (0, 0, 0) and change nothing.
    ROIPolygon* poly = polygon({Vec3(1, 1, 1), Vec3(2, 2, 2)});
    EXPECT_EQ(poly->getPoint(2), Vec3());
    EXPECT_EQ(poly->getPoint(-1), Vec3());
    poly->setPoint(2, Vec3(9, 9, 9));
    poly->setPoint(-1, Vec3(9, 9, 9));
    ASSERT_EQ(poly->pointCount(), 2);
    EXPECT_EQ(poly->getPoint(0), Vec3(1, 1, 1));
    EXPECT_EQ(poly->getPoint(1), Vec3(2, 2, 2));
    poly->setPoint(1, Vec3(3, 3, 3));
    EXPECT_EQ(poly->getPoint(1), Vec3(3, 3, 3));
    ROIPolygon* empty = polygon({});
    empty->setPoint(0, Vec3(1, 1, 1));
    EXPECT_EQ(empty->pointCount(), 0);
}

TEST_F(RecordsTest, CopyAndClone)
{
    ROIPolygon* src = polygon({Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)});
    src->key = 77;
    src->color = cocos2d::Color4F(1, 0, 0, 0.5f);
    src->label = "Area:1";
    ROIPolygon* dst = polygon({Vec3(5, 5, 5), Vec3(6, 6, 6), Vec3(7, 7, 7), Vec3(8, 8, 8)});
    src->cloneTo(dst);
    EXPECT_EQ(dst->key, 77u);
    EXPECT_EQ(dst->label, "Area:1");
    EXPECT_EQ(dst->color.r, 1);
    EXPECT_EQ(dst->color.a, 0.5f);
    EXPECT_EQ(dst->vertices, src->vertices) << "the target's old vertices are gone";

    // copyTo into another kind carries the kind code across.
    ROILine* other = ROILine::create();
    src->copyTo(other);
    EXPECT_EQ(other->type, ROIData::KIND_POLYGON);
    EXPECT_EQ(other->key, 77u);
    src->copyTo(src);
    EXPECT_EQ(src->label, "Area:1");

    ROIAngle* a = ROIAngle::create();
    a->setPoint(2, Vec3(1, 2, 3));
    ROIAngle* b = ROIAngle::create();
    a->cloneTo(b);
    EXPECT_EQ(b->getPoint(2), Vec3(1, 2, 3));
    ROICircle* c = ROICircle::create();
    c->setPoint(1, Vec3(3, 0, 0));
    ROICircle* d = ROICircle::create();
    c->cloneTo(d);
    EXPECT_FLOAT_EQ(d->radius(), 3);
}

TEST_F(RecordsTest, ManagerKeepsOneEntryPerRecordInOrder)
{
    isROIManager* m = isROIManager::getInstance();
    ASSERT_EQ(m, isROIManager::getInstance());
    ROILine* a = ROILine::create();
    ROIPoint* b = ROIPoint::create();
    ROICircle* c = ROICircle::create();
    a->key = 5;
    b->key = 6;
    c->key = 5;
    const unsigned before = a->getReferenceCount();
    m->addROI(a);
    m->addROI(b);
    m->addROI(c);
    m->addROI(a);
    m->addROI(nullptr);
    EXPECT_EQ(m->size(), 3u);
    EXPECT_EQ(a->getReferenceCount(), before + 1) << "one reference for one entry";

    std::vector<ROIData*> five;
    m->getROIsByKey(five, 5);
    EXPECT_EQ(five, (std::vector<ROIData*>{a, c}));
    std::vector<ROIData*> unknown;
    m->getROIsByKey(unknown, 12345);
    EXPECT_TRUE(unknown.empty());
    // Appends to what the caller already holds.
    m->getROIsByKey(five, 6);
    EXPECT_EQ(five, (std::vector<ROIData*>{a, c, b}));

    m->removeROI(a);
    EXPECT_EQ(a->getReferenceCount(), before);
    m->removeROI(a);
    EXPECT_EQ(a->getReferenceCount(), before) << "a second removal releases nothing";
    EXPECT_EQ(m->getRecords(), (std::vector<ROIData*>{b, c}));
    m->addROI(a);
    EXPECT_EQ(m->getRecords(), (std::vector<ROIData*>{b, c, a})) << "added again: at the end";

    c->retain();
    m->clear();
    EXPECT_EQ(m->size(), 0u);
    EXPECT_EQ(c->getReferenceCount(), 2u);
    c->release();
}

}  // namespace
