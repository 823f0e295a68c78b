#!/usr/bin/python3
"""One side of bench/idle_cpu: starts the program with a fresh HOME, lets it
settle on its first scene (the patient list), then prints the CPU it used
(user + system, from /proc) over a window of rest as a share of one core,
for the whole process and for its engine thread (the frame loop) alone:

  idle_sample.py PROGRAM IDLE_WAIT(0|1) SETTLE_S WINDOW_S

prints "idle_cpu_pct X" and "engine_cpu_pct Y". The program is then stopped
with SIGTERM (its orderly stop)."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def cpu_ticks(path):
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime (fields 14, 15)


def main():
    program, idle_wait, settle, window = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
    home = tempfile.mkdtemp(prefix="orvexa-idle-")
    env = dict(os.environ)
    env.update({"HOME": home, "XDG_CONFIG_HOME": home + "/.config", "XDG_DATA_HOME": home + "/.local/share",
                "VIEWKIT_IDLE_WAIT": idle_wait})
    proc = subprocess.Popen([program], env=env, cwd=os.path.dirname(program), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        time.sleep(settle)
        if proc.poll() is not None:
            raise SystemExit("the program ended during start-up (%d)" % proc.returncode)
        hz = os.sysconf("SC_CLK_TCK")
        whole = "/proc/%d/stat" % proc.pid
        engine = "/proc/%d/task/%d/stat" % (proc.pid, proc.pid)
        t0, c0, e0 = time.monotonic(), cpu_ticks(whole), cpu_ticks(engine)
        time.sleep(window)
        t1, c1, e1 = time.monotonic(), cpu_ticks(whole), cpu_ticks(engine)
        print("idle_cpu_pct %.3f" % (100.0 * (c1 - c0) / hz / (t1 - t0)))
        print("engine_cpu_pct %.3f" % (100.0 * (e1 - e0) / hz / (t1 - t0)))
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
