// The cloud study page in a real window (run under xvfb-run, in a private
// network namespace): rows from a cloud database file written with the
// sqlite3 shell, read through the real sync service and its database worker;
// downloads through the real transfer worker from the fake object store over
// https into a real study store; the remove confirmation; the share link on
// the clipboard; and a named screenshot whose pixels are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CCDevice.h"
#include "CCUserDefault.h"
#include "SimpleAudioEngine.h"
#include "base64.h"
#include "browse/appleMenu.h"
#include "child_process.h"
#include "cloud/cloudNotificationIds.h"
#include "cloud/ossCloud.h"
#include "cloud/ossDB.h"
#include "cloud/ossDBThread.h"
#include "cloud/ossService.h"
#include "cloud/pages/cloudStudy.h"
#include "cloud_test_support.h"
#include "cocos2d.h"
#include "fake_servers.h"
#include "headless_director.h"
#include "medlink/dcmReadTag.h"
#include "medlink/dcmServer.h"
#include "medlink/dcmStoreRecord.h"
#include "nsui/UIJson.h"
#include "nsui/UILocalConfig.h"
#include "nsui/io/UISecretConfig.h"
#include "nsui/io/db/NSDBDataModel.h"
#include "nsui/io/platform/NSNetwork.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSProgress.h"
#include "scratch.h"
#include "shell/config/AppConfig.h"
#include "shell/config/NSLanguage.h"
#include "store/db/dicomDB.h"
#include "store/import/importDcm.h"
#include "ui/CocosGUI.h"
#include "viewer/imageViewerPC.h"

namespace fs = std::filesystem;
using cocos2d::Node;
using cocos2d::Vec2;
using NSUI::UIJson;

namespace {

constexpr int kW = 1280;
constexpr int kH = 800;
using cloudtest::kBucket;
using cloudtest::OneAdapter;
const char* const kPhrase = "test.phrase";
const char* const kBase = "http://127.0.0.1:8080";
const char* const kStudyUid = "1.2.826.0.1.3680043.9.7.2";
const char* const kSeriesUid = "1.2.826.0.1.3680043.9.7.2.1";
// The patient of the DICOM files: a "/" inside and a leading ".".
const char* const kPatientName = ".O/BRIEN^PAT";
const char* const kPatientId = "H/7";

class SilentAudio : public CocosDenshion::AudioBackend {
public:
    bool preload(const std::string&) override { return true; }
    unsigned int play(const std::string&, bool, float, float, float) override { return 1; }
    void stop(unsigned int) override {}
    void stopAll() override {}
};

std::string sqlite(const std::string& file, const std::string& sql)
{
    testsupport::ProcessOptions options;
    options.timeoutMs = 30000;
    options.mergeStderr = true;
    return testsupport::runProcess({"sqlite3", file, sql}, options).output;
}

std::string text(const char* key) { return NSUI::getLanguageText(key); }

// Calls back after each delivery of the cloud job notifications to the
// observers registered before it, while it lives.
class JobWatch {
public:
    explicit JobWatch(std::function<void(unsigned int id)> callback) : token(new Token())
    {
        for (int id = NOTIFY_CLOUD_JOB_DONE; id <= NOTIFY_CLOUD_STEP_IMPORT; ++id)
            NSUI::NSNotificationCenter::getInstance()->addObserver(
                token, nullptr,
                [callback](cocos2d::Ref*, unsigned int key, NSUI::NSNotificationData*) { callback(key); }, id);
    }
    ~JobWatch()
    {
        if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) centre->removeObserver(token);
        token->release();
    }

private:
    class Token : public cocos2d::Ref {};
    Token* token;
};

class CloudStudyPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = testsupport::makeScratchDir("cloud-study");
        cocos2d::UserDefault::destroyInstance();
        auto* files = cocos2d::FileUtils::getInstance();
        files->setWritablePath(home + "/writable/");
        NSUI::UISecretConfig::setSecretKeyFolder(home + "/config/orvexa");
        director = cocos2d::Director::getInstance();
        if (!director->getOpenGLView()) {
            auto* view = cocos2d::GLViewImpl::createWithMode("cloudStudy", cocos2d::Rect(0, 0, kW, kH),
                                                             cocos2d::RenderMode::Offscreen);
            ASSERT_NE(view, nullptr) << "run under xvfb-run";
            director->setOpenGLView(view);
            view->setDesignResolutionSize(kW, kH, cocos2d::ResolutionPolicy::FIXED_HEIGHT);
        }
        director->setFixedDeltaTime(1.0f / 60);
        const std::string resources = std::string(ORVEXA_SOURCE_DIR) + "/resources/";
        files->setSearchPaths({resources + "res/pad/", resources, resources + "uitool/"});
        cocos2d::SpriteFrameCache::getInstance()->addSpriteFramesWithFile("uitool/uitool.plist");
        AppConfig::destroyInstance();
        AppConfig::getInstance()->loadTables();
        setServerUrl(kBase);
        CocosDenshion::SimpleAudioEngine::getInstance()->setBackend(std::make_unique<SilentAudio>());
        scene = cocos2d::Scene::create();
        scene->addChild(cocos2d::LayerColor::create(cocos2d::Color4B(255, 255, 255, 255)));
        if (director->getRunningScene())
            director->replaceScene(scene);
        else
            director->runWithScene(scene);
        step(2);

        NSUI::UILocalConfig::setLocalConfig("app_logined", "1");
        NSUI::UILocalConfig::setLocalConfig("app_login_id", "u7");
        servers = std::make_unique<cloudtest::CloudServers>();
        ASSERT_TRUE(servers->start());
        fake = servers->fake.get();
        fs::create_directories(fake->root + "/" + kBucket);
        NSUI::setNetworkInfoSource(std::make_shared<OneAdapter>());
        ossCloud::setDefaultEnvironment(servers->environment(kPhrase));

        store = dicomDB::create();
        store->retain();
        store->start();
        ossService::studyStore = [this] { return store; };
        ossService::showMessage = [this](const std::string& words, float) { serviceMessages.push_back(words); };

        // The user's cloud database with its tables, then the rows.
        auto* db = new ossDB();
        ASSERT_TRUE(db->open("u7"));
        db->close();
        db->release();
        file = files->getWritablePath() + "vo/cloud/cloudDB_u7";
        ASSERT_TRUE(fs::exists(file));

        service = ossService::getInstance();
        ASSERT_TRUE(service->init());
        step(40);  // the notification centre's first dispatch
    }
    void TearDown() override
    {
        if (fake) fake->knobs("{\"reset\":true}");
        while (director->getRunningScene() && director->getRunningScene() != scene) {
            director->popScene();
            step(2);
        }
        if (scene) scene->removeAllChildren();
        step(2);
        for (cloudStudy* page : pages) page->release();
        ossService::stop();
        ossService::showMessage = nullptr;
        ossCloud::setDefaultEnvironment({});
        if (store) store->release();
        ossService::studyStore = nullptr;
        NSUI::setNetworkInfoSource(nullptr);
        servers.reset();
        CocosDenshion::SimpleAudioEngine::getInstance()->setBackend(nullptr);
        cocos2d::UserDefault::destroyInstance();
        NSUI::UISecretConfig::setSecretKeyFolder("");
        testsupport::removeTree(home);
    }

    void step(int frames = 1) { director->stepFrames(frames); }
    bool stepUntil(const std::function<bool()>& pred, int frames = 3000)
    {
        return testsupport::stepUntil(pred, frames);
    }
    // thenStep false: the next touch comes before the next frame (a double
    // click).
    void touchAt(const Vec2& at, bool thenStep = true)
    {
        auto* view = director->getOpenGLView();
        view->injectTouch(cocos2d::GLView::TouchPhase::BEGAN, 0, at.x, kH - at.y);
        view->injectTouch(cocos2d::GLView::TouchPhase::ENDED, 0, at.x, kH - at.y);
        if (thenStep) step();
    }
    void click(Node* node)
    {
        ASSERT_NE(node, nullptr);
        const cocos2d::Size size = node->getContentSize();
        touchAt(node->convertToWorldSpace(Vec2(size.width / 2, size.height / 2)));
    }

    // --- the cloud database ---
    void addPatient(int id, const std::string& hospitalId, const std::string& name)
    {
        sqlite(file, "insert into patient values(" + std::to_string(id) + ",'" + hospitalId + "','" + name +
                         "','F','19800101','2024-01-01 00:00:00',1,'')");
    }
    void addStudy(int id, int patient, const std::string& uid, const std::string& number, const std::string& desc,
                  const std::string& date, const std::string& time)
    {
        sqlite(file, "insert into study values(" + std::to_string(id) + "," + std::to_string(patient) + ",'" + uid +
                         "','" + number + "','" + desc + "','" + date + "','" + time + "','2024-01-01 00:00:00',1,'')");
    }
    void addSeries(int id, int study, const std::string& uid, const std::string& number, const std::string& url,
                   const std::string& size)
    {
        sqlite(file, "insert into series values(" + std::to_string(id) + "," + std::to_string(study) + ",'" + uid +
                         "','" + number + "','20240101','120100','AX','Series " + number +
                         "','CT','512 x 512',"
                         "'Inst','2024-01-01 00:00:00','" +
                         url + "'," + size + ",1,'',1)");
    }

    // --- the page ---
    // A page added to the scene; it asks for its rows as it enters. With
    // waitForRows, steps until they are there.
    cloudStudy* openPage(int patientId, const std::string& folder, bool waitForRows = true)
    {
        cloudStudy* page = cloudStudy::create();
        page->retain();
        pages.push_back(page);
        page->setContentSize(cocos2d::Size(900, 600));
        page->setAnchorPoint(Vec2::ZERO);
        page->setPosition(Vec2(190, 100));
        page->setPatient("u7", patientId, folder);
        page->buildUI();
        scene->addChild(page);
        if (!waitForRows) return page;
        stepUntil([&] { return page->getTable()->getRowCount() > 0; }, 2000);
        step(2);
        return page;
    }
    static cloudStudy::listObject* row(cloudStudy* page, int64_t index)
    {
        return dynamic_cast<cloudStudy::listObject*>(page->getTable()->getRowData(index));
    }
    // The rows as "T:<study number>" and "<series number>".
    static std::vector<std::string> rows(cloudStudy* page)
    {
        std::vector<std::string> out;
        for (int64_t i = 0; i < page->getTable()->getRowCount(); ++i) {
            cloudStudy::listObject* r = row(page, i);
            out.push_back(r->kind == 0 ? "T:" + r->studyIDHospital : r->seriesIDHospital);
        }
        return out;
    }
    static int64_t indexOf(cloudStudy* page, const std::string& url)
    {
        for (int64_t i = 0; i < page->getTable()->getRowCount(); ++i)
            if (row(page, i)->kind == 1 && row(page, i)->url == url) return i;
        return -1;
    }
    static std::string label(cloudStudy* page, int64_t index, const char* name)
    {
        NSUI::NSTableViewCell* cell = page->getTable()->cellAtIndex(index);
        auto* t = cell ? dynamic_cast<cocos2d::ui::Text*>(cell->getChildByNameDeep(name)) : nullptr;
        return t ? t->getString() : "<none>";
    }
    static cocos2d::Sprite* icon(cloudStudy* page, int64_t index)
    {
        NSUI::NSTableViewCell* cell = page->getTable()->cellAtIndex(index);
        return cell ? dynamic_cast<cocos2d::Sprite*>(cell->getChildByNameDeep("cmd")) : nullptr;
    }
    static bool showsFrame(cocos2d::Sprite* sprite, const char* frame)
    {
        auto* wanted = cocos2d::SpriteFrameCache::getInstance()->getSpriteFrameByName(frame);
        return sprite && wanted && sprite->getTexture() == wanted->getTexture() &&
               sprite->getTextureRect().equals(wanted->getRect());
    }
    static NSUI::NSProgress* bar(cloudStudy* page, int64_t index)
    {
        NSUI::NSTableViewCell* cell = page->getTable()->cellAtIndex(index);
        return cell ? dynamic_cast<NSUI::NSProgress*>(cell->getChildByTag(cloudStudy::kProgressTag)) : nullptr;
    }
    // Touches the row's icon column, or (left) its description.
    void touchRow(cloudStudy* page, int64_t index, bool onIcon = true, bool thenStep = true)
    {
        NSUI::NSTableViewCell* cell = page->getTable()->cellAtIndex(index);
        ASSERT_NE(cell, nullptr) << index;
        const cocos2d::Size size = cell->getCellSize();
        touchAt(cell->convertToWorldSpace(Vec2(onIcon ? size.width - 30 : 200, size.height / 2)), thenStep);
    }
    void button(cloudStudy* page, const char* name) { click(page->getChildByNameDeep(name)); }
    void cacheFlow(int64_t flow)
    {
        std::string info = "{}";
        UIJson::setJsonValue(info, "space", "1048576");
        UIJson::setJsonValue(info, "flow", std::to_string(flow));
        UIJson::setJsonValue(info, "userid", "u7");
        NSUI::NSNotificationCenter::getInstance()->postString(nullptr, NOTIFY_CLOUD_INFO, info, nullptr, true);
        step(3);
    }
    std::string messageText()
    {
        auto* message = dynamic_cast<cocos2d::ui::Text*>(scene->getChildByNameDeep("messageBox.text"));
        if (!message) return std::string();
        for (Node* node = message; node; node = node->getParent())
            if (!node->isVisible()) return std::string();
        return message->getString();
    }
    appleMenu* openMenu()
    {
        for (Node* child : scene->getChildren())
            if (auto* menu = dynamic_cast<appleMenu*>(child)) return menu;
        return nullptr;
    }
    void chooseMenuItem(int item)
    {
        appleMenu* menu = openMenu();
        ASSERT_NE(menu, nullptr);
        NSUI::NSListView* list = menu->getListView();
        const Vec2 origin = list->convertToWorldSpace(Vec2::ZERO);
        touchAt(origin + Vec2(list->getContentSize().width / 2, list->getContentSize().height - 45.0f * item - 22.5f));
        step(3);
    }
    // The frame, also kept as a named screenshot in shots/.
    std::unique_ptr<cocos2d::Image> saveFrame(const std::string& name)
    {
        step(3);
        std::unique_ptr<cocos2d::Image> image(director->readFramePixels());
        if (image) {
            const std::string shots = std::string(ORVEXA_BINARY_DIR) + "/tests/cloud/shots";
            fs::create_directories(shots);
            image->saveToFile(shots + "/" + name, true);
        }
        return image;
    }
    size_t requests(const std::string& method) const
    {
        size_t n = 0;
        for (const auto& line : fake->log()) n += line.find("\"method\": \"" + method + "\"") != std::string::npos;
        return n;
    }

    // --- DICOM files ---
    // n CT images of one series of the test patient, made from pydicom's
    // sample with fixed UIDs.
    void makeSeries(const std::string& folder, int n)
    {
        const auto result = cloudtest::makeCtSeries(folder, n, kStudyUid, kSeriesUid, kPatientName, kPatientId);
        ASSERT_TRUE(result.ok()) << result.output;
    }
    // The series as the uploads store it: a zip of its folder, enciphered
    // with openssl in the "enc" format; the object's size.
    int64_t putObject(const std::string& name)
    {
        const std::string work = home + "/object";
        fs::remove_all(work);
        makeSeries(work + "/SER1", 3);
        const std::string zipScript =
            "import sys, os, zipfile\n"
            "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
            "    for f in sorted(os.listdir(sys.argv[2] + '/SER1')):\n"
            "        z.write(sys.argv[2] + '/SER1/' + f, 'SER1/' + f)\n";
        EXPECT_TRUE(testsupport::runProcess({testsupport::dataPython(), "-c", zipScript, work + "/s.zip", work}).ok());
        fakes::writeFile(work + "/pp", kPhrase);
        const std::string object = fake->objectPath(kBucket, name);
        const auto enc = testsupport::runProcess({"openssl", "enc", "-des3", "-a", "-salt", "-md", "md5", "-pass",
                                                  "file:" + work + "/pp", "-in", work + "/s.zip", "-out", object},
                                                 {30000, "", true});
        EXPECT_TRUE(enc.ok()) << enc.output;
        return static_cast<int64_t>(fs::file_size(object));
    }
    // The patient folder the store gives the test patient.
    static std::string patientFolder()
    {
        return dcmSDK::dcmServer::mapCharacter(std::string(kPatientName) + "_" + kPatientId);
    }
    // One cloud series of the test patient's DICOM series (its UID with the
    // ".ac." tail other installations append).
    void addDownloadableSeries(const std::string& url, int64_t size)
    {
        addPatient(1, kPatientId, kPatientName);
        addStudy(1, 1, kStudyUid, "S1", "CT HEAD", "20240101", "120000");
        addSeries(1, 1, std::string(kSeriesUid) + ".ac.42", "1", url, std::to_string(size));
    }

    std::string home;
    cocos2d::Director* director = nullptr;
    cocos2d::Scene* scene = nullptr;
    std::unique_ptr<cloudtest::CloudServers> servers;
    fakes::FakeObjectStore* fake = nullptr;
    dicomDB* store = nullptr;
    ossService* service = nullptr;
    std::string file;
    std::vector<cloudStudy*> pages;
    std::vector<std::string> serviceMessages;
};

