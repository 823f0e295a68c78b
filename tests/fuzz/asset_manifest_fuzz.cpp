// The assets manager's manifest reader: any text, with and without the
// assets required. A manifest that is taken must name only plain relative
// paths, well-formed hashes and sizes within the bounds (anything else aborts).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CCAssetsManagerEx.h"

using cocos2d::AssetManifest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (bool assetsRequired : {true, false}) {
        AssetManifest manifest;
        std::string error;
        if (!AssetManifest::parse(input, manifest, error, assetsRequired)) {
            if (error.empty()) std::abort();
            continue;
        }
        if (manifest.version.empty() || manifest.assets.size() > AssetManifest::kMaxAssets) std::abort();
        int64_t total = 0;
        for (const auto& asset : manifest.assets) {
            const std::string& path = asset.first;
            if (!AssetManifest::isSafeAssetPath(path) || path[0] == '/' || path.find('\\') != std::string::npos ||
                path.find('\0') != std::string::npos)
                std::abort();
            // No component may lead out of the storage folder.
            size_t start = 0;
            while (start <= path.size()) {
                size_t end = path.find('/', start);
                if (end == std::string::npos) end = path.size();
                const std::string part = path.substr(start, end - start);
                if (part.empty() || part == "." || part == "..") std::abort();
                start = end + 1;
            }
            if (asset.second.size < 0 || asset.second.sha256.size() != 64) std::abort();
            total += asset.second.size;
        }
        if (total > AssetManifest::kMaxTotalBytes) std::abort();
    }
    return 0;
}
