// The local server page, the tag list and the task list in a real window,
// with the data service and its storage service running on 4587 inside the
// case's private network namespace. Clicks are injected as touches; DCMTK's
// echoscu and storescp are the peers. Each page saves a screenshot in
// shots/.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "cocos2d.h"
#include "headless_director.h"
#include "medlink/dcmSDK.h"
#include "nsui/UILocalConfig.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "scratch.h"
#include "shell/config/AppConfig.h"
#include "shell/config/appNotificationIds.h"
#include "shell/config/usageEvents.h"
#include "store/discovery/sniffer.h"
#include "store/pages/dcmConfig.h"
#include "store/pages/dcmInfoList.h"
#include "store/pages/dcmSend.h"
#include "store/pages/dcmTaskList.h"
#include "store/pages/pageSupport.h"
#include "store/service/dataService.h"
#include "ui/CocosGUI.h"

using cocos2d::Director;
using cocos2d::Node;
using cocos2d::Vec2;

namespace {

constexpr int kW = 960;
constexpr int kH = 640;
const std::string kSamples = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";

bool runQuiet(const std::vector<std::string>& argv, int timeoutMs = 20000)
{
    testsupport::ProcessOptions options;
    options.timeoutMs = timeoutMs;
    options.mergeStderr = true;
    return testsupport::runProcess(argv, options).ok();
}

// An observer of one id that counts posts and keeps the last text.
class Recorder : public cocos2d::Ref {
public:
    explicit Recorder(int id)
    {
        NSUI::NSNotificationCenter::getInstance()->addObserver(
            this, nullptr,
            [this](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData* data) {
                ++count;
                texts.push_back(data ? data->text : std::string());
            },
            id);
    }
    ~Recorder() override
    {
        if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) centre->removeObserver(this);
    }
    int count = 0;
    std::vector<std::string> texts;
};

class PagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = testsupport::makeScratchDir("store_pages");
        auto* files = cocos2d::FileUtils::getInstance();
        files->setWritablePath(home + "/");
        director = Director::getInstance();
        // One window for every case of the process.
        if (!director->getOpenGLView()) {
            auto* view = cocos2d::GLViewImpl::createWithMode("pages", cocos2d::Rect(0, 0, kW, kH),
                                                             cocos2d::RenderMode::Offscreen);
            ASSERT_NE(view, nullptr) << "run under xvfb-run";
            director->setOpenGLView(view);
            view->setDesignResolutionSize(kW, kH, cocos2d::ResolutionPolicy::FIXED_HEIGHT);
        }
        director->setFixedDeltaTime(1.0f / 60);
        const std::string resources = std::string(ORVEXA_SOURCE_DIR) + "/resources/";
        std::vector<std::string> paths{resources + "res/pad/", resources, resources + "uitool/"};
        // A case's own "config.ini" comes first.
        if (!configText.empty()) {
            std::filesystem::create_directories(home + "/config");
            std::ofstream(home + "/config/config.ini") << configText;
            paths.insert(paths.begin(), home + "/config/");
        }
        files->setSearchPaths(paths);
        cocos2d::SpriteFrameCache::getInstance()->addSpriteFramesWithFile("uitool/uitool.plist");
        // Fresh tables for every case (its own "config.ini" may differ).
        AppConfig::destroyInstance();
        AppConfig::getInstance()->loadTables();
        scene = cocos2d::Scene::create();
        if (director->getRunningScene())
            director->replaceScene(scene);
        else
            director->runWithScene(scene);
        director->stepFrames(1);
        ASSERT_EQ(director->getRunningScene(), scene);
        dataService::registerCallbacks();
        dataService::getInstance()->setStorePort("4587");
        usageEvents::setSink([this](int type, const std::string& value) {
            usage.push_back(std::to_string(type) + ":" + value);
        });
    }
    void TearDown() override
    {
        if (scene) scene->removeAllChildren();
        step(3);
        NSUI::sniffer::destroyInstance();
        dataService::destroyInstance();
        step(3);
        usageEvents::setSink(nullptr);
        testsupport::removeTree(home);
    }

    void step(int frames = 1)
    {
        for (int i = 0; i < frames; ++i) director->stepFrames(1);
    }
    // Steps frames, letting real time pass, until the condition holds; false
    // after about maxFrames frames 5 ms apart. The frames come 1 ms apart
    // (five times as many of them): conditions counted in frames, such as
    // the restart's stages, then hold without the pauses, and the workers
    // and peers still get the same real time before the case gives up.
    bool stepUntil(const std::function<bool()>& condition, int maxFrames = 3000)
    {
        return testsupport::stepUntil(condition, maxFrames * 5, 1);
    }
    // A click in the middle of the node, as the window reports it; handled
    // before press returns, with no frame stepped.
    void press(Node* node)
    {
        ASSERT_NE(node, nullptr);
        const cocos2d::Size size = node->getContentSize();
        const Vec2 at = node->convertToWorldSpace(Vec2(size.width / 2, size.height / 2));
        auto* view = director->getOpenGLView();
        view->injectTouch(cocos2d::GLView::TouchPhase::BEGAN, 0, at.x, kH - at.y);
        view->injectTouch(cocos2d::GLView::TouchPhase::ENDED, 0, at.x, kH - at.y);
    }
    // The same, then one frame.
    void click(Node* node)
    {
        press(node);
        step();
    }
    // The node at 127.0.0.1:port verified on the send page, its row chosen
    // and the send started: one task in the data service's list.
    void sendToVerifiedNode(dcmSend* page, const std::string& port, const std::string& name)
    {
        page->onNodeVerified("{\"ok\":\"1\",\"ip\":\"127.0.0.1\",\"port\":\"" + port + "\",\"name\":\"" + name +
                             "\",\"appid\":\"127.0.0.1-" + port + "\"}");
        step(2);
        NSUI::NSListView* nodes = page->getTableView();
        int64_t index = -1;
        for (int64_t i = 0; i < nodes->getRowCount(); ++i) {
            auto* row = dynamic_cast<dcmNodeObject*>(nodes->getRowData(i));
            if (row && row->appid == "127.0.0.1-" + port) index = i;
        }
        ASSERT_GE(index, 0);
        ASSERT_NE(nodes->cellAtIndex(index), nullptr);
        click(nodes->cellAtIndex(index));
        page->sendToSelected();
        ASSERT_EQ(dataService::getInstance()->getSendList().size(), 1u);
    }
    static std::string textOf(Node* root, const std::string& name)
    {
        auto* label = dynamic_cast<cocos2d::ui::Text*>(root->getChildByNameDeep(name));
        return label ? label->getString() : std::string("<none>");
    }
    static std::string titleOf(Node* root, const std::string& name)
    {
        auto* button = dynamic_cast<cocos2d::ui::Button*>(root->getChildByNameDeep(name));
        return button ? button->getTitleText() : std::string("<none>");
    }
    std::string messageText()
    {
        return textOf(scene, "messageBox.text");
    }
    void shoot(const std::string& name)
    {
        step(2);
        std::unique_ptr<cocos2d::Image> frame(director->readFramePixels());
        ASSERT_TRUE(frame);
        const std::string folder = std::string(ORVEXA_BINARY_DIR) + "/tests/store_pages/shots";
        std::filesystem::create_directories(folder);
        frame->saveToFile(folder + "/" + name, true);
    }
    bool echoStore() { return runQuiet({"echoscu", "-to", "5", "-aec", "zantivex", "127.0.0.1", "4587"}); }

    std::string home;
    std::string configText;  // set before SetUp: the case's "config.ini"
    Director* director = nullptr;
    cocos2d::Scene* scene = nullptr;
    std::vector<std::string> usage;
};

