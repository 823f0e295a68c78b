// The configuration singleton, the text and "config.ini" tables, the window
// geometry rules and the shipped resources.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <regex>

#include "shell_test_support.h"
#include "nsui/NSDictionary.h"
#include "nsui/UILocalConfig.h"
#include "shell/config/AppConfig.h"
#include "shell/config/loginState.h"
#include "shell/AppFrame.h"

using namespace shelltest;
using NSUI::UILocalConfig;

namespace {

class ScopedLocale {
public:
    explicit ScopedLocale(const char* lang) {
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        setenv("LANG", lang, 1);
    }
    ~ScopedLocale() { setenv("LANG", "C", 1); }
};

const std::vector<std::string> kEnglish = {"title", "Title", "greeting", "Hello", "only_english", "E"};
const std::vector<std::string> kRussian = {"title", "Заголовок", "greeting", "Привет"};

}  // namespace

TEST(TextTable, LanguageChosenFromTheSystemLanguageWithEnglishFallback) {
    struct Case {
        const char* lang;
        bool withRussian;
        bool withEnglish;
        const char* greeting;
        const char* onlyEnglish;
    } cases[] = {
        // No per-key fallback: a key missing from the chosen language is empty.
        {"ru_RU.UTF-8", true, true, "Привет", ""},  // value 7 -> "russian"
        {"ru_RU.UTF-8", false, true, "Hello", "E"},  // dictionary missing -> english
        {"de_DE.UTF-8", true, true, "Hello", "E"},   // german not in the table
        {"C", true, true, "Hello", "E"},
        {"xx_XX.UTF-8", true, true, "Hello", "E"},   // unknown language
        {"ru_RU.UTF-8", false, false, "", ""},       // neither: every text empty
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + (c.withRussian ? " +ru" : "") + (c.withEnglish ? " +en" : ""));
        ScopedLocale locale(c.lang);
        std::vector<std::pair<std::string, std::vector<std::string>>> languages;
        if (c.withEnglish) languages.push_back({"english", kEnglish});
        if (c.withRussian) languages.push_back({"russian", kRussian});
        languages.push_back({"french", {"greeting", "Bonjour"}});
        makeResourceRoot(langXml(languages), "");
        NSUI::NSLanguage table;
        table.fileName = "lang.xml";
        table.load();
        EXPECT_EQ(table.getText("greeting"), c.greeting);
        EXPECT_EQ(table.getText("only_english"), c.onlyEnglish);
    }
}

TEST(TextTable, LanguageNamesFollowTheEngineValues) {
    EXPECT_STREQ(NSUI::NSLanguage::languageName(0), "english");
    EXPECT_STREQ(NSUI::NSLanguage::languageName(7), "russian");
    EXPECT_STREQ(NSUI::NSLanguage::languageName(18), "bulgarian");
    EXPECT_STREQ(NSUI::NSLanguage::languageName(19), "english");
    EXPECT_STREQ(NSUI::NSLanguage::languageName(-1), "english");
}

TEST(TextTable, LookupsShareOneBufferAndCopiesDoNot) {
    ScopedLocale locale("C");
    freshWritablePath();
    makeResourceRoot(langXml({{"english", kEnglish}}), configIni({"c_store_port", "5000"}));
    AppConfig config;
    config.init();
    EXPECT_EQ(NSUI::getLanguageText("title"), "");  // before loadTables
    config.loadTables();
    const std::string& first = config.getText("title");
    const std::string& second = config.getText("greeting");
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(first, "Hello");  // overwritten by the second lookup
    EXPECT_EQ(NSUI::getLanguageText("title"), "Title");
    EXPECT_EQ(config.getText("missing"), "");
    EXPECT_EQ(config.getText(""), "");
    EXPECT_EQ(config.getConfig("c_store_port"), "5000");
    EXPECT_EQ(config.copyConfig("c_store_port"), "5000");
    EXPECT_EQ(config.getConfig("quick_link_port"), "");
}

