// Sound playback: decoding with libavcodec, the engine's calls as a back end
// sees them, and the playing back end against a PulseAudio server of the
// test's own (a null sink whose monitor parec records). Recording from that
// server too: its default source is the sink's monitor, which paplay feeds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio_test_util.h"
#include "child_process.h"
#include "cocos2d.h"
#include "fresh_process.h"
#include "scratch.h"

using CocosDenshion::DecodedSound;
using CocosDenshion::SimpleAudioEngine;
using namespace std::chrono;

namespace {

const std::string kRes = std::string(ORVEXA_SOURCE_DIR) + "/resources/res/";

// A 440 Hz tone of the given length at half scale, encoded by ffmpeg's own
// command as AAC in ADTS frames (a voice note made without the engine).
void makeAacNote(const std::string& path, double seconds)
{
    const std::string wav = path + ".wav";
    audiotest::makeWav(wav, 44100, {{seconds, 0.5}});
    ASSERT_TRUE(testsupport::runProcess({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "aac", path}).ok());
    std::remove(wav.c_str());
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// How long the sound is audible: the samples whose size reaches the
// threshold, as seconds. A pause of the server or of a player (a busy
// machine) puts silence between them and leaves the count as it was, where
// the time from the first to the last would grow by the pause.
double audibleSeconds(const std::vector<int16_t>& mono, int rate, int threshold = 328)
{
    const auto loud = std::count_if(mono.begin(), mono.end(), [&](int16_t s) { return std::abs(int(s)) >= threshold; });
    return double(loud) / rate;
}

}  // namespace

// Whether a library whose file name holds the text is mapped in this process.
bool mapped(const std::string& name)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(name) != std::string::npos) return true;
    return false;
}

// The codecs' libraries are loaded by the first decoding, not with the
// engine: a program that never decodes a sound never maps them.
TEST(AudioDecode, CodecLibrariesLoadWithTheFirstDecoding)
{
    testsupport::inFreshProcess([] {
        testsupport::ScratchDir dir("audio-codecs-load");
        const std::string wav = dir / "note.wav";
        testsupport::ProcessOptions quiet;
        quiet.quietStderr = true;
        ASSERT_TRUE(
            testsupport::runShell("sox -D -n -r 44100 -c 1 -b 16 " + testsupport::shellQuote(wav) + " synth 0.5 sine 440",
                                  quiet)
                .ok());
        EXPECT_FALSE(mapped("libavcodec"));
        EXPECT_FALSE(mapped("libviewkit_codecs.so"));
        DecodedSound sound;
        std::string error;
        ASSERT_TRUE(CocosDenshion::decodeSound(wav, sound, &error)) << error;
        EXPECT_NEAR(sound.seconds(), 0.5, 0.01);
        EXPECT_TRUE(mapped("libavcodec"));
        EXPECT_TRUE(mapped("libviewkit_codecs.so"));
    });
}