TEST_F(CloudStudyPageTest, RowsComeFromTheDatabaseInStudyAndSeriesOrder)
{
    addPatient(1, "H001", "DOE^JANE");
    addPatient(2, "H002", "ROE^RICHARD");
    addStudy(1, 1, "1.2.3.1", "S1", "CT HEAD", "20240101", "120000");
    addStudy(2, 1, "1.2.3.2", "S2", "MR KNEE", "2024-02-03", "");
    addStudy(3, 2, "1.2.3.3", "S3", "OTHER", "20240101", "120000");
    addSeries(1, 1, "1.2.3.1.1", "10", "u7_101", "1024");
    addSeries(2, 1, "1.2.3.1.2", "9", "u7_102", "1025");
    addSeries(3, 1, "1.2.3.1.3", "2", "u7_103", "1048576");
    addSeries(4, 2, "1.2.3.2.1", "2a", "u7_104", "1048577");
    addSeries(5, 2, "1.2.3.2.2", "10", "u7_105", "3221225472");
    addSeries(6, 3, "1.2.3.3.1", "1", "u7_106", "1024");

    cloudStudy* page = openPage(1, "DOE^JANE_H001");
    // Studies newest key first; series by number (as numbers when both are
    // digits, else as texts: "10" before "2a").
    EXPECT_EQ(rows(page), (std::vector<std::string>{"T:S2", "10", "2a", "T:S1", "2", "9", "10"}));
    struct Want {
        const char* url;
        const char* imageDesc;
    };
    const Want wants[] = {
        {"u7_101", "AX -- 512 x 512 (1024 Byte)"},  {"u7_102", "AX -- 512 x 512 (1.00 KB)"},
        {"u7_103", "AX -- 512 x 512 (1024.00 KB)"}, {"u7_104", "AX -- 512 x 512 (1.00 MB)"},
        {"u7_105", "AX -- 512 x 512 (3.00 GB)"},
    };
    for (const Want& want : wants) {
        SCOPED_TRACE(want.url);
        const int64_t i = indexOf(page, want.url);
        ASSERT_GE(i, 0);
        EXPECT_EQ(label(page, i, "imageDesc"), want.imageDesc);
        EXPECT_EQ(row(page, i)->state, cloudStudy::RowInCloud);
        cocos2d::Sprite* sprite = icon(page, i);
        ASSERT_NE(sprite, nullptr);
        EXPECT_TRUE(sprite->isVisible());
        EXPECT_TRUE(showsFrame(sprite, "imgs/clouddown.png"));
        EXPECT_TRUE(sprite->isFlippedY());
        EXPECT_FALSE(bar(page, i)->isVisible());
    }
    EXPECT_EQ(label(page, 3, "time"), "2024-01-01 12:00:00");
    EXPECT_EQ(label(page, 0, "time"), "2024-02-03");
    EXPECT_EQ(label(page, 0, "desc"), "MR KNEE");
    EXPECT_EQ(page->getTable()->getContentSize(), cocos2d::Size(900, 520));
    // The download icon stands in the icon column of a series row.
    std::unique_ptr<cocos2d::Image> image = saveFrame("cloud-study-list.png");
    ASSERT_NE(image, nullptr);
    const Vec2 iconAt = page->getTable()->cellAtIndex(1)->convertToWorldSpace(Vec2(900 - 32, 37.5f));
    const unsigned char* p =
        image->getData() + (size_t(kH - 1 - int(iconAt.y)) * image->getWidth() + size_t(iconAt.x)) * 4;
    EXPECT_TRUE(p[2] > 150 && p[0] < 120) << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);

    // Answers to other askers of the same query change nothing.
    for (const char* tag : {"share", "remove"}) {
        auto* data = new ossDBTableData();
        data->text = std::string("{\"tag\":\"") + tag + "\",\"patientID\":\"1\"}";
        auto* model = new NSUI::NSDBDataModel();
        for (const char* cell : {"9", "20240101", "120000", "S9", "X", "1.9", "99", "1", "20240101", "120000", "D", "I",
                                 "P", "1.9.1", "H", "CT", "u7_999", "10"})
            model->addValue(cell);
        model->commitRow();
        data->buffer = model;  // the payload deletes it
        NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_CLOUD_STUDIES_READY, data, 0, true);
        data->release();
        step(3);
    }
    EXPECT_EQ(rows(page).size(), 7u);
    EXPECT_EQ(indexOf(page, "u7_999"), -1);

    // A touch left of the icon column only selects; a study row's icon area
    // does nothing.
    cacheFlow(1 << 20);
    touchRow(page, 1, false);
    touchRow(page, 0, true);
    step(3);
    EXPECT_TRUE(service->getDownloadList().empty());
    EXPECT_EQ(row(page, 1)->state, cloudStudy::RowInCloud);
}