TEST(TextTable, DamagedOrMissingFilesGiveEmptyTexts) {
    ScopedLocale locale("C");
    struct Case {
        const char* name;
        std::string lang;
        const char* expected;
    } cases[] = {
        {"missing file", "", ""},
        {"not a property list", "bm90IGEgcGxpc3Q=", ""},
        // Text that is not Base64 is parsed as it is.
        {"plain property list",
         "<plist version=\"1.0\"><dict><key>english</key><dict><key>greeting</key><string>Plain</string>"
         "</dict></dict></plist>",
         "Plain"},
        // Nested values read as empty.
        {"nested value",
         "<plist version=\"1.0\"><dict><key>english</key><dict><key>greeting</key><dict/>"
         "</dict></dict></plist>",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeResourceRoot(c.lang, "");
        NSUI::NSLanguage table;
        table.fileName = "lang.xml";
        table.load();
        EXPECT_EQ(table.getText("greeting"), c.expected);
    }
}

TEST(AppConfigInit, FirstRunAndLaterRunsWriteTheVersionSettings) {
    freshWritablePath();
    {
        AppConfig config;
        ASSERT_TRUE(config.init());
        EXPECT_EQ(UILocalConfig::getLocalConfig("app_current_version", ""), "1.2");
        EXPECT_EQ(UILocalConfig::getLocalConfig("app_init_db", ""), "1");
        const std::string id = UILocalConfig::getLocalConfig("app_identifier", "");
        EXPECT_EQ(id, config.getAppIdentifier());
        EXPECT_TRUE(std::regex_match(id, std::regex("[0-9]{1,10}"))) << id;
        EXPECT_LE(std::stoull(id), 4294967295ull);
        EXPECT_EQ(config.getThemeColor(), cocos2d::Color4B(160, 218, 255, 255));
        EXPECT_FLOAT_EQ(config.topBarHeight, 80.0f);
    }
    // A later run of an older version: only the version is rewritten.
    UILocalConfig::setLocalConfig("app_current_version", "1.1");
    UILocalConfig::setLocalConfig("app_init_db", "0");
    const std::string id = UILocalConfig::getLocalConfig("app_identifier", "");
    AppConfig later;
    later.init();
    EXPECT_EQ(UILocalConfig::getLocalConfig("app_current_version", ""), "1.2");
    EXPECT_EQ(UILocalConfig::getLocalConfig("app_init_db", ""), "0");
    EXPECT_EQ(later.getAppIdentifier(), id);
}

TEST(AppConfigInit, ServerUrlComesFromTheEnvironmentWithoutATrailingSlash) {
    setenv("ORVEXA_SERVER_URL", "http://127.0.0.1:8080/", 1);
    { AppConfig config; EXPECT_EQ(AppConfig::getServerUrl(), "http://127.0.0.1:8080"); }
    unsetenv("ORVEXA_SERVER_URL");
    { AppConfig config; EXPECT_EQ(AppConfig::getServerUrl(), defaultServerUrl()); }
    EXPECT_STREQ(AppConfig::getAppVersion(), "1.2");
}

TEST(AppConfigInit, GuidTextsHaveTheirShape) {
    const std::regex shape("\\{0000[0-7][0-9A-F]{3}-[0-7][0-9A-F]{3}-[0-7][0-9A-F]{3}-[0-7][0-9A-F]{3}-"
                           "([0-7][0-9A-F]{3}){3}\\}-[0-9]+");
    const std::string a = newGuidString();
    const std::string b = newGuidString();
    EXPECT_TRUE(std::regex_match(a, shape)) << a;
    EXPECT_EQ(a.substr(0, 38), b.substr(0, 38));  // same second, same draws
}

TEST(ShippedResources, ConfigAndTextTablesHoldWhatTheProgramReads) {
    ScopedLocale locale("C");
    cocos2d::FileUtils::getInstance()->setDefaultResourceRootPath(ORVEXA_SOURCE_DIR "/resources/");
    NSUI::NSConfig config;
    config.fileName = "config.ini";
    config.load();
    ASSERT_TRUE(config.isLoaded());
    EXPECT_EQ(config.getValue("c_store_port"), "4587");
    EXPECT_EQ(config.getValue("quick_link_port"), "12389");
    EXPECT_EQ(config.getValue("http_port"), "1082");
    EXPECT_EQ(config.getValue("oss_archive_passphrase"), "qarbelt.io");
    for (const char* key : {"cloud_service", "oss_endpoint", "oss_bucketname", "oss_endpoint_cn", "oss_bucketname_cn",
                            "oss_accesskey", "oss_accesskey_secret"}) {
        SCOPED_TRACE(key);
        EXPECT_NE(config.table->objectForKey(key), nullptr);
        EXPECT_EQ(config.getValue(key), "");
    }
    NSUI::NSLanguage language;
    language.fileName = "lang.xml";
    language.load();
    ASSERT_NE(language.current, nullptr);
    EXPECT_EQ(language.getText("started_title"), "Orvexa");
    EXPECT_FALSE(language.getText("started_text").empty());
}

TEST(WindowGeometry, FirstRunFitsTheDesktop) {
    struct Case {
        const char* name;
        DesktopMetrics metrics;
        int left, top, width, height;
    } cases[] = {
        // 1920 x 1080 with a 40-pixel taskbar at the bottom, caption 23, frame 8.
        {"decorated", {1920, 1080, 1080, 0, 0, 1920, 1040, 23, 8, 8}, 16, 54, 1888, 930},
        // No window manager: no decorations, the whole screen is work area.
        {"bare", {1280, 1024, 1024, 0, 0, 1280, 1024, 0, 0, 0}, 0, 0, 1280, 984},
        // Too small for the subtractions: the work area instead.
        {"small", {200, 60, 60, 0, 0, 200, 60, 23, 60, 8}, 0, 0, 200, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowRect r = firstRunWindowRect(c.metrics);
        EXPECT_EQ(r.left, c.left);
        EXPECT_EQ(r.top, c.top);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
    }
}

TEST(WindowGeometry, SavedFrameIsReopened) {
    freshWritablePath();
    UILocalConfig::setLocalConfig("app_frame_inited", "1");
    UILocalConfig::setLocalConfig("app_frame_inited_left", "100");
    UILocalConfig::setLocalConfig("app_frame_inited_top", "50");
    UILocalConfig::setLocalConfig("app_frame_inited_width", "1200");
    UILocalConfig::setLocalConfig("app_frame_inited_height", "800");
    WindowRect r = savedOrFirstRunRect();
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 50);
    EXPECT_EQ(r.width, 1200);
    EXPECT_EQ(r.height, 800);
    // A damaged frame is not reopened: the first-run fit instead. X carries
    // positions and sizes as 16-bit values, so a window beyond them cannot
    // be made.
    const WindowRect fit = firstRunWindowRect(queryDesktopMetrics());
    const struct {
        const char* left;
        const char* top;
        const char* width;
        const char* height;
        bool kept;
    } frames[] = {
        {"100", "50", "0", "800", false},          {"100", "50", "1200", "-5", false},
        {"0", "0", "40000", "40000", false},       {"0", "0", "32768", "800", false},
        {"0", "0", "1200", "32768", false},        {"-2000000000", "50", "1200", "800", false},
        {"100", "2000000000", "1200", "800", false}, {"-32767", "32767", "32767", "32767", true},
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(std::string(f.left) + " " + f.top + " " + f.width + " " + f.height);
        UILocalConfig::setLocalConfig("app_frame_inited_left", f.left);
        UILocalConfig::setLocalConfig("app_frame_inited_top", f.top);
        UILocalConfig::setLocalConfig("app_frame_inited_width", f.width);
        UILocalConfig::setLocalConfig("app_frame_inited_height", f.height);
        r = savedOrFirstRunRect();
        const WindowRect expected =
            f.kept ? WindowRect{std::atoi(f.left), std::atoi(f.top), std::atoi(f.width), std::atoi(f.height)} : fit;
        EXPECT_EQ(r.left, expected.left);
        EXPECT_EQ(r.top, expected.top);
        EXPECT_EQ(r.width, expected.width);
        EXPECT_EQ(r.height, expected.height);
    }
}

TEST(WindowGeometry, DesignSizeFollowsTheDpi) {
    struct Case {
        float dpi;
        float frameWidth, frameHeight;
        float width, height;
    } cases[] = {
        {96, 1888, 930, 1888, 930},   {120, 1888, 930, 1888, 930},  // 1.0583 clamped to 1
        {192, 1888, 930, 1248, 615},  {144, 1000, 1000, 881, 881},  // 0.8819
        {254, 1888, 930, 944, 465},   {600, 1000, 640, 500, 320},   // clamped to 0.5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        const cocos2d::Size s = designSizeForFrame(cocos2d::Size(c.frameWidth, c.frameHeight), c.dpi);
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.height, c.height);
    }
}

