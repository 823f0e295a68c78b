#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "cocos2d.h"
#include "tracked.h"

USING_NS_CC;
using vktest::Tracked;

namespace {

class Creatable : public Ref
{
public:
    static int made;
    static bool succeed;
    Creatable() { ++made; }
    ~Creatable() override { --made; }
    bool init() { return succeed; }
    CREATE_FUNC(Creatable);
};
int Creatable::made = 0;
bool Creatable::succeed = true;

TEST(Ref, RetainReleaseAndAutorelease)
{
    int before = Tracked::alive;
    Tracked* t = new Tracked();
    EXPECT_EQ(1u, t->getReferenceCount());
    t->retain();
    EXPECT_EQ(2u, t->getReferenceCount());
    t->release();
    EXPECT_EQ(before + 1, Tracked::alive.load());

    t->autorelease();
    EXPECT_TRUE(PoolManager::getInstance()->isObjectInPools(t));
    EXPECT_EQ(before + 1, Tracked::alive.load());
    PoolManager::getInstance()->getCurrentPool()->clear();
    EXPECT_EQ(before, Tracked::alive.load());
}

TEST(Ref, ObjectRetainedPastTheDrainSurvives)
{
    Tracked* t = new Tracked();
    t->autorelease();
    t->retain();
    PoolManager::getInstance()->getCurrentPool()->clear();
    EXPECT_EQ(1u, t->getReferenceCount());
    t->release();
}

TEST(Ref, NestedPoolTakesObjectsWhileItLives)
{
    int before = Tracked::alive;
    {
        AutoreleasePool inner("inner");
        EXPECT_EQ(&inner, PoolManager::getInstance()->getCurrentPool());
        (new Tracked())->autorelease();
        EXPECT_EQ(1u, inner.size());
    }
    EXPECT_EQ(before, Tracked::alive.load());
}

TEST(Ref, RefIdsAreNonZeroAndDistinctAmongLiveObjects)
{
    std::vector<Tracked*> objs;
    std::set<unsigned int> ids;
    for (int i = 0; i < 1000; ++i) {
        objs.push_back(new Tracked());
        unsigned int id = objs.back()->getRefID();
        EXPECT_NE(0u, id);
        ids.insert(id);
        EXPECT_EQ(id, objs.back()->getRefID()); // stable
    }
    EXPECT_EQ(1000u, ids.size());
    EXPECT_TRUE(objs[0]->equal(objs[0]));
    EXPECT_FALSE(objs[0]->equal(objs[1]));
    for (Tracked* t : objs)
        t->release();
}

TEST(Ref, TheTestHookStartsTheIdsNearTheTopAndTheyWrapPastZeroAndLiveIds)
{
    Tracked* low = new Tracked();
    Ref::setNextRefIDForTesting(0);
    const unsigned int taken = low->getRefID();  // 1, or the next free one
    Ref::setNextRefIDForTesting(0xFFFFFFFDu);
    Tracked* a = new Tracked();
    Tracked* b = new Tracked();
    Tracked* c = new Tracked();
    EXPECT_EQ(0xFFFFFFFEu, a->getRefID());
    EXPECT_EQ(0xFFFFFFFFu, b->getRefID());
    // Past the top: 0 is skipped, and so is the id still in use.
    Ref::setNextRefIDForTesting(taken - 1);
    EXPECT_NE(taken, c->getRefID());
    EXPECT_NE(0u, c->getRefID());
    Ref::setNextRefIDForTesting(0xFFFFFFFFu);
    Tracked* d = new Tracked();
    EXPECT_NE(0u, d->getRefID());
    EXPECT_NE(taken, d->getRefID());
    for (Tracked* t : {low, a, b, c, d})
        t->release();
}

TEST(Ref, CreateFuncDeletesOnFailedInit)
{
    Creatable::succeed = false;
    EXPECT_EQ(nullptr, Creatable::create());
    EXPECT_EQ(0, Creatable::made);
    Creatable::succeed = true;
    Creatable* c = Creatable::create();
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(1u, c->getReferenceCount());
    PoolManager::getInstance()->getCurrentPool()->clear();
    EXPECT_EQ(0, Creatable::made);
}

TEST(String, ConversionsAndComparisons)
{
    __String* s = __String::create("42abc");
    EXPECT_EQ(42, s->intValue());
    EXPECT_EQ(5, s->length());
    EXPECT_STREQ("42abc", s->getCString());
    EXPECT_EQ(0, s->compare("42abc"));
    EXPECT_TRUE(s->isEqual(__String::create("42abc")));
    EXPECT_FALSE(s->isEqual(__Integer::create(42)));
    EXPECT_DOUBLE_EQ(2.5, __String::create("2.5")->doubleValue());
    EXPECT_FLOAT_EQ(2.5f, __String::create("2.5")->floatValue());
    EXPECT_EQ("n=7 x", __String::createWithFormat("n=%d %s", 7, "x")->_string);

    struct { const char* text; bool value; } bools[] = {
        {"", false}, {"0", false}, {"false", false}, {"1", true}, {"true", true}, {"yes", true}};
    for (auto& c : bools)
        EXPECT_EQ(c.value, __String::create(c.text)->boolValue()) << c.text;

    __String* copy = s->clone();
    EXPECT_NE(s, copy);
    EXPECT_TRUE(copy->isEqual(s));
    PoolManager::getInstance()->getCurrentPool()->clear();
}

TEST(Value, TypesAndTextForms)
{
    struct { Value v; Value::Type type; const char* text; } cases[] = {
        {Value(), Value::Type::NONE, ""},
        {Value(static_cast<unsigned char>(200)), Value::Type::BYTE, "200"},
        {Value(-12), Value::Type::INTEGER, "-12"},
        {Value(4000000000u), Value::Type::UNSIGNED, "4000000000"},
        {Value(0.5f), Value::Type::FLOAT, "0.5"},
        {Value(3.14f), Value::Type::FLOAT, "3.14"},
        {Value(0.1), Value::Type::DOUBLE, "0.1"},
        {Value(3.0), Value::Type::DOUBLE, "3"},
        {Value(1e20), Value::Type::DOUBLE, "1e+20"},
        {Value(-2.25), Value::Type::DOUBLE, "-2.25"},
        {Value(true), Value::Type::BOOLEAN, "true"},
        {Value(false), Value::Type::BOOLEAN, "false"},
        {Value("txt"), Value::Type::STRING, "txt"},
        {Value(ValueVector{Value(1)}), Value::Type::VECTOR, ""},
        {Value(ValueMap{{"a", Value(1)}}), Value::Type::MAP, ""},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.type, c.v.getType()) << c.text;
        EXPECT_EQ(c.text, c.v.asString());
    }
    EXPECT_TRUE(Value().isNull());
}

