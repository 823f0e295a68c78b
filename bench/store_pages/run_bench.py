#!/usr/bin/python3
"""Regenerates bench/store_pages/RESULTS.md: the PACS page and the send page
beside DCMTK's command-line clients against the same peers, with the method
of bench/common/harness.py.

- search: "btnSearch" to the 500th study row of the table, against dcmqrscp
  (AE "QR500", 500 studies); beside findscu -S -k QueryRetrieveLevel=STUDY
  -k PatientName=* to the same AE, and for reference the same findscu
  asking for the page's ten study keys;
- retrieve: "btnDownload" to "OK" for the 40-slice CT series (64 x 64) from
  Orthanc; beside getscu of the same series;
- send: "btnSend" to the send task's state 2 for the same series from the
  store to storescp; beside storescu +sd of the same folder.

Our side is timed in-process (from the injected click to the result on the
page; its window, data service, store and DCMTK's dictionary start untimed);
the peers as whole processes. Like for like, a peer's work is its whole
process less its start-up (the same command against a closed port, median of
the round), and the targets compare ours with that work; the whole-process
figure stays beside it. Run inside the pages' test wrapper, which makes the
namespace, the X server and the peers:

  tests/store_pages_net/run_with_peers.sh /usr/bin/python3 \\
      $PWD/bench/store_pages/run_bench.py BUILD_DIR [repeats (5)]
"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402


def tag(path, key):
    out = subprocess.run(["dcmdump", "+P", key, path], capture_output=True, text=True).stdout
    return out.split("[", 1)[1].split("]", 1)[0]


def main():
    build = os.path.abspath(sys.argv[1])
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    work = os.environ["PAGES_WORK"]
    program = os.path.join(build, "bench", "store_pages", "pages_bench")
    report = h.Report("PACS page and send page beside DCMTK's clients",
                      "tests/store_pages_net/run_with_peers.sh /usr/bin/python3 "
                      "$PWD/bench/store_pages/run_bench.py BUILD_DIR %d" % repeats)
    h.run_process([program, "prepare"])
    store = os.path.join(work, "home", "vo", "dicom")
    folder = subprocess.run(["sqlite3", os.path.join(store, "dicomDB"), "select path from series"],
                            capture_output=True, text=True).stdout.strip()
    folder = os.path.join(store, folder.rstrip("/")) + "/"
    sample = os.path.join(work, "ct_orthanc", sorted(os.listdir(os.path.join(work, "ct_orthanc")))[0])
    study, series = tag(sample, "0020,000d"), tag(sample, "0020,000e")
    get_dir = os.path.join(work, "getscu")

    def clean_get():
        shutil.rmtree(get_dir, ignore_errors=True)
        os.makedirs(get_dir)

    cores = "4,5"
    # The pages draw with Mesa's software renderer here. Its default worker
    # threads would take both pinned cores at every frame and starve the
    # network thread, which a desktop's GPU never does: one renderer thread
    # (the engine's) leaves the second core to the network as there.
    one_renderer = dict(os.environ, LP_NUM_THREADS="0")
    # DCMTK's tools with Nagle off, as the peers run (the program's network
    # layer switches it off itself).
    nodelay = dict(os.environ, TCP_NODELAY="1")
    sides = {
        "search": [
            h.Side("pages-search", h.pinned([program, "search"], cores), whole=False, env=one_renderer),
            h.Side("findscu", h.pinned(["findscu", "-S", "-aec", "QR500", "-k", "QueryRetrieveLevel=STUDY",
                                        "-k", "PatientName=*", "127.0.0.1", "11130"], cores), env=nodelay, quiet=True),
        ],
        "retrieve": [
            h.Side("pages-retrieve", h.pinned([program, "retrieve"], cores), whole=False, env=one_renderer),
            h.Side("getscu", h.pinned(["getscu", "-aec", "ORTHANC", "-k", "QueryRetrieveLevel=SERIES",
                                       "-k", "StudyInstanceUID=" + study, "-k", "SeriesInstanceUID=" + series,
                                       "-od", get_dir, "127.0.0.1", "4242"], cores),
                   prepare=clean_get, env=nodelay, quiet=True),
        ],
        "send": [
            h.Side("pages-send", h.pinned([program, "send", folder], cores), whole=False, env=one_renderer),
            h.Side("storescu", h.pinned(["storescu", "+sd", "127.0.0.1", "11120", folder], cores), env=nodelay,
                   quiet=True),
        ],
    }
    # Each peer's fixed cost: the same command against a closed port (process
    # start, DCMTK's dictionary, a refused connection). Our side starts its
    # process, window, data service and dictionary before the click, so the
    # peer's work is its figure less this. Both run through the same shell
    # (which takes the closed port's failure), so the shell's start cancels.
    for name, pair in sides.items():
        peer = pair[1]
        closed = [("11199" if part in ("11130", "4242", "11120") else part) for part in peer.command]
        peer.command = ["sh", "-c", '"$@"', "sh"] + peer.command
        pair.append(h.Side(peer.name + "-startup", ["sh", "-c", '"$@"; exit 0', "sh"] + closed, env=peer.env,
                           quiet=True))
    # The page asks for the ten study keys its rows show, findscu above for
    # two: the peer's work per answer (matching, encoding, its debug log)
    # grows with them. The same query with the page's keys, for reference.
    page_keys = []
    for key in ("StudyDate", "StudyTime", "InstitutionName", "StudyDescription", "PatientID",
                "PatientBirthDate", "PatientSex", "StudyInstanceUID", "StudyID"):
        page_keys += ["-k", key]
    findscu_keys = sides["search"][1].command[:-2] + page_keys + ["127.0.0.1", "11130"]
    sides["search"].append(h.Side("findscu-keys", findscu_keys, env=nodelay, quiet=True))
    keys = {"search": "search_s", "retrieve": "retrieve_s", "send": "send_s"}

    def work_figure(results, peer, startup):
        """The peer's work: each repeat's whole process less the round's
        median start-up."""
        return h.stats([b["wall_s"] - startup for b in results[peer]])

    def work_ratio(results, ours, peer, key, startup):
        """Our median over the median of the peer's work. Not repeat by
        repeat: on jobs this small a repeat's work is of the order of the
        start-up's spread, and single quotients swing past zero."""
        work = work_figure(results, peer, startup)[0]
        return h.figure(results, ours, key)[0] / work if work > 0 else float("inf")

    rows = []
    for name, pair in sides.items():
        results = h.interleave(pair, repeats)
        ours, peer, closed = pair[0].name, pair[1].name, pair[2].name
        startup = h.figure(results, closed, "wall_s")
        ratio = work_ratio(results, ours, peer, keys[name], startup[0])
        print("%s: ours / %s's work %s" % (name, peer, h.fmt(ratio, 2)))
        report.target("%s, ours / %s's work, its start-up taken off (target <= 1.0)" % (name, peer),
                      h.fmt(ratio, 2), ratio <= 1.0)
        others = [(peer, peer)] + ([(pair[3].name, "findscu, the page's ten keys")] if len(pair) > 3 else [])
        for side, label in others:
            rows.append([name, h.cell(h.figure(results, ours, keys[name])), label,
                         h.cell(h.figure(results, side, "wall_s")), h.cell(startup),
                         h.cell(work_figure(results, side, startup[0])),
                         h.fmt(work_ratio(results, ours, side, keys[name], startup[0]), 2),
                         h.cell(h.paired_ratios(results, ours, side, keys[name], "wall_s"), 2)])
    report.table("Seconds per run", ["work", "ours (s)", "peer", "peer, whole process (s)", "peer start-up (s)",
                                     "peer's work (s)", "ours / peer's work", "ours / whole process"],
                 rows,
                 note="Ours: from the injected click to the 500th study row, to \"OK\" on the series row, "
                      "to the send task's state 2; the page, window and data service (which loads DCMTK's "
                      "dictionary ahead) are made before and not timed. Its frames come at the program's "
                      "frame interval (1/60 s, as the program's loop makes them), each drawn by the "
                      "software renderer (some 10 ms); an answer changes the page at the next frame. "
                      "A figure ends with the frame that shows the result. "
                      "Peers: the wall time of the whole process. Peer start-up: the same command "
                      "against a closed port (process start, DCMTK's dictionary, a refused connection), run "
                      "in the same rounds. Peer's work: each repeat's whole process less the median "
                      "start-up of the round, the part that ours also times; the targets are our median "
                      "over the median of the peer's work (quotients taken repeat by repeat swing past "
                      "zero on jobs this small, where the work is of the order of the start-up's spread). "
                      "Ours / whole process: repeat by repeat, for reference. The second search row: "
                      "findscu asking for the ten study keys "
                      "the page asks for (findscu's own command asks for two), for reference: the peer takes "
                      "longer over each answer with ten keys (matching, encoding, its debug log), whoever "
                      "asks. The target stays the first row's.")
    report.write(os.path.join(HERE, "RESULTS.md"),
                 "in-process figures for the pages, whole processes for the peers, interleaved and "
                 "rotated, on cores %s, %d repeats each; our side with one software-renderer thread "
                 "(LP_NUM_THREADS=0)." % (cores, repeats))


if __name__ == "__main__":
    main()
