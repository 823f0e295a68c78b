#!/usr/bin/python3
"""Regenerates bench/cloud_db/RESULTS.md: applying a sync answer of 10,000
series items to a user's cloud database, every item an object of the user
that the storage holds and the database does not (so each is asked for with
a HEAD and added), with the method of bench/common/harness.py.

- The database phase (the apply without its HEADs, timed in-process by
  cloud_db_bench around the existence tests) beside the sqlite3 shell running
  the same statements from a file in one transaction on a copy of the same
  database (its start-up, timed on an empty script, reported apart and taken
  off). Target: at most 1.5 of the shell's time.
- The HEAD phase (the time inside the existence tests) beside curl -I of the
  same objects in one process, one connection reused, signed alike. Target:
  at most 1.0.

The storage is the fake object store of tests/fakes (https on 127.0.0.1, a
self-signed certificate). Both database sides start from a copy of the
same new database made by the program.

The whole run takes a few minutes. Run it in the background rather
than under a short time limit; progress goes to stderr.

Run from the source root with a Release build (tests and benchmarks on):

  bench/cloud_db/run_bench.py BUILD_DIR [repeats (5)]
"""
import base64
import email.utils
import hashlib
import hmac
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402

COUNT = 10000
USER = "u7"
ENDPOINT = "oss-bench.test"
BUCKET = "bench-bucket"
KEY_ID = "BENCHKEYID000001"
SECRET = "bench-secret-0123456789"