namespace {

// Every text key the program's code looks up, with the place that asks.
struct TextKey {
    const char* key;
    const char* askedBy;
    bool emptyByDesign;  // present in the table, but its text is meant to be empty
};

const TextKey kTextKeys[] = {
    // Looked up before the table is loaded, so always empty there; the
    // title's fixed text already names the program.
    {"appName", "AppDelegate: the window title", true},
    {"started_title", "ShellServices: the started scene's title", false},
    {"started_text", "ShellServices: the started scene's text", false},
    {"dataserver_status1", "dataService: a send to a DICOM node failed", false},
    {"dataserver_status2", "dataService: the storage service could not start", false},
    {"patient_filter", "patientList, searchUI: the name filter's placeholder", false},
    {"query_database", "searchUI: the search box's button", false},
    {"cloud_link_clip1", "cloudLink: share mode, copy again", false},
    {"cloud_link_close", "cloudLink: share mode, close", false},
    {"cloud_link_clip2", "cloudLink: download mode, paste", false},
    {"cloud_link_download", "cloudLink: download mode, download", false},
    {"cloud_invalidurl", "cloudLink: a pasted link of another server", false},
    {"cloud_status1", "cloud pages: a download's transfer step", false},
    {"cloud_status2", "cloud pages: a download's unzip step", false},
    {"cloud_status3", "cloud pages: a download's import step", false},
    {"cloud_status4", "cloud pages: a downloaded series, before its description", false},
    {"cloud_status5", "cloud pages: a download's decipher step", false},
    {"cloud_status6", "cloud pages: a queued job", false},
    {"cloud_status7", "cloud pages: a download row's size line", false},
    {"cloud_status8", "cloud pages: an upload already in the cloud", false},
    {"cloud_status9", "cloud pages: an upload's transfer step", false},
    {"cloud_status10", "cloud pages: an upload's zip step", false},
    {"cloud_status11", "cloud pages: an upload's encipher step", false},
    {"cloud_status12", "cloud pages: an upload starting", false},
    {"cloud_status13", "cloud pages: the cloud not ready yet", false},
    {"cloud_status14", "cloud pages: not logged in", false},
    {"cloud_failed_conn", "cloud pages: a failed job or web answer", false},
    {"cloud_no_flow", "cloud pages: too little traffic to download", false},
    {"cloud_no_data", "cloudPatient: no cloud patients", false},
    {"cloud_cloudinfo", "cloudPatient: the storage heading", false},
    {"cloud_capacity", "cloudPatient: the space label", false},
    {"cloud_bandwidth", "cloudPatient: the traffic label", false},
    {"dicomSendCheckWifi", "patientList: the no-network warning bar", false},
    {"dicomSendNoWifiPrompt", "dcmConfig: the address without a network", false},
    {"dcmConfig_stop", "dcmConfig: the restart button while the service stops", false},
    {"dcmConfig_start", "dcmConfig: the restart button while the service starts", false},
    {"dcmConfig_run", "dcmConfig: the restart button once the service runs", false},
    {"dcmtask_send_doing", "dcmTaskList: a queued or running send", false},
    {"dcmtask_send_done", "dcmTaskList: a finished send", false},
    {"dcmtask_get_doing", "dcmTaskList: a waiting or running retrieve", false},
    {"dcmtask_get_done", "dcmTaskList: a finished retrieve", false},
    {"dcm_sending_msg", "dcmTaskList: a running send cannot be deleted", false},
    {"dcm_selectIP", "dcmSend: sending without a chosen node", false},
    {"cloud_noseries", "dcmSend, selectSeries: no folder to send, no series to choose", false},
    {"capture_1", "viewerMenus: capture menu, the window", false},
    {"capture_2", "viewerMenus: capture menu, the viewer area", false},
    {"capture_3", "viewerMenus: capture menu, the focused view", false},
    {"dcm_1", "viewerMenus: DICOM menu, brief overlay", false},
    {"dcm_2", "viewerMenus: DICOM menu, full overlay", false},
    {"dcm_3", "viewerMenus: DICOM menu, the tag list", false},
    {"opacity_1", "viewerMenus: window curve, linear", false},
    {"opacity_2", "viewerMenus: window curve, logarithmic", false},
    {"opacity_3", "viewerMenus: window curve, inverse logarithmic", false},
    {"tool_ww_Input", "viewerMenus: window/level menu, typed values", false},
    {"tool_ww_ByMouse", "viewerMenus: window/level menu, by the mouse", false},
    {"tool_ww_Default", "viewerMenus: window/level menu, the file's window", false},
    {"slab_mip", "viewerMenus: slab menu, maximum intensity", false},
    {"slab_avg", "viewerMenus: slab menu, average", false},
    {"slab_origin", "viewerMenus: slab menu, no slab", false},
    {"unit_mm", "viewerMenus: slab thickness unit", false},
    {"str_return", "toolDisk: the return item", false},
    {"editWWError", "editWW: a width of 0", false},
    {"editMinMaxError", "editWW: lowest above highest", false},
    {"study_delete_1", "studyList: the delete confirmation's yes", false},
    {"study_delete_2", "studyList: the delete confirmation's no", false},
    {"study_menu_1", "studyList: cell menu, anonymised copy", false},
    {"study_menu_2", "studyList: cell menu, send", false},
    {"study_menu_3", "studyList: cell menu, cloud upload", false},
    {"study_menu_4", "studyList: cell menu, share as zip", false},
    {"study_menu_5", "studyList: cell menu, delete", false},
    {"compressData", "shareTo: the busy overlay's text while zipping", false},
    {"compressFail", "shareTo: a zip that failed or was cancelled", false},
    {"cancelButton", "shareTo: the busy overlay's cancel button", false},
    {"account_need_login", "studyList, patientList: an upload without a login", false},
    {"login_check_mail", "login: the e-mail fails the check", false},
    {"login_input", "login: an empty password", false},
    {"login_input_mail", "login: an empty e-mail", false},
    {"login_vcode_wrong", "login: the typed code differs", false},
    {"login_char_ok", "login: a password with other characters", false},
    {"login_confirm_old", "login: change without the old password", false},
    {"login_confirm_password", "login: change with differing new passwords", false},
    {"login_login_fail", "login: a refused login", false},
    {"login_reg_ok", "login: registration accepted", false},
    {"login_email_fail", "login: registration refused", false},
    {"login_change_ok", "login: change accepted", false},
    {"login_change_fail", "login: change refused", false},
    {"login_setmail_getcode", "login: code sent", false},
    {"login_sendMail", "login: forgotten password sent", false},
    {"login_second_device_info", "httpCenter: the re-login check refused", false},
    {"net_check_status", "login, httpCenter: no good answer", false},
    {"downloading", "httpCenter: the package download's overlay", false},
    {"login.login.title", "login panel title", false},
    {"login.login.login", "login panel button", false},
    {"login.login.new", "login panel button", false},
    {"login.login.btnForget", "login panel button", false},
    {"login.login.email", "login panel field", false},
    {"login.login.password", "login panel field", false},
    {"login.logout.title", "logged-in panel title", false},
    {"login.logout.change", "logged-in panel button", false},
    {"login.logout.login", "logged-in panel button", false},
    {"login.change.title", "change panel title", false},
    {"login.change.login", "change panel button", false},
    {"login.new.title", "new-account panel title", false},
    {"login.new.getCode", "new-account panel button", false},
    {"login.new.login", "new-account panel button", false},
    {"login.new.privacy", "new-account panel button", false},
    {"login.forget.title", "forgotten-password panel title", false},
    {"login.forget.forget", "forgotten-password panel button", false},
    {"my.title", "account page title", false},
    {"my.goBack", "account page button", false},
    {"my.btnLogin", "account page button", false},
    {"my.btnNew", "account page button", false},
    {"my.btnUser", "account page button", false},
    {"my.btnFavorite", "account page button", false},
    {"my.btnNet", "account page button", false},
    {"cloud_not_ready", "browseSites: the cloud button before its page exists", false},
    {"favorite_status1", "captureList: export or removal with nothing ticked", false},
    {"favorite_copyFail", "captureList: an export that left ticked items uncopied", false},
    {"cloud_remove_fail", "ossService: a cloud removal that failed", false},
    {"chat_recordvoice_prompt", "editMsg: the title of the hold-to-speak button", false},
    // Keys handed to the lookup helpers (textOf, toolDisk::entryTitle with its
    // "tool_ww_" prefix, editWW's prompt table): the scan below reads the
    // literal helper calls; the rows from tables are listed by hand.
    {"failed_loadSeries", "imageViewerPC: a series that failed to load", false},
    {"imageDataLoading", "imageViewer: \"view\" while the series still loads", false},
    {"flip_1", "imageViewer: more menu, flip top-bottom", false},
    {"flip_2", "imageViewer: more menu, flip left-right", false},
    {"flip_3", "imageViewer: more menu, a quarter turn", false},
    {"flip_4", "imageViewer: more menu, a quarter turn back", false},
    {"ui_btn_favorite", "imageViewer: more menu, the favourite capture", false},
    {"assumed_pixel_spacing", "imageViewerPC: a series shown with 1 mm for an unusable pixel spacing", false},
    {"assumed_orientation", "imageViewerPC: a series shown as axial for an unusable orientation", false},
    {"patient_object_menu_patient", "patientList: object menu, the patient", false},
    {"patient_object_menu_series", "patientList: object menu, the series", false},
    {"decompressData", "patientList: the busy overlay's text while unzipping", false},
    {"archive_refused", "patientList: the message of a refused archive", false},
    {"archive_refused_too_large", "patientList: an archive refused as a zip bomb", false},
    {"archive_refused_unsafe_names", "patientList: an archive refused for its entry names", false},
    {"archive_refused_damaged", "patientList: an archive that cannot be read", false},
    {"archive_refused_password", "patientList: an archive whose entries are enciphered", false},
    {"archive_refused_unwritable", "patientList: an archive whose files could not be written", false},
    {"tool_ww_WL_WW", "toolDisk: window/level page, the presets", false},
    {"tool_ww_ByTouch", "toolDisk: window/level page, by touch", false},
    {"tool_ww_Opacity", "toolDisk: window/level page, the window curves", false},
    {"tool_ww_ClutList", "toolDisk: window/level page, the colour tables", false},
    {"tool_ww_Linear", "toolDisk: window curve page, linear (from its item table)", false},
    {"tool_ww_Log10", "toolDisk: window curve page, logarithmic (from its item table)", false},
    {"tool_ww_Log10Inverse", "toolDisk: window curve page, inverse logarithmic (from its item table)", false},
    {"editWWPrompt", "editWW: the width field's prompt (from its field table)", false},
    {"editWLPrompt", "editWW: the level field's prompt (from its field table)", false},
    {"editMinPrompt", "editWW: the lowest value field's prompt (from its field table)", false},
    {"editMaxPrompt", "editWW: the highest value field's prompt (from its field table)", false},
    {"dcm_task_title", "network page scenes: the task list's title and the task button", false},
    {"dcm_send_title", "network page scenes: the send page's title", false},
    {"dcm_find_title", "network page scenes: the PACS page's title", false},
    {"dcmInfo_title", "network page scenes: the tag list's title", false},
};

bool isListed(const std::string& key) {
    for (const TextKey& row : kTextKeys)
        if (key == row.key) return true;
    return false;
}

}  // namespace

