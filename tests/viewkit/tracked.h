#pragma once
#include <atomic>
#include "cocos2d.h"

namespace vktest {

// A Ref that counts live instances, to see exactly when objects die.
class Tracked : public cocos2d::Ref, public cocos2d::Clonable
{
public:
    static inline std::atomic<int> alive{0};
    explicit Tracked(int v = 0) : value(v) { ++alive; }
    ~Tracked() override { --alive; }
    Tracked* clone() const override
    {
        Tracked* t = new Tracked(value);
        t->autorelease();
        return t;
    }
    bool init() { return value >= 0; }
    int value;
};

}
