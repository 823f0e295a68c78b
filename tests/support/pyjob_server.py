#!/usr/bin/python3
"""Runs the tests' Python scripts in processes forked from one interpreter
that has already imported pydicom and numpy.

A test's data scripts spend most of their time importing those modules
(about a second of processor time each under load): forked from here, a
job starts with them loaded. Each job is its own process, so nothing a
script does is seen by the next one.

usage: pyjob_server.py SOCKET
The client (pyjob.c) connects to SOCKET and sends, with its standard input,
output and error as three file descriptors, a length-prefixed block of
NUL-terminated strings: the working folder, the umask in octal, the number
of arguments, the arguments (the first is "-c" or the script's path), the
number of environment entries and the entries. The server answers "A" once
it has the job (a client without it may start the job elsewhere: nothing
ran), then the job's exit status goes back as four bytes (little-endian,
signed) before the job ends; a job that dies without writing it closes the
connection without them. The server ends after IDLE_SECONDS without a
connection.
"""
import array
import os
import select
import signal
import socket
import struct
import sys

IDLE_SECONDS = 20

# What the scripts import; each module is then already in every job.
import numpy  # noqa: E402,F401
import pydicom  # noqa: E402,F401
import pydicom.uid  # noqa: E402,F401
import pydicom.dataset  # noqa: E402,F401
import pydicom.encaps  # noqa: E402,F401
import pydicom.pixel_data_handlers.numpy_handler  # noqa: E402,F401


def receive(conn):
    """The job's three descriptors and its fields, or None."""
    fds = array.array("i")
    data, ancillary, _, _ = conn.recvmsg(4, socket.CMSG_LEN(3 * fds.itemsize))
    for level, kind, payload in ancillary:
        if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
            fds.frombytes(payload[:len(payload) - (len(payload) % fds.itemsize)])
    if len(data) != 4 or len(fds) != 3:
        for fd in fds:
            os.close(fd)
        return None
    (size,) = struct.unpack("<I", data)
    block = b""
    while len(block) < size:
        part = conn.recv(size - len(block))
        if not part:
            break
        block += part
    if len(block) != size:
        for fd in fds:
            os.close(fd)
        return None
    fields = block.split(b"\0")[:-1]
    return list(fds), fields


def run_job(conn, fds, fields):
    """In the forked child: becomes the job and never returns."""
    status = 1
    try:
        for target, fd in enumerate(fds):
            os.dup2(fd, target)
            if fd > 2:
                os.close(fd)
        signal.signal(signal.SIGCHLD, signal.SIG_DFL)
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
        at = 0
        cwd = os.fsdecode(fields[at]); at += 1
        umask = int(fields[at], 8); at += 1
        argc = int(fields[at]); at += 1
        argv = [os.fsdecode(a) for a in fields[at:at + argc]]; at += argc
        envc = int(fields[at]); at += 1
        env = fields[at:at + envc]
        os.chdir(cwd)
        os.umask(umask)
        os.environ.clear()
        for entry in env:
            name, _, value = entry.partition(b"=")
            if name:
                os.environb[name] = value
        start_as_python_would()
        import runpy
        if argv[0] == "-c":
            sys.argv = ["-c"] + argv[2:]
            sys.path[0] = ""
            main = {"__name__": "__main__", "__builtins__": __builtins__}
            code = compile(argv[1], "<string>", "exec")
            try:
                exec(code, main)
                status = 0
            except SystemExit as end:
                status = exit_status(end)
        else:
            sys.argv = argv
            sys.path[0] = os.path.dirname(os.path.abspath(argv[0]))
            try:
                runpy.run_path(argv[0], run_name="__main__")
                status = 0
            except SystemExit as end:
                status = exit_status(end)
    except BaseException as error:  # noqa: B036 - the job's own failure, reported as Python does
        import traceback
        tb = error.__traceback__
        # From the script's own frames on, as python3 prints it.
        while tb is not None and tb.tb_frame.f_code.co_filename in (__file__, runpy_file(), "<frozen runpy>"):
            tb = tb.tb_next
        flush(sys.stdout)  # as python3 does: the output before the traceback
        traceback.print_exception(type(error), error, tb)
        status = 1
    try:
        import atexit
        atexit._run_exitfuncs()
    except BaseException:  # noqa: B036
        pass
    flush(sys.stdout)
    flush(sys.stderr)
    try:
        conn.sendall(struct.pack("<i", status))
    except OSError:
        pass
    os._exit(status & 0xFF)


def start_as_python_would():
    """What python3 takes from its environment when it starts, taken from
    the job's: the streams' buffering and encoding, bytecode writing and
    PYTHONPATH."""
    import io
    sys.dont_write_bytecode = bool(os.environ.get("PYTHONDONTWRITEBYTECODE"))
    unbuffered = bool(os.environ.get("PYTHONUNBUFFERED"))
    encoding, _, errors = os.environ.get("PYTHONIOENCODING", "").partition(":")

    def stream(fd, old, reading):
        raw = io.FileIO(fd, "rb" if reading else "wb", closefd=False)
        if reading:
            binary = io.BufferedReader(raw)
        else:
            binary = raw if unbuffered else io.BufferedWriter(raw)
        return io.TextIOWrapper(binary, encoding=encoding or old.encoding, errors=errors or old.errors,
                                line_buffering=(not reading and (fd == 2 or raw.isatty())),
                                write_through=(not reading and unbuffered))

    sys.stdin = sys.__stdin__ = stream(0, sys.stdin, True)
    sys.stdout = sys.__stdout__ = stream(1, sys.stdout, False)
    sys.stderr = sys.__stderr__ = stream(2, sys.stderr, False)
    extra = [entry for entry in os.environ.get("PYTHONPATH", "").split(os.pathsep) if entry]
    sys.path[1:1] = extra


def runpy_file():
    import runpy
    return runpy.__file__


def exit_status(end):
    code = end.code
    if code is None:
        return 0
    if isinstance(code, int):
        return code
    flush(sys.stdout)
    try:
        print(code, file=sys.stderr)
    except BaseException:  # noqa: B036
        pass
    return 1


def flush(stream):
    try:
        stream.flush()
    except BaseException:  # noqa: B036
        pass


def main():
    path = sys.argv[1]
    os.chdir("/")
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)  # jobs are reaped by the kernel
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(64)
    mine = os.stat(path).st_ino
    while True:
        ready, _, _ = select.select([listener], [], [], IDLE_SECONDS)
        if not ready:
            break
        conn, _ = listener.accept()
        try:
            job = receive(conn)
        except OSError:
            job = None
        if job is None:
            conn.close()
            continue
        fds, fields = job
        try:
            conn.sendall(b"A")
        except OSError:
            for fd in fds:
                os.close(fd)
            conn.close()
            continue
        pid = os.fork()
        if pid == 0:
            listener.close()
            run_job(conn, fds, fields)
        for fd in fds:
            os.close(fd)
        conn.close()
    try:
        if os.stat(path).st_ino == mine:
            os.unlink(path)
    except OSError:
        pass


if __name__ == "__main__":
    main()
