// Colour tables: the window lookup for each data type and ramp against a
// table computed here from the ramp formulas, the window announcements, and
// the named tables read from plists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "notification_probe.h"
#include "cocos2d.h"
#include "imaging/data/isClut.h"
#include "imaging/data/isNotifications.h"
#include "nsui/UIJson.h"

using namespace isImageSDK;

namespace {

// The lookup entry of data value v for window (level, width), written from
// the ramp definitions: 0 below the window, 255 above it, and across it 0
// to 255 along the ramp. The window is the one asked for, also where it
// reaches beyond what the data type holds: a value maps as the shader maps
// it and as the overlay's numbers say.
int expectedEntry(int v, double level, double width, int function)
{
    long lo = long(std::trunc(level - width * 0.5));
    long hi = long(std::trunc(level + width * 0.5));
    if (hi <= lo) {
        hi = lo + 1;
    }
    if (v < lo) {
        return 0;
    }
    if (v > hi) {
        return 255;
    }
    const long n = hi - lo;
    const long k = v - lo;
    if (k == n) {
        return 255;
    }
    const float step = float(9.0 / double(n));
    double value;
    if (function == 1) {
        value = std::log10(float(k) * step + 1.0f) * 255.0;
    } else if (function == 2) {
        value = (1.0 - std::log10(float(n - k) * step + 1.0f)) * 255.0;
    } else {
        return int(k * 255 / n);
    }
    value = std::trunc(value);
    return value < 0 ? 0 : (value > 255 ? 255 : int(value));
}

struct Range {
    int type;
    int min;
    int max;
};

class ClutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clut = isClut::create();
        ASSERT_NE(clut, nullptr);
        clut->retain();
    }
    void TearDown() override { clut->release(); }
    isClut* clut = nullptr;
};

std::string writePlist(const std::string& name, int entries, const char* redFormula)
{
    const std::string dir = std::string(ORVEXA_BINARY_DIR) + "/tests/imaging/clut_fixtures";
    std::system(("mkdir -p '" + dir + "'").c_str());
    const std::string path = dir + "/" + name;
    std::ofstream out(path);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>\n";
    const char* keys[] = {"Red", "Green", "Blue"};
    for (int c = 0; c < 3; ++c) {
        out << "<key>" << keys[c] << "</key><array>\n";
        for (int i = 0; i < entries; ++i) {
            int value = c == 0 ? (std::string(redFormula) == "i" ? i : 300 + i) : (c == 1 ? 255 - i : i / 2);
            out << "<integer>" << value << "</integer>";
        }
        out << "</array>\n";
    }
    out << "</dict></plist>\n";
    return path;
}

}  // namespace

TEST_F(ClutTest, StartsGreyWithAnEightBitLinearWindow)
{
    EXPECT_EQ(clut->dataType, 0);
    EXPECT_EQ(clut->lookupSize, 256);
    EXPECT_FALSE(clut->dirty);
    EXPECT_FLOAT_EQ(clut->level, 127.5f);
    EXPECT_FLOAT_EQ(clut->width, 255.0f);
    ASSERT_NE(clut->lookupTable, nullptr);
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(clut->lookupTable[v], expectedEntry(v, 127.5, 255.0, 0)) << v;
        EXPECT_EQ(clut->colourTable[v], uint32_t(v) * 0x01010101u);
    }
    unsigned char rgb[768];
    clut->getRGBTable(rgb);
    EXPECT_EQ(rgb[3 * 200], 200);
    EXPECT_EQ(rgb[3 * 200 + 2], 200);
}

TEST_F(ClutTest, LookupTablesMatchTheRampFormulas)
{
    const Range ranges[] = {{0, 0, 255}, {1, -32768, 32767}, {3, 0, 65535}};
    const double windows[][2] = {{40, 400}, {127.5, 255}, {1000, 37}, {-600, 1500}, {100, 0}, {3, 7},
                                 {30000, 9000}, {250, 20}};
    for (const Range& range : ranges) {
        clut->setDataType(range.type);
        EXPECT_EQ(clut->inputMin, range.min);
        EXPECT_EQ(clut->inputMax, range.max);
        EXPECT_EQ(clut->lookupSize, range.max - range.min + 1);
        for (int function = 0; function <= 2; ++function) {
            clut->setWindowFunction(function);
            for (const auto& w : windows) {
                clut->setWindow(float(w[1]), float(w[0]));
                const double level = std::trunc(w[0]);
                const double width = std::trunc(w[1]);
                int mismatches = 0;
                for (int v = range.min; v <= range.max; ++v) {
                    const int expected = expectedEntry(v, level, width, function);
                    if (clut->lookupTable[v - range.min] != expected && ++mismatches <= 3) {
                        ADD_FAILURE() << "type " << range.type << " ramp " << function << " level " << level
                                      << " width " << width << " value " << v << ": "
                                      << int(clut->lookupTable[v - range.min]) << " != " << expected;
                    }
                }
            }
        }
        clut->setWindowFunction(0);
    }
}

