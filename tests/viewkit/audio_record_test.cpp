// Microphone recording through the application object, with a WAV file in
// place of the capture device (ORVEXA_AUDIO_TEST_SOURCE, read once per
// process: every case runs in a process of its own). The files are checked
// with ffprobe.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio_test_util.h"
#include "cocos2d.h"
#include "fresh_process.h"
#include "scratch.h"

using namespace std::chrono;

namespace {

class RecordingApp : public cocos2d::Application {
public:
    bool applicationDidFinishLaunching() override { return true; }
    void applicationDidEnterBackground() override {}
    void applicationWillEnterForeground() override {}
};

std::set<std::string> filesIn(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// A case's body runs in a process of its own, which ends without running
// the case's destructors: it removes its own copies of the folders.
struct RemovedAtExit {
    std::vector<std::string> dirs;
    ~RemovedAtExit()
    {
        for (const std::string& dir : dirs) testsupport::removeTree(dir);
    }
};

void useSource(const std::string& wav)
{
    if (wav.empty())
        unsetenv("ORVEXA_AUDIO_TEST_SOURCE");
    else
        setenv("ORVEXA_AUDIO_TEST_SOURCE", wav.c_str(), 1);
}

}  // namespace

// Three seconds of a source whose peaks are 0.5, then full scale, then
// silence: the level follows the peaks, a second start is refused while the
// first runs, and the file is AAC of the recorded length with no temporary
// file left. At 48 kHz the samples are resampled for the encoder.
TEST(AudioRecord, ThreeSecondsOfTheSourceBecomeAnAacFile)
{
    for (int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        testsupport::ScratchDir sources("audio-src");
        testsupport::ScratchDir notes("audio-notes");
        const std::string wav = sources / "source.wav";
        audiotest::makeWav(wav, rate, {{1, 0.5}, {1, 1.0}, {2, 0}});
        useSource(wav);
        testsupport::inFreshProcess([&] {
            RemovedAtExit cleanup{{sources.path(), notes.path()}};
            // The sound codecs are loaded by the process's first decoding:
            // here, before the levels are timed.
            CocosDenshion::DecodedSound warm;
            ASSERT_TRUE(CocosDenshion::decodeSound(wav, warm));
            RecordingApp app;
            const std::string target = notes / "note.aac";
            const auto start = steady_clock::now();
            ASSERT_TRUE(app.startAudioRecord(target));
            EXPECT_FALSE(app.startAudioRecord(notes / "second.aac"));
            // The level read every 2 ms until the stop, as its successive
            // distinct values. The recorder may start late on a loaded
            // machine and then catch up with the source at once, so the
            // order of the levels is checked, not when they came.
            std::vector<float> levels;
            for (auto at = start; at < start + seconds(3); at += milliseconds(2)) {
                std::this_thread::sleep_until(at);
                const float level = app.getAudioVolume();
                if (levels.empty() || std::abs(level - levels.back()) > 0.02f) levels.push_back(level);
            }
            app.stopAudioRecord();
            while (!levels.empty() && levels.front() == 0.0f) levels.erase(levels.begin());
            ASSERT_EQ(levels.size(), 3u) << ::testing::PrintToString(levels);
            EXPECT_NEAR(levels[0], 0.5, 0.02);
            EXPECT_NEAR(levels[1], 1.0, 0.02);
            EXPECT_NEAR(levels[2], 0.0, 0.02);
            EXPECT_EQ(app.getAudioVolume(), 0.0f);

            EXPECT_EQ(filesIn(notes.path()), std::set<std::string>{"note.aac"});
            const audiotest::Probe p = audiotest::probe(target);
            EXPECT_EQ(p.format, "aac");
            EXPECT_EQ(p.codec, "aac");
            EXPECT_NEAR(p.seconds, 3.0, 0.1);
        });
    }
}

// The source ends while recording, as a device that goes away: the
// recording ends there. What was captured is kept as a valid AAC file; a
// source that gave nothing leaves no file. Either way no temporary file
// remains, and the next start is accepted.
TEST(AudioRecord, ASourceThatEndsEndsTheRecording)
{
    struct Case {
        const char* name;
        std::vector<audiotest::Segment> segments;
        bool fileKept;
        double seconds;
    };
    const std::vector<Case> cases = {
        {"one second", {{1, 0.5}}, true, 1.0},
        {"nothing", {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir sources("audio-src");
        testsupport::ScratchDir notes("audio-notes");
        const std::string wav = sources / "source.wav";
        audiotest::makeWav(wav, 44100, c.segments);
        useSource(wav);
        testsupport::inFreshProcess([&] {
            RemovedAtExit cleanup{{sources.path(), notes.path()}};
            RecordingApp app;
            const std::string target = notes / "note.aac";
            ASSERT_TRUE(app.startAudioRecord(target));
            // Well past the source's end, before the stop.
            std::this_thread::sleep_for(milliseconds(1800));
            EXPECT_EQ(app.getAudioVolume(), 0.0f);
            if (c.fileKept) {
                EXPECT_EQ(filesIn(notes.path()), std::set<std::string>{"note.aac"});
                const audiotest::Probe p = audiotest::probe(target);
                EXPECT_EQ(p.codec, "aac");
                EXPECT_NEAR(p.seconds, c.seconds, 0.1);
            } else {
                EXPECT_TRUE(filesIn(notes.path()).empty());
            }
            app.stopAudioRecord();
            EXPECT_EQ(filesIn(notes.path()).size(), c.fileKept ? 1u : 0u);

            ASSERT_TRUE(app.startAudioRecord(notes / "again.aac"));
            app.stopAudioRecord();
            for (const std::string& name : filesIn(notes.path()))
                EXPECT_EQ(name.find(".recording-"), std::string::npos) << name;
        });
    }
}

// Recording does not start, and leaves nothing behind, when the target's
// folder does not exist, when the source is no sound, or when there is no
// source at all (no sound server, no ALSA device).
TEST(AudioRecord, StartFailsWithoutASourceOrAFolder)
{
    testsupport::ScratchDir sources("audio-src");
    const std::string wav = sources / "source.wav";
    audiotest::makeWav(wav, 44100, {{2, 0.5}});
    const std::string text = sources / "text.wav";
    {
        std::FILE* f = std::fopen(text.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("this is not a sound\n", f);
        std::fclose(f);
    }
    const std::string emptyAlsaConfig = sources / "alsa.conf";
    std::fclose(std::fopen(emptyAlsaConfig.c_str(), "w"));

    struct Case {
        const char* name;
        std::string source;
        bool folderExists;
    };
    const std::vector<Case> cases = {
        {"missing folder", wav, false},
        {"not a sound", text, true},
        {"no device", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir notes("audio-notes");
        useSource(c.source);
        setenv("PULSE_SERVER", ("unix:" + (sources / "no-server")).c_str(), 1);
        setenv("ALSA_CONFIG_PATH", emptyAlsaConfig.c_str(), 1);
        testsupport::inFreshProcess([&] {
            RemovedAtExit cleanup{{sources.path(), notes.path()}};
            RecordingApp app;
            const std::string target = c.folderExists ? notes / "note.aac" : notes / "absent/note.aac";
            EXPECT_FALSE(app.startAudioRecord(target));
            EXPECT_EQ(app.getAudioVolume(), 0.0f);
            app.stopAudioRecord();
            EXPECT_TRUE(filesIn(notes.path()).empty());
        });
    }
    unsetenv("PULSE_SERVER");
    unsetenv("ALSA_CONFIG_PATH");
}

// Without a test source and without a sound server the recorder captures
// from ALSA's default device. Here that device is ALSA's file plugin over
// its null device, whose capture side reads a raw file as fast as asked:
// the file's half second of tone opens the recording.
TEST(AudioRecord, CapturesFromAlsaWithoutAServer)
{
    testsupport::ScratchDir dir("audio-alsa");
    const std::string tone = dir / "tone.raw";
    testsupport::ProcessOptions quiet;
    quiet.quietStderr = true;
    ASSERT_TRUE(testsupport::runShell("sox -D -n -r 44100 -c 1 -b 16 -t raw " + testsupport::shellQuote(tone) +
                                          " synth 0.5 sine 440 norm -6",
                                      quiet)
                    .ok());
    const std::string config = dir / "alsa.conf";
    {
        std::FILE* f = std::fopen(config.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f,
                     "pcm.!default {\n type file\n slave.pcm \"quiet\"\n file \"/dev/null\"\n infile \"%s\"\n"
                     " format \"raw\"\n}\npcm.quiet { type null }\n",
                     tone.c_str());
        std::fclose(f);
    }
    useSource("");
    setenv("PULSE_SERVER", ("unix:" + (dir / "no-server")).c_str(), 1);
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    testsupport::inFreshProcess([&] {
        RemovedAtExit cleanup{{dir.path()}};
        RecordingApp app;
        const std::string target = dir / "note.aac";
        ASSERT_TRUE(app.startAudioRecord(target));
        std::this_thread::sleep_for(milliseconds(300));
        app.stopAudioRecord();
        EXPECT_EQ(audiotest::probe(target).codec, "aac");
        CocosDenshion::DecodedSound heard;
        ASSERT_TRUE(CocosDenshion::decodeSound(target, heard, nullptr, 1, 44100));
        ASSERT_GT(heard.samples.size(), 44100u);
        // The tone (440 Hz, peak 0.5) fills the first half second: its peak
        // and its zero crossings (880 a second) come through at the rate the
        // device was opened with. (What the null device gives after the
        // file's end is not defined.)
        int peak = 0, crossings = 0;
        for (size_t i = size_t(0.05 * 44100); i < size_t(0.45 * 44100); ++i) {
            peak = std::max(peak, std::abs(int(heard.samples[i])));
            crossings += (heard.samples[i - 1] < 0) != (heard.samples[i] < 0);
        }
        EXPECT_NEAR(peak / 32768.0, 0.5, 0.05);
        EXPECT_NEAR(crossings, 352, 6);
    });
    unsetenv("PULSE_SERVER");
    unsetenv("ALSA_CONFIG_PATH");
}
