// The layout fixture: kinds, arrangement, adaptation after a resize, what
// a frame shows, and cloning.
#include "ui_env.h"

USING_NS_CC;
using namespace cocos2d::ui;

namespace {

Node* loadPanel(bool fit = false, bool layout = false)
{
    return CSLoader::createNode("panel.csb", fit, layout);
}

TEST(LayoutFile, LoadsEveryKindWithItsValues)
{
    Node* root = loadPanel();
    ASSERT_NE(root, nullptr);
    auto* panel = dynamic_cast<Layout*>(root);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getName(), "panel");
    EXPECT_TRUE(panel->getContentSize().equals(Size(480, 320)));
    EXPECT_EQ(panel->getBackGroundColorType(), Layout::BackGroundColorType::SOLID);

    auto* button = dynamic_cast<Button*>(root->getChildByName("btnTopLeft"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->getNormalTextureSize().equals(Size(80, 32)));
    EXPECT_TRUE(button->getContentSize().equals(Size(80, 32)));
    EXPECT_EQ(button->getTitleText(), "OK");
    EXPECT_TRUE(button->isPressedActionEnabled());
    EXPECT_TRUE(button->isTouchEnabled());
    EXPECT_EQ(button->getTag(), 7);
    EXPECT_EQ(button->getUserString(), "0");

    auto* text = dynamic_cast<Text*>(root->getChildByName("txtTitle"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->getString(), "Local node");
    EXPECT_EQ(text->getFontSize(), 22);
    EXPECT_EQ(text->getTextColor(), Color4B(40, 40, 40, 255));
    EXPECT_GT(text->getContentSize().width, 40);

    auto* field = dynamic_cast<TextField*>(root->getChildByName("editIP"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->getPlaceHolder(), "IP address");
    EXPECT_EQ(field->getFontSize(), 18);
    EXPECT_EQ(field->getTextColor(), Color4B(88, 88, 88, 255));
    EXPECT_EQ(field->getPlaceHolderColor(), Color4B(170, 170, 170, 255));
    EXPECT_TRUE(field->getContentSize().equals(Size(180, 28)));
    EXPECT_TRUE(field->getAnchorPoint().equals(Vec2(0, 0.5f)));

    auto* box = dynamic_cast<CheckBox*>(root->getChildByName("chkRight"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->getContentSize().equals(Size(24, 24)));
    EXPECT_FALSE(box->isSelected());

    auto* slider = dynamic_cast<Slider*>(root->getChildByName("sliderPct"));
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->getPercent(), 25);
    EXPECT_TRUE(slider->getContentSize().equals(Size(200, 12)));

    auto* image = dynamic_cast<ImageView*>(root->getChildByName("imgPct"));
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->isScale9Enabled());
    EXPECT_TRUE(image->getContentSize().equals(Size(96, 32)));

    // The nested row lays its children out from the left, at its top.
    auto* row = dynamic_cast<Layout*>(root->getChildByName("row"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->getLayoutType(), Layout::Type::HORIZONTAL);
    EXPECT_TRUE(row->isClippingEnabled());
    row->doLayout();
    const char* icons[] = {"icon1", "icon2", "icon3"};
    for (int i = 0; i < 3; ++i) {
        Node* icon = row->getChildByName(icons[i]);
        ASSERT_NE(icon, nullptr) << icons[i];
        EXPECT_FLOAT_EQ(icon->getPositionX(), 8 + 16 * i) << icons[i];
        EXPECT_FLOAT_EQ(icon->getPositionY(), 32) << icons[i];
    }
}

// Every adaptation rule of the fixture after the root grows from 480 x 320
// to 960 x 640.
TEST(LayoutFile, DoLayoutMovesEachChildAsItsAdaptSays)
{
    Node* root = loadPanel();
    ASSERT_NE(root, nullptr);
    root->setContentSize(Size(960, 640));
    Helper::doLayout(root);
    struct Case
    {
        const char* name;
        Vec2 pos;
        Size size;
    } cases[] = {
        {"btnTopLeft", {10, 630}, {80, 32}},    // left / top margins kept
        {"txtTitle", {480, 620}, {0, 0}},       // centred, top margin kept
        {"chkRight", {950, 10}, {24, 24}},      // right / bottom margins kept
        {"sliderPct", {480, 240}, {200, 12}},   // percent position
        {"editIP", {20, 200}, {180, 28}},       // no adaptation: stays
        {"imgPct", {0, 0}, {192, 64}},          // percent size, bottom-left
        {"row", {10, 60}, {940, 40}},           // stretched between its margins
    };
    for (const Case& c : cases) {
        Node* n = root->getChildByName(c.name);
        ASSERT_NE(n, nullptr) << c.name;
        EXPECT_NEAR(n->getPositionX(), c.pos.x, 0.01) << c.name;
        EXPECT_NEAR(n->getPositionY(), c.pos.y, 0.01) << c.name;
        if (c.size.width > 0) {
            EXPECT_NEAR(n->getContentSize().width, c.size.width, 0.01) << c.name;
            EXPECT_NEAR(n->getContentSize().height, c.size.height, 0.01) << c.name;
        }
    }
    // Shrinking back restores the places of the file.
    root->setContentSize(Size(480, 320));
    Helper::doLayout(root);
    EXPECT_NEAR(root->getChildByName("chkRight")->getPositionX(), 470, 0.01);
    EXPECT_NEAR(root->getChildByName("row")->getContentSize().width, 460, 0.01);
}

TEST(LayoutFile, CreateNodeFlagsFitTheWindowAndLayOut)
{
    Node* plain = loadPanel(false, false);
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(plain->getContentSize().equals(Size(480, 320)));

    Node* fitted = loadPanel(true, false);
    ASSERT_NE(fitted, nullptr);
    EXPECT_TRUE(fitted->getContentSize().equals(Size(960, 640)));
    EXPECT_NEAR(fitted->getChildByName("chkRight")->getPositionX(), 470, 0.01); // not laid out yet

    Node* laidOut = loadPanel(true, true);
    ASSERT_NE(laidOut, nullptr);
    EXPECT_NEAR(laidOut->getChildByName("chkRight")->getPositionX(), 950, 0.01);
}

TEST(LayoutFile, FrameShowsTheWidgets)
{
    Scene* scene = uitest::freshScene();
    Node* root = loadPanel(true, true);
    ASSERT_NE(root, nullptr);
    scene->addChild(root);
    uitest::frames(2);
    uitest::Frame f = uitest::readFrame("panel");
    ASSERT_EQ(f.width, 960);
    // Background, button (sheet frame), check box border, slider bar,
    // progress part, ball, nine-part frame border and centre, row colour.
    EXPECT_TRUE(uitest::near(f.at(300, 400), 240, 240, 240));
    EXPECT_TRUE(uitest::near(f.at(14, 626), 40, 110, 220));
    EXPECT_TRUE(uitest::near(f.at(926, 20), 90, 90, 90));
    EXPECT_TRUE(uitest::near(f.at(560, 240), 150, 150, 150));
    EXPECT_TRUE(uitest::near(f.at(390, 240), 240, 140, 20));
    EXPECT_TRUE(uitest::near(f.at(430, 240), 200, 30, 30));
    EXPECT_TRUE(uitest::near(f.at(1, 30), 40, 40, 120));
    EXPECT_TRUE(uitest::near(f.at(96, 32), 200, 210, 240));
    EXPECT_TRUE(uitest::near(f.at(500, 70), 200, 220, 255));
    EXPECT_TRUE(uitest::near(f.at(18, 92), 250, 220, 30)); // first icon in the row
    // Some text pixels are dark inside the title's box.
    Node* title = root->getChildByName("txtTitle");
    Rect box = title->getBoundingBox();
    int dark = 0;
    for (int y = int(box.getMinY()); y < int(box.getMaxY()); ++y)
        for (int x = int(box.getMinX()); x < int(box.getMaxX()); ++x)
            if (f.at(x, y)[0] < 120)
                ++dark;
    EXPECT_GT(dark, 20);
}

TEST(Scale9, CornersKeepTheirSizeWhenStretched)
{
    Scene* scene = uitest::freshScene();
    auto* s = Scale9Sprite::create(Rect(2, 2, 26, 26), "frame9.png");
    ASSERT_NE(s, nullptr);
    s->setAnchorPoint(Vec2::ZERO);
    s->setPosition(100, 100);
    s->setContentSize(Size(300, 100));
    scene->addChild(s);
    uitest::frames(1);
    uitest::Frame f = uitest::readFrame();
    // The 2-point border stays 2 points wide; a plain stretch would make it 20.
    EXPECT_TRUE(uitest::near(f.at(101, 150), 40, 40, 120));
    EXPECT_TRUE(uitest::near(f.at(110, 150), 200, 210, 240));
    EXPECT_TRUE(uitest::near(f.at(398, 150), 40, 40, 120));
    EXPECT_TRUE(uitest::near(f.at(390, 150), 200, 210, 240));
    EXPECT_TRUE(uitest::near(f.at(250, 198), 40, 40, 120));
    EXPECT_TRUE(uitest::near(f.at(250, 190), 200, 210, 240));
}

TEST(Layout, RelativeAndRightToLeftArrangements)
{
    auto* rel = Layout::create();
    rel->setContentSize(Size(200, 100));
    rel->setLayoutType(Layout::Type::RELATIVE);
    auto* child = Widget::create();
    child->setContentSize(Size(20, 10));
    auto* p = RelativeLayoutParameter::create();
    p->setAlign(RelativeLayoutParameter::RelativeAlign::PARENT_RIGHT_BOTTOM);
    p->setMargin(Margin(0, 0, 5, 3));
    child->setLayoutParameter(p);
    rel->addChild(child);
    rel->doLayout();
    EXPECT_TRUE(child->getPosition().equals(Vec2(200 - 5 - 10, 3 + 5)));

    auto* row = Layout::create();
    row->setContentSize(Size(100, 20));
    row->setLayoutType(Layout::Type::HORIZONTAL_RIGHT);
    auto* a = Widget::create();
    a->setContentSize(Size(10, 10));
    auto* b = Widget::create();
    b->setContentSize(Size(30, 10));
    row->addChild(a);
    row->addChild(b);
    row->doLayout();
    // Against the right edge, in child order: a, then b at the edge.
    EXPECT_FLOAT_EQ(b->getPositionX(), 85);
    EXPECT_FLOAT_EQ(a->getPositionX(), 65);

    // Type 5 leaves children where they are.
    row->setLayoutType(Layout::Type::NONE);
    a->setPosition(1, 2);
    row->doLayout();
    EXPECT_TRUE(a->getPosition().equals(Vec2(1, 2)));
}

TEST(Widget, PercentPositionFollowsTheParent)
{
    Scene* scene = uitest::freshScene();
    auto* box = Layout::create();
    box->setContentSize(Size(400, 100));
    auto* text = Text::create("", "", 23);
    text->setPositionType(Widget::PositionType::PERCENT);
    text->setPositionPercent(Vec2(0.5f, 0.5f));
    box->addChild(text);
    scene->addChild(box);
    EXPECT_TRUE(text->getPosition().equals(Vec2(200, 50)));
    box->setContentSize(Size(600, 300));
    EXPECT_TRUE(text->getPosition().equals(Vec2(300, 150)));
    EXPECT_TRUE(text->getWorldPosition().equals(Vec2(300, 150)));
}

TEST(Widget, RenderersReorderAmongTheProtectedChildren)
{
    auto* node = Widget::create();
    auto* a = Node::create();
    auto* b = Node::create();
    node->addProtectedChild(a, 1, -1);
    node->addProtectedChild(b, 2, -1);
    a->setLocalZOrder(3);
    EXPECT_EQ(a->getLocalZOrder(), 3);
    EXPECT_EQ(node->getProtectedChildren().back(), a);
    EXPECT_EQ(node->getChildrenCount(), 0);
}

// A deep search by name reaches through protected children (a scroll view's
// inner container) and prefers the ordinary children.
TEST(Widget, DeepSearchByNameReachesTheProtectedChildren)
{
    auto* outer = Layout::create();
    auto* inner = Layout::create();
    auto* content = Layout::create();
    auto* button = Button::create();
    button->setName("target");
    content->addChild(button);
    inner->addChild(content);
    outer->addProtectedChild(inner, 1, -1);
    EXPECT_EQ(outer->getChildByNameDeep("target"), button);
    EXPECT_EQ(outer->getChildByNameDeep("missing"), nullptr);
    EXPECT_EQ(outer->getChildByNameDeep(""), nullptr);
    // An ordinary child of the same name wins.
    auto* plain = Node::create();
    plain->setName("target");
    outer->addChild(plain);
    EXPECT_EQ(outer->getChildByNameDeep("target"), plain);
    // From a plain node above, the search goes down into the widget.
    auto* top = Node::create();
    top->addChild(outer);
    plain->removeFromParent();
    EXPECT_EQ(top->getChildByNameDeep("target"), button);
}

// Records the order in which nodes are drawn.
class DrawOrderNode : public Node
{
public:
    static DrawOrderNode* create(std::vector<std::string>* log, const std::string& name)
    {
        auto* n = new DrawOrderNode();
        n->init();
        n->log = log;
        n->setName(name);
        n->autorelease();
        return n;
    }
    void draw(Renderer*, const Mat4&, uint32_t) override { log->push_back(getName()); }
    std::vector<std::string>* log = nullptr;
};

TEST(Widget, RenderersAndChildrenAreDrawnTogetherInZOrder)
{
    std::vector<std::string> log;
    auto* widget = Widget::create();
    widget->addProtectedChild(DrawOrderNode::create(&log, "renderer -1"), -1);
    widget->addProtectedChild(DrawOrderNode::create(&log, "renderer 3"), 3);
    widget->addProtectedChild(DrawOrderNode::create(&log, "renderer 0"), 0);
    widget->addChild(DrawOrderNode::create(&log, "child -100"), -100);
    widget->addChild(DrawOrderNode::create(&log, "child -1"), -1);
    widget->addChild(DrawOrderNode::create(&log, "child 2"), 2);
    widget->addChild(DrawOrderNode::create(&log, "child 0"), 0);
    widget->visit(Director::getInstance()->getRenderer(), Mat4::IDENTITY, 0);
    const std::vector<std::string> expected = {"child -100", "renderer -1", "child -1", "renderer 0",
                                               "child 0",    "child 2",     "renderer 3"};
    EXPECT_EQ(log, expected);
}

// Removes another child of its parent when it is visited.
class RemovingNode : public Node
{
public:
    static RemovingNode* create(Node* victim)
    {
        auto* n = new RemovingNode();
        n->init();
        n->victim = victim;
        n->autorelease();
        return n;
    }
    void visit(Renderer* renderer, const Mat4& transform, uint32_t flags) override
    {
        Node::visit(renderer, transform, flags);
        if (victim) {
            victim->removeFromParent();
            victim = nullptr;
        }
    }
    Node* victim = nullptr;
};

TEST(Widget, ChildrenRemovedDuringAVisitAreNotDrawnAndOutliveTheFrame)
{
    std::vector<std::string> log;
    auto* widget = Widget::create();
    widget->retain();
    // The later child is removed before its turn: it is not drawn.
    auto* later = DrawOrderNode::create(&log, "later");
    widget->addChild(RemovingNode::create(later), 1);
    widget->addChild(later, 2);
    // The earlier child is drawn, then removed: it lives on until the pool
    // is drained, after the frame's commands have been rendered.
    auto* earlier = DrawOrderNode::create(&log, "earlier");
    widget->addChild(earlier, 0);
    widget->addChild(RemovingNode::create(earlier), 3);
    PoolManager::getInstance()->getCurrentPool()->clear();
    widget->visit(Director::getInstance()->getRenderer(), Mat4::IDENTITY, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"earlier"}));
    EXPECT_EQ(widget->getChildrenCount(), 2);
    EXPECT_TRUE(PoolManager::getInstance()->getCurrentPool()->contains(earlier));
    EXPECT_EQ(earlier->getParent(), nullptr);
    PoolManager::getInstance()->getCurrentPool()->clear();
    widget->release();
}

// A container that keeps settings of its own, as the toolkit's scroll view
// does, and clones them through the hooks.
class SettingsLayout : public Layout
{
public:
    CREATE_FUNC(SettingsLayout);
    int direction = 1;
    bool bounce = false;
    std::function<void(Ref*, int)> callback;

protected:
    Widget* createCloneInstance() override { return SettingsLayout::create(); }
    void copySpecialProperties(Widget* model) override
    {
        Layout::copySpecialProperties(model);
        auto* m = dynamic_cast<SettingsLayout*>(model);
        direction = m->direction;
        bounce = m->bounce;
        callback = m->callback;
    }
};

TEST(Clone, CopiesWhatTheToolkitRelieOn)
{
    Scene* scene = uitest::freshScene();
    int clicks = 0;
    auto* model = SettingsLayout::create();
    model->setContentSize(Size(300, 200));
    model->setClippingEnabled(true);
    model->enableInterceptTouchRegion();
    model->enableBKColor(true, Color3B(10, 20, 30), 0.5f);
    model->setLayoutType(Layout::Type::VERTICAL);
    model->setName("list");
    model->direction = 3;
    model->bounce = true;
    model->callback = [&](Ref*, int) { ++clicks; };
    auto* button = Button::create("uitest/button.png", "uitest/buttonPressed.png", "", Widget::TextureResType::PLIST);
    button->setName("ok");
    button->setTitleText("Go");
    button->setTitleFontSize(21);
    button->setPressedActionEnabled(true);
    button->setUserString("state");
    button->setTag(42);
    button->addClickEventListener([&](Ref*) { ++clicks; });
    model->addChild(button);
    auto* plain = Node::create(); // not a widget: not cloned
    model->addChild(plain);

    auto* copy = dynamic_cast<SettingsLayout*>(model->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, model);
    EXPECT_EQ(copy->getName(), "list");
    EXPECT_TRUE(copy->getContentSize().equals(Size(300, 200)));
    EXPECT_TRUE(copy->isClippingEnabled());
    EXPECT_TRUE(copy->isInterceptTouchRegion());
    EXPECT_EQ(copy->getBackGroundColor(), Color3B(10, 20, 30));
    EXPECT_EQ(copy->getBackGroundColorOpacity(), 128);
    EXPECT_EQ(copy->getLayoutType(), Layout::Type::VERTICAL);
    EXPECT_EQ(copy->direction, 3);
    EXPECT_TRUE(copy->bounce);
    ASSERT_TRUE(bool(copy->callback));
    copy->callback(copy, 0);
    EXPECT_EQ(clicks, 1);
    ASSERT_EQ(copy->getChildrenCount(), 1);
    auto* b = dynamic_cast<Button*>(copy->getChildByName("ok"));
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, button);
    EXPECT_EQ(b->getTitleText(), "Go");
    EXPECT_EQ(b->getTitleFontSize(), 21);
    EXPECT_TRUE(b->getNormalTextureSize().equals(Size(80, 32)));
    EXPECT_EQ(b->getNormalFile(), "uitest/button.png");
    EXPECT_EQ(b->getPressedFile(), "uitest/buttonPressed.png");
    EXPECT_TRUE(b->isPressedActionEnabled());
    EXPECT_TRUE(b->isTouchEnabled());
    EXPECT_EQ(b->getUserString(), "state");
    EXPECT_EQ(b->getTag(), 42);

