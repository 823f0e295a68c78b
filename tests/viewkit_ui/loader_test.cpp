// Layout files as untrusted input, the JSON reader beneath the loader, and
// the table of names the program's code looks up in its layouts.
#include <dirent.h>
#include <sys/stat.h>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include "../../platform/viewkit/ui/src/LayoutJson.h"
#include <gtest/gtest-spi.h>
#include "ui_env.h"

USING_NS_CC;
using namespace cocos2d::ui;

namespace {

std::string layoutText(const std::string& rootJson)
{
    return "{\"viewkitLayout\": 1, \"designSize\": [100, 100], \"root\": " + rootJson + "}";
}

std::string nested(int depth)
{
    std::string s = "{\"type\":\"Layout\",\"name\":\"n0\"}";
    for (int i = 1; i < depth; ++i)
        s = "{\"type\":\"Layout\",\"name\":\"n" + std::to_string(i) + "\",\"children\":[" + s + "]}";
    return s;
}

int depthOf(Node* n)
{
    int d = 0;
    while (n && n->getChildrenCount() > 0) {
        n = n->getChildren().at(0);
        ++d;
    }
    return d;
}

TEST(LayoutLoader, UntrustedFiles)
{
    std::string dir = uitest::tempDir("loader");
    ASSERT_FALSE(dir.empty());
    struct Case
    {
        const char* what;
        std::string content;
        bool loads;
        std::function<void(Node*)> check;
    };
    std::vector<Case> cases = {
        {"not JSON", "{\"viewkitLayout\": 1, \"root\": {", false, nullptr},
        {"trailing garbage", layoutText("{\"type\":\"Node\"}") + "x", false, nullptr},
        {"wrong version", "{\"viewkitLayout\": 2, \"root\": {\"type\":\"Node\"}}", false, nullptr},
        {"no root", "{\"viewkitLayout\": 1}", false, nullptr},
        {"arrays nested 100000 deep", "{\"viewkitLayout\": 1, \"root\": " + std::string(100000, '[') + "}", false,
            nullptr},
        {"number out of range", layoutText("{\"type\":\"Node\",\"size\":[1e999,1]}"), false, nullptr},
        {"unknown type makes a plain node", layoutText("{\"type\":\"Gizmo\",\"name\":\"g\",\"children\":[{\"type\":\"Text\"}]}"),
            true,
            [](Node* n) {
                EXPECT_EQ(typeid(*n), typeid(Node));
                EXPECT_EQ(n->getName(), "g");
                EXPECT_EQ(n->getChildrenCount(), 1);
            }},
        {"missing images leave the widgets without them",
            layoutText("{\"type\":\"Layout\",\"children\":[{\"type\":\"ImageView\",\"name\":\"i\",\"image\":{\"file\":"
                       "\"nope.png\"}},{\"type\":\"Button\",\"name\":\"b\",\"images\":{\"normal\":{\"frame\":\"no/"
                       "frame.png\"}}}]}"),
            true,
            [](Node* n) {
                auto* i = dynamic_cast<ImageView*>(n->getChildByName("i"));
                ASSERT_NE(i, nullptr);
                EXPECT_FALSE(i->hasTexture());
                auto* b = dynamic_cast<Button*>(n->getChildByName("b"));
                ASSERT_NE(b, nullptr);
                EXPECT_TRUE(b->getNormalTextureSize().equals(Size::ZERO));
            }},
        {"sizes and positions are clamped",
            layoutText("{\"type\":\"Layout\",\"size\":[1e30,-5],\"pos\":[1e30,0],\"opacity\":900,\"z\":1e12}"), true,
            [](Node* n) {
                EXPECT_FLOAT_EQ(n->getContentSize().width, 16384);
                EXPECT_FLOAT_EQ(n->getContentSize().height, 0);
                EXPECT_FLOAT_EQ(n->getPositionX(), 1.0e6f);
                EXPECT_EQ(n->getOpacity(), 255);
                EXPECT_EQ(n->getLocalZOrder(), 1000000);
            }},
        {"wrong field types are ignored",
            layoutText("{\"type\":\"Text\",\"name\":5,\"text\":[1],\"fontSize\":\"big\",\"pos\":[1],\"children\":7}"),
            true,
            [](Node* n) {
                auto* t = dynamic_cast<Text*>(n);
                ASSERT_NE(t, nullptr);
                EXPECT_EQ(t->getString(), "");
                EXPECT_EQ(t->getName(), "");
            }},
        {"nodes nested deeper than the bound are left out", layoutText(nested(40)), true,
            [](Node* n) { EXPECT_EQ(depthOf(n), CSLoader::MAX_NODE_DEPTH); }},
        {"integer tags are kept exactly, beyond the int range clamped",
            layoutText("{\"type\":\"Node\",\"children\":[{\"type\":\"Node\",\"tag\":123456789},{\"type\":"
                       "\"Node\",\"tag\":2147483647},{\"type\":\"Node\",\"tag\":-2147483648},{\"type\":"
                       "\"Node\",\"tag\":1e12},{\"type\":\"Node\",\"tag\":-1e12}]}"),
            true,
            [](Node* n) {
                ASSERT_EQ(n->getChildrenCount(), 5);
                const std::vector<int> want = {123456789, 2147483647, -2147483647 - 1, 2147483647, -2147483647 - 1};
                for (size_t k = 0; k < want.size(); ++k)
                    EXPECT_EQ(n->getChildren().at(k)->getTag(), want[k]) << k;
            }},
        {"escapes and non-ASCII names", layoutText("{\"type\":\"Text\",\"name\":\"t\\u00e9\\ud83d\\ude00\\n\"}"), true,
            [](Node* n) { EXPECT_EQ(n->getName(), "t\xc3\xa9\xf0\x9f\x98\x80\n"); }},
    };
    int i = 0;
    for (const Case& c : cases) {
        std::string path = dir + "case" + std::to_string(i++) + ".ui.json";
        uitest::writeFile(path, c.content);
        Node* n = CSLoader::createNode(path);
        EXPECT_EQ(n != nullptr, c.loads) << c.what;
        if (n && c.check)
            c.check(n);
    }
    EXPECT_EQ(CSLoader::createNode(dir + "missing.csb"), nullptr);

    // A file over the size bound is not read at all.
    std::string big = layoutText("{\"type\":\"Node\",\"userString\":\"" + std::string(CSLoader::MAX_FILE_BYTES, 'x') + "\"}");
    uitest::writeFile(dir + "big.ui.json", big);
    EXPECT_EQ(CSLoader::createNode(dir + "big.ui.json"), nullptr);

    // Too many nodes: the rest is left out.
    std::string many = "{\"type\":\"Layout\",\"children\":[";
    for (int k = 0; k < CSLoader::MAX_NODES + 50; ++k)
        many += std::string(k ? "," : "") + "{\"type\":\"Node\"}";
    many += "]}";
    uitest::writeFile(dir + "many.ui.json", layoutText(many));
    Node* m = CSLoader::createNode(dir + "many.ui.json");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getChildrenCount(), CSLoader::MAX_NODES - 1);
}

