#include "vr_fixture.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include <filesystem>

#include "child_process.h"
#include "headless_director.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/series/isBinReader.h"
#include "imaging/series/isDcmScan.h"

using namespace isImageSDK;

namespace vrtest {

void Receiver::onRenderResult(int code, VRResultImage* image)
{
    codes.push_back(code);
    DeliveredPicture picture;
    picture.width = image->width;
    picture.height = image->height;
    picture.rgba.assign(image->pixels, image->pixels + size_t(image->width) * size_t(image->height) * 4);
    pictures.push_back(std::move(picture));
}

isImageSDK::isImageData* makeBallVolume(int size, int32_t pixelType, int32_t modality, float windowWidth, float windowCenter,
                            double value, const std::string& folder)
{
    const int32_t dims[3] = {size, size, size};
    const float spacing[3] = {1.0f, 1.0f, 1.0f};
    isImageData* image = isImageData::create();
    image->initVolume(dims, spacing, pixelType, 0, 0, cocos2d::Mat4::IDENTITY);
    for (int i = 0; i < size; ++i) {
        isSliceInfo* slice = image->getSlice(i);
        slice->modality = modality;
        slice->windowWidth = windowWidth;
        slice->windowCenter = windowCenter;
        if (!folder.empty()) {
            slice->filePath = folder + "/" + std::to_string(i) + ".dcm";
        }
    }
    const double c = (size - 1) / 2.0;
    const double r = size / 4.0;
    for (int k = 0; k < size; ++k) {
        for (int j = 0; j < size; ++j) {
            for (int i = 0; i < size; ++i) {
                const bool inside = (i - c) * (i - c) + (j - c) * (j - c) + (k - c) * (k - c) < r * r;
                const size_t at = (size_t(k) * size + size_t(j)) * size + size_t(i);
                switch (pixelType) {
                case 0:
                    static_cast<uint8_t*>(image->voxels)[at] = inside ? uint8_t(value) : 0;
                    break;
                case 2:
                    static_cast<float*>(image->voxels)[at] = inside ? float(value) : 0.0f;
                    break;
                case 3:
                    static_cast<uint16_t*>(image->voxels)[at] = inside ? uint16_t(value) : 0;
                    break;
                default:
                    static_cast<int16_t*>(image->voxels)[at] = inside ? int16_t(value) : 0;
                    break;
                }
            }
        }
    }
    return image;
}

void installHotMetal(const std::string& folder)
{
    cocos2d::FileUtils::getInstance()->createDirectory(folder + "/imageSDK");
    std::ofstream out(folder + "/imageSDK/HotMetal.plist");
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    const char* names[3] = {"Red", "Green", "Blue"};
    for (int c = 0; c < 3; ++c) {
        out << "<key>" << names[c] << "</key>\n<array>\n";
        for (int k = 0; k < 256; ++k) {
            const int v = c == 0 ? k : c == 1 ? 255 - k : k / 2;
            out << "<integer>" << v << "</integer>\n";
        }
        out << "</array>\n";
    }
    out << "</dict>\n</plist>\n";
    out.close();
    cocos2d::FileUtils::getInstance()->addSearchPath(folder + "/", true);
}

isImageSDK::MedicalViewNode* newBridge()
{
    auto* node = new isImageSDK::MedicalViewNode();
    node->init();
    return node;
}

bool stepUntil(const std::function<bool()>& condition, int maxFrames)
{
    return testsupport::stepUntil(condition, maxFrames);
}

isImageSDK::isVRPresetData solidPreset(float red, float green, float blue, float low, uint8_t background)
{
    isImageSDK::isVRPresetData preset;
    const float points[3][5] = {
        {red, green, blue, 0.0f, low - 1.0f}, {red, green, blue, 1.0f, low}, {red, green, blue, 1.0f, low + 4000.0f}};
    std::memcpy(preset.points, points, sizeof(points));
    preset.num = 3;
    preset.shading = false;
    preset.bkcolor[0] = preset.bkcolor[1] = preset.bkcolor[2] = background;
    return preset;
}

bool makeScannedCtSeries(const std::string& folder)
{
    std::filesystem::create_directories(folder);
    std::string lines;
    for (int i = 1; i <= 12; ++i)
        lines += "img" + std::to_string(i) + ".dcm " + std::to_string(i) + " " + std::to_string(2.5 * (i - 1)) + "\n";
    testsupport::ProcessOptions options;
    options.input = lines;
    const testsupport::ProcessResult made = testsupport::runProcess(
        {testsupport::dataPython(), ORVEXA_SOURCE_DIR "/tests/imaging_dicom/make_series.py", folder}, options);
    EXPECT_TRUE(made.ok()) << made.output;
    isImageSDK::isDcmScan scanner;
    return made.ok() && scanner.createBuffer(folder);
}

HeldReader::HeldReader()
{
    const int32_t kept = isImageSDK::isBinReader::workerCountOverride;
    isImageSDK::isBinReader::workerCountOverride = 4;
    reader = isImageSDK::isBinReader::create();
    isImageSDK::isBinReader::workerCountOverride = kept;
}

HeldReader::~HeldReader()
{
    release();
    reader->release();
}

void HeldReader::hold()
{
    for (int w = 0; w < 4; ++w) reader->getWorker(w)->queueMutex.lock();
    held = true;
}

void HeldReader::release()
{
    if (!held) return;
    held = false;
    for (int w = 0; w < 4; ++w) reader->getWorker(w)->queueMutex.unlock();
}

}  // namespace vrtest
