// Test helper: counts the deliveries of one notification id and keeps the
// last payload text. Deliveries are driven by calling the centre's dispatch
// step directly.
#pragma once

#include <string>

#include "CCRef.h"
#include "nsui/messaging/NSNotificationCenter.h"

namespace imagingtest {

class ProbeTarget : public cocos2d::Ref {
};

class NotificationProbe {
public:
    // filter: the addressee the posts are sent to, or null for posts
    // without one.
    explicit NotificationProbe(int id, cocos2d::Ref* filter = nullptr) : filter(filter)
    {
        centre()->addObserver(
            &target, filter,
            [this](cocos2d::Ref* poster, unsigned int, NSUI::NSNotificationData* data) {
                ++count;
                lastPoster = poster;
                lastText = data != nullptr ? data->text : std::string();
            },
            id);
    }
    ~NotificationProbe() { centre()->removeObserver(&target); }

    // Runs enough dispatch steps to empty both queues.
    void drain(int steps = 8)
    {
        for (int i = 0; i < steps; ++i) {
            centre()->dispatchNotifications(0.0f);
        }
    }

    static NSUI::NSNotificationCenter* centre() { return NSUI::NSNotificationCenter::getInstance(); }

    int count = 0;
    cocos2d::Ref* lastPoster = nullptr;
    std::string lastText;

private:
    ProbeTarget target;
    cocos2d::Ref* filter;
};

}  // namespace imagingtest
