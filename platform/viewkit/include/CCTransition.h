#pragma once
#include "CCScene.h"

NS_CC_BEGIN

// A scene that flips from the running scene to another one around the
// vertical axis, then hands over to it. Push (or replace) it in place of the
// incoming scene: for the first half of the duration the outgoing scene
// turns away, for the second half the incoming one turns in, and at the end
// the incoming scene takes the transition's place in the scene stack (it is
// entered then, once, like any pushed scene). Neither scene takes input
// while the flip runs.
class CC_DLL TransitionFlipX : public Scene {
public:
    // Null without an incoming scene. The outgoing scene is the one running
    // when the transition is made.
    static TransitionFlipX* create(float duration, Scene* scene);

    Scene* getInScene() const { return _inScene; }
    Scene* getOutScene() const { return _outScene; }
    float getDuration() const { return _duration; }
    // 0 at the start, 1 at the end.
    float getProgress() const;

    void onEnter() override;
    void onExit() override;
    void update(float dt) override;
    void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override;

protected:
    TransitionFlipX() = default;
    ~TransitionFlipX() override;
    bool initWithDuration(float duration, Scene* scene);
    void finish();

    Scene* _inScene = nullptr;   // retained
    Scene* _outScene = nullptr;  // retained; may be null (nothing ran)
    float _duration = 0;
    float _elapsed = 0;
    bool _finished = false;
};

NS_CC_END