TEST(ShippedResources, EveryTextKeyTheCodeLooksUpHasAnEnglishText) {
    ScopedLocale locale("C");
    cocos2d::FileUtils::getInstance()->setDefaultResourceRootPath(ORVEXA_SOURCE_DIR "/resources/");
    NSUI::NSLanguage language;
    language.fileName = "lang.xml";
    language.load();
    ASSERT_NE(language.current, nullptr);
    ASSERT_EQ(language.current, language.table->objectForKey("english")) << "the C locale reads English";
    for (const TextKey& row : kTextKeys) {
        SCOPED_TRACE(std::string(row.key) + " (" + row.askedBy + ")");
        EXPECT_NE(language.current->objectForKey(row.key), nullptr) << "missing from english.plist";
        if (!row.emptyByDesign) {
            EXPECT_FALSE(language.getText(row.key).empty());
        }
    }
}

TEST(ShippedResources, TheTextKeyTableListsEveryKeyTheCodeLooksUp) {
    // Literal keys handed to the lookups, in the application's sources.
    // The helpers that pass their key on (textOf, setRestartTitle) count as
    // lookups; toolDisk::entryTitle looks up "tool_ww_" + its argument.
    const std::regex lookup(
        R"re(\b(?:getText|getLanguageText|text|textOf|setRestartTitle|(entryTitle))\(\s*"([A-Za-z0-9_.]+)"\s*\))re");
    std::set<std::string> found;
    const std::filesystem::path root = ORVEXA_SOURCE_DIR;
    for (const char* area : {"shell", "public", "imaging", "store", "scenes", "cloud"}) {
        std::error_code ec;
        if (!std::filesystem::is_directory(root / area, ec)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / area)) {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            const std::string source = text.str();
            for (std::sregex_iterator it(source.begin(), source.end(), lookup), end; it != end; ++it) {
                const std::string key = ((*it)[1].matched ? "tool_ww_" : "") + (*it)[2].str();
                found.insert(key);
                EXPECT_TRUE(isListed(key)) << key << " is looked up in " << entry.path().string()
                                           << " but not listed in kTextKeys";
            }
        }
    }
    // The scan itself must see the lookups it is meant to find.
    for (const char* key : {"appName", "started_title", "dataserver_status1", "dataserver_status2", "failed_loadSeries",
                            "dcmConfig_run", "tool_ww_ByTouch"})
        EXPECT_EQ(found.count(key), 1u) << key;
}

