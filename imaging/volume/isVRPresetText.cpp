// The preset file's text: the flat JSON list of Base64-encoded records and
// each record's own text (the file is read by isPresetReader::readPresetFile
// in isVRPresets.cpp). Text work only: nothing of the renderer is needed.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CCConsole.h"
#include "base64.h"
#include "imaging/volume/isVRPresets.h"
#include "nsui/NSUtils.h"
#include "nsui/UIJson.h"

namespace isImageSDK {

using NSUI::UIJson;

size_t fittingLength(const std::string& text, size_t size)
{
    if (text.size() < size) {
        return text.size();
    }
    size_t length = size - 1;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xc0) == 0x80) {
        --length;
    }
    return length;
}

namespace {

// Fills a points table from "&"-separated points of five "|"-separated
// numbers (value, red, green, blue, opacity); malformed points are skipped.
void readPoints(const std::vector<std::string>& parts, float (*points)[5])
{
    int next = 0;
    std::vector<std::string> pieces;
    for (const std::string& part : parts) {
        NSUI::splitString(part, "|", pieces);
        if (pieces.size() != 5 || next >= isVRPresetData::kMaxPoints) {
            continue;
        }
        points[next][isVRPresetData::kValue] = float(std::atof(pieces[0].c_str()));
        points[next][isVRPresetData::kRed] = float(std::atof(pieces[1].c_str()));
        points[next][isVRPresetData::kGreen] = float(std::atof(pieces[2].c_str()));
        points[next][isVRPresetData::kBlue] = float(std::atof(pieces[3].c_str()));
        points[next][isVRPresetData::kOpacity] = float(std::atof(pieces[4].c_str()));
        ++next;
    }
}

// Reads one table's count and points; false when the record is dropped.
bool readTable(const std::string& record, const char* countKey, const char* pointsKey, int32_t& count,
               float (*points)[5], const std::string& name)
{
    count = UIJson::getJsonInt(record, countKey, 0);
    std::vector<std::string> parts;
    NSUI::splitString(UIJson::getJsonValue(record, pointsKey), "&", parts);
    if (count < 0 || size_t(count) != parts.size()) {
        return false;
    }
    if (count > isVRPresetData::kMaxPoints) {
        cocos2d::log("vr preset: \"%s\" has %d points in %s, more than a table holds; left out", name.c_str(), count,
                     countKey);
        return false;
    }
    readPoints(parts, points);
    return true;
}

}  // namespace

bool isPresetReader::parsePresetRecord(const std::string& record, isVRPresetData& preset)
{
    const std::string name = UIJson::getJsonValue(record, "name");
    if (!readTable(record, "num", "pixel", preset.num, preset.points, name)) {
        return false;
    }
    if (!readTable(record, "num2", "pixel2", preset.num2, preset.points2, name)) {
        return false;
    }
    preset.vrtype = UIJson::getJsonInt(record, "vrtype", 1);
    preset.type = UIJson::getJsonInt(record, "type", 0);
    preset.opacityFun = UIJson::getJsonInt(record, "opacityFun", 1);
    preset.shading = UIJson::getJsonInt(record, "shading", 0) > 0;
    preset.diffuse = UIJson::getJsonDouble(record, "diffuse", 0.0f);
    preset.ambient = UIJson::getJsonDouble(record, "ambient", 0.0f);
    preset.specular = UIJson::getJsonDouble(record, "specular", 0.0f);
    preset.specularPower = UIJson::getJsonDouble(record, "specularPower", 0.0f);
    const size_t length = fittingLength(name, sizeof(preset.name));
    std::memcpy(preset.name, name.data(), length);
    preset.name[length] = '\0';
    std::vector<std::string> pieces;
    NSUI::splitString(UIJson::getJsonValue(record, "bkcolor"), "|", pieces);
    if (pieces.size() == 3) {
        for (int c = 0; c < 3; ++c) {
            preset.bkcolor[c] = uint8_t(std::atoi(pieces[size_t(c)].c_str()) & 0xff);
        }
    }
    return true;
}

void isPresetReader::parsePresetText(const std::string& text, isVRPresetList& presets, const std::atomic<bool>* cancel)
{
    if (text.empty()) {
        return;
    }
    int number = UIJson::getJsonInt(text, "number", 0);
    // Every record needs its key in the text: no more can be present.
    if (number > 0 && size_t(number) > text.size()) {
        number = int(text.size());
    }
    for (int i = 0; i < number; ++i) {
        if (cancel != nullptr && cancel->load()) {
            return;
        }
        const std::string encoded = UIJson::getJsonValue(text, NSUI::intToString(i));
        if (encoded.empty()) {
            continue;
        }
        const std::string record = cocos2d::safeBase64DecodeString(
            reinterpret_cast<const unsigned char*>(encoded.data()), unsigned(encoded.size()));
        auto* preset = new isVRPresetData();
        if (!parsePresetRecord(record, *preset)) {
            delete preset;
            continue;
        }
        presets.push_back(preset);
    }
}

void freeVRPresets(isVRPresetList& presets)
{
    for (isVRPresetData* preset : presets) {
        delete preset;
    }
    presets.clear();
}

}  // namespace isImageSDK
