#include "shell/config/NSLanguage.h"

#include <atomic>
#include <cstdlib>

#include "CCApplication.h"
#include "CCFileUtils.h"
#include "CCString.h"
#include "base64.h"
#include "nsui/NSDictionary.h"

namespace NSUI {

namespace {

std::atomic<NSLanguage*> activeLanguage{nullptr};

const char* const kLanguageNames[] = {
    "english",   "chinese",  "french",     "italian", "german",    "spanish", "dutch",
    "russian",   "korean",   "japanese",   "hungarian", "portuguese", "arabic", "norwegian",
    "polish",    "turkish",  "ukrainian",  "romanian", "bulgarian",
};

// The whole file from the search paths, or "".
std::string readResourceText(const std::string& name) {
    if (name.empty()) return std::string();
    auto* files = cocos2d::FileUtils::getInstance();
    const std::string full = files->fullPathForFilename(name);
    if (full.empty()) return std::string();
    return files->getStringFromFile(full);
}

// The text of a string entry of the dictionary; "" for anything else.
bool stringEntry(const NSDictionary* dictionary, const std::string& key, std::string& out) {
    if (!dictionary || key.empty() || dictionary->count() == 0) return false;
    auto* value = dynamic_cast<cocos2d::__String*>(dictionary->objectForKey(key));
    if (!value) return false;
    out = value->getCString();
    return true;
}

}  // namespace

NSLanguage::~NSLanguage() {
    NSLanguage* self = this;
    activeLanguage.compare_exchange_strong(self, nullptr);
    if (table) table->release();
    table = nullptr;
    current = nullptr;
}

const char* NSLanguage::languageName(int language) {
    if (language < 0 || language >= static_cast<int>(sizeof kLanguageNames / sizeof kLanguageNames[0]))
        return "english";
    return kLanguageNames[language];
}

void NSLanguage::load() {
    if (table) return;
    std::string text = readResourceText(fileName);
    if (text.empty()) return;
    if (base64) {
        std::string decoded = cocos2d::safeBase64DecodeString(
            reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned int>(text.size()));
        if (!decoded.empty()) {
            const size_t zero = decoded.find('\0');
            if (zero != std::string::npos) decoded.resize(zero);
            text = decoded;
        }
    }
    table = NSDictionary::createWithData(text);
    if (!table) return;
    table->retain();

    int language = 0;
    if (auto* app = cocos2d::Application::getInstance())
        language = static_cast<int>(app->getCurrentLanguage());
    else
        language = static_cast<int>(cocos2d::Application::languageFromLocale(
            [] {
                for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
                    const char* v = std::getenv(name);
                    if (v && *v) return std::string(v);
                }
                return std::string();
            }()));
    current = dynamic_cast<NSDictionary*>(table->objectForKey(languageName(language)));
    if (!current) current = dynamic_cast<NSDictionary*>(table->objectForKey("english"));
}

const std::string& NSLanguage::getText(const std::string& key) {
    result.clear();
    stringEntry(current, key, result);
    return result;
}

std::string NSLanguage::copyText(const std::string& key) const {
    std::string text;
    stringEntry(current, key, text);
    return text;
}

NSConfig::~NSConfig() {
    if (table) table->release();
    table = nullptr;
}

void NSConfig::load() {
    if (table) return;
    const std::string text = readResourceText(fileName);
    if (text.empty()) return;
    table = NSDictionary::createWithData(text);
    if (table) table->retain();
}

const std::string& NSConfig::getValue(const std::string& key) {
    result.clear();
    stringEntry(table, key, result);
    return result;
}

std::string NSConfig::copyValue(const std::string& key) const {
    std::string value;
    stringEntry(table, key, value);
    return value;
}

void setActiveLanguage(NSLanguage* language) { activeLanguage.store(language); }

std::string getLanguageText(const std::string& key) {
    NSLanguage* language = activeLanguage.load();
    return language ? language->copyText(key) : std::string();
}

std::string getLanguageText(const char* key) { return getLanguageText(std::string(key ? key : "")); }

int currentLanguageCode()
{
    cocos2d::Application* application = cocos2d::Application::getInstance();
    return application ? static_cast<int>(application->getCurrentLanguage()) : 0;
}

}  // namespace NSUI