def rows():
    """The server rows of cloud_db_bench.cpp, as cell lists."""
    out = []
    for i in range(COUNT):
        p, s = i % 100, (i // 100) % 10
        out.append(["H%d" % p, "PATIENT^%d" % p, "F", "19800101", "2024-01-02 03:04:05", "1", "20240101", "120000",
                    "S%d" % s, "STUDY %d" % s, "1.%d.%d" % (p, s), "0", str(i), "20240101", "120100", "SERIES %d" % i,
                    "512 x 512", "120kV 200mA", "1.%d.%d.%d" % (p, s, i), "Inst", "CT", "%s_%d" % (USER, 1000000 + i),
                    str(1048576 + i), "1", "0"])
    return out


def q(text):
    return "'" + text.replace("'", "''") + "'"


def exists_form(subquery):
    """"(select id from ...)" as "(select 1 from ...)" for "where not
    exists"; only its own select changes, never one nested in it."""
    assert subquery.startswith("(select id")
    return "(select 1" + subquery[len("(select id"):]


def shell_script(path):
    """The statements the apply runs, for the sqlite3 shell: per item the
    lookup by url, the patient, study and series found or added, and the
    space lowered; one transaction."""
    now = q("2026-12-13 10:00:01")
    lines = ["begin immediate;", "select flow,space from cloud_info;",
             "update cloud_info set flow=80,sync_time='2026-12-13 10:00:00';"]
    for r in rows():
        pid, name, sex, birth = q(r[0]), q(r[1]), q(r[2]), q(r[3])
        study_uid, url, size = q(r[10]), q(r[21]), int(r[22])
        patient = "(select id from patient where valid=1 and name=%s and patientIDHospital=%s)" % (name, pid)
        study = "(select id from study where valid=1 and studyUID=%s and patientID=%s)" % (study_uid, patient)
        lines += [
            "select patient.id,study.id,series.id from patient,study,series where study.patientID=patient.id and "
            "study.id=series.studyID and series.valid=1 and url=%s;" % url,
            "insert into patient(patientIDHospital,name,sex,birthday,updateTime,valid,removeTime) select %s,%s,%s,%s,"
            "%s,1,'' where not exists %s;" % (pid, name, sex, birth, now, exists_form(patient)),
            "update patient set updateTime=%s where id=%s;" % (now, patient),
            "insert into study(patientID,studyUID,studyIDHospital,studyDesc,date,time,updateTime,valid,removeTime) "
            "select %s,%s,%s,%s,%s,%s,%s,1,'' where not exists %s;" % (
                patient, study_uid, q(r[8]), q(r[9]), q(r[6]), q(r[7]), now, exists_form(study)),
            "update study set updateTime=%s where id=%s;" % (now, study),
            "select id from series where valid=1 and seriesUID=%s and studyID=%s;" % (q(r[18]), study),
            "insert into series(studyID,seriesUID,seriesIDHospital,date,time,protocalDesc,seriesDesc,modality,"
            "imageDesc,hospital,updateTime,url,size,valid,removeTime,synced) values(%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,"
            "%s,%d,1,'',1);" % (study, q(r[18]), q(r[12]), q(r[13]), q(r[14]), q(r[17]), q(r[15]), q(r[20]),
                                q(r[16]), q(r[19]), now, url, size),
            "select space,flow from cloud_info;",
            "update cloud_info set space=max(0,space-%d);" % (size // 1024),
        ]
    lines.append("commit;")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def curl_config(path, port, cert):
    """One HEAD per object, signed as the storage client signs (date,
    HMAC-SHA1 over the canonical request), one connection for all. curl's
    "next" resets every per-transfer option, the CA and the address among
    them, so each transfer names both (the connection is still reused)."""
    date = email.utils.formatdate(usegmt=True)
    out = []
    for i in range(COUNT):
        key = "%s_%d" % (USER, 1000000 + i)
        to_sign = "HEAD\n\n\n%s\n/%s/%s" % (date, BUCKET, key)
        signature = base64.b64encode(hmac.new(SECRET.encode(), to_sign.encode(), hashlib.sha1).digest()).decode()
        if out:
            out.append("next")
        out += ['url = "https://%s.%s:%d/%s"' % (BUCKET, ENDPOINT, port, key), 'cacert = "%s"' % cert,
                'resolve = "%s.%s:%d:127.0.0.1"' % (BUCKET, ENDPOINT, port), "fail", "head", "silent", "show-error",
                'output = "/dev/null"', 'header = "Date: %s"' % date,
                'header = "Authorization: OSS %s:%s"' % (KEY_ID, signature)]
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def announced(name, prepare):
    """prepare, after a line on stderr naming the side about to run."""
    def run():
        sys.stderr.write("%s %s\n" % (time.strftime("%H:%M:%S"), name))
        sys.stderr.flush()
        prepare()
    return run


def main():
    build = os.path.abspath(sys.argv[1])
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    program = os.path.join(build, "bench", "cloud_db", "cloud_db_bench")
    work = os.path.join(build, "bench", "cloud_db", "data")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    secret_file = os.path.join(work, "secret")
    with open(secret_file, "w") as f:
        f.write(SECRET + "\n")
    cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                    "/CN=%s" % ENDPOINT, "-addext", "subjectAltName=DNS:*.%s" % ENDPOINT, "-keyout", key, "-out",
                    cert], check=True, capture_output=True)
    store = os.path.join(work, "store")
    os.makedirs(os.path.join(store, BUCKET))
    for i in range(COUNT):
        with open(os.path.join(store, BUCKET, "%s_%d" % (USER, 1000000 + i)), "wb") as f:
            f.write(b"archive %d" % i)
    fake = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "..", "..", "tests", "fakes", "objstore_fake.py"),
                             "--root", store, "--endpoint", ENDPOINT, "--key-id", KEY_ID, "--secret-file",
                             secret_file, "--cert", cert, "--key", key], stdout=subprocess.PIPE, text=True)
    try:
        port = int(fake.stdout.readline().split()[1])
        base = os.path.join(work, "base") + "/"
        subprocess.run([program, "prepare", base, USER], check=True)
        base_db = os.path.join(base, "vo", "cloud", "cloudDB_" + USER)
        ours_dir = os.path.join(work, "ours") + "/"
        peer_db = os.path.join(work, "peer.db")
        script, empty = os.path.join(work, "apply.sql"), os.path.join(work, "empty.sql")
        shell_script(script)
        with open(empty, "w") as f:
            f.write("select 1;\n")
        config = os.path.join(work, "curl.conf")

        def fresh_ours():
            shutil.rmtree(ours_dir, ignore_errors=True)
            os.makedirs(os.path.join(ours_dir, "vo", "cloud"))
            shutil.copy(base_db, os.path.join(ours_dir, "vo", "cloud"))
            h.warm([ours_dir, program])

        def fresh_peer():
            shutil.copy(base_db, peer_db)
            h.warm([peer_db, script])

        core = "6"
        resolve = "%s.%s:%d:127.0.0.1" % (BUCKET, ENDPOINT, port)
        ours = h.Side("ours", h.pinned([program, "apply", ours_dir, USER, str(COUNT), "https://%s:%d" % (ENDPOINT, port),
                                        BUCKET, KEY_ID, secret_file, cert, resolve], core),
                      whole=False, prepare=announced("ours", fresh_ours))
        shell = h.Side("sqlite3", h.pinned(["sh", "-c", 'exec sqlite3 "$0" < "$1"', peer_db, script], core),
                       prepare=announced("sqlite3", fresh_peer), quiet=True)
        start = h.Side("sqlite3 start-up", h.pinned(["sh", "-c", 'exec sqlite3 "$0" < "$1"', peer_db, empty], core),
                       prepare=announced("sqlite3 start-up", fresh_peer), quiet=True)
        curl = h.Side("curl -I", h.pinned(["curl", "-K", config], core),
                      prepare=announced("curl -I", lambda: curl_config(config, port, cert)), quiet=True)
        report = h.Report("Applying a sync answer to the cloud database",
                          "bench/cloud_db/run_bench.py BUILD_DIR %d" % repeats)
        results = h.interleave([ours, shell, start, curl], repeats)

        # Both database sides end with the same rows.
        fresh_peer()
        subprocess.run(["sh", "-c", 'exec sqlite3 "$0" < "$1"', peer_db, script], check=True, capture_output=True)
        check = "select count(*),sum(size) from series; select count(*) from study; select count(*) from patient;"
        ours_rows = subprocess.run(["sqlite3", os.path.join(ours_dir, "vo", "cloud", "cloudDB_" + USER), check],
                                   check=True, capture_output=True, text=True).stdout
        peer_rows = subprocess.run(["sqlite3", peer_db, check], check=True, capture_output=True, text=True).stdout
        if ours_rows != peer_rows:
            raise RuntimeError("the two databases differ: %r / %r" % (ours_rows, peer_rows))

        startup = h.figure(results, "sqlite3 start-up", "wall_s")[0]
        db_ratio = h.stats([a["db_s"] / (b["wall_s"] - startup)
                            for a, b in zip(results["ours"], results["sqlite3"])])
        head_ratio = h.paired_ratios(results, "ours", "curl -I", "heads_s", "wall_s")
        report.target("database phase, ours / sqlite3 shell (start-up taken off), target <= 1.5",
                      h.cell(db_ratio, 2), db_ratio[0] <= 1.5)
        report.target("HEAD phase, ours / curl -I with one connection, target <= 1.0", h.cell(head_ratio, 2),
                      head_ratio[0] <= 1.0)
        report.table("Figures (seconds)", ["side", "figure", "median (fastest to slowest)"], [
            ["ours", "database phase (in-process)", h.cell(h.figure(results, "ours", "db_s"))],
            ["ours", "HEAD phase (in-process)", h.cell(h.figure(results, "ours", "heads_s"))],
            ["ours", "whole process", h.cell(h.figure(results, "ours", "wall_s"))],
            ["sqlite3", "whole process", h.cell(h.figure(results, "sqlite3", "wall_s"))],
            ["sqlite3", "start-up (empty script)", h.cell(h.figure(results, "sqlite3 start-up", "wall_s"))],
            ["curl -I", "whole process", h.cell(h.figure(results, "curl -I", "wall_s"))],
        ], note="%d series items, 100 patients of 10 studies; the databases end with %s rows (series, size sum; "
                "studies; patients)." % (COUNT, ours_rows.replace("\n", " ").strip()))
        ours_head = h.figure(results, "ours", "heads_s")[0] / COUNT * 1000
        curl_head = h.figure(results, "curl -I", "wall_s")[0] / COUNT * 1000
        report.section("Per HEAD", "Median time per object: ours %s ms, curl -I %s ms; both keep one connection "
                       "for all %d objects." % (h.fmt(ours_head, 2), h.fmt(curl_head, 2), COUNT))
        report.write(os.path.join(HERE, "RESULTS.md"),
                     "interleaved and rotated, %d repeats, each side on core %s, warm (the database copy and the "
                     "script read just before); the fake store unpinned. Ours in-process: the time inside the "
                     "existence tests, and the rest of the apply; the shell and curl as whole processes." %
                     (repeats, core))
    finally:
        fake.terminate()
        fake.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