TEST(LayoutLoader, CsbNamesMapToJsonFilesAndCachesCanBeReleased)
{
    EXPECT_EQ(CSLoader::layoutFileName("login.login.csb"), "login.login.ui.json");
    EXPECT_EQ(CSLoader::layoutFileName("imageSDK/txtEdit.csb"), "imageSDK/txtEdit.ui.json");
    EXPECT_EQ(CSLoader::layoutFileName("panel.ui.json"), "panel.ui.json");
    Node* a = CSLoader::createNode("panel.csb");
    Node* b = CSLoader::createNode("panel.ui.json");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b); // every call builds new nodes
    EXPECT_GE(CSLoader::getInstance()->getCachedFileCount(), 1u);
    cocostudio::destroyCocosStudio();
    EXPECT_EQ(CSLoader::getInstance()->getCachedFileCount(), 0u);
    EXPECT_NE(CSLoader::createNode("panel.csb"), nullptr);
}

TEST(LayoutJson, StrictReading)
{
    using viewkit_layout::JsonValue;
    struct Case
    {
        const char* text;
        bool ok;
    } cases[] = {
        {"{\"a\": [1, -2.5e3, true, false, null, \"x\"]}", true},
        {"[]", true},
        {"{\"a\":1,}", false},
        {"[1 2]", false},
        {"\"tab\tinside\"", false},
        {"\"\\ud800\"", false},
        {"01", false},
        {"1.", false},
        {"nul", false},
        {"\"unterminated", false},
        {"", false},
    };
    for (const Case& c : cases) {
        JsonValue v;
        std::string error;
        EXPECT_EQ(viewkit_layout::parseJson(c.text, v, error), c.ok) << c.text << " " << error;
    }
    JsonValue v;
    std::string error;
    ASSERT_TRUE(viewkit_layout::parseJson("{\"k\": 1, \"k\": 2}", v, error));
    EXPECT_EQ(v.get("k")->number, 2); // the last of a repeated name counts
}

