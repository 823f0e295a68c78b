// The cloud patient page in a real window (run under xvfb-run), with the real
// sync service and its workers, a real study store, the user's cloud
// database made with the database's own calls (checked with the sqlite3
// shell), the web-service stub and the fake object store over https, in a
// private network namespace. What the page shows in each state, the rows
// and their order, the name filter through the search box, downloads from a
// pasted link through their steps into the store, failed and refused
// downloads, the removal confirmation, sharing, syncing, and named
// screenshots whose pixels are checked where the rows put things.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CCDevice.h"
#include "CCUserDefault.h"
#include "browse/appleMenu.h"
#include "cloud/ossCloud.h"
#include "cloud/ossService.h"
#include "cloud/pages/cloudLink.h"
#include "cloud/pages/cloudPatient.h"
#include "cloud/pages/cloudStudy.h"
#include "cloud/pages/searchUI.h"
#include "cloud_db_support.h"
#include "cocos2d.h"
#include "nsui/UIJson.h"
#include "nsui/UILocalConfig.h"
#include "nsui/io/UISecretConfig.h"
#include "nsui/io/db/NSDBDataModel.h"
#include "nsui/io/platform/NSNetwork.h"
#include "nsui/messaging/NSHttpClient.h"
#include "nsui/widgets/NSProgress.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "nsui/widgets/NSTextField.h"
#include "objstore/objstore.h"
#include "scratch.h"
#include "shell/config/AppConfig.h"
#include "shell/config/NSLanguage.h"
#include "shell/config/appNotificationIds.h"
#include "store/db/dicomDB.h"
#include "store/db/storePaths.h"
#include "ui/CocosGUI.h"
#include "child_process.h"

namespace fs = std::filesystem;
using namespace clouddb;
using cocos2d::Node;
using cocos2d::Vec2;
using NSUI::UIJson;
using Row = cloudPatient::listObject;

namespace {

constexpr int kW = 1200;
constexpr int kH = 800;
using cloudtest::kBucket;
using cloudtest::OneAdapter;
const char* const kPhrase = "test.phrase";

std::string text(const char* key) { return AppConfig::getInstance()->getText(key); }

class CloudPatientPageTest : public ::testing::Test {
protected:
    // One fake object store for the whole program, as the program has one
    // storage: the storage client keeps its connections between tests.
    static void SetUpTestSuite()
    {
        servers = new cloudtest::CloudServers();
        servers->start();
        fake = servers->fake.get();
    }
    static void TearDownTestSuite()
    {
        fake = nullptr;
        delete servers;
        servers = nullptr;
    }
    void SetUp() override
    {
        cloudtest::clearProxies();
        home = testsupport::makeScratchDir("cloud-patient");
        cocos2d::UserDefault::destroyInstance();
        auto* files = cocos2d::FileUtils::getInstance();
        files->setWritablePath(home + "/writable/");
        NSUI::UISecretConfig::setSecretKeyFolder(home + "/config/orvexa");
        director = cocos2d::Director::getInstance();
        if (!director->getOpenGLView()) {
            auto* view = cocos2d::GLViewImpl::createWithMode("cloud patients", cocos2d::Rect(0, 0, kW, kH),
                                                             cocos2d::RenderMode::Offscreen);
            ASSERT_NE(view, nullptr) << "run under xvfb-run";
            director->setOpenGLView(view);
        }
        director->getOpenGLView()->setDesignResolutionSize(kW, kH, cocos2d::ResolutionPolicy::FIXED_HEIGHT);
        director->setFixedDeltaTime(1.0f / 60);
        const std::string resources = std::string(ORVEXA_SOURCE_DIR) + "/resources/";
        files->setSearchPaths({resources + "res/pad/", resources, resources + "uitool/"});
        auto* frames = cocos2d::SpriteFrameCache::getInstance();
        frames->addSpriteFramesWithFile("uitool/uitool.plist");
        frames->addSpriteFramesWithFile("res/patient.plist");
        AppConfig::destroyInstance();
        AppConfig::getInstance()->loadTables();
        scene = cocos2d::Scene::create();
        scene->addChild(cocos2d::LayerColor::create(cocos2d::Color4B(255, 255, 255, 255)));
        if (director->getRunningScene())
            director->replaceScene(scene);
        else
            director->runWithScene(scene);
        step(2);
        // The centre's first dispatch comes half a second after it is made.
        NSUI::NSNotificationCenter::getInstance();
        step(40);
        played = std::make_shared<std::vector<std::string>>();
        CocosDenshion::SimpleAudioEngine::getInstance()->setBackend(std::make_unique<RecordingAudio>(played));

        ASSERT_TRUE(fake && fake->ok());
        fake->knobs(R"({"reset": true})");
        fakeLogStart = fake->log().size();
        servers->trust();
        ASSERT_TRUE(servers->startStub(R"({"space": {"u7": 1048576}})"));
        stub = servers->stub.get();
        setServerUrl(stub->baseUrl());
        NSUI::setNetworkInfoSource(std::make_shared<OneAdapter>());
        ossCloud::setDefaultEnvironment(servers->environment(kPhrase));

        store = dicomDB::create();
        store->retain();
        store->start();
        ossService::studyStore = [this] { return store; };
        ossService::showMessage = [this](const std::string& message, float) { serviceMessages.push_back(message); };
        setLoginPageSite([this]() -> Node* {
            ++loginPages;
            return nullptr;
        });
        cloudPatient::openViewer = [this](const std::string& argument) { opened.push_back(argument); };
        logIn("u7");
        NSUI::UILocalConfig::setLocalConfig("oss_cloud_isready_u7", "1");
        database = new ossDB();
        service = ossService::getInstance();
        ASSERT_TRUE(service->init());
    }
    void TearDown() override
    {
        if (scene) scene->removeAllChildren();
        step(2);
        ossService::stop();
        service = nullptr;
        if (database) database->release();
        if (store) {
            store->stop();
            store->release();
        }
        ossService::studyStore = nullptr;
        ossService::showMessage = nullptr;
        cloudPatient::openViewer = nullptr;
        setLoginPageSite(nullptr);
        NSUI::setNetworkInfoSource(nullptr);
        objstore::testing::setResolveOverride({});
        ossCloud::setDefaultEnvironment(ossCloud::Environment());
        CocosDenshion::SimpleAudioEngine::getInstance()->setBackend(nullptr);
        stub = nullptr;
        servers->stub.reset();
        cocos2d::UserDefault::destroyInstance();
        NSUI::UISecretConfig::setSecretKeyFolder("");
        testsupport::removeTree(home);
    }

