/* Starts a program and watches one pixel of the X display until it has shown
 * the same colour (not the empty view's white) for a while. Prints "pid N" at once, then "paint_ms M": the
 * time from the program's start until the pixel first took the colour it
 * settled on, i.e. the first paint of the page there. The program is left
 * running for the caller to measure and end. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: paint_watch X Y SETTLE_MS PROGRAM [ARGS...]\n");
    return 2;
  }
  int x = atoi(argv[1]), y = atoi(argv[2]);
  double settle = atof(argv[3]);
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) return 3;
  Window root = DefaultRootWindow(dpy);
  XImage* img = XGetImage(dpy, root, x, y, 1, 1, AllPlanes, ZPixmap);
  unsigned long before = XGetPixel(img, 0, 0);
  XDestroyImage(img);

  double t0 = now_ms();
  pid_t pid = fork();
  if (pid == 0) {
    /* Nothing of ours may keep the caller's pipes (or locks) open. */
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    close_range(3, ~0U, 0);
    execvp(argv[4], argv + 4);
    _exit(127);
  }
  printf("pid %d\n", (int)pid);
  fflush(stdout);

  unsigned long colour = before;
  double since = t0;
  const double give_up = t0 + 30000;
  for (;;) {
    double t = now_ms();
    img = XGetImage(dpy, root, x, y, 1, 1, AllPlanes, ZPixmap);
    unsigned long c = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    if (c != colour) {
      colour = c;
      since = t;
    } else if (colour != before && (colour & 0xffffff) != 0xffffff && t - since >= settle) {
      /* white is the empty web view, not the page */
      break;
    }
    if (t > give_up) {
      printf("paint_ms -1\n");
      return 1;
    }
    usleep(2000);
  }
  printf("paint_ms %.1f\n", since - t0);
  return 0;
}