// ---------------------------------------------------------------------------
// Tag list

// The element lines of dcmdump (items and delimiters left out).
int dumpElementCount(const std::string& path)
{
    auto dump = testsupport::runProcess({"dcmdump", "-q", path});
    int count = 0;
    size_t start = 0;
    while (start < dump.output.size()) {
        size_t end = dump.output.find('\n', start);
        if (end == std::string::npos) end = dump.output.size();
        const std::string line = dump.output.substr(start, end - start);
        start = end + 1;
        const size_t at = line.find_first_not_of(' ');
        if (at != std::string::npos && line.compare(at, 1, "(") == 0 && line.compare(at, 5, "(fffe") != 0) ++count;
    }
    return count;
}

dcmInfoList* openTagList(cocos2d::Scene* scene, const std::string& path)
{
    auto* window = dcmInfoList::createWindow();
    if (!window) return nullptr;
    auto* page = dynamic_cast<dcmInfoList*>(window->getChildByNameDeep("dcmInfo"));
    if (page) page->setFilePath(path);
    scene->addChild(window);
    return page;
}

TEST_F(PagesTest, TagListShowsEveryElementPrivateOnesLastAndShortDescriptions)
{
    for (const char* name : {"CT_small.dcm", "rtstruct.dcm"}) {
        const std::string path = kSamples + name;
        dcmInfoList* page = openTagList(scene, path);
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(stepUntil([page] { return page->isFilled(); })) << name;
        NSUI::NSListView* table = page->getTable();
        ASSERT_NE(table, nullptr);
        const int expected = dumpElementCount(path);
        ASSERT_GT(expected, 20);
        EXPECT_EQ(table->getRowCount(), expected) << name;
        // Private rows (odd group) after all others; descriptions cut to 20.
        bool seenPrivate = false, sawNested = false, sawCut = false;
        for (int64_t i = 0; i < table->getRowCount(); ++i) {
            auto* row = dynamic_cast<dcmInfoList::listObject*>(table->getRowData(i));
            ASSERT_NE(row, nullptr);
            const std::string tag = row->tag.substr(row->tag.find('('));
            const bool isPrivate = (std::stoi(tag.substr(1, 4), nullptr, 16) & 1) == 1;
            if (isPrivate) seenPrivate = true;
            EXPECT_FALSE(seenPrivate && !isPrivate) << name << " row " << i << " " << row->tag;
            EXPECT_LE(row->intro.size(), 20u);
            if (row->tag[0] == '>') sawNested = true;
            if (row->intro.size() == 20) sawCut = true;
            if (row->tag == "(0008,0060)") {
                EXPECT_EQ(row->intro, "Modality");
            }
        }
        EXPECT_TRUE(sawCut) << name << ": some dictionary names are longer than 20";
        if (std::string(name) == "rtstruct.dcm") {
            EXPECT_TRUE(sawNested);
        } else {
            EXPECT_TRUE(seenPrivate) << "CT_small carries private elements";
            // Cells show the rows' texts.
            auto* cell = table->cellAtIndex(0);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(textOf(cell, "tag"), "(0002,0000)");
            shoot("tag-list.png");
        }
        click(page->getChildByNameDeep("btn_back"));
        step(2);
        EXPECT_EQ(scene->getChildByNameDeep("dcmInfo"), nullptr) << "the page closes";
    }
}

TEST_F(PagesTest, TagListOfAShortPathIsEmptyAndClosingAtOnceWaitsForTheReader)
{
    dcmInfoList* page = openTagList(scene, "ab");
    ASSERT_NE(page, nullptr);
    step(5);
    EXPECT_TRUE(page->isFilled());
    EXPECT_EQ(page->getTable()->getRowCount(), 0);
    scene->removeAllChildren();
    step();
    // Closed at once, while its reader has just started: the removal waits
    // for the reading.
    page = openTagList(scene, kSamples + "CT_small.dcm");
    ASSERT_NE(page, nullptr);
    page->retain();
    EXPECT_FALSE(page->isFilled());
    scene->removeAllChildren();
    EXPECT_TRUE(page->finished.load()) << "cleanup returned before the reader ended";
    page->release();
    step(3);
}

