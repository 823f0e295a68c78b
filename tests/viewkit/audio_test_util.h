// Sounds for the audio tests, made with sox, and what ffprobe reads in a
// file.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace audiotest {

// One stretch of a test sound: a 440 Hz sine whose peak is the given
// fraction of full scale (0: silence).
struct Segment {
    double seconds;
    double peak;
};

// Writes a mono 16-bit WAV file of the segments at the rate (no dither, so
// the peaks and the silence are exact). No segments: a file without samples.
inline void makeWav(const std::string& path, int rate, const std::vector<Segment>& segments)
{
    const std::string format = " -r " + std::to_string(rate) + " -c 1 -b 16 ";
    testsupport::ProcessOptions quiet;
    quiet.quietStderr = true;
    if (segments.empty()) {
        ASSERT_TRUE(
            testsupport::runShell("sox -D -n" + format + testsupport::shellQuote(path) + " trim 0 0", quiet).ok());
        return;
    }
    std::string parts;
    for (size_t i = 0; i < segments.size(); ++i) {
        const std::string part = path + ".part" + std::to_string(i) + ".wav";
        char effect[128];
        if (segments[i].peak > 0)
            std::snprintf(effect, sizeof effect, " synth %.3f sine 440 norm %.4f", segments[i].seconds,
                          20.0 * std::log10(segments[i].peak));
        else
            std::snprintf(effect, sizeof effect, " trim 0 %.3f", segments[i].seconds);
        ASSERT_TRUE(testsupport::runShell("sox -D -n" + format + testsupport::shellQuote(part) + effect, quiet).ok());
        parts += " " + testsupport::shellQuote(part);
    }
    ASSERT_TRUE(testsupport::runShell("sox -D" + parts + " " + testsupport::shellQuote(path), quiet).ok());
    for (size_t i = 0; i < segments.size(); ++i) std::remove((path + ".part" + std::to_string(i) + ".wav").c_str());
}

struct Probe {
    std::string format;
    std::string codec;
    // The end of the last packet (ffprobe's own estimate for ADTS files is
    // taken from the bit rate and is not exact).
    double seconds = -1;
};

inline Probe probe(const std::string& path)
{
    Probe p;
    auto info = testsupport::runProcess({"ffprobe", "-v", "error", "-show_entries",
                                         "format=format_name:stream=codec_name", "-of", "default=nw=1", path});
    std::istringstream lines(info.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("format_name=", 0) == 0)
            p.format = line.substr(12);
        else if (line.rfind("codec_name=", 0) == 0)
            p.codec = line.substr(11);
    }
    auto packets = testsupport::runProcess({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                            "packet=pts_time,duration_time", "-of", "csv=p=0", path});
    std::istringstream rows(packets.output);
    for (std::string row; std::getline(rows, row);) {
        double pts = 0, duration = 0;
        if (std::sscanf(row.c_str(), "%lf,%lf", &pts, &duration) == 2) p.seconds = pts + duration;
    }
    return p;
}

}  // namespace audiotest