TEST_F(CloudStudyPageTest, DownloadShowsItsStepsAndProgressThenOpensInTheViewer)
{
    const int64_t size = putObject("u7_5001");
    addDownloadableSeries("u7_5001", size);
    cloudStudy* page = openPage(1, patientFolder());
    ASSERT_EQ(rows(page), (std::vector<std::string>{"T:S1", "1"}));
    ASSERT_EQ(row(page, 1)->state, cloudStudy::RowInCloud);

    // Every status and progress the row shows, after each job notification
    // (this observer comes after the page's).
    std::vector<std::string> shown;
    bool barShownDuringImport = false;
    int stepsDownload = 0;
    JobWatch watch([&](unsigned int id) {
        if (page->getTable()->getRowCount() < 2) return;
        const std::string status = label(page, 1, "status");
        if (shown.empty() || shown.back() != status) shown.push_back(status);
        if (id == NOTIFY_CLOUD_IMPORT_PROGRESS && bar(page, 1)->isVisible() && row(page, 1)->progress > 0)
            barShownDuringImport = true;
        stepsDownload += id == NOTIFY_CLOUD_STEP_DOWNLOAD;
    });

    // The job waits at its storage question while the screenshot is taken.
    fake->knobs(R"({"hold_heads": true})");
    cacheFlow(1 << 20);
    touchRow(page, 1);
    cloudStudy::listObject* series = row(page, 1);
    ASSERT_GT(series->commandIndex, 0);
    EXPECT_EQ(series->state, cloudStudy::RowWorking);
    EXPECT_EQ(label(page, 1, "status"), text("cloud_status1"));
    EXPECT_FALSE(icon(page, 1)->isVisible());
    ASSERT_EQ(service->getDownloadList().size(), 1u);
    EXPECT_EQ(service->getDownloadList()[0]->objectName, "u7_5001");

    // Half the transfer: the bar spans half the row.
    ASSERT_TRUE(stepUntil([&] { return stepsDownload == 1; }, 2000));
    std::string job = "{}";
    UIJson::setJsonValue(job, "ossCommand", "download");
    UIJson::setJsonValue(job, "commandIndex", std::to_string(series->commandIndex));
    auto* half = new NSUI::NSNotificationData();
    half->text = job;
    half->intValue = 50;
    NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_CLOUD_TRANSFER_PROGRESS, half, 0, true);
    half->release();
    step(3);
    EXPECT_FLOAT_EQ(series->progress, 0.5f);
    ASSERT_TRUE(bar(page, 1)->isVisible());
    std::unique_ptr<cocos2d::Image> image = saveFrame("cloud-study.png");
    ASSERT_NE(image, nullptr);
    // The bar (red) along the row's bottom edge, from the left to the middle.
    NSUI::NSTableViewCell* cell = page->getTable()->cellAtIndex(1);
    const Vec2 rowOrigin = cell->convertToWorldSpace(Vec2::ZERO);
    auto red = [&](float share) {
        const int x = int(rowOrigin.x + 900 * share), y = int(rowOrigin.y + 3);
        const unsigned char* p = image->getData() + (size_t(kH - 1 - y) * image->getWidth() + size_t(x)) * 4;
        return p[0] > 180 && p[1] < 90 && p[2] < 90;
    };
    EXPECT_TRUE(red(0.02f));
    EXPECT_TRUE(red(0.48f));
    EXPECT_FALSE(red(0.52f));
    EXPECT_FALSE(red(0.98f));

    fake->knobs(R"({"hold_heads": false})");
    ASSERT_TRUE(stepUntil([&] { return series->state != cloudStudy::RowWorking; }, 5000));
    ASSERT_EQ(series->state, cloudStudy::RowLocal) << label(page, 1, "status");
    EXPECT_EQ(label(page, 1, "status"), text("cloud_status4"));
    EXPECT_TRUE(icon(page, 1)->isVisible());
    EXPECT_TRUE(showsFrame(icon(page, 1), "imgs/goBack.png"));
    EXPECT_FALSE(icon(page, 1)->isFlippedY());
    EXPECT_FALSE(bar(page, 1)->isVisible());
    EXPECT_TRUE(barShownDuringImport);
    const std::vector<std::string> steps = {text("cloud_status1"), text("cloud_status5"), text("cloud_status2"),
                                            text("cloud_status3"), text("cloud_status4")};
    EXPECT_EQ(shown, steps);

    // The series is where the store's folder rule puts it, with the UID's
    // ".ac." tail cut off.
    const std::string root = store->getDicomFolder();
    EXPECT_EQ(series->localPath,
              patientFolder() + "/" + dcmSDK::dcmStoreSeriesFolder("x", "y", kStudyUid, kSeriesUid).substr(4));
    std::vector<std::string> stored;
    for (const auto& entry : fs::directory_iterator(root + series->localPath))
        stored.push_back(entry.path().filename().string());
    EXPECT_EQ(stored.size(), 3u);

    // Reports of other kinds of job, or of jobs this page did not start,
    // change no row.
    const std::pair<const char*, int> others[] = {
        {"upload", series->commandIndex}, {"remove", series->commandIndex}, {"download", series->commandIndex + 1000}};
    for (const auto& other : others) {
        SCOPED_TRACE(other.first);
        std::string report = "{}";
        UIJson::setJsonValue(report, "ossCommand", other.first);
        UIJson::setJsonValue(report, "commandIndex", std::to_string(other.second));
        UIJson::setJsonValue(report, "info", "elsewhere");
        NSUI::NSNotificationCenter::getInstance()->postString(nullptr, NOTIFY_CLOUD_JOB_FAILED, report, nullptr, true);
        step(3);
        EXPECT_EQ(series->state, cloudStudy::RowLocal);
        EXPECT_EQ(label(page, 1, "status"), text("cloud_status4"));
    }

    // A new page lists it as local, and its icon opens it in the viewer.
    const std::string localPath = series->localPath;
    scene->removeChild(page);  // its rows go with its table
    cloudStudy* again = openPage(1, patientFolder());
    ASSERT_EQ(rows(again).size(), 2u);
    EXPECT_EQ(row(again, 1)->state, cloudStudy::RowLocal);
    EXPECT_TRUE(showsFrame(icon(again, 1), "imgs/goBack.png"));
    // A double click: both touches come before the next frame.
    const ssize_t depth = director->getSceneStackSize();
    touchRow(again, 1, true, false);
    touchRow(again, 1);
    step(2);
    EXPECT_EQ(director->getSceneStackSize(), depth + 1) << "one viewer";
    cocos2d::Scene* running = director->getRunningScene();
    ASSERT_NE(running, scene);
    auto* viewer = dynamic_cast<imageViewerPC*>(running->getChildByName("imageViewPC"));
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->getSeriesIds(), (std::vector<std::string>{localPath}));
}