    static void logIn(const std::string& user)
    {
        NSUI::UILocalConfig::setLocalConfig("app_logined", user.empty() ? "0" : "1");
        NSUI::UILocalConfig::setLocalConfig("app_login_id", user);
    }
    void step(int frames = 1) { director->stepFrames(frames); }
    // Steps frames (letting the workers run) until pred holds; false after 6,000 frames (30 s at least).
    bool until(const std::function<bool()>& pred, int frames = 6000)
    {
        for (int i = 0; i < frames; ++i) {
            if (pred()) return true;
            step();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pred();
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
    void clickButton(const char* name) { click(page->getChildByNameDeep(name)); }
    // Types the text into the search box and confirms it.
    void searchFor(const char* text)
    {
        clickButton("search");
        searchUI* box = onScene<searchUI>();
        ASSERT_NE(box, nullptr);
        director->getOpenGLView()->injectText(text);
        click(box->getLayout()->getChildByNameDeep("ok"));
        step(3);
    }
    void clickCell(NSUI::NSTableViewCell* cell)
    {
        ASSERT_NE(cell, nullptr);
        const cocos2d::Size size = cell->getCellSize();
        touchAt(cell->convertToWorldSpace(Vec2(size.width / 2, size.height / 2)));
    }
    // A patient of the cloud database with one series per object name.
    void addPatient(const std::string& name, const std::string& hospitalId, const std::vector<std::string>& urls,
                    const std::string& updateTime)
    {
        for (size_t i = 0; i < urls.size(); ++i) {
            cloudSeriesRecord r = record("1.2.9." + hospitalId + "." + std::to_string(i), urls[i], 2048 + int64_t(i),
                                         "1.2.9." + hospitalId, std::to_string(i + 1));
            r.text[cloudSeriesRecord::kPatientName] = name;
            r.text[cloudSeriesRecord::kHospitalPatientId] = hospitalId;
            int patient = 0;
            ASSERT_TRUE(database->addSeries("u7", r, patient, true, false, 0)) << name;
        }
        sqlite(cloudFile(),
               "update patient set updateTime='" + updateTime + "' where patientIDHospital='" + hospitalId + "'");
    }
    std::string cloudFile() const { return home + "/writable/vo/cloud/cloudDB_u7"; }
    void allowance(int64_t space, int64_t flow)
    {
        sqlite(cloudFile(), "update cloud_info set space=" + std::to_string(space) + ",flow=" + std::to_string(flow));
    }
    // The three patients most tests start from, oldest update first.
    void threePatients()
    {
        ASSERT_TRUE(database->open("u7"));
        addPatient("DOE^ANNA", "A1", {"u7_101", "u7_102"}, "2024-01-01 00:00:01");
        addPatient("ROE^BERT", "B1", {"u7_201"}, "2024-01-01 00:00:02");
        addPatient("DOE^CARL", "C1", {"u7_301"}, "2024-01-01 00:00:03");
        allowance(1025, 1048577);
        ASSERT_EQ(sqlite(cloudFile(), "select count(*) from patient where valid=1"), "3\n");
    }
    void openPage()
    {
        window = cloudPatient::createWindow();
        ASSERT_NE(window, nullptr);
        scene->addChild(window);
        page = dynamic_cast<cloudPatient*>(window->getChildByTag(cloudPatient::kPageTag));
        ASSERT_NE(page, nullptr);
        step(2);
    }
    std::vector<Row*> rows() const
    {
        std::vector<Row*> out;
        for (cocos2d::Ref* row : page->getTable()->getRowDatas()) out.push_back(static_cast<Row*>(row));
        return out;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (Row* row : rows())
            out.push_back(row->isPatient() ? row->name : "job:" + std::to_string(row->commandIndex));
        return out;
    }
    // The cloud study page opened over the page, if any.
    cloudStudy* studyPage() const
    {
        for (Node* child : page->getChildren())
            if (auto* study = dynamic_cast<cloudStudy*>(child)) return study;
        return nullptr;
    }
    Row* patientRow(const std::string& name) const
    {
        for (Row* row : rows())
            if (row->isPatient() && row->name == name) return row;
        return nullptr;
    }
    int64_t indexOf(Row* row) const
    {
        const auto all = rows();
        const auto it = std::find(all.begin(), all.end(), row);
        return it == all.end() ? -1 : int64_t(it - all.begin());
    }
    // Touches a row's cell at x (in the table's points) and steps a frame.
    void touchRow(Row* row, float x, bool thenStep = true)
    {
        const int64_t index = indexOf(row);
        ASSERT_GE(index, 0);
        NSUI::NSTableViewCell* cell = page->getTable()->cellAtIndex(index);
        ASSERT_NE(cell, nullptr) << "row " << index << " is in view";
        touchAt(cell->convertToWorldSpace(Vec2(x, cloudPatient::kRowHeight / 2)), thenStep);
    }
    bool visible(const char* name) const
    {
        Node* node = page->getChildByNameDeep(name);
        return node && node->isVisible();
    }
    std::string labelText(const char* name) const
    {
        auto* label = dynamic_cast<cocos2d::ui::Text*>(page->getChildByNameDeep(name));
        return label ? label->getString() : "<none>";
    }
    std::string messageText()
    {
        auto* label = dynamic_cast<cocos2d::ui::Text*>(scene->getChildByNameDeep("messageBox.text"));
        if (!label) return std::string();
        for (Node* node = label; node; node = node->getParent())
            if (!node->isVisible()) return std::string();
        return label->getString();
    }
    void clearMessage()
    {
        for (const char* name : {"ns_fun_messageBox", "messageBox"})
            if (Node* node = scene->getChildByName(name)) node->removeFromParent();
    }
    template <class T>
    T* onScene()
    {
        for (Node* child : scene->getChildren())
            if (auto* found = dynamic_cast<T*>(child)) return found;
        for (Node* child : scene->getChildren())
            for (Node* inner : child->getChildren())
                if (auto* found = dynamic_cast<T*>(inner)) return found;
        return nullptr;
    }
    size_t fakeRequests(const std::string& method, const std::string& name) const
    {
        size_t n = 0;
        const auto lines = fake->log();
        for (size_t i = fakeLogStart; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            n += (method.empty() || line.find("\"method\": \"" + method + "\"") != std::string::npos) &&
                 line.find(name) != std::string::npos;
        }
        return n;
    }
    size_t stubPosts(const std::string& path) const
    {
        size_t n = 0;
        for (const auto& line : stub->log()) n += line.find("\"path\": \"" + path + "\"") != std::string::npos;
        return n;
    }
    // An enciphered zip of a two-image series of a patient (LINK^PAT, L77
    // unless told), stored in the fake as an object; its size in bytes.
    int64_t storeSeriesObject(const std::string& objectName, const std::string& patientName = "LINK^PAT",
                              const std::string& patientId = "L77")
    {
        const std::string work = home + "/object";
        fs::create_directories(work + "/SER1");
        const std::string script =
            "import sys, pydicom\n"
            "from pydicom.data import get_testdata_file\n"
            "for i in range(2):\n"
            "    ds = pydicom.dcmread(get_testdata_file('CT_small.dcm'))\n"
            "    ds.PatientName = sys.argv[2]\n"
            "    ds.PatientID = sys.argv[3]\n"
            "    ds.StudyInstanceUID = '1.2.826.0.1.3680043.9.7.2'\n"
            "    ds.SeriesInstanceUID = '1.2.826.0.1.3680043.9.7.2.1'\n"
            "    ds.SOPInstanceUID = '1.2.826.0.1.3680043.9.7.2.1.%d' % (i + 1)\n"
            "    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID\n"
            "    ds.InstanceNumber = i + 1\n"
            "    ds.save_as('%s/IM%d' % (sys.argv[1], i + 1))\n";
        EXPECT_TRUE(
            testsupport::runProcess({testsupport::dataPython(), "-c", script, work + "/SER1", patientName, patientId})
                .ok());
        EXPECT_TRUE(testsupport::runProcess({"/bin/sh", "-c", "cd \"$0\" && zip -qr s.zip SER1", work}).ok());
        fakes::writeFile(work + "/pp", kPhrase);
        const std::string target = fake->objectPath(kBucket, objectName);
        fs::create_directories(fs::path(target).parent_path());
        const auto enc = testsupport::runProcess({"openssl", "enc", "-des3", "-a", "-md", "md5", "-salt", "-pass",
                                                  "file:" + work + "/pp", "-in", work + "/s.zip", "-out", target});
        EXPECT_TRUE(enc.ok()) << enc.output;
        return int64_t(fs::file_size(target));
    }
    static std::string linkOf(const std::string& list) { return AppConfig::getServerUrl() + "/l.php?" + b64(list); }
    // The page over the three patients, with the row of a link's download
    // that failed (its object is not in the storage) on top.
    void stoppedDownload(Row*& job)
    {
        threePatients();
        openPage();
        ASSERT_TRUE(until([&] { return rows().size() == 3 && !page->getChildByName("cloudinfoWait"); }));
        pasteLink(linkOf("u7_999_100"));
        ASSERT_EQ(rows().size(), 4u);
        job = rows()[0];
        ASSERT_TRUE(until([&] { return job->kind == cloudPatient::KindDownloadStopped; }));
    }
    // Pastes a link through the page's "btnCloud" popup.
    void pasteLink(const std::string& link)
    {
        cocos2d::Device::setClipBoardText(link);
        clickButton("btnCloud");
        cloudLink* popup = onScene<cloudLink>();
        ASSERT_NE(popup, nullptr);
        click(popup->getChildByNameDeep("btnClipboard"));
        click(popup->getChildByNameDeep("btnCmd"));
        step(3);
    }
    std::unique_ptr<cocos2d::Image> frame(const std::string& name)
    {
        step(3);
        std::unique_ptr<cocos2d::Image> image(director->readFramePixels());
        if (image) {
            const std::string folder = std::string(ORVEXA_BINARY_DIR) + "/tests/cloud/shots";
            fs::create_directories(folder);
            image->saveToFile(folder + "/" + name, true);
        }
        return image;
    }
    static cocos2d::Color3B pixel(const cocos2d::Image& image, int x, int y)
    {
        if (x < 0 || y < 0 || x >= image.getWidth() || y >= image.getHeight()) return cocos2d::Color3B(255, 0, 255);
        const unsigned char* p =
            image.getData() + (size_t(image.getHeight() - 1 - y) * image.getWidth() + size_t(x)) * 4;
        return cocos2d::Color3B(p[0], p[1], p[2]);
    }

    std::string home;
    cocos2d::Director* director = nullptr;
    cocos2d::Scene* scene = nullptr;
    std::shared_ptr<std::vector<std::string>> played;
    static cloudtest::CloudServers* servers;
    static fakes::FakeObjectStore* fake;
    size_t fakeLogStart = 0;
    fakes::WebServiceStub* stub = nullptr;
    dicomDB* store = nullptr;
    ossDB* database = nullptr;
    ossService* service = nullptr;
    NSUI::NSResponseWindow* window = nullptr;
    cloudPatient* page = nullptr;
    std::vector<std::string> serviceMessages;
    std::vector<std::string> opened;
    int loginPages = 0;
};

cloudtest::CloudServers* CloudPatientPageTest::servers = nullptr;
fakes::FakeObjectStore* CloudPatientPageTest::fake = nullptr;

TEST_F(CloudPatientPageTest, WithoutALoginItAsksOnceThenFollowsTheLoginState)
{
    logIn("");
    openPage();
    EXPECT_EQ(loginPages, 1);
    EXPECT_EQ(messageText(), NSUI::getLanguageText("account_need_login"));
    EXPECT_TRUE(visible("txtMsg"));
    EXPECT_EQ(labelText("txtMsg"), text("cloud_status14"));
    EXPECT_TRUE(rows().empty());
    // Coming back (the viewer popped) asks no second time.
    page->onEnterTransitionDidFinish();
    EXPECT_EQ(loginPages, 1);

    // Logged in, the cloud not ready yet; then ready.
    NSUI::UILocalConfig::setLocalConfig("oss_cloud_isready_u8", "0");
    logIn("u8");
    NSUI::NSNotificationCenter::getInstance()->postInt(nullptr, NOTIFY_LOGIN_STATE, 1, nullptr, true);
    step(2);
    EXPECT_EQ(page->getUserId(), "u8");
    EXPECT_EQ(labelText("txtMsg"), text("cloud_status13"));
    EXPECT_TRUE(visible("txtMsg"));
    logIn("u7");
    NSUI::NSNotificationCenter::getInstance()->postInt(nullptr, NOTIFY_LOGIN_STATE, 1, nullptr, true);
    ASSERT_TRUE(until([&] { return page->getUserId() == "u7" && !page->getChildByName("waitQueryPatient"); }));
    // Ready, with no cloud patients yet.
    EXPECT_TRUE(visible("txtMsg"));
    EXPECT_EQ(labelText("txtMsg"), text("cloud_no_data"));
    EXPECT_EQ(loginPages, 1);
}

// After a change of login the page lists the new user's jobs only: the
// job of the user before (its patient's texts, its retry and cancel) stays
// off the new user's page.
TEST_F(CloudPatientPageTest, JobsOfTheUserBeforeAreNotListedAfterALoginChange)
{
    Row* job = nullptr;
    ASSERT_NO_FATAL_FAILURE(stoppedDownload(job));
    NSUI::UILocalConfig::setLocalConfig("oss_cloud_isready_u8", "1");
    logIn("u8");
    NSUI::NSNotificationCenter::getInstance()->postInt(nullptr, NOTIFY_LOGIN_STATE, 1, nullptr, true);
    ASSERT_TRUE(until([&] { return page->getUserId() == "u8" && !page->getChildByName("waitQueryPatient"); }));
    step(3);
    for (Row* r : rows()) EXPECT_TRUE(r->isPatient()) << "job row of " << r->objectName;
    // Back to the user of the job: its row is there again.
    logIn("u7");
    NSUI::NSNotificationCenter::getInstance()->postInt(nullptr, NOTIFY_LOGIN_STATE, 1, nullptr, true);
    ASSERT_TRUE(until([&] { return page->getUserId() == "u7" && !page->getChildByName("waitQueryPatient"); }));
    step(3);
    int jobs = 0;
    for (Row* r : rows()) jobs += r->isPatient() ? 0 : 1;
    EXPECT_EQ(jobs, 1);
}

TEST_F(CloudPatientPageTest, ThePageFitsTheWindowBelowItsTopBar)
{
    struct Case {
        int w, h;
        float pageW, pageH, top;
    } const cases[] = {{1200, 800, 900, 600, 720}, {800, 500, 800, 500, 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        director->getOpenGLView()->setDesignResolutionSize(float(c.w), float(c.h),
                                                           cocos2d::ResolutionPolicy::EXACT_FIT);
        openPage();
        EXPECT_EQ(page->getContentSize(), cocos2d::Size(c.pageW, c.pageH));
        const Vec2 topCentre = page->convertToWorldSpace(Vec2(c.pageW / 2, c.pageH));
        EXPECT_FLOAT_EQ(topCentre.x, c.w / 2.0f);
        EXPECT_FLOAT_EQ(topCentre.y, c.top);
        EXPECT_GE(page->convertToWorldSpace(Vec2::ZERO).y, 0) << "the last rows stay inside the window";
        EXPECT_EQ(page->getTable()->getContentSize(), cocos2d::Size(c.pageW, c.pageH - 80));
        EXPECT_TRUE(frame("cloud-patients-" + std::to_string(c.w) + ".png"));
        window->removeFromParent();
        step(2);
    }
    director->getOpenGLView()->setDesignResolutionSize(kW, kH, cocos2d::ResolutionPolicy::FIXED_HEIGHT);
}

TEST_F(CloudPatientPageTest, JobRowsThenPatientsNewestFirstWithSpaceAndTraffic)
{
    threePatients();
    // Two stopped downloads in the service's list before the page opens.
    NSUI::NSNotificationCenter::getInstance()->postString(
        nullptr, NOTIFY_CLOUD_INFO, R"({"space":"4096","flow":"4096","userid":"u7"})", nullptr, true);
    step(2);
    const int first = service->downloadSeries("u7", "u7_9001", 10);
    const int second = service->downloadSeries("u7", "u7_9002", 10);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, first);
    ASSERT_TRUE(until([&] {
        const auto& list = service->getDownloadList();
        return list.size() == 2 && list[0]->failed && list[1]->failed;
    }));
    openPage();
    ASSERT_TRUE(until([&] { return rows().size() == 5 && !page->getChildByName("cloudinfoWait"); }));
    EXPECT_EQ(names(), (std::vector<std::string>{"job:" + std::to_string(second), "job:" + std::to_string(first),
                                                 "DOE^CARL", "ROE^BERT", "DOE^ANNA"}));
    EXPECT_EQ(rows()[0]->kind, cloudPatient::KindDownloadStopped);
    EXPECT_EQ(rows()[0]->name, text("cloud_status7") + " (10 Byte)");
    EXPECT_EQ(rows()[2]->id, "C1");
    EXPECT_EQ(rows()[2]->seriesDate, "2024-01-01 00:00:03");
    EXPECT_EQ(labelText("cloudinfo_space"), text("cloud_capacity") + "1.0 MB");
    EXPECT_EQ(labelText("cloudinfo_flow"), text("cloud_bandwidth") + "1.0 GB");
    EXPECT_FALSE(page->getChildByName("waitQueryPatient"));

    // Asking again lists nobody twice.
    service->queryCloudData("u7");
    step(30);
    EXPECT_EQ(rows().size(), 5u);

    // A patient whose last series went is taken out.
    const std::string bert = sqlite(cloudFile(), "select id from patient where patientIDHospital='B1'");
    ossDBPostData::post(nullptr, NOTIFY_CLOUD_PATIENT_REMOVED, bert.substr(0, bert.size() - 1), "u7");
    step(2);
    EXPECT_EQ(patientRow("ROE^BERT"), nullptr);
    EXPECT_EQ(rows().size(), 4u);
}

TEST_F(CloudPatientPageTest, SpaceAndTrafficTexts)
{
    struct Case {
        int64_t kilobytes;
        const char* shown;
    } const cases[] = {{0, "0 KB"},         {1024, "1024 KB"},
                       {1025, "1.0 MB"},    {1048576, "1024.0 MB"},
                       {1048577, "1.0 GB"}, {int64_t(5) << 40, "5242880.0 GB"}};
    for (const Case& c : cases) EXPECT_EQ(cloudPatient::allowanceText(c.kilobytes), c.shown) << c.kilobytes;
    struct Bytes {
        int64_t bytes;
        const char* shown;
    } const sizes[] = {{1024, " (1024 Byte)"},
                       {1025, " (1.00 KB)"},
                       {1048576, " (1024.00 KB)"},
                       {1048577, " (1.00 MB)"},
                       {int64_t(3) << 30, " (3.00 GB)"}};
    for (const Bytes& c : sizes) EXPECT_EQ(cloudPatient::sizeText(c.bytes), c.shown) << c.bytes;
    EXPECT_EQ(cloudPatient::dateTimeText("20240102030405"), "2024-01-02 03:04:05");
    EXPECT_EQ(cloudPatient::dateTimeText("2024010203040"), "2024010203040");
    EXPECT_EQ(cloudPatient::dateTimeText("202401020304050"), "202401020304050");
}

// The window library sets the character type from the user's locale: under
// a Turkish one, "i" is not the lower case of "I" for the C library. The
// filter's upper-casing knows only the C rules, so "kim" finds KIM^ANNA.
TEST_F(CloudPatientPageTest, TheFilterFindsNamesWithAnIUnderATurkishLocale)
{
    ASSERT_TRUE(testsupport::runShell("localedef -i tr_TR -f UTF-8 " + testsupport::shellQuote(home + "/tr_TR.UTF-8") +
                                      " > /dev/null 2>&1")
                    .ok());
    ASSERT_EQ(setenv("LOCPATH", home.c_str(), 1), 0);
    ASSERT_NE(std::setlocale(LC_CTYPE, "tr_TR.UTF-8"), nullptr);
    EXPECT_NE(std::toupper('i'), 'I') << "the Turkish rules are in force";
    ASSERT_TRUE(database->open("u7"));
    addPatient("KIM^ANNA", "A1", {"u7_101"}, "2024-01-01 00:00:01");
    addPatient("ROE^BERT", "B1", {"u7_201"}, "2024-01-01 00:00:02");
    allowance(1025, 1048577);
    openPage();
    ASSERT_TRUE(until([&] { return rows().size() == 2; }));
    searchFor("kim");
    const std::vector<std::string> shown = names();
    std::setlocale(LC_CTYPE, "C");
    unsetenv("LOCPATH");
    EXPECT_EQ(shown, (std::vector<std::string>{"KIM^ANNA"}));
}

TEST_F(CloudPatientPageTest, TheSearchBoxFiltersByNameAndClearingPutsRowsBack)
{
    threePatients();
    openPage();
    ASSERT_TRUE(until([&] { return rows().size() == 3; }));
    const std::vector<std::string> before = names();
    searchFor("doe");
    EXPECT_EQ(names(), (std::vector<std::string>{"DOE^CARL", "DOE^ANNA"}));
    EXPECT_EQ(page->getHiddenRows().size(), 1u);
    auto* filter = dynamic_cast<cocos2d::ui::Button*>(page->getChildByNameDeep("filter"));
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->getUserString(), "1");

    // Another page's search text does not reach this page.
    Node* other = Node::create();
    NSUI::NSNotificationCenter::getInstance()->postString(nullptr, NOTIFY_FILTER_TEXT_CHANGED, "ROE", other, true);
    step(3);
    EXPECT_EQ(names(), (std::vector<std::string>{"DOE^CARL", "DOE^ANNA"}));

    // A job row made while the filter is on is shown until the filter is
    // applied again.
    pasteLink(linkOf("u7_999_100"));
    ASSERT_EQ(rows().size(), 3u);
    const std::string job = "job:" + std::to_string(rows()[0]->commandIndex);
    EXPECT_EQ(names(), (std::vector<std::string>{job, "DOE^CARL", "DOE^ANNA"}));

    // Clearing puts the hidden rows back where they were: job rows first,
    // then the patients, most recently updated first.
    click(filter);
    step(2);
    EXPECT_EQ(filter->getUserString(), "0");
    EXPECT_TRUE(page->getHiddenRows().empty());
    std::vector<std::string> expected = {job};
    expected.insert(expected.end(), before.begin(), before.end());
    EXPECT_EQ(names(), expected);
    EXPECT_EQ(before, (std::vector<std::string>{"DOE^CARL", "ROE^BERT", "DOE^ANNA"}));
}

TEST_F(CloudPatientPageTest, ALinkDownloadsItsValidItemsIntoTheStoreAndOpensInTheViewer)
{
    threePatients();
    const int64_t size = storeSeriesObject("u7_777");
    openPage();
    ASSERT_TRUE(until([&] { return rows().size() == 3 && !page->getChildByName("cloudinfoWait"); }));
    // Another user's object counts; items of two or four pieces, an object
    // name that is not a user id and digits, and a size that is not a
    // decimal number are skipped.
    const std::string link =
        linkOf("u7_777_" + std::to_string(size) + ",u7_12,u7_1_2_3,bad!_5_7,u9_888_12a,u9_x_5,u9_42_10");
    // The job row as each of the transfer's notifications leaves it: this
    // observer comes after the page's, so it sees the row the page has just
    // changed. Every step is seen, however fast the transfer runs (a whole
    // download can end within the frames of the paste).
    std::vector<std::string> statuses;
    std::string descUnderWay;
    bool sawUnderWay = false;
    struct Token : cocos2d::Ref {};
    auto* token = new Token();
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    for (int id : {int(NOTIFY_CLOUD_STEP_DOWNLOAD), int(NOTIFY_CLOUD_TRANSFER_PROGRESS), int(NOTIFY_CLOUD_STEP_DECODE),
                   int(NOTIFY_CLOUD_STEP_UNZIP), int(NOTIFY_CLOUD_ZIP_PROGRESS), int(NOTIFY_CLOUD_STEP_IMPORT),
                   int(NOTIFY_CLOUD_IMPORT_PROGRESS), int(NOTIFY_CLOUD_JOB_DONE)})
        centre->addObserver(
            token, nullptr,
            [&](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData*) {
                for (Row* row : rows()) {
                    if (row->isPatient() || row->objectName != "u7_777") continue;
                    if (!sawUnderWay && row->kind != cloudPatient::KindDownloaded) {
                        sawUnderWay = true;
                        descUnderWay = row->desc;
                    }
                    if (statuses.empty() || statuses.back() != row->status) statuses.push_back(row->status);
                }
            },
            id);
    struct Unwatch {
        Token* token;
        ~Unwatch()
        {
            if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) centre->removeObserver(token);
            token->release();
        }
    } unwatch{token};
    pasteLink(link);
    ASSERT_EQ(rows().size(), 5u);
    EXPECT_EQ(rows()[0]->objectName, "u9_42") << "the newest on top";
    Row* job = rows()[1];
    EXPECT_FALSE(job->isPatient());
    EXPECT_EQ(job->objectName, "u7_777");
    EXPECT_EQ(job->name, text("cloud_status7") + cloudPatient::sizeText(size));

