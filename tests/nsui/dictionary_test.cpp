// Dictionaries: reference rules, key limits, order, cloning and property lists
// written by Python's plistlib.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "CCArray.h"
#include "CCAutoreleasePool.h"
#include "CCString.h"
#include "nsui/NSDictionary.h"
#include "file_bytes.h"
#include "scratch.h"
#include "child_process.h"

using NSUI::NSDictionary;
using nsuitest::slurp;

namespace {

cocos2d::__String* text(cocos2d::Ref* object) { return dynamic_cast<cocos2d::__String*>(object); }

std::string stringAt(NSDictionary* dict, const std::string& key) {
    cocos2d::__String* s = text(dict->objectForKey(key));
    return s ? s->_string : "<missing>";
}

// Writes a plist with python3's plistlib and returns its path.
std::string writePlist(const std::string& folder, const std::string& pythonValue) {
    const std::string path = folder + "/test.plist";
    const std::string script = folder + "/make.py";
    {
        std::ofstream f(script);
        f << "import plistlib\n"
          << "with open('" << path << "', 'wb') as f:\n"
          << "    plistlib.dump(" << pythonValue << ", f, fmt=plistlib.FMT_XML)\n";
    }
    EXPECT_EQ(testsupport::runProcess({testsupport::dataPython(), script}).status, 0);
    return path;
}

class NsuiDictionary : public ::testing::Test {
protected:
    void SetUp() override {
        root = testsupport::makeScratchDir("nsui-dict");
        root.pop_back();
    }
    void TearDown() override { testsupport::removeTree(root); }
    std::string root;
    cocos2d::AutoreleasePool pool;
};

}  // namespace

TEST_F(NsuiDictionary, ReferenceRulesAndOrder) {
    NSDictionary* d = NSDictionary::create();
    EXPECT_EQ(d->objectForKey("k"), nullptr);
    auto* a = new cocos2d::__String("A");
    auto* b = new cocos2d::__String("B");
    auto* c = new cocos2d::__String("C");

    d->setObject(a, "k");
    d->setObject(a, "k");
    EXPECT_EQ(a->getReferenceCount(), 2u);
    EXPECT_EQ(d->count(), 1u);

    d->setObject(c, "other");
    d->setObject(b, "k");
    EXPECT_EQ(a->getReferenceCount(), 1u);
    EXPECT_EQ(b->getReferenceCount(), 2u);
    EXPECT_EQ(d->objectForKey("k"), b);
    EXPECT_EQ(d->allKeys(), (std::vector<std::string>{"other", "k"}));

    d->removeObjectForKey("other");
    EXPECT_EQ(c->getReferenceCount(), 1u);
    EXPECT_EQ(d->objectForKey("other"), nullptr);
    d->setObject(nullptr, "null");
    EXPECT_EQ(d->count(), 1u);

    d->retain();
    d->release();
    a->release();
    b->release();
    c->release();
}

TEST_F(NsuiDictionary, ReplacingWithAnObjectOwnedByTheOldOne) {
    // The old object holds the only other reference to the new one.
    NSDictionary* d = NSDictionary::create();
    auto* inner = new NSDictionary();
    auto* child = new cocos2d::__String("child");
    inner->setObject(child, "c");
    child->release();
    d->setObject(inner, "k");
    inner->release();
    d->setObject(child, "k");
    EXPECT_EQ(stringAt(d, "k"), "child");
    EXPECT_EQ(child->getReferenceCount(), 1u);
}

TEST_F(NsuiDictionary, LongKeysKeepTheirLast256Characters) {
    NSDictionary* d = NSDictionary::create();
    std::string key(44, 'h');
    for (int i = 0; i < 256; ++i) key += static_cast<char>('a' + i % 26);
    ASSERT_EQ(key.size(), 300u);
    d->setObject(cocos2d::__String::create("v"), key);
    EXPECT_EQ(d->objectForKey(key), nullptr);
    EXPECT_EQ(stringAt(d, key.substr(44)), "v");
    std::string exact(256, 'e');
    d->setObject(cocos2d::__String::create("w"), exact);
    EXPECT_EQ(stringAt(d, exact), "w");
}

TEST_F(NsuiDictionary, CloneKeepsOrderAndLeavesOutWhatCannotBeCloned) {
    struct Plain : public cocos2d::Ref {};
    NSDictionary* d = NSDictionary::create();
    d->setObject(cocos2d::__String::create("1"), "one");
    auto* plain = new Plain();
    d->setObject(plain, "plain");
    plain->release();
    auto* arr = cocos2d::__Array::create();
    arr->addObject(cocos2d::__String::create("x"));
    d->setObject(arr, "arr");
    NSDictionary* nested = NSDictionary::create();
    nested->setObject(cocos2d::__String::create("deep"), "n");
    d->setObject(nested, "nested");

    NSDictionary* copy = d->clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->allKeys(), (std::vector<std::string>{"one", "arr", "nested"}));
    EXPECT_NE(copy->objectForKey("one"), d->objectForKey("one"));
    EXPECT_EQ(stringAt(copy, "one"), "1");
    auto* nestedCopy = dynamic_cast<NSDictionary*>(copy->objectForKey("nested"));
    ASSERT_NE(nestedCopy, nullptr);
    EXPECT_NE(nestedCopy, nested);
    EXPECT_EQ(stringAt(nestedCopy, "n"), "deep");
}

