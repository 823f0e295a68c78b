// view-probe end to end: a script with two windows, a ramp and a cine
// slice; probe_check.py reads the PNG and the log independently. Needs an
// X display (xvfb-run).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "child_process.h"
#include "scratch.h"

namespace {

TEST(ViewProbeTest, ScriptRunWritesTheFrameAndTheDeliveries)
{
    testsupport::ScratchDir dir("view_probe");
    {
        std::ofstream script(dir / "script.txt");
        script << "window 10 60 512 512\n"
                  "slice ramp int16   # 4c - 2r - 500\n"
                  "wl 400 40\n"
                  "window 540 60 400 400\n"
                  "white 1\n"
                  "slice frames 64 64 12\n"
                  "cine toggle\n"
                  "step 40\n"
                  "png " << dir / "frame.png" << "\n"
                  "log " << dir / "log.json" << "\n";
    }
    auto run = testsupport::runProcess({VIEW_PROBE, dir / "script.txt"}, {});
    ASSERT_TRUE(run.ok()) << run.output;
    auto check = testsupport::runProcess(
        {testsupport::dataPython(), ORVEXA_SOURCE_DIR "/tests/viewing_support/probe_check.py", dir / "frame.png", dir / "log.json"},
        {});
    EXPECT_TRUE(check.ok()) << check.output;
}

TEST(ViewProbeTest, ShowsADicomFileWrittenByTheSeriesGenerator)
{
    testsupport::ScratchDir dir("view_probe_dicom");
    testsupport::ProcessOptions gen;
    gen.input = "one.dcm 1 0 frames=3\n";
    auto made = testsupport::runProcess(
        {testsupport::dataPython(), ORVEXA_SOURCE_DIR "/tests/imaging_dicom/make_series.py", dir.path()}, gen);
    ASSERT_TRUE(made.ok()) << made.output;
    std::ofstream(dir / "script.txt") << "window 0 0 128 128\n"
                                         "dicom " << dir / "one.dcm" << "\n"
                                         "step 40\n"
                                         "log " << dir / "log.json" << "\n";
    auto run = testsupport::runProcess({VIEW_PROBE, dir / "script.txt"}, {});
    ASSERT_TRUE(run.ok()) << run.output;
    std::ifstream in(dir / "log.json");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Three frames: the cine buttons are on.
    EXPECT_NE(log.find("\"id\":9065,\"poster\":\"isImageSDK::isNodeImage\",\"addressee\":1,\"text\":\"\",\"int\":1"),
              std::string::npos)
        << log.substr(0, 2000);
}

TEST(ViewProbeTest, BadScriptsFailWithTheirLine)
{
    testsupport::ScratchDir dir("view_probe_bad");
    for (const char* text : {"slice ramp int16\n", "window 1 2 3\n", "window 0 0 10 10\nslice ramp int64\n",
                             "frobnicate\n", "window 0 0 10 10\nstep -1\n"}) {
        std::ofstream(dir / "bad.txt") << text;
        testsupport::ProcessOptions options;
        options.mergeStderr = true;
        auto run = testsupport::runProcess({VIEW_PROBE, dir / "bad.txt"}, options);
        EXPECT_EQ(run.status, 1) << text << run.output;
        EXPECT_NE(run.output.find("line "), std::string::npos) << run.output;
    }
}

}  // namespace
