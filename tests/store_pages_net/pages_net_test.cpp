// The PACS query and retrieve page and the send page in a real window, with
// the data service and its storage service on port 4587 and real peers
// (run_with_peers.sh starts Orthanc, storescp and dcmqrscp in a private
// network namespace). Clicks and text are injected; each page check saves a
// named picture in ORVEXA_TEST_SHOTS when that is set.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "cocos2d.h"
#include "headless_director.h"
#include "noon_clock.h"
#include "nsui/UILocalConfig.h"
#include "nsui/io/platform/NSNetwork.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "nsui/widgets/NSTextField.h"
#include "shell/config/AppConfig.h"
#include "shell/config/appNotificationIds.h"
#include "shell/config/usageEvents.h"
#include "store/db/dicomDB.h"
#include "store/discovery/sniffer.h"
#include "store/import/importDcm.h"
#include "store/pages/dcmFinder.h"
#include "store/pages/dcmSend.h"
#include "store/pages/dcmTaskList.h"
#include "store/pages/pageKit.h"
#include "store/pages/pageSupport.h"
#include "store/query/findResult.h"
#include "store/service/dataService.h"
#include "ui/CocosGUI.h"

using cocos2d::Director;
using cocos2d::Node;
using cocos2d::Size;
using cocos2d::Vec2;
using testsupport::runProcess;
using testsupport::runShell;
using testsupport::shellQuote;

namespace {

constexpr int kW = 1280, kH = 800;

std::string env(const char* name)
{
    const char* value = getenv(name);
    return value ? value : "";
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Peer process ids written by run_with_peers.sh ("name pid" lines).
int peerPid(const std::string& name)
{
    std::istringstream lines(readFile(env("PAGES_WORK") + "/pids"));
    std::string who;
    int pid = 0;
    while (lines >> who >> pid)
        if (who == name) return pid;
    return 0;
}

// Imports retrieved folders into the store as the patient list does.
class Importer : public cocos2d::Ref {
public:
    void onPost(cocos2d::Ref*, unsigned int, NSUI::NSNotificationData* data)
    {
        if (data && importer) importer->addFolder(data->text, data->intValue3 == 1);
    }
    importDcm* importer = nullptr;
};

class FixedAdapters : public NSUI::NetworkInfoSource {
public:
    std::vector<NSUI::NetworkAdapterAddress> adapters() override { return {{"10.77.0.5", "255.255.255.252"}}; }
    bool hostName(std::string& name) override
    {
        name = "pageshost";
        return true;
    }
};

class PagesNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(env("PAGES_WORK").empty()) << "run through run_with_peers.sh";
        work = env("PAGES_WORK") + "/";
        // Each case starts from the empty home (store, settings) the runner
        // made: nodes and series an earlier case stored are not this one's.
        const std::string home = env("ORVEXA_WRITABLE_PATH");
        ASSERT_EQ(home, work + "home/") << "run through run_with_peers.sh";
        std::filesystem::remove_all(home);
        ASSERT_TRUE(std::filesystem::create_directories(home));
        director = Director::getInstance();
        if (!director->getOpenGLView()) {
            auto* view = cocos2d::GLViewImpl::createWithMode("pages", cocos2d::Rect(0, 0, kW, kH),
                                                             cocos2d::RenderMode::Offscreen);
            ASSERT_NE(view, nullptr) << "no window (run under an X server)";
            director->setOpenGLView(view);
            view->setDesignResolutionSize(kW, kH, cocos2d::ResolutionPolicy::FIXED_HEIGHT);
        }
        director->setFixedDeltaTime(1.0f / 60);
        const std::string resources = std::string(ORVEXA_SOURCE_DIR) + "/resources/";
        cocos2d::FileUtils::getInstance()->setSearchPaths({resources, resources + "res/pad/"});
        cocos2d::SpriteFrameCache::getInstance()->addSpriteFramesWithFile("uitool/uitool.plist");
        AppConfig* config = AppConfig::getInstance();
        config->loadTables();
        config->setWinSize(director->getWinSize());
        dataService::registerCallbacks();
        dataService::getInstance()->setStorePort("4587");
        store = dataService::getInstance()->getDicomDB();
        ASSERT_NE(store, nullptr);
        ASSERT_TRUE(store->isReady());
        // The store's time texts (nodes' last-seen times, the pages' now)
        // come from a clock that starts today at noon and runs with the real
        // one: a node seen a second before midnight would otherwise turn red
        // a second later, a day apart.
        store->setClock(testsupport::noonClock());
        scene = cocos2d::Scene::create();
        if (director->getRunningScene())
            director->replaceScene(scene);
        else
            director->runWithScene(scene);
        usageEvents::setSink([this](int event, const std::string&) { events.push_back(event); });
        // The notification centre dispatches from half a second on.
        step(40);
    }

    void TearDown() override
    {
        if (purged) return;
        if (importer.importer) {
            importer.importer->stop();
            importer.importer->release();
            importer.importer = nullptr;
        }
        if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) centre->removeObserver(&importer);
        if (director->getRunningScene()) director->replaceScene(cocos2d::Scene::create());
        step(3);
        NSUI::sniffer::destroyInstance();
        dataService::destroyInstance();
        NSUI::setNetworkInfoSource(nullptr);
        usageEvents::setSink(nullptr);
    }

    void step(int frames = 1)
    {
        for (int i = 0; i < frames; ++i) director->stepFrames(1);
    }
    // Steps frames, letting real time pass for the peers and the library's
    // threads, until the condition holds (at most about 30 s).
    bool stepUntil(const std::function<bool()>& condition, int maxFrames = 3000)
    {
        return testsupport::stepUntil(condition, maxFrames, 10);
    }

    // A touch down and up at the centre of a node.
    // The touch is handled as it is injected; then `frames` frames run.
    void click(Node* node, int frames = 2)
    {
        ASSERT_NE(node, nullptr);
        const Size size = node->getContentSize();
        const Vec2 at = node->convertToWorldSpace(Vec2(size.width / 2, size.height / 2));
        auto* view = director->getOpenGLView();
        view->injectTouch(cocos2d::GLView::TouchPhase::BEGAN, 0, at.x, kH - at.y);
        view->injectTouch(cocos2d::GLView::TouchPhase::ENDED, 0, at.x, kH - at.y);
        step(frames);
    }
    void clickNamed(Node* root, const char* name, int frames = 2)
    {
        Node* node = root->getChildByNameDeep(name);
        ASSERT_NE(node, nullptr) << name;
        ASSERT_TRUE(node->isVisible()) << name;
        click(node, frames);
    }

    // The text of the running scene's message box while it shows, else "".
    std::string message()
    {
        Node* box = director->getRunningScene()->getChildByName("messageBox");
        if (!box || !box->isVisible()) return "";
        auto* text = dynamic_cast<cocos2d::ui::Text*>(box->getChildByNameDeep("messageBox.text"));
        return text ? text->getString() : "";
    }
    // How long the message box shows from now, in seconds of the fixed
    // frame time (at most 10).
    float messageSeconds()
    {
        int frames = 0;
        while (!message().empty() && frames < 600) {
            director->stepFrames(1);
            ++frames;
        }
        return frames / 60.0f;
    }
    void hideMessage()
    {
        if (Node* box = director->getRunningScene()->getChildByName("messageBox")) box->setVisible(false);
    }

    void shot(const std::string& name)
    {
        const std::string folder = env("ORVEXA_TEST_SHOTS");
        if (folder.empty()) return;
        step(2);
        std::unique_ptr<cocos2d::Image> frame(director->readFramePixels());
        if (frame) frame->saveToFile(folder + "/" + name, true);
    }

    // Whether the node's area on screen holds a pixel of that colour.
    bool showsColour(Node* node, int r, int g, int b)
    {
        if (!node) return false;
        step(1);
        std::unique_ptr<cocos2d::Image> frame(director->readFramePixels());
        if (!frame) return false;
        const Size size = node->getContentSize();
        const Vec2 low = node->convertToWorldSpace(Vec2::ZERO);
        const Vec2 high = node->convertToWorldSpace(Vec2(size.width, size.height));
        const int width = frame->getWidth();
        const unsigned char* pixels = frame->getData();
        for (int y = std::max(0, int(low.y)); y < std::min(kH, int(high.y)); ++y)
            for (int x = std::max(0, int(low.x)); x < std::min(kW, int(high.x)); ++x) {
                const unsigned char* p = pixels + (size_t(kH - 1 - y) * width + x) * 4;
                if (std::abs(p[0] - r) <= 8 && std::abs(p[1] - g) <= 8 && std::abs(p[2] - b) <= 8) return true;
            }
        return false;
    }
    bool showsGreen(Node* node) { return showsColour(node, 40, 160, 80); }
    bool showsRed(Node* node) { return showsColour(node, 220, 50, 47); }

    void importRetrieves()
    {
        importer.importer = importDcm::create();
        importer.importer->retain();
        importer.importer->setRoot(store->getDicomFolder());
        NSUI::NSNotificationCenter::getInstance()->addObserver(
            &importer, nullptr,
            [this](cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data) {
                importer.onPost(poster, id, data);
            },
            NOTIFY_LOCAL_FILES_ADDED);
    }

    std::string sql(const std::string& statement)
    {
        auto result = runProcess(
            {"sqlite3", "-readonly", "-cmd", ".timeout 5000", store->getDicomFolder() + "dicomDB", statement});
        std::string out = result.output;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    int imageCount() { return atoi(sql("select count(*) from image").c_str()); }
    // Images the store holds of a series (UIDs hold digits and dots only).
    int seriesImages(const std::string& seriesUID)
    {
        if (seriesUID.find_first_not_of("0123456789.") != std::string::npos) return -1;
        return atoi(sql("select count(*) from image join series on image.seriesID=series.ID where series.seriesUID='" +
                        seriesUID + "'")
                        .c_str());
    }

    Director* director = nullptr;
    cocos2d::Scene* scene = nullptr;
    dicomDB* store = nullptr;
    std::string work;
    // Closes the transfer task lists open on the scene (they lie over the
    // page and take its touches), as the user would.
    void closeTaskLists()
    {
        std::vector<Node*> pages;
        for (Node* child : director->getRunningScene()->getChildren())
            if (dynamic_cast<NSUI::NSResponseWindow*>(child))
                for (Node* page : child->getChildren())
                    if (dynamic_cast<dcmTaskList*>(page)) pages.push_back(page);
        for (Node* page : pages) storePages::closePage(page);
        step(2);
    }
    // Transfer task lists open on the scene.
    int taskLists()
    {
        int n = 0;
        for (Node* child : director->getRunningScene()->getChildren())
            if (dynamic_cast<NSUI::NSResponseWindow*>(child))
                for (Node* page : child->getChildren()) n += dynamic_cast<dcmTaskList*>(page) ? 1 : 0;
        return n;
    }
    bool purged = false;
    std::vector<int> events;
    Importer importer;
};

