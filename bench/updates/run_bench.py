#!/usr/bin/python3
"""Regenerates bench/updates/RESULTS.md, with the method of
bench/common/harness.py:

- Download: the engine's assets manager (updates_bench download) fetching and
  verifying a served set of 200 assets, 200 MB in all, over https from a
  local TLS server (serve_set.py, on a core of its own), beside curl fetching
  the same files over one TLS connection (one process, one handle) and then
  sha256sum checking them against the manifest. Ours in-process from
  update() to the finished event (its version file and manifest fetches
  included); the peer as whole processes, with its start-up (the same
  commands on one small file) reported apart and taken off.
  Target: ours at most 1.0 of the peer's time.
- Copy: the update service's folder copy after a switch (the target folder
  removed, then the active folder copied into it) beside rm -rf and cp -r
  of the same folders. Ours in-process; the peer as whole processes with its
  start-up (the same on an empty folder) taken off. Target: at most 1.2.

Run from the source root with a Release build (tests and benchmarks on):

  bench/updates/run_bench.py BUILD_DIR [repeats (5)]
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import harness as h  # noqa: E402

ASSETS = 200
ASSET_BYTES = 1024 * 1024


def build_kind(build):
    """The build type and sanitizer of the build folder, from its cache."""
    found = {"CMAKE_BUILD_TYPE": "?", "ORVEXA_SANITIZE": ""}
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                name = line.split(":", 1)[0]
                if name in found:
                    found[name] = line.strip().split("=", 1)[1]
    except OSError:
        pass
    return found["CMAKE_BUILD_TYPE"] + (" with sanitizer " + found["ORVEXA_SANITIZE"] if found["ORVEXA_SANITIZE"] else "")


def make_set(site):
    """200 assets of random bytes in ten folders under site/ud/assets; returns
    {relative path: {"size", "sha256"}}."""
    assets = {}
    for i in range(ASSETS):
        name = "res/part%d/asset%03d.bin" % (i % 10, i)
        path = os.path.join(site, "ud", "assets", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = os.urandom(ASSET_BYTES)
        with open(path, "wb") as f:
            f.write(data)
        assets[name] = {"size": len(data), "sha256": hashlib.sha256(data).hexdigest()}
    return assets


def main():
    build = os.path.abspath(sys.argv[1])
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    program = os.path.join(build, "bench", "updates", "updates_bench")
    work = os.path.join(build, "bench", "updates", "data")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    server = None
    try:
        cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                       check=True, capture_output=True)
        site = os.path.join(work, "site")
        assets = make_set(site)
        server = subprocess.Popen(h.pinned([sys.executable, os.path.join(HERE, "serve_set.py"), site, cert, key], "5"),
                                  stdout=subprocess.PIPE, text=True)
        line = server.stdout.readline()
        if not line.startswith("PORT "):
            raise RuntimeError("no server")
        base = "https://127.0.0.1:%d/ud/" % int(line.split()[1])

        def manifest(version, listed):
            return json.dumps({"version": version, "packageUrl": base + "assets/",
                               "remoteManifestUrl": base + "project.manifest",
                               "remoteVersionUrl": base + "version.manifest", "assets": listed})
        with open(os.path.join(site, "ud", "project.manifest"), "w") as f:
            f.write(manifest("1.2.1", assets))
        with open(os.path.join(site, "ud", "version.manifest"), "w") as f:
            f.write(json.dumps({"version": "1.2.1"}))
        local = os.path.join(work, "local")
        os.makedirs(local)
        with open(os.path.join(local, "project.manifest"), "w") as f:
            f.write(manifest("1.2.0", {}))

        # The peer's transfer list and check list; one small file for its
        # start-up.
        peer_dir = os.path.join(work, "peer")
        names = sorted(assets)
        with open(os.path.join(work, "curl.cfg"), "w") as f:
            for name in names:
                f.write('url = "%sassets/%s"\noutput = "%s"\n' % (base, name, os.path.join(peer_dir, name)))
        with open(os.path.join(work, "sums"), "w") as f:
            f.writelines("%s  %s\n" % (assets[n]["sha256"], n) for n in names)
        with open(os.path.join(work, "curl1.cfg"), "w") as f:
            f.write('url = "%sversion.manifest"\noutput = "%s"\n' % (base, os.path.join(peer_dir, "v")))
        with open(os.path.join(work, "sums1"), "w") as f:
            f.write("%s  v\n" % hashlib.sha256(json.dumps({"version": "1.2.1"}).encode()).hexdigest())
        peer_cmd = ('curl -sf --create-dirs --cacert "$0" -K "$1" && cd "$2" && exec sha256sum -c --quiet "$3"')
        storage = os.path.join(work, "ours")

        def fresh(folder):
            def prepare():
                shutil.rmtree(folder, ignore_errors=True)
                os.makedirs(folder)
                h.warm([site, program])
            return prepare

        core = "6"
        ours = h.Side("ours", h.pinned([program, "download", local, storage, cert], core), whole=False,
                      prepare=fresh(storage))
        peer = h.Side("curl+sha256sum", h.pinned(["sh", "-c", peer_cmd, cert, os.path.join(work, "curl.cfg"), peer_dir,
                                                   os.path.join(work, "sums")], core),
                      prepare=fresh(peer_dir), quiet=True)
        peer_start = h.Side("curl+sha256sum start-up",
                            h.pinned(["sh", "-c", peer_cmd, cert, os.path.join(work, "curl1.cfg"), peer_dir,
                                      os.path.join(work, "sums1")], core),
                            prepare=fresh(peer_dir), quiet=True)
        report = h.Report("Resource updates", "bench/updates/run_bench.py BUILD_DIR %d" % repeats)
        down = h.interleave([ours, peer, peer_start], repeats)
        # Both sides end with the same files.
        subprocess.run(["sha256sum", "-c", "--quiet", os.path.join(work, "sums")], cwd=storage, check=True)
        shutil.rmtree(peer_dir, ignore_errors=True)

        # The copy after a switch: the completed set (as the download left it)
        # into the other folder, which holds the previous copy.
        source = storage
        target_ours, target_peer, empty = (os.path.join(work, n) for n in ("copy_ours", "copy_peer", "empty"))
        os.makedirs(empty)
        shutil.copytree(source, target_ours)
        shutil.copytree(source, target_peer)

        def warm_source():
            h.warm([source, program])
        cp_cmd = 'rm -rf "$1" && exec cp -r "$0" "$1"'
        copy_ours = h.Side("ours", h.pinned([program, "copy", source, target_ours], core), whole=False,
                           prepare=warm_source)
        copy_peer = h.Side("cp -r", h.pinned(["sh", "-c", cp_cmd, source, target_peer], core), prepare=warm_source,
                           quiet=True)
        copy_start = h.Side("cp -r start-up", h.pinned(["sh", "-c", cp_cmd, empty, os.path.join(work, "empty_copy")],
                                                       core), quiet=True)
        copy = h.interleave([copy_ours, copy_peer, copy_start], repeats)
        if subprocess.run(["diff", "-r", source, target_ours]).returncode != 0:
            raise RuntimeError("the copy differs from its source")

        down_start = h.figure(down, "curl+sha256sum start-up", "wall_s")[0]
        down_ratio = h.stats([a["download_s"] / (b["wall_s"] - down_start)
                              for a, b in zip(down["ours"], down["curl+sha256sum"])])
        copy_start_s = h.figure(copy, "cp -r start-up", "wall_s")[0]
        copy_ratio = h.stats([a["copy_s"] / (b["wall_s"] - copy_start_s) for a, b in zip(copy["ours"], copy["cp -r"])])
        report.target("200 assets (200 MB) downloaded and verified, ours / curl + sha256sum (start-up taken off), "
                      "target <= 1.0", h.cell(down_ratio, 3), down_ratio[0] <= 1.0)
        report.target("folder copy after a switch, ours / rm -rf + cp -r (start-up taken off), target <= 1.2",
                      h.cell(copy_ratio, 3), copy_ratio[0] <= 1.2)
        report.table("Figures (seconds)", ["side", "figure", "median (fastest to slowest)"], [
            ["ours", "update() to the finished event (in-process)", h.cell(h.figure(down, "ours", "download_s"))],
            ["ours", "whole download process", h.cell(h.figure(down, "ours", "wall_s"))],
            ["curl + sha256sum", "whole processes", h.cell(h.figure(down, "curl+sha256sum", "wall_s"))],
            ["curl + sha256sum", "start-up (one small file)",
             h.cell(h.figure(down, "curl+sha256sum start-up", "wall_s"))],
            ["ours", "folder copy (in-process)", h.cell(h.figure(copy, "ours", "copy_s"))],
            ["rm -rf + cp -r", "whole processes", h.cell(h.figure(copy, "cp -r", "wall_s"))],
            ["rm -rf + cp -r", "start-up (empty folder)", h.cell(h.figure(copy, "cp -r start-up", "wall_s"))],
        ], note="%d assets of %d bytes in ten folders; both downloads end with files that match the manifest, "
                "and the copy equals its source (diff -r)." % (ASSETS, ASSET_BYTES))
        report.write(os.path.join(HERE, "RESULTS.md"),
                     "%s build; interleaved and rotated, %d repeats, each side on core %s and the TLS server on "
                     "core 5; the served files and the copy's source warm (read just before), every target "
                     "folder on disk under the build folder. Ours in-process, the peers as whole processes with "
                     "their start-up taken off." % (build_kind(build), repeats, core))
    finally:
        if server:
            server.kill()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
