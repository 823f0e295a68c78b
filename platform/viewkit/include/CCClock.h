#pragma once
#include <sys/time.h>
#include <cstdint>
#include "CCPlatformMacros.h"

NS_CC_BEGIN

// The engine's two clocks: the time of day and the monotonic microseconds
// stamped on touches (Touch::getTimeStamp). Both follow the system's clocks
// until a test stops them; they then stand still and move only when the
// test advances them, both by the same amount, so that whatever depends on
// the time between two inputs (double taps, swipes) is decided by the test
// and not by how fast it runs. Any thread may read them.

// The time of day, as ::gettimeofday fills it (tz is ignored; always 0).
CC_DLL int gettimeofday(struct timeval* tv, void* tz);
// Microseconds of the monotonic clock.
CC_DLL int64_t monotonicMicroseconds();

// true: both clocks stop at their present readings; false: back to the
// system's clocks.
CC_DLL void setManualClock(bool manual);
CC_DLL bool isManualClock();
// Moves the stopped clocks on (nothing while they follow the system).
CC_DLL void advanceClock(int64_t microseconds);

NS_CC_END