// ---------------------------------------------------------------------------
// Send page

class SendPage : public PagesNet {
protected:
    dcmSend* open(const std::string& folder)
    {
        NSUI::NSResponseWindow* window = dcmSend::createWindow();
        EXPECT_NE(window, nullptr);
        if (!window) return nullptr;
        auto* page = dynamic_cast<dcmSend*>(window->getChildByName("dcmSend"));
        EXPECT_NE(page, nullptr);
        if (page) page->setSeries(folder, "CT series");
        scene->addChild(window);
        step(3);
        return page;
    }
    void type(dcmSend* page, const std::string& address, const std::string& port)
    {
        dcmPages::setFieldText(page->getLayout(), "editIP", address);
        dcmPages::setFieldText(page->getLayout(), "editPort", port);
    }
    dcmNodeObject* row(dcmSend* page, int64_t index)
    {
        return dynamic_cast<dcmNodeObject*>(page->getTableView()->getRowData(index));
    }
    Node* cellWidget(dcmSend* page, int64_t index, const char* name)
    {
        NSUI::NSTableViewCell* cell = page->getTableView()->cellAtIndex(index);
        return cell ? cell->getChildByNameDeep(name) : nullptr;
    }
    std::vector<std::string> appids(dcmSend* page)
    {
        std::vector<std::string> out;
        for (int64_t i = 0; i < page->getTableView()->getRowCount(); ++i) out.push_back(row(page, i)->appid);
        return out;
    }
    // The series folder of the store's only series, ending with "/".
    std::string storedSeriesFolder()
    {
        std::string path = sql("select path from series");
        if (!path.empty() && path.back() != '/') path += "/";
        return store->getDicomFolder() + path;
    }
    // One line per file: the data set without its meta header, hashed;
    // sorted, so two folders of equal files give equal texts.
    static std::string dataSets(const std::string& folder)
    {
        return runShell("for f in " + shellQuote(folder) +
                        "/*; do dcmdump \"$f\" | sed -n '/# Dicom-Data-Set/,$p' | grep -v 'Used TransferSyntax' "
                        "| md5sum; done | sort")
            .output;
    }
};

TEST_F(SendPage, TypedEntriesAreCheckedBeforeARowIsAdded)
{
    NSUI::UILocalConfig::setLocalConfig("dicomServerPort", "");
    dcmSend* page = open("");
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->getTableView(), nullptr) << "the layout did not load";
    EXPECT_EQ(events, std::vector<int>{9});
    // An empty port setting shows the store's default.
    EXPECT_EQ(dcmPages::fieldText(page->getLayout(), "editPort"), "4587");
    // Without a folder the send button is hidden.
    Node* send = page->getLayout()->getChildByNameDeep("btnSend");
    ASSERT_NE(send, nullptr);
    EXPECT_FALSE(send->isVisible());
    shot("send-page.png");

    struct Case {
        const char* address;
        const char* port;
        const char* refusal;  // null: accepted
    };
    const Case cases[] = {
        {"127.0.0.1", "1", "Not valid port"},
        {"127.0.0.1", "0", "Not valid port"},
        {"127.0.0.1", "00", "Not valid port"},
        {"127.0.0.1", "65536", "Not valid port"},
        {"127.0.0.1", "99999", "Not valid port"},
        {"127.0.0.1", "", "Not valid port"},
        {"256.1.1.1", "104", "Not valid IP"},
        {"1.2.3.4.", "104", "Not valid IP"},
        {".1.2.3", "104", "Not valid IP"},
        {"1..2.3", "104", "Not valid IP"},
        {"1.2.3", "104", "Not valid IP"},
        {"", "104", "Not valid IP"},
        {"127.0.0.1", "11199", nullptr},
        {"127.0.0.1", "65535", nullptr},
        {"10.0.0.1", "11", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " / " + c.port);
        hideMessage();
        NSUI::UILocalConfig::setLocalConfig("dicomServerPort", "unchanged");
        const int64_t before = page->getTableView()->getRowCount();
        type(page, c.address, c.port);
        clickNamed(page->getLayout(), "dcmAddList");
        if (c.refusal) {
            EXPECT_EQ(message(), c.refusal);
            if (&c == &cases[0] || &c == &cases[6]) EXPECT_NEAR(messageSeconds(), 1.0f, 0.05f);
            EXPECT_EQ(page->getTableView()->getRowCount(), before);
            EXPECT_EQ(NSUI::UILocalConfig::getLocalConfig("dicomServerPort", ""), "unchanged");
        } else {
            EXPECT_EQ(message(), "");
            ASSERT_EQ(page->getTableView()->getRowCount(), before + 1);
            dcmNodeObject* top = row(page, 0);
            EXPECT_EQ(top->appid, std::string(c.address) + "-" + c.port);
            // No AE title typed: no name, shown as "Unknown".
            EXPECT_EQ(top->name, "");
            auto* name = dynamic_cast<cocos2d::ui::Text*>(cellWidget(page, 0, "name"));
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(name->getString(), "Unknown");
            EXPECT_EQ(top->device, 5);
            EXPECT_EQ(NSUI::UILocalConfig::getLocalConfig("dicomServerPort", ""), c.port);
        }
    }

    // AE titles: trimmed, at most 16 printable ASCII characters without "\".
    struct Title {
        const char* typed;
        const char* name;  // null: refused
    };
    const Title titles[] = {
        {"QRSCP", "QRSCP"},
        {"  QR SCP  ", "QR SCP"},
        {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
        {" ABCDEFGHIJKLMNOP ", "ABCDEFGHIJKLMNOP"},
        {"ABCDEFGHIJKLMNOPQ", nullptr},
        {"QR\\SCP", nullptr},
        {"QR\tSCP", nullptr},
        {"\303\211CHO", nullptr},
    };
    for (const Title& t : titles) {
        SCOPED_TRACE(std::string("title \"") + t.typed + "\"");
        hideMessage();
        const int64_t before = page->getTableView()->getRowCount();
        type(page, "127.0.0.1", "11198");
        dcmPages::setFieldText(page->getLayout(), "editTitle", t.typed);
        clickNamed(page->getLayout(), "dcmAddList");
        if (!t.name) {
            EXPECT_EQ(message(), "Not valid AE title");
            EXPECT_EQ(page->getTableView()->getRowCount(), before);
            EXPECT_EQ(sql("select name from neighbor where appid='127.0.0.1-11198'"), "ABCDEFGHIJKLMNOP");
            continue;
        }
        EXPECT_EQ(message(), "");
        // The same node typed again keeps one row.
        EXPECT_EQ(page->getTableView()->getRowCount(), &t == &titles[0] ? before + 1 : before);
        EXPECT_EQ(row(page, 0)->appid, "127.0.0.1-11198");
        EXPECT_EQ(row(page, 0)->name, t.name);
        EXPECT_EQ(sql("select name from neighbor where appid='127.0.0.1-11198'"), t.name);
    }
    dcmPages::setFieldText(page->getLayout(), "editTitle", "");

    // Typed into the address field, a leading dot and a second dot are
    // refused; set as a whole the text stays as it is.
    auto* field = dynamic_cast<NSUI::NSTextField*>(page->getLayout()->getChildByNameDeep("editIP"));
    ASSERT_NE(field, nullptr);
    field->setString("");
    for (const char* piece : {".", "1", ".", ".", "2", "a", ".", "3"}) field->insertText(piece, strlen(piece));
    EXPECT_EQ(field->getString(), "1.2.3");

    // Sending: without a folder, and with one but no row chosen.
    hideMessage();
    page->sendToSelected();
    EXPECT_EQ(message(), storePages::text("cloud_noseries"));
    EXPECT_NEAR(messageSeconds(), 1.5f, 0.05f);
    page->setSeries(work + "ct_store/", "CT");
    EXPECT_TRUE(page->getChildByNameDeep("dcmNode_send")->isVisible());
    hideMessage();
    send->setVisible(true);
    click(send);
    EXPECT_EQ(message(), storePages::text("dcm_selectIP"));
    EXPECT_NEAR(messageSeconds(), 1.5f, 0.05f);
    EXPECT_NE(storePages::text("dcm_selectIP"), "dcm_selectIP") << "the text table lacks the key";
    EXPECT_TRUE(dataService::getInstance()->getSendList().empty());
    EXPECT_EQ(taskLists(), 0);
    clickNamed(page->getLayout(), "dcmUISending");
    EXPECT_EQ(taskLists(), 1);
    closeTaskLists();
    events.clear();

    // "btn_back" closes the page with its window; leaving records event 10.
    cocos2d::Node* window = page->getParent();
    ASSERT_NE(dynamic_cast<NSUI::NSResponseWindow*>(window), nullptr);
    window->retain();
    clickNamed(page->getLayout(), "btn_back");
    EXPECT_EQ(window->getParent(), nullptr);
    window->release();
    EXPECT_EQ(events, (std::vector<int>{10, 10}));
}