TEST(Value, NumericConversions)
{
    EXPECT_EQ(12, Value("12").asInt());
    EXPECT_EQ(3, Value(3.9).asInt());
    EXPECT_EQ(1, Value(true).asInt());
    EXPECT_DOUBLE_EQ(2.5, Value("2.5").asDouble());
    EXPECT_FLOAT_EQ(7.0f, Value(7).asFloat());
    EXPECT_TRUE(Value("yes").asBool());
    EXPECT_FALSE(Value("0").asBool());
    EXPECT_FALSE(Value("false").asBool());
    EXPECT_FALSE(Value("").asBool());
    EXPECT_FALSE(Value(0).asBool());
    EXPECT_EQ(0, Value(1e30).asInt()); // out of range gives 0, not undefined behaviour
}

TEST(Value, CollectionsCopyDeeplyAndCompare)
{
    ValueMap inner{{"k", Value("v")}};
    ValueMap outer{{"inner", Value(inner)}, {"list", Value(ValueVector{Value(1), Value("two")})}};
    Value a(outer);
    Value b = a;
    b.asValueMap()["inner"].asValueMap()["k"] = Value("changed");
    EXPECT_EQ("v", a.asValueMap().at("inner").asValueMap().at("k").asString());
    EXPECT_NE(a, b);
    Value c(std::move(b));
    EXPECT_TRUE(b.isNull());
    EXPECT_EQ("changed", c.asValueMap()["inner"].asValueMap()["k"].asString());

    const Value str("s");
    EXPECT_TRUE(str.asValueMap().empty()); // a const view of another kind is empty
    EXPECT_TRUE(str.asValueVector().empty());
    EXPECT_EQ(2u, a.asValueMap()["list"].asValueVector().size());
}

TEST(Data, CopyFastSetAndMove)
{
    Data d;
    EXPECT_TRUE(d.isNull());
    const unsigned char bytes[] = {1, 2, 3};
    d.copy(bytes, 3);
    EXPECT_EQ(3, d.getSize());
    EXPECT_EQ(2, d.getBytes()[1]);
    Data e = d;
    EXPECT_NE(d.getBytes(), e.getBytes());
    unsigned char* raw = static_cast<unsigned char*>(malloc(2));
    raw[0] = 9;
    raw[1] = 8;
    e.fastSet(raw, 2);
    EXPECT_EQ(raw, e.getBytes());
    Data f(std::move(e));
    EXPECT_TRUE(e.isNull());
    EXPECT_EQ(9, f.getBytes()[0]);
    ssize_t n = 0;
    unsigned char* taken = f.takeBuffer(&n);
    EXPECT_EQ(2, n);
    EXPECT_TRUE(f.isNull());
    free(taken);
    d.clear();
    EXPECT_TRUE(d.isNull());
}

}

TEST(StringUtilsUTF8, EncodesEveryLengthAndReplacesOutOfRange)
{
    // Expected bytes as Python's str.encode("utf-8") gives them.
    const std::vector<std::pair<unsigned long, std::string>> cases = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x4E2D, "\xE4\xB8\xAD"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, "\xEF\xBF\xBD"},
    };
    for (const auto& [cp, bytes] : cases) {
        std::string out = "x";
        cocos2d::StringUtils::appendUTF8(out, cp);
        EXPECT_EQ(out, "x" + bytes) << std::hex << cp;
    }
}
