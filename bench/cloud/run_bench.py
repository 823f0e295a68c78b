#!/usr/bin/python3
"""Regenerates bench/cloud/RESULTS.md: the cloud transfer worker's upload
(zip, encipher, PUT) and download (existence test and GET, decipher, unzip,
import into the study store) of a 500-slice CT series (512 x 512, 16-bit,
written by bench/share/make_series.py) against the fake object store of
tests/fakes (https on 127.0.0.1, a self-signed certificate), beside the same
work done by the usual tools in the same run, with the method of
bench/common/harness.py:

- upload peer: "zip -r -9", then "openssl enc -des3 -a -salt -md md5", then
  an MD5 pass and "curl -T" with the same signed headers;
- download peer: "curl" (HEAD, then GET on the same connection) with the same
  signed headers, then "openssl enc -d", then "unzip". The peer has no import:
  our import (reading each file's tags and copying it into the store's
  patient, study and series folders) is reported apart and is not in the
  targets.

Each side is a whole process pinned to one core (every step runs on one
thread on both sides); each reports its stages, timed in-process (ours from
the worker's step notifications, the peer's from bash's clock between its
commands; the peer's signing helper's interpreter start-up is left out, its
MD5 pass is counted). All files (the series, the scratch folders, the fake's
objects) lie on one tmpfs (/dev/shm), so neither side waits for a disk. PUTs
go to the fake in its counting mode (it reads and digests the body, checks
Content-MD5, keeps only the size); both downloads get the same object, made
by one upload of ours before the repeats.

Targets: zip and encipher at most 0.9 of the peer's time; decipher and unzip
at most 0.9 of the peer's; PUT and GET at least 0.9 of curl's throughput.

Run from the source root with a Release build (tests and benchmarks on); the
whole run takes several minutes (the level-9 zip dominates), progress goes
to stderr:

  bench/cloud/run_bench.py BUILD_DIR [repeats (5)]
"""
import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402

SLICES = 500
ENDPOINT = "oss-bench.test"
BUCKET = "bench-bucket"
KEY_ID = "BENCHKEYID000001"
SECRET = "bench-secret-0123456789"
PHRASE = "bench.phrase"
STORED = "u7_1000000001"
PUT = "u7_1000000002"

PEER_UPLOAD = r'''
set -e
parent=$1 out=$2 pp=$3 signer=$4 secret=$5 key_id=$6 bucket=$7 host=$8 port=$9 ca=${10} object=${11}
t0=$EPOCHREALTIME
(cd "$parent" && exec zip -q -r -9 "$out/peer.zip" series)
t1=$EPOCHREALTIME
openssl enc -des3 -a -salt -md md5 -pass "file:$pp" -in "$out/peer.zip" -out "$out/peer.coder"
t2=$EPOCHREALTIME
md5=$(/usr/bin/python3 "$signer" put "$out/put.conf" "$secret" "$key_id" "$bucket" "$host" "$port" "$ca" \
      "$object" "$out/peer.coder")
t3=$EPOCHREALTIME
curl -q -K "$out/put.conf"
t4=$EPOCHREALTIME
awk -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" -v e="$t4" -v m="${md5#md5_s }" 'BEGIN {
  printf "zip_s %.6f\nenc_s %.6f\nput_s %.6f\njob_s %.6f\n", b - a, c - b, m + e - d, (c - a) + m + (e - d) }'
'''

PEER_DOWNLOAD = r'''
set -e
out=$1 pp=$2
t0=$EPOCHREALTIME
curl -q -K "$out/get.conf"
t1=$EPOCHREALTIME
openssl enc -d -des3 -a -md md5 -pass "file:$pp" -in "$out/peer.coder" -out "$out/peer.z"
t2=$EPOCHREALTIME
mkdir "$out/x"
unzip -q "$out/peer.z" -d "$out/x"
t3=$EPOCHREALTIME
awk -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" 'BEGIN {
  printf "get_s %.6f\ndec_s %.6f\nunzip_s %.6f\njob_s %.6f\n", b - a, c - b, d - c, d - a }'
'''


def announced(name, prepare):
    def run():
        sys.stderr.write("%s %s\n" % (time.strftime("%H:%M:%S"), name))
        sys.stderr.flush()
        prepare()
    return run


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def files_in(folder, skip=()):
    n = 0
    for _root, _dirs, names in os.walk(folder):
        n += sum(1 for name in names if name not in skip)
    return n


