"""Timing of the independent readers the benchmarks compare with."""
import sys
import time


def timed(name, fn):
    """Runs fn and prints "name seconds"; a reader that is missing or fails is
    skipped with a note on stderr."""
    try:
        start = time.perf_counter()
        fn()
        print("%s %.4f" % (name, time.perf_counter() - start), flush=True)
    except Exception as error:
        print("# %s skipped: %s" % (name, error), file=sys.stderr)