    // The cloned button's click reaches the same listener.
    copy->setPosition(100, 100);
    scene->addChild(copy);
    uitest::frames(1);
    Vec2 centre = b->getWorldPosition();
    uitest::click(centre);
    EXPECT_EQ(clicks, 2);
}

TEST(Button, NamesThePicturesItShows)
{
    auto* button = Button::create("uitest/button.png", "", "", Widget::TextureResType::PLIST);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->getNormalFile(), "uitest/button.png");
    EXPECT_EQ(button->getPressedFile(), "");
    button->loadTextures("uitest/buttonPressed.png", "uitest/button.png", "uitest/button.png",
                         Widget::TextureResType::PLIST);
    EXPECT_EQ(button->getNormalFile(), "uitest/buttonPressed.png");
    EXPECT_EQ(button->getPressedFile(), "uitest/button.png");
    EXPECT_EQ(button->getDisabledFile(), "uitest/button.png");
    // A frame that does not exist leaves the picture and its name.
    button->loadTextureNormal("uitest/noSuchFrame.png", Widget::TextureResType::PLIST);
    EXPECT_EQ(button->getNormalFile(), "uitest/buttonPressed.png");
}

TEST(Widget, DeepSearchByNameReachesBelowProtectedChildren)
{
    // A plain node holding a widget whose protected child holds the target
    // (as a scroll view holds its content).
    auto* root = Node::create();
    auto* holder = Layout::create();
    holder->setName("holder");
    auto* inner = Layout::create();
    inner->setName("inner");
    holder->addProtectedChild(inner);
    auto* target = Node::create();
    target->setName("target");
    inner->addChild(target);
    root->addChild(holder);
    EXPECT_EQ(root->getChildByNameDeep("target"), target);
    EXPECT_EQ(root->getChildByNameDeep("inner"), inner);
    EXPECT_EQ(holder->getChildByNameDeep("target"), target);
    EXPECT_EQ(root->getChildByNameDeep("missing"), nullptr);
    EXPECT_EQ(root->getChildByNameDeep(""), nullptr);
    // A child and a protected child of one name: the child is found.
    auto* twin = Node::create();
    twin->setName("inner");
    holder->addChild(twin);
    EXPECT_EQ(holder->getChildByNameDeep("inner"), twin);
}

} // namespace
