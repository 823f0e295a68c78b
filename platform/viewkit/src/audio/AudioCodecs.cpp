// Loads the sound codecs' module on first use and forwards the decoding
// calls to it.
#include "AudioCodecs.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "AudioFormats.h"

namespace CocosDenshion {
namespace audio {

namespace {

std::once_flag loadOnce;
std::atomic<const Codecs*> loaded{nullptr};
std::string loadError;

// The module's path: beside the library this code is in.
std::string modulePath()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&codecs), &info) || !info.dli_fname) return "";
    const std::string library = info.dli_fname;
    const size_t slash = library.rfind('/');
    if (slash == std::string::npos) return "";
    return library.substr(0, slash + 1) + "libviewkit_codecs.so";
}

void load()
{
    const std::string path = modulePath();
    if (path.empty()) {
        loadError = "the sound codecs' folder is unknown";
        return;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        loadError = "cannot load the sound codecs: " + std::string(why ? why : path);
        return;
    }
    // Kept loaded for the rest of the process: encoders and decoded sounds
    // may be in use anywhere.
    using Entry = const Codecs* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, "viewkitCodecsEntry"));
    const Codecs* table = entry ? entry() : nullptr;
    if (!table || !table->decodeSoundFile || !table->newAacEncoder) {
        loadError = "the sound codecs' module has no usable entry: " + path;
        return;
    }
    loaded.store(table);
}

}  // namespace

const Codecs* codecs(std::string* error)
{
    std::call_once(loadOnce, load);
    const Codecs* table = loaded.load();
    if (!table && error) *error = loadError;
    return table;
}

bool codecsLoaded() { return loaded.load() != nullptr; }

bool decodeSoundFile(const std::string& path, DecodedSound& out, std::string* error, int channels, int rate,
                     bool allowEmpty)
{
    out = DecodedSound();
    const Codecs* table = codecs(error);
    return table && table->decodeSoundFile(path, out, error, channels, rate, allowEmpty);
}

}  // namespace audio

bool decodeSound(const std::string& path, DecodedSound& out, std::string* error, int channels, int rate)
{
    return audio::decodeSoundFile(path, out, error, channels, rate, false);
}

}  // namespace CocosDenshion