TEST_F(SendPage, ATypedNodeTurnsGreenWhenItAnswersAndRedWhenNot)
{
    dcmSend* page = open("");
    ASSERT_NE(page, nullptr);
    type(page, "127.0.0.1", "4242");
    // Red until it answers (called directly: a click steps frames, in which
    // the answer may already arrive).
    page->addTypedNode();
    ASSERT_EQ(page->getTableView()->getRowCount(), 1);
    EXPECT_EQ(row(page, 0)->name, "");
    EXPECT_FALSE(page->isSeenRecently(row(page, 0)));
    // The echo's answer names the node by the association's responding title.
    ASSERT_TRUE(stepUntil([&] { return row(page, 0)->name == "ANY-SCP"; }));
    EXPECT_EQ(page->getTableView()->getRowCount(), 1);
    EXPECT_EQ(row(page, 0)->device, 5);
    EXPECT_TRUE(showsGreen(cellWidget(page, 0, "wifi")));
    auto* ip = dynamic_cast<cocos2d::ui::Text*>(cellWidget(page, 0, "ip"));
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(ip->getString(), "127.0.0.1:4242");
    EXPECT_TRUE(showsColour(cellWidget(page, 0, "device"), 60, 72, 90)) << "no device picture";

    // Nothing listens on 11199: the row stays and turns red.
    type(page, "127.0.0.1", "11199");
    clickNamed(page->getLayout(), "dcmAddList");
    ASSERT_EQ(page->getTableView()->getRowCount(), 2);
    EXPECT_EQ(row(page, 0)->appid, "127.0.0.1-11199");
    // Once the echo has answered (and its answer was delivered).
    ASSERT_TRUE(stepUntil([&] { return !dataService::getInstance()->echoObject.isBusy(); }));
    step(3);
    EXPECT_FALSE(page->isSeenRecently(row(page, 0)));
    EXPECT_EQ(page->getTableView()->getRowCount(), 2);
    EXPECT_EQ(row(page, 0)->name, "") << "a node that did not answer keeps its name";
    EXPECT_TRUE(showsRed(cellWidget(page, 0, "wifi")));
    EXPECT_FALSE(showsGreen(cellWidget(page, 0, "wifi")));
    EXPECT_TRUE(showsGreen(cellWidget(page, 1, "wifi")));
    shot("send-page-nodes.png");
}

TEST_F(SendPage, StoredNodesByPresenceAndDiscoveryAnswersInPlaceOrOnTop)
{
    // A fixed clock: every time text of the store and the page comes from it.
    const int64_t nowUs = testsupport::noonToday();
    int64_t clock = nowUs;
    store->setClock([&clock] { return clock; });
    auto saveAt = [&](int secondsAgo, int device, const char* appid) {
        clock = nowUs - int64_t(secondsAgo) * 1000000;
        store->saveNeighbor(device, appid, "127.0.0.2", "104", appid);
    };
    saveAt(70, 2, "old2");
    saveAt(60, 5, "verifiedOld");
    saveAt(30, 5, "verified");
    saveAt(12, 2, "lan12");
    saveAt(5, 2, "lan5");
    clock = nowUs;

    dcmSend* page = open("");
    ASSERT_NE(page, nullptr);
    // Present nodes (kind 5 within 45 s, others within 10 s) on top in
    // reverse order of the store's newest-first list, the others below.
    EXPECT_EQ(appids(page), (std::vector<std::string>{"verified", "lan5", "lan12", "verifiedOld", "old2"}));
    const bool green[] = {true, true, false, false, false};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(showsGreen(cellWidget(page, i, "wifi")), green[i]);
        EXPECT_EQ(showsRed(cellWidget(page, i, "wifi")), !green[i]);
    }
    shot("send-page-stored.png");

    // Discovery answers of the UDP peer, one appid.
    NSUI::setNetworkInfoSource(std::make_shared<FixedAdapters>());
    NSUI::sniffer::createInstance(12389, "4587");
    const std::string peer = std::string(ORVEXA_SOURCE_DIR) + "/tests/store_service/udp_peer.py";
    auto answer = [&](const char* name) {
        const std::string text = std::string("{\"ip\":\"10.77.0.9\",\"port\":\"104\",\"name\":\"") + name +
                                 "\",\"command\":\"response\",\"device\":\"2\",\"appid\":\"APP-A\","
                                 "\"msg\":\"dicom_node_recognize\"}";
        ASSERT_TRUE(
            runProcess({"/usr/bin/python3", peer, "send", "127.0.0.1", "127.0.0.1", "12389", "json", text}).ok());
        ASSERT_TRUE(stepUntil([&] {
            const auto ids = appids(page);
            for (size_t i = 0; i < ids.size(); ++i)
                if (ids[i] == "APP-A") return row(page, int64_t(i))->name == name;
            return false;
        }));
    };
    answer("first");
    EXPECT_EQ(appids(page).front(), "APP-A");
    EXPECT_EQ(row(page, 0)->address, "127.0.0.1") << "the datagram's source is the address";
    // A node typed in goes on top of it.
    type(page, "127.0.0.1", "11199");
    clickNamed(page->getLayout(), "dcmAddList");
    ASSERT_EQ(appids(page)[1], "APP-A");
    const int64_t rows = page->getTableView()->getRowCount();
    // Within 10 s: the same row, in place.
    clock += 6 * 1000000;
    answer("second");
    EXPECT_EQ(page->getTableView()->getRowCount(), rows);
    EXPECT_EQ(appids(page)[1], "APP-A");
    // After 12 s of silence: the row moves to the top.
    clock += 12 * 1000000;
    answer("third");
    EXPECT_EQ(page->getTableView()->getRowCount(), rows);
    EXPECT_EQ(appids(page)[0], "APP-A");
    const auto ids = appids(page);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "APP-A"), 1);
    EXPECT_TRUE(showsGreen(cellWidget(page, 0, "wifi")));
    store->setClock(nullptr);
}

