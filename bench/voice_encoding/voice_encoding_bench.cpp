// Encodes a WAV file into an AAC (ADTS) file the way the recorder does: the
// samples decoded to mono 16-bit with the engine's decoder, then handed to
// the recorder's encoder in blocks of 20 ms, for
// bench/voice_encoding/run_bench.py.
//
//   voice_encoding_bench IN.wav OUT.aac
//
// Prints "encode_s" (decoding and encoding, in-process) and "samples" as
// "name value" lines.
#include <chrono>
#include <cstdio>
#include <string>

#include "AudioRecorder.h"
#include "SimpleAudioEngine.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: voice_encoding_bench IN.wav OUT.aac\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    CocosDenshion::DecodedSound sound;
    std::string error;
    if (!CocosDenshion::decodeSound(argv[1], sound, &error, 1, 0)) {
        std::fprintf(stderr, "voice_encoding_bench: %s\n", error.c_str());
        return 1;
    }
    CocosDenshion::audio::AacFileWriter writer;
    if (!writer.open(argv[2], sound.rate, &error)) {
        std::fprintf(stderr, "voice_encoding_bench: %s\n", error.c_str());
        return 1;
    }
    const size_t block = size_t(sound.rate / 50);
    for (size_t at = 0; at < sound.samples.size(); at += block) {
        const size_t count = std::min(block, sound.samples.size() - at);
        if (!writer.write(sound.samples.data() + at, count, &error)) {
            std::fprintf(stderr, "voice_encoding_bench: %s\n", error.c_str());
            return 1;
        }
    }
    if (!writer.finish(&error)) {
        std::fprintf(stderr, "voice_encoding_bench: %s\n", error.c_str());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("encode_s %.6f\nsamples %zu\n", seconds, sound.samples.size());
    return 0;
}
