"""The one method every benchmark area measures with.

- Interleaved repeats: ours, peer, ours, peer ..., at least five of each,
  the order rotated from one round to the next so that neither side always
  runs first (after the other's cache or write-back).
- Medians with the spread (fastest and slowest repeat) for every figure.
- The same accounting on both sides: whole processes on both (wall time of
  the process from exec to exit, measured here), or in-process on both,
  where each side's process reports its own figures as "name value" lines and
  its start-up (for a Python peer: interpreter and imports) is reported as a
  figure of its own, never folded into the timed work.
- The same cache state on both sides: "cold" evicts the files from the page
  cache (posix_fadvise DONTNEED, file by file: the machine is shared, so the
  whole cache is never dropped), "warm" reads them once just before.
- Thread counts stated: every figure is taken on named cores with taskset,
  one core beside more.
- The machine's load (/proc/loadavg) before and after the run.

An area's run script builds its sides as Side objects, runs them with
interleave(), and writes its RESULTS.md with Report.
"""
import os
import platform
import statistics
import subprocess
import tempfile
import time

SHARED_NOTE = ("The machine is shared with seven other engineers building and testing at the same "
               "time; their load moves every figure, which is why both sides run interleaved and "
               "are compared repeat by repeat and by medians, never across runs.")


def loadavg():
    """The 1, 5 and 15 minute load averages as a text."""
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def files_under(paths):
    out = []
    for p in paths:
        if os.path.isdir(p):
            for root, _dirs, names in os.walk(p):
                out.extend(os.path.join(root, n) for n in names)
        elif os.path.exists(p):
            out.append(p)
    return out


def evict(paths):
    """Takes the files (folders walked) out of the page cache. Dirty pages
    are written first so that the eviction holds."""
    files = files_under(paths)
    for name in files:
        try:
            fd = os.open(name, os.O_RDONLY)
        except OSError:
            continue
        try:
            os.fdatasync(fd)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        except OSError:
            pass
        finally:
            os.close(fd)


def warm(paths):
    """Reads the files (folders walked) once so that they are in the page
    cache."""
    for name in files_under(paths):
        try:
            with open(name, "rb") as f:
                while f.read(1 << 20):
                    pass
        except OSError:
            pass


def set_cache(state, paths):
    if state == "cold":
        evict(paths)
    elif state == "warm":
        warm(paths)


def pinned(command, cores):
    """The command run on the given cores ("0", "0,1", ...)."""
    return ["taskset", "-c", cores] + list(command)


def run_process(command, env=None, cwd=None, quiet=False):
    """Runs a whole process; returns (wall seconds, cpu seconds, peak RSS in
    MB, stdout text). quiet sends its output to /dev/null (a peer whose
    output is a dump). Raises on a non-zero exit. The process finds the
    monotonic clock's reading at its spawn in BENCH_SPAWN_MONOTONIC."""
    # A side may time its own milestones from the moment it was spawned:
    # this clock (CLOCK_MONOTONIC) read just before the spawn, in seconds.
    env = dict(os.environ if env is None else env)
    with tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        env["BENCH_SPAWN_MONOTONIC"] = "%.9f" % time.monotonic()
        proc = subprocess.Popen(command, stdout=subprocess.DEVNULL if quiet else subprocess.PIPE, stderr=err,
                                env=env, cwd=cwd)
        out = b""
        if not quiet:
            out = proc.stdout.read()
            proc.stdout.close()
        _pid, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        if proc.returncode != 0:
            err.seek(0)
            raise RuntimeError("%s exited with %d: %s" % (" ".join(command), proc.returncode,
                                                           err.read().decode(errors="replace")[-2000:]))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0, out.decode(errors="replace")


def parse_figures(text):
    """"name value" lines of a side's output as a dict; other lines are
    ignored."""
    figures = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) != 2 or line.startswith("#"):
            continue
        try:
            figures[parts[0]] = float(parts[1])
        except ValueError:
            pass
    return figures