TEST_F(CloudStudyPageTest, AFailedDownloadShowsTheWorkersWordsAndItsRetryCompletes)
{
    addDownloadableSeries("u7_5002", 4096);
    cloudStudy* page = openPage(1, patientFolder());
    cacheFlow(1 << 20);
    touchRow(page, 1);
    cloudStudy::listObject* series = row(page, 1);
    // The object is not in the storage: the worker's words, and the icon
    // offers the download again.
    ASSERT_TRUE(stepUntil([&] { return series->state != cloudStudy::RowWorking; }, 5000));
    EXPECT_EQ(series->state, cloudStudy::RowFailed);
    EXPECT_EQ(label(page, 1, "status"), "This url is not valid now");
    EXPECT_TRUE(icon(page, 1)->isVisible());
    EXPECT_TRUE(showsFrame(icon(page, 1), "imgs/clouddown.png"));

    const int64_t size = putObject("u7_5002");
    sqlite(file, "update series set size=" + std::to_string(size));
    touchRow(page, 1);
    EXPECT_EQ(series->state, cloudStudy::RowWorking);
    ASSERT_TRUE(stepUntil([&] { return series->state != cloudStudy::RowWorking; }, 5000));
    EXPECT_EQ(series->state, cloudStudy::RowLocal) << label(page, 1, "status");
    EXPECT_TRUE(fs::is_directory(store->getDicomFolder() + series->localPath));
}

