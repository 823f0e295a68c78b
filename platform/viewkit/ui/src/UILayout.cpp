#include <algorithm>
#include "ui/UILayout.h"
#include "ui/UIScale9Sprite.h"

NS_CC_BEGIN
namespace ui {

static const int BACKGROUND_COLOR_Z = -2;
static const int BACKGROUND_IMAGE_Z = -1;

Layout::~Layout() = default;

bool Layout::init()
{
    if (!Widget::init())
        return false;
    ignoreContentAdaptWithSize(false);
    setContentSize(Size::ZERO);
    setAnchorPoint(Vec2::ZERO);
    return true;
}

void Layout::setClippingEnabled(bool enabled)
{
    _clippingEnabled = enabled;
}

// Background

void Layout::setBackGroundColorType(BackGroundColorType type)
{
    _colorType = type;
    if (type == BackGroundColorType::NONE) {
        if (_colorRender) {
            removeProtectedChild(_colorRender, true);
            _colorRender = nullptr;
        }
        return;
    }
    if (!_colorRender) {
        _colorRender = LayerColor::create();
        _colorRender->setContentSize(_contentSize);
        _colorRender->setIgnoreAnchorPointForPosition(false);
        _colorRender->setAnchorPoint(Vec2::ZERO);
        _colorRender->setPosition(Vec2::ZERO);
        addProtectedChild(_colorRender, BACKGROUND_COLOR_Z, -1);
    }
    _colorRender->setColor(_bgColor);
    _colorRender->setOpacity(_bgColorOpacity);
}

void Layout::setBackGroundColor(const Color3B& color)
{
    _bgColor = color;
    if (_colorRender)
        _colorRender->setColor(color);
}

void Layout::setBackGroundColorOpacity(uint8_t opacity)
{
    _bgColorOpacity = opacity;
    if (_colorRender)
        _colorRender->setOpacity(opacity);
}

void Layout::enableBKColor(bool on, const Color3B& color, float opacity)
{
    if (!on) {
        setBackGroundColorType(BackGroundColorType::NONE);
        return;
    }
    if (!(opacity >= 0))
        opacity = 0;
    if (opacity > 1)
        opacity = 1;
    _bgColor = color;
    _bgColorOpacity = uint8_t(opacity * 255 + 0.5f);
    setBackGroundColorType(BackGroundColorType::SOLID);
}

void Layout::setBackGroundImage(const std::string& fileName, TextureResType texType)
{
    if (fileName.empty())
        return;
    removeBackGroundImage();
    Node* image = nullptr;
    if (_backGroundScale9Enabled) {
        Scale9Sprite* s = texType == TextureResType::PLIST
            ? Scale9Sprite::createWithSpriteFrameName(fileName, _backGroundImageCapInsets)
            : Scale9Sprite::create(_backGroundImageCapInsets, fileName);
        if (s) {
            _backGroundImageTextureSize = s->getOriginalSize();
            image = s;
        }
    } else {
        Sprite* s = texType == TextureResType::PLIST ? Sprite::createWithSpriteFrameName(fileName) : Sprite::create(fileName);
        if (s) {
            _backGroundImageTextureSize = s->getContentSize();
            image = s;
        }
    }
    if (!image) {
        log("Layout: no background image %s", fileName.c_str());
        return;
    }
    _backGroundImage = image;
    _backGroundImageFileName = fileName;
    _bgImageTexType = texType;
    addProtectedChild(image, BACKGROUND_IMAGE_Z, -1);
    updateBackGroundImageSize();
}

void Layout::removeBackGroundImage()
{
    if (_backGroundImage) {
        removeProtectedChild(_backGroundImage, true);
        _backGroundImage = nullptr;
    }
    _backGroundImageFileName.clear();
    _backGroundImageTextureSize = Size::ZERO;
}

void Layout::setBackGroundImageScale9Enabled(bool enabled)
{
    if (enabled == _backGroundScale9Enabled)
        return;
    _backGroundScale9Enabled = enabled;
    if (!_backGroundImageFileName.empty()) {
        std::string file = _backGroundImageFileName;
        setBackGroundImage(file, _bgImageTexType);
    }
}

void Layout::setBackGroundImageCapInsets(const Rect& capInsets)
{
    _backGroundImageCapInsets = capInsets;
    if (auto* s = dynamic_cast<Scale9Sprite*>(_backGroundImage))
        s->setCapInsets(capInsets);
}

void Layout::updateBackGroundImageSize()
{
    if (!_backGroundImage)
        return;
    _backGroundImage->setAnchorPoint(Vec2(0.5f, 0.5f));
    _backGroundImage->setPosition(Vec2(_contentSize.width / 2, _contentSize.height / 2));
    if (_backGroundScale9Enabled)
        _backGroundImage->setContentSize(_contentSize);
}

void Layout::onSizeChanged()
{
    Widget::onSizeChanged();
    _doLayoutDirty = true;
    if (_colorRender)
        _colorRender->setContentSize(_contentSize);
    updateBackGroundImageSize();
}

// Children

void Layout::addChild(Node* child)
{
    Widget::addChild(child, child ? child->getLocalZOrder() : 0, child ? child->getTag() : -1);
}

void Layout::addChild(Node* child, int localZOrder)
{
    Widget::addChild(child, localZOrder, child ? child->getTag() : -1);
}

void Layout::addChild(Node* child, int localZOrder, int tag)
{
    Widget::addChild(child, localZOrder, tag);
    _doLayoutDirty = true;
}

void Layout::addChild(Node* child, int localZOrder, const std::string& name)
{
    Widget::addChild(child, localZOrder, name);
    _doLayoutDirty = true;
}

void Layout::removeChild(Node* child, bool cleanup)
{
    Widget::removeChild(child, cleanup);
    _doLayoutDirty = true;
}

void Layout::removeAllChildren()
{
    removeAllChildrenWithCleanup(true);
}

void Layout::removeAllChildrenWithCleanup(bool cleanup)
{
    Widget::removeAllChildrenWithCleanup(cleanup);
    _doLayoutDirty = true;
}

// Arrangement

void Layout::setLayoutType(Type type)
{
    _layoutType = type;
    _doLayoutDirty = true;
}

void Layout::forceDoLayout()
{
    _doLayoutDirty = true;
    doLayout();
}

void Layout::doLayout()
{
    if (!_doLayoutDirty)
        return;
    _doLayoutDirty = false;
    switch (_layoutType) {
    case Type::VERTICAL: doLinearVertical(); break;
    case Type::HORIZONTAL: doLinearHorizontal(false); break;
    case Type::HORIZONTAL_RIGHT: doLinearHorizontal(true); break;
    case Type::RELATIVE: doRelative(); break;
    default: break;
    }
}

// The room a child takes: its own box as its parent sees it (scaled). A
// widget that reports another content size to its owner still takes the
// room its picture needs.
static Size scaledSize(Node* n)
{
    return n->getBoundingBox().size;
}

void Layout::doLinearVertical()
{
    float top = _contentSize.height;
    for (Node* node : _children) {
        auto* child = dynamic_cast<Widget*>(node);
        if (!child)
            continue;
        auto* p = dynamic_cast<LinearLayoutParameter*>(child->getLayoutParameter(LayoutParameter::Type::LINEAR));
        Margin m = p ? p->getMargin() : Margin();
        auto g = p ? p->getGravity() : LinearLayoutParameter::LinearGravity::NONE;
        Size cs = scaledSize(child);
        Vec2 ap = child->getAnchorPoint();
        float y = top - (1 - ap.y) * cs.height - m.top;
        float x = ap.x * cs.width + m.left;
        if (g == LinearLayoutParameter::LinearGravity::RIGHT)
            x = _contentSize.width - (1 - ap.x) * cs.width - m.right;
        else if (g == LinearLayoutParameter::LinearGravity::CENTER_HORIZONTAL)
            x = _contentSize.width / 2 - cs.width * (0.5f - ap.x);
        child->setPosition(Vec2(x, y));
        top = y - ap.y * cs.height - m.bottom;
    }
}

void Layout::doLinearHorizontal(bool fromRight)
{
    float edge = fromRight ? _contentSize.width : 0;
    // From the right the last child goes first, so that the row still reads
    // in child order, left to right.
    std::vector<Node*> order(_children.begin(), _children.end());
    if (fromRight)
        std::reverse(order.begin(), order.end());
    for (Node* node : order) {
        auto* child = dynamic_cast<Widget*>(node);
        if (!child)
            continue;
        auto* p = dynamic_cast<LinearLayoutParameter*>(child->getLayoutParameter(LayoutParameter::Type::LINEAR));
        Margin m = p ? p->getMargin() : Margin();
        auto g = p ? p->getGravity() : LinearLayoutParameter::LinearGravity::NONE;
        Size cs = scaledSize(child);
        Vec2 ap = child->getAnchorPoint();
        float x;
        if (fromRight) {
            x = edge - (1 - ap.x) * cs.width - m.right;
            edge = x - ap.x * cs.width - m.left;
        } else {
            x = edge + ap.x * cs.width + m.left;
            edge = x + (1 - ap.x) * cs.width + m.right;
        }
        float y = _contentSize.height - (1 - ap.y) * cs.height - m.top;
        if (g == LinearLayoutParameter::LinearGravity::BOTTOM)
            y = ap.y * cs.height + m.bottom;
        else if (g == LinearLayoutParameter::LinearGravity::CENTER_VERTICAL)
            y = _contentSize.height / 2 - cs.height * (0.5f - ap.y);
        child->setPosition(Vec2(x, y));
    }
}

void Layout::doRelative()
{
    using A = RelativeLayoutParameter::RelativeAlign;
    float W = _contentSize.width, H = _contentSize.height;
    for (Node* node : _children) {
        auto* child = dynamic_cast<Widget*>(node);
        if (!child)
            continue;
        auto* p = dynamic_cast<RelativeLayoutParameter*>(child->getLayoutParameter(LayoutParameter::Type::RELATIVE));
        if (!p)
            continue;
        Margin m = p->getMargin();
        Size cs = scaledSize(child);
        Vec2 ap = child->getAnchorPoint();
        float left = ap.x * cs.width + m.left;
        float right = W - (1 - ap.x) * cs.width - m.right;
        float hcenter = W / 2 - cs.width * (0.5f - ap.x);
        float top = H - (1 - ap.y) * cs.height - m.top;
        float bottom = ap.y * cs.height + m.bottom;
        float vcenter = H / 2 - cs.height * (0.5f - ap.y);
        Vec2 pos = child->getPosition();
        switch (p->getAlign()) {
        case A::PARENT_TOP_LEFT: pos = Vec2(left, top); break;
        case A::PARENT_TOP_CENTER_HORIZONTAL: pos = Vec2(hcenter, top); break;
        case A::PARENT_TOP_RIGHT: pos = Vec2(right, top); break;
        case A::PARENT_LEFT_CENTER_VERTICAL: pos = Vec2(left, vcenter); break;
        case A::CENTER_IN_PARENT: pos = Vec2(hcenter, vcenter); break;
        case A::PARENT_RIGHT_CENTER_VERTICAL: pos = Vec2(right, vcenter); break;
        case A::PARENT_LEFT_BOTTOM: pos = Vec2(left, bottom); break;
        case A::PARENT_BOTTOM_CENTER_HORIZONTAL: pos = Vec2(hcenter, bottom); break;
        case A::PARENT_RIGHT_BOTTOM: pos = Vec2(right, bottom); break;
        default: break;
        }
        child->setPosition(pos);
    }
}

void Layout::visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags)
{
    if (!_visible)
        return;
    retain();
    doLayout();
    Mat4 transform = parentTransform * getNodeToParentTransform();
    if (_clippingEnabled) {
        renderer->pushScissor(RectApplyTransform(Rect(0, 0, _contentSize.width, _contentSize.height), transform));
        visitMerged(renderer, transform, parentFlags);
        renderer->popScissor();
    } else {
        visitMerged(renderer, transform, parentFlags);
    }
    release();
}