TEST_F(SendPage, SendsTheStoredSeriesToOrthancAndToStorescp)
{
    // The store receives the CT through its own storage service.
    ASSERT_TRUE(runProcess({"storescu", "-aec", "zantivex", "+sd", "127.0.0.1", "4587", work + "ct_store"}).ok());
    ASSERT_TRUE(stepUntil([&] { return imageCount() == 40; }));
    const std::string folder = storedSeriesFolder();
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    auto orthancInstances = [] {
        const std::string text =
            runProcess({"curl", "-s", "--max-time", "5", "http://127.0.0.1:8042/statistics"}).output;
        const size_t at = text.find("\"CountInstances\"");
        return at == std::string::npos ? -1 : atoi(text.c_str() + text.find(':', at) + 1);
    };
    const int before = orthancInstances();
    ASSERT_EQ(before, 40);

    dcmSend* page = open(folder);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->getLayout()->getChildByNameDeep("btnSend")->isVisible());
    EXPECT_TRUE(page->getChildByNameDeep("dcmNode_send")->isVisible());
    auto sendTo = [&](const char* port) {
        type(page, "127.0.0.1", port);
        clickNamed(page->getLayout(), "dcmAddList");
        ASSERT_TRUE(stepUntil([&] { return row(page, 0)->name == "ANY-SCP"; }));
        click(page->getTableView()->cellAtIndex(0));
        const int opened = taskLists();
        clickNamed(page->getLayout(), "btnSend");
        EXPECT_EQ(taskLists(), opened + 1);
        closeTaskLists();
        const auto& list = dataService::getInstance()->getSendList();
        ASSERT_FALSE(list.empty());
        dcmSendingObject* task = list.back();
        EXPECT_EQ(task->address, "127.0.0.1");
        EXPECT_EQ(task->port, port);
        EXPECT_EQ(task->nodeName, "ANY-SCP");
        EXPECT_EQ(task->folder, folder);
        EXPECT_EQ(task->description, "CT series");
        task->retain();
        EXPECT_TRUE(stepUntil([&] { return task->state == 2 || task->state == 3; }));
        EXPECT_EQ(task->state, 2);
        task->release();
    };
    sendTo("4242");
    EXPECT_TRUE(stepUntil([&] { return orthancInstances() == before + 40; }, 500));
    sendTo("11120");
    const std::string sent = dataSets(folder);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), '\n'), 40);
    EXPECT_TRUE(stepUntil([&] { return dataSets(work + "recv") == sent; }, 300));
    shot("send-page-sent.png");
}

// Adapters that make 127.0.0.1 a host of the local subnet (the stored nodes
// the data service verifies every 20 s are those of the local subnets).
class LoopbackSubnet : public NSUI::NetworkInfoSource {
public:
    std::vector<NSUI::NetworkAdapterAddress> adapters() override { return {{"127.0.0.2", "255.255.255.252"}}; }
    bool hostName(std::string& name) override
    {
        name = "pageshost";
        return true;
    }
};

TEST_F(SendPage, ATypedNodeIsCalledByItsAETitleAndKeptAcrossOpenings)
{
    // dcmqrscp's "QRSCP" on 11130 answers only when called "QRSCP".
    const std::string received = work + "qr/qrscp/";
    auto files = [&] {
        int n = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(received))
            n += entry.is_regular_file() && entry.path().filename() != "index.dat" ? 1 : 0;
        return n;
    };
    int answers = 0;
    struct Counter : cocos2d::Ref {
    } counter;
    NSUI::NSNotificationCenter::getInstance()->addObserver(
        &counter, nullptr, [&answers](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData*) { ++answers; },
        NOTIFY_DCM_ECHO_RESULT);
    NSUI::setNetworkInfoSource(std::make_shared<LoopbackSubnet>());

    struct Case {
        const char* typed;   // the title field
        const char* name;    // the row's name, the title it is called by
        const char* shown;   // the cell's name label
        bool answers;        // green after the echo, and the send stores
        const char* folder;  // what is sent: images of their own each time
        int images;
    };
    const Case cases[] = {
        {"QRSCP", "QRSCP", "QRSCP", true, "ct64/", 64},
        {"", "", "Unknown", false, "ct64/", 64},
        {"WRONG", "WRONG", "WRONG", false, "ct64/", 64},
        {"  QRSCP ", "QRSCP", "QRSCP", true, "ct_store/", 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("title \"") + c.typed + "\"");
        const std::string folder = work + c.folder;
        ASSERT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()),
                  c.images);
        dcmSend* page = open(folder);
        ASSERT_NE(page, nullptr);
        const int64_t before = page->getTableView()->getRowCount();
        type(page, "127.0.0.1", "11130");
        dcmPages::setFieldText(page->getLayout(), "editTitle", c.typed);
        const int asked = answers;
        // Called directly (a click steps frames, in which the answer may
        // already arrive): the state before the answer is seen.
        page->addTypedNode();
        // The node typed again replaces its row.
        ASSERT_EQ(page->getTableView()->getRowCount(), &c == &cases[0] ? before + 1 : before);
        ASSERT_EQ(row(page, 0)->appid, "127.0.0.1-11130");
        EXPECT_EQ(row(page, 0)->name, c.name);
        // Red until it answers, and stored at once.
        EXPECT_FALSE(page->isSeenRecently(row(page, 0)));
        EXPECT_EQ(sql("select device,name from neighbor where appid='127.0.0.1-11130'"), std::string("5|") + c.name);
        ASSERT_TRUE(stepUntil([&] { return answers > asked; }));
        step(2);
        EXPECT_EQ(page->isSeenRecently(row(page, 0)), c.answers);
        EXPECT_EQ(showsGreen(cellWidget(page, 0, "wifi")), c.answers);
        EXPECT_EQ(showsRed(cellWidget(page, 0, "wifi")), !c.answers);
        EXPECT_EQ(row(page, 0)->name, c.name);
        auto* name = dynamic_cast<cocos2d::ui::Text*>(cellWidget(page, 0, "name"));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->getString(), c.shown);
        shot(std::string("send-page-title-") + (c.answers ? "answers" : "refused") + ".png");

        // The send calls the same title.
        const int held = files();
        click(page->getTableView()->cellAtIndex(0));
        clickNamed(page->getLayout(), "btnSend");
        closeTaskLists();
        ASSERT_FALSE(dataService::getInstance()->getSendList().empty());
        dcmSendingObject* task = dataService::getInstance()->getSendList().back();
        EXPECT_EQ(task->aeTitle, c.name);
        task->retain();
        EXPECT_TRUE(stepUntil([&] { return task->state == 2 || task->state == 3; }, 6000));
        EXPECT_EQ(task->state, c.answers ? 2 : 3);
        task->release();
        EXPECT_EQ(files() - held, c.answers ? c.images : 0);
        hideMessage();
        storePages::closePage(page);
        step(2);

        // The periodic verification calls it by its title too.
        store->markNeighborUnseen("127.0.0.1-11130");
        const int periodic = answers;
        dataService::getInstance()->echoKnownNodes();
        ASSERT_TRUE(stepUntil([&] { return answers > periodic; }));
        step(2);

        // Opened again, the page lists the node from the store.
        dcmSend* again = open("");
        ASSERT_NE(again, nullptr);
        const auto ids = appids(again);
        const auto at = std::find(ids.begin(), ids.end(), "127.0.0.1-11130");
        ASSERT_NE(at, ids.end());
        dcmNodeObject* kept = row(again, at - ids.begin());
        EXPECT_EQ(kept->name, c.name);
        EXPECT_EQ(kept->device, 5);
        EXPECT_EQ(again->isSeenRecently(kept), c.answers);
        storePages::closePage(again);
        step(2);
    }
    NSUI::NSNotificationCenter::getInstance()->removeObserver(&counter);
}

// ---------------------------------------------------------------------------
// PACS page

