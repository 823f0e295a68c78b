// A colour table for one image: a 256-entry colour table (grey by default)
// that maps the windowed grey level to a colour, and a byte lookup table
// built from the window that maps every value of the data type to a grey
// level, as a linear, log10 or inverse log10 ramp.
//
// Every window setting announces the values with NOTIFY_OVERLAY_WINDOW_LEVEL
// (9091), addressed to `addressee`; a still-pending announcement from this
// table is replaced, so a burst of changes reaches the overlay as the latest
// values only. Use it on the engine thread.
#pragma once

#include <cstdint>
#include <string>

#include "CCRef.h"
#include "imaging/data/isObject.h"

namespace isImageSDK {

class isClut : public isObject {
public:
    // A grey table with an 8-bit window of width 255 and level 127.5, its
    // lookup table already built; autoreleased. Null when init fails.
    static isClut* create();

    isClut() = default;
    ~isClut() override;

    // Frees both tables.
    void cleanup() override;
    bool init() override;

    // Writes the 256 entries' R, G and B bytes in order (768 bytes).
    void getRGBTable(unsigned char out[768]) const;
    // Pixel type code: 0 8-bit, 1 signed 16-bit, 2 float, any other unsigned
    // 16-bit. Sets the input range and lookup size.
    void setDataType(int32_t type);
    // Integer data: setWindowInteger with both values truncated, saturated at
    // the int32 range. Float data: stores the values (float data is windowed
    // elsewhere) and announces them with one decimal. A NaN changes nothing.
    void setWindow(float windowWidth, float windowLevel);
    // Stores the window and rebuilds the lookup when either value moved by
    // 0.01 or more; announces the values in every case.
    void setWindowInteger(int32_t windowWidth, int32_t windowLevel);
    // 0 linear, 1 log10, 2 inverse log10.
    void setWindowFunction(int32_t function);
    // Rebuilds lookupTable when dirty (not for float data).
    void updateLookupTable();

    int32_t dataType = 0;
    // Grey level per data value, indexed by value - inputMin; lookupSize
    // entries.
    unsigned char* lookupTable = nullptr;
    int32_t lookupSize = 256;
    int32_t outputHigh = 255;
    int32_t outputLow = 0;
    int32_t inputMax = 255;
    int32_t inputMin = 0;
    float level = 127.5f;
    float width = 255.0f;
    // 256 entries packed R << 24 | G << 16 | B << 8 | opacity.
    uint32_t* colourTable = nullptr;
    bool dirty = true;
    bool autoUpdate = true;
    // Addressee of the window announcements (not retained); null for none.
    cocos2d::Ref* addressee = nullptr;
    int32_t windowFunction = 0;

private:
    void announceWindow(const std::string& widthText, const std::string& levelText);

    int32_t lookupCapacity = 0;  // entries lookupTable was made with
};

// Reads a named colour table: a new 768-byte table of 256 R, G, B triplets
// that the caller frees with free(), or null. "bwInverse.plist" (inverted
// grey) and "noClut.plist" (grey) are built in; any other name is a plist
// found through the search paths, with "Red", "Green" and "Blue" arrays of
// exactly 256 numbers each. "Perfusion.plist" is stored with its channels in
// reverse order, so its triplets are read as (Blue, Green, Red). Names are
// matched on their last path component.
unsigned char* loadClutTable(std::string name);

}  // namespace isImageSDK
