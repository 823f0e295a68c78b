#include "shell/config/usageEvents.h"

#include <mutex>
#include <utility>

#include "cocos2d.h"

namespace usageEvents {

namespace {

std::mutex sinkMutex;
Sink currentSink;

}  // namespace

void record(int type, const std::string& value)
{
    Sink sink;
    {
        std::lock_guard<std::mutex> lock(sinkMutex);
        sink = currentSink;
    }
    // Called outside the lock, so that a sink may record or replace itself.
    if (sink)
        sink(type, value);
    else
        cocos2d::log("orvexa: usage event %d (%s) not recorded", type, value.c_str());
}

void setSink(Sink sink)
{
    std::lock_guard<std::mutex> lock(sinkMutex);
    currentSink = std::move(sink);
}

}  // namespace usageEvents