TEST(PageText, ByteCutsKeepWholeCharacters)
{
    struct Case {
        std::string text;
        size_t bytes;
        std::string expected;
    } cases[] = {
        {"ReferencedImageSequenceX", 20, "ReferencedImageSeque"},
        {"Exactly twenty bytes", 20, "Exactly twenty bytes"},
        {"short", 20, "short"},
        {"abcdefghij\xc3\xa9", 11, "abcdefghij"},  // é at bytes 11 and 12
        {"abcdefghi\xc3\xa9z", 11, "abcdefghi\xc3\xa9"},
        {"\xe6\x97\xa5\xe6\x9c\xac", 5, "\xe6\x97\xa5"},
        {"", 20, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(storePages::cutUtf8(c.text, c.bytes), c.expected) << c.text;
}

// ---------------------------------------------------------------------------
// Task list

dcmTaskList* openTaskList(cocos2d::Scene* scene)
{
    auto* window = dcmTaskList::createWindow();
    if (!window) return nullptr;
    scene->addChild(window);
    return dynamic_cast<dcmTaskList*>(window->getChildByNameDeep("dcmTask"));
}

dcmSendingObject* queueSend(const std::string& name, const std::string& port, const std::string& folder)
{
    auto* task = dcmSendingObject::create();
    task->address = "127.0.0.1";
    task->port = port;
    task->nodeName = name;
    task->folder = folder;
    task->description = "CT series of " + name;
    dataService::getInstance()->addSendTask(task);
    return task;
}

std::vector<std::string> retrieveTexts(const std::string& seriesUID, const std::string& port)
{
    return {"127.0.0.1", port, "ORTHANC", "", "1.2.3", seriesUID, "/tmp/none/", "Doe^Jane", "5", "CT"};
}

void startRetrieve(const std::vector<std::string>& t)
{
    dataService::getInstance()->getObject.getSeriesByUID(t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(),
                                                         t[4].c_str(), t[5].c_str(), t[6].c_str(), t[7].c_str(),
                                                         t[8].c_str(), t[9].c_str());
}

TEST_F(PagesTest, TaskListWithoutTasksShowsOnlyTheEmptyPicture)
{
    dcmTaskList* page = openTaskList(scene);
    ASSERT_NE(page, nullptr);
    step(2);
    EXPECT_FALSE(page->getTable()->isVisible());
    Node* empty = page->getChildByName("noPicture");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    shoot("task-list.png");
    click(page->getChildByNameDeep("btn_back"));
    EXPECT_EQ(scene->getChildByNameDeep("dcmTask"), nullptr);
    EXPECT_EQ(usage, std::vector<std::string>{"10:"});
}

TEST_F(PagesTest, TaskListFollowsProgressAndRefusesToDeleteRunningTasks)
{
    // Two sends (no folder: the service never starts them) and a failed
    // retrieve (nothing listens on 11199).
    dcmSendingObject* first = queueSend("ORTHANC", "4242", "");
    dcmSendingObject* second = queueSend("", "11120", "");
    Recorder failures(NOTIFY_DCM_MSG_TYPE10);
    const auto texts = retrieveTexts("1.2.3.4.5", "11199");
    startRetrieve(texts);
    ASSERT_TRUE(stepUntil([&] { return failures.count == 1; }));
    dcmTaskList* page = openTaskList(scene);
    ASSERT_NE(page, nullptr);
    NSUI::NSListView* table = page->getTable();
    ASSERT_EQ(table->getRowCount(), 3);
    EXPECT_EQ(table->getRowData(0), first);
    EXPECT_EQ(table->getRowData(1), second);
    auto* retrieve = dynamic_cast<dcmGetingObject*>(table->getRowData(2));
    ASSERT_NE(retrieve, nullptr);
    EXPECT_EQ(retrieve->state, 3);
    step();
    EXPECT_EQ(textOf(table->cellAtIndex(0), "ip"), "ORTHANC---127.0.0.1");
    EXPECT_EQ(textOf(table->cellAtIndex(1), "ip"), "127.0.0.1");
    EXPECT_EQ(textOf(table->cellAtIndex(0), "ratio"), "Sending ");
    EXPECT_EQ(textOf(table->cellAtIndex(2), "ip"), "Doe^Jane");
    EXPECT_EQ(textOf(table->cellAtIndex(2), "path"), "5(CT)");
    EXPECT_TRUE(table->cellAtIndex(2)->getChildByNameDeep("dcmNodeSend_retry")->isVisible());
    EXPECT_FALSE(table->cellAtIndex(2)->getChildByNameDeep("ratio")->isVisible());

    // A send at 42.6 %.
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    auto* progress = NSUI::NSNotificationData::create();
    progress->intValue3 = first->getTaskId();
    progress->floatValue = 42.6f;
    centre->postNotification(nullptr, NOTIFY_DCM_TASK_PROGRESS, progress, 0, true);
    step(2);
    EXPECT_EQ(first->state, 1);
    EXPECT_EQ(textOf(table->cellAtIndex(0), "ratio"), "Sending 43%");
    EXPECT_FALSE(table->cellAtIndex(0)->getChildByNameDeep("dcmNodeSend_retry")->isVisible());

    // The failed retrieve is retried with its ten texts; the second failure
    // carries them again.
    press(table->cellAtIndex(2)->getChildByNameDeep("dcmNodeSend_retry"));
    EXPECT_EQ(retrieve->state, 0);
    ASSERT_TRUE(stepUntil([&] { return failures.count == 2; }));
    std::string joined;
    for (size_t i = 0; i < texts.size(); ++i) joined += (i ? "," : "") + texts[i];
    EXPECT_EQ(failures.texts[1], joined);
    step(2);
    EXPECT_EQ(retrieve->state, 3) << "the second failure marks the row again";

    // Retrieve progress: 10 remaining of 40 is 75 % and the total shows.
    auto* got = NSUI::NSNotificationData::create();
    got->text = "1.2.3.4.5|10|30|0|0";
    centre->postNotification(nullptr, NOTIFY_DCM_MSG_TYPE7, got, 0, true);
    step(2);
    EXPECT_EQ(retrieve->state, 1);
    EXPECT_EQ(textOf(table->cellAtIndex(2), "ratio"), "Retrieving 75%");
    EXPECT_EQ(textOf(table->cellAtIndex(2), "path"), "5(CT 40)");
    // Texts of another shape change nothing.
    for (const char* bad : {"1.2.3.4.5|0|40|0", "1.2.3.4.5|0|40|0|0|0", "1.2.3.4.5|0|40|x|0",
                            "1.2.3.4.5|-5|40|0|0", "1.2.3.4.5|99999999999999999999|1|0|0", "1.2.3.4.5||40|0|0"}) {
        auto* odd = NSUI::NSNotificationData::create();
        odd->text = bad;
        centre->postNotification(nullptr, NOTIFY_DCM_MSG_TYPE7, odd, 0, true);
        step(2);
        EXPECT_EQ(retrieve->state, 1) << bad;
        EXPECT_FLOAT_EQ(retrieve->progress, 75.0f) << bad;
    }

    // Deleting the running send and the running retrieve is refused.
    auto deleteRow = [&](int64_t row) {
        auto* menu = NSUI::NSTableViewMenu::create();
        menu->cell = table->cellAtIndex(row);
        menu->setContentSize(cocos2d::Size(0, 60));
        page->tableLeftMenu(table, menu);
        auto* del = dynamic_cast<cocos2d::ui::Button*>(menu->getChildByNameDeep("del"));
        ASSERT_NE(del, nullptr);
        EXPECT_EQ(del->getUserObject(), menu->cell);
        page->onButton(del);
    };
    deleteRow(0);
    EXPECT_EQ(messageText(), "The task is sending and can not be removed.");
    deleteRow(2);
    EXPECT_EQ(messageText(), dcmTaskList::kRetrieveRunningText);
    EXPECT_EQ(table->getRowCount(), 3);
    EXPECT_EQ(dataService::getInstance()->getSendList().size(), 2u);
    shoot("task-list-rows.png");

    // A queued send and a finished retrieve go, from the table and the service.
    auto* done = NSUI::NSNotificationData::create();
    done->text = "1.2.3.4.5|0|38|1|1";
    centre->postNotification(nullptr, NOTIFY_DCM_MSG_TYPE7, done, 0, true);
    step(2);
    EXPECT_EQ(retrieve->state, 3) << "failed sub-operations at the end";
    deleteRow(2);
    // The queued send goes through a real swipe and the strip's button.
    {
        NSUI::NSTableViewCell* cell = table->cellAtIndex(1);
        ASSERT_NE(cell, nullptr);
        const Vec2 from = cell->convertToWorldSpace(Vec2(60, 30));
        auto* view = director->getOpenGLView();
        view->injectTouch(cocos2d::GLView::TouchPhase::BEGAN, 0, from.x, kH - from.y);
        for (int dx = 20; dx <= 140; dx += 20) {
            step();
            view->injectTouch(cocos2d::GLView::TouchPhase::MOVED, 0, from.x + dx, kH - from.y);
        }
        view->injectTouch(cocos2d::GLView::TouchPhase::ENDED, 0, from.x + 140, kH - from.y);
        step(20);
        Node* strip = cell->getChildByName("leftMenu");
        ASSERT_NE(strip, nullptr) << "the swipe offers the delete strip";
        EXPECT_EQ(strip->getContentSize().height, 60.0f);
        Node* del = strip->getChildByNameDeep("del");
        ASSERT_NE(del, nullptr);
        shoot("task-list-delete-strip.png");
        click(del);
    }
    EXPECT_EQ(table->getRowCount(), 1);
    ASSERT_EQ(dataService::getInstance()->getSendList().size(), 1u);
    EXPECT_EQ(dataService::getInstance()->getSendList()[0], first);
    for (auto* task : dataService::getInstance()->getTaskList()) EXPECT_NE(task->texts[5], "1.2.3.4.5");
}

TEST_F(PagesTest, ARetrieveOfAnUnknownSeriesFromOrthancFailsAndItsRetryAsksAgain)
{
    // Orthanc with an empty store on 4242 (HTTP 8042), knowing this node.
    const std::string dir = home + "/orthanc";
    std::filesystem::create_directories(dir + "/db");
    {
        std::ofstream config(dir + "/orthanc.json");
        config << "{ \"Name\": \"test\", \"StorageDirectory\": \"" << dir << "/db\", \"IndexDirectory\": \"" << dir
               << "/db\", \"DicomAet\": \"ORTHANC\", \"DicomPort\": 4242, \"HttpPort\": 8042,"
                  " \"RemoteAccessAllowed\": false, \"AuthenticationEnabled\": false, \"DicomCheckCalledAet\": false,"
                  " \"Plugins\": [], \"DicomModalities\": { \"zantivex\": [ \"zantivex\", \"127.0.0.1\", 4587 ] },"
                  " \"DicomAlwaysAllowEcho\": true, \"DicomAlwaysAllowStore\": true, \"DicomAlwaysAllowFind\": true,"
                  " \"DicomAlwaysAllowGet\": true, \"SaveJobs\": false }\n";
    }
    testsupport::ChildProcess orthanc;
    ASSERT_TRUE(orthanc.start({"Orthanc", dir + "/orthanc.json"}));
    // Up once it answers an echo (at most 30 s: only a hang takes that long).
    bool up = false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!up && std::chrono::steady_clock::now() < giveUp) {
        up = runQuiet({"echoscu", "-to", "2", "-aec", "ORTHANC", "127.0.0.1", "4242"});
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(up) << "Orthanc did not start";
    Recorder failures(NOTIFY_DCM_MSG_TYPE10);
    const auto texts = retrieveTexts("1.2.3.404", "4242");
    startRetrieve(texts);
    ASSERT_TRUE(stepUntil([&] { return failures.count == 1; }, 4000));
    dcmTaskList* page = openTaskList(scene);
    ASSERT_NE(page, nullptr);
    NSUI::NSListView* table = page->getTable();
    ASSERT_EQ(table->getRowCount(), 1);
    step(2);
    Node* retry = table->cellAtIndex(0)->getChildByNameDeep("dcmNodeSend_retry");
    ASSERT_TRUE(retry->isVisible());
    click(retry);
    ASSERT_TRUE(stepUntil([&] { return failures.count == 2; }, 4000));
    EXPECT_EQ(failures.texts[1], failures.texts[0]);
    EXPECT_EQ(storePages::splitText(failures.texts[1], ","), texts);
    step(2);
    EXPECT_TRUE(table->cellAtIndex(0)->getChildByNameDeep("dcmNodeSend_retry")->isVisible());
    // Orthanc takes seconds to shut down when asked; its scratch store is
    // not read again.
    ::kill(orthanc.pid(), SIGKILL);
    orthanc.stop();
}

TEST_F(PagesTest, TheRetryOfAFailedRetrieveUsesTheTextsItWasStartedWith)
{
    // Texts that hold the separators of the layer's task texts ("@", ",",
    // "|"): a download folder under "a@b" (beside a plain file "a_b", so
    // that no other spelling of it can be made), a node called by an AE
    // title with "@" and a patient name with "," and "|". Each retrieve
    // fails first, with nothing listening; the retry reaches dcmqrscp.
    const std::string port = "11197";
    struct Case {
        std::string title;
        std::string folder;
        std::string patient;
        std::string seriesUID;
    };
    const std::string studyUID = "1.3.6.1.4.1.5962.1.2.1.20040119072730.12322";
    const Case cases[] = {
        {"QR", home + "/a@b/down/", "Doe, Jane|2", "1.3.6.1.4.1.5962.1.3.1.1.20040119072730.12322"},
        {"QR@1", home + "/plain/down/", "Roe^Rick", "1.2.826.0.1.3680043.2.1143.77.1"},
    };
    std::filesystem::create_directories(home + "/a@b");
    std::ofstream(home + "/a_b") << "not a folder";
    Recorder done(NOTIFY_DCM_MSG_TYPE9);
    Recorder failures(NOTIFY_DCM_MSG_TYPE10);
    std::vector<std::vector<std::string>> started;
    for (const Case& c : cases) {
        started.push_back({"127.0.0.1", port, c.title, "", studyUID, c.seriesUID, c.folder, c.patient, "5", "CT"});
        startRetrieve(started.back());
    }
    ASSERT_TRUE(stepUntil([&] { return failures.count == 2; }));

    // dcmqrscp: "QR" holds pydicom's CT_small, "QR@1" the same image in a
    // series of its own.
    const std::string qr = home + "/qr";
    for (const char* area : {"/db", "/db1"}) std::filesystem::create_directories(qr + area);
    std::filesystem::copy_file(kSamples + "CT_small.dcm", qr + "/db/ct.dcm");
    std::filesystem::copy_file(kSamples + "CT_small.dcm", qr + "/db1/ct.dcm");
    ASSERT_TRUE(runQuiet({"dcmodify", "-nb", "-m", "(0020,000e)=" + cases[1].seriesUID, "-m",
                          "(0008,0018)=1.2.826.0.1.3680043.2.1143.77.1.1", qr + "/db1/ct.dcm"}));
    ASSERT_TRUE(runQuiet({"dcmqridx", qr + "/db", qr + "/db/ct.dcm"}));
    ASSERT_TRUE(runQuiet({"dcmqridx", qr + "/db1", qr + "/db1/ct.dcm"}));
    std::ofstream(qr + "/qr.cfg") << "NetworkTCPPort = " << port
                                  << "\nMaxPDUSize = 16384\nMaxAssociations = 16\n"
                                     "HostTable BEGIN\nHostTable END\nVendorTable BEGIN\nVendorTable END\n"
                                     "AETable BEGIN\n"
                                  << "QR " << qr << "/db RW (200, 1024mb) ANY\n"
                                  << "QR@1 " << qr << "/db1 RW (200, 1024mb) ANY\n"
                                  << "AETable END\n";
    testsupport::ChildProcess dcmqrscp;
    ASSERT_TRUE(dcmqrscp.start({"dcmqrscp", "-c", qr + "/qr.cfg"}));
    auto answers = [&] { return runQuiet({"echoscu", "-to", "2", "-aec", "QR", "127.0.0.1", port}); };
    ASSERT_TRUE(stepUntil(answers, 600)) << "dcmqrscp did not start";

    dcmTaskList* page = openTaskList(scene);
    ASSERT_NE(page, nullptr);
    NSUI::NSListView* table = page->getTable();
    ASSERT_EQ(table->getRowCount(), 2);
    step(2);
    // Each case on its own: a failed assertion ends only its case.
    auto retryCase = [&](size_t i) {
        SCOPED_TRACE(cases[i].title + " " + cases[i].folder);
        int64_t index = -1;
        for (int64_t r = 0; r < table->getRowCount(); ++r) {
            auto* row = dynamic_cast<dcmGetingObject*>(table->getRowData(r));
            if (row && row->texts[5] == cases[i].seriesUID) index = r;
        }
        ASSERT_GE(index, 0);
        auto* row = dynamic_cast<dcmGetingObject*>(table->getRowData(index));
        EXPECT_EQ(row->state, 3);
        // The row shows the texts as they were given.
        EXPECT_EQ(std::vector<std::string>(row->texts.begin(), row->texts.begin() + 10), started[i]);
        EXPECT_EQ(textOf(table->cellAtIndex(index), "ip"), cases[i].patient);
        Node* retry = table->cellAtIndex(index)->getChildByNameDeep("dcmNodeSend_retry");
        ASSERT_TRUE(retry && retry->isVisible());
        const int doneBefore = done.count, failedBefore = failures.count;
        click(retry);
        ASSERT_TRUE(stepUntil([&] { return done.count + failures.count > doneBefore + failedBefore; }));
        ASSERT_EQ(done.count, doneBefore + 1) << "the retry failed";
        EXPECT_EQ(dataService::retrieveParts(done.texts.back(), ","), started[i]);
        // The image is in a folder of the series under the folder given.
        int files = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(cases[i].folder))
            files += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, 1);
    };
    for (size_t i = 0; i < 2; ++i) retryCase(i);
    dcmqrscp.stop(true);
}