    // The steps follow the transfer, the row showing the link while it runs;
    // the row ends ready to open.
    ASSERT_TRUE(until([&] {
        return job->kind == cloudPatient::KindDownloaded || job->kind == cloudPatient::KindDownloadStopped;
    }));
    ASSERT_EQ(job->kind, cloudPatient::KindDownloaded) << job->status;
    ASSERT_TRUE(sawUnderWay);
    EXPECT_EQ(descUnderWay, link.substr(0, 20) + "......" + link.substr(link.size() - 25));
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), text("cloud_status3")), statuses.end());
    EXPECT_EQ(job->status.rfind(text("cloud_status4") + "L77 LINK^PAT", 0), 0u) << job->status;
    const std::string folder = store->getDicomFolder() + job->viewerArg;
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_EQ(fakeRequests("GET", "u7_777"), 1u);
    // The other user's item was queued too: the storage is asked for it.
    EXPECT_TRUE(until([&] { return fakeRequests("", "u9_42") > 0; }));

    // Its icon opens the series; left of the icon the touch only selects.
    touchRow(job, 100);
    EXPECT_TRUE(opened.empty());
    touchRow(job, page->getTable()->getContentSize().width - 20);
    EXPECT_EQ(opened, (std::vector<std::string>{job->viewerArg}));

    // A double click opens one viewer: the first is on top until the frame
    // ends.
    opened.clear();
    const ssize_t depth = director->getSceneStackSize();
    cloudPatient::openViewer = [&](const std::string& argument) {
        opened.push_back(argument);
        director->pushScene(cocos2d::Scene::create());
    };
    touchRow(job, page->getTable()->getContentSize().width - 20, false);
    touchRow(job, page->getTable()->getContentSize().width - 20);
    EXPECT_EQ(opened.size(), 1u);
    step(2);
    EXPECT_EQ(director->getSceneStackSize(), depth + 1);
    director->popScene(0);
    step(2);
    cloudPatient::openViewer = [this](const std::string& argument) { opened.push_back(argument); };

    // A description that leaves the store root never opens.
    opened.clear();
    job->viewerArg = "../..";
    touchRow(job, page->getTable()->getContentSize().width - 20);
    EXPECT_TRUE(opened.empty());
}

