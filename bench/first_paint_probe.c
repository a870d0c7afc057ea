// Whole-process start-up timer for a window program under X11: starts the
// program, then polls the screen until the program's window shows page text
// at the top left of its page, below the window's own bars (where the picker's
// heading is; the boot screen's text is centred) and prints the elapsed
// milliseconds.
// Text is told by its contrast with the page's own background, in a light or
// a dark theme alike, so a blank page of either colour never counts.
//   first_paint_probe [--backgrounds] [--band TOP,ROWS[,LEFT,COLS]] <timeout-ms> -- <program> [args...]
// With --band the text is looked for in ROWS pixel rows beginning TOP pixels
// below the page's top, and in COLS columns beginning LEFT pixels from the
// content's left edge (where a list's first row stands), instead of in the
// page's first lines.
// With --backgrounds a second line lists the page backgrounds the window
// showed, in order, from its first drawn frame to the text ("#rrggbb ..."):
// one colour when the start has no flash. With --phases the one line reads
// "mapped M drawn D text T": the milliseconds to the window being mapped, to
// its first drawn frame and to the text.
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

// The process that owns a window, as the toolkit names it (0 when unnamed).
static long window_pid(Display* d, Window win)
{
    Atom type;
    int format;
    unsigned long count, rest;
    unsigned char* data = NULL;
    long pid = 0;
    Atom name = XInternAtom(d, "_NET_WM_PID", True);
    if (name == None) return 0;
    if (XGetWindowProperty(d, win, name, 0, 1, False, XA_CARDINAL, &type, &format, &count, &rest, &data) == Success &&
        data && count == 1 && format == 32)
        pid = ((long*)data)[0];
    if (data) XFree(data);
    return pid;
}

// The largest mapped top-level window of the started program at least 600
// pixels wide, without its shadow margin. Other programs' windows on the same
// display (tests running beside this one) never count.
static pid_t program_pid;
static int find_window(Display* d, Window root, int* x, int* y, int* w, int* h)
{
    Window r, p, *kids = NULL;
    unsigned n = 0;
    int found = 0;
    if (!XQueryTree(d, root, &r, &p, &kids, &n)) return 0;
    for (unsigned i = 0; i < n; i++) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable || a.width < 600) continue;
        if (window_pid(d, kids[i]) != (long)program_pid) continue;
        long e[4]; // left, right, top, bottom
        frame_extents(d, kids[i], e);
        *x = a.x + (int)e[0]; *y = a.y + (int)e[2];
        *w = a.width - (int)(e[0] + e[1]); *h = a.height - (int)(e[2] + e[3]);
        found = 1;
    }
    if (kids) XFree(kids);
    return found;
}

static unsigned luma(unsigned long px)
{
    unsigned r = (px >> 16) & 255, g = (px >> 8) & 255, b = px & 255;
    return (r * 299 + g * 587 + b * 114) / 1000;
}

// The page's background: a pixel near the bottom right corner of the
// content, where no screen draws anything. 0 while the window is not drawn
// yet (a mapped window that was never drawn is black all over).
static unsigned long background_of(Display* d, Window root, int x, int y, int w, int h)
{
    XImage* corner = XGetImage(d, root, x + w - 12, y + h - 12, 1, 1, AllPlanes, ZPixmap);
    if (!corner) return 0;
    unsigned long background = XGetPixel(corner, 0, 0) & 0xffffff;
    XDestroyImage(corner);
    return background;
}

// Where the page begins inside the content area: the row below the lowest
// pixel, in the column of the background pixel, that differs from the page's
// background. Above it sit the window's own bars (a header bar, a menu bar
// and its bottom border), whose text is not page text: a menu bar drawn on a
// surface of the page's colour would otherwise count as the page's first text.
// -1 when the column cannot be read.
static int page_top(Display* d, Window root, int x, int y, int w, int h, unsigned long background)
{
    XImage* column = XGetImage(d, root, x + w - 12, y, 1, h - 12, AllPlanes, ZPixmap);
    if (!column) return -1;
    int top = 0;
    for (int j = h - 13; j >= 0; j--)
        if ((XGetPixel(column, 0, j) & 0xffffff) != background) {
            top = j + 1;
            break;
        }
    XDestroyImage(column);
    return top;
}