TEST_F(PagesTest, AfterScrollingEachVisibleRetryRetriesTheTaskItsRowShows)
{
    // Twenty failed retrieves (nothing listens on 11199), more than the
    // page shows at once.
    Recorder failures(NOTIFY_DCM_MSG_TYPE10);
    constexpr int kTasks = 20;
    for (int i = 0; i < kTasks; ++i) startRetrieve(retrieveTexts("1.2.3.9." + std::to_string(i), "11199"));
    ASSERT_TRUE(stepUntil([&] { return failures.count == kTasks; }, 6000));
    dcmTaskList* page = openTaskList(scene);
    ASSERT_NE(page, nullptr);
    NSUI::NSListView* table = page->getTable();
    ASSERT_EQ(table->getRowCount(), kTasks);
    step(2);
    const int firstBefore = table->getVisibleFirst();
    table->jumpToBottom();
    step(3);
    ASSERT_GT(table->getVisibleFirst(), firstBefore) << "the table scrolled";
    shoot("task-list-scrolled.png");
    // Each visible row's retry button starts the retrieve of that row.
    std::vector<std::string> expected;
    const std::vector<NSUI::NSTableViewCell*> cells = table->getUsedCells();
    for (NSUI::NSTableViewCell* cell : cells) {
        auto* row = dynamic_cast<dcmGetingObject*>(table->getRowData(cell->getIndex()));
        ASSERT_NE(row, nullptr);
        Node* retry = cell->getChildByNameDeep("dcmNodeSend_retry");
        ASSERT_NE(retry, nullptr);
        if (!retry->isVisible()) continue;
        // Only buttons wholly inside the table's view (rows at its edges are cut).
        const cocos2d::Size button = retry->getContentSize();
        const Vec2 low = retry->convertToWorldSpace(Vec2::ZERO);
        const Vec2 high = retry->convertToWorldSpace(Vec2(button.width, button.height));
        const Vec2 viewLow = table->convertToWorldSpace(Vec2::ZERO);
        const Vec2 viewHigh = table->convertToWorldSpace(Vec2(table->getContentSize()));
        if (low.y < viewLow.y || high.y > viewHigh.y) continue;
        expected.push_back(row->texts[5]);
        const int before = failures.count;
        // The retry's own failure may arrive with the next frame.
        press(retry);
        EXPECT_EQ(row->state, 0) << row->texts[5];
        ASSERT_TRUE(stepUntil([&] { return failures.count == before + 1; }, 3000));
        EXPECT_EQ(storePages::splitText(failures.texts.back(), ",")[5], row->texts[5]);
    }
    EXPECT_GE(expected.size(), 3u);
    EXPECT_EQ(std::find(expected.begin(), expected.end(), "1.2.3.9.0"), expected.end())
        << "the first row is scrolled out of view";
}