// ".wav" and ".aac" files decode to their length, at the file's format or
// converted; what is no sound, is missing, or is named like a URL does not.
TEST(AudioDecode, SoundFilesDecodeToTheirLength)
{
    testsupport::ScratchDir dir("audio-decode");
    makeAacNote(dir / "note.aac", 1.5);
    testsupport::ProcessOptions quiet;
    quiet.quietStderr = true;
    ASSERT_TRUE(testsupport::runShell("sox -D -n -r 48000 -c 2 -b 16 " + testsupport::shellQuote(dir / "stereo.wav") +
                                          " synth 0.75 sine 440 norm -6",
                                      quiet)
                    .ok());
    struct Case {
        std::string path;
        int channels, rate;  // asked for (0: the file's)
        int wantChannels, wantRate;
        double seconds, tolerance;
    };
    const std::vector<Case> cases = {
        {kRes + "dingdong.wav", 0, 0, 1, 22050, 19844.0 / 22050, 1e-9},
        {kRes + "waterfall.wav", 0, 0, 1, 22050, 8820.0 / 22050, 1e-9},
        {kRes + "dingdong.wav", 2, 44100, 2, 44100, 19844.0 / 22050, 0.001},
        {dir / "stereo.wav", 0, 0, 2, 48000, 0.75, 1e-9},
        {dir / "stereo.wav", 1, 44100, 1, 44100, 0.75, 0.001},
        // The encoder's priming frame (1024 samples) is decoded too.
        {dir / "note.aac", 0, 0, 1, 44100, 1.5, 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.channels) + " " + std::to_string(c.rate));
        DecodedSound sound;
        std::string error;
        ASSERT_TRUE(CocosDenshion::decodeSound(c.path, sound, &error, c.channels, c.rate)) << error;
        EXPECT_EQ(sound.channels, c.wantChannels);
        EXPECT_EQ(sound.rate, c.wantRate);
        EXPECT_NEAR(sound.seconds(), c.seconds, c.tolerance);
        EXPECT_EQ(sound.samples.size() % size_t(sound.channels), 0u);
    }

    writeText(dir / "text.wav", "this is not a sound\n");
    const std::string wav = kRes + "dingdong.wav";
    for (const std::string& bad : {dir / "text.wav", dir / "missing.wav", std::string(),
                                   // Names that libav would read as other protocols.
                                   "concat:" + wav + "|" + wav, "subfile,,start,0,end,0,,:" + wav}) {
        SCOPED_TRACE(bad);
        DecodedSound sound;
        std::string error;
        EXPECT_FALSE(CocosDenshion::decodeSound(bad, sound, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(sound.samples.empty());
    }
}

namespace {

// Logs what the engine asks of its back end, with each sound's decoded
// length; a sound plays until the test ends it.
class RecordingBackend : public CocosDenshion::AudioBackend {
public:
    explicit RecordingBackend(std::vector<std::string>& log) : _log(log) {}
    bool preload(const std::string& fullPath) override
    {
        DecodedSound sound;
        const bool ok = CocosDenshion::decodeSound(fullPath, sound);
        _log.push_back("preload " + name(fullPath) + " " + length(ok, sound));
        return ok;
    }
    unsigned int play(const std::string& fullPath, bool loop, float, float, float) override
    {
        DecodedSound sound;
        const bool ok = CocosDenshion::decodeSound(fullPath, sound);
        _log.push_back("play " + name(fullPath) + " " + length(ok, sound) + (loop ? " loop" : ""));
        if (!ok) return 0;
        _playing.push_back(++_next);
        return _next;
    }
    void stop(unsigned int id) override
    {
        _log.push_back("stop " + std::to_string(id));
        end(id);
    }
    void stopAll() override { _playing.clear(); }
    bool isPlaying(unsigned int id) const override
    {
        return std::find(_playing.begin(), _playing.end(), id) != _playing.end();
    }
    void end(unsigned int id) { _playing.erase(std::remove(_playing.begin(), _playing.end(), id), _playing.end()); }

private:
    static std::string name(const std::string& path) { return path.substr(path.rfind('/') + 1); }
    static std::string length(bool ok, const DecodedSound& sound)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", sound.seconds());
        return ok ? text : "undecodable";
    }
    std::vector<std::string>& _log;
    std::vector<unsigned int> _playing;
    unsigned int _next = 0;
};

}  // namespace

// The engine's calls reach the back end with the resolved files; missing
// files never do; music that has ended no longer counts as playing; a new
// music stops the one before.
TEST(AudioEngine, CallsReachTheBackEndAndEndedMusicStopsCounting)
{
    testsupport::ScratchDir dir("audio-engine");
    writeText(dir / "text.aac", "not a sound");
    std::vector<std::string> log;
    auto* audio = SimpleAudioEngine::getInstance();
    auto* backend = new RecordingBackend(log);
    audio->setBackend(std::unique_ptr<CocosDenshion::AudioBackend>(backend));

    const std::string ding = kRes + "dingdong.wav", water = kRes + "waterfall.wav";
    audio->preloadEffect(ding.c_str());
    audio->preloadEffect((dir / "missing.wav").c_str());
    EXPECT_EQ(audio->playEffect((dir / "missing.wav").c_str()), 0u);
    const unsigned int effect = audio->playEffect(water.c_str());
    EXPECT_NE(effect, 0u);
    audio->preloadBackgroundMusic(ding.c_str(), true);
    audio->playBackgroundMusic(ding.c_str(), false, true);
    EXPECT_TRUE(audio->isBackgroundMusicPlaying());
    audio->playBackgroundMusic(water.c_str(), true, true);
    EXPECT_TRUE(audio->isBackgroundMusicPlaying());
    backend->end(3);  // the looping music ends (as when its device fails)
    EXPECT_FALSE(audio->isBackgroundMusicPlaying());
    audio->playBackgroundMusic((dir / "text.aac").c_str());
    EXPECT_FALSE(audio->isBackgroundMusicPlaying());
    audio->playBackgroundMusic(ding.c_str());
    audio->stopBackgroundMusic();
    EXPECT_FALSE(audio->isBackgroundMusicPlaying());

    const std::vector<std::string> expected = {
        "preload dingdong.wav 0.90",
        "play waterfall.wav 0.40",
        "preload dingdong.wav 0.90",
        "play dingdong.wav 0.90",
        "stop 2",
        "play waterfall.wav 0.40 loop",
        "stop 3",
        "play text.aac undecodable",
        "play dingdong.wav 0.90",
        "stop 4",
    };
    EXPECT_EQ(log, expected);
    EXPECT_EQ(SimpleAudioEngine::existingInstance(), audio);
    SimpleAudioEngine::end();
    EXPECT_EQ(SimpleAudioEngine::existingInstance(), nullptr) << "ended, and none made again";
}

