#include "CCTransition.h"
#include <algorithm>
#include <cmath>
#include "CCDirector.h"

NS_CC_BEGIN

TransitionFlipX* TransitionFlipX::create(float duration, Scene* scene)
{
    auto* transition = new (std::nothrow) TransitionFlipX();
    if (transition && transition->initWithDuration(duration, scene)) {
        transition->autorelease();
        return transition;
    }
    delete transition;
    return nullptr;
}

TransitionFlipX::~TransitionFlipX()
{
    CC_SAFE_RELEASE_NULL(_inScene);
    CC_SAFE_RELEASE_NULL(_outScene);
}

bool TransitionFlipX::initWithDuration(float duration, Scene* scene)
{
    if (!scene || !Scene::init()) return false;
    _duration = std::max(0.0f, duration);
    _inScene = scene;
    _inScene->retain();
    _outScene = Director::getInstance()->getRunningScene();
    if (_outScene == scene) _outScene = nullptr;
    CC_SAFE_RETAIN(_outScene);
    return true;
}

float TransitionFlipX::getProgress() const
{
    if (_duration <= 0) return 1;
    return std::min(1.0f, _elapsed / _duration);
}

void TransitionFlipX::onEnter()
{
    Scene::onEnter();
    _elapsed = 0;
    // Every frame from the next one on adds its time.
    scheduleUpdate();
}

void TransitionFlipX::update(float dt)
{
    _elapsed += dt;
    // A small slack keeps summed frame times (30 x 1/60) from missing the
    // end by a rounding step.
    if (_elapsed + 1e-4f >= _duration) finish();
}

void TransitionFlipX::onExit()
{
    unscheduleUpdate();
    Scene::onExit();
}

void TransitionFlipX::finish()
{
    if (_finished) return;
    _finished = true;
    _elapsed = _duration;
    unscheduleUpdate();
    // The incoming scene takes this scene's place in the stack; the director
    // exits and cleans up the transition and enters the incoming scene.
    Director* director = Director::getInstance();
    if (director->getRunningScene() == this) director->replaceScene(_inScene);
}

void TransitionFlipX::visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags)
{
    if (!_visible) return;
    // First half: the outgoing scene turns from 0 to 90 degrees; second
    // half: the incoming one from -90 to 0. Seen head-on, a page turned by
    // the angle keeps cos(angle) of its width about the vertical centre line.
    const float t = getProgress();
    Scene* shown = t < 0.5f ? _outScene : _inScene;
    const float angle = t < 0.5f ? t * float(M_PI) : (1.0f - t) * float(M_PI);
    Scene::visit(renderer, parentTransform, parentFlags);
    if (!shown) return;
    const Size size = getContentSize();
    Mat4 flip;
    Mat4::createTranslation(size.width / 2, 0, 0, &flip);
    flip.scale(std::cos(angle), 1, 1);
    flip.translate(-size.width / 2, 0, 0);
    shown->visit(renderer, parentTransform * flip, parentFlags);
}

NS_CC_END