class PacsPage : public PagesNet {
protected:
    dcmFinder* open()
    {
        NSUI::NSResponseWindow* window = dcmFinder::createWindow();
        EXPECT_NE(window, nullptr);
        if (!window) return nullptr;
        dcmFinder* page = nullptr;
        for (Node* child : window->getChildren())
            if ((page = dynamic_cast<dcmFinder*>(child))) break;
        EXPECT_NE(page, nullptr);
        scene->addChild(window);
        step(3);
        return page;
    }
    void fill(dcmFinder* page, const std::string& address, const std::string& port, const std::string& title,
              const std::string& patient)
    {
        dcmPages::setFieldText(page->getLayout(), "editIP", address);
        dcmPages::setFieldText(page->getLayout(), "editPort", port);
        dcmPages::setFieldText(page->getLayout(), "editTitle", title);
        dcmPages::setFieldText(page->getLayout(), "editPatient", patient);
    }
    dcmFinder::listObject* row(dcmFinder* page, int64_t index)
    {
        return dynamic_cast<dcmFinder::listObject*>(page->getTableView()->getRowData(index));
    }
    int studyRows(dcmFinder* page)
    {
        int n = 0;
        for (int64_t i = 0; i < page->getTableView()->getRowCount(); ++i) n += row(page, i)->isStudy ? 1 : 0;
        return n;
    }
    int64_t seriesRowOf(dcmFinder* page, const std::string& modality)
    {
        for (int64_t i = 0; i < page->getTableView()->getRowCount(); ++i)
            if (!row(page, i)->isStudy && row(page, i)->modality == modality) return i;
        return -1;
    }
    Node* cellWidget(dcmFinder* page, int64_t index, const char* name)
    {
        NSUI::NSTableViewCell* cell = page->getTableView()->cellForRow(index);
        if (!cell) return nullptr;
        auto* row = dynamic_cast<dcmFinder::listObject*>(page->getTableView()->getRowData(index));
        Node* content =
            cell->getChildByTag(row && row->isStudy ? dcmFinder::kStudyLayoutTag : dcmFinder::kSeriesLayoutTag);
        return content ? content->getChildByNameDeep(name) : nullptr;
    }
    std::string cellText(dcmFinder* page, int64_t index, const char* name)
    {
        auto* text = dynamic_cast<cocos2d::ui::Text*>(cellWidget(page, index, name));
        return text ? text->getString() : "<none>";
    }
    bool visible(dcmFinder* page, int64_t index, const char* name)
    {
        Node* node = cellWidget(page, index, name);
        return node && node->isVisible();
    }
    // Posts a query answer as the data service does: the payload owns it.
    template <class Record>
    void postRecord(int id, Record* record)
    {
        auto* data = NSUI::NSNotificationData::create();
        data->buffer = record;
        data->ownsBuffer = true;
        NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, id, data, 0, true);
    }
    void postText(int id, const std::string& text)
    {
        NSUI::NSNotificationCenter::getInstance()->postString(nullptr, id, text, nullptr, true);
        step(2);
    }
    static findStudyRecord* study(const char* uid, const char* name, const char* id)
    {
        auto* record = static_cast<findStudyRecord*>(calloc(1, sizeof(findStudyRecord)));
        strcpy(record->studyUID, uid);
        strcpy(record->patientName, name);
        strcpy(record->patientID, id);
        strcpy(record->studyDateTime, "2026.01.02 03:04:05");
        strcpy(record->institution, "General Hospital of a Rather Long Name");
        return record;
    }
    static findSeriesRecord* series(const char* studyUID, const char* uid, const char* modality)
    {
        auto* record = static_cast<findSeriesRecord*>(calloc(1, sizeof(findSeriesRecord)));
        strcpy(record->studyUID, studyUID);
        strcpy(record->seriesUID, uid);
        strcpy(record->modality, modality);
        strcpy(record->seriesNumber, "3");
        strcpy(record->instanceCount, "40");
        return record;
    }
    static std::string doneText(const std::string& seriesUID, int parts = 10)
    {
        std::string text = "127.0.0.1,4242,ORTHANC,,1.2.3,";
        text += seriesUID + ",/tmp/x/,NAME,3,CT";
        for (int i = 10; i > parts; --i) text = text.substr(0, text.rfind(','));
        return text;
    }
};

// Whether a label shows the value: whole, or a prefix of whole characters
// followed by "…".
bool shownAs(const std::string& value, const std::string& shown)
{
    if (shown == value) return true;
    const std::string ellipsis = "\xE2\x80\xA6";
    if (shown.size() < ellipsis.size() || shown.compare(shown.size() - 3, 3, ellipsis) != 0) return false;
    const std::string prefix = shown.substr(0, shown.size() - 3);
    if (prefix.size() >= value.size() || value.compare(0, prefix.size(), prefix) != 0) return false;
    // The cut falls before a character's first byte.
    return (static_cast<unsigned char>(value[prefix.size()]) & 0xC0) != 0x80;
}

// The width a text takes in the font of the label, without an area.
float textWidth(const cocos2d::ui::Text* label, const std::string& text)
{
    cocos2d::Label* measure = cocos2d::Label::createWithSystemFont(text, label->getFontName(), label->getFontSize());
    return measure->getContentSize().width;
}

TEST_F(PacsPage, AnswerTextsShowWholeOrCutWithAnEllipsisInsideTheirColumns)
{
    dcmFinder* page = open();
    ASSERT_NE(page, nullptr);
    // 40 characters of two and three bytes.
    std::string wide;
    for (int i = 0; i < 20; ++i) wide += "\xC3\x85\xE6\x9D\xB1";  // "Å東"
    struct Case {
        const char* field;  // the study row's label
        const char* next;   // the label of the next column (null: the row's end)
        std::string value;
        int whole;  // 1 shown whole, 0 cut, -1 as it fits
    };
    const Case cases[] = {
        {"id", "sex", "PACS-042", 1},
        {"id", "sex", "PHANTOM-001", -1},
        {"name", "idLabel", "PACS-042", 1},
        {"name", "idLabel", "CompressedSamples^CT1", -1},
        {"name", "idLabel", wide, 0},
        {"studyid", "desc", "PHANTOM-001", 1},
        {"hospital", "studyidLabel", "General Hospital of a Rather Long Name", -1},
        {"hospital", "studyidLabel", wide, 0},
        {"desc", nullptr, "CT abdomen and pelvis with contrast, portal venous phase, 1 mm", 0},
    };
    int serial = 0;
    const int64_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + ": " + c.value);
        auto* record = static_cast<findStudyRecord*>(calloc(1, sizeof(findStudyRecord)));
        snprintf(record->studyUID, sizeof(record->studyUID), "1.9.%d", ++serial);
        std::map<std::string, char*> fields = {{"id", record->patientID},
                                               {"name", record->patientName},
                                               {"studyid", record->studyID},
                                               {"hospital", record->institution},
                                               {"desc", record->studyDescription}};
        ASSERT_EQ(fields.count(c.field), 1u);
        snprintf(fields[c.field], 256, "%s", c.value.c_str());
        // One study row at a time, at the top.
        page->getTableView()->removeAllRows();
        postRecord(NOTIFY_PACS_PATIENT_FOUND, record);
        step(2);
        ASSERT_EQ(page->getTableView()->getRowCount(), 1);
        auto* label = dynamic_cast<cocos2d::ui::Text*>(cellWidget(page, index, c.field));
        ASSERT_NE(label, nullptr);
        const std::string shown = label->getString();
        EXPECT_TRUE(shownAs(c.value, shown)) << shown;
        const float column = label->getTextAreaSize().width;
        ASSERT_GT(column, 0);
        const bool fits = textWidth(label, c.value) <= column;
        EXPECT_EQ(shown == c.value, fits) << "whole exactly when it fits";
        if (c.whole >= 0) EXPECT_EQ(shown == c.value, c.whole == 1);
        EXPECT_LE(textWidth(label, shown), column);
        // The column ends before the next one begins.
        const float right = label->convertToWorldSpace(cocos2d::Vec2(column, 0)).x;
        Node* next = c.next ? cellWidget(page, index, c.next) : label->getParent();
        ASSERT_NE(next, nullptr);
        const float limit = c.next ? next->convertToWorldSpace(Vec2::ZERO).x
                                   : next->convertToWorldSpace(cocos2d::Vec2(next->getContentSize().width, 0)).x;
        EXPECT_LE(right, limit);
    }
    // A picture with every column filled.
    page->getTableView()->removeAllRows();
    for (const char* uid : {"1.9.100", "1.9.101"}) {
        auto* record = static_cast<findStudyRecord*>(calloc(1, sizeof(findStudyRecord)));
        snprintf(record->studyUID, 256, "%s", uid);
        snprintf(record->patientName, 256, "%s", uid[6] == '0' ? wide.c_str() : "CompressedSamples^CT1");
        snprintf(record->patientID, 256, "%s", uid[6] == '0' ? "PHANTOM-001" : "PACS-042");
        snprintf(record->birthDate, 256, "19700101");
        snprintf(record->sex, 256, "F");
        snprintf(record->studyDateTime, 256, "2026.01.02 03:04:05");
        snprintf(record->institution, 256, "%s",
                 uid[6] == '0' ? wide.c_str() : "General Hospital of a Rather Long Name");
        snprintf(record->studyID, 256, "PHANTOM-001");
        snprintf(record->studyDescription, 256, "CT abdomen and pelvis with contrast, portal venous phase, 1 mm");
        postRecord(NOTIFY_PACS_PATIENT_FOUND, record);
        step(2);
    }
    postRecord(NOTIFY_PACS_SERIES_FOUND, series("1.9.101", "1.9.101.1", "CT"));
    step(2);
    shot("pacs-page-columns.png");
}

