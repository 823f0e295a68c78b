#include "nsui/UILocalConfig.h"

#include <cstdlib>
#include <cstring>

#include "CCUserDefault.h"
#include "base64.h"
#include "nsui/NSUtils.h"

namespace NSUI {

namespace {

// Base64 text of the bytes; empty when the encoder yields nothing.
std::string encoded(const std::string& bytes) {
    char* out = nullptr;
    const int n = cocos2d::safeBase64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                            static_cast<unsigned int>(bytes.size()), &out);
    std::string text;
    if (n > 0 && out) text.assign(out, static_cast<size_t>(n));
    std::free(out);
    return text;
}

// Stores the pair; false when the key cannot be encoded (nothing stored).
bool store(const char* key, const std::string& value) {
    const std::string k = encoded(key);
    if (k.empty()) return false;
    const std::string v = value.empty() ? std::string() : encoded(value);
    cocos2d::UserDefault::getInstance()->setStringForKey(k.c_str(), v);
    return true;
}

}  // namespace

std::string UILocalConfig::getLocalConfig(const char* key, const std::string& def) {
    if (!key || !*key) return def;
    const std::string k = encoded(key);
    if (k.empty()) return def;
    const std::string text = cocos2d::UserDefault::getInstance()->getStringForKey(k.c_str(), def);
    if (text == def) return def;
    if (text.empty()) return std::string();
    unsigned char* out = nullptr;
    const int n = cocos2d::safeBase64Decode(reinterpret_cast<const unsigned char*>(text.data()),
                                            static_cast<unsigned int>(text.size()), &out);
    std::string value;
    if (n > 0 && out) {
        // Up to the first zero byte.
        const auto* zero =
            static_cast<const unsigned char*>(std::memchr(out, 0, static_cast<size_t>(n)));
        const size_t length = zero ? static_cast<size_t>(zero - out) : static_cast<size_t>(n);
        value.assign(reinterpret_cast<const char*>(out), length);
    }
    std::free(out);
    return value;
}

void UILocalConfig::setLocalConfig(const char* key, const std::string& value) {
    if (!key || !*key) return;
    store(key, value);
    cocos2d::UserDefault::getInstance()->flush();
}

void UILocalConfig::setLocalConfigNoFlush(const char* key, const std::string& value) {
    if (!key || !*key) return;
    store(key, value);
}

int UILocalConfig::getLocalConfigInt(const char* key, int def) {
    return std::atoi(getLocalConfig(key, formatString("%i", def)).c_str());
}

void UILocalConfig::setLocalConfigInt(const char* key, int value) {
    setLocalConfig(key, formatString("%i", value));
}

bool UILocalConfig::getShowDicomFullInfo() {
    return getLocalConfig("sdk_show_dcmFullInfo", "0") != "0";
}

void UILocalConfig::setShowDicomFullInfo(bool show) {
    setLocalConfig("sdk_show_dcmFullInfo", show ? "1" : "0");
}

float UILocalConfig::getVRDynamicLOD(float def) {
    return static_cast<float>(
        std::atof(getLocalConfig("_vr_dynamic_lod", formatString("%f", static_cast<double>(def)))
                      .c_str()));
}

void UILocalConfig::setVRDynamicLOD(float value) {
    setLocalConfig("_vr_dynamic_lod", formatString("%f", static_cast<double>(value)));
}

}  // namespace NSUI