TEST_F(ClutTest, WindowEdgeCases)
{
    // Level 100, width 0: the window widens to 100..101.
    clut->setWindowInteger(0, 100);
    for (int v = 0; v <= 99; ++v) {
        EXPECT_EQ(clut->lookupTable[v], 0) << v;
    }
    EXPECT_EQ(clut->lookupTable[100], 0);
    EXPECT_EQ(clut->lookupTable[101], 255);
    for (int v = 102; v <= 255; ++v) {
        EXPECT_EQ(clut->lookupTable[v], 255) << v;
    }

    // Signed 16-bit, level 0, width 400.
    clut->setDataType(1);
    clut->setWindowInteger(400, 0);
    EXPECT_EQ(clut->lookupTable[-201 + 32768], 0);
    EXPECT_EQ(clut->lookupTable[201 + 32768], 255);
    EXPECT_EQ(clut->lookupTable[0 + 32768], 127);
    EXPECT_EQ(clut->lookupTable[200 + 32768], 255);

    // Unsigned 16-bit, level 100, width 400 (-100..300, a common MR
    // window): the ramp spans the whole window, not the part of it above 0.
    clut->setDataType(3);
    clut->setWindowInteger(400, 100);
    EXPECT_EQ(clut->lookupTable[0], 63);
    EXPECT_EQ(clut->lookupTable[50], 95);
    EXPECT_EQ(clut->lookupTable[299], 254);
    EXPECT_EQ(clut->lookupTable[300], 255);

    // Windows wholly outside the data range stay inside the table: every
    // value below such a window is black, every value above it white.
    clut->setDataType(0);
    clut->setWindowInteger(10, 1000);
    for (int v = 0; v <= 255; ++v) {
        EXPECT_EQ(clut->lookupTable[v], 0) << v;
    }
    clut->setWindowInteger(10, -1000);
    for (int v = 0; v <= 255; ++v) {
        EXPECT_EQ(clut->lookupTable[v], 255) << v;
    }
}

// A window typed or dragged beyond what an integer window holds saturates:
// a huge width stays a wide positive window (not a negative one), and a
// value that is no number leaves the window as it was.
TEST_F(ClutTest, WindowsBeyondTheIntegerRangeSaturate)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float width, level;
        float wantWidth, wantLevel;
    } cases[] = {
        {3e9f, 40, 2147483647.0f, 40},
        {inf, 40, 2147483647.0f, 40},
        {400, -3e9f, 400, -2147483648.0f},
        {400, 3e9f, 400, 2147483647.0f},
        {nan, 40, 300, 20},
        {400, nan, 300, 20},
    };
    clut->setDataType(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " " + std::to_string(c.level));
        clut->setWindowInteger(300, 20);
        clut->setWindow(c.width, c.level);
        EXPECT_EQ(clut->width, c.wantWidth);
        EXPECT_EQ(clut->level, c.wantLevel);
        EXPECT_GT(clut->width, 0);
    }
    // The saturated window is 2^31 wide: every signed 16-bit value lies near
    // its middle, mid-grey, not a black image.
    clut->setWindow(3e9f, 40);
    EXPECT_EQ(clut->lookupTable[0], 127);
    EXPECT_EQ(clut->lookupTable[32768], 127);
    EXPECT_EQ(clut->lookupTable[65535], 127);
}

TEST_F(ClutTest, TheLogRampsReachTheTopOfEveryWindow)
{
    for (int function = 1; function <= 2; ++function) {
        clut->setWindowFunction(function);
        for (int width = 2; width <= 250; ++width) {
            clut->setWindowInteger(width, 128);
            const long hi = std::min<long>(255, long(std::trunc(128 + width * 0.5)));
            EXPECT_EQ(clut->lookupTable[hi], 255) << "ramp " << function << " width " << width;
        }
    }
}

