// Runs a case's body in a fresh process of the test program: GoogleTest
// starts the program again for this case alone (its fixture set up anew)
// and runs the body there. For what holds only from a process's start, or
// what ends process-wide state for good (a stop "at exit"), so that the
// other cases of the program still run together in one process. The body's
// failures fail the case, and so does a sanitizer's report at the child's
// exit. GoogleTest prints nothing from the child, so its failures are
// gathered there and printed on its error stream, which the case's own
// failure shows.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace testsupport {

namespace detail {

// The child's part: the body with its failures gathered, printed, and the
// process's end.
template <class F>
[[noreturn]] void runGathered(F& body)
{
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter gather(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        body();
    }
    bool failed = ::testing::Test::HasFailure();
    for (int i = 0; i < results.size(); ++i) {
        const ::testing::TestPartResult& result = results.GetTestPartResult(i);
        if (!result.failed()) continue;
        failed = true;
        std::fprintf(stderr, "%s:%d: Failure\n%s\n", result.file_name() ? result.file_name() : "(unknown file)",
                     result.line_number(), result.message());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(failed ? 1 : 0);
}

}  // namespace detail

template <class F>
void inFreshProcess(F body)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(detail::runGathered(body), ::testing::ExitedWithCode(0), "")
        << "the case's body failed in its own process (its failures are above)";
}

}  // namespace testsupport