// n copies of CT_small.dcm in folder, each with its own SOP instance UID
// (pydicom; series other than 60 number their UIDs apart); returns the UIDs.
std::vector<std::string> writeSeries(const std::string& folder, int n, int series = 60)
{
    static const char* const kScript =
        "import sys, pydicom\n"
        "src, out, n, series = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])\n"
        "for i in range(n):\n"
        "    ds = pydicom.dcmread(src)\n"
        "    uid = '1.2.826.0.1.3680043.2.1143.%d.%d' % (series, i + 1)\n"
        "    ds.SOPInstanceUID = uid\n"
        "    ds.file_meta.MediaStorageSOPInstanceUID = uid\n"
        "    ds.InstanceNumber = i + 1\n"
        "    ds.save_as('%s/f%02d.dcm' % (out, i))\n"
        "    print(uid)\n";
    std::filesystem::create_directories(folder);
    auto run = testsupport::runProcess({testsupport::dataPython(), "-c", kScript, kSamples + "CT_small.dcm", folder,
                                        std::to_string(n), std::to_string(series)});
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<std::string> uids;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) uids.push_back(line);
    return uids;
}

// The SOP instance UIDs of the DICOM files in a folder (dcmdump), sorted.
std::vector<std::string> receivedUids(const std::string& folder)
{
    std::vector<std::string> argv{"dcmdump", "-q", "-s", "+P", "0008,0018"};
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) argv.push_back(entry.path().string());
    std::vector<std::string> uids;
    if (argv.size() == 5) return uids;
    auto dump = testsupport::runProcess(argv);
    std::istringstream lines(dump.output);
    for (std::string line; std::getline(lines, line);) {
        const size_t open = line.find('['), close = line.find(']');
        if (line.find("(0008,0018)") != std::string::npos && open != std::string::npos && close > open)
            uids.push_back(line.substr(open + 1, close - open - 1));
    }
    std::sort(uids.begin(), uids.end());
    return uids;
}

int fileCount(const std::string& folder)
{
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files += entry.is_regular_file() ? 1 : 0;
    return files;
}

TEST_F(PagesTest, ARetriedSendToAStoppedPeerEndsDoneOnceThePeerIsBack)
{
    // A series of 40 files. The send fails first with nothing listening;
    // retried, it goes to a peer that takes one file a second and is killed
    // (SIGKILL) in the middle of the send; retried again, it sends them all
    // to a peer on the same port.
    const std::string folder = home + "/series/";
    std::vector<std::string> sent = writeSeries(folder, 40);
    ASSERT_EQ(sent.size(), 40u);
    std::sort(sent.begin(), sent.end());
    const std::string first = home + "/recv1", second = home + "/recv2";
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second);
    // Queued without its folder, the send waits until the page listens;
    // the service's next tick starts it.
    dcmSendingObject* task = queueSend("STORESCP", "11120", "");
    dcmTaskList* page = openTaskList(scene);
    ASSERT_NE(page, nullptr);
    task->folder = folder;
    std::vector<int> states{task->state};
    auto watch = [&] {
        if (task->state != states.back()) states.push_back(task->state);
    };
    ASSERT_TRUE(stepUntil([&] { watch(); return task->state == 3; }, 4000)) << "nothing listens on 11120";
    NSUI::NSListView* table = page->getTable();
    // The service and the page each hear of the failure, one per dispatch.
    Node* retry = table->cellAtIndex(0)->getChildByNameDeep("dcmNodeSend_retry");
    ASSERT_TRUE(stepUntil([retry] { return retry->isVisible(); }, 120));

    testsupport::ChildProcess slow;
    ASSERT_TRUE(slow.start({"storescp", "--sleep-after", "1", "-od", first, "11120"}));
    ASSERT_TRUE(stepUntil([] { return runQuiet({"echoscu", "-to", "2", "127.0.0.1", "11120"}); }, 200));
    press(retry);
    EXPECT_EQ(task->state, 0);
    watch();
    // Sending: the first file's answer was heard (the peer takes one file a
    // second, so the series is far from over).
    ASSERT_TRUE(stepUntil([&] { watch(); return task->state == 1 && fileCount(first) >= 1; }, 4000))
        << "the send did not start";
    ASSERT_EQ(::kill(slow.pid(), SIGKILL), 0);
    slow.stop();
    EXPECT_LT(fileCount(first), 40) << "killed in the middle";
    ASSERT_TRUE(stepUntil([&] { watch(); return task->state == 3; }, 4000)) << "the send did not fail";
    retry = table->cellAtIndex(0)->getChildByNameDeep("dcmNodeSend_retry");
    ASSERT_TRUE(stepUntil([retry] { return retry->isVisible(); }, 120));

    testsupport::ChildProcess storescp;
    ASSERT_TRUE(storescp.start({"storescp", "-od", second, "11120"}));
    ASSERT_TRUE(stepUntil([] { return runQuiet({"echoscu", "-to", "2", "127.0.0.1", "11120"}); }, 200));
    press(retry);
    EXPECT_EQ(task->state, 0);
    watch();
    ASSERT_TRUE(stepUntil([&] { watch(); return task->state == 2; }, 6000));
    storescp.stop(true);
    // Queued, failed; queued again, sending, failed; queued again, then
    // done (the last sending may pass unseen).
    ASSERT_GE(states.size(), 6u);
    EXPECT_EQ(std::vector<int>(states.begin(), states.begin() + 5), (std::vector<int>{0, 3, 0, 1, 3}));
    EXPECT_EQ(states[5], 0);
    EXPECT_EQ(states.back(), 2);
    // Every file of the series reached the second peer.
    EXPECT_EQ(receivedUids(second), sent);
    step(2);
    EXPECT_EQ(textOf(table->cellAtIndex(0), "ratio"), "Sent");
}