TEST_F(CloudStudyPageTest, RefusedAndEmptyCommandsLeaveTheRowsAsTheyWere)
{
    addDownloadableSeries("u7_5003", 4096);
    cloudStudy* page = openPage(1, patientFolder());
    cloudStudy::listObject* series = row(page, 1);

    // Too little traffic: the page says so and starts nothing.
    cacheFlow(1023);
    touchRow(page, 1);
    EXPECT_EQ(messageText(), text("cloud_no_flow"));
    EXPECT_EQ(series->state, cloudStudy::RowInCloud);
    EXPECT_EQ(series->commandIndex, 0);
    EXPECT_EQ(label(page, 1, "status"), "");
    EXPECT_TRUE(service->getDownloadList().empty());

    // A study row selected: "btnCloud" downloads nothing, "btnShare" shares
    // nothing.
    cacheFlow(1 << 20);
    cocos2d::Device::setClipBoardText("untouched");
    touchRow(page, 0, false);
    button(page, "btnCloud");
    button(page, "btnShare");
    step(3);
    EXPECT_TRUE(service->getDownloadList().empty());
    EXPECT_EQ(cocos2d::Device::getClipBoardText(), "untouched");
    EXPECT_EQ(messageText(), text("cloud_noseries"));

    // A series row: a one-item link of its object and size.
    touchRow(page, 1, false);
    button(page, "btnShare");
    step(3);
    const std::string items = "u7_5003_4096";
    EXPECT_EQ(cocos2d::Device::getClipBoardText(),
              std::string(kBase) + "/l.php?" +
                  cocos2d::safeBase64EncodeString(reinterpret_cast<const unsigned char*>(items.data()),
                                                  unsigned(items.size())));
}

