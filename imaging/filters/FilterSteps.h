// Steps shared by the plane, slice and reslice filters.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <thread>
#include <type_traits>
#include <vector>

#include "imaging/data/isImageData.h"
#include "imaging/data/isImageFilter.h"

namespace isImageSDK {
namespace filtersteps {

// Allocates a filter and runs init; null when init fails. Not
// autoreleased: the caller holds the only reference.
template <typename Filter>
Filter* create()
{
    auto* filter = new (std::nothrow) Filter();
    if (filter != nullptr && !filter->init()) {
        delete filter;
        return nullptr;
    }
    return filter;
}

// The data stage's common start: false when nothing here or upstream is
// modified. Otherwise runs the base steps (input first, clear the flag,
// flag the consumers), then empties the output and returns true when there
// is an output to rebuild.
inline bool beginExecute(isImageFilter& filter)
{
    if (!filter.isModified()) {
        return false;
    }
    filter.isFilterObject::execute();
    filter.getOutput();
    if (filter.outputImage == nullptr) {
        return false;
    }
    filter.outputImage->releaseAll();
    filter.outputImage->reset();
    return true;
}

// 2 * trunc(thickness / (2 * spacing)) + 1 samples across a slab, kept
// representable; no spacing and no thickness (a NaN) count as 1.
inline int32_t slabSampleCount(double thickness, double spacing)
{
    double n = std::trunc(thickness / (spacing * 2.0));
    if (!(n == n)) {
        n = 0.0;
    }
    n = std::max(-1.0e9, std::min(1.0e9, n));
    return int32_t(2.0 * n + 1.0);
}

// A sum or average stored as a pixel: truncated toward zero and kept inside
// the integer types (a float is converted).
template <typename T>
T toPixel(double value)
{
    if constexpr (std::is_same_v<T, float>) {
        return float(value);
    } else {
        if (!(value < double(std::numeric_limits<T>::max()))) {
            return std::numeric_limits<T>::max();
        }
        if (value < double(std::numeric_limits<T>::lowest())) {
            return std::numeric_limits<T>::lowest();
        }
        return static_cast<T>(value);
    }
}

// Threads a large pixel job is split over (the calling thread included).
constexpr int kMaxWorkers = 2;
// Below this many element visits one thread does the whole job: starting a
// helper costs more than it saves.
constexpr int64_t kSplitWork = 1 << 17;

// Runs body(first, end) over [0, count) in contiguous ranges, one per
// worker, the calling thread taking the first range; returns when all are
// done. work is the job's size in element visits, used to decide whether
// to split at all. The ranges write disjoint outputs, so the result does
// not depend on how the job is split.
template <typename Body>
void splitRange(int64_t count, int64_t work, Body&& body)
{
    int workers = 1;
    if (work >= kSplitWork && count > 1) {
        const unsigned cores = std::thread::hardware_concurrency();
        workers = int(std::min<int64_t>({int64_t(kMaxWorkers), int64_t(cores > 0 ? cores : 1), count}));
    }
    if (workers <= 1) {
        body(int64_t(0), count);
        return;
    }
    std::vector<std::thread> helpers;
    helpers.reserve(size_t(workers - 1));
    for (int t = 1; t < workers; ++t) {
        const int64_t a = count * t / workers;
        const int64_t b = count * (t + 1) / workers;
        try {
            helpers.emplace_back([&body, a, b] { body(a, b); });
        } catch (...) {
            body(a, b);  // no thread to be had: run the range here
        }
    }
    body(int64_t(0), count / workers);
    for (std::thread& helper : helpers) {
        helper.join();
    }
}

}  // namespace filtersteps
}  // namespace isImageSDK