TEST_F(ClutTest, WindowChangesAreAnnouncedLatestFirst)
{
    imagingtest::ProbeTarget owner;
    imagingtest::NotificationProbe probe(NOTIFY_OVERLAY_WINDOW_LEVEL, &owner);
    imagingtest::NotificationProbe unaddressed(NOTIFY_OVERLAY_WINDOW_LEVEL);
    clut->addressee = &owner;

    clut->setWindowInteger(300, 50);
    unsigned char* table = clut->lookupTable;
    // A rebuild would replace the buffer and the marker.
    clut->lookupTable[0] = 42;
    clut->setWindowInteger(300, 50);
    EXPECT_EQ(clut->lookupTable, table);
    EXPECT_EQ(clut->lookupTable[0], 42);  // not rebuilt

    probe.drain();
    // The second post replaced the first, still pending.
    EXPECT_EQ(probe.count, 1);
    EXPECT_EQ(probe.lastPoster, clut);
    EXPECT_EQ(NSUI::UIJson::getJsonValue(probe.lastText, "ww"), "300");
    EXPECT_EQ(NSUI::UIJson::getJsonValue(probe.lastText, "wl"), "50");
    EXPECT_EQ(unaddressed.count, 0);

    // Two posts in separate frames both arrive.
    clut->setWindowInteger(200, 60);
    probe.drain();
    clut->setWindowInteger(200, 60);
    probe.drain();
    EXPECT_EQ(probe.count, 3);
}

TEST_F(ClutTest, FloatDataOnlyStoresAndAnnouncesTheWindow)
{
    imagingtest::NotificationProbe probe(NOTIFY_OVERLAY_WINDOW_LEVEL);
    clut->setDataType(2);
    const unsigned char* before = clut->lookupTable;
    clut->lookupTable[0] = 42;
    clut->setWindow(40.26f, 10.5f);
    EXPECT_FLOAT_EQ(clut->width, 40.26f);
    EXPECT_FLOAT_EQ(clut->level, 10.5f);
    EXPECT_EQ(clut->lookupTable, before);
    EXPECT_EQ(clut->lookupTable[0], 42);
    probe.drain();
    ASSERT_EQ(probe.count, 1);
    EXPECT_EQ(NSUI::UIJson::getJsonValue(probe.lastText, "ww"), "40.3");
    EXPECT_EQ(NSUI::UIJson::getJsonValue(probe.lastText, "wl"), "10.5");
}

TEST(ClutTables, BuiltInAndPlistTables)
{
    EXPECT_EQ(loadClutTable("a"), nullptr);
    EXPECT_EQ(loadClutTable(""), nullptr);

    unsigned char* inverse = loadClutTable("bwInverse.plist");
    unsigned char* grey = loadClutTable("noClut.plist");
    ASSERT_NE(inverse, nullptr);
    ASSERT_NE(grey, nullptr);
    for (int i = 0; i < 256; ++i) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(inverse[i * 3 + c], 255 - i);
            EXPECT_EQ(grey[i * 3 + c], i);
        }
    }
    std::free(inverse);
    std::free(grey);

    // Red i (or 300 + i, kept to its low byte), Green 255 - i, Blue i / 2.
    const std::string hot = writePlist("HotMetal.plist", 256, "i");
    unsigned char* table = loadClutTable(hot);
    ASSERT_NE(table, nullptr);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(table[i * 3], i);
        EXPECT_EQ(table[i * 3 + 1], 255 - i);
        EXPECT_EQ(table[i * 3 + 2], i / 2);
    }
    std::free(table);

    const std::string wrapped = writePlist("Wrapped.plist", 256, "300+i");
    table = loadClutTable(wrapped);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[0], 300 & 0xff);
    EXPECT_EQ(table[255 * 3], (300 + 255) & 0xff);
    std::free(table);

    // The perfusion table is read Blue first.
    const std::string perfusion = writePlist("Perfusion.plist", 256, "i");
    table = loadClutTable(perfusion);
    ASSERT_NE(table, nullptr);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(table[i * 3], i / 2);
        EXPECT_EQ(table[i * 3 + 1], 255 - i);
        EXPECT_EQ(table[i * 3 + 2], i);
    }
    std::free(table);

    // Arrays of other than 256 entries, and missing files.
    EXPECT_EQ(loadClutTable(writePlist("Short.plist", 255, "i")), nullptr);
    EXPECT_EQ(loadClutTable(writePlist("Long.plist", 257, "i")), nullptr);
    EXPECT_EQ(loadClutTable(std::string(ORVEXA_BINARY_DIR) + "/no/such/table.plist"), nullptr);
}
