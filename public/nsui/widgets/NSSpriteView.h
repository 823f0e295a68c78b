// The picture panel: a clipping panel with one image that the user drags and
// zooms with one or two fingers, the mouse wheel and mouse drags (right
// button up or down to zoom, left button to move). Pictures load through the
// panel's picture loader, fitted to the view, with a fallback picture for a
// missing file. The gestures are recognised by its NSInteractorImage, which
// holds the view until the view is cleaned up.
#pragma once

#include <string>
#include <vector>

#include "CCEvent.h"
#include "nsui/widgets/NSLayout.h"
#include "ui/UIImageView.h"

namespace cocos2d {
class Texture2D;
}

namespace NSUI {

class NSInteractorImage;

class NSSpriteView : public NSLayout {
public:
    static NSSpriteView* create();
    ~NSSpriteView() override;

    bool init() override;
    void cleanup() override;
    // Only the flag: it switches the mouse hooks; touches always reach the
    // view's gestures.
    void setTouchEnabled(bool enabled) override;

    // Mode 1: a sprite frame, fitted at once. Any other mode: the file,
    // fitted when it has loaded, or the fallback picture at scale 1 when it
    // does not exist. The image is centred in the view.
    void setPicture(const std::string& path, int mode);
    // Shows a texture already loaded for the file at path (such as a
    // picture shrunk to the view's size), fitted and centred; path becomes
    // the picture path (mode 0). Without a texture: the toolkit's picture of
    // a file that could not be read.
    void setPictureTexture(const std::string& path, cocos2d::Texture2D* texture);
    // Names the picture being loaded for the view elsewhere (the picture
    // path, mode 0); the image shown stays until setPictureTexture.
    void setPicturePending(const std::string& path);
    const std::string& getPicturePath() const { return picturePath; }
    int getPictureMode() const { return pictureMode; }

    // Moves the image by the offset.
    void moveBy(float dx, float dy);
    // Zooms the image by the factor, unless that would shrink it below a
    // scale of 0.1 or enlarge it beyond 10 (one step may pass them a
    // little).
    void zoomBy(float factor);

    cocos2d::ui::ImageView* getImageView() const { return imageView; }
    NSInteractorImage* getInteractor() const { return interactor; }

    bool onMouseScrollAt(float x, float y, float scrollY) override;
    bool onMouseMoveAt(float x, float y) override;

    virtual void onTouchesBegan(const std::vector<cocos2d::Touch*>& touches);
    virtual void onTouchesMoved(const std::vector<cocos2d::Touch*>& touches);
    virtual void onTouchesEnded(const std::vector<cocos2d::Touch*>& touches);
    virtual void onTouchesCancelled(const std::vector<cocos2d::Touch*>& touches);

protected:
    NSSpriteView() = default;

private:
    void releaseParts();

    NSInteractorImage* interactor = nullptr;
    cocos2d::EventListenerTouchAllAtOnce* touchListener = nullptr;
    cocos2d::ui::ImageView* imageView = nullptr;
    int pictureMode = 0;
    std::string picturePath;
};

}  // namespace NSUI