TEST_F(CloudPatientPageTest, AFailedDownloadShowsTheWorkersWordsAndCanBeQueuedAgain)
{
    Row* job = nullptr;
    ASSERT_NO_FATAL_FAILURE(stoppedDownload(job));
    const size_t asked = fakeRequests("", "u7_999");
    EXPECT_GT(asked, 0u);
    EXPECT_FALSE(job->status.empty());
    EXPECT_NE(job->status, text("cloud_status6"));
    step(2);
    NSUI::NSTableViewCell* cell = page->getTable()->cellAtIndex(0);
    ASSERT_NE(cell, nullptr);
    Node* icon = cell->getChildByTag(cloudPatient::kCellLayoutTag)->getChildByName("cmd");
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon->isVisible()) << "a stopped download keeps its retry icon";
    touchRow(job, page->getTable()->getContentSize().width - 20);
    EXPECT_EQ(job->kind, cloudPatient::KindWorking);
    EXPECT_EQ(job->status, text("cloud_status6"));
    ASSERT_TRUE(until([&] { return job->kind == cloudPatient::KindDownloadStopped; }));
    EXPECT_EQ(fakeRequests("", "u7_999"), 2 * asked) << "queued again once";
}

TEST_F(CloudPatientPageTest, TooLittleTrafficRefusesAndLeavesNoRow)
{
    threePatients();
    allowance(4096, 1023);
    openPage();
    ASSERT_TRUE(until([&] { return rows().size() == 3 && !page->getChildByName("cloudinfoWait"); }));
    clickButton("btnCloud");
    EXPECT_EQ(messageText(), text("cloud_no_flow"));
    EXPECT_EQ(onScene<cloudLink>(), nullptr);
    // A link that reaches the page anyway: the service refuses, no row.
    NSUI::NSNotificationCenter::getInstance()->postString(nullptr, NOTIFY_CLOUD_LINK_ACTION, linkOf("u9_5_100"), page,
                                                          true);
    step(3);
    EXPECT_EQ(rows().size(), 3u);
    EXPECT_EQ(serviceMessages.size(), 1u);
    EXPECT_TRUE(service->getDownloadList().empty());
}

