#include "imaging/data/isClut.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "CCArray.h"
#include "CCFileUtils.h"
#include "CCString.h"
#include "imaging/data/isNotifications.h"
#include "nsui/NSDictionary.h"
#include "nsui/NSUtils.h"
#include "nsui/UIJson.h"
#include "nsui/messaging/NSNotificationCenter.h"

namespace isImageSDK {

namespace {

constexpr int kEntries = 256;

unsigned char toByte(double value)
{
    const double t = std::trunc(value);
    if (!(t > 0.0)) {
        return 0;
    }
    if (t >= 255.0) {
        return 255;
    }
    return static_cast<unsigned char>(t);
}

std::string lastPathComponent(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The channel array of a colour-table dictionary, or null unless it holds
// exactly 256 entries.
const cocos2d::__Array* channel(const NSUI::NSDictionary* dictionary, const char* key)
{
    const auto* array = dynamic_cast<const cocos2d::__Array*>(dictionary->objectForKey(key));
    if (array == nullptr || array->count() != kEntries) {
        return nullptr;
    }
    return array;
}

bool channelByte(const cocos2d::__Array* array, int index, unsigned char& out)
{
    const auto* text = dynamic_cast<const cocos2d::__String*>(array->getObjectAtIndex(index));
    if (text == nullptr) {
        return false;
    }
    out = static_cast<unsigned char>(text->intValue() & 0xff);
    return true;
}

}  // namespace

isClut* isClut::create()
{
    auto* clut = new (std::nothrow) isClut();
    if (clut == nullptr) {
        return nullptr;
    }
    if (!clut->init()) {
        delete clut;
        return nullptr;
    }
    clut->autorelease();
    return clut;
}

isClut::~isClut()
{
    isClut::cleanup();
}

void isClut::cleanup()
{
    delete[] lookupTable;
    lookupTable = nullptr;
    delete[] colourTable;
    colourTable = nullptr;
}

bool isClut::init()
{
    if (!isObject::init()) {
        return false;
    }
    if (colourTable == nullptr) {
        colourTable = new (std::nothrow) uint32_t[kEntries];
        if (colourTable == nullptr) {
            return false;
        }
    }
    for (uint32_t i = 0; i < kEntries; ++i) {
        colourTable[i] = (i << 24) | (i << 16) | (i << 8) | i;
    }
    windowFunction = 0;
    outputHigh = 255;
    outputLow = 0;
    inputMax = 255;
    inputMin = 0;
    width = 255.0f;
    level = 127.5f;
    dataType = 0;
    delete[] lookupTable;
    lookupTable = nullptr;
    lookupSize = 256;
    dirty = true;
    autoUpdate = true;
    updateLookupTable();
    addressee = nullptr;
    return lookupTable != nullptr;
}

void isClut::getRGBTable(unsigned char out[768]) const
{
    for (int i = 0; i < kEntries; ++i) {
        const uint32_t entry = colourTable != nullptr ? colourTable[i] : 0u;
        out[i * 3] = static_cast<unsigned char>(entry >> 24);
        out[i * 3 + 1] = static_cast<unsigned char>(entry >> 16);
        out[i * 3 + 2] = static_cast<unsigned char>(entry >> 8);
    }
}

void isClut::setDataType(int32_t type)
{
    if (type == dataType) {
        return;
    }
    dataType = type;
    if (type == 0) {
        inputMin = 0;
        inputMax = 255;
        lookupSize = 256;
    } else if (type == 1) {
        inputMin = -32768;
        inputMax = 32767;
        lookupSize = 65536;
    } else {
        inputMin = 0;
        inputMax = 65535;
        lookupSize = 65536;
    }
    dirty = true;
    if (autoUpdate) {
        updateLookupTable();
    }
}

void isClut::setWindow(float windowWidth, float windowLevel)
{
    // A value that is no number leaves the window as it is.
    if (std::isnan(windowWidth) || std::isnan(windowLevel)) return;
    if (dataType != 2) {
        // Truncated, and saturated at the integer range: a huge width stays
        // a wide window instead of wrapping round to a negative one.
        auto toInteger = [](float value) {
            const double limited = std::clamp(double(value), double(INT32_MIN), double(INT32_MAX));
            return static_cast<int32_t>(limited);
        };
        setWindowInteger(toInteger(windowWidth), toInteger(windowLevel));
        return;
    }
    width = windowWidth;
    level = windowLevel;
    announceWindow(NSUI::formatString("%.1f", windowWidth), NSUI::formatString("%.1f", windowLevel));
}

void isClut::setWindowInteger(int32_t windowWidth, int32_t windowLevel)
{
    if (std::fabs(double(level) - windowLevel) >= 0.01 || std::fabs(double(width) - windowWidth) >= 0.01) {
        level = static_cast<float>(windowLevel);
        width = static_cast<float>(windowWidth);
        dirty = true;
        if (autoUpdate) {
            updateLookupTable();
        }
    }
    announceWindow(NSUI::formatString("%i", windowWidth), NSUI::formatString("%i", windowLevel));
}

void isClut::setWindowFunction(int32_t function)
{
    if (function == windowFunction) {
        return;
    }
    windowFunction = function;
    dirty = true;
    if (autoUpdate) {
        updateLookupTable();
    }
}

void isClut::announceWindow(const std::string& widthText, const std::string& levelText)
{
    auto* data = new (std::nothrow) NSUI::NSNotificationData();
    if (data == nullptr) {
        return;
    }
    NSUI::UIJson::setJsonValue(data->text, "ww", widthText);
    NSUI::UIJson::setJsonValue(data->text, "wl", levelText);
    NSUI::NSNotificationCenter* centre = NSUI::NSNotificationCenter::getInstance();
    centre->cancelPending(this, NOTIFY_OVERLAY_WINDOW_LEVEL, addressee);
    const int addresseeId = addressee != nullptr ? static_cast<int>(addressee->getRefID()) : 0;
    centre->postNotification(this, NOTIFY_OVERLAY_WINDOW_LEVEL, data, addresseeId, false);
    data->release();
}

void isClut::updateLookupTable()
{
    if (!dirty) {
        return;
    }
    // A window change keeps the table it has: only a new data type asks
    // for another size.
    const int32_t size = lookupSize > 0 ? lookupSize : 1;
    if (lookupTable == nullptr || lookupCapacity != size) {
        delete[] lookupTable;
        lookupTable = new (std::nothrow) unsigned char[size_t(size)];
        lookupCapacity = lookupTable != nullptr ? size : 0;
        if (lookupTable == nullptr) {
            return;
        }
    }
    if (dataType != 2) {
        int64_t lo = static_cast<int64_t>(std::trunc(double(level) - double(width) * 0.5));
        int64_t hi = static_cast<int64_t>(std::trunc(double(level) + double(width) * 0.5));
        if (hi <= lo) {
            hi = lo + 1;
        }
        const int64_t n = hi - lo;
        const float step = static_cast<float>(9.0 / double(n));
        // Every index maps to its own data value, so a window that lies
        // partly or wholly outside the data range never writes past the
        // table. Values below the window are 0 and values above it 255;
        // only those within it are computed.
        const int64_t first = std::min<int64_t>(std::max<int64_t>(lo - inputMin, 0), size);
        const int64_t last = std::min<int64_t>(std::max<int64_t>(hi - inputMin + 1, first), size);
        std::memset(lookupTable, 0, size_t(first));
        std::memset(lookupTable + last, 255, size_t(size - last));
        for (int64_t index = first; index < last; ++index) {
            const int64_t k = index + inputMin - lo;
            unsigned char entry;
            if (windowFunction == 1) {
                // The top of the window is 255 exactly; rounding in log10f
                // would otherwise leave it at 254.
                entry = k == n ? 255 : toByte(double(std::log10(float(k) * step + 1.0f)) * 255.0);
            } else if (windowFunction == 2) {
                entry = k == n ? 255 : toByte((1.0 - double(std::log10(float(n - k) * step + 1.0f))) * 255.0);
            } else {
                entry = toByte(double(outputLow + k * (outputHigh - outputLow) / n));
            }
            lookupTable[index] = entry;
        }
    }
    dirty = false;
}

unsigned char* loadClutTable(std::string name)
{
    if (name.size() < 2) {
        return nullptr;
    }
    const std::string file = lastPathComponent(name);
    if (file == "bwInverse.plist" || file == "noClut.plist") {
        auto* table = static_cast<unsigned char*>(std::malloc(kEntries * 3));
        if (table == nullptr) {
            return nullptr;
        }
        const bool inverse = file == "bwInverse.plist";
        for (int i = 0; i < kEntries; ++i) {
            const auto grey = static_cast<unsigned char>(inverse ? 255 - i : i);
            table[i * 3] = table[i * 3 + 1] = table[i * 3 + 2] = grey;
        }
        return table;
    }

    const std::string path = cocos2d::FileUtils::getInstance()->fullPathForFilename(name);
    if (path.empty()) {
        return nullptr;
    }
    NSUI::NSDictionary* dictionary = NSUI::NSDictionary::createWithContentsOfFile(path.c_str());
    if (dictionary == nullptr) {
        return nullptr;
    }
    const cocos2d::__Array* red = channel(dictionary, "Red");
    const cocos2d::__Array* green = channel(dictionary, "Green");
    const cocos2d::__Array* blue = channel(dictionary, "Blue");
    unsigned char* table = nullptr;
    if (red != nullptr && green != nullptr && blue != nullptr) {
        table = static_cast<unsigned char*>(std::malloc(kEntries * 3));
    }
    if (table != nullptr) {
        // The perfusion table's file keeps its channels the other way round.
        const bool reversed = lastPathComponent(name) == "Perfusion.plist";
        const cocos2d::__Array* first = reversed ? blue : red;
        const cocos2d::__Array* third = reversed ? red : blue;
        for (int i = 0; i < kEntries; ++i) {
            if (!channelByte(first, i, table[i * 3]) || !channelByte(green, i, table[i * 3 + 1]) ||
                !channelByte(third, i, table[i * 3 + 2])) {
                std::free(table);
                table = nullptr;
                break;
            }
        }
    }
    dictionary->release();
    return table;
}

}  // namespace isImageSDK
