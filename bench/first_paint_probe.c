// Whole-process start-up timer for a window program under X11: starts the
// program, then polls the screen until the program's window shows page text
// (dark pixels in its content area) and prints the elapsed milliseconds.
//   first_paint_probe <timeout-ms> -- <program> [args...]
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The largest mapped top-level window at least 600 pixels wide.
static int find_window(Display* d, Window root, int* x, int* y, int* w, int* h)
{
    Window r, p, *kids = NULL;
    unsigned n = 0;
    int found = 0;
    if (!XQueryTree(d, root, &r, &p, &kids, &n)) return 0;
    for (unsigned i = 0; i < n; i++) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable || a.width < 600) continue;
        *x = a.x; *y = a.y; *w = a.width; *h = a.height;
        found = 1;
    }
    if (kids) XFree(kids);
    return found;
}

// Page text: a dark pixel below the title bar, in the page's first lines.
static int shows_text(Display* d, Window root, int x, int y, int w, int h)
{
    int top = 60, rows = 120, cols = w < 600 ? w : 600;
    if (h < top + rows) return 0;
    XImage* img = XGetImage(d, root, x, y + top, cols, rows, AllPlanes, ZPixmap);
    if (!img) return 0;
    int dark = 0;
    for (int j = 0; j < rows && !dark; j++)
        for (int i = 0; i < cols; i++) {
            unsigned long px = XGetPixel(img, i, j);
            unsigned r = (px >> 16) & 255, g = (px >> 8) & 255, b = px & 255;
            if ((r * 299 + g * 587 + b * 114) / 1000 < 100) { dark = 1; break; }
        }
    XDestroyImage(img);
    return dark;
}

int main(int argc, char** argv)
{
    if (argc < 4 || strcmp(argv[2], "--") != 0) {
        fprintf(stderr, "usage: %s <timeout-ms> -- <program> [args...]\n", argv[0]);
        return 2;
    }
    double timeout = atof(argv[1]);
    Display* d = XOpenDisplay(NULL);
    if (!d) { fprintf(stderr, "no X display\n"); return 2; }
    Window root = DefaultRootWindow(d);

    double start = now_ms();
    pid_t child = fork();
    if (child == 0) {
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    int x, y, w, h, status = 1;
    while (now_ms() - start < timeout) {
        if (waitpid(child, NULL, WNOHANG) == child) { fprintf(stderr, "program ended early\n"); return 1; }
        if (find_window(d, root, &x, &y, &w, &h) && shows_text(d, root, x, y, w, h)) {
            printf("%.1f\n", now_ms() - start);
            status = 0;
            break;
        }
        usleep(2000);
    }
    if (status) fprintf(stderr, "no page text within %.0f ms\n", timeout);
    kill(child, SIGTERM);
    waitpid(child, NULL, 0);
    XCloseDisplay(d);
    return status;
}
