#!/usr/bin/python3
"""Regenerates bench/voice_encoding/RESULTS.md: encoding a 60-second voice
recording (mono, 16-bit, 44.1 kHz WAV made by sox: pink noise under a 4 Hz
tremolo, loud and quiet like speech) into AAC in ADTS frames the way the
recorder does (voice_encoding_bench: the engine's decoder, then its encoder
and writer in 20 ms blocks), beside "ffmpeg -i in.wav -c:a aac out.aac" on
the same file, with the method of bench/common/harness.py.

Both sides are whole processes pinned to one core, warm (the WAV is read once
before every repeat). The target is on CPU time (user + system): ours /
ffmpeg at most 1.0, repeat by repeat. Both files are checked with ffprobe
(AAC, about 60 s).

Run from the source root with a Release build (tests and benchmarks on):

  bench/voice_encoding/run_bench.py BUILD_DIR [repeats (5)]
"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402

SECONDS = 60


def probe(path):
    """(codec, seconds): the end of the last packet, as ffprobe reads it."""
    codec = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name",
                            "-of", "csv=p=0", path], check=True, capture_output=True, text=True).stdout.strip()
    rows = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                           "packet=pts_time,duration_time", "-of", "csv=p=0", path],
                          check=True, capture_output=True, text=True).stdout.split()
    pts, duration = (float(v) for v in rows[-1].split(",")[:2])
    return codec, pts + duration


def main():
    build = os.path.abspath(sys.argv[1])
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    program = os.path.join(build, "bench", "voice_encoding", "voice_encoding_bench")
    work = os.path.join(build, "bench", "voice_encoding", "data")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    wav = os.path.join(work, "voice.wav")
    subprocess.run(["sox", "-D", "-n", "-r", "44100", "-c", "1", "-b", "16", wav, "synth", str(SECONDS), "pinknoise",
                    "tremolo", "4", "90", "gain", "-6"], check=True)
    ours_aac = os.path.join(work, "ours.aac")
    peer_aac = os.path.join(work, "ffmpeg.aac")

    def prepare(path):
        def run():
            if os.path.exists(path):
                os.remove(path)
            h.warm([wav])
        return run

    core = "5"
    report = h.Report("Encoding a voice note as AAC", "bench/voice_encoding/run_bench.py BUILD_DIR %d" % repeats)
    ours = h.Side("engine", h.pinned([program, wav, ours_aac], core), whole=False, prepare=prepare(ours_aac))
    peer = h.Side("ffmpeg -c:a aac", h.pinned(["ffmpeg", "-v", "error", "-nostdin", "-i", wav, "-c:a", "aac",
                                               peer_aac], core), whole=True, prepare=prepare(peer_aac), quiet=True)
    results = h.interleave([ours, peer], repeats)

    checks = []
    for name, path in (("engine", ours_aac), ("ffmpeg -c:a aac", peer_aac)):
        codec, seconds = probe(path)
        if codec != "aac" or abs(seconds - SECONDS) > 0.1:
            raise RuntimeError("%s wrote %s of %.3f s" % (path, codec, seconds))
        checks.append("%s: %s, %.3f s, %.0f KB" % (name, codec, seconds, os.path.getsize(path) / 1024.0))

    cpu_ratio = h.paired_ratios(results, "engine", "ffmpeg -c:a aac", "cpu_s")
    wall_ratio = h.paired_ratios(results, "engine", "ffmpeg -c:a aac", "wall_s")
    report.target("CPU time, engine / ffmpeg, one core (target <= 1.0)", h.cell(cpu_ratio, 2), cpu_ratio[0] <= 1.0)
    report.target("wall time, engine / ffmpeg, one core", h.cell(wall_ratio, 2), None)
    rows = []
    for name in ("engine", "ffmpeg -c:a aac"):
        rows.append([name, h.cell(h.figure(results, name, "wall_s")), h.cell(h.figure(results, name, "cpu_s")),
                     h.cell(h.figure(results, name, "peak_mb"), 1)])
    report.table("Encoding %d s of voice (whole processes, seconds)" % SECONDS,
                 ["side", "wall (s)", "cpu (s)", "peak RSS (MB)"], rows,
                 note="Both files checked with ffprobe (codec, end of the last packet, size): %s. Ours also "
                      "reports its own time in-process: %s s. Ours encodes mono at 64 kbit/s, the recorder's "
                      "setting; ffmpeg takes its default bit rate for the file."
                      % ("; ".join(checks), h.cell(h.figure(results, "engine", "encode_s"))))
    report.write(os.path.join(HERE, "RESULTS.md"),
                 "whole processes on both sides, interleaved and rotated, warm (the WAV read once before every "
                 "repeat), on core %s, %d repeats each; ours through the recorder's encoder without the "
                 "capture device's real-time pace." % (core, repeats))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
