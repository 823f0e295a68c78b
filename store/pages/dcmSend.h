// The send page: lists the DICOM nodes this program knows (the store's node
// table, other instances that answer LAN discovery, nodes typed in by
// address and port), verifies typed nodes, and sends the folder it was given
// to the chosen node as a send task of the data service, then opens the
// transfer task list. Opened without a folder it only manages nodes.
#pragma once

#include <string>
#include <vector>

#include "CCNode.h"
#include "nsui/UIJson.h"
#include "nsui/UILocalConfig.h"
#include "nsui/widgets/NSListView.h"
#include "nsui/widgets/UIControlBase.h"
#include "nsui/widgets/UIControlGenerater.h"

namespace NSUI {
class NSNotificationData;
class NSResponseWindow;
}  // namespace NSUI

// One row of the node table.
class dcmNodeObject : public cocos2d::Ref {
public:
    static dcmNodeObject* create();

    int32_t id = -1;
    int32_t device = 2;    // 1 Android, 3 iOS, 4 Mac, 5 a DICOM node, other: this program
    std::string lastSeen;  // "YYYY-MM-DD hh:mm:ss"
    std::string address;
    std::string port;
    std::string name;   // of a DICOM node (kind 5): the AE title it answers to
    std::string appid;  // the key of the node across updates
};

class dcmSend : public cocos2d::Node,
                public NSUI::NSTableViewDelegate,
                public NSUI::UIJson,
                public NSUI::UIControlGenerater,
                public NSUI::UIControlBase,
                public NSUI::UILocalConfig {
public:
    // The page (child "dcmSend") in a modal pop-up window; the caller calls
    // setSeries on the page and adds the window to its scene.
    static NSUI::NSResponseWindow* createWindow();
    static dcmSend* create();

    bool init() override;
    void buildPage();
    // The folder (ending in "/") or file to send and its description.
    void setSeries(const std::string& folder, const std::string& description);
    // The same for a patient's folder of which only the patient's own series
    // folders are sent (the folder may hold another patient's series too);
    // an empty list sends the whole folder.
    void setSeries(const std::string& folder, const std::string& description,
                   const std::vector<std::string>& seriesFolders);
    void onEnterTransitionDidFinish() override;
    void onExit() override;
    void cleanup() override;
    bool onResponseReturn() override;

    cocos2d::Size tableCellSizeForRow(NSUI::NSTableView* table, int64_t row, cocos2d::Ref* object) override;
    NSUI::NSTableViewCell* tableCellAtIndex(NSUI::NSTableView* table, int64_t row, cocos2d::Size size) override;

    void onButton(cocos2d::Ref* sender);
    void onNotification(cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data);
    // A discovery message (flat JSON) of another node.
    void onLanNodeSeen(const std::string& text);
    // A verification answer (flat JSON).
    void onNodeVerified(const std::string& text);
    // "dcmAddList": checks the typed address, port and AE title, adds the
    // node on top (named by its title, absent until it answers), has the
    // data service store and verify it.
    void addTypedNode();
    // "btnSend": queues a send task to the selected node.
    void sendToSelected();
    // What a send task's row says it carries: the caller's description; but
    // a series handed over by its database row id alone (a bare number, as
    // the study list does) or without a description is described from its
    // own files: the series' description and modality and the number of its
    // images in words ("CHEST (CT), 40 images").
    static std::string sendDescription(const std::string& folder, const std::string& given);

    // Whether a row counts as present now.
    bool isSeenRecently(const dcmNodeObject* row) const;
    // The time text "now" of the store's clock.
    static std::string now();
    // Today at 00:00:00: the time text of a node that did not answer.
    static std::string unseenTime();
    // An address of four numbers 0-255 joined by dots, no part empty.
    static bool isNodeAddress(const std::string& text);
    // A port of at least 2 digits, 1-65535.
    static bool isNodePort(const std::string& text);
    // The pictures of a row.
    static const char* deviceImage(int32_t device);
    static const char* presenceImage(bool present);

    NSUI::NSListView* getTableView() const { return tableView; }
    cocos2d::Node* getLayout() const { return layout; }
    const std::string& getFolder() const { return folder; }
    const std::vector<std::string>& getSeriesFolders() const { return seriesFolders; }

protected:
    dcmSend();
    ~dcmSend() override;

    void insertNode(dcmNodeObject* row);
    dcmNodeObject* findByAppid(const std::string& appid, int64_t& index) const;

    NSUI::NSListView* tableView = nullptr;
    cocos2d::Node* layout = nullptr;
    std::string folder;
    std::vector<std::string> seriesFolders;
    std::string description;
    int64_t insertPosition = 0;
    bool firstEntry = false;
    bool observing = false;
};
