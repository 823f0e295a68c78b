#!/usr/bin/python3
"""Regenerates bench/store_pages/RESULTS.md: the PACS page and the send page
beside DCMTK's command-line clients against the same peers, with the method
of bench/common/harness.py.

- search: "btnSearch" to the 500th study row of the table, against dcmqrscp
  (AE "QR500", 500 studies); beside findscu -S -k QueryRetrieveLevel=STUDY
  -k PatientName=* to the same AE asking for the page's ten study keys (the
  target), and for reference with findscu's own two;
- retrieve: "btnDownload" to "OK" for a series from Orthanc; beside getscu of
  the same series: 300 CT images of 512 KB (the target), and for reference
  the 40-slice CT of 8 KB images;
- send: "btnSend" to the send task's state 2 for the same two series from
  the store to storescp; beside storescu +sd of the same folder.

Our side is timed in-process (from the injected click to the result on the
page; its window, data service, store and DCMTK's dictionary start untimed);
the peers as whole processes. Like for like, a peer's work is its whole
process less its start-up (the same command against a closed port, median of
the round), and the targets compare ours with that work, on jobs where the
start-up is noise; the whole-process figure stays beside it. Run inside the
pages' test wrapper, which makes the namespace, the X server and the peers:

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


LARGE_COUNT, LARGE_SIZE = 300, 512  # 512 x 512 x 2 bytes: 512 KB of pixels a file


def make_large(work):
    """The large series: 300 CT images of 512 KB (bench/imaging_series/
    make_ct.py), patient "Large^Series" so that the page's search "Large"
    finds it alone; loaded into Orthanc. The folder."""
    folder = os.path.join(work, "ct_large")
    os.makedirs(folder, exist_ok=True)
    subprocess.run([sys.executable, os.path.join(HERE, "..", "imaging_series", "make_ct.py"), folder,
                    str(LARGE_COUNT), str(LARGE_SIZE)], check=True, stdout=subprocess.DEVNULL)
    files = sorted(os.path.join(folder, n) for n in os.listdir(folder))
    subprocess.run(["dcmodify", "-nb", "-m", "(0010,0010)=Large^Series"] + files, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["storescu", "-aec", "ORTHANC", "+sd", "127.0.0.1", "4242", folder], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=dict(os.environ, TCP_NODELAY="1"))
    return folder


def emptied(folder):
    """A prepare step: the folder emptied (made when missing)."""
    def run():
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
    return run


def main():
    build = os.path.abspath(sys.argv[1])
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    work = os.environ["PAGES_WORK"]
    program = os.path.join(build, "bench", "store_pages", "pages_bench")
    report = h.Report("PACS page and send page beside DCMTK's clients",
                      "tests/store_pages_net/run_with_peers.sh /usr/bin/python3 "
                      "$PWD/bench/store_pages/run_bench.py BUILD_DIR %d" % repeats)
    large = make_large(work)
    h.run_process([program, "prepare", os.path.join(work, "ct_store"), large])
    store = os.path.join(work, "home", "vo", "dicom")

    def store_folder(sample):
        uid = tag(sample, "0020,000e")
        path = subprocess.run(["sqlite3", os.path.join(store, "dicomDB"),
                               "select path from series where seriesUID = '%s'" % uid],
                              capture_output=True, text=True).stdout.strip()
        if not path:
            raise RuntimeError("the store has no series %s" % uid)
        return os.path.join(store, path.rstrip("/")) + "/"

    def first(folder):
        return os.path.join(folder, sorted(os.listdir(folder))[0])

    small_store = store_folder(first(os.path.join(work, "ct_store")))
    large_store = store_folder(first(large))

    def one_file(folder):
        """A folder beside the work holding a copy of the folder's first file."""
        single = os.path.join(work, "one-" + os.path.basename(folder.rstrip("/")))
        os.makedirs(single, exist_ok=True)
        shutil.copy(first(folder), single)
        return single + "/"
    get_dir = os.path.join(work, "getscu")
    recv = os.path.join(work, "recv")  # storescp's output folder

    cores = "4,5"
    # The pages draw with Mesa's software renderer here. Its default worker
    # threads would take both pinned cores at every frame and starve the
    # network thread, which a desktop's GPU never does: one renderer thread
    # (the engine's) leaves the second core to the network as there.
    one_renderer = dict(os.environ, LP_NUM_THREADS="0")
    # DCMTK's tools with Nagle off, as the peers run (the program's network
    # layer switches it off itself).
    nodelay = dict(os.environ, TCP_NODELAY="1")

    def getscu(sample):
        return ["getscu", "-aec", "ORTHANC", "-k", "QueryRetrieveLevel=SERIES",
                "-k", "StudyInstanceUID=" + tag(sample, "0020,000d"),
                "-k", "SeriesInstanceUID=" + tag(sample, "0020,000e"), "-od", get_dir, "127.0.0.1", "4242"]

    # The page asks for the ten study keys its rows show; findscu's own
    # command asks for two, and the peer's work per answer (matching,
    # encoding, its debug log) grows with the keys, whoever asks.
    page_keys = []
    for key in ("StudyDate", "StudyTime", "InstitutionName", "StudyDescription", "PatientID",
                "PatientBirthDate", "PatientSex", "StudyInstanceUID", "StudyID"):
        page_keys += ["-k", key]
    findscu = ["findscu", "-S", "-aec", "QR500", "-k", "QueryRetrieveLevel=STUDY", "-k", "PatientName=*"]
    # Each job: our side, the peer of its target, the peers shown for
    # reference. The target rows are the like-for-like ones: the same query
    # keys; series large enough that the peer's start-up is noise.
    jobs = [
        dict(name="search", label="search, 500 studies", key="search_s", target=True,
             ours=h.Side("pages-search", h.pinned([program, "search"], cores), whole=False, env=one_renderer),
             peers=[("findscu, the page's ten keys",
                     h.Side("findscu-keys", h.pinned(findscu + page_keys + ["127.0.0.1", "11130"], cores),
                            env=nodelay, quiet=True)),
                    ("findscu, two keys",
                     h.Side("findscu", h.pinned(findscu + ["127.0.0.1", "11130"], cores), env=nodelay,
                            quiet=True))]),
        dict(name="retrieve", label="retrieve, %d x 512 KB" % LARGE_COUNT, key="retrieve_s", target=True,
             ours=h.Side("pages-retrieve-large", h.pinned([program, "retrieve", "Large"], cores), whole=False,
                         env=one_renderer),
             peers=[("getscu", h.Side("getscu-large", h.pinned(getscu(first(large)), cores),
                                      prepare=emptied(get_dir), env=nodelay, quiet=True))]),
        dict(name="send", label="send, %d x 512 KB" % LARGE_COUNT, key="send_s", target=True,
             ours=h.Side("pages-send-large", h.pinned([program, "send", large_store], cores), whole=False,
                         prepare=emptied(recv), env=one_renderer),
             peers=[("storescu", h.Side("storescu-large", h.pinned(["storescu", "+sd", "127.0.0.1", "11120",
                                                                    large_store], cores),
                                        prepare=emptied(recv), env=nodelay, quiet=True))]),
        dict(name="retrieve", label="retrieve, 40 x 8 KB", key="retrieve_s", target=False,
             ours=h.Side("pages-retrieve", h.pinned([program, "retrieve"], cores), whole=False,
                         env=one_renderer),
             peers=[("getscu", h.Side("getscu", h.pinned(getscu(first(os.path.join(work, "ct_orthanc"))), cores),
                                      prepare=emptied(get_dir), env=nodelay, quiet=True))]),
        dict(name="send", label="send, 40 x 8 KB", key="send_s", target=False,
             ours=h.Side("pages-send", h.pinned([program, "send", small_store], cores), whole=False,
                         prepare=emptied(recv), env=one_renderer),
             peers=[("storescu", h.Side("storescu", h.pinned(["storescu", "+sd", "127.0.0.1", "11120",
                                                              small_store], cores),
                                        prepare=emptied(recv), env=nodelay, quiet=True))]),
    ]
    # Each peer's fixed cost: the same command against a closed port (process
    # start, DCMTK's dictionary, a refused connection). Our side starts its
    # process, window, data service and dictionary before the click, so the
    # peer's work is its figure less this. Both run through the same shell
    # (which takes the closed port's failure), so the shell's start cancels.
    for job in jobs:
        for _label, peer in job["peers"]:
            peer.command = ["sh", "-c", '"$@"', "sh"] + peer.command
        target_peer = job["peers"][0][1]
        closed = [("11199" if part in ("11130", "4242", "11120") else part) for part in target_peer.command[4:]]
        # storescu reads every file of its folder before it connects, as
        # ours does after the click: that reading is work on both sides, so
        # the start-up is taken with a folder of one of the files.
        closed = [one_file(part) if part in (small_store, large_store) else part for part in closed]
        job["startup"] = h.Side(target_peer.name + "-startup", ["sh", "-c", '"$@"; exit 0', "sh"] + closed,
                                env=target_peer.env, quiet=True)

    def work_figure(results, peer, startup):
        """The peer's work: each repeat's whole process less the round's
        median start-up."""
        return h.stats([b["wall_s"] - startup for b in results[peer]])

    def work_ratio(results, ours, peer, key, startup):
        """Our median over the median of the peer's work (on the small
        jobs a single repeat's work is of the order of the start-up's
        spread, and quotients taken repeat by repeat swing past zero)."""
        work = work_figure(results, peer, startup)[0]
        return h.figure(results, ours, key)[0] / work if work > 0 else float("inf")

    def paired_work(results, ours, peer, key, startup):
        """Ours over the peer's work repeat by repeat: its median and range."""
        return h.stats([a[key] / (b["wall_s"] - startup) if b["wall_s"] > startup else float("inf")
                        for a, b in zip(results[ours], results[peer])])

    rows = []
    for job in jobs:
        sides = [job["ours"]] + [peer for _label, peer in job["peers"]] + [job["startup"]]
        # One untimed round first: the first retrieve of a series makes
        # Orthanc read it from its storage, and the first send reads the
        # store's files into the page cache, for whichever side comes first.
        for side in sides:
            side.run_once()
        results = h.interleave(sides, repeats)
        ours, key = job["ours"].name, job["key"]
        startup = h.figure(results, job["startup"].name, "wall_s")
        for i, (label, peer) in enumerate(job["peers"]):
            ratio = work_ratio(results, ours, peer.name, key, startup[0])
            print("%s: ours / %s's work %s" % (job["label"], label, h.fmt(ratio, 2)))
            if job["target"] and i == 0:
                report.target("%s, ours / %s's work, its start-up taken off (target <= 1.0)" % (
                    job["label"], label), h.fmt(ratio, 2), ratio <= 1.0)
            layer_key = key.replace("_s", "_layer_s")
            rows.append([job["label"] + ("" if job["target"] and i == 0 else " (reference)"),
                         h.cell(h.figure(results, ours, key)), h.cell(h.figure(results, ours, layer_key)), label,
                         h.cell(h.figure(results, peer.name, "wall_s")), h.cell(startup),
                         h.cell(work_figure(results, peer.name, startup[0])), h.fmt(ratio, 2),
                         h.cell(paired_work(results, ours, peer.name, key, startup[0]), 2),
                         h.fmt(work_ratio(results, ours, peer.name, layer_key, startup[0]), 2),
                         h.cell(h.paired_ratios(results, ours, peer.name, key, "wall_s"), 2)])
    report.section("How the sides compare like for like", """
- Search: both sides ask dcmqrscp (AE "QR500") for the 500 studies with the
  same ten study keys (the page's; findscu's own command asks for two, shown
  for reference: the peer's work per answer grows with the keys, whoever
  asks).
- Retrieve and send: a series of %d CT images of 512 KB each (%d MB), a job
  whose work is some ten times the peers' start-up, so that neither the
  start-up's spread nor the frame at which our result shows (1/60 s) moves
  the ratio. The 40-image series of 8 KB stays as a reference row: there the
  peer's work (some 10 to 30 ms) is of the order of its start-up's spread.
- Each peer's start-up (the same command against a closed port: process
  start, DCMTK's dictionary, a refused connection) is measured in the same
  rounds and taken off its whole process: our side made its window, data
  service and dictionary before the click and does not time them. storescu
  reads every file of its folder before it connects, as our sender does
  after the click: its start-up is taken with a folder of one of the files,
  so that the reading stays in the peer's work as it is in ours.
- Every side runs once untimed before the rounds, so that neither side pays
  alone for Orthanc's or the page cache's first reading of a series.
- Both sides write the retrieved files without a sync (getscu, and the page
  into its download folder; the store's durable import of them comes after
  the "OK" in the program, as the patient list takes them in, and is not part
  of either figure); storescp writes what both sides send, also without a
  sync, into a folder emptied before each repeat, as getscu's is.
""" % (LARGE_COUNT, LARGE_COUNT * LARGE_SIZE * LARGE_SIZE * 2 // (1 << 20)))
    report.section("Where our time goes", """
Profiled on the 300-image jobs and on the search (perf record -g -k
CLOCK_MONOTONIC on pages_bench with PAGES_BENCH_TRACE=1, cut to the timed
work from the click it prints; strace -c -f on pages_bench and on the peer;
and the same DICOM layer without the page, tests/medlink_net/nodetool get,
send and find-name, run interleaved with getscu, storescu and findscu):

- No overhead of ours was found on the network side. Without the page,
  nodetool's retrieve, send and search took about as long as getscu's,
  storescu's and findscu's whole processes or less, with start-ups alike
  (some 0.15 s each, measured in the same rounds). The retrieve's thread
  spends its time in the kernel (socket reads, buffered file writes, opening
  and renaming each file) and in DCMTK's parsing, as getscu does; neither
  side syncs a retrieved file (strace: 2 fsyncs in our whole process, none
  per file; getscu none). It reads 64 KB PDUs with a poll before each read
  (the layer's deadline per PDU), where getscu reads 16 KB PDUs in three
  times as many reads. The search's thread spends some 0.15 ms on each answer
  (character set, the answer's text, its record, the notification) and
  otherwise waits for dcmqrscp's next answer.
- The page adds the frame that shows the result: "ours" less "ours, the
  layer's end", one frame interval and one drawing.
- The engine thread draws every frame at which the page changes (each
  answer, each file's progress) with the software renderer here (perf,
  engine thread: some 60 % in llvmpipe's generated code and Mesa, most of the
  rest in the kernel and memory copies around it; the page's own record and
  row handling under 2 %), 7 to 30 ms a frame. Our process on four cores
  instead of two retrieved in the same time, so that drawing does not hold
  the network thread back.
- The search stays about level with findscu or above: 0.98 to 1.25 of
  findscu's work with the same keys in runs at load averages of 1 to 4, the
  layer's end alone 0.95 to 1.15 (1.2 to 1.35 and 1.1 to 1.3 at a load of
  19). Both sides wait for
  dcmqrscp: findscu's own log with times (-lc, a pattern of microseconds)
  and marks in our layer on a quiet machine show the first answer 9 to 12
  ms after the query is sent, then 0.34 to 0.5 ms an answer on either side,
  the same within a run, so 500 answers take 175 to 250 ms whoever asks.
  Our query leaves 4 to 5 ms after the click (the find thread's wake-up 1 to
  2 ms, the association 2 ms), findscu's about 6 ms after it asks for its
  association. What the page adds is the frame that shows the 500th row:
  the wait for the next frame (up to 1/60 s) and its drawing (7 to 10 ms
  with the software renderer), 13 to 25 ms in all, the difference between
  "ours" and "ours, the layer's end" in the table; findscu's work ends with
  its last answer. While the answers come in (30 or so a frame), each
  frame's drawing takes the engine thread 7 to 12 ms (under perf 60 to 65 %
  of its time is the software renderer); the find thread spends some 80 ms
  of processor time on the 500 answers. The same search pinned to four
  cores instead of two took 0.213 to 0.216 s (three runs) against 0.235 to
  0.297 s on two, and a whole run of this benchmark with both sides on
  four cores (its cores changed to 4-7 for that run) gave 1.05. The DICOM
  layer alone (tests/medlink_net/nodetool find-name, no drawing) took as
  long as findscu's whole process in 15 interleaved runs (0.27 and 0.26 s
  typically, start-ups alike). Colour layers of full opacity are drawn
  without blending (the same pixels; the driver skips reading what lies
  under them): the page's frames during the search took 10 % less
  (interleaved runs of both builds, six pairs), which did not bring the
  search below 1.
- What is left is the machine's load: with the same retrieve and send code,
  ours over the peer's work moved from 0.7 to 1.4 between this benchmark's
  runs at load averages of 10 to 20 on 8 cores, more than any difference
  between the sides found above, and still from 0.71 to 0.90 (retrieve) and
  0.82 to 1.02 (send) in eight runs of 21 repeats at loads of 0.2 to 1.4; the start-up taken off the peer (its spread
  is in its column) moves the quotient as much. The send's layer is the
  sender (platform/medlink dcmSender).
""")
    report.table("Seconds per run", ["work", "ours (s)", "ours, the layer's end (s)", "peer",
                                     "peer, whole process (s)", "peer start-up (s)", "peer's work (s)",
                                     "ours / peer's work", "ours / peer's work, repeat by repeat",
                                     "ours, the layer's end / peer's work", "ours / whole process"],
                 rows,
                 note="Ours: from the injected click to the 500th study row, to \"OK\" on the series row, "
                      "to the send task's state 2; the page, window and data service (which loads DCMTK's "
                      "dictionary ahead) are made before and not timed. Its frames come at the program's "
                      "frame interval (1/60 s, as the program's loop makes them), each drawn by the "
                      "software renderer (some 10 ms); an answer changes the page at the next frame. "
                      "A figure ends with the frame that shows the result. Ours, the layer's end: from the "
                      "same click to the DICOM layer's message that ends the work (the 500th answer, the "
                      "retrieve's or the send's end), taken on the layer's thread in the same repeats; the "
                      "rest of our figure is the page's (the frame that shows it). "
                      "Peers: the wall time of the whole process. Peer start-up: the same command "
                      "against a closed port (storescu with a folder of one file), run in the same "
                      "rounds. Peer's work: each repeat's whole "
                      "process less the median start-up of the round, the part that ours also times. "
                      "Ours / peer's work: our median over the median of the peer's work (the targets); "
                      "repeat by repeat beside it (on the small jobs those quotients swing widely, the "
                      "work being of the order of the start-up's spread). Ours / whole process: repeat "
                      "by repeat, for reference.")
    report.write(os.path.join(HERE, "RESULTS.md"),
                 "in-process figures for the pages, whole processes for the peers, interleaved and "
                 "rotated, on cores %s, %d repeats each; our side with one software-renderer thread "
                 "(LP_NUM_THREADS=0)." % (cores, repeats))


if __name__ == "__main__":
    main()
