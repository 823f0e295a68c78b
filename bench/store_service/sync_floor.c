/* The floor of a durable answer per file: writes each given file into a new
 * file of OUT_FOLDER and makes it durable before the next one, as a receiver
 * that answers each file only once it is on stable storage must. Prints the
 * wall time in ms and the files written.
 *
 *   sync_floor MODE OUT_FOLDER FILE...
 *
 * MODE "fsync": fdatasync of the file, then fsync of the folder (the
 * portable way); "range": the file's write-back waited for with
 * sync_file_range, then one fsync of the folder, which on ext4 commits the
 * journal with the file's data, size and name (the program's way there);
 * "batch": every file written first, then each one's data synced and the
 * folder once, the floor of many files made durable together (the disk's
 * write bandwidth rather than its sync latency).
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 4 || (strcmp(argv[1], "fsync") != 0 && strcmp(argv[1], "range") != 0 && strcmp(argv[1], "batch") != 0)) {
        fprintf(stderr, "usage: sync_floor fsync|range|batch OUT_FOLDER FILE...\n");
        return 2;
    }
    const int range = strcmp(argv[1], "range") == 0;
    const int batch = strcmp(argv[1], "batch") == 0;
    int* kept = batch ? calloc((size_t)argc, sizeof(int)) : NULL;
    if (batch) {
        /* Every file stays open until its sync. */
        struct rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
            limit.rlim_cur = limit.rlim_max;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
    }
    int folder = open(argv[2], O_RDONLY | O_DIRECTORY);
    if (folder < 0) {
        perror(argv[2]);
        return 1;
    }
    static char buffer[1 << 20];
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int written = 0;
    for (int i = 3; i < argc; ++i) {
        char name[32];
        snprintf(name, sizeof(name), "f%06d", i - 2);
        int in = open(argv[i], O_RDONLY);
        int out = openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0) {
            perror(argv[i]);
            return 1;
        }
        ssize_t n;
        while ((n = read(in, buffer, sizeof(buffer))) > 0)
            if (write(out, buffer, (size_t)n) != n) {
                perror(name);
                return 1;
            }
        if (batch) {
            close(in);
            kept[written++] = out;
            continue;
        }
        int synced =
            range ? sync_file_range(out, 0, 0,
                                    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER)
                  : fdatasync(out);
        if (synced != 0 || fsync(folder) != 0) {
            perror(name);
            return 1;
        }
        close(in);
        close(out);
        ++written;
    }
    if (batch) {
        for (int k = 0; k < written; ++k)
            if (fdatasync(kept[k]) != 0) {
                perror("fdatasync");
                return 1;
            }
        if (fsync(folder) != 0) {
            perror("fsync");
            return 1;
        }
        for (int k = 0; k < written; ++k) close(kept[k]);
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    printf("%.1f %d\n", (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6, written);
    return 0;
}