TEST_F(CloudPatientPageTest, RemovingACloudPatientAsksFirst)
{
    threePatients();
    fakes::writeFile(fake->objectPath(kBucket, "u7_301"), "x");
    openPage();
    ASSERT_TRUE(until([&] { return rows().size() == 3 && !page->getChildByName("cloudinfoWait"); }));
    Row* carl = patientRow("DOE^CARL");
    ASSERT_NE(carl, nullptr);
    touchRow(carl, 100);
    clickButton("btnDel");
    appleMenu* menu = onScene<appleMenu>();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title, "DOE^CARL");
    EXPECT_GT(menu->getLocalZOrder(), window->getLocalZOrder()) << "the question lies above the page";
    // "Cancel" removes nothing.
    clickCell(menu->getListView()->cellAtIndex(1));
    step(30);
    EXPECT_EQ(onScene<appleMenu>(), nullptr);
    EXPECT_EQ(rows().size(), 3u);
    EXPECT_EQ(fakeRequests("DELETE", "u7_301"), 0u);

    // "Delete": the patient's series go, and its row.
    touchRow(carl, 100);
    clickButton("btnDel");
    menu = onScene<appleMenu>();
    ASSERT_NE(menu, nullptr);
    // A row that comes in meanwhile changes nothing about which one goes.
    page->getTable()->insertItem(0, Row::create());
    clickCell(menu->getListView()->cellAtIndex(0));
    ASSERT_TRUE(until([&] { return patientRow("DOE^CARL") == nullptr; }));
    EXPECT_NE(patientRow("DOE^ANNA"), nullptr);
    EXPECT_NE(patientRow("ROE^BERT"), nullptr);
    ASSERT_TRUE(until([&] { return fakeRequests("DELETE", "u7_301") == 1; }));
    EXPECT_EQ(fakeRequests("DELETE", "u7_1"), 0u);
    EXPECT_EQ(fakeRequests("DELETE", "u7_2"), 0u);

    // An answer the page did not ask for removes nothing.
    auto* data = new ossDBTableData();
    auto* table = new NSUI::NSDBDataModel();
    for (int cell = 0; cell < 18; ++cell) table->addValue(cell == 16 ? "u7_101" : "1");
    table->commitRow();
    data->buffer = table;
    data->text = R"({"tag":"remove","patientID":"1"})";
    NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_CLOUD_STUDIES_READY, data, 0, true);
    data->release();
    step(30);
    EXPECT_NE(patientRow("DOE^ANNA"), nullptr);
    EXPECT_EQ(fakeRequests("DELETE", "u7_101"), 0u);
}