class Side:
    """One side of a comparison: a command and how its figures are read.

    whole=True: the figure is the wall time of the whole process ("wall_s").
    whole=False: the figures are the "name value" lines the process prints
    (in-process timing), plus "wall_s" for reference.
    Every repeat also records the process's "cpu_s" (user + system) and
    "peak_mb" (peak resident memory).
    prepare: called before each repeat (cache state, clean output).
    quiet: the process's output goes to /dev/null."""

    def __init__(self, name, command, whole=True, prepare=None, env=None, quiet=False):
        self.quiet = quiet
        self.name = name
        self.command = command
        self.whole = whole
        self.prepare = prepare
        self.env = env

    def run_once(self):
        if self.prepare:
            self.prepare()
        wall, cpu, rss, out = run_process(self.command, env=self.env, quiet=self.quiet)
        figures = {} if self.whole else parse_figures(out)
        figures["wall_s"] = wall
        figures["cpu_s"] = cpu
        figures["peak_mb"] = rss
        return figures


def interleave(sides, repeats=5):
    """Runs every side repeats times, interleaved, the order rotated each
    round. Returns {side name: [figures of each repeat]}."""
    results = {s.name: [] for s in sides}
    for r in range(repeats):
        k = r % len(sides)
        for side in sides[k:] + sides[:k]:
            results[side.name].append(side.run_once())
    return results


def stats(values):
    """(median, fastest, slowest) of a list of numbers."""
    values = [v for v in values if v == v]
    if not values:
        return (float("nan"),) * 3
    return statistics.median(values), min(values), max(values)


def figure(results, side, key):
    return stats([rep.get(key, float("nan")) for rep in results[side]])


def paired_ratios(results, ours, peer, key_ours, key_peer=None):
    """ours / peer repeat by repeat (repeat i of each side ran in the same
    round); their median and range."""
    key_peer = key_peer or key_ours
    pairs = zip(results[ours], results[peer])
    return stats([a.get(key_ours, float("nan")) / b.get(key_peer, float("nan")) for a, b in pairs])


def fmt(value, digits=3):
    if value != value:
        return "n/a"
    if abs(value) >= 100:
        return "%.0f" % value
    if abs(value) >= 10:
        return "%.1f" % value
    return ("%%.%df" % digits) % value


def cell(triple, digits=3):
    """"median (fastest to slowest)"."""
    m, lo, hi = triple
    return "%s (%s to %s)" % (fmt(m, digits), fmt(lo, digits), fmt(hi, digits))


class Report:
    """Collects the run's context and tables and writes a RESULTS.md."""

    def __init__(self, title, command):
        self.title = title
        self.command = command
        self.load_before = loadavg()
        self.started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
        self.sections = []
        self.targets = []

    def section(self, heading, text):
        self.sections.append("## %s\n\n%s\n" % (heading, text.strip()))

    def table(self, heading, header, rows, note=""):
        lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
        lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
        body = "\n".join(lines)
        if note:
            body = note.strip() + "\n\n" + body
        self.section(heading, body)

    def target(self, text, figure_text, held):
        """held: True, False, or None for a figure shown beside the targets
        without a target of its own."""
        self.targets.append((text, figure_text, "figure only" if held is None else ("yes" if held else "**no**")))

    def write(self, path, method):
        load_after = loadavg()
        out = ["# %s" % self.title, ""]
        out.append("Regenerated by `%s`; do not edit by hand." % self.command)
        out.append("")
        out.append("## Run")
        out.append("")
        out.append("- %s; %d logical cores, %s. Run started %s." % (
            cpu_model(), os.cpu_count() or 0, platform.platform(terse=True), self.started))
        out.append("- Load average (1, 5, 15 min) before: %s; after: %s." % (self.load_before, load_after))
        out.append("- " + SHARED_NOTE)
        out.append("- Method (bench/common/harness.py): " + method.strip())
        out.append("- Figures are medians of the repeats with the fastest and slowest in brackets; "
                   "a ratio is ours / peer taken repeat by repeat within one round (below 1: ours "
                   "is faster).")
        out.append("")
        if self.targets:
            rows = ["| target | figure | holds |", "|---|---|---|"]
            rows += ["| %s | %s | %s |" % t for t in self.targets]
            out.append("## Targets")
            out.append("")
            out.extend(rows)
            out.append("")
        out.extend(self.sections)
        with open(path, "w") as f:
            f.write("\n".join(out).rstrip() + "\n")
