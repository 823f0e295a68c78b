// The image actor's pixel probe and the statistics of measurement regions
// (point value, circle and polygon statistics), answered to the measurement
// actors that ask on the render window.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/actors/isActorImage.h"
#include "imaging/actors/isNodeImage.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/filters/isImagePlane.h"
#include "imaging/filters/isImageReslice2D.h"
#include "imaging/filters/isImageSlice.h"
#include "imaging/measure/ROIData.h"
#include "nsui/NSUtils.h"

namespace isImageSDK {

using cocos2d::Mat4;
using cocos2d::Vec3;
using NSUI::formatFloat;
using NSUI::NSNotificationData;

namespace {

constexpr int kRgb = 4;

// Running figures of the counted pixels. Minimum and maximum start from the
// first counted value, whatever the pixel type.
struct RegionFigures {
    void add(double v)
    {
        if (count == 0) {
            minimum = maximum = v;
        } else {
            minimum = std::min(minimum, v);
            maximum = std::max(maximum, v);
        }
        ++count;
        total += v;
        const double delta = v - mean;
        mean += delta / double(count);
        squares += delta * (v - mean);
    }
    double deviation() const
    {
        if (count == 0) return 0.0;
        return std::sqrt(squares / double(count == 1 ? 1 : count - 1));
    }

