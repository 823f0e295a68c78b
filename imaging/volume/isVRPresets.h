// The process-wide list of volume-rendering presets, their thumbnails, the
// fixed window/level presets per modality, and the imaging SDK's shutdown.
//
// The preset list is read once in the background from "app/preset.dat" (a
// flat JSON text: "number" and one Base64-encoded flat JSON record per key
// "0", "1", ...). The loader fills a private list and publishes it whole, so
// a reader on the engine thread sees either no list or the complete one.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <string>

#include "imaging/volume/isVRPresetData.h"

namespace cocos2d {
class Ref;
}

namespace isImageSDK {

class isImageData;

using isVRPresetList = std::list<isVRPresetData*>;

// Reads the preset file.
class isPresetReader {
public:
    virtual ~isPresetReader() = default;

    // Reads "app/preset.dat" through the engine's search paths and publishes
    // the list it read, unless a list is published already. Any thread.
    static void readPresetFile();
    // The records of one preset file's text, in file order; a missing or
    // empty text gives none. Records that do not read whole are left out.
    // Reading ends early once *cancel is set.
    static void parsePresetText(const std::string& fileText, isVRPresetList& presets,
                                const std::atomic<bool>* cancel = nullptr);
    // One record's own text into a preset; false when the record is dropped.
    static bool parsePresetRecord(const std::string& recordText, isVRPresetData& preset);
};

// Start-up, engine thread: starts the loader thread once (until
// releaseImageSDK).
void loadVRPresetsAsync();
// The complete list, or null while it is being read or when none was asked
// for. Engine thread; valid until releaseImageSDK.
const isVRPresetList* getVRPresets();
// Frees every preset of a list made by parsePresetText.
void freeVRPresets(isVRPresetList& presets);
// Bytes of text that fit a field of `size` bytes with its terminator, cut
// back to the start of a UTF-8 character (preset names, thumbnail paths).
size_t fittingLength(const std::string& text, size_t size);

// Announces every existing thumbnail of the presets that suit the series to
// the requester (NOTIFY_VR_IMAGE_READY) and renders the missing ones, 100 x
// 100, on the hidden renderer node "_vrPreset" under the root scene, which
// lets go of the series once they are written. Files are
// "<series folder>/thrumb/<hashString of the name>". Engine thread.
void renderPresetThumbnails(isImageData* image, cocos2d::Ref* requester);
// Name of the hidden thumbnail renderer node.
extern const char* const kVRPresetNodeName;
// Takes the hidden renderer down, its thread stopped and waited for; the
// thumbnails it had still to write are not written. Before the voxels of a
// series it may be reading are freed. Engine thread.
void stopThumbnailRenderer();

// A fixed window/level preset.
struct isWindowPreset {
    std::string name;
    float width = 0.0f;
    float level = 0.0f;
};
using isWindowPresetList = std::list<isWindowPreset>;

// Empties the list and fills it with the presets of the modality kind (the
// first slice's modality code): 0 CT, 1 PET, others by level and width.
isWindowPresetList& getWindowPresets(int kind, isWindowPresetList& list);
void appendWindowPreset(const std::string& name, float level, float width, isWindowPresetList& list);

// Final clean-up, engine thread: stops the thumbnail renderer, stops the
// region crops under way and waits for them, releases the shared-object
// registry, waits for the preset loader, runs the protocol
// list's release (when one was set) and frees the list.
void releaseImageSDK();
// The release of the viewer areas' protocol list, run by releaseImageSDK.
void setProtocolListRelease(void (*release)());

}  // namespace isImageSDK
