// cloudLink: the popup of a share link. In share mode it shows a link the
// program built (shortened) and puts it on the clipboard at once; in download
// mode it takes a pasted link from the clipboard and, when the link belongs
// to this program's server, hands it to the page that opened the popup
// (NOTIFY_CLOUD_LINK_ACTION, addressed to that page), which queues the
// downloads. The popup always acts on the full link, never on what the field
// shows.
#pragma once

#include <cstdint>
#include <string>

#include "CCNode.h"

namespace NSUI {
class NSTextField;
}

class cloudLink : public cocos2d::Node {
public:
    enum Mode : int32_t { Download = 0, Share = 1 };
    // Characters of a long link shown before the "......".
    static constexpr int kHeadLength = 15;

    static cloudLink* create();
    // The popup in a new dim window on the running scene, centred; the page
    // is the addressee of a pasted link. Null without a running scene.
    static cloudLink* createWindow(cocos2d::Ref* addressee);

    bool init() override;
    // Share mode (any mode other than 0) copies the text to the clipboard.
    void setLink(int32_t mode, const std::string& text);
    void onButton(cocos2d::Ref* sender);

    const std::string& getLinkText() const { return linkText; }
    int32_t getMode() const { return mode; }
    NSUI::NSTextField* getUrlField() const { return urlField; }
    // The field's text for a link: whole up to 45 characters, else shortened.
    std::string displayText(const std::string& text) const;

    // Characters of a long link shown after the "......".
    int32_t tailLength = 25;

protected:
    cloudLink() = default;

private:
    void showText(const std::string& text);
    void close();

    // The page's reference id: the page is not retained, and one that went
    // away receives nothing.
    unsigned int addresseeId = 0;
    NSUI::NSTextField* urlField = nullptr;
    std::string linkText;
    int32_t mode = Share;
};
