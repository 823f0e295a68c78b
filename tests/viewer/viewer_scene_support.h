// Shared by the tests that run the desktop viewer scene in an offscreen
// window: pushing a scene for a series argument and popping it again.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cocos2d.h"
#include "headless_director.h"
#include "viewer/imageViewerPC.h"

namespace viewertest {

// Pushes a viewer scene for the argument with the protocol (the loader
// starts when the scene has entered); answers the scene's layer, or null.
inline imageViewerPC* pushViewer(const std::string& argument, const std::string& protocol)
{
    cocos2d::Scene* scene = imageViewerPC::createScene(argument);
    EXPECT_NE(scene, nullptr);
    if (!scene)
        return nullptr;
    auto* viewer = dynamic_cast<imageViewerPC*>(scene->getChildByName("imageViewPC"));
    EXPECT_NE(viewer, nullptr);
    if (!viewer)
        return nullptr;
    viewer->setProtocol(protocol);
    cocos2d::Director::getInstance()->pushScene(scene);
    testsupport::stepFrames(2);
    return viewer;
}

// Pops the viewer scene when it is over `base`, and lets it clean up.
inline void popViewer(cocos2d::Scene* base)
{
    auto* director = cocos2d::Director::getInstance();
    if (director->getRunningScene() != base)
        director->popScene(0);
    testsupport::stepFrames(3);
}

}  // namespace viewertest
