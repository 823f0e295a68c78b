#include "nsui/widgets/NSSpriteView.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "CCFileUtils.h"
#include "CCTexture2D.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/widgets/NSInteractorImage.h"

namespace NSUI {

using cocos2d::Touch;
using cocos2d::Vec2;

namespace {

constexpr int kListenerPriority = 100;

}  // namespace

NSSpriteView* NSSpriteView::create()
{
    auto* view = new (std::nothrow) NSSpriteView();
    if (view && view->init()) {
        view->autorelease();
        return view;
    }
    delete view;
    return nullptr;
}

NSSpriteView::~NSSpriteView() { releaseParts(); }

bool NSSpriteView::init()
{
    if (!NSLayout::init()) return false;
    imageView = cocos2d::ui::ImageView::create();
    addChild(imageView);
    picturePath.clear();
    pictureMode = 0;
    setClippingEnabled(true);

    touchListener = cocos2d::EventListenerTouchAllAtOnce::create();
    touchListener->retain();
    touchListener->onTouchesBegan = [this](const std::vector<Touch*>& t, cocos2d::Event*) { onTouchesBegan(t); };
    touchListener->onTouchesMoved = [this](const std::vector<Touch*>& t, cocos2d::Event*) { onTouchesMoved(t); };
    touchListener->onTouchesEnded = [this](const std::vector<Touch*>& t, cocos2d::Event*) { onTouchesEnded(t); };
    touchListener->onTouchesCancelled = [this](const std::vector<Touch*>& t, cocos2d::Event*) {
        onTouchesCancelled(t);
    };
    _eventDispatcher->addEventListenerWithFixedPriority(touchListener, kListenerPriority);
    setTouchEnabled(true);
    setMouseEnabled(true, kListenerPriority);

    interactor = NSInteractorImage::create();
    if (!interactor) return false;
    interactor->retain();
    interactor->setTarget(this);
    return true;
}

void NSSpriteView::setTouchEnabled(bool enabled)
{
    // The flag only: the view's own listener takes the touches, and a
    // widget listener would claim them before it.
    _touchEnabled = enabled;
}

void NSSpriteView::releaseParts()
{
    if (touchListener) {
        if (_eventDispatcher) _eventDispatcher->removeEventListener(touchListener);
        touchListener->release();
        touchListener = nullptr;
    }
    if (interactor) {
        NSInteractorImage* gone = interactor;
        interactor = nullptr;
        // Other picture views answer touches again even if something else
        // still holds the interactor.
        gone->abandonGesture();
        gone->release();  // its target, this view, goes with it
    }
}

void NSSpriteView::cleanup()
{
    NSLayout::cleanup();
    releaseParts();
}

void NSSpriteView::setPicture(const std::string& path, int mode)
{
    picturePath = path;
    pictureMode = mode;
    const cocos2d::Size size = getContentSize();
    imageView->setPosition(Vec2(size.width / 2, size.height / 2));
    forgetPictureJobs(imageView);  // the last picture asked for is the one shown
    if (mode == 1) {
        imageView->loadTexture(path, cocos2d::ui::Widget::TextureResType::PLIST);
        const cocos2d::Size picture = imageView->getVirtualRendererSize();
        if (picture.width > 0 && picture.height > 0)
            imageView->setScale(std::min(size.width / picture.width, size.height / picture.height));
    } else if (cocos2d::FileUtils::getInstance()->isFileExist(path)) {
        loadImageFitted(imageView, path, size);
    } else {
        imageView->setScale(1.0f);
        if (useWidgetSpriteSheet)
            imageView->loadTexture("uitoolres/noPicture.png", cocos2d::ui::Widget::TextureResType::PLIST);
        else
            imageView->loadTexture("UIRes/noPicture.png", cocos2d::ui::Widget::TextureResType::LOCAL);
    }
}

void NSSpriteView::setPictureTexture(const std::string& path, cocos2d::Texture2D* texture)
{
    picturePath = path;
    pictureMode = 0;
    forgetPictureJobs(imageView);
    const cocos2d::Size size = getContentSize();
    imageView->setPosition(Vec2(size.width / 2, size.height / 2));
    if (texture)
        imageView->loadTexture(texture->getPath(), cocos2d::ui::Widget::TextureResType::LOCAL);
    else
        imageView->loadTexture("uitoolres/notexist.png", cocos2d::ui::Widget::TextureResType::PLIST);
    const cocos2d::Size picture = imageView->getVirtualRendererSize();
    if (picture.width <= 0 || picture.height <= 0) return;
    const float fit = std::min(size.width / picture.width, size.height / picture.height);
    imageView->setScale(texture ? fit : std::min(1.0f, fit));
}

void NSSpriteView::setPicturePending(const std::string& path)
{
    picturePath = path;
    pictureMode = 0;
}

void NSSpriteView::moveBy(float dx, float dy) { imageView->setPosition(imageView->getPosition() + Vec2(dx, dy)); }

void NSSpriteView::zoomBy(float factor)
{
    const float scale = imageView->getScaleX();
    if (scale < 0.1f && factor < 1.0f) return;
    if (scale > 10.0f && factor > 1.0f) return;
    imageView->setScale(scale * factor);
}

bool NSSpriteView::onMouseScrollAt(float, float, float scrollY)
{
    if (!isTouchEnabled()) return false;
    if (scrollY < 0)
        imageView->setScale(imageView->getScaleX() * 1.1f);
    else if (scrollY > 0)
        imageView->setScale(imageView->getScaleX() * 0.9f);
    return true;
}

bool NSSpriteView::onMouseMoveAt(float x, float y)
{
    if (!isTouchEnabled()) return false;
    const Vec2 d = Vec2(x, y) - lastMousePosition;
    if (rightButtonDown) {
        if (std::fabs(d.y) > std::fabs(d.x)) zoomBy(d.y > 0 ? 1.05f : 0.95f);
        return true;
    }
    if (leftButtonDown) {
        // The left button is also a touch: while that drag is this view's
        // gesture the interactor moves the image, and moving it here too
        // would move it twice as far as the pointer.
        if (!(interactor && interactor->isCaptured() && NSInteractorBase::isGestureActive())) moveBy(d.x, d.y);
        return true;
    }
    return false;
}

void NSSpriteView::onTouchesBegan(const std::vector<Touch*>& touches)
{
    ScopedRetain hold(this);
    if (interactor) interactor->handleTouchesBegan(touches);
}

void NSSpriteView::onTouchesMoved(const std::vector<Touch*>& touches)
{
    ScopedRetain hold(this);
    if (interactor) interactor->handleTouchesMoved(touches);
}

void NSSpriteView::onTouchesEnded(const std::vector<Touch*>& touches)
{
    ScopedRetain hold(this);
    if (interactor) interactor->handleTouchesEnded(touches);
}

void NSSpriteView::onTouchesCancelled(const std::vector<Touch*>& touches)
{
    ScopedRetain hold(this);
    if (interactor) interactor->handleTouchesCancelled(touches);
}

}  // namespace NSUI
