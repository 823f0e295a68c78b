/* Waits until the screen stands still, instead of sleeping a fixed time:
   reads the root window's pixels every 100 ms and compares each picture with
   the first of the current still run. Pictures "differ" when at least 200
   pixels of the region differ (a caret or a small highlight does not count).

     xsettle still STILL MAX [WxH+X+Y]
       Waits until the region has not changed for STILL seconds; fails
       (status 1) when it still changes after MAX seconds. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

enum { kLeast = 200 };

typedef struct {
    int x, y, w, h;
} Area;

static Display* display;
static Window root;
static int screenW, screenH;

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void pause100ms(void)
{
    struct timespec t = {0, 100 * 1000000L};
    nanosleep(&t, NULL);
}

/* The screen is read through shared memory (MIT-SHM) when the server
   offers it: no copy of the picture through the socket. */
static XImage* shared;
static XShmSegmentInfo segment;

static void openShared(void)
{
    if (!XShmQueryExtension(display)) return;
    int screen = DefaultScreen(display);
    XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), (unsigned)DefaultDepth(display, screen),
                                    ZPixmap, NULL, &segment, (unsigned)screenW, (unsigned)screenH);
    if (!image) return;
    if (image->bits_per_pixel != 32) {
        XDestroyImage(image);
        return;
    }
    segment.shmid = shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * (size_t)image->height, IPC_CREAT | 0600);
    if (segment.shmid < 0) {
        XDestroyImage(image);
        return;
    }
    segment.shmaddr = image->data = shmat(segment.shmid, NULL, 0);
    segment.readOnly = False;
    /* Removed now: the segment goes away with the last detach. */
    if (segment.shmaddr == (char*)-1 || !XShmAttach(display, &segment)) {
        if (segment.shmaddr != (char*)-1) shmdt(segment.shmaddr);
        shmctl(segment.shmid, IPC_RMID, NULL);
        image->data = NULL;
        XDestroyImage(image);
        return;
    }
    XSync(display, False);
    shmctl(segment.shmid, IPC_RMID, NULL);
    shared = image;
}

static void closeShared(void)
{
    if (!shared) return;
    XShmDetach(display, &segment);
    XSync(display, False);
    shmdt(segment.shmaddr);
    shared->data = NULL;
    XDestroyImage(shared);
    shared = NULL;
}

/* The screen as 32-bit pixels (w * h), or NULL. */
static uint32_t* grab(void)
{
    XImage* image = NULL;
    if (shared) {
        if (XShmGetImage(display, root, shared, 0, 0, AllPlanes)) image = shared;
    } else {
        image = XGetImage(display, root, 0, 0, (unsigned)screenW, (unsigned)screenH, AllPlanes, ZPixmap);
    }
    if (!image) return NULL;
    uint32_t* pixels = malloc((size_t)screenW * (size_t)screenH * sizeof(uint32_t));
    if (pixels && image->bits_per_pixel == 32) {
        for (int y = 0; y < screenH; ++y) {
            const uint32_t* row = (const uint32_t*)(image->data + (size_t)y * (size_t)image->bytes_per_line);
            for (int x = 0; x < screenW; ++x) pixels[(size_t)y * (size_t)screenW + (size_t)x] = row[x] & 0xffffffu;
        }
    } else if (pixels) {
        for (int y = 0; y < screenH; ++y)
            for (int x = 0; x < screenW; ++x)
                pixels[(size_t)y * (size_t)screenW + (size_t)x] = (uint32_t)XGetPixel(image, x, y) & 0xffffffu;
    }
    if (image != shared) XDestroyImage(image);
    return pixels;
}

static int differ(const uint32_t* a, const uint32_t* b, Area r)
{
    int n = 0;
    for (int y = r.y; y < r.y + r.h; ++y) {
        const uint32_t* pa = a + (size_t)y * (size_t)screenW;
        const uint32_t* pb = b + (size_t)y * (size_t)screenW;
        for (int x = r.x; x < r.x + r.w; ++x)
            if (pa[x] != pb[x] && ++n >= kLeast) return 1;
    }
    return 0;
}

static int parseRegion(const char* text, Area* r)
{
    if (sscanf(text, "%dx%d+%d+%d", &r->w, &r->h, &r->x, &r->y) != 4) return 0;
    if (r->x < 0 || r->y < 0 || r->w <= 0 || r->h <= 0) return 0;
    if (r->x + r->w > screenW) r->w = screenW - r->x;
    if (r->y + r->h > screenH) r->h = screenH - r->y;
    return r->w > 0 && r->h > 0;
}

static int stillFor(double still, double most, Area r)
{
    double start = now();
    uint32_t* runStart = grab();
    double runSince = now();
    while (runStart && now() - start < most) {
        pause100ms();
        uint32_t* current = grab();
        if (!current) break;
        if (differ(runStart, current, r)) {
            free(runStart);
            runStart = current;
            runSince = now();
            continue;
        }
        free(current);
        if (now() - runSince >= still) {
            free(runStart);
            return 0;
        }
    }
    free(runStart);
    return 1;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: xsettle still STILL MAX [WxH+X+Y]\n");
        return 2;
    }
    display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "xsettle: no display\n");
        return 2;
    }
    root = DefaultRootWindow(display);
    screenW = DisplayWidth(display, DefaultScreen(display));
    screenH = DisplayHeight(display, DefaultScreen(display));
    openShared();
    int rc = 2;
    if (strcmp(argv[1], "still") == 0 && (argc == 4 || argc == 5)) {
        Area r = {0, 0, screenW, screenH};
        if (argc == 5 && !parseRegion(argv[4], &r)) {
            fprintf(stderr, "xsettle: bad region %s\n", argv[4]);
        } else {
            rc = stillFor(atof(argv[2]), atof(argv[3]), r);
        }
    } else {
        fprintf(stderr, "xsettle: bad arguments\n");
    }
    closeShared();
    XCloseDisplay(display);
    return rc;
}