// Table rows: layout, name, kind, optional.
struct Row
{
    std::string layout, name, kind;
    bool optional = false;
};

std::vector<Row> readTable(const std::string& path)
{
    std::vector<Row> rows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream ss(line);
        Row r;
        std::string opt;
        ss >> r.layout >> r.name >> r.kind >> opt;
        if (r.kind.empty())
            continue;
        r.optional = opt == "optional";
        rows.push_back(r);
    }
    return rows;
}

bool kindMatches(Node* n, const std::string& kind)
{
    if (kind == "B")
        return dynamic_cast<Button*>(n);
    if (kind == "T")
        return dynamic_cast<Text*>(n);
    if (kind == "TF")
        return dynamic_cast<TextField*>(n);
    if (kind == "I")
        return dynamic_cast<ImageView*>(n) || dynamic_cast<Sprite*>(n);
    if (kind == "CB")
        return dynamic_cast<CheckBox*>(n);
    if (kind == "S")
        return dynamic_cast<Slider*>(n);
    if (kind == "EB")
        return dynamic_cast<EditBox*>(n);
    if (kind == "W")
        return dynamic_cast<Widget*>(n);
    return kind == "P";
}

void findLayouts(const std::string& dir, const std::string& rel, std::map<std::string, std::string>& out)
{
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string full = dir + "/" + name;
        struct stat st;
        if (stat(full.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            findLayouts(full, rel + name + "/", out);
        else if (name.size() > 8 && name.compare(name.size() - 8, 8, ".ui.json") == 0)
            out[rel + name.substr(0, name.size() - 8)] = full;
    }
    closedir(d);
}

// Checks every row against the layouts found under root; layouts are named
// in the rows as the code names them ("X.csb" or "folder/X.csb"), found by
// their path below one of the search folders.
void checkTable(const std::string& table, const std::string& root, const std::vector<std::string>& searchFolders)
{
    std::map<std::string, std::string> files;
    findLayouts(root, "", files);
    // Every layout file loads.
    for (auto& kv : files)
        EXPECT_NE(CSLoader::createNode(kv.second), nullptr) << kv.second;
    const std::vector<Row> rows = readTable(table);
    if (rows.empty())
        ADD_FAILURE() << table << " has no rows: nothing would be checked";
    for (const Row& r : rows) {
        std::string base = CSLoader::layoutFileName(r.layout);
        base = base.substr(0, base.size() - 8);
        std::string path;
        for (const std::string& folder : searchFolders) {
            auto it = files.find(folder + base);
            if (it != files.end()) {
                path = it->second;
                break;
            }
        }
        if (path.empty()) {
            ADD_FAILURE() << r.layout << ": no layout file under " << root;
            continue;
        }
        Node* n = CSLoader::createNode(path);
        ASSERT_NE(n, nullptr) << path;
        Node* found = n->getName() == r.name ? n : n->getChildByNameDeep(r.name);
        if (!found) {
            EXPECT_TRUE(r.optional) << r.layout << ": no \"" << r.name << "\"";
            continue;
        }
        EXPECT_TRUE(kindMatches(found, r.kind)) << r.layout << ": \"" << r.name << "\" is not of kind " << r.kind;
    }
}

TEST(LayoutNames, EveryResourceLayoutHasTheNamesTheCodeLooksUp)
{
    std::string src = ORVEXA_SOURCE_DIR;
    const std::string table = src + "/tests/viewkit_ui/layout_names.txt";
    if (readTable(table).empty())
        GTEST_SKIP() << table << " has no rows yet, so there is nothing to check "
                     << "(each screen that loads a layout by name adds its rows there)";
    checkTable(table, src + "/resources",
        {"res/pad/", "app/", "imageSDK/", "uitool/", "http/", ""});
}

// Controls of one layout that lie partly over each other: one hides the other
// (or a part of it) from the pointer. Controls that take turns at one place
// (play and pause, download and retry) share exactly the same box and pass.
std::vector<std::string> coveredControls(Node* node)
{
    std::vector<std::string> found;
    std::vector<Node*> controls;
    for (Node* child : node->getChildren()) {
        if (dynamic_cast<Button*>(child) || dynamic_cast<CheckBox*>(child) || dynamic_cast<Slider*>(child) ||
            dynamic_cast<TextField*>(child))
            controls.push_back(child);
        for (const std::string& below : coveredControls(child)) found.push_back(below);
    }
    for (size_t i = 0; i < controls.size(); ++i)
        for (size_t j = i + 1; j < controls.size(); ++j) {
            const Rect a = controls[i]->getBoundingBox(), b = controls[j]->getBoundingBox();
            const bool same = std::abs(a.getMinX() - b.getMinX()) < 0.5f && std::abs(a.getMinY() - b.getMinY()) < 0.5f &&
                              std::abs(a.size.width - b.size.width) < 0.5f &&
                              std::abs(a.size.height - b.size.height) < 0.5f;
            const float w = std::min(a.getMaxX(), b.getMaxX()) - std::max(a.getMinX(), b.getMinX());
            const float h = std::min(a.getMaxY(), b.getMaxY()) - std::max(a.getMinY(), b.getMinY());
            if (!same && w > 0.5f && h > 0.5f)
                found.push_back("\"" + controls[i]->getName() + "\" and \"" + controls[j]->getName() + "\" cover " +
                                std::to_string(int(w)) + " x " + std::to_string(int(h)) + " of each other");
        }
    return found;
}

TEST(LayoutFiles, ControlsDoNotLiePartlyOverEachOther)
{
    // The check itself: a button half under a wider one is found; two that
    // take turns at one place, and two side by side, are not.
    const std::string dir = uitest::tempDir("covered");
    const auto button = [](const char* name, int x, int width) {
        return std::string("{\"type\":\"Button\",\"name\":\"") + name + "\",\"pos\":[" + std::to_string(x) +
               ",50],\"anchor\":[0.5,0.5],\"size\":[" + std::to_string(width) + ",40]}";
    };
    const struct {
        const char* what;
        std::string children;
        size_t found;
    } cases[] = {
        {"half under a wide one", button("wide", 50, 80) + "," + button("under", 70, 40), 1},
        {"taking turns", button("play", 30, 40) + "," + button("pause", 30, 40), 0},
        {"side by side", button("left", 25, 40) + "," + button("right", 75, 40), 0},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir + "covered" + std::to_string(index++) + ".ui.json";
        uitest::writeFile(file, layoutText("{\"type\":\"Layout\",\"name\":\"r\",\"size\":[100,100],"
                                           "\"children\":[{\"type\":\"Layout\",\"name\":\"inner\",\"size\":[100,100],"
                                           "\"children\":[" +
                                           c.children + "]}]}"));
        Node* n = CSLoader::createNode(file);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(coveredControls(n).size(), c.found);
    }

    std::map<std::string, std::string> files;
    findLayouts(std::string(ORVEXA_SOURCE_DIR) + "/resources", "", files);
    ASSERT_GT(files.size(), 50u);
    for (const auto& kv : files) {
        Node* n = CSLoader::createNode(kv.second);
        ASSERT_NE(n, nullptr) << kv.second;
        for (const std::string& covered : coveredControls(n)) ADD_FAILURE() << kv.first << ": " << covered;
    }
}

// The messages of the failures the check reports on a table of the test
// fixtures, caught instead of reported.
std::vector<std::string> failuresOf(const std::string& table)
{
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        checkTable(table, uitest::fixtures(), {""});
    }
    std::vector<std::string> messages;
    for (int i = 0; i < failures.size(); ++i)
        messages.push_back(failures.GetTestPartResult(i).message());
    return messages;
}

TEST(LayoutNames, TheCheckCatchesMissingAndMistypedNames)
{
    std::string src = ORVEXA_SOURCE_DIR;
    checkTable(src + "/tests/viewkit_ui/fixture_names.txt", uitest::fixtures(), {""});
    // A renamed button fails the check.
    std::string dir = uitest::tempDir("names");
    uitest::writeFile(dir + "t.txt", "panel.csb  btnTopLeft  T\npanel.csb  gone  B\n");
    EXPECT_EQ(failuresOf(dir + "t.txt").size(), 2u);

    // A table with no rows checks nothing, so it fails too.
    uitest::writeFile(dir + "empty.txt", "# comments only\n\n");
    const std::vector<std::string> empty = failuresOf(dir + "empty.txt");
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_NE(empty[0].find("has no rows"), std::string::npos) << empty[0];
}

} // namespace
