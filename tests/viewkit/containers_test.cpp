#include <gtest/gtest.h>

#include "cocos2d.h"
#include "tracked.h"

USING_NS_CC;
using vktest::Tracked;

namespace {

class Containers : public ::testing::Test
{
protected:
    void TearDown() override
    {
        PoolManager::getInstance()->getCurrentPool()->clear();
        EXPECT_EQ(base, Tracked::alive.load());
    }
    int base = Tracked::alive.load();
};

TEST_F(Containers, VectorRetainsEachOccurrence)
{
    Tracked* a = new Tracked(1);
    Tracked* b = new Tracked(2);
    {
        Vector<Tracked*> v;
        v.pushBack(a);
        v.pushBack(b);
        v.pushBack(a);
        EXPECT_EQ(3u, a->getReferenceCount());
        EXPECT_EQ(3, v.size());
        EXPECT_EQ(b, v.at(1));
        EXPECT_EQ(nullptr, v.at(3));
        EXPECT_TRUE(v.contains(b));

        Vector<Tracked*> copy = v;
        EXPECT_EQ(5u, a->getReferenceCount());
        copy.eraseObject(a, true);
        EXPECT_EQ(3u, a->getReferenceCount());
        EXPECT_EQ(1, copy.size());

        v.insert(0, b);
        EXPECT_EQ(b, v.front());
        v.erase(0);
        v.eraseObject(a);
        EXPECT_EQ(2u, a->getReferenceCount());
        EXPECT_EQ(b, v.front());
        v.replace(0, a);
        EXPECT_EQ(3u, a->getReferenceCount());
        int sum = 0;
        for (Tracked* t : v)
            sum += t->value;
        EXPECT_EQ(2, sum);
        v.pushBack(v); // appending itself doubles it
        EXPECT_EQ(4, v.size());
    }
    EXPECT_EQ(1u, a->getReferenceCount());
    EXPECT_EQ(1u, b->getReferenceCount());
    a->release();
    b->release();
}

TEST_F(Containers, VectorKeepsElementAliveWhenMoved)
{
    Vector<Tracked*> v;
    Tracked* t = new Tracked();
    v.pushBack(t);
    t->release();
    Vector<Tracked*> w(std::move(v));
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(1u, w.at(0)->getReferenceCount());
    w = Vector<Tracked*>();
}

TEST_F(Containers, ArrayRetainsAndClones)
{
    __Array* arr = __Array::createWithCapacity(4);
    Tracked* t = new Tracked(5);
    arr->addObject(t);
    arr->addObject(__String::create("s"));
    EXPECT_EQ(2u, t->getReferenceCount());
    EXPECT_EQ(2, arr->count());
    EXPECT_EQ(t, arr->getObjectAtIndex(0));
    EXPECT_EQ(nullptr, arr->getObjectAtIndex(2));
    EXPECT_EQ(nullptr, arr->getObjectAtIndex(-1));
    EXPECT_TRUE(arr->containsObject(t));

    __Array* copy = arr->clone();
    ASSERT_EQ(2, copy->count());
    EXPECT_NE(t, copy->getObjectAtIndex(0));
    EXPECT_EQ(5, static_cast<Tracked*>(copy->getObjectAtIndex(0))->value);
    EXPECT_STREQ("s", static_cast<__String*>(copy->getLastObject())->getCString());

    arr->removeObjectAtIndex(0);
    EXPECT_EQ(1u, t->getReferenceCount());
    arr->removeAllObjects();
    EXPECT_EQ(0, arr->count());
    t->release();
}

TEST_F(Containers, DictionaryKeepsInsertionOrderAndReferences)
{
    __Dictionary* d = __Dictionary::create();
    Tracked* a = new Tracked(1);
    Tracked* b = new Tracked(2);
    d->setObject(a, "k");
    d->setObject(b, "other");
    d->setObject(a, "k"); // same object: nothing changes
    EXPECT_EQ(2u, a->getReferenceCount());
    EXPECT_EQ(2u, d->count());

    d->setObject(b, "k"); // replaced: "k" moves to the end
    EXPECT_EQ(1u, a->getReferenceCount());
    EXPECT_EQ(3u, b->getReferenceCount());
    std::vector<std::string> keys = d->allStringKeys();
    ASSERT_EQ(2u, keys.size());
    EXPECT_EQ("other", keys[0]);
    EXPECT_EQ("k", keys[1]);
    __Array* keyObjs = d->allKeys();
    EXPECT_STREQ("k", static_cast<__String*>(keyObjs->getObjectAtIndex(1))->getCString());

    EXPECT_EQ(b, d->objectForKey("k"));
    EXPECT_EQ(nullptr, d->objectForKey("missing"));
    EXPECT_EQ(nullptr, d->objectForKey(intptr_t(3))); // wrong key kind
    d->setObject(a, intptr_t(3));                    // refused: keys cannot be mixed
    EXPECT_EQ(1u, a->getReferenceCount());

    __Dictionary* copy = d->clone();
    EXPECT_EQ(2u, copy->count());
    EXPECT_NE(b, copy->objectForKey("k"));

    d->removeObjectForKey("k");
    EXPECT_EQ(2u, b->getReferenceCount());
    d->removeAllObjects();
    EXPECT_EQ(1u, b->getReferenceCount());
    a->release();
    b->release();
}

TEST_F(Containers, IntegerKeyedDictionary)
{
    __Dictionary* d = __Dictionary::create();
    d->setObject(__String::create("one"), intptr_t(1));
    d->setObject(__String::create("two"), 2);
    EXPECT_STREQ("two", static_cast<__String*>(d->objectForKey(2))->getCString());
    __Array* keys = d->allKeys();
    EXPECT_EQ(1, static_cast<__Integer*>(keys->getObjectAtIndex(0))->getValue());
    d->removeObjectForKey(1);
    EXPECT_EQ(1u, d->count());
}

}
