// The two tables under the application's configuration: the text table of
// the user interface ("lang.xml", one dictionary of texts per language) and
// the installation's fixed values ("config.ini").
#pragma once

#include <string>

namespace cocos2d {
class Node;
}

namespace NSUI {

class NSDictionary;

// The text table. "lang.xml" is the Base64 text of a property list whose root
// dictionary maps language names ("english", "russian", ...) to dictionaries
// of texts. The language is chosen once, when the table loads: the system's
// user-interface language, else "english".
class NSLanguage {
public:
    NSLanguage() = default;
    virtual ~NSLanguage();
    NSLanguage(const NSLanguage&) = delete;
    NSLanguage& operator=(const NSLanguage&) = delete;

    // Reads fileName from the search paths; does nothing once loaded. A
    // missing or empty file leaves the table empty.
    void load();
    bool isLoaded() const { return table != nullptr; }

    // The text of the key in the chosen language, or "". The result lives in
    // this table's buffer until the next lookup: engine thread only.
    const std::string& getText(const std::string& key);
    // The same text as a copy, without touching the buffer: any thread once
    // the table is loaded (the table does not change afterwards).
    std::string copyText(const std::string& key) const;

    // Gives the text widgets below node their texts: a Text takes
    // prefix + name, else name; a Button's title and a TextField's
    // placeholder take prefix + name only. Other nodes are walked into.
    // The prefix ends with "." (AppConfig::applyTexts adds it).
    void applyTexts(cocos2d::Node* node, const std::string& prefix);

    // The dictionary name of an engine language value: "english" for 0,
    // "chinese" for 1 ... "bulgarian" for 18; "english" for any other value.
    static const char* languageName(int language);

    std::string fileName;
    NSDictionary* current = nullptr;  // inside table, not retained on its own
    NSDictionary* table = nullptr;    // retained
    bool base64 = true;
    std::string result;
};

// "config.ini": a plain property list whose root dictionary maps keys to
// texts.
class NSConfig {
public:
    NSConfig() = default;
    virtual ~NSConfig();
    NSConfig(const NSConfig&) = delete;
    NSConfig& operator=(const NSConfig&) = delete;

    void load();
    bool isLoaded() const { return table != nullptr; }
    // The key's text, or "" (also for nested dictionaries and arrays). The
    // result lives in this table's buffer until the next lookup.
    const std::string& getValue(const std::string& key);
    // The same value as a copy, without touching the buffer: any thread once
    // the table is loaded.
    std::string copyValue(const std::string& key) const;

    std::string fileName;
    NSDictionary* table = nullptr;  // retained
    std::string result;
};

// The text of the key in the active text table (a copy), or "" before the
// tables have been loaded. Any thread, once the tables are loaded.
std::string getLanguageText(const std::string& key);
std::string getLanguageText(const char* key);

// Points the process-wide active text table at the given table (null: none).
void setActiveLanguage(NSLanguage* language);

// The engine's current user-interface language code (0 English, 1 Chinese,
// ...; see NSLanguage::languageName); 0 when no application object exists
// (tools and tests that run without one). Any thread.
int currentLanguageCode();

}  // namespace NSUI
