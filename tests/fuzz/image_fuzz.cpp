// The engine's PNG and JPEG decoding, which downloaded resources and the
// pictures of the favourites reach: any bytes, from memory and from a file
// decoded fitted into a box (the row decoder and its shrinking). A picture
// that is taken must hold exactly its pixels and keep to the size bounds and
// the box.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CCImage.h"
#include "fuzz_support.h"

using cocos2d::Image;

namespace {

void check(const Image& image, int maxWidth, int maxHeight)
{
    const long long w = image.getWidth(), h = image.getHeight();
    if (w <= 0 || h <= 0 || !Image::sizeAllowed(w, h)) std::abort();
    if (maxWidth > 0 && (w > maxWidth || h > maxHeight)) std::abort();
    if (image.getDataLen() != w * h * (image.getBitPerPixel() / 8) || !image.getData()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    {
        Image image;
        if (image.initWithImageData(data, ssize_t(size))) check(image, 0, 0);
    }
    const std::string path = fuzzsupport::writeInput("picture", data, size);
    Image fitted;
    if (fitted.initWithImageFileFitted(path, 37, 23)) check(fitted, 37, 23);
    return 0;
}