TEST_F(NsuiDictionary, LoadsAPlistWrittenByPlistlib) {
    const std::string path = writePlist(
        root,
        "{'english': {'ok': 'OK', 'cancel': 'Cancel'}, 'count': 42, 'enabled': True, "
        "'off': False, 'ratio': 0.5, 'name': 'Müller', "
        "'Red': [0, 128, 255], 'mixed': ['a', {'k': 'v'}, [1, 2]], 'empty': {}}");
    NSDictionary* d = NSDictionary::createWithContentsOfFile(path.c_str());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->getReferenceCount(), 1u);
    EXPECT_EQ(d->count(), 9u);

    auto* english = dynamic_cast<NSDictionary*>(d->objectForKey("english"));
    ASSERT_NE(english, nullptr);
    EXPECT_EQ(stringAt(english, "ok"), "OK");
    EXPECT_EQ(stringAt(english, "cancel"), "Cancel");

    // Numbers and booleans come back as texts, never as number objects.
    ASSERT_NE(text(d->objectForKey("count")), nullptr);
    EXPECT_EQ(stringAt(d, "count"), "42");
    EXPECT_EQ(text(d->objectForKey("count"))->intValue(), 42);
    EXPECT_EQ(stringAt(d, "enabled"), "true");
    EXPECT_EQ(stringAt(d, "off"), "false");
    EXPECT_FLOAT_EQ(text(d->objectForKey("ratio"))->floatValue(), 0.5f);
    EXPECT_EQ(stringAt(d, "name"), "Müller");

    auto* red = dynamic_cast<cocos2d::__Array*>(d->objectForKey("Red"));
    ASSERT_NE(red, nullptr);
    ASSERT_EQ(red->count(), 3);
    EXPECT_EQ(text(red->getObjectAtIndex(0))->intValue(), 0);
    EXPECT_EQ(text(red->getObjectAtIndex(2))->intValue(), 255);
    EXPECT_EQ(red->getReferenceCount(), 1u);

    auto* mixed = dynamic_cast<cocos2d::__Array*>(d->objectForKey("mixed"));
    ASSERT_NE(mixed, nullptr);
    ASSERT_EQ(mixed->count(), 3);
    EXPECT_EQ(text(mixed->getObjectAtIndex(0))->_string, "a");
    auto* inMixed = dynamic_cast<NSDictionary*>(mixed->getObjectAtIndex(1));
    ASSERT_NE(inMixed, nullptr);
    EXPECT_EQ(stringAt(inMixed, "k"), "v");
    auto* inner = dynamic_cast<cocos2d::__Array*>(mixed->getObjectAtIndex(2));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->count(), 2);

    auto* empty = dynamic_cast<NSDictionary*>(d->objectForKey("empty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->count(), 0u);

    // The same text through createWithData gives the same content.
    NSDictionary* fromData = NSDictionary::createWithData(slurp(path));
    ASSERT_NE(fromData, nullptr);
    EXPECT_EQ(fromData->count(), 9u);
    EXPECT_EQ(stringAt(dynamic_cast<NSDictionary*>(fromData->objectForKey("english")), "ok"), "OK");
    d->release();
}

TEST_F(NsuiDictionary, MissingOrBrokenInputGivesAnEmptyDictionary) {
    NSDictionary* missing = NSDictionary::createWithContentsOfFile((root + "/none.plist").c_str());
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->count(), 0u);
    missing->release();

    std::ofstream(root + "/junk.plist") << "this is not a property list";
    NSDictionary* junk = NSDictionary::createWithContentsOfFile((root + "/junk.plist").c_str());
    ASSERT_NE(junk, nullptr);
    EXPECT_EQ(junk->count(), 0u);
    junk->release();

    NSDictionary* nothing = NSDictionary::createWithContentsOfFile(nullptr);
    ASSERT_NE(nothing, nullptr);
    nothing->release();

    NSDictionary* emptyText = NSDictionary::createWithData("");
    ASSERT_NE(emptyText, nullptr);
    EXPECT_EQ(emptyText->count(), 0u);
    EXPECT_EQ(NSDictionary::createWithData("<plist><dict><key>a")->count(), 0u);
}