TEST_F(CloudStudyPageTest, RemovingAsksFirstAndRemovesTheConfirmedSeries)
{
    addPatient(1, "H001", "DOE^JANE");
    addStudy(1, 1, "1.2.3.1", "S1", "CT HEAD", "20240101", "120000");
    addStudy(2, 1, "1.2.3.2", "S2", "MR KNEE", "20240202", "120000");
    addSeries(1, 1, "1.2.3.1.1", "1", "u7_201", "10");
    addSeries(2, 1, "1.2.3.1.2", "9", "u7_202", "10");
    addSeries(3, 2, "1.2.3.2.1", "4", "u7_203", "10");
    for (const char* name : {"u7_201", "u7_202", "u7_203"}) fakes::writeFile(fake->objectPath(kBucket, name), "x");
    cloudStudy* page = openPage(1, "DOE^JANE_H001");
    ASSERT_EQ(rows(page), (std::vector<std::string>{"T:S2", "4", "T:S1", "1", "9"}));

    // Closing the confirmation removes nothing.
    touchRow(page, indexOf(page, "u7_202"), false);
    button(page, "btnDel");
    ASSERT_NE(openMenu(), nullptr);
    EXPECT_EQ(rows(page).size(), 5u);
    chooseMenuItem(1);
    EXPECT_EQ(openMenu(), nullptr);
    step(30);
    EXPECT_EQ(rows(page).size(), 5u);
    EXPECT_EQ(requests("DELETE"), 0u);

    // A row that arrives while the question is open does not change which
    // series goes.
    touchRow(page, indexOf(page, "u7_202"), false);
    button(page, "btnDel");
    ASSERT_NE(openMenu(), nullptr);
    cloudStudy::listObject* late = cloudStudy::listObject::create();
    late->kind = 1;
    late->studyKey = "1";
    late->seriesKey = "77";
    late->seriesIDHospital = "0";
    late->url = "u7_277";
    page->addRow("1", late);
    chooseMenuItem(0);
    EXPECT_EQ(rows(page), (std::vector<std::string>{"T:S2", "4", "T:S1", "0", "1"}));
    ASSERT_TRUE(stepUntil([&] { return !fs::exists(fake->objectPath(kBucket, "u7_202")); }, 5000));
    EXPECT_TRUE(fs::exists(fake->objectPath(kBucket, "u7_201")));

    // The last series of a study takes its title row along.
    touchRow(page, indexOf(page, "u7_203"), false);
    button(page, "btnDel");
    chooseMenuItem(0);
    EXPECT_EQ(rows(page), (std::vector<std::string>{"T:S1", "0", "1"}));

    // Removing the last row closes the page.
    for (const char* url : {"u7_201", "u7_277"}) {
        touchRow(page, indexOf(page, url), false);
        button(page, "btnDel");
        chooseMenuItem(0);
    }
    EXPECT_EQ(page->getTable()->getRowCount(), 0);
    EXPECT_EQ(page->getParent(), nullptr);
    ASSERT_TRUE(stepUntil([&] { return !fs::exists(fake->objectPath(kBucket, "u7_201")); }, 5000));
}

