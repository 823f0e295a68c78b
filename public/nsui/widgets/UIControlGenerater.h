// The mixin through which panels, cells and pages load pictures without
// blocking the frame loop, plus the shared factories of text widgets and
// the wait spinner. A picture whose texture is cached is applied at once;
// otherwise a job goes to one loader thread, which hands one job at a time
// to the texture cache and has the result applied on the engine thread. A
// job keeps its target alive until it is applied or dropped; an owner's
// queued jobs go with the owner.
#pragma once

#include <string>

#include "CCSprite.h"
#include "ui/UIImageView.h"
#include "ui/UITextField.h"

namespace NSUI {

class NSTextField;
class NSText;

class UIControlGenerater {
public:
    UIControlGenerater();
    virtual ~UIControlGenerater();

    int getOwnerId() const { return ownerId; }

    // Drops the owner's queued jobs (not the one being loaded).
    static void cancelJobs(int ownerId);
    // The target's queued jobs go and the one being loaded is not applied:
    // a view shows the picture asked for last. Every load calls it; so must
    // whoever sets a view's picture another way.
    static void forgetPictureJobs(cocos2d::Node* target);
    // Queues a job for this owner.
    void loadImageFitted(cocos2d::ui::ImageView* view, const std::string& path, const cocos2d::Size& box);
    void loadSpriteFitted(cocos2d::Sprite* sprite, const std::string& path, const cocos2d::Size& box,
                          float xScaleFactor = 1.0f);
    static void loadSpriteFitted(UIControlGenerater* owner, cocos2d::Sprite* sprite, const std::string& path,
                                 const cocos2d::Size& box, float xScaleFactor);
    void loadImage(cocos2d::ui::ImageView* view, const std::string& path);

    // The spinner "_waitnode" of a node (made on first use).
    static cocos2d::Node* showWaitNode(cocos2d::Node* node, const cocos2d::Vec2& position);
    static void hideWaitNode(cocos2d::Node* node);
    static cocos2d::Node* getWaitNode(cocos2d::Node* node);
    // The same on the node that carries the mixin (when it is a node).
    cocos2d::Node* showWaitNode(const cocos2d::Vec2& position);
    void hideWaitNode();

    // Text widgets (a field 150 wide at the font size, added to nothing; a
    // field in the place of a layout's text field, whose text is not
    // copied; a label centred in an area when one is given).
    NSTextField* createTextField(const std::string& placeholder, const cocos2d::Vec2& position, unsigned int fontSize,
                                 const cocos2d::Vec2& anchor);
    NSTextField* createTextField(const cocos2d::Vec2& anchor, const std::string& placeholder,
                                 const cocos2d::Vec2& position, unsigned int fontSize);
    NSTextField* replaceTextField(cocos2d::ui::TextField* field);
    NSText* createText(const std::string& text, const cocos2d::Vec2& position, float fontSize,
                       const cocos2d::Vec2& anchor, const cocos2d::Size& area);
    NSText* createText(const std::string& text, const cocos2d::Vec2& position, float fontSize,
                       const cocos2d::Vec2& anchor);

private:
    int ownerId;
};

// Stops the loader thread at exit: joins it, drops every queued job and
// releases their targets. Later loads are applied only from the cache.
void stopImageLoader();
// Tests: whether the loader has a job with the texture cache, and how many
// wait.
bool imageLoaderBusy();
size_t imageLoaderQueued();

}  // namespace NSUI