// A patient folder can hold another patient's series (two patients' folder
// names can map to one folder). Given the patient's own series folders, the
// page queues one task for the folder that sends only those: the peer
// receives the patient's images and none of the other patient's.
TEST_F(PagesTest, APatientSendCarriesOnlyThePatientsOwnSeries)
{
    const std::string patient = home + "/PAT_X_1/";
    const std::vector<std::string> own = {patient + "study1/series1/", patient + "study1/series2/"};
    const std::string other = patient + "study2/series1/";
    std::vector<std::string> expected = writeSeries(own[0], 3, 61);
    const std::vector<std::string> more = writeSeries(own[1], 2, 62);
    expected.insert(expected.end(), more.begin(), more.end());
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(expected.size(), 5u);
    ASSERT_EQ(writeSeries(other, 2, 63).size(), 2u);
    const std::string received = home + "/recv/";
    std::filesystem::create_directories(received);
    testsupport::ChildProcess storescp;
    ASSERT_TRUE(storescp.start({"storescp", "-od", received, "11120"}));
    ASSERT_TRUE(stepUntil([] { return runQuiet({"echoscu", "-to", "2", "127.0.0.1", "11120"}); }, 200));

    auto* window = dcmSend::createWindow();
    ASSERT_NE(window, nullptr);
    auto* page = dynamic_cast<dcmSend*>(window->getChildByNameDeep("dcmSend"));
    ASSERT_NE(page, nullptr);
    page->setSeries(patient, "PAT", own);
    EXPECT_EQ(page->getFolder(), patient);
    EXPECT_EQ(page->getSeriesFolders(), own);
    scene->addChild(window);
    step(2);
    ASSERT_NO_FATAL_FAILURE(sendToVerifiedNode(page, "11120", "ANY-SCP"));
    const auto& sends = dataService::getInstance()->getSendList();
    dcmSendingObject* task = sends[0];
    EXPECT_EQ(task->folder, patient);
    EXPECT_EQ(task->seriesFolders, own);
    EXPECT_EQ(task->description, "PAT");
    task->retain();
    EXPECT_TRUE(stepUntil([&] { return task->state == 2 || task->state == 3; }, 6000));
    EXPECT_EQ(task->state, 2);
    task->release();
    storescp.stop(true);
    EXPECT_EQ(receivedUids(received), expected);
}

// A send names what it carries. The study list hands a series over by its
// database row id alone ("24"): such a series (or one without a description)
// is described from its own DICOM files, with its image count in words; a
// caller's description is kept, and a folder without DICOM files of its own
// (a patient's) or a single file keeps what it was given. The task list's
// row shows the node, its address and that description.
TEST_F(PagesTest, ASendRowSaysWhatItCarriesInWords)
{
    const std::string series = home + "/patient/study/series/";
    ASSERT_EQ(writeSeries(series, 3).size(), 3u);
    std::ofstream(series + "thrumb0") << "\x89PNG not a DICOM file";
    std::filesystem::copy_file(series + "f00.dcm", series + ".hidden.dcm");
    const std::string chest = home + "/chest/";
    std::filesystem::create_directories(chest);
    auto made = testsupport::runProcess(
        {testsupport::dataPython(), "-c",
         "import sys, pydicom\nds = pydicom.dcmread(sys.argv[1])\nds.SeriesDescription = 'CHEST  '\n"
         "ds.save_as(sys.argv[2])\n",
         kSamples + "CT_small.dcm", chest + "one.dcm"});
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string notes = home + "/notes/";
    std::filesystem::create_directories(notes);
    std::ofstream(notes + "note.txt") << "text";

    struct Case {
        std::string folder, given, shown;
    };
    const std::vector<Case> cases = {
        {series, "24", "Series 1 (CT), 3 images"},
        {chest, "", "CHEST (CT), 1 image"},
        {series, "CT series", "CT series"},
        {home + "/patient/", "7", "7"},
        {series + "f00.dcm", "24", "24"},
        {notes, "24", "24"},
        {home + "/none/", "24", "24"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder + " given \"" + c.given + "\"");
        EXPECT_EQ(dcmSend::sendDescription(c.folder, c.given), c.shown);
    }

    // Sent from the page to a verified node.
    auto* window = dcmSend::createWindow();
    ASSERT_NE(window, nullptr);
    auto* page = dynamic_cast<dcmSend*>(window->getChildByNameDeep("dcmSend"));
    ASSERT_NE(page, nullptr);
    page->setSeries(series, "24");
    scene->addChild(window);
    step(2);
    ASSERT_NO_FATAL_FAILURE(sendToVerifiedNode(page, "11130", "QRSCP"));
    const auto& sends = dataService::getInstance()->getSendList();
    EXPECT_EQ(sends[0]->description, "Series 1 (CT), 3 images");
    step(2);
    dcmTaskList* tasks = nullptr;
    for (Node* child : scene->getChildren())
        for (Node* inner : child->getChildren())
            if (auto* found = dynamic_cast<dcmTaskList*>(inner)) tasks = found;
    ASSERT_NE(tasks, nullptr) << "the send opens the task list";
    NSUI::NSTableViewCell* cell = tasks->getTable()->cellAtIndex(0);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(textOf(cell, "ip"), "QRSCP---127.0.0.1");
    EXPECT_EQ(textOf(cell, "path"), "Series 1 (CT), 3 images");
    shoot("task-row-words.png");
}

// ---------------------------------------------------------------------------
// Local server page

dcmConfig* openConfig(cocos2d::Scene* scene)
{
    auto* window = dcmConfig::createWindow();
    if (!window) return nullptr;
    scene->addChild(window);
    return dynamic_cast<dcmConfig*>(window->getChildByNameDeep("dcmConfig"));
}

