#!/usr/bin/python3
"""Checks in an strace log (strace -f -yy -s 200) that a stored file was on
stable storage before the program said so.

usage: sync_order.py TRACE MARK [TEMP]

MARK is "socket" (the storage service's answer: the first write to a TCP
socket after the rename) or a text written to a regular file or pipe (the
driver's line announcing the file, e.g. "RESULT" or "N 2002"). For the
first file renamed from a temporary name (ending in ".part", or holding
TEMP when given) into its place, the data sync of the temporary file
(fdatasync, or sync_file_range waiting for the write-back) must end before
the rename starts, the sync of the target's folder must start after the
rename and end before MARK starts.
"""
import re
import sys

START = re.compile(r"^(\d+)\s+(\w+)\((.*?)(?: <unfinished \.\.\.>|\)\s+=\s+(-?\d+).*)$")
RESUMED = re.compile(r"^(\d+)\s+<\.\.\. (\w+) resumed>.*\)\s+=\s+(-?\d+)")


def events(path):
    out, open_calls = [], {}
    for index, line in enumerate(open(path, errors="replace")):
        line = line.rstrip("\n")
        m = RESUMED.match(line)
        if m:
            key = (m.group(1), m.group(2))
            if key in open_calls:
                ev = open_calls.pop(key)
                ev["end"] = index
                ev["ret"] = int(m.group(3))
            continue
        m = START.match(line)
        if not m:
            continue
        ev = {"pid": m.group(1), "call": m.group(2), "args": m.group(3), "start": index, "end": index,
              "ret": int(m.group(4)) if m.group(4) is not None else None}
        if m.group(4) is None:
            open_calls[(ev["pid"], ev["call"])] = ev
        out.append(ev)
    return out


def fail(text, lines=None):
    print("FAIL: " + text)
    # The trace lines about the file, for a look at what happened.
    for line in lines or []:
        print("  " + line)
    sys.exit(1)


def main():
    trace, mark = sys.argv[1], sys.argv[2]
    temp_mark = sys.argv[3] if len(sys.argv) > 3 else '.part"'
    evs = events(trace)
    renames = [e for e in evs if e["call"].startswith("rename") and e["ret"] == 0 and temp_mark in e["args"]]
    if not renames:
        fail("no rename of a temporary file (%s)" % temp_mark)
    ren = renames[0]
    names = re.findall(r'"([^"]*)"', ren["args"])
    temp, target = names[0], names[-1]
    folder = target.rsplit("/", 1)[0]
    synced = [e for e in evs if e["ret"] == 0 and ("<" + temp + ">") in e["args"] and
              (e["call"] == "fdatasync" or e["call"] == "fsync" or
               (e["call"] == "sync_file_range" and "WAIT_AFTER" in e["args"]))]
    if not synced or synced[0]["end"] >= ren["start"]:
        fail("the data of %s was not synced before its rename" % temp)
    related = [l.rstrip("\n") for l in open(trace, errors="replace") if temp in l or folder + ">" in l or "resumed" in l]
    dirsync = [e for e in evs if e["call"] in ("fsync", "fdatasync") and e["ret"] == 0 and
               ("<" + folder + ">") in e["args"] and e["start"] > ren["end"]]
    if not dirsync:
        fail("the folder %s was not synced after the rename" % folder, related)
    if mark == "socket":
        answers = [e for e in evs if e["call"] in ("write", "writev", "sendto", "sendmsg") and
                   ("<TCP:" in e["args"] or "<socket:" in e["args"]) and e["start"] > ren["end"]]
        what = "the answer"
    else:
        answers = [e for e in evs if e["call"] in ("write", "writev") and mark in e["args"] and
                   e["start"] > synced[0]["start"]]
        what = "the line %r" % mark
    if not answers:
        fail("%s was not seen after the rename" % what)
    if answers[0]["start"] <= dirsync[0]["end"]:
        fail("%s went out before the folder sync ended" % what, related)
    print("ok: %s synced (%s), renamed, %s synced, then %s" % (temp, synced[0]["call"], folder, what))


main()