TEST_F(CloudPatientPageTest, DeletingAJobRowCancelsItAtOnce)
{
    threePatients();
    openPage();
    ASSERT_TRUE(until([&] { return rows().size() == 3 && !page->getChildByName("cloudinfoWait"); }));
    pasteLink(linkOf("u7_999_100"));
    ASSERT_EQ(rows().size(), 4u);
    touchRow(rows()[0], 100);
    clickButton("btnDel");
    EXPECT_EQ(onScene<appleMenu>(), nullptr) << "no question for a job";
    EXPECT_EQ(rows().size(), 3u);
    EXPECT_TRUE(service->getDownloadList().empty());
}

TEST_F(CloudPatientPageTest, SharingAPatientCopiesALinkOfItsSeriesOnly)
{
    threePatients();
    openPage();
    ASSERT_TRUE(until([&] { return rows().size() == 3 && !page->getChildByName("cloudinfoWait"); }));
    cocos2d::Device::setClipBoardText("before");
    clickButton("btnShare");
    EXPECT_EQ(messageText(), text("cloud_noseries")) << "nothing selected";
    touchRow(patientRow("DOE^ANNA"), 100);
    clickButton("btnShare");
    ASSERT_TRUE(until([&] { return onScene<cloudLink>() != nullptr; }));
    const std::string copied = cocos2d::Device::getClipBoardText();
    const std::string prefix = stub->baseUrl() + "/l.php?";
    ASSERT_EQ(copied.compare(0, prefix.size(), prefix), 0) << copied;
    EXPECT_EQ(unb64(copied.substr(prefix.size())), "u7_101_2048,u7_102_2049");
    EXPECT_FALSE(page->getChildByName("cloudShareWait"));
}

TEST_F(CloudPatientPageTest, SyncShowsItsSpinnerAndAFailedCycle)
{
    threePatients();
    openPage();
    ASSERT_TRUE(until([&] { return rows().size() == 3 && !page->getChildByName("cloudinfoWait"); }));
    EXPECT_FALSE(visible("txtSyncFlag"));
    stub->knobs(R"({"reset": true, "faults": {"/cloudlink/sync.php": {"kind": "http_status", "value": 500}}})");
    clickButton("btnSync");
    EXPECT_NE(page->getChildByName("cloudSyncWait"), nullptr);
    clickButton("btnSync");
    ASSERT_TRUE(until([&] { return !page->getChildByName("cloudSyncWait"); }));
    EXPECT_EQ(stubPosts("/cloudlink/sync.php"), 1u) << "the second press sent nothing";
    EXPECT_TRUE(visible("txtSyncFlag"));

    stub->knobs(R"({"reset": true})");
    clickButton("btnSync");
    ASSERT_TRUE(until([&] { return !page->getChildByName("cloudSyncWait"); }));
    EXPECT_FALSE(visible("txtSyncFlag"));
    // The good cycle applied the server's list; the page lists what the
    // cloud database now holds.
    const std::string valid = sqlite(cloudFile(), "select count(*) from patient where valid=1");
    ASSERT_TRUE(until([&] { return std::to_string(rows().size()) + "\n" == valid; }, 300)) << valid;

    // A failed or refused web answer shows the connection message for 2 s.
    for (bool succeeded : {false, true}) {
        clearMessage();
        NSUI::UIHttpResponse* response = NSUI::UIHttpResponse::create();
        response->succeeded = succeeded;
        response->responseCode = succeeded ? 404 : -1;
        page->onHttpResponse(response);
        EXPECT_EQ(messageText(), text("cloud_failed_conn"));
        step(100);
        EXPECT_EQ(messageText(), text("cloud_failed_conn"));
        step(30);
        EXPECT_TRUE(messageText().empty());
    }
    clearMessage();
    NSUI::UIHttpResponse* good = NSUI::UIHttpResponse::create();
    good->succeeded = true;
    good->responseCode = 200;
    page->onHttpResponse(good);
    EXPECT_TRUE(messageText().empty());
}