bool udpBound(int port)
{
    auto out = testsupport::runProcess({"ss", "-lunH"});
    return out.output.find(":" + std::to_string(port) + " ") != std::string::npos;
}

TEST_F(PagesTest, LocalServerPageShowsTheAddressPortAndNodeCount)
{
    // A dummy adapter, or an empty bridge where the kernel has no dummy
    // driver: either carries an address and no traffic.
    ASSERT_TRUE(runQuiet({"ip", "link", "add", "d0", "type", "dummy"}) ||
                runQuiet({"ip", "link", "add", "d0", "type", "bridge"}));
    ASSERT_TRUE(runQuiet({"ip", "addr", "add", "10.77.0.5/24", "dev", "d0"}));
    ASSERT_TRUE(runQuiet({"ip", "link", "set", "d0", "up"}));
    dcmConfig* page = openConfig(scene);
    ASSERT_NE(page, nullptr);
    step(2);
    EXPECT_EQ(textOf(page, "dcmTxtIP"), "10.77.0.5");
    EXPECT_EQ(textOf(page, "dcmTxtPort"), "4587");
    EXPECT_EQ(textOf(page, "dcmTxtAE"), "zantivex");
    EXPECT_EQ(textOf(page, "deviceNumber"), "0");
    EXPECT_EQ(textOf(page, "httpTxtPort"), "1082");
    NSUI::NSNotificationCenter::getInstance()->postInt(nullptr, NOTIFY_NEIGHBOR_COUNT, 3, nullptr, true);
    stepUntil([page] { return textOf(page, "deviceNumber") == "3"; }, 120);
    EXPECT_EQ(textOf(page, "deviceNumber"), "3");
    shoot("local-server.png");
    click(page->getChildByNameDeep("btn_back"));
    EXPECT_EQ(scene->getChildByNameDeep("dcmConfig"), nullptr);

    ASSERT_TRUE(runQuiet({"ip", "link", "del", "d0"}));
    page = openConfig(scene);
    step(2);
    EXPECT_EQ(textOf(page, "dcmTxtIP"), "No network");
    // The port is shown without a network too; the count of no network
    // (-1) shows as no node.
    EXPECT_EQ(textOf(page, "dcmTxtPort"), "4587");
    NSUI::NSNotificationCenter::getInstance()->postInt(nullptr, NOTIFY_NEIGHBOR_COUNT, 3, nullptr, true);
    stepUntil([page] { return textOf(page, "deviceNumber") == "3"; }, 120);
    dataService::getInstance()->countNeighbors();
    stepUntil([page] { return textOf(page, "deviceNumber") == "0"; }, 120);
    EXPECT_EQ(textOf(page, "deviceNumber"), "0");
    shoot("local-server-offline.png");
}

TEST_F(PagesTest, LocalServerPageWithoutANetworkShowsPortTitleAndNoNodes)
{
    // The case's namespace has loopback only: no local address.
    ASSERT_EQ(dcmConfig::localAddress(), "");
    dcmConfig* page = openConfig(scene);
    ASSERT_NE(page, nullptr);
    step(2);
    EXPECT_EQ(textOf(page, "dcmTxtIP"), "No network");
    EXPECT_EQ(textOf(page, "dcmTxtPort"), "4587");
    EXPECT_EQ(textOf(page, "dcmTxtAE"), "zantivex");
    EXPECT_EQ(textOf(page, "deviceNumber"), "0");
    // The storage service answers to that title on that port.
    EXPECT_TRUE(echoStore());
    // Each neighbour count, as the data service posts it (-1 without a
    // network).
    const std::pair<int, const char*> counts[] = {{3, "3"}, {-1, "0"}, {12, "12"}, {0, "0"}, {-1, "0"}};
    for (const auto& count : counts) {
        SCOPED_TRACE(count.first);
        NSUI::NSNotificationCenter::getInstance()->postInt(nullptr, NOTIFY_NEIGHBOR_COUNT, count.first, nullptr, true);
        step(3);
        EXPECT_EQ(textOf(page, "deviceNumber"), count.second);
    }
    shoot("local-server-no-network.png");
}

// LAN answers and verification answers as the send page receives them.
TEST_F(PagesTest, SendPageKindsOfLanNodesAndNamesOfVerifiedNodes)
{
    auto* window = dcmSend::createWindow();
    ASSERT_NE(window, nullptr);
    auto* page = dynamic_cast<dcmSend*>(window->getChildByNameDeep("dcmSend"));
    ASSERT_NE(page, nullptr);
    scene->addChild(window);
    step(2);
    auto rowOf = [page](const std::string& appid) -> dcmNodeObject* {
        for (int64_t i = 0; i < page->getTableView()->getRowCount(); ++i) {
            auto* row = dynamic_cast<dcmNodeObject*>(page->getTableView()->getRowData(i));
            if (row && row->appid == appid) return row;
        }
        return nullptr;
    };
    auto lan = [](const std::string& appid, const char* device, const std::string& ip, const std::string& name) {
        std::string text = "{\"ip\":\"" + ip + "\",\"port\":\"4587\",\"name\":\"" + name +
                           "\",\"command\":\"response\",\"appid\":\"" + appid + "\"";
        if (device) text += std::string(",\"device\":\"") + device + "\"";
        return text + ",\"msg\":\"dicom_node_recognize\"}";
    };
    // Kinds 1 to 4 as announced; anything else is another instance of this
    // program: kind 5 is kept for DICOM nodes, whose name is their AE title.
    const std::pair<const char*, int> kinds[] = {{"1", 1}, {"2", 2}, {"3", 3}, {"4", 4},
                                                 {"5", 2}, {"0", 2}, {"9", 2}, {nullptr, 2}};
    int n = 0;
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.first ? kind.first : "absent");
        const std::string appid = "APP-" + std::to_string(++n);
        page->onLanNodeSeen(lan(appid, kind.first, "10.1.1." + std::to_string(n), "host"));
        dcmNodeObject* row = rowOf(appid);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->device, kind.second);
    }

    // A verified DICOM node, then answers about it.
    const std::string node = "127.0.0.1-11130";
    page->onNodeVerified("{\"ok\":\"1\",\"ip\":\"127.0.0.1\",\"port\":\"11130\",\"name\":\"QRSCP\",\"appid\":\"" +
                         node + "\"}");
    ASSERT_NE(rowOf(node), nullptr);
    EXPECT_EQ(rowOf(node)->device, 5);
    struct Answer {
        std::string text;
        const char* name;  // the row's name afterwards
        bool present;
        const char* address;
    };
    const Answer answers[] = {
        // A datagram naming the node's key changes nothing: a send would
        // go to its address.
        {lan(node, "2", "10.6.6.6", "EVIL"), "QRSCP", true, "127.0.0.1"},
        {lan(node, "5", "10.6.6.6", "EVIL"), "QRSCP", true, "127.0.0.1"},
        // A failed echo answers without a name: the row keeps its title.
        {"{\"ok\":\"0\",\"ip\":\"127.0.0.1\",\"port\":\"11130\",\"name\":\"\",\"appid\":\"" + node + "\"}", "QRSCP",
         false, "127.0.0.1"},
        {"{\"ok\":\"1\",\"ip\":\"127.0.0.1\",\"port\":\"11130\",\"name\":\"QRSCP\",\"appid\":\"" + node + "\"}",
         "QRSCP", true, "127.0.0.1"},
        {"{\"ok\":\"0\",\"ip\":\"127.0.0.1\",\"port\":\"11130\",\"appid\":\"" + node + "\"}", "QRSCP", false,
         "127.0.0.1"},
    };
    for (const Answer& answer : answers) {
        SCOPED_TRACE(answer.text);
        if (answer.text.find("\"ok\"") != std::string::npos)
            page->onNodeVerified(answer.text);
        else
            page->onLanNodeSeen(answer.text);
        dcmNodeObject* row = rowOf(node);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->name, answer.name);
        EXPECT_EQ(row->device, 5);
        EXPECT_EQ(row->address, answer.address);
        EXPECT_EQ(page->isSeenRecently(row), answer.present);
    }
    shoot("send-page-kinds.png");
}

