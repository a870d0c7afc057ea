// Whole-process start-up timer for a window program under X11: starts the
// program, then polls the screen until the program's window shows page text
// (dark pixels in its content area) and prints the elapsed milliseconds.
//   first_paint_probe <timeout-ms> -- <program> [args...]
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xatom.h>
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

// Client-side decorations leave an invisible margin for the shadow around
// the window (black on a screen without a compositor); GTK names its size.
static void frame_extents(Display* d, Window win, long extents[4])
{
    extents[0] = extents[1] = extents[2] = extents[3] = 0;
    Atom type;
    int format;
    unsigned long count, rest;
    unsigned char* data = NULL;
    Atom name = XInternAtom(d, "_GTK_FRAME_EXTENTS", True);
    if (name == None) return;
    if (XGetWindowProperty(d, win, name, 0, 4, False, XA_CARDINAL, &type, &format, &count, &rest, &data) == Success &&
        data && count == 4 && format == 32) {
        for (int i = 0; i < 4; i++) extents[i] = ((long*)data)[i];
    }
    if (data) XFree(data);
}

// The largest mapped top-level window at least 600 pixels wide, without its
// shadow margin.
static int find_window(Display* d, Window root, int* x, int* y, int* w, int* h)
{
    Window r, p, *kids = NULL;
    unsigned n = 0;
    int found = 0;
    if (!XQueryTree(d, root, &r, &p, &kids, &n)) return 0;
    for (unsigned i = 0; i < n; i++) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable || a.width < 600) continue;
        long e[4]; // left, right, top, bottom
        frame_extents(d, kids[i], e);
        *x = a.x + (int)e[0]; *y = a.y + (int)e[2];
        *w = a.width - (int)(e[0] + e[1]); *h = a.height - (int)(e[2] + e[3]);
        found = 1;
    }
    if (kids) XFree(kids);
    return found;
}

// Page text: a dark pixel in the first lines of the window's left half, where
// neither a title bar (without title text) nor its buttons draw anything dark.
static int shows_text(Display* d, Window root, int x, int y, int w, int h)
{
    // A window that was mapped but not drawn yet is black all over.
    XImage* centre = XGetImage(d, root, x + w / 2, y + h / 2, 1, 1, AllPlanes, ZPixmap);
    if (!centre) return 0;
    unsigned long middle = XGetPixel(centre, 0, 0) & 0xffffff;
    XDestroyImage(centre);
    if (middle == 0) return 0;

    int top = 4, left = 4, rows = 180, cols = w < 600 ? w : 600;
    if (h < top + rows) return 0;
    XImage* img = XGetImage(d, root, x + left, y + top, cols - left, rows, AllPlanes, ZPixmap);
    if (!img) return 0;
    int dark = 0;
    for (int j = 0; j < rows && !dark; j++)
        for (int i = 0; i < cols - left; i++) {
            unsigned long px = XGetPixel(img, i, j);
            unsigned r = (px >> 16) & 255, g = (px >> 8) & 255, b = px & 255;
            if ((r * 299 + g * 587 + b * 114) / 1000 < 100) { dark = 1; break; }
        }
    XDestroyImage(img);
    return dark;
}

// Windows come and go while the screen is polled; a vanished one is no error.
static int ignore_x_error(Display* d, XErrorEvent* e)
{
    (void)d;
    (void)e;
    return 0;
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
    XSetErrorHandler(ignore_x_error);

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