static int band_top = 0, band_rows = 180, band_left = 8, band_cols = 0;

// Page text: a pixel in the page's first lines (or the band asked for), in
// the window's left half, that stands out from the page's background.
static int shows_text(Display* d, Window root, int x, int y, int w, int h, unsigned long background)
{
    if (background == 0) return 0;
    unsigned ground = luma(background);
    int top = page_top(d, root, x, y, w, h, background);
    if (top < 0) return 0;
    top += 4 + band_top;
    // The window's own border, a few pixels wide, is not page text either.
    int left = band_left, rows = band_rows, cols = band_cols ? band_left + band_cols : (w < 600 ? w : 600);
    if (cols > w || cols <= left) return 0;
    if (h < top + rows) return 0;
    XImage* img = XGetImage(d, root, x + left, y + top, cols - left, rows, AllPlanes, ZPixmap);
    if (!img) return 0;
    // Text covers a small part of its lines. A region that stands out
    // nearly everywhere is not text but a frame drawn in parts: the page's
    // new background already in the corner, the window's old one still here.
    long standing_out = 0, all = (long)rows * (cols - left);
    for (int j = 0; j < rows; j++)
        for (int i = 0; i < cols - left; i++) {
            unsigned l = luma(XGetPixel(img, i, j));
            if ((l > ground ? l - ground : ground - l) >= 100) standing_out++;
        }
    XDestroyImage(img);
    return standing_out > 0 && standing_out * 5 < all;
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
    int backgrounds = argc > 1 && strcmp(argv[1], "--backgrounds") == 0;
    if (backgrounds) {
        argv++;
        argc--;
    }
    int phases = argc > 1 && strcmp(argv[1], "--phases") == 0;
    if (phases) {
        argv++;
        argc--;
    }
    if (argc > 2 && strcmp(argv[1], "--band") == 0) {
        int read = sscanf(argv[2], "%d,%d,%d,%d", &band_top, &band_rows, &band_left, &band_cols);
        if ((read != 2 && read != 4) || band_top < 0 || band_rows < 8 || band_left < 8 || (read == 4 && band_cols < 8)) {
            fprintf(stderr, "--band takes TOP,ROWS or TOP,ROWS,LEFT,COLS in pixels\n");
            return 2;
        }
        argv += 2;
        argc -= 2;
    }
    if (argc < 4 || strcmp(argv[2], "--") != 0) {
        fprintf(stderr, "usage: %s [--backgrounds] [--phases] [--band TOP,ROWS[,LEFT,COLS]] <timeout-ms> -- <program> [args...]\n", argv[0]);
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
    program_pid = child;
    int x, y, w, h, status = 1;
    unsigned long seen[16];
    int seen_count = 0;
    double mapped = -1, drawn = -1;
    while (now_ms() - start < timeout) {
        if (waitpid(child, NULL, WNOHANG) == child) { fprintf(stderr, "program ended early\n"); return 1; }
        if (!find_window(d, root, &x, &y, &w, &h)) {
            usleep(2000);
            continue;
        }
        if (mapped < 0) mapped = now_ms() - start;
        unsigned long background = background_of(d, root, x, y, w, h);
        if (background != 0 && drawn < 0) drawn = now_ms() - start;
        if (background != 0 && (seen_count == 0 || seen[seen_count - 1] != background) && seen_count < 16)
            seen[seen_count++] = background;
        if (shows_text(d, root, x, y, w, h, background)) {
            if (phases) printf("mapped %.1f drawn %.1f text %.1f\n", mapped, drawn, now_ms() - start);
            else printf("%.1f\n", now_ms() - start);
            if (backgrounds) {
                for (int i = 0; i < seen_count; i++) printf("%s#%06lx", i ? " " : "", seen[i]);
                printf("\n");
            }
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
