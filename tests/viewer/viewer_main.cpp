// The viewer's screen test programs: one offscreen window of 1280 x 800 for
// all their cases (under xvfb-run).
#include <gtest/gtest.h>

#include "screen_support.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new viewing::OffscreenEnvironment("viewer", 1280, 800));
    return RUN_ALL_TESTS();
}
