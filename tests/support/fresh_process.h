// Runs a case's body in a fresh process of the test program: GoogleTest
// starts the program again for this case alone (its fixture set up anew)
// and runs the body there. For what holds only from a process's start, or
// what ends process-wide state for good (a stop "at exit"), so that the
// other cases of the program still run together in one process. The body's
// failures (printed by the child) fail the case, and so does a sanitizer's
// report at the child's exit.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace testsupport {

template <class F>
void inFreshProcess(F body)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::fflush(stdout);
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "")
        << "the case's body failed in its own process (its output is above)";
}

}  // namespace testsupport
