// Usage events: the one place where every screen records a usage event
// (a code and a value text, empty for most events). The events go to a sink
// that the program points at the statistics recorder at start-up; tests point
// it at a recording double. Until then an event is logged as one line.
#pragma once

#include <functional>
#include <string>

namespace usageEvents {

using Sink = std::function<void(int type, const std::string& value)>;

// Hands one event to the sink.
void record(int type, const std::string& value = std::string());

// Replaces the sink; an empty one restores the default, which logs.
void setSink(Sink sink);

}  // namespace usageEvents