TEST_F(PacsPage, TheQueryTextReachesTheNodeAndItsAnswersFillTheTable)
{
    NSUI::UILocalConfig::setLocalConfig("dicomServerIP", "");
    dcmFinder* page = open();
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->getTableView(), nullptr) << "the layout did not load";
    fill(page, "127.0.0.1", "11130", "QR", " ompressed ");
    clickNamed(page->getLayout(), "btnSearch");
    // CT_small's patient, "CompressedSamples^CT1": its study and its series.
    ASSERT_TRUE(stepUntil([&] { return page->getTableView()->getRowCount() == 2; }));
    const std::string log = work + "qr.log";
    // The node's own log (written by another process: waited for).
    EXPECT_TRUE(
        stepUntil([&] { return readFile(log).find("(0010,0010) PN [*ompressed*]") != std::string::npos; }, 300));
    EXPECT_TRUE(row(page, 0)->isStudy);
    EXPECT_EQ(row(page, 0)->patientName, "CompressedSamples^CT1");
    EXPECT_TRUE(shownAs("CompressedSamples^CT1", cellText(page, 0, "name"))) << cellText(page, 0, "name");
    EXPECT_FALSE(row(page, 1)->isStudy);
    EXPECT_EQ(row(page, 1)->patientName, "CompressedSamples^CT1");
    EXPECT_EQ(row(page, 1)->studyUID, row(page, 0)->studyUID);
    EXPECT_EQ(cellText(page, 1, "modality"), "CT");
    EXPECT_TRUE(visible(page, 1, "btnDownload"));
    EXPECT_FALSE(visible(page, 1, "retry"));
    EXPECT_FALSE(visible(page, 1, "txtOK"));
    // The node is remembered.
    EXPECT_EQ(NSUI::UILocalConfig::getLocalConfig("dicomServerIP", ""), "127.0.0.1");
    EXPECT_EQ(NSUI::UILocalConfig::getLocalConfig("dicomServerPort", ""), "11130");
    EXPECT_EQ(NSUI::UILocalConfig::getLocalConfig("dicomServerTitle", ""), "QR");

    // An empty patient field asks for every patient; a new search clears
    // the table first.
    fill(page, "127.0.0.1", "11130", "QR", "");
    // Checked before any frame: the node on this machine answers within one.
    clickNamed(page->getLayout(), "btnSearch", 0);
    EXPECT_EQ(page->getTableView()->getRowCount(), 0);
    ASSERT_TRUE(stepUntil([&] { return page->getTableView()->getRowCount() == 4; }));
    EXPECT_TRUE(stepUntil([&] { return readFile(log).find("(0010,0010) PN [**]") != std::string::npos; }, 300));
    EXPECT_EQ(studyRows(page), 2);
    // Each series sits below its own study.
    for (int64_t i = 0; i < 4; ++i)
        if (!row(page, i)->isStudy) {
            ASSERT_GT(i, 0);
            EXPECT_EQ(row(page, i)->studyUID, row(page, i - 1)->studyUID);
        }

    // A page opened later takes the node from the settings.
    storePages::closePage(page);
    step(2);
    dcmFinder* again = open();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(dcmPages::fieldText(again->getLayout(), "editIP"), "127.0.0.1");
    EXPECT_EQ(dcmPages::fieldText(again->getLayout(), "editPort"), "11130");
    EXPECT_EQ(dcmPages::fieldText(again->getLayout(), "editTitle"), "QR");
    EXPECT_EQ(dcmPages::fieldText(again->getLayout(), "editPatient"), "");
    // The return key closes the page with its window.
    cocos2d::Node* window = again->getParent();
    ASSERT_NE(dynamic_cast<NSUI::NSResponseWindow*>(window), nullptr);
    window->retain();
    EXPECT_TRUE(director->dispatchReturnKey());
    EXPECT_EQ(window->getParent(), nullptr);
    window->release();
}

TEST_F(PacsPage, RetrievesASeriesFromOrthancAndFromDcmqrscp)
{
    importRetrieves();
    dcmFinder* page = open();
    ASSERT_NE(page, nullptr);
    fill(page, "127.0.0.1", "4242", "ORTHANC", "");
    clickNamed(page->getLayout(), "btnSearch");
    ASSERT_TRUE(stepUntil([&] { return page->getTableView()->getRowCount() == 2; }));
    EXPECT_EQ(row(page, 0)->patientName, "Bench^Series");
    EXPECT_EQ(cellText(page, 0, "name"), "Bench^Series");
    EXPECT_EQ(cellText(page, 0, "id"), "B1");
    EXPECT_EQ(cellText(page, 1, "number"), "40");
    shot("pacs-results.png");

    const int before = imageCount();
    const std::string seriesUID = row(page, 1)->seriesUID;
    EXPECT_EQ(seriesImages(seriesUID), 0);
    // The retrieve's progress messages (the strip they draw is checked with
    // posted messages below: here they may all land within one frame).
    int pending = 0;
    Importer progress;
    NSUI::NSNotificationCenter::getInstance()->addObserver(
        &progress, nullptr,
        [&](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData* data) {
            if (data && data->text.rfind(seriesUID + "|", 0) == 0 && data->text.find(seriesUID + "|0|") != 0) ++pending;
        },
        NOTIFY_DCM_MSG_TYPE7);
    clickNamed(static_cast<Node*>(cellWidget(page, 1, "btnDownload"))->getParent(), "btnDownload");
    EXPECT_EQ(row(page, 1)->state, 0);
    EXPECT_FALSE(visible(page, 1, "btnDownload"));
    EXPECT_TRUE(visible(page, 1, "txtOK"));
    EXPECT_EQ(cellText(page, 1, "txtOK"), storePages::text("dcmtask_get_doing"));
    shot("pacs-retrieving.png");
    ASSERT_TRUE(stepUntil([&] { return row(page, 1)->state == 3; }));
    NSUI::NSNotificationCenter::getInstance()->removeObserver(&progress);
    EXPECT_GT(pending, 0) << "no progress";
    EXPECT_EQ(cellText(page, 1, "txtOK"), "OK");
    EXPECT_FALSE(visible(page, 1, "cellbk"));
    EXPECT_TRUE(stepUntil([&] { return imageCount() == before + 40; }));
    EXPECT_EQ(seriesImages(seriesUID), 40);
    shot("pacs-retrieved.png");

    // The same series from dcmqrscp.
    fill(page, "127.0.0.1", "11130", "QR", "Bench");
    clickNamed(page->getLayout(), "btnSearch");
    ASSERT_TRUE(stepUntil([&] { return page->getTableView()->getRowCount() == 2; }));
    EXPECT_EQ(row(page, 1)->seriesUID, seriesUID);
    clickNamed(static_cast<Node*>(cellWidget(page, 1, "btnDownload"))->getParent(), "btnDownload");
    ASSERT_TRUE(stepUntil([&] { return row(page, 1)->state == 3; }));
    EXPECT_EQ(cellText(page, 1, "txtOK"), "OK");
}

