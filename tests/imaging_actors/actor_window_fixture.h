// A fresh running scene with one 300 x 200 render window at (10, 20) in a
// 1000 x 600 windowless view (commands recorded, not drawn), for the tests
// of the actors that live in a window.
#pragma once

#include <gtest/gtest.h>

#include "cocos2d.h"
#include "headless_director.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "viewing_support.h"

class ActorWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        viewing::windowlessEngine();
        testsupport::stepFrames(40);  // past the centre's first dispatch
    }
    void SetUp() override
    {
        scene = viewing::runNewScene(2);
        window = viewing::TestWindow::create();
        window->setPosition(cocos2d::Vec2(10, 20));
        window->setContentSize(cocos2d::Size(300, 200));
        scene->addChild(window);
    }
    void TearDown() override
    {
        cocos2d::Director::getInstance()->replaceScene(cocos2d::Scene::create());
        testsupport::stepFrames(2);
    }

    cocos2d::Scene* scene = nullptr;
    viewing::TestWindow* window = nullptr;
};