// Cloning

Widget* Layout::createCloneInstance()
{
    return Layout::create();
}

void Layout::copySpecialProperties(Widget* widget)
{
    auto* model = dynamic_cast<Layout*>(widget);
    if (!model)
        return;
    _backGroundScale9Enabled = model->_backGroundScale9Enabled;
    _backGroundImageCapInsets = model->_backGroundImageCapInsets;
    if (!model->_backGroundImageFileName.empty())
        setBackGroundImage(model->_backGroundImageFileName, model->_bgImageTexType);
    _bgColor = model->_bgColor;
    _bgColorOpacity = model->_bgColorOpacity;
    setBackGroundColorType(model->_colorType);
    setClippingType(model->_clippingType);
    setClippingEnabled(model->_clippingEnabled);
    _interceptTouchRegion = model->_interceptTouchRegion;
    setLayoutType(model->getLayoutType());
}

// Helper

static void applyAdapt(Widget* w, const Size& ps)
{
    const LayoutAdapt& a = w->getLayoutAdapt();
    if (!a.enabled)
        return;
    using H = LayoutAdapt::Horizontal;
    using V = LayoutAdapt::Vertical;
    Size size = w->getContentSize();
    bool resized = false;
    if (a.usePercentWidth) {
        size.width = ps.width * a.percentSize.x;
        resized = true;
    } else if (a.h == H::STRETCH) {
        size.width = std::max(0.0f, ps.width - a.margin.left - a.margin.right);
        resized = true;
    }
    if (a.usePercentHeight) {
        size.height = ps.height * a.percentSize.y;
        resized = true;
    } else if (a.v == V::STRETCH) {
        size.height = std::max(0.0f, ps.height - a.margin.top - a.margin.bottom);
        resized = true;
    }
    if (resized && !size.equals(w->getContentSize())) {
        if (w->isIgnoreContentAdaptWithSize())
            w->ignoreContentAdaptWithSize(false);
        w->setContentSize(size);
    }
    size = w->getContentSize();
    float sw = size.width * w->getScaleX(), sh = size.height * w->getScaleY();
    Vec2 ap = w->getAnchorPoint();
    Vec2 pos = w->getPosition();
    if (a.usePercentPosition) {
        pos.x = ps.width * a.percentPosition.x;
    } else {
        switch (a.h) {
        case H::LEFT:
        case H::STRETCH: pos.x = a.margin.left + ap.x * sw; break;
        case H::RIGHT: pos.x = ps.width - a.margin.right - (1 - ap.x) * sw; break;
        case H::CENTER: pos.x = ps.width / 2 + a.centerOffset.x - sw / 2 + ap.x * sw; break;
        default: break;
        }
    }
    if (a.usePercentPosition) {
        pos.y = ps.height * a.percentPosition.y;
    } else {
        switch (a.v) {
        case V::BOTTOM:
        case V::STRETCH: pos.y = a.margin.bottom + ap.y * sh; break;
        case V::TOP: pos.y = ps.height - a.margin.top - (1 - ap.y) * sh; break;
        case V::CENTER: pos.y = ps.height / 2 + a.centerOffset.y - sh / 2 + ap.y * sh; break;
        default: break;
        }
    }
    w->setPosition(pos);
}

void Helper::doLayout(Node* rootNode)
{
    if (!rootNode)
        return;
    const Size& ps = rootNode->getContentSize();
    for (Node* child : rootNode->getChildren()) {
        if (auto* w = dynamic_cast<Widget*>(child))
            applyAdapt(w, ps);
        doLayout(child);
    }
    if (auto* layout = dynamic_cast<Layout*>(rootNode))
        if (layout->getLayoutType() != Layout::Type::NONE)
            layout->forceDoLayout();
}

Widget* Helper::seekWidgetByName(Widget* root, const std::string& name)
{
    if (!root)
        return nullptr;
    if (root->getName() == name)
        return root;
    for (Node* child : root->getChildren())
        if (auto* w = dynamic_cast<Widget*>(child))
            if (Widget* found = seekWidgetByName(w, name))
                return found;
    return nullptr;
}

Widget* Helper::seekWidgetByTag(Widget* root, int tag)
{
    if (!root)
        return nullptr;
    if (root->getTag() == tag)
        return root;
    for (Node* child : root->getChildren())
        if (auto* w = dynamic_cast<Widget*>(child))
            if (Widget* found = seekWidgetByTag(w, tag))
                return found;
    return nullptr;
}

} // namespace ui
NS_CC_END
