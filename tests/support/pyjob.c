/* Runs "pyjob SCRIPT ARGS..." or "pyjob -c CODE ARGS..." as /usr/bin/python3
 * would, in a process forked from a waiting interpreter that has already
 * imported the tests' modules (pyjob_server.py, started here on first use
 * and ending by itself when idle). The job gets this process's standard
 * input, output and error, working folder, umask and environment, and this
 * process exits with the job's status.
 *
 * Only for scripts that read and write files and streams: a job does not
 * share this process's namespaces, limits or process group (a script that
 * opens network sockets or is signalled by its caller must be run with
 * python3 itself). Anything else, or any failure to reach a server, runs
 * /usr/bin/python3 in this process's place; ORVEXA_PYJOB=0 always does. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifndef PYJOB_SERVER
#error PYJOB_SERVER must name pyjob_server.py
#endif

extern char** environ;

static void runPythonItself(char** argv)
{
    argv[0] = (char*)"/usr/bin/python3";
    execv(argv[0], argv);
    perror("pyjob: /usr/bin/python3");
    _exit(127);
}

/* One socket per user and server script, so that two checkouts never
 * share a server running another version of it. */
static int socketPath(char* out, size_t size)
{
    unsigned long hash = 5381;
    for (const char* c = PYJOB_SERVER; *c; ++c) hash = hash * 33u + (unsigned char)*c;
    struct stat st;
    if (stat(PYJOB_SERVER, &st) == 0) hash = hash * 33u + (unsigned long)st.st_mtime;
    int n = snprintf(out, size, "/tmp/orvexa-pyjob-%u-%lx", (unsigned)getuid(), hash);
    return n > 0 && (size_t)n < size;
}

static int connectTo(const char* path)
{
    struct sockaddr_un address;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof(address.sun_path)) return -1;
    strcpy(address.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, (struct sockaddr*)&address, sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    /* The folder is shared: only a server of this user gets the job. */
    struct ucred peer;
    socklen_t size = sizeof(peer);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

static void sleepMs(int ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

/* Starts a server on path, detached from this process's session and
 * streams, and waits (at most 20 s) until it accepts. */
static int startServer(const char* path)
{
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        setsid();
        if (fork() != 0) _exit(0);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (null > 2) close(null);
        }
        char* args[] = {(char*)"/usr/bin/python3", (char*)PYJOB_SERVER, (char*)path, NULL};
        char* env[] = {(char*)"PATH=/usr/bin:/bin", NULL};
        execve(args[0], args, env);
        _exit(127);
    }
    waitpid(child, NULL, 0);
    for (int i = 0; i < 400; ++i) {
        int fd = connectTo(path);
        if (fd >= 0) return fd;
        sleepMs(50);
    }
    return -1;
}

static int connectOrStart(const char* path)
{
    int fd = connectTo(path);
    if (fd >= 0) return fd;
    char lockPath[160];
    snprintf(lockPath, sizeof(lockPath), "%s.lock", path);
    int lock = open(lockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) return -1;
    flock(lock, LOCK_EX);
    fd = connectTo(path);
    if (fd < 0) {
        unlink(path); /* a server that ended, or never began */
        fd = startServer(path);
    }
    close(lock);
    return fd;
}

struct Block {
    char* data;
    size_t size, capacity;
};

static int add(struct Block* b, const char* text)
{
    size_t n = strlen(text) + 1;
    if (b->size + n > b->capacity) {
        size_t capacity = (b->capacity + n) * 2;
        char* bigger = realloc(b->data, capacity);
        if (!bigger) return 0;
        b->data = bigger;
        b->capacity = capacity;
    }
    memcpy(b->data + b->size, text, n);
    b->size += n;
    return 1;
}

static int sendJob(int fd, int argc, char** argv)
{
    struct Block block = {NULL, 0, 0};
    char cwd[4096], number[32];
    if (!getcwd(cwd, sizeof(cwd))) return 0;
    mode_t mask = umask(0);
    umask(mask);
    int ok = add(&block, cwd);
    snprintf(number, sizeof(number), "%o", (unsigned)mask);
    ok = ok && add(&block, number);
    snprintf(number, sizeof(number), "%d", argc - 1);
    ok = ok && add(&block, number);
    for (int i = 1; i < argc; ++i) ok = ok && add(&block, argv[i]);
    int envc = 0;
    for (char** e = environ; *e; ++e) ++envc;
    snprintf(number, sizeof(number), "%d", envc);
    ok = ok && add(&block, number);
    for (char** e = environ; *e; ++e) ok = ok && add(&block, *e);
    if (!ok || block.size > UINT32_MAX) {
        free(block.data);
        return 0;
    }

    uint32_t size = (uint32_t)block.size;
    unsigned char header[4] = {size & 0xff, (size >> 8) & 0xff, (size >> 16) & 0xff, size >> 24};
    struct iovec part = {header, sizeof(header)};
    int fds[3] = {0, 1, 2};
    char control[CMSG_SPACE(sizeof(fds))];
    memset(control, 0, sizeof(control));
    struct msghdr message;
    memset(&message, 0, sizeof(message));
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    struct cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(fds));
    memcpy(CMSG_DATA(c), fds, sizeof(fds));
    ok = sendmsg(fd, &message, MSG_NOSIGNAL) == (ssize_t)sizeof(header);
    for (size_t at = 0; ok && at < block.size;) {
        ssize_t n = send(fd, block.data + at, block.size - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = 0;
        else at += (size_t)n;
    }
    free(block.data);
    return ok;
}

static ssize_t readFully(int fd, void* into, size_t size)
{
    size_t at = 0;
    while (at < size) {
        ssize_t n = read(fd, (char*)into + at, size - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += (size_t)n;
    }
    return (ssize_t)at;
}

int main(int argc, char** argv)
{
    const char* enabled = getenv("ORVEXA_PYJOB");
    if (argc < 2 || (enabled && strcmp(enabled, "0") == 0)) runPythonItself(argv);
    /* A script path, or -c with its code; any other option runs python3. */
    if (argv[1][0] == '-' && (strcmp(argv[1], "-c") != 0 || argc < 3)) runPythonItself(argv);
    /* Standard streams that are closed cannot be passed on. */
    for (int i = 0; i < 3; ++i)
        if (fcntl(i, F_GETFD) < 0) runPythonItself(argv);
    signal(SIGPIPE, SIG_IGN);

    char path[108];
    if (!socketPath(path, sizeof(path))) runPythonItself(argv);
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = connectOrStart(path);
        if (fd < 0) break;
        char ack = 0;
        if (!sendJob(fd, argc, argv) || readFully(fd, &ack, 1) != 1 || ack != 'A') {
            /* The server ended before taking the job: nothing ran. */
            close(fd);
            continue;
        }
        unsigned char status[4];
        ssize_t n = readFully(fd, status, sizeof(status));
        close(fd);
        if (n != (ssize_t)sizeof(status)) {
            fprintf(stderr, "pyjob: the job ended without its status\n");
            return 1;
        }
        int32_t code = (int32_t)((uint32_t)status[0] | (uint32_t)status[1] << 8 | (uint32_t)status[2] << 16 |
                                 (uint32_t)status[3] << 24);
        return code & 0xff;
    }
    runPythonItself(argv);
    return 127;
}