def main():
    build = os.path.abspath(sys.argv[1])
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    program = os.path.join(build, "bench", "cloud", "cloud_bench")
    work = "/dev/shm/orvexa-cloud-bench-%d" % os.getpid()
    fresh(work)
    try:
        run(program, work, repeats)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run(program, work, repeats):
    parent = os.path.join(work, "src", "BENCH^CLOUD_B7", "study")
    series = os.path.join(parent, "series")
    subprocess.run(["/usr/bin/python3", os.path.join(HERE, "..", "share", "make_series.py"), series, str(SLICES)],
                   check=True)
    secret_file, pass_file = os.path.join(work, "secret"), os.path.join(work, "pp")
    with open(secret_file, "w") as f:
        f.write(SECRET + "\n")
    with open(pass_file, "w") as f:
        f.write(PHRASE + "\n")
    cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                    "/CN=%s" % ENDPOINT, "-addext", "subjectAltName=DNS:*.%s" % ENDPOINT, "-keyout", key, "-out",
                    cert], check=True, capture_output=True)
    root = os.path.join(work, "fake")
    os.makedirs(os.path.join(root, BUCKET))
    fake = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "..", "..", "tests", "fakes", "objstore_fake.py"),
                             "--root", root, "--endpoint", ENDPOINT, "--key-id", KEY_ID, "--secret-file",
                             secret_file, "--cert", cert, "--key", key, "--stdin-control"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        port = int(fake.stdout.readline().split()[1])

        def knobs(value):
            fake.stdin.write(json.dumps(value) + "\n")
            fake.stdin.flush()
            if fake.stdout.readline().strip() != "OK":
                raise RuntimeError("the fake refused the knobs %r" % value)

        endpoint = "https://%s:%d" % (ENDPOINT, port)
        resolve = "%s.%s:%d:127.0.0.1" % (BUCKET, ENDPOINT, port)

        def ours_command(mode, folder, obj):
            return [program, mode, folder, series if mode == "upload" else "-", endpoint, BUCKET, KEY_ID, secret_file,
                    cert, pass_file, obj, resolve]

        # The object both downloads get: one upload of ours, stored; it
        # deciphers with openssl and passes unzip -t.
        first = os.path.join(work, "first")
        fresh(first)
        subprocess.run(ours_command("upload", first, STORED), check=True, capture_output=True)
        stored = os.path.join(root, BUCKET, STORED)
        check = os.path.join(work, "check.zip")
        subprocess.run(["openssl", "enc", "-d", "-des3", "-a", "-md", "md5", "-pass", "file:" + pass_file, "-in",
                        stored, "-out", check], check=True)
        subprocess.run(["unzip", "-tqq", check], check=True)
        os.remove(check)
        knobs({"counting": True})

        core = "6"
        ours_up_dir, ours_down_dir = os.path.join(work, "ours-up"), os.path.join(work, "ours-down")
        peer_up_dir, peer_down_dir = os.path.join(work, "peer-up"), os.path.join(work, "peer-down")

        def peer_down_prepare():
            fresh(peer_down_dir)
            subprocess.run(["/usr/bin/python3", os.path.join(HERE, "sign.py"), "get",
                            os.path.join(peer_down_dir, "get.conf"), secret_file, KEY_ID, BUCKET, ENDPOINT, str(port),
                            cert, STORED, os.path.join(peer_down_dir, "peer.coder")], check=True)

        sides = [
            h.Side("ours upload", h.pinned(ours_command("upload", ours_up_dir, PUT), core), whole=False,
                   prepare=announced("ours upload", lambda: fresh(ours_up_dir))),
            h.Side("peer upload", h.pinned(["bash", "-c", PEER_UPLOAD, "peer-upload", parent, peer_up_dir, pass_file,
                                            os.path.join(HERE, "sign.py"), secret_file, KEY_ID, BUCKET, ENDPOINT,
                                            str(port), cert, PUT], core),
                   whole=False, prepare=announced("peer upload", lambda: fresh(peer_up_dir))),
            h.Side("ours download", h.pinned(ours_command("download", ours_down_dir, STORED), core), whole=False,
                   prepare=announced("ours download", lambda: fresh(ours_down_dir))),
            h.Side("peer download", h.pinned(["bash", "-c", PEER_DOWNLOAD, "peer-download", peer_down_dir, pass_file],
                                             core),
                   whole=False, prepare=announced("peer download", peer_down_prepare)),
        ]
        report = h.Report("Cloud upload and download of a series", "bench/cloud/run_bench.py BUILD_DIR %d" % repeats)
        results = h.interleave(sides, repeats)

        # Both downloads end with every file: ours in the store, the peer's
        # unzipped.
        imported = files_in(os.path.join(ours_down_dir, "vo", "dicom"), skip=("dicomDB", "dicomDB-journal",
                                                                             "dicomDB-wal", "dicomDB-shm"))
        unzipped = files_in(os.path.join(peer_down_dir, "x"))
        if imported != SLICES or unzipped != SLICES:
            raise RuntimeError("downloads ended with %d imported and %d unzipped files" % (imported, unzipped))
        series_bytes = sum(os.path.getsize(os.path.join(series, n)) for n in os.listdir(series))
        object_bytes = os.path.getsize(stored)
    finally:
        fake.stdin.close()
        fake.wait(timeout=30)

    def summed(side, keys):
        for rep in results[side]:
            rep["+".join(keys)] = sum(rep[k] for k in keys)

    for side in ("ours upload", "peer upload"):
        summed(side, ["zip_s", "enc_s"])
    for side in ("ours download", "peer download"):
        summed(side, ["dec_s", "unzip_s"])

    zip_enc = h.paired_ratios(results, "ours upload", "peer upload", "zip_s+enc_s")
    dec_unzip = h.paired_ratios(results, "ours download", "peer download", "dec_s+unzip_s")
    # Throughput ratios: peer time / our time.
    put = h.paired_ratios(results, "peer upload", "ours upload", "put_s")
    get = h.paired_ratios(results, "peer download", "ours download", "get_s")
    report.target("zip + encipher, ours / (zip -r -9 + openssl enc) time (target <= 0.9)", h.cell(zip_enc, 2),
                  zip_enc[0] <= 0.9)
    report.target("decipher + unzip, ours / (openssl enc -d + unzip) time (target <= 0.9)", h.cell(dec_unzip, 2),
                  dec_unzip[0] <= 0.9)
    report.target("PUT throughput, ours / curl -T (target >= 0.9)", h.cell(put, 2), put[0] >= 0.9)
    report.target("HEAD + GET throughput, ours / curl (target >= 0.9)", h.cell(get, 2), get[0] >= 0.9)
    report.target("whole upload, ours / peer time", h.cell(h.paired_ratios(results, "ours upload", "peer upload",
                                                                           "job_s"), 2), None)

    up_rows = []
    for name in ("ours upload", "peer upload"):
        up_rows.append([name] + [h.cell(h.figure(results, name, k)) for k in ("zip_s", "enc_s", "put_s", "job_s")] +
                       [h.cell(h.figure(results, name, "peak_mb"), 1)])
    report.table("Upload (seconds)", ["side", "zip", "encipher", "PUT", "job", "peak RSS (MB)"], up_rows,
                 note="The series: %d files, %.1f MB; its enciphered archive: %.1f MB. Ours: the worker's job "
                      "(zip at level 9 through minizip, the \"enc\" format through libcrypto, the PUT with its MD5 "
                      "pass through the storage client); the peer: Info-ZIP, the openssl command, an MD5 pass "
                      "(Python's hashlib) and curl." % (SLICES, series_bytes / 1e6, object_bytes / 1e6))
    down_rows = []
    for name in ("ours download", "peer download"):
        down_rows.append([name] + [h.cell(h.figure(results, name, k)) for k in ("get_s", "dec_s", "unzip_s")] +
                         [h.cell(h.figure(results, name, "import_s")) if name.startswith("ours") else "none",
                          h.cell(h.figure(results, name, "job_s")), h.cell(h.figure(results, name, "peak_mb"), 1)])
    report.table("Download (seconds)", ["side", "HEAD + GET", "decipher", "unzip", "import", "job", "peak RSS (MB)"],
                 down_rows,
                 note="Both get the same object. Ours imports every file into the study store (its tags read, the "
                      "file copied into the patient, study and series folders); the peer stops after unzip.")
    report.write(os.path.join(HERE, "RESULTS.md"),
                 "whole processes on both sides, each pinned to core %s, interleaved and rotated, %d repeats "
                 "each; the stages timed in-process on both sides; all files on one tmpfs (/dev/shm); PUTs to "
                 "the fake in its counting mode." % (core, repeats))


if __name__ == "__main__":
    main()