    uint64_t count = 0;
    double minimum = 0.0;
    double maximum = 0.0;
    double total = 0.0;
    double mean = 0.0;
    double squares = 0.0;
};

// Reads pixel (column, row) of one frame of a grey slice as a double.
class PixelReader {
public:
    PixelReader(const isSliceInfo* slice, int frame)
        : slice(slice), first(size_t(frame) * size_t(slice->width) * size_t(slice->height))
    {
    }
    double at(int column, int row) const
    {
        const size_t i = first + size_t(row) * size_t(slice->width) + size_t(column);
        switch (slice->pixelType) {
        case 0: return static_cast<const uint8_t*>(slice->pixels)[i];
        case 1: return static_cast<const int16_t*>(slice->pixels)[i];
        case 2: return static_cast<const float*>(slice->pixels)[i];
        default: return static_cast<const uint16_t*>(slice->pixels)[i];
        }
    }

private:
    const isSliceInfo* slice;
    size_t first;  // the frame's first value
};

// The inclusive pixel range [first, last] of a box whose ends are the pixel
// coordinates a and b (integer parts), cut to [0, size - 1]. Empty (first >
// last) when the box misses the image; computed in double so that far-away
// or non-finite coordinates convert safely.
void pixelRange(double a, double b, int size, int& first, int& last)
{
    first = 1;
    last = 0;
    if (!(a <= b) || !std::isfinite(a) || !std::isfinite(b)) return;
    const double lo = std::max(std::trunc(a), 0.0);
    const double hi = std::min(std::trunc(b), double(size) - 1.0);
    if (lo > hi) return;
    first = int(lo);
    last = int(hi);
}

std::string regionText(double area, double width, double height, const RegionFigures& f)
{
    auto fmt = [](double v) { return formatFloat(float(v), 2); };
    return "Area:" + fmt(area * 0.01) + ",W:" + fmt(width * 0.1) + " H:" + fmt(height * 0.1) +
           " Unit:cm\nAvg:" + fmt(f.mean) + ",StdDev:" + fmt(f.deviation()) + ",Total:" + fmt(f.total) +
           "\nMin:" + fmt(f.minimum) + ",Max:" + fmt(f.maximum);
}

std::string polygonText(const isSliceInfo* slice, int frame, const Mat4& toPlane, const ROIPolygon& polygon)
{
    const size_t n = polygon.vertices.size();
    std::vector<double> px(n), py(n);
    double minX = 0, minY = 0, maxX = 0, maxY = 0, twiceArea = 0;
    std::vector<Vec3> plane(n);
    for (size_t i = 0; i < n; ++i) {
        plane[i] = polygon.vertices[i];
        toPlane.transformPoint(&plane[i]);
        const double x = plane[i].x, y = plane[i].y;
        if (i == 0) {
            minX = maxX = x;
            minY = maxY = y;
        } else {
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
        px[i] = x / slice->spacingX + 0.5;
        py[i] = y / slice->spacingY + 0.5;
    }
    for (size_t i = 0; i < n; ++i) {
        const Vec3& a = plane[i];
        const Vec3& b = plane[(i + 1) % n];
        twiceArea += double(a.x) * double(b.y) - double(b.x) * double(a.y);
    }

    RegionFigures figures;
    int row0, row1, col0, col1;
    pixelRange(minY / slice->spacingY + 0.5, maxY / slice->spacingY + 0.5, slice->height, row0, row1);
    pixelRange(minX / slice->spacingX + 0.5, maxX / slice->spacingX + 0.5, slice->width, col0, col1);
    const PixelReader pixels(slice, frame);
    std::vector<double> crossings;
    for (int row = row0; n > 0 && row <= row1; ++row) {
        // The even-odd rule at the pixel centres of this row (pixel k
        // covers [k, k + 1) in these coordinates, as for the point value and
        // the circle): the columns where the edges cross the row (half-open
        // in y), sorted; a pixel counts when an odd number of them lie to the
        // right of its centre.
        const double y = row + 0.5;
        crossings.clear();
        for (size_t i = 0, j = n - 1; i < n; j = i++) {
            if ((py[i] > y) != (py[j] > y))
                crossings.push_back((px[j] - px[i]) * (y - py[i]) / (py[j] - py[i]) + px[i]);
        }
        std::sort(crossings.begin(), crossings.end());
        size_t right = 0;  // crossings at or left of the column
        for (int column = col0; column <= col1; ++column) {
            while (right < crossings.size() && !(column + 0.5 < crossings[right])) ++right;
            if ((crossings.size() - right) % 2 == 1) figures.add(pixels.at(column, row));
        }
    }
    return regionText(std::fabs(twiceArea) / 2.0, maxX - minX, maxY - minY, figures);
}

std::string circleText(const isSliceInfo* slice, int frame, const Mat4& toPlane, const ROICircle& circle)
{
    const double r = circle.center.distance(circle.edge);
    Vec3 c = circle.center;
    toPlane.transformPoint(&c);
    const double cx = c.x, cy = c.y, sx = slice->spacingX, sy = slice->spacingY;

    RegionFigures figures;
    int row0, row1, col0, col1;
    pixelRange((cy - r) / sy + 0.5, (cy + r) / sy + 0.5, slice->height, row0, row1);
    pixelRange((cx - r) / sx + 0.5, (cx + r) / sx + 0.5, slice->width, col0, col1);
    const PixelReader pixels(slice, frame);
    for (int row = row0; row <= row1; ++row) {
        const double dy = row * sy - cy;
        for (int column = col0; column <= col1; ++column) {
            const double dx = column * sx - cx;
            if (dx * dx + dy * dy <= r * r) figures.add(pixels.at(column, row));
        }
    }
    return regionText(r * r * 3.1415926, 2 * r, 2 * r, figures);
}

}  // namespace

int isActorImage::probedFrame(const isSliceInfo* slice) const
{
    if (!node || !slice || slice->frames <= 1) return 0;
    return std::min(std::max(node->getFrame(), 0), int(slice->frames) - 1);
}

isSliceInfo* isActorImage::probedSlice()
{
    if (!imageData || !sliceFilter || !sliceFilter->inputImage) return nullptr;
    // Brings the filters up to date with the shown slice.
    getSliceInfo();
    isSliceInfo* slice = sliceFilter->inputImage->getSlice(0);
    if (!slice || !slice->pixels || slice->width <= 0 || slice->height <= 0) return nullptr;
    // A slice or plane still waiting for pixels holds zeros in their place:
    // that is not the image, and nothing is read from it. The measurements
    // ask again when the image node takes it with its pixels in.
    const bool readLoading = planeMode ? planeFilter->readSlicesLoading : resliceFilter->readSlicesLoading;
    if (!slice->loaded || readLoading) return nullptr;
    const int bytes = bytesPerPixel(slice->pixelType);
    if (bytes == 0) return nullptr;
    // A buffer whose recorded size is short of the shown frame is not read.
    if (slice->pixelBytes != 0 && slice->pixelBytes < (uint64_t(probedFrame(slice)) + 1) * slice->frameBytes())
        return nullptr;
    if (!(slice->spacingX > 0.0f) || !(slice->spacingY > 0.0f)) return nullptr;
    return slice;
}

bool isActorImage::sampleValueAt(const Vec3& world, float& value)
{
    isSliceInfo* slice = probedSlice();
    if (!slice || slice->pixelType == kRgb) return false;
    Vec3 p = world;
    slice->imageMatrix.getInversed().transformPoint(&p);
    // The pixel whose square holds the point: pixel k covers
    // [k - 0.5, k + 0.5) spacings around its centre.
    const double column = std::floor(double(p.x) / slice->spacingX + 0.5);
    const double row = std::floor(double(p.y) / slice->spacingY + 0.5);
    if (!(column >= 0 && column < slice->width && row >= 0 && row < slice->height)) return false;
    value = float(PixelReader(slice, probedFrame(slice)).at(int(column), int(row)));
    return true;
}

std::string isActorImage::measureText(const ROIData* record)
{
    isSliceInfo* slice = probedSlice();
    if (!record || !slice || slice->pixelType == kRgb) return std::string();
    const Mat4 toPlane = slice->imageMatrix.getInversed();
    switch (record->type) {
    case ROIData::KIND_POINT: {
        const auto* point = dynamic_cast<const ROIPoint*>(record);
        if (!point) return std::string();
        const Vec3 p = point->position;
        float value = 0.0f;
        if (!sampleValueAt(p, value)) return "Unknown";
        return "Value:" + formatFloat(value, 2) + "\nx=" + formatFloat(p.x, 2) + ",y=" + formatFloat(p.y, 2) +
               ",z=" + formatFloat(p.z, 2);
    }
    case ROIData::KIND_CIRCLE: {
        const auto* circle = dynamic_cast<const ROICircle*>(record);
        return circle ? circleText(slice, probedFrame(slice), toPlane, *circle) : std::string();
    }
    case ROIData::KIND_POLYGON: {
        const auto* polygon = dynamic_cast<const ROIPolygon*>(record);
        return polygon ? polygonText(slice, probedFrame(slice), toPlane, *polygon) : std::string();
    }
    default: return std::string();
    }
}

void isActorImage::answerStatistics(NSNotificationData* request)
{
    if (asSecondLayer || !request || !window) return;
    const std::string text = measureText(dynamic_cast<const ROIData*>(request->object));
    if (text.empty()) return;
    NSNotificationData* answer = NSNotificationData::create();
    answer->text = text;
    answer->intValue = request->intValue;
    answer->intValue2 = request->intValue2;
    post(NOTIFY_ROI_STATISTICS, answer, true);
}

}  // namespace isImageSDK
