// Capture of the visible part of a cell's slice as a new slice record, and
// the hand-over of the visible rectangle to the image actor's region crop.
// Both work on the slice's own pixels, never on screen pixels.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "imaging/actors/isActorFusionImage.h"
#include "imaging/data/isClut.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/viewers/isViewerImage.h"
#include "nsui/messaging/NSNotificationCenter.h"

using cocos2d::Mat4;
using cocos2d::Vec3;
using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;

namespace isImageSDK {

bool isViewerImage::visibleCorners(Vec3 corners[4])
{
    isSliceInfo* slice = imageActor ? imageActor->getSliceInfo() : nullptr;
    if (!slice || !mainCamera) return false;
    const Mat4& m = slice->imageMatrix;
    const Vec3 R(m.m[0], m.m[1], m.m[2]);
    const Vec3 C(m.m[4], m.m[5], m.m[6]);
    const Vec3 O(m.m[12], m.m[13], m.m[14]);
    // The pixels' outer edges: the origin is the first pixel's centre.
    const Vec3 p0 = O - (R * slice->spacingX + C * slice->spacingY) * 0.5f;
    const Vec3 u = R * (slice->width * slice->spacingX);
    const Vec3 v = C * (slice->height * slice->spacingY);
    const Vec3 full[4] = {p0, p0 + u, p0 + u + v, p0 + v};
    const cocos2d::Size size = getContentSize();
    for (int i = 0; i < 4; ++i) {
        Vec3 screen;
        mainCamera->worldToScreen(full[i], screen);
        screen.x = std::max(0.0f, std::min(screen.x, size.width));
        screen.y = std::max(0.0f, std::min(screen.y, size.height));
        mainCamera->screenToWorld(screen, corners[i]);
    }
    return true;
}

void isViewerImage::onReformatRequest(NSNotificationData* data)
{
    if (!data || data->key != getKey() || !imageActor) return;
    Vec3 corners[4];
    if (visibleCorners(corners)) imageActor->startRegionCrop(corners);
}

void isViewerImage::onCapture(NSNotificationData* data)
{
    if (!data || data->key != getKey() || !imageActor) return;
    if (data->intValue3 != 0 && static_cast<unsigned>(data->intValue3) != getRefID()) return;
    isSliceInfo* source = imageActor->getCurrentSliceInfo();
    Vec3 corners[4];
    if (!source || !visibleCorners(corners)) return;
    // Pixels not loaded yet: nothing to capture.
    if (!source->pixels || !source->loaded || source->width <= 0 || source->height <= 0) return;
    int x0, x1, y0, y1;
    if (!isActorImage::pixelRange(source, corners, x0, x1, y0, y1)) return;
    const int cols = x1 - x0 + 1, rows = y1 - y0 + 1;
    const int bpp = bytesPerPixel(source->pixelType) > 0 ? bytesPerPixel(source->pixelType) : 1;
    // The frame on screen (the frames lie one after the other in the
    // buffer), and only within the buffer the slice has.
    const uint64_t frameStart =
        uint64_t(imageActor->probedFrame(source)) * uint64_t(source->width) * uint64_t(source->height) * uint64_t(bpp);
    const uint64_t needed = frameStart + (uint64_t(y1) * uint64_t(source->width) + uint64_t(x1) + 1) * uint64_t(bpp);
    if (source->pixelBytes != 0 && needed > source->pixelBytes) return;
    auto* pixels = static_cast<unsigned char*>(std::malloc(size_t(rows) * size_t(cols) * size_t(bpp)));
    if (!pixels) return;
    const auto* from = static_cast<const unsigned char*>(source->pixels) + frameStart;
    for (int r = 0; r < rows; ++r)
        std::memcpy(pixels + size_t(r) * cols * bpp, from + (size_t(y0 + r) * source->width + x0) * bpp,
                    size_t(cols) * bpp);

    auto* record = new isSliceInfo();
    source->copyInfoTo(*record);
    record->instanceNumber = 1;
    record->frames = 1;
    if (isClut* clut = imageActor->getClut()) {
        record->windowWidth = clut->width;
        record->windowCenter = clut->level;
    }
    Mat4 shift;
    Mat4::createTranslation(x0 * source->spacingX, y0 * source->spacingY, 0, &shift);
    record->imageMatrix = source->imageMatrix * shift;
    record->width = cols;
    record->height = rows;
    record->pixels = pixels;
    record->pixelBytes = uint64_t(rows) * uint64_t(cols) * uint64_t(bpp);

    // The same payload reaches every matching cell: the first one claims it.
    if (data->intValue3 == 0) data->intValue3 = static_cast<int32_t>(getRefID());
    auto* ready = new NSNotificationData();
    ready->setBuffer(record);
    ready->ownsBuffer = false;
    ready->key = getKey();
    ready->context = nullptr;
    NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_FAVORITE_IMAGE_READY, ready, 0, false);
    ready->release();
}

}  // namespace isImageSDK