TEST_F(CloudPatientPageTest, RowsAreDrawnAlignedWithTheirIconsAndProgress)
{
    Row* job = nullptr;
    ASSERT_NO_FATAL_FAILURE(stoppedDownload(job));
    // Half the unzip step of the download: the bar spans half the cell.
    std::string progress = "{}";
    UIJson::setJsonValue(progress, "ossCommand", "download");
    UIJson::setJsonValue(progress, "commandIndex", std::to_string(job->commandIndex));
    auto* data = new NSUI::NSNotificationData();
    data->text = progress;
    data->intValue = 50;
    NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_CLOUD_ZIP_PROGRESS, data, 0, true);
    data->release();
    step(2);
    EXPECT_EQ(job->status, text("cloud_status2"));
    EXPECT_FLOAT_EQ(job->progress, 0.5f);
    NSUI::NSTableViewCell* cell = page->getTable()->cellAtIndex(0);
    ASSERT_NE(cell, nullptr);
    auto* bar = dynamic_cast<NSUI::NSProgress*>(cell->getChildByTag(cloudPatient::kProgressTag));
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_FLOAT_EQ(bar->getBoundingBox().size.width, page->getContentSize().width / 2);

    std::unique_ptr<cocos2d::Image> image = frame("cloud-patients.png");
    ASSERT_TRUE(image);
    const float width = page->getContentSize().width;
    // The bar along the job row's bottom: red up to half the width, not beyond.
    const Vec2 barAt = cell->convertToWorldSpace(Vec2(0, 3));
    const cocos2d::Color3B left = pixel(*image, int(barAt.x + width / 4), int(barAt.y));
    const cocos2d::Color3B right = pixel(*image, int(barAt.x + width * 3 / 4), int(barAt.y));
    EXPECT_TRUE(left.r > 180 && left.g < 120) << int(left.r) << "," << int(left.g) << "," << int(left.b);
    EXPECT_FALSE(right.r > 180 && right.g < 120) << int(right.r) << "," << int(right.g) << "," << int(right.b);
    // Every row's icon sits in the icon column at the row's middle, and its
    // name is drawn dark on white at the row's left.
    for (int64_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        NSUI::NSTableViewCell* shown = page->getTable()->cellAtIndex(i);
        ASSERT_NE(shown, nullptr);
        Node* icon = shown->getChildByTag(cloudPatient::kCellLayoutTag)->getChildByName("cmd");
        const Vec2 centre =
            icon->convertToWorldSpace(Vec2(icon->getContentSize().width / 2, icon->getContentSize().height / 2));
        const Vec2 rowMiddle = shown->convertToWorldSpace(Vec2(width - 32, cloudPatient::kRowHeight / 2));
        EXPECT_NEAR(centre.x, rowMiddle.x, 0.5);
        EXPECT_NEAR(centre.y, rowMiddle.y, 0.5);
        int blue = 0, dark = 0;
        for (int dx = -16; dx <= 16; ++dx)
            for (int dy = -16; dy <= 16; ++dy) {
                const cocos2d::Color3B p = pixel(*image, int(centre.x) + dx, int(centre.y) + dy);
                blue += p.b > 180 && p.r < 120;
            }
        EXPECT_GT(blue, 20) << "the icon is drawn";
        auto* name = dynamic_cast<cocos2d::ui::Text*>(
            shown->getChildByTag(cloudPatient::kCellLayoutTag)->getChildByName("name"));
        ASSERT_NE(name, nullptr);
        const cocos2d::Rect box = name->getBoundingBox();
        const Vec2 origin = name->getParent()->convertToWorldSpace(box.origin);
        for (int x = int(origin.x); x < int(origin.x + box.size.width); ++x)
            for (int y = int(origin.y); y < int(origin.y + box.size.height); ++y) {
                const cocos2d::Color3B p = pixel(*image, x, y);
                dark += p.r < 100 && p.g < 100 && p.b < 120;
            }
        EXPECT_GT(dark, 30) << "the name is legible";
    }
}

// The database worker answers in the order it was asked. Here it is kept
// busy applying u7's sync answer (the storage holds back the existence tests,
// as a slow storage does) while the page is opened for u7, closed, and opened
// again after u8 logged in: u7's answers arrive at u8's page first. u8's page
// shows u8's patient and allowance only, and no removal can reach u8's
// objects through a row of u7's list (row ids are per user: both users'
// first patients are row 1).
TEST_F(CloudPatientPageTest, AnswersAskedForAnotherUserAreNotShownNorActedOn)
{
    threePatients();  // u7: DOE^ANNA (id 1), ROE^BERT (id 2), DOE^CARL (id 3)
    for (const char* name : {"u7_101", "u7_102", "u7_201", "u7_301"}) {
        fs::create_directories(fs::path(fake->objectPath(kBucket, name)).parent_path());
        ASSERT_TRUE(fakes::writeFile(fake->objectPath(kBucket, name), "x"));
    }
    {
        cloudSeriesRecord r = record("1.2.8.1", "u8_501", 4096, "1.2.8", "1");
        r.text[cloudSeriesRecord::kPatientName] = "EVE^EIGHT";
        r.text[cloudSeriesRecord::kHospitalPatientId] = "E8";
        int patient = 0;
        ASSERT_TRUE(database->addSeries("u8", r, patient, true, false, 0));
        ASSERT_EQ(patient, 1);
        sqlite(home + "/writable/vo/cloud/cloudDB_u8", "update cloud_info set space=2048,flow=2048");
        ASSERT_TRUE(fakes::writeFile(fake->objectPath(kBucket, "u8_501"), "y"));
        NSUI::UILocalConfig::setLocalConfig("oss_cloud_isready_u8", "1");
    }
    database->close();

    ASSERT_TRUE(fake->knobs(R"({"hold_heads": true})"));
    service->beginSync("u7");
    ASSERT_TRUE(until([&] { return !fake->waitingHeads().empty(); }));

    openPage();
    EXPECT_NE(page->getChildByName("waitQueryPatient"), nullptr);
    scene->removeChild(window);
    page = nullptr;
    step(2);
    logIn("u8");
    openPage();
    ASSERT_EQ(page->getUserId(), "u8");

    ASSERT_TRUE(fake->knobs(R"({"hold_heads": false})"));
    ASSERT_TRUE(until([&] { return !service->isSyncing(); }));
    ASSERT_TRUE(
        until([&] { return !page->getChildByName("waitQueryPatient") && !page->getChildByName("cloudinfoWait"); }));
    step(60);
    EXPECT_EQ(names(), (std::vector<std::string>{"EVE^EIGHT"}));
    EXPECT_EQ(labelText("cloudinfo_space"), text("cloud_capacity") + "2.0 MB");

    // Removing the one patient listed removes u8's own object, and nothing of u7's.
    Row* eve = patientRow("EVE^EIGHT");
    ASSERT_NE(eve, nullptr);
    touchRow(eve, 100);
    clickButton("btnDel");
    appleMenu* menu = onScene<appleMenu>();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title, "EVE^EIGHT");
    clickCell(menu->getListView()->cellAtIndex(0));
    ASSERT_TRUE(until([&] { return fakeRequests("DELETE", "u8_501") == 1; }));
    step(30);
    EXPECT_EQ(fakeRequests("DELETE", "u7_"), 0u);
    EXPECT_TRUE(rows().empty());
}

