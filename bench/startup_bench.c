/* Time from exec to the first mapped top-level window of a program, and its
 * resident memory once shown. Usage: startup_bench RUNS PROGRAM [ARGS...]
 * Needs an X display (Xvfb is fine). Prints one line per run and the median. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static long rss_kb(pid_t pid) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  long kb = -1;
  while (fgets(line, sizeof line, f))
    if (strncmp(line, "VmRSS:", 6) == 0) kb = strtol(line + 6, NULL, 10);
  fclose(f);
  return kb;
}

static int cmp(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s RUNS PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  int runs = atoi(argv[1]);
  if (runs < 1 || runs > 50) runs = 5;
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "no X display\n");
    return 2;
  }
  Window root = DefaultRootWindow(dpy);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  double times[50];
  long rss[50];
  for (int r = 0; r < runs; ++r) {
    XSync(dpy, True);
    double t0 = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
      execv(argv[2], argv + 2);
      _exit(127);
    }
    double t1 = -1;
    while (t1 < 0) {
      if (now_ms() - t0 > 20000) break;
      if (!XPending(dpy)) {
        usleep(200);
        continue;
      }
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == MapNotify && ev.xmap.event == root) t1 = now_ms();
    }
    usleep(1500 * 1000); /* let the first page settle before measuring memory */
    rss[r] = rss_kb(pid);
    kill(pid, SIGTERM);
    waitpid(pid, NULL, 0);
    times[r] = t1 < 0 ? -1 : t1 - t0;
    printf("run %d: first map %.1f ms, resident %ld KiB\n", r + 1, times[r], rss[r]);
    fflush(stdout);
  }
  qsort(times, runs, sizeof times[0], cmp);
  printf("median first map: %.1f ms over %d runs\n", times[runs / 2], runs);
  XCloseDisplay(dpy);
  return 0;
}