// The discovery port of this installation is not the built-in 12389.
class RestartTest : public PagesTest {
protected:
    void SetUp() override
    {
        configText =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
            "\t<key>c_store_port</key>\n\t<string>4587</string>\n"
            "\t<key>quick_link_port</key>\n\t<string>12411</string>\n"
            "\t<key>http_port</key>\n\t<string>1082</string>\n</dict>\n</plist>\n";
        PagesTest::SetUp();
    }
};

TEST_F(RestartTest, RestartStopsThenStartsTheServiceAndDiscovery)
{
    const int port = dcmConfig::discoveryPort();
    ASSERT_EQ(port, 12411);
    dcmConfig* page = openConfig(scene);
    ASSERT_NE(page, nullptr);
    step(2);
    ASSERT_TRUE(NSUI::sniffer::hasInstance()) << "the first entry starts a discovery pass";
    ASSERT_TRUE(echoStore());
    click(page->getChildByNameDeep("dcmRestart"));
    EXPECT_EQ(titleOf(page, "dcmRestart"), "Stopping the service");
    ASSERT_TRUE(stepUntil([page] { return page->getRestartStage() > dcmConfig::kStageFrames; }, 300));
    EXPECT_EQ(titleOf(page, "dcmRestart"), "Starting the service");
    EXPECT_FALSE(NSUI::sniffer::hasInstance());
    EXPECT_FALSE(echoStore()) << "stopped between the stages";
    // Pressed again in the second stage: the restart begins anew.
    click(page->getChildByNameDeep("dcmRestart"));
    EXPECT_LT(page->getRestartStage(), dcmConfig::kStageFrames);
    EXPECT_EQ(titleOf(page, "dcmRestart"), "Stopping the service");
    ASSERT_TRUE(stepUntil([page] { return page->getRestartStage() > dcmConfig::kStageFrames; }, 300));
    EXPECT_FALSE(echoStore());
    ASSERT_TRUE(stepUntil([page] { return page->getRestartStage() == -1; }, 300));
    EXPECT_EQ(titleOf(page, "dcmRestart"), "Restart the service");
    EXPECT_TRUE(echoStore());
    ASSERT_TRUE(NSUI::sniffer::hasInstance());
    EXPECT_TRUE(stepUntil([port] { return udpBound(port); }, 400));

    // Closed between the stages: the service and discovery come back.
    click(page->getChildByNameDeep("dcmRestart"));
    ASSERT_TRUE(stepUntil([page] { return page->getRestartStage() > dcmConfig::kStageFrames; }, 300));
    EXPECT_FALSE(echoStore());
    click(page->getChildByNameDeep("btn_back"));
    EXPECT_EQ(scene->getChildByNameDeep("dcmConfig"), nullptr);
    EXPECT_TRUE(echoStore());
    ASSERT_TRUE(NSUI::sniffer::hasInstance());
    EXPECT_TRUE(stepUntil([port] { return udpBound(port); }, 400));
    EXPECT_FALSE(udpBound(NSUI::sniffer::kDefaultPort));

    // A window that draws nothing (minimised) still restarts: the stages
    // count the engine's ticks, not drawn frames.
    page = openConfig(scene);
    ASSERT_NE(page, nullptr);
    step(2);
    click(page->getChildByNameDeep("dcmRestart"));
    director->stopAnimation();
    const bool done = stepUntil([page] { return page->getRestartStage() == -1; }, 400);
    const bool back = echoStore();
    director->startAnimation();
    EXPECT_TRUE(done) << "stage " << page->getRestartStage();
    EXPECT_TRUE(back) << "the storage service stays stopped while nothing is drawn";
}

TEST_F(PagesTest, PublishingSwitchPostsOnlyWhenSwitchedOnAndButtonsOpenPages)
{
    Recorder toggled(NOTIFY_HTTP_SERVICE_TOGGLED);
    cocos2d::Director::screenBufferEnabled.store(false);
    dcmConfig* page = openConfig(scene);
    ASSERT_NE(page, nullptr);
    step(2);
    auto* box = dynamic_cast<cocos2d::ui::CheckBox*>(page->getChildByNameDeep("httpEnable"));
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isSelected());
    // The centre's first dispatch comes half a second after it was made;
    // 60 frames (one second) cover any dispatch of a pending post.
    click(box);
    EXPECT_TRUE(box->isSelected());
    EXPECT_TRUE(cocos2d::Director::screenBufferEnabled.load());
    step(60);
    EXPECT_EQ(toggled.count, 1);
    shoot("local-server-publishing.png");
    click(box);
    step(60);
    EXPECT_FALSE(cocos2d::Director::screenBufferEnabled.load());
    EXPECT_EQ(toggled.count, 1) << "switching off posts nothing";

    // The send page opens over this one; closed, it gives the page back.
    click(page->getChildByNameDeep("btnNodeList"));
    auto* send = dynamic_cast<dcmSend*>(scene->getChildByNameDeep("dcmSend"));
    ASSERT_NE(send, nullptr);
    EXPECT_NE(dynamic_cast<NSUI::NSResponseWindow*>(send->getParent()), nullptr);
    send->onResponseReturn();
    step(2);
    EXPECT_EQ(scene->getChildByNameDeep("dcmSend"), nullptr);
    click(page->getChildByNameDeep("dcmUISending"));
    step(2);
    EXPECT_NE(scene->getChildByNameDeep("dcmTask"), nullptr);
}

// ---------------------------------------------------------------------------
// Exit

TEST_F(PagesTest, PagesLeftOpenAtExitMakeNoServiceAgain)
{
    // The task list and the local server page between its restart stages,
    // left open when the program ends.
    dcmTaskList* tasks = openTaskList(scene);
    ASSERT_NE(tasks, nullptr);
    dcmConfig* page = openConfig(scene);
    ASSERT_NE(page, nullptr);
    step(2);
    click(page->getChildByNameDeep("dcmRestart"));
    ASSERT_TRUE(stepUntil([page] { return page->getRestartStage() > dcmConfig::kStageFrames; }, 300));
    // The service stop, then the final clean-up, then the scenes go.
    NSUI::sniffer::destroyInstance();
    dataService::destroyInstance();
    NSUI::NSNotificationCenter::destroyInstance();
    scene->removeAllChildren();
    EXPECT_FALSE(dataService::hasInstance());
    EXPECT_FALSE(NSUI::sniffer::hasInstance());
    EXPECT_EQ(NSUI::NSNotificationCenter::existingInstance(), nullptr);
    EXPECT_FALSE(echoStore());
}

}  // namespace
