#pragma once
#include "CCNode.h"

NS_CC_BEGIN

// The root of a tree that the director runs.
class CC_DLL Scene : public Node
{
public:
    CREATE_FUNC(Scene);
    bool init() override;

protected:
    Scene();
    ~Scene() override;
};

NS_CC_END