TEST_F(PacsPage, AFailedRetrieveOffersRetryThatRetrievesAgain)
{
    importRetrieves();
    dcmFinder* page = open();
    ASSERT_NE(page, nullptr);
    fill(page, "127.0.0.1", "4242", "ORTHANC", "Bench");
    clickNamed(page->getLayout(), "btnSearch");
    ASSERT_TRUE(stepUntil([&] { return page->getTableView()->getRowCount() == 2; }));

    // Orthanc goes away while the retrieve's association is open: it is
    // stopped first, so that the retrieve connects (the system accepts the
    // connection for it) and waits for its answer, then killed.
    const int pid = peerPid("orthanc");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    clickNamed(static_cast<Node*>(cellWidget(page, 1, "btnDownload"))->getParent(), "btnDownload");
    EXPECT_EQ(row(page, 1)->state, 0);
    ASSERT_TRUE(
        stepUntil([&] { return !runShell("ss -Htn state established '( dport = :4242 )'").output.empty(); }, 1000));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(stepUntil([&] { return row(page, 1)->state == 2; }));
    EXPECT_TRUE(visible(page, 1, "retry"));
    EXPECT_FALSE(visible(page, 1, "btnDownload"));
    EXPECT_FALSE(visible(page, 1, "txtOK"));
    shot("pacs-retry.png");

    // Orthanc again on its storage folder: the retry completes.
    testsupport::ChildProcess orthanc;
    ASSERT_TRUE(orthanc.start({"/bin/sh", "-c",
                               "exec env TCP_NODELAY=1 Orthanc " + shellQuote(work + "orthanc/orthanc.json") + " > " +
                                   shellQuote(work + "orthanc/orthanc2.log") + " 2>&1"}));
    ASSERT_TRUE(stepUntil([&] {
        return runProcess({"curl", "-sf", "--max-time", "2", "http://127.0.0.1:8042/system"}).ok();
    }));
    clickNamed(static_cast<Node*>(cellWidget(page, 1, "retry"))->getParent(), "retry");
    EXPECT_EQ(row(page, 1)->state, 0);
    ASSERT_TRUE(stepUntil([&] { return row(page, 1)->state == 3; }));
    EXPECT_TRUE(stepUntil([&] { return seriesImages(row(page, 1)->seriesUID) == 40; }));
    orthanc.stop(true);
}

TEST_F(PacsPage, ARetrieveWithFailedImagesKeepsThoseThatCameAndOffersRetry)
{
    // A raw PACS (hostile_scp.py) that answers the retrieve with one good
    // image and one nested too deep to be taken: one image arrives, one
    // sub-operation fails. The retry goes to a second one that sends two
    // good images.
    importRetrieves();
    const std::string scp = std::string(ORVEXA_SOURCE_DIR) + "/tests/medlink_net/hostile_scp.py";
    const std::string port = "11160";
    const std::string root = "1.2.826.0.1.3680043.2.1125.25.";
    const std::string studyUID = root + "1", seriesUID = root + "2.30";
    testsupport::ChildProcess pacs;
    std::string line;
    ASSERT_TRUE(pacs.start({"/usr/bin/python3", scp, "get", port, "good,deep"}));
    ASSERT_TRUE(pacs.readLine(line) && line == "listening") << line;

    dcmFinder* page = open();
    ASSERT_NE(page, nullptr);
    // The study's answer asks for its series at the node in the fields: a
    // closed port here, so that the PACS serves only the retrieve.
    fill(page, "127.0.0.1", "11161", "ANYSCP", "");
    postRecord(NOTIFY_PACS_PATIENT_FOUND, study(studyUID.c_str(), "Hostile^Get", "HOSTILE"));
    step(2);
    postRecord(NOTIFY_PACS_SERIES_FOUND, series(studyUID.c_str(), seriesUID.c_str(), "CT"));
    step(2);
    ASSERT_EQ(page->getTableView()->getRowCount(), 2);
    ASSERT_EQ(row(page, 1)->seriesUID, seriesUID);
    fill(page, "127.0.0.1", port, "ANYSCP", "");

    // The retrieve's ends as the pages see them: 2005 done, 2006 failed.
    std::vector<int> ends;
    Importer endings;
    for (int id : {NOTIFY_DCM_MSG_TYPE9, NOTIFY_DCM_MSG_TYPE10})
        NSUI::NSNotificationCenter::getInstance()->addObserver(
            &endings, nullptr,
            [&ends, id](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData*) { ends.push_back(id); }, id);
    clickNamed(static_cast<Node*>(cellWidget(page, 1, "btnDownload"))->getParent(), "btnDownload", 0);
    EXPECT_EQ(row(page, 1)->state, 0);
    ASSERT_TRUE(stepUntil([&] { return row(page, 1)->state != 0 && !ends.empty(); }));
    step(2);
    EXPECT_EQ(ends, std::vector<int>{NOTIFY_DCM_MSG_TYPE10});
    EXPECT_EQ(row(page, 1)->state, 2);
    EXPECT_TRUE(visible(page, 1, "retry"));
    EXPECT_FALSE(visible(page, 1, "txtOK"));
    EXPECT_FALSE(visible(page, 1, "btnDownload"));
    // The image that arrived is imported all the same.
    EXPECT_TRUE(stepUntil([&] { return seriesImages(seriesUID) == 1; }));
    pacs.stop(true);
    shot("pacs-partial.png");

    // The task list shows the task failed, with its retry button.
    clickNamed(page->getLayout(), "dcmUISending");
    ASSERT_EQ(taskLists(), 1);
    dcmTaskList* list = nullptr;
    for (Node* child : director->getRunningScene()->getChildren())
        if (dynamic_cast<NSUI::NSResponseWindow*>(child))
            for (Node* node : child->getChildren())
                if (auto* found = dynamic_cast<dcmTaskList*>(node)) list = found;
    ASSERT_NE(list, nullptr);
    NSUI::NSListView* table = list->getTable();
    ASSERT_EQ(table->getRowCount(), 1);
    auto* task = dynamic_cast<dcmGetingObject*>(table->getRowData(0));
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->texts[5], seriesUID);
    EXPECT_EQ(task->state, 3);
    step(2);
    Node* retry = table->cellAtIndex(0)->getChildByNameDeep("dcmNodeSend_retry");
    ASSERT_NE(retry, nullptr);
    ASSERT_TRUE(retry->isVisible());

    // Its retry takes the whole series; the image that came before is
    // imported again as the same image.
    ASSERT_TRUE(pacs.start({"/usr/bin/python3", scp, "get", port, "good,good"}));
    ASSERT_TRUE(pacs.readLine(line) && line == "listening") << line;
    ends.clear();
    click(retry, 0);
    EXPECT_EQ(task->state, 0);
    ASSERT_TRUE(stepUntil([&] { return !ends.empty(); }));
    step(2);
    EXPECT_EQ(ends, std::vector<int>{NOTIFY_DCM_MSG_TYPE9});
    EXPECT_EQ(task->state, 2);
    EXPECT_FALSE(table->cellAtIndex(0)->getChildByNameDeep("dcmNodeSend_retry")->isVisible());
    EXPECT_TRUE(stepUntil([&] { return seriesImages(seriesUID) == 2; }));
    NSUI::NSNotificationCenter::getInstance()->removeObserver(&endings);
    closeTaskLists();
    EXPECT_EQ(row(page, 1)->state, 3);
    EXPECT_EQ(cellText(page, 1, "txtOK"), "OK");
    pacs.stop(true);
}

