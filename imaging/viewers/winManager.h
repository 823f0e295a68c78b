// The grid of viewer areas of a viewer scene: one display-mode manager per
// grid cell, one of them current. Protocol and layout menu items post to
// it; a view the user touches makes its area current. Engine thread only.
#pragma once

#include <string>
#include <vector>

#include "cocos2d.h"
#include "nsui/UIJson.h"
#include "nsui/messaging/NSNotificationCenter.h"

namespace isImageSDK {

class appManager;

class winManager : public cocos2d::Ref, public NSUI::UIJson, public NSUI::NSNotificationKey {
public:
    static winManager* create();
    ~winManager() override;
    virtual void managerHook() {}
    virtual bool init();
    virtual void dispose();

    // Stores key and context and gives every area the key (no context).
    void setKey(int key, void* context) override;

    // Null while there is no area; clamps the current index.
    appManager* getCurrentManager();
    // Arranges the areas for the layout inside the grid rectangle.
    void updateLayout();

    void onNotification(cocos2d::Ref* sender, unsigned id, NSUI::NSNotificationData* data);

    // Rows and columns of a layout text ("1x1" for any unknown text).
    static void layoutGrid(const std::string& text, int& rows, int& columns);

    const std::vector<appManager*>& getManagers() const { return managers; }
    int getCurrentIndex() const { return currentIndex; }
    void setGridRect(const cocos2d::Rect& rect) { gridRect = rect; }
    const cocos2d::Rect& getGridRect() const { return gridRect; }
    // The addressee of the grid's posts; not retained.
    void setScene(cocos2d::Ref* value) { scene = value; }
    void setLayout(const std::string& text) { layout = text; }
    const std::string& getLayout() const { return layout; }
    // Whether an area's focused view plays its cine (slices or turning).
    static bool isPlaying(appManager* manager);

protected:
    winManager() = default;

    void changeDisplayMode(NSUI::NSNotificationData* data);
    void activateArea(NSUI::NSNotificationData* data);

    std::vector<appManager*> managers;  // retained
    int currentIndex = 0;
    cocos2d::Rect gridRect;
    cocos2d::Ref* scene = nullptr;
    std::string layout = "1x1";
};

}  // namespace isImageSDK