// The database worker answers in the order it was asked: pages closed while
// their questions waited leave answers behind for the page opened after
// them. A page fills in the answer to its own question only, once.
TEST_F(CloudStudyPageTest, OnlyTheAnswerToItsOwnQuestionFillsThePage)
{
    addPatient(1, "H001", "DOE^JANE");
    addPatient(2, "H002", "ROE^RICHARD");
    addStudy(1, 1, "1.2.3.1", "S1", "CT HEAD", "20240101", "120000");
    addStudy(2, 2, "1.2.3.2", "S2", "MR KNEE", "20240202", "120000");
    addSeries(1, 1, "1.2.3.1.1", "1", "u7_101", "10");
    addSeries(2, 2, "1.2.3.2.1", "4", "u7_201", "10");
    addSeries(3, 2, "1.2.3.2.2", "5", "u7_202", "10");
    cloudStudy* page = nullptr;
    {
        // The worker waits for the database (as behind a long sync answer)
        // while a page of each patient is opened and closed again.
        std::lock_guard<std::recursive_mutex> busy(ossDB::cloudDBLock());
        openPage(1, "DOE^JANE_H001", false)->removeFromParent();
        openPage(2, "ROE^RICHARD_H002", false)->removeFromParent();
        page = openPage(2, "ROE^RICHARD_H002", false);
        step(3);
        EXPECT_EQ(page->getTable()->getRowCount(), 0);
    }
    ASSERT_TRUE(stepUntil([&] { return page->getTable()->getRowCount() > 0; }));
    step(30);
    EXPECT_EQ(rows(page), (std::vector<std::string>{"T:S2", "4", "5"}));
    EXPECT_EQ(indexOf(page, "u7_101"), -1);
}

TEST_F(CloudStudyPageTest, AFolderThatLeadsOutOfTheStoreIsNotLocal)
{
    // The study and series folders the rule gives, under a patient folder
    // that is a link to a folder outside the store.
    addDownloadableSeries("u7_5004", 4096);
    const std::string outside = home + "/outside";
    const std::string below = dcmSDK::dcmStoreSeriesFolder("x", "y", kStudyUid, kSeriesUid).substr(4);
    fs::create_directories(outside + "/" + below);
    fs::create_directories(store->getDicomFolder());
    fs::create_symlink(outside, store->getDicomFolder() + "linked");
    ASSERT_TRUE(fs::is_directory(store->getDicomFolder() + "linked/" + below));
    cloudStudy* page = openPage(1, "linked");
    ASSERT_EQ(rows(page).size(), 2u);
    EXPECT_EQ(row(page, 1)->state, cloudStudy::RowInCloud);
    // The same folders inside the store count.
    fs::create_directories(store->getDicomFolder() + "inside/" + below);
    cloudStudy* inside = openPage(1, "inside");
    EXPECT_EQ(row(inside, 1)->state, cloudStudy::RowLocal);
}

}  // namespace