TEST_F(PacsPage, AnswersAndRetrieveMessagesChangeOnlyTheirRows)
{
    dcmFinder* page = open();
    ASSERT_NE(page, nullptr);
    // No search without address and port; the table stays.
    postRecord(NOTIFY_PACS_PATIENT_FOUND, study("1.9.1", "ABCDEFGHIJKL", "12345678"));
    step(2);
    ASSERT_EQ(page->getTableView()->getRowCount(), 1);
    for (auto fields : {std::make_pair("", "4242"), std::make_pair("127.0.0.1", "")}) {
        hideMessage();
        fill(page, fields.first, fields.second, "", "x");
        clickNamed(page->getLayout(), "btnSearch");
        EXPECT_EQ(message(), "Check the IP and PORT");
        EXPECT_NEAR(messageSeconds(), 2.0f, 0.05f);
        EXPECT_EQ(page->getTableView()->getRowCount(), 1);
    }

    // Texts that fit their columns show whole, others end with "…".
    postRecord(NOTIFY_PACS_PATIENT_FOUND, study("1.9.2", "ABCDEFGHIJ\xc3\xa9", "1234567"));
    step(2);
    ASSERT_EQ(page->getTableView()->getRowCount(), 2);
    EXPECT_EQ(cellText(page, 0, "name"), "ABCDEFGHIJKL");
    EXPECT_EQ(cellText(page, 0, "id"), "12345678");
    EXPECT_EQ(cellText(page, 1, "name"), "ABCDEFGHIJ\xc3\xa9");
    EXPECT_TRUE(shownAs("General Hospital of a Rather Long Name", cellText(page, 0, "hospital")));

    // Two series of the first study: below it, the later one first; a
    // series of an unknown study goes to the end without a name.
    postRecord(NOTIFY_PACS_SERIES_FOUND, series("1.9.1", "1.9.1.1", "CT"));
    step(2);
    postRecord(NOTIFY_PACS_SERIES_FOUND, series("1.9.1", "1.9.1.2", "MR"));
    postRecord(NOTIFY_PACS_SERIES_FOUND, series("1.9.7", "1.9.7.1", "US"));
    step(2);
    ASSERT_EQ(page->getTableView()->getRowCount(), 5);
    const char* order[] = {"1.9.1", "1.9.1.2", "1.9.1.1", "1.9.2", "1.9.7.1"};
    for (int i = 0; i < 5; ++i) {
        dcmFinder::listObject* r = row(page, i);
        EXPECT_EQ(r->isStudy ? r->studyUID : r->seriesUID, order[i]) << i;
    }
    EXPECT_EQ(row(page, 1)->patientName, "ABCDEFGHIJKL");
    EXPECT_EQ(row(page, 4)->patientName, "");

    // A download folder that cannot be made: the row stays as it is.
    std::string blocked = dcmFinder::downloadFolder();
    blocked.pop_back();
    std::filesystem::create_directories(std::filesystem::path(blocked).parent_path());
    std::filesystem::remove_all(blocked);
    std::ofstream(blocked) << "not a folder";
    hideMessage();
    clickNamed(static_cast<Node*>(cellWidget(page, 4, "btnDownload"))->getParent(), "btnDownload");
    EXPECT_EQ(message(), "Failed to create buffer");
    EXPECT_NEAR(messageSeconds(), 2.0f, 0.05f);
    EXPECT_EQ(row(page, 4)->state, 1);
    EXPECT_TRUE(visible(page, 4, "btnDownload"));
    std::filesystem::remove(blocked);

    // Progress: 3 remaining, 1 completed: a strip a quarter of the row wide.
    const int64_t ct = 2;
    postText(NOTIFY_DCM_MSG_TYPE7, "1.9.1.1|3|1|0|0");
    EXPECT_EQ(row(page, ct)->state, 0);
    EXPECT_FLOAT_EQ(row(page, ct)->progress, 0.25f);
    ASSERT_TRUE(visible(page, ct, "cellbk"));
    EXPECT_FLOAT_EQ(cellWidget(page, ct, "cellbk")->getContentSize().width,
                    0.25f * page->getTableView()->getContentSize().width);
    EXPECT_EQ(cellText(page, ct, "txtOK"), storePages::text("dcmtask_get_doing"));
    // Texts of another shape change nothing.
    for (const std::string& text : {std::string("1.9.1.1|1|3|0"), std::string("1.9.1.1|1|3|0|0|0"),
                                    std::string("1.9.1.1|x|3|0|0"), std::string("1.9.1.1|-1|3|0|0")}) {
        postText(NOTIFY_DCM_MSG_TYPE7, text);
        EXPECT_FLOAT_EQ(row(page, ct)->progress, 0.25f) << text;
    }
    postText(NOTIFY_DCM_MSG_TYPE9, doneText("1.9.1.1", 9));
    postText(NOTIFY_DCM_MSG_TYPE10, doneText("1.9.1.1", 9));
    EXPECT_EQ(row(page, ct)->state, 0);
    // None remaining and none failed: the state stays, the strip goes.
    postText(NOTIFY_DCM_MSG_TYPE7, "1.9.1.1|0|4|0|0");
    EXPECT_EQ(row(page, ct)->state, 0);
    EXPECT_FALSE(visible(page, ct, "cellbk"));
    postText(NOTIFY_DCM_MSG_TYPE9, doneText("1.9.1.1"));
    EXPECT_EQ(row(page, ct)->state, 3);
    EXPECT_EQ(cellText(page, ct, "txtOK"), "OK");
    // None remaining with a failure: retry.
    const int64_t mr = 1;
    postText(NOTIFY_DCM_MSG_TYPE7, "1.9.1.2|0|3|1|0");
    EXPECT_EQ(row(page, mr)->state, 2);
    EXPECT_TRUE(visible(page, mr, "retry"));
    // A failed retrieve offers retry too; the study rows stay as they were.
    postText(NOTIFY_DCM_MSG_TYPE10, doneText("1.9.7.1"));
    EXPECT_EQ(row(page, 4)->state, 2);
    EXPECT_TRUE(row(page, 0)->isStudy);
    EXPECT_EQ(row(page, 0)->state, 1);
    shot("pacs-states.png");
}

TEST_F(PacsPage, FiveHundredStudiesFillTheTable)
{
    int answers = 0;
    struct Counter : cocos2d::Ref {
    } counter;
    NSUI::NSNotificationCenter::getInstance()->addObserver(
        &counter, nullptr, [&](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData*) { ++answers; },
        NOTIFY_PACS_PATIENT_FOUND);
    dcmFinder* page = open();
    ASSERT_NE(page, nullptr);
    fill(page, "127.0.0.1", "11130", "QR500", "Many");
    clickNamed(page->getLayout(), "btnSearch");
    ASSERT_TRUE(stepUntil([&] { return answers == 500; }));
    // The rows are there within ten dispatches (one per frame).
    int frames = 0;
    while (studyRows(page) < 500 && frames < 10) {
        step(1);
        ++frames;
    }
    EXPECT_EQ(studyRows(page), 500);
    NSUI::NSNotificationCenter::getInstance()->removeObserver(&counter);
}

TEST_F(PacsPage, FiveHundredStudiesGiveWayToANewSearch)
{
    dcmFinder* page = open();
    ASSERT_NE(page, nullptr);
    fill(page, "127.0.0.1", "11130", "QR500", "Many");
    clickNamed(page->getLayout(), "btnSearch");
    // Searched again while the 500 answers, and the series query each of
    // them asks, are still to come.
    ASSERT_TRUE(stepUntil([&] { return studyRows(page) >= 20; }));
    ASSERT_LT(studyRows(page), 500);
    fill(page, "127.0.0.1", "11130", "QR", " ompressed ");
    clickNamed(page->getLayout(), "btnSearch");
    auto newSearchShown = [&] {
        const int64_t n = page->getTableView()->getRowCount();
        for (int64_t i = 0; i + 1 < n; ++i)
            if (row(page, i)->isStudy && row(page, i)->patientName == "CompressedSamples^CT1" &&
                !row(page, i + 1)->isStudy && row(page, i + 1)->studyUID == row(page, i)->studyUID)
                return true;
        return false;
    };
    ASSERT_TRUE(stepUntil(newSearchShown));
    ASSERT_TRUE(stepUntil([] { return !dataService::getInstance()->findObject.isBusy(); }));
    step(3);
    // CT_small's study and its series only: no answer of the earlier search,
    // neither its studies nor the series of its studies.
    ASSERT_EQ(page->getTableView()->getRowCount(), 2);
    EXPECT_EQ(row(page, 0)->patientName, "CompressedSamples^CT1");
    EXPECT_FALSE(row(page, 1)->isStudy);
    EXPECT_EQ(row(page, 1)->studyUID, row(page, 0)->studyUID);
}

// ---------------------------------------------------------------------------
// Exit

TEST_F(PacsPage, PagesLeftOnTheSceneAtExitMakeNoSingletonAgain)
{
    ASSERT_NE(open(), nullptr);
    NSUI::NSResponseWindow* window = dcmSend::createWindow();
    ASSERT_NE(window, nullptr);
    scene->addChild(window);
    step(3);
    // The exit's order: the services stop, the final clean-up destroys the
    // notification centre, then the director purges the scenes.
    NSUI::sniffer::destroyInstance();
    dataService::destroyInstance();
    NSUI::NSNotificationCenter::destroyInstance();
    director->purgeDirector();
    EXPECT_EQ(NSUI::NSNotificationCenter::existingInstance(), nullptr);
    EXPECT_FALSE(dataService::hasInstance());
    EXPECT_FALSE(NSUI::sniffer::hasInstance());
    purged = true;
}

}  // namespace