// Without a sound server or device the engine takes the silent back end and
// everything it is asked still works.
TEST(AudioEngine, SilentWithoutServerOrDevice)
{
    testsupport::ScratchDir dir("audio-silent");
    const std::string emptyAlsaConfig = dir / "alsa.conf";
    writeText(emptyAlsaConfig, "");
    setenv("PULSE_SERVER", ("unix:" + (dir / "no-server")).c_str(), 1);
    setenv("ALSA_CONFIG_PATH", emptyAlsaConfig.c_str(), 1);
    testsupport::inFreshProcess([&] {
        auto* audio = SimpleAudioEngine::getInstance();
        EXPECT_STREQ(audio->backendName(), "silent");
        const std::string ding = kRes + "dingdong.wav";
        audio->preloadEffect(ding.c_str());
        EXPECT_NE(audio->playEffect(ding.c_str()), 0u);
        audio->playBackgroundMusic(ding.c_str());
        audio->stopBackgroundMusic();
        SimpleAudioEngine::end();
        // This process ends without running the case's destructors.
        testsupport::removeTree(dir.path());
    });
    unsetenv("PULSE_SERVER");
    unsetenv("ALSA_CONFIG_PATH");
}

namespace {

// A PulseAudio server in a private runtime folder with one null sink "t",
// reached through PULSE_SERVER while it runs. It never outlives the test by
// more than ten minutes, even when the test dies.
class PulseServer {
public:
    PulseServer() : _dir("pulse") {}
    ~PulseServer()
    {
        unsetenv("PULSE_SERVER");
        _daemon.stop(true);
    }
    bool start()
    {
        const std::string runtime = _dir / "runtime";
        mkdir(runtime.c_str(), 0700);
        const std::string socket = runtime + "/native";
        if (!_daemon.start({"env",
                            "XDG_RUNTIME_DIR=" + runtime,
                            "PULSE_RUNTIME_PATH=" + runtime,
                            "PULSE_STATE_PATH=" + (_dir / "state"),
                            "HOME=" + _dir.path(),
                            "timeout",
                            "-s",
                            "KILL",
                            "600",
                            "pulseaudio",
                            "--daemonize=no",
                            "--system=no",
                            "--disallow-exit",
                            "--exit-idle-time=-1",
                            "-n",
                            "--use-pid-file=no",
                            "--log-target=stderr",
                            "--log-level=error",
                            "--load=module-null-sink sink_name=t",
                            "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket}))
            return false;
        _server = "unix:" + socket;
        for (int i = 0; i < 100; ++i) {
            if (testsupport::runProcess({"env", "PULSE_SERVER=" + _server, "pactl", "info"}, quiet()).ok()) {
                setenv("PULSE_SERVER", _server.c_str(), 1);
                return true;
            }
            std::this_thread::sleep_for(milliseconds(100));
        }
        return false;
    }

    static testsupport::ProcessOptions quiet()
    {
        testsupport::ProcessOptions o;
        o.quietStderr = true;
        o.timeoutMs = 10000;
        return o;
    }

private:
    testsupport::ScratchDir _dir;
    testsupport::ChildProcess _daemon;
    std::string _server;
};

std::vector<int16_t> readRaw(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

}  // namespace

// The engine's playing back end through a real server: the sink's monitor
// carries each sound, audible for the sound's own length, and the music
// stops counting as playing once it has been heard to the end.
TEST(AudioPulse, SoundsArePlayedThroughTheServer)
{
    PulseServer server;
    ASSERT_TRUE(server.start()) << "pulseaudio did not start";
    testsupport::ScratchDir dir("audio-pulse");
    makeAacNote(dir / "note.aac", 1.5);

    auto backend = SimpleAudioEngine::createSystemBackend();
    ASSERT_STREQ(backend->name(), "pulse");
    auto* audio = SimpleAudioEngine::getInstance();
    audio->setBackend(std::move(backend));

    for (const std::string& file : {kRes + "dingdong.wav", dir / "note.aac"}) {
        SCOPED_TRACE(file);
        DecodedSound expected;
        ASSERT_TRUE(CocosDenshion::decodeSound(file, expected, nullptr, 1, 44100));
        const double expectedAudible = audibleSeconds(expected.samples, 44100);
        ASSERT_GT(expectedAudible, 0.3);

        const std::string raw = dir / "monitor.raw";
        testsupport::ChildProcess parec;
        ASSERT_TRUE(parec.start({"sh", "-c",
                                 "exec timeout -s KILL 60 parec -d t.monitor --raw --format=s16le --channels=1 "
                                 "--rate=44100 --latency-msec=20 > \"$0\"",
                                 raw}));
        // The monitor delivers silence as soon as the recorder is connected.
        struct stat st {};
        for (int i = 0; i < 200 && (stat(raw.c_str(), &st) != 0 || st.st_size < 8820); ++i)
            std::this_thread::sleep_for(milliseconds(20));
        ASSERT_GE(st.st_size, 8820);

        audio->playBackgroundMusic(file.c_str(), false, true);
        EXPECT_TRUE(audio->isBackgroundMusicPlaying());
        const auto started = steady_clock::now();
        while (audio->isBackgroundMusicPlaying() && steady_clock::now() - started < seconds(10))
            std::this_thread::sleep_for(milliseconds(10));
        EXPECT_FALSE(audio->isBackgroundMusicPlaying());
        std::this_thread::sleep_for(milliseconds(300));
        parec.stop(true);

        const std::vector<int16_t> heard = readRaw(raw);
        EXPECT_NEAR(audibleSeconds(heard, 44100), expectedAudible, 0.2);
        std::remove(raw.c_str());
    }
    SimpleAudioEngine::end();
}

namespace {

class RecordingApp : public cocos2d::Application {
public:
    bool applicationDidFinishLaunching() override { return true; }
    void applicationDidEnterBackground() override {}
    void applicationWillEnterForeground() override {}
};

}  // namespace

// Without a test source the recorder captures from the server: a tone that
// paplay plays into the sink while recording is in the AAC file for its
// length, and the level follows it.
TEST(AudioPulse, RecordsFromTheServer)
{
    ASSERT_EQ(std::getenv("ORVEXA_AUDIO_TEST_SOURCE"), nullptr);
    PulseServer server;
    ASSERT_TRUE(server.start()) << "pulseaudio did not start";
    testsupport::ScratchDir dir("audio-pulse-rec");
    const std::string tone = dir / "tone.wav";
    audiotest::makeWav(tone, 44100, {{1.0, 0.5}});

    // A quiet hum (peak 0.01) plays into the sink all along, as the room
    // noise of a microphone: the null sink's monitor starts delivering to a
    // new recording only after a while (a second or more), and the hum shows
    // when it does.
    testsupport::ChildProcess hum;
    ASSERT_TRUE(hum.start({"sh", "-c",
                           "sox -D -n -r 44100 -c 1 -b 16 -t raw - synth 60 sine 1000 norm -40 2>/dev/null | "
                           "pacat --playback -d t --raw --format=s16le --channels=1 --rate=44100 --latency-msec=20"}));

    RecordingApp app;
    const std::string target = dir / "note.aac";
    ASSERT_TRUE(app.startAudioRecord(target));
    EXPECT_FALSE(app.startAudioRecord(dir / "second.aac"));
    const auto started = steady_clock::now();
    while (app.getAudioVolume() < 0.005f && steady_clock::now() - started < seconds(10))
        std::this_thread::sleep_for(milliseconds(20));
    ASSERT_NEAR(app.getAudioVolume(), 0.01, 0.005);

    // The level is read while paplay plays the tone into the sink.
    std::atomic<bool> played{false};
    std::thread player([&] {
        EXPECT_TRUE(testsupport::runProcess({"paplay", "-d", "t", tone}, PulseServer::quiet()).ok());
        played = true;
    });
    float loudest = 0;
    while (!played) {
        loudest = std::max(loudest, app.getAudioVolume());
        std::this_thread::sleep_for(milliseconds(20));
    }
    player.join();
    std::this_thread::sleep_for(milliseconds(300));
    app.stopAudioRecord();
    EXPECT_EQ(app.getAudioVolume(), 0.0f);
    EXPECT_NEAR(loudest, 0.5, 0.05);

    const audiotest::Probe p = audiotest::probe(target);
    EXPECT_EQ(p.codec, "aac");
    DecodedSound heard;
    ASSERT_TRUE(CocosDenshion::decodeSound(target, heard, nullptr, 1, 44100));
    // The hum and the encoder's ringing at the tone's edges stay far below
    // the threshold (0.1): the tone is audible in the note as long as in its
    // own file.
    DecodedSound toneSound;
    ASSERT_TRUE(CocosDenshion::decodeSound(tone, toneSound, nullptr, 1, 44100));
    EXPECT_NEAR(audibleSeconds(heard.samples, 44100, 3277), audibleSeconds(toneSound.samples, 44100, 3277), 0.2);
    EXPECT_GT(heard.seconds(), 1.2);
    hum.stop(true);
}
