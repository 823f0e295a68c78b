// A fresh running scene in a 1000 x 600 windowless view for the tests of the
// 2-D cell, with a recorder that stands in for the cell's owner (it records
// what the cell relays to it) and series made in code.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/data/isImageData.h"
#include "imaging/viewers/isViewerImage.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "viewing_support.h"

namespace celltest {

// What reached one addressee (or the broadcast), in order.
struct Recorder : cocos2d::Ref {
    struct Post {
        int id = 0;
        cocos2d::Ref* poster = nullptr;  // identity only
        NSUI::NSNotificationData* data = nullptr;  // retained
    };
    std::vector<Post> posts;
    ~Recorder() override { clear(); }
    void clear()
    {
        for (Post& p : posts)
            CC_SAFE_RELEASE(p.data);
        posts.clear();
    }
    // Observes id addressed to filter (null: posts without addressee).
    void watch(int id, cocos2d::Ref* filter)
    {
        NSUI::NSNotificationCenter::getInstance()->addObserver(
            this, filter,
            [this](cocos2d::Ref* poster, unsigned got, NSUI::NSNotificationData* d) {
                Post p;
                p.id = int(got);
                p.poster = poster;
                p.data = d;
                CC_SAFE_RETAIN(d);
                posts.push_back(p);
            },
            id);
    }
    void stop() { NSUI::NSNotificationCenter::getInstance()->removeObserver(this); }
    int count(int id) const
    {
        return int(std::count_if(posts.begin(), posts.end(), [id](const Post& p) { return p.id == id; }));
    }
    const Post* last(int id) const
    {
        for (auto it = posts.rbegin(); it != posts.rend(); ++it)
            if (it->id == id)
                return &*it;
        return nullptr;
    }
};

class CellTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        viewing::windowlessEngine();
        testsupport::stepFrames(40);  // past the centre's first dispatch
    }
    void SetUp() override { scene = viewing::runNewScene(2); }
    void TearDown() override
    {
        owner.stop();
        owner.clear();
        cocos2d::Director::getInstance()->replaceScene(cocos2d::Scene::create());
        testsupport::stepFrames(3);
        for (isImageSDK::isImageData* d : data)
            d->release();
        data.clear();
    }
    isImageSDK::isViewerImage* cell(float w, float h, float x = 0, float y = 0)
    {
        auto* c = isImageSDK::isViewerImage::create();
        c->setPosition(cocos2d::Vec2(x, y));
        c->setContentSize(cocos2d::Size(w, h));
        scene->addChild(c);
        return c;
    }
    // Keeps a reference until the end of the test.
    isImageSDK::isImageData* keep(isImageSDK::isImageData* d)
    {
        data.push_back(d);
        return d;
    }

    cocos2d::Scene* scene = nullptr;
    Recorder owner;
    std::vector<isImageSDK::isImageData*> data;
};

}  // namespace celltest
