// 4-D data: recognising a stack that holds several phases, splitting it into
// one volume per phase chained through nextPhase/headPhase, and chaining
// separately loaded volumes of equal geometry.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "imaging/data/isImageData.h"
#include "imaging/geometry/GeometryHelpers.h"

namespace isImageSDK {

namespace {

cocos2d::Vec3 normalOf(const isSliceInfo* slice)
{
    const float* m = slice->imageMatrix.m;
    return cocos2d::Vec3(m[8], m[9], m[10]);
}

bool sameFormat(const isSliceInfo* a, const isSliceInfo* b)
{
    return a->width == b->width && a->height == b->height && a->positionVariant == b->positionVariant &&
           a->headFeet == b->headFeet && a->modality == b->modality && a->pixelType == b->pixelType &&
           std::fabs(a->spacingX - b->spacingX) <= 0.001f && std::fabs(a->spacingY - b->spacingY) <= 0.001f;
}

// Same size, format, spacing and all sixteen matrix values.
bool sameGeometry(const isSliceInfo* a, const isSliceInfo* b)
{
    if (!sameFormat(a, b)) return false;
    for (int i = 0; i < 16; ++i)
        if (std::fabs(a->imageMatrix.m[i] - b->imageMatrix.m[i]) > 0.0001f) return false;
    return true;
}

void freeRecords(std::vector<isSliceInfo*>& records, size_t from)
{
    for (size_t i = from; i < records.size(); ++i) {
        if (!records[i]) continue;
        std::free(records[i]->pixels);
        records[i]->pixels = nullptr;
        delete records[i];
        records[i] = nullptr;
    }
}

// Moves g records from p[from] into the volume's slices: information,
// whether the pixel spacing was read, loaded flag and the first frame's
// pixels. The records are freed.
void fillPhase(isImageData* phase, std::vector<isSliceInfo*>& p, size_t from, size_t g, size_t bytes)
{
    for (size_t j = 0; j < g; ++j) {
        isSliceInfo* source = p[from + j];
        isSliceInfo* target = phase->slices[j];
        target->copyInformation(*source);
        target->hasPixelSpacing = source->hasPixelSpacing;
        target->loaded = source->loaded;
        if (source->pixels && target->pixels && bytes > 0) std::memcpy(target->pixels, source->pixels, bytes);
        std::free(source->pixels);
        source->pixels = nullptr;
        delete source;
        p[from + j] = nullptr;
    }
}

}  // namespace

bool isImageData::isRegularStack(int count)
{
    if (count < 1 || size_t(count) > slices.size()) return false;
    const isSliceInfo* first = slices[0];
    const cocos2d::Vec3 origin = first->getPosition();
    const cocos2d::Vec3 normal = normalOf(first);
    for (int i = 0; i < count; ++i) {
        const isSliceInfo* s = slices[size_t(i)];
        if (!sameFormat(s, first)) return false;
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                if (std::fabs(s->imageMatrix.m[4 * c + r] - first->imageMatrix.m[4 * c + r]) > 0.0001f) return false;
        if (pointLineDistance(s->getPosition(), origin, normal) > 0.01f) return false;
    }
    if (count < 2) return true;
    // Equal steps, all the same way along the normal (positions that go back
    // and forth are no stack).
    cocos2d::Vec3 unit = normal;
    unit.normalize();
    auto stepTo = [&](int i) {
        return (slices[size_t(i)]->getPosition() - slices[size_t(i) - 1]->getPosition()).dot(unit);
    };
    const float step = stepTo(1);
    for (int i = 2; i < count; ++i)
        if (std::fabs(stepTo(i) - step) > 0.01f) return false;
    return true;
}

int isImageData::detectPhases()
{
    if (volume || slices.empty()) return 0;
    const int a = slices[0]->sliceCount4D;
    if (a < 2) return 0;
    int layout = 1;
    int b = slices[0]->timeSlices;
    if (b < 2) {
        layout = 2;
        b = slices[0]->timeSlots;
        if (b < 2) return 0;
    }
    if (int64_t(a) * int64_t(b) != int64_t(slices.size())) return 0;
    for (const isSliceInfo* s : slices) {
        const int phases = layout == 1 ? s->timeSlices : s->timeSlots;
        if (s->sliceCount4D != a || phases != b) return 0;
    }
    if (!isRegularStack(a)) return 0;
    for (size_t i = size_t(a); i < slices.size(); ++i)
        if (!sameGeometry(slices[i], slices[i % size_t(a)])) return 0;
    return layout;
}

void isImageData::buildPhases()
{
    const int layout = detectPhases();
    if (layout == 0) return;
    phaseCount = 1;

    const isSliceInfo* last = slices.back();
    cocos2d::Vec3 direction = last->getPosition() - slices.front()->getPosition();
    direction.normalize();
    const float alpha = cocos2d::Vec3::angle(normalOf(last), direction);
    const size_t g = size_t(last->sliceCount4D);
    const size_t w = size_t(layout == 1 ? last->timeSlices : last->timeSlots);

    std::vector<isSliceInfo*> p(slices.size(), nullptr);
    for (size_t i = 0; i < slices.size(); ++i) {
        // Positions running against the normal: each phase is reversed so
        // that it runs along it.
        const size_t place = alpha > 1.0f ? g * (i / g + 1) - (i % g) - 1 : i;
        p[place] = slices[i];
    }
    const float step = p[0]->getPosition().distance(p[1]->getPosition());

    const std::string keptInfo = infoText;
    const int32_t keptKey = key;
    const cocos2d::Mat4 keptTransform = transformMatrix;
    const int32_t type = pixelType;
    const int32_t variant = positionVariant;
    const int32_t feet = headFeet;
    // The volume starts at the first slice of a phase in its new order (its
    // matrix without the transform, which is put back at the end) and steps
    // along that slice's normal.
    const cocos2d::Mat4 start = keptTransform.getInversed() * p[0]->imageMatrix;
    slices.clear();

    const size_t bytes = size_t(p[0]->width) * size_t(p[0]->height) * size_t(bytesPerPixel(type));
    const int32_t dims[3] = {p[0]->width, p[0]->height, int32_t(g)};
    const float space[3] = {p[0]->spacingX, p[0]->spacingY, step};

    initVolume(dims, space, type, variant, feet, start);
    if (slices.size() != g) {
        freeRecords(p, 0);
        releaseAll();
        reset();
        return;
    }
    fillPhase(this, p, 0, g, bytes);
    headPhase = this;

    bool complete = true;
    isImageData* previous = this;
    for (size_t k = 1; k < w; ++k) {
        isImageData* phase = isImageData::create();
        if (phase) phase->initVolume(dims, space, type, variant, feet, start);
        if (!phase || phase->slices.size() != g) {
            freeRecords(p, k * g);
            if (phase) {
                phase->releaseAll();
                phase->reset();
                phase->release();
            }
            complete = false;
            break;
        }
        fillPhase(phase, p, k * g, g, bytes);
        previous->nextPhase = phase;
        phase->headPhase = this;
        previous = phase;
    }

    // Key, text and transform stay those of the series even when a later
    // phase could not be made.
    setKey(keptKey);
    setInfoText(keptInfo);
    setTransformMatrix(keptTransform);
    if (!complete) return;
    phaseCount = int32_t(w);
    multiPhase = true;
}

isImageData* isImageData::linkPhases(const std::vector<isImageData*>& volumes)
{
    if (volumes.empty()) return nullptr;
    for (size_t i = 0; i < volumes.size(); ++i) {
        if (!volumes[i]) return nullptr;
        // One object twice would chain to itself.
        for (size_t j = 0; j < i; ++j)
            if (volumes[j] == volumes[i]) return nullptr;
        volumes[i]->execute();
    }
    isImageData* head = volumes[0];
    const size_t count = head->slices.size();
    for (isImageData* v : volumes)
        if (!v->volume || v->slices.size() != count) return nullptr;
    for (isImageData* v : volumes)
        for (size_t i = 0; i < count; ++i)
            if (!sameGeometry(v->slices[i], head->slices[i])) return nullptr;

    head->headPhase = head;
    for (size_t i = 1; i < volumes.size(); ++i) {
        isImageData* previous = volumes[i - 1];
        isImageData* phase = volumes[i];
        // Linking the same volumes again keeps one reference per link.
        if (previous->nextPhase != phase) {
            phase->retain();
            if (previous->nextPhase) previous->nextPhase->release();
            previous->nextPhase = phase;
        }
        phase->headPhase = head;
    }
    head->multiPhase = true;
    head->phaseCount = int32_t(volumes.size());
    return head;
}

}  // namespace isImageSDK