TEST(LoginState, TheStoredStateAndTheOneUserIdCheck) {
    freshWritablePath();
    std::string loggedIn, id;
    getLoginState(loggedIn, id);
    EXPECT_EQ(loggedIn, "0");
    EXPECT_EQ(id, "0");
    EXPECT_EQ(currentLoginId(), "") << "nothing stored";
    EXPECT_EQ(currentUserId(), "");

    struct Case {
        const char* logined;
        const char* id;
        const char* current;
    } const cases[] = {
        {"1", "u_42.a@b-c", "u_42.a@b-c"},
        {"0", "u42", ""},      // logged out
        {"1", "", ""},         // no id
        {"1", "..", ""},       // would leave its folder
        {"1", ".", ""},
        {"1", "../x", ""},
        {"1", "a b", ""},
        {"1", "a/b", ""},
        {"1", "\xC3\xA9", ""},
    };
    for (const Case& c : cases) {
        UILocalConfig::setLocalConfig("app_logined", c.logined);
        UILocalConfig::setLocalConfig("app_login_id", c.id);
        EXPECT_EQ(currentLoginId(), c.current) << c.logined << " " << c.id;
        EXPECT_EQ(currentUserId(), c.current) << c.id;
        getLoginState(loggedIn, id);
        EXPECT_EQ(loggedIn, c.logined);
        EXPECT_EQ(id, c.id);
    }
    EXPECT_TRUE(isValidUserId(std::string(64, 'a')));
    EXPECT_FALSE(isValidUserId(std::string(65, 'a')));
    EXPECT_TRUE(isValidUserId("..."));
}
