// The drawing tests' program: one offscreen view (gl_env.h) for all its
// cases, set up before the first and purged after the last.
#include <gtest/gtest.h>

#include "gl_env.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new vktest::OffscreenEnvironment());
    return RUN_ALL_TESTS();
}
