#include "cocostudio/CocoStudio.h"
#include <algorithm>
#include <climits>
#include <cmath>
#include "LayoutJson.h"
#include "ui/CocosGUI.h"

using viewkit_layout::JsonValue;

NS_CC_BEGIN

struct CSLoader::Document
{
    JsonValue root;
};

namespace {

using namespace ui;

const float MAX_EXTENT = 16384;
const float MAX_COORD = 1.0e6f;

float clampf(double v, float lo, float hi)
{
    if (!std::isfinite(v))
        return lo;
    return float(std::min<double>(hi, std::max<double>(lo, v)));
}

bool readNumber(const JsonValue* v, double& out)
{
    if (!v || !v->isNumber())
        return false;
    out = v->number;
    return true;
}

// An array of n numbers.
bool readNumbers(const JsonValue* v, double* out, size_t n)
{
    if (!v || !v->isArray() || v->array.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (!readNumber(&v->array[i], out[i]))
            return false;
    return true;
}

bool readVec2(const JsonValue* v, Vec2& out, float lo, float hi)
{
    double d[2];
    if (!readNumbers(v, d, 2))
        return false;
    out = Vec2(clampf(d[0], lo, hi), clampf(d[1], lo, hi));
    return true;
}

bool readSize(const JsonValue* v, Size& out)
{
    double d[2];
    if (!readNumbers(v, d, 2))
        return false;
    out = Size(clampf(d[0], 0, MAX_EXTENT), clampf(d[1], 0, MAX_EXTENT));
    return true;
}

bool readColor(const JsonValue* v, Color4B& out)
{
    if (!v || !v->isArray() || (v->array.size() != 3 && v->array.size() != 4))
        return false;
    double c[4] = {0, 0, 0, 255};
    for (size_t i = 0; i < v->array.size(); ++i)
        if (!readNumber(&v->array[i], c[i]))
            return false;
    out = Color4B(uint8_t(clampf(c[0], 0, 255)), uint8_t(clampf(c[1], 0, 255)), uint8_t(clampf(c[2], 0, 255)),
        uint8_t(clampf(c[3], 0, 255)));
    return true;
}

bool readBool(const JsonValue* v, bool& out)
{
    if (!v || !v->isBool())
        return false;
    out = v->boolean;
    return true;
}

bool readString(const JsonValue* v, std::string& out)
{
    if (!v || !v->isString())
        return false;
    out = v->string;
    return true;
}

// Margins [left, top, right, bottom].
bool readMargin(const JsonValue* v, Margin& out)
{
    double d[4];
    if (!readNumbers(v, d, 4))
        return false;
    out = Margin(clampf(d[0], -MAX_COORD, MAX_COORD), clampf(d[1], -MAX_COORD, MAX_COORD),
        clampf(d[2], -MAX_COORD, MAX_COORD), clampf(d[3], -MAX_COORD, MAX_COORD));
    return true;
}

// An image: {"file": path} or {"frame": name}.
bool readImage(const JsonValue* v, std::string& name, Widget::TextureResType& type)
{
    if (!v || !v->isObject())
        return false;
    if (readString(v->get("frame"), name) && !name.empty()) {
        type = Widget::TextureResType::PLIST;
        return true;
    }
    if (readString(v->get("file"), name) && !name.empty()) {
        type = Widget::TextureResType::LOCAL;
        return true;
    }
    return false;
}

// scale9: true (thirds) or [left, top, right, bottom] insets of a picture of
// the given size. Returns false when absent or off.
bool readScale9(const JsonValue* v, const Size& picture, Rect& insets)
{
    if (!v)
        return false;
    bool on = false;
    if (readBool(v, on)) {
        insets = Rect::ZERO;
        return on;
    }
    Margin m;
    if (!readMargin(v, m))
        return false;
    float l = std::max(0.0f, m.left), t = std::max(0.0f, m.top);
    float w = std::max(0.0f, picture.width - l - std::max(0.0f, m.right));
    float h = std::max(0.0f, picture.height - t - std::max(0.0f, m.bottom));
    insets = Rect(l, t, w, h);
    return true;
}

class Builder
{
public:
    explicit Builder(const std::string& file) : _file(file) {}

    Node* build(const JsonValue& j, int depth, const Size& parentSize)
    {
        if (depth > CSLoader::MAX_NODE_DEPTH) {
            log("CSLoader: %s nests deeper than %d nodes; the rest is left out", _file.c_str(), CSLoader::MAX_NODE_DEPTH);
            return nullptr;
        }
        if (!j.isObject())
            return nullptr;
        if (++_nodes > CSLoader::MAX_NODES) {
            if (_nodes == CSLoader::MAX_NODES + 1)
                log("CSLoader: %s has more than %d nodes; the rest is left out", _file.c_str(), CSLoader::MAX_NODES);
            return nullptr;
        }
        std::string type;
        readString(j.get("type"), type);
        Node* node = create(type, j);
        if (!node) {
            log("CSLoader: unknown type \"%s\" in %s, made a plain node", type.c_str(), _file.c_str());
            node = Node::create();
        }
        auto* widget = dynamic_cast<Widget*>(node);
        applyKind(node, type, j);
        applyCommon(node, widget, type, j);
        // A root without a size of its own takes the design size.
        if (depth == 0 && node->getContentSize().width <= 0 && node->getContentSize().height <= 0)
            node->setContentSize(parentSize);
        if (const JsonValue* children = j.get("children")) {
            if (children->isArray()) {
                for (const JsonValue& c : children->array) {
                    Node* child = build(c, depth + 1, node->getContentSize());
                    if (child)
                        node->addChild(child, child->getLocalZOrder());
                }
            }
        }
        if (widget) {
            applyAdapt(widget, j.get("adapt"), parentSize);
            applyRelative(widget, j.get("relative"));
        }
        return node;
    }

private:
    Node* create(const std::string& type, const JsonValue& j)
    {
        if (type == "Node")
            return Node::create();
        if (type == "Layout")
            return Layout::create();
        if (type == "Button")
            return Button::create();
        if (type == "Text")
            return Text::create();
        if (type == "TextField")
            return TextField::create();
        if (type == "ImageView")
            return ImageView::create();
        if (type == "Sprite")
            return Sprite::create();
        if (type == "CheckBox")
            return CheckBox::create();
        if (type == "Slider")
            return Slider::create();
        if (type == "EditBox") {
            Size size(100, 30);
            readSize(j.get("size"), size);
            Scale9Sprite* bg = nullptr;
            std::string name;
            Widget::TextureResType t;
            if (readImage(j.get("background"), name, t)) {
                bg = t == Widget::TextureResType::PLIST ? Scale9Sprite::createWithSpriteFrameName(name)
                                                         : Scale9Sprite::create(name);
                if (!bg)
                    log("CSLoader: no picture %s in %s", name.c_str(), _file.c_str());
            }
            return EditBox::create(size, bg);
        }
        return nullptr;
    }

    void applyKind(Node* node, const std::string& type, const JsonValue& j)
    {
        std::string s, img;
        double d;
        bool b;
        Color4B c;
        Size size;
        Widget::TextureResType t;
        Rect insets;
        if (auto* layout = dynamic_cast<Layout*>(node)) {
            if (readSize(j.get("size"), size))
                layout->setContentSize(size);
            if (const JsonValue* bg = j.get("background")) {
                if (readColor(bg->get("color"), c)) {
                    layout->setBackGroundColor(Color3B(c.r, c.g, c.b));
                    layout->setBackGroundColorOpacity(readNumber(bg->get("opacity"), d) ? uint8_t(clampf(d, 0, 255)) : 255);
                    layout->setBackGroundColorType(Layout::BackGroundColorType::SOLID);
                }
                if (readImage(bg->get("image"), img, t)) {
                    layout->setBackGroundImage(img, t);
                    Node* image = layout->getBackGroundImage();
                    Size pic = image ? image->getContentSize() : Size::ZERO;
                    if (image && readScale9(bg->get("scale9"), pic, insets)) {
                        layout->setBackGroundImageCapInsets(insets);
                        layout->setBackGroundImageScale9Enabled(true);
                    }
                }
            }
            if (readBool(j.get("clip"), b))
                layout->setClippingEnabled(b);
            const JsonValue* lt = j.get("layoutType");
            if (lt && lt->isString()) {
                static const char* names[] = {"absolute", "vertical", "horizontal", "relative", "rightToLeft", "none"};
                for (int i = 0; i < 6; ++i)
                    if (lt->string == names[i])
                        layout->setLayoutType(Layout::Type(i));
            } else if (readNumber(lt, d) && d >= 0 && d <= 5) {
                layout->setLayoutType(Layout::Type(int(d)));
            }
        } else if (auto* button = dynamic_cast<Button*>(node)) {
            if (const JsonValue* images = j.get("images")) {
                if (readImage(images->get("normal"), img, t))
                    button->loadTextureNormal(img, t);
                if (readImage(images->get("pressed"), img, t))
                    button->loadTexturePressed(img, t);
                if (readImage(images->get("disabled"), img, t))
                    button->loadTextureDisabled(img, t);
            }
            if (readScale9(j.get("scale9"), button->getNormalTextureSize(), insets)) {
                button->setCapInsets(insets);
                button->setScale9Enabled(true);
            }
            if (readString(j.get("titleFont"), s))
                button->setTitleFontName(s);
            if (readNumber(j.get("titleFontSize"), d))
                button->setTitleFontSize(clampf(d, 0, 512));
            if (readColor(j.get("titleColor"), c))
                button->setTitleColor(Color3B(c.r, c.g, c.b));
            if (readString(j.get("title"), s))
                button->setTitleText(s);
            if (readBool(j.get("pressedAction"), b))
                button->setPressedActionEnabled(b);
        } else if (auto* text = dynamic_cast<Text*>(node)) {
            if (readString(j.get("font"), s))
                text->setFontName(s);
            if (readNumber(j.get("fontSize"), d))
                text->setFontSize(clampf(d, 0, 512));
            if (readColor(j.get("color"), c))
                text->setTextColor(c);
            if (readString(j.get("hAlign"), s))
                text->setTextHorizontalAlignment(s == "center" ? TextHAlignment::CENTER
                        : s == "right"                          ? TextHAlignment::RIGHT
                                                                : TextHAlignment::LEFT);
            if (readString(j.get("vAlign"), s))
                text->setTextVerticalAlignment(s == "center" ? TextVAlignment::CENTER
                        : s == "bottom"                       ? TextVAlignment::BOTTOM
                                                              : TextVAlignment::TOP);
            if (readSize(j.get("area"), size))
                text->setTextAreaSize(size);
            if (readString(j.get("overflow"), s))
                text->setOverflow(s == "ellipsis" ? Label::Overflow::ELLIPSIS : Label::Overflow::CLAMP);
            if (const JsonValue* shadow = j.get("shadow")) {
                Color4B sc = Color4B::BLACK;
                Vec2 off(2, -2);
                readColor(shadow->get("color"), sc);
                readVec2(shadow->get("offset"), off, -1000, 1000);
                int blur = readNumber(shadow->get("blur"), d) ? int(clampf(d, 0, 64)) : 0;
                text->enableShadow(sc, Size(off.x, off.y), blur);
            }
            if (readString(j.get("text"), s))
                text->setString(s);
        } else if (auto* field = dynamic_cast<TextField*>(node)) {
            if (readString(j.get("font"), s))
                field->setFontName(s);
            if (readNumber(j.get("fontSize"), d))
                field->setFontSize(int(clampf(d, 0, 512)));
            if (readColor(j.get("textColor"), c))
                field->setTextColor(c);
            if (readColor(j.get("placeholderColor"), c))
                field->setPlaceHolderColor(c);
            if (readString(j.get("placeholder"), s))
                field->setPlaceHolder(s);
            if (readNumber(j.get("maxLength"), d) && d > 0) {
                field->setMaxLengthEnabled(true);
                field->setMaxLength(int(clampf(d, 0, 100000)));
            }
            if (readBool(j.get("password"), b))
                field->setPasswordEnabled(b);
            if (readString(j.get("text"), s))
                field->setString(s);
        } else if (auto* image = dynamic_cast<ImageView*>(node)) {
            if (readImage(j.get("image"), img, t))
                image->loadTexture(img, t);
            if (readScale9(j.get("scale9"), image->getVirtualRendererSize(), insets)) {
                image->setCapInsets(insets);
                image->setScale9Enabled(true);
            }
        } else if (auto* box = dynamic_cast<CheckBox*>(node)) {
            if (const JsonValue* images = j.get("images")) {
                if (readImage(images->get("box"), img, t))
                    box->loadTextureBackGround(img, t);
                if (readImage(images->get("tick"), img, t))
                    box->loadTextureFrontCross(img, t);
                if (readImage(images->get("boxDisabled"), img, t))
                    box->loadTextureBackGroundDisabled(img, t);
                if (readImage(images->get("tickDisabled"), img, t))
                    box->loadTextureFrontCrossDisabled(img, t);
            }
            if (readBool(j.get("selected"), b))
                box->setSelected(b);
        } else if (auto* slider = dynamic_cast<Slider*>(node)) {
            if (const JsonValue* images = j.get("images")) {
                if (readImage(images->get("bar"), img, t))
                    slider->loadBarTexture(img, t);
                if (readImage(images->get("progress"), img, t))
                    slider->loadProgressBarTexture(img, t);
                if (readImage(images->get("ball"), img, t))
                    slider->loadSlidBallTextureNormal(img, t);
            }
            if (readNumber(j.get("percent"), d))
                slider->setPercent(int(clampf(d, 0, 100)));
        } else if (auto* edit = dynamic_cast<EditBox*>(node)) {
            if (readString(j.get("font"), s))
                edit->setFontName(s.c_str());
            if (readNumber(j.get("fontSize"), d))
                edit->setFontSize(int(clampf(d, 0, 512)));
            if (readColor(j.get("textColor"), c))
                edit->setFontColor(c);
            if (readColor(j.get("placeholderColor"), c))
                edit->setPlaceholderFontColor(c);
            if (readString(j.get("placeholder"), s))
                edit->setPlaceHolder(s.c_str());
            if (readNumber(j.get("maxLength"), d))
                edit->setMaxLength(int(clampf(d, 0, 100000)));
        } else if (auto* sprite = dynamic_cast<Sprite*>(node)) {
            if (readImage(j.get("image"), img, t)) {
                if (t == Widget::TextureResType::PLIST) {
                    if (SpriteFrame* frame = SpriteFrameCache::getInstance()->getSpriteFrameByName(img))
                        sprite->setSpriteFrame(frame);
                    else
                        log("CSLoader: no sprite frame %s in %s", img.c_str(), _file.c_str());
                } else if (Texture2D* tex = TextureCache::getInstance()->addImage(img)) {
                    sprite->setTexture(tex);
                    sprite->setTextureRect(Rect(0, 0, float(tex->getPixelsWide()), float(tex->getPixelsHigh())));
                } else {
                    log("CSLoader: no picture %s in %s", img.c_str(), _file.c_str());
                }
            }
        }
    }

    void applyCommon(Node* node, Widget* widget, const std::string& type, const JsonValue& j)
    {
        std::string s;
        double d, v2[2];
        bool b;
        Vec2 p;
        Size size;
        Color4B c;
        if (readString(j.get("name"), s))
            node->setName(s);
        // An integer: clamped as a double, which holds every int exactly.
        if (readNumber(j.get("tag"), d) && std::isfinite(d))
            node->setTag(int(std::min<double>(INT_MAX, std::max<double>(INT_MIN, d))));
        if (readSize(j.get("size"), size) && !dynamic_cast<Layout*>(node) && !dynamic_cast<EditBox*>(node)) {
            if (widget)
                widget->ignoreContentAdaptWithSize(false);
            node->setContentSize(size);
        }
        if (readVec2(j.get("anchor"), p, -100, 100))
            node->setAnchorPoint(p);
        if (readVec2(j.get("pos"), p, -MAX_COORD, MAX_COORD))
            node->setPosition(p);
        if (readNumbers(j.get("scale"), v2, 2))
            node->setScale(clampf(v2[0], -1000, 1000), clampf(v2[1], -1000, 1000));
        else if (readNumber(j.get("scale"), d))
            node->setScale(clampf(d, -1000, 1000));
        if (readNumber(j.get("rotation"), d))
            node->setRotation(clampf(d, -36000, 36000));
        if (readNumber(j.get("z"), d))
            node->setLocalZOrder(int(clampf(d, -1000000, 1000000)));
        if (readBool(j.get("visible"), b))
            node->setVisible(b);
        if (readNumber(j.get("opacity"), d))
            node->setOpacity(uint8_t(clampf(d, 0, 255)));
        // A Text's "color" is its text colour (read with its own fields).
        if (type != "Text" && readColor(j.get("color"), c))
            node->setColor(Color3B(c.r, c.g, c.b));
        if (const JsonValue* flip = j.get("flip")) {
            bool fx = false, fy = false;
            if (flip->isArray() && flip->array.size() == 2) {
                readBool(&flip->array[0], fx);
                readBool(&flip->array[1], fy);
            }
            if (widget) {
                widget->setFlippedX(fx);
                widget->setFlippedY(fy);
            } else if (auto* sprite = dynamic_cast<Sprite*>(node)) {
                sprite->setFlippedX(fx);
                sprite->setFlippedY(fy);
            }
        }
        if (widget && readBool(j.get("touch"), b))
            widget->setTouchEnabled(b);
        if (readString(j.get("userString"), s))
            node->setUserString(s);
    }

    void applyAdapt(Widget* w, const JsonValue* a, const Size& ps)
    {
        if (!a || !a->isObject())
            return;
        LayoutAdapt adapt;
        adapt.enabled = true;
        std::string s;
        if (readString(a->get("h"), s)) {
            adapt.h = s == "left"  ? LayoutAdapt::Horizontal::LEFT
                : s == "right"     ? LayoutAdapt::Horizontal::RIGHT
                : s == "center"    ? LayoutAdapt::Horizontal::CENTER
                : s == "stretch"   ? LayoutAdapt::Horizontal::STRETCH
                                   : LayoutAdapt::Horizontal::NONE;
        }
        if (readString(a->get("v"), s)) {
            adapt.v = s == "top"  ? LayoutAdapt::Vertical::TOP
                : s == "bottom"   ? LayoutAdapt::Vertical::BOTTOM
                : s == "center"   ? LayoutAdapt::Vertical::CENTER
                : s == "stretch"  ? LayoutAdapt::Vertical::STRETCH
                                  : LayoutAdapt::Vertical::NONE;
        }
        Vec2 p;
        if (readVec2(a->get("percentPos"), p, -100, 100)) {
            adapt.usePercentPosition = true;
            adapt.percentPosition = p;
        }
        if (const JsonValue* ps2 = a->get("percentSize")) {
            // A null component keeps that side's own size.
            if (ps2->isArray() && ps2->array.size() == 2) {
                double d;
                if (readNumber(&ps2->array[0], d)) {
                    adapt.usePercentWidth = true;
                    adapt.percentSize.x = clampf(d, 0, 100);
                }
                if (readNumber(&ps2->array[1], d)) {
                    adapt.usePercentHeight = true;
                    adapt.percentSize.y = clampf(d, 0, 100);
                }
            }
        }
        // Margins from the place in the file unless given.
        const Size& cs = w->getContentSize();
        float sw = cs.width * w->getScaleX(), sh = cs.height * w->getScaleY();
        Vec2 ap = w->getAnchorPoint();
        Vec2 pos = w->getPosition();
        float left = pos.x - ap.x * sw, bottom = pos.y - ap.y * sh;
        Margin m(left, ps.height - (bottom + sh), ps.width - (left + sw), bottom);
        readMargin(a->get("margin"), m);
        adapt.margin = m;
        adapt.centerOffset = Vec2(left + sw / 2 - ps.width / 2, bottom + sh / 2 - ps.height / 2);
        w->setLayoutAdapt(adapt);
    }

    void applyRelative(Widget* w, const JsonValue* r)
    {
        if (!r || !r->isObject())
            return;
        double d;
        if (!readNumber(r->get("align"), d) || d < 1 || d > 9)
            return;
        auto* p = RelativeLayoutParameter::create();
        p->setAlign(RelativeLayoutParameter::RelativeAlign(int(d)));
        std::string s;
        if (readString(r->get("name"), s))
            p->setRelativeName(s);
        Margin m;
        if (readMargin(r->get("margin"), m))
            p->setMargin(m);
        w->setLayoutParameter(p);
    }

    std::string _file;
    int _nodes = 0;
};

} // namespace

static CSLoader* s_loader = nullptr;

CSLoader* CSLoader::getInstance()
{
    if (!s_loader)
        s_loader = new CSLoader();
    return s_loader;
}

void CSLoader::destroyInstance()
{
    delete s_loader;
    s_loader = nullptr;
}

void CSLoader::purge()
{
    _cache.clear();
}

std::string CSLoader::layoutFileName(const std::string& filename)
{
    static const std::string csb = ".csb";
    if (filename.size() >= csb.size() && filename.compare(filename.size() - csb.size(), csb.size(), csb) == 0)
        return filename.substr(0, filename.size() - csb.size()) + ".ui.json";
    return filename;
}

std::shared_ptr<const CSLoader::Document> CSLoader::load(const std::string& filename)
{
    std::string name = layoutFileName(filename);
    FileUtils* fu = FileUtils::getInstance();
    std::string full = fu->fullPathForFilename(name);
    if (full.empty() || !fu->isFileExist(full)) {
        log("CSLoader: no layout file %s", name.c_str());
        return nullptr;
    }
    auto it = _cache.find(full);
    if (it != _cache.end())
        return it->second;
    long size = fu->getFileSize(full);
    if (size < 0 || size > MAX_FILE_BYTES) {
        log("CSLoader: layout file %s is larger than %ld bytes", name.c_str(), MAX_FILE_BYTES);
        return nullptr;
    }
    std::string text = fu->getStringFromFile(full);
    if (long(text.size()) > MAX_FILE_BYTES) {
        log("CSLoader: layout file %s is larger than %ld bytes", name.c_str(), MAX_FILE_BYTES);
        return nullptr;
    }
    auto doc = std::make_shared<Document>();
    std::string error;
    if (!viewkit_layout::parseJson(text, doc->root, error)) {
        log("CSLoader: %s is not valid JSON: %s", name.c_str(), error.c_str());
        return nullptr;
    }
    double version = 0;
    const JsonValue* root = doc->root.get("root");
    if (!doc->root.isObject() || !readNumber(doc->root.get("viewkitLayout"), version) || version != 1 || !root
        || !root->isObject()) {
        log("CSLoader: %s is not a layout of version 1", name.c_str());
        return nullptr;
    }
    if (_cache.size() >= MAX_CACHED_FILES)
        _cache.clear();
    _cache[full] = doc;
    return doc;
}

Node* CSLoader::createNode(const std::string& filename)
{
    return createNode(filename, false, false);
}

Node* CSLoader::createNode(const std::string& filename, bool fitToWindow, bool layout)
{
    std::shared_ptr<const Document> doc = getInstance()->load(filename);
    if (!doc)
        return nullptr;
    const JsonValue& rootJson = *doc->root.get("root");
    Size design;
    readSize(doc->root.get("designSize"), design);
    Builder builder(layoutFileName(filename));
    // The root's own children are placed against its size, the design size
    // when the root gives none.
    Node* root = builder.build(rootJson, 0, design);
    if (!root)
        return nullptr;
    if (fitToWindow)
        root->setContentSize(Director::getInstance()->getWinSize());
    if (layout)
        ui::Helper::doLayout(root);
    return root;
}

NS_CC_END

namespace cocostudio {

void destroyCocosStudio()
{
    cocos2d::CSLoader::destroyInstance();
}

} // namespace cocostudio
