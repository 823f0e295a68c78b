// dcmInfoList: every attribute of one DICOM file as a scrolling table of
// rows (tag, a short description, value). The attributes are read on a
// one-shot thread and put into the table on the engine thread; rows of
// private attributes come after all others.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CCNode.h"
#include "nsui/UIJson.h"
#include "nsui/messaging/NSThread.h"
#include "nsui/widgets/NSListView.h"
#include "nsui/widgets/UIControlGenerater.h"

namespace dcmSDK {
struct DicomTags;
}
namespace NSUI {
class NSResponseWindow;
}

class dcmInfoList : public cocos2d::Node,
                    public NSUI::NSTableViewDelegate,
                    public NSUI::UIJson,
                    public NSUI::UIControlGenerater,
                    public NSUI::NSThreadSafeDestroy {
public:
    // One row of the table.
    class listObject : public cocos2d::Ref {
    public:
        static listObject* create();
        std::string tag;
        std::string intro;  // the description, at most 20 bytes of whole characters
        std::string value;
    };

    // The longest description a row shows, in bytes.
    static constexpr size_t kDescriptionBytes = 20;

    // A dim window holding a new page named "dcmInfo" with its table; the
    // caller finds the page by name, sets its file and adds the window.
    static NSUI::NSResponseWindow* createWindow();
    // The phone layout's form: a scene of its own holding the page named
    // "dcmInfo" with its table; the caller sets its file and pushes it.
    static cocos2d::Scene* createScene();
    static dcmInfoList* create();

    bool init() override;
    void cleanup() override;
    void onEnterTransitionDidFinish() override;
    bool onResponseReturn() override;

    // The file to list; set before the page enters the scene.
    void setFilePath(const std::string& path) { filePath = path; }
    const std::string& getFilePath() const { return filePath; }
    // Adds the table and binds "btn_back".
    void buildTable();
    NSUI::NSListView* getTable() const { return table; }
    // True once the reading has ended and its rows are in the table.
    bool isFilled() const { return filled; }

    cocos2d::Size tableCellSizeForRow(NSUI::NSTableView* table, int64_t row, cocos2d::Ref* object) override;
    NSUI::NSTableViewCell* tableCellAtIndex(NSUI::NSTableView* table, int64_t row, cocos2d::Size size) override;

    ~dcmInfoList() override;

private:
    dcmInfoList() = default;
    void fillTable();

    std::string filePath;
    bool firstEntry = true;
    bool phone = false;
    bool filled = false;
    NSUI::NSListView* table = nullptr;  // a child of the layout
    cocos2d::Node* layout = nullptr;    // a child
    cocos2d::Size pageSize;
    // Written by the reading thread only while it runs; read afterwards.
    std::vector<dcmSDK::DicomTags*> records;
    // Cleared when the page goes: a completion queued after that does nothing.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};
