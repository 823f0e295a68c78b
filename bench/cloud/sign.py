#!/usr/bin/python3
"""Writes a curl config (mode 0600) for requests to the fake object store,
signed as the storage client signs them (Date, Content-MD5, Content-Type,
HMAC-SHA1 over the canonical request), for bench/cloud/run_bench.py. The
secret is read from a file and never put on an argument vector.

  sign.py put CONF SECRET_FILE KEY_ID BUCKET HOST PORT CA OBJECT FILE
  sign.py get CONF SECRET_FILE KEY_ID BUCKET HOST PORT CA OBJECT FILE

put: one PUT of FILE; prints "md5_s <seconds>", the time of its MD5 pass.
get: a HEAD of OBJECT, then its GET into FILE, on one connection.
"""
import base64
import email.utils
import hashlib
import hmac
import os
import sys
import time


def main():
    verb, conf, secret_file, key_id, bucket, host, port, ca, obj, path = sys.argv[1:11]
    with open(secret_file, "rb") as f:
        secret = f.read().rstrip(b"\r\n")
    date = email.utils.formatdate(usegmt=True)
    resource = "/%s/%s" % (bucket, obj)
    common = ['url = "https://%s.%s:%s/%s"' % (bucket, host, port, obj), 'cacert = "%s"' % ca,
              'resolve = "%s.%s:%s:127.0.0.1"' % (bucket, host, port), "silent", "show-error", "fail",
              'header = "Expect:"', 'header = "Date: %s"' % date]

    def signed(to_sign):
        signature = base64.b64encode(hmac.new(secret, to_sign.encode(), hashlib.sha1).digest()).decode()
        return 'header = "Authorization: OSS %s:%s"' % (key_id, signature)

    lines = []
    if verb == "put":
        start = time.perf_counter()
        digest = hashlib.md5()
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                digest.update(block)
        md5 = base64.b64encode(digest.digest()).decode()
        print("md5_s %.6f" % (time.perf_counter() - start))
        kind = "application/octet-stream"
        lines = common + [signed("PUT\n%s\n%s\n%s\n%s" % (md5, kind, date, resource)),
                          'header = "Content-MD5: %s"' % md5, 'header = "Content-Type: %s"' % kind,
                          'upload-file = "%s"' % path, 'output = "/dev/null"']
    elif verb == "get":
        lines = common + ["head", 'output = "/dev/null"', signed("HEAD\n\n\n%s\n%s" % (date, resource)), "next"]
        lines += common + [signed("GET\n\n\n%s\n%s" % (date, resource)), 'output = "%s"' % path]
    else:
        sys.exit("unknown verb " + verb)
    if os.path.exists(conf):
        os.remove(conf)
    fd = os.open(conf, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