// Each answer of the cloud database that names another user, and each
// answer to a question this page did not ask, changes nothing on the page;
// the same answer for the page's own user does.
TEST_F(CloudPatientPageTest, AnswersForAnotherUserOrAnotherAskerChangeNothing)
{
    threePatients();
    NSUI::UILocalConfig::setLocalConfig("oss_cloud_isready_u7", "0");
    openPage();
    ASSERT_TRUE(visible("txtMsg"));
    ASSERT_EQ(labelText("txtMsg"), text("cloud_status13"));
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    // "The cloud is ready" for u8 is not u7's.
    ossDBPostData::post(nullptr, NOTIFY_CLOUD_READY, "", "u8");
    step(30);
    EXPECT_TRUE(visible("txtMsg"));
    EXPECT_TRUE(rows().empty());
    NSUI::UILocalConfig::setLocalConfig("oss_cloud_isready_u7", "1");
    ossDBPostData::post(nullptr, NOTIFY_CLOUD_READY, "", "u7");
    ASSERT_TRUE(until([&] { return rows().size() == 3 && !page->getChildByName("cloudinfoWait"); }));
    EXPECT_FALSE(visible("txtMsg"));
    const std::vector<std::string> listed = names();
    const std::string space = labelText("cloudinfo_space");
    const std::string anna = sqlite(cloudFile(), "select id from patient where patientIDHospital='A1'");
    const std::string annaId = anna.substr(0, anna.size() - 1);

    // u8's allowance, patients and removed patient.
    ossDBPostData::post(nullptr, NOTIFY_CLOUD_INFO, R"({"space":"9","flow":"9","userid":"u8"})", "u8");
    auto* list = new ossDBTableData();
    list->userId = "u8";
    list->buffer = new NSUI::NSDBDataModel();
    for (const char* cell : {"9", "H9", "STRANGER^U8", "", "", "2024-01-01 00:00:09"}) list->table()->addValue(cell);
    list->table()->commitRow();
    centre->postNotification(nullptr, NOTIFY_CLOUD_PATIENTS_READY, list, 0, true);
    list->release();
    ossDBPostData::post(nullptr, NOTIFY_CLOUD_PATIENT_REMOVED, annaId, "u8");
    // A share answer for u7 that this page did not ask for.
    cocos2d::Device::setClipBoardText("before");
    auto* share = new ossDBTableData();
    share->userId = "u7";
    share->text = R"({"patientID":")" + annaId + R"(","userid":"u7","tag":"share","request":"999999"})";
    share->buffer = new NSUI::NSDBDataModel();
    for (int cell = 0; cell < 18; ++cell) share->table()->addValue(cell == 16 ? "u7_101" : "1");
    share->table()->commitRow();
    centre->postNotification(nullptr, NOTIFY_CLOUD_STUDIES_READY, share, 0, true);
    share->release();
    // The end of u8's upload, whose job row every page lists.
    Row* job = Row::create();
    job->kind = cloudPatient::KindWorking;
    job->commandIndex = 77;
    job->name = "UPLOADED^U8";
    page->getTable()->insertItem(0, job);
    centre->postString(nullptr, NOTIFY_CLOUD_JOB_DONE,
                       R"({"userid":"u8","commandIndex":"77","ossCommand":"upload","localPatientID":"9"})", nullptr,
                       true);
    step(30);
    EXPECT_EQ(names(), listed) << "u8's rows are not listed, u7's stay";
    EXPECT_EQ(labelText("cloudinfo_space"), space);
    EXPECT_EQ(onScene<cloudLink>(), nullptr);
    EXPECT_EQ(cocos2d::Device::getClipBoardText(), "before");

    // The same for u7.
    ossDBPostData::post(nullptr, NOTIFY_CLOUD_INFO, R"({"space":"9","flow":"9","userid":"u7"})", "u7");
    ossDBPostData::post(nullptr, NOTIFY_CLOUD_PATIENT_REMOVED, annaId, "u7");
    step(30);
    EXPECT_EQ(labelText("cloudinfo_space"), text("cloud_capacity") + "9 KB");
    EXPECT_EQ(patientRow("DOE^ANNA"), nullptr);
}

// The import describes a series as folder, patient ID, name, sex and birth
// date joined by ","; a name holding a comma still gives the folder.
TEST_F(CloudPatientPageTest, ADownloadedSeriesOfANameWithCommasOpensFromItsRow)
{
    threePatients();
    const int64_t size = storeSeriesObject("u7_555", "DOE,JOHN", "C55");
    openPage();
    ASSERT_TRUE(until([&] { return rows().size() == 3 && !page->getChildByName("cloudinfoWait"); }));
    pasteLink(linkOf("u7_555_" + std::to_string(size)));
    ASSERT_EQ(rows().size(), 4u);
    Row* job = rows()[0];
    ASSERT_TRUE(until([&] {
        return job->kind == cloudPatient::KindDownloaded || job->kind == cloudPatient::KindDownloadStopped;
    }));
    ASSERT_EQ(job->kind, cloudPatient::KindDownloaded) << job->status;
    const std::string folder = store->getDicomFolder() + job->viewerArg;
    EXPECT_TRUE(fs::is_directory(folder)) << "the row's series folder " << folder;
    EXPECT_EQ(job->viewerArg.rfind("DOE,JOHN_C55/", 0), 0u) << job->viewerArg;
    EXPECT_EQ(job->status.rfind(text("cloud_status4") + "C55 DOE,JOHN ", 0), 0u) << job->status;
    touchRow(job, page->getTable()->getContentSize().width - 20);
    EXPECT_EQ(opened, (std::vector<std::string>{job->viewerArg}));
}

// A stopped download whose entry the service has dropped (its object was
// removed meanwhile) starts a new job when retried, as the cloud study page
// does, instead of waiting for a job that is never queued.
TEST_F(CloudPatientPageTest, RetryingADownloadWhoseEntryWasDroppedStartsANewJob)
{
    Row* job = nullptr;
    ASSERT_NO_FATAL_FAILURE(stoppedDownload(job));
    const int first = job->commandIndex;
    const size_t asked = fakeRequests("", "u7_999");
    service->queueRemove("u7", "u7_999", "999", "999", "999");
    ASSERT_TRUE(service->getDownloadList().empty());
    touchRow(job, page->getTable()->getContentSize().width - 20);
    ASSERT_EQ(service->getDownloadList().size(), 1u) << "a new job";
    EXPECT_NE(job->commandIndex, first);
    EXPECT_EQ(service->getDownloadList()[0]->commandIndex, std::to_string(job->commandIndex));
    EXPECT_EQ(service->getDownloadList()[0]->objectName, "u7_999");
    ASSERT_TRUE(until([&] { return job->kind == cloudPatient::KindDownloadStopped; }));
    EXPECT_GT(fakeRequests("", "u7_999"), asked);
}

// The cloud study page opened from a patient goes when the login changes
// (a logout the server forced, or another user's login): it showed the
// studies of the user before, and could download, share and remove them.
TEST_F(CloudPatientPageTest, AChangeOfLoginClosesTheStudyPage)
{
    threePatients();
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    for (const std::string next : {"", "u8"}) {
        SCOPED_TRACE("logged in next: '" + next + "'");
        logIn("u7");
        openPage();
        ASSERT_TRUE(until([&] { return rows().size() == 3 && !page->getChildByName("cloudinfoWait"); }));
        touchRow(patientRow("DOE^ANNA"), page->getTable()->getContentSize().width - 20);
        ASSERT_NE(studyPage(), nullptr);
        ASSERT_TRUE(until([&] { return studyPage()->getTable()->getRowCount() > 0; }));
        // A login state that leaves the user as it was keeps it.
        centre->postInt(nullptr, NOTIFY_LOGIN_STATE, 1, nullptr, true);
        step(3);
        EXPECT_NE(studyPage(), nullptr);
        logIn(next);
        centre->postInt(nullptr, NOTIFY_LOGIN_STATE, next.empty() ? -1 : 1, nullptr, true);
        step(3);
        EXPECT_EQ(page->getUserId(), next);
        EXPECT_EQ(studyPage(), nullptr);
        window->removeFromParent();
        step(2);
    }
}

}  // namespace
