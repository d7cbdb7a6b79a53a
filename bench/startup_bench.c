/* Exec to the first mapped top-level window of a program against a bare
 * gtkmm window, run in alternating pairs in the same session so that the
 * machine's load weighs on both alike, and the resident memory of each at
 * its first map and once its first page has settled.
 * Usage: startup_bench PAIRS BARE_PROGRAM PROGRAM [ARGS...]
 * Needs an X display (Xvfb is fine). Prints one line per run, the median of
 * each and the ratio of the medians. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_PAIRS 100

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

static double median(const double* v, int n) {
  double s[MAX_PAIRS];
  memcpy(s, v, n * sizeof *v);
  qsort(s, n, sizeof *s, cmp);
  return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

struct run {
  double map_ms;
  double map_rss_mb;
  double settled_rss_mb;
};

/* One start of `argv`: the time to the first window mapped on the root and
 * the resident memory read at once then and again 1.5 s later. */
static struct run start_once(Display* dpy, char** argv) {
  struct run r = {-1, -1, -1};
  Window root = DefaultRootWindow(dpy);
  XSync(dpy, True);
  double t0 = now_ms();
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv);
    _exit(127);
  }
  while (r.map_ms < 0 && now_ms() - t0 < 20000) {
    if (!XPending(dpy)) {
      usleep(100);
      continue;
    }
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify && ev.xmap.event == root) {
      r.map_ms = now_ms() - t0;
      r.map_rss_mb = rss_kb(pid) / 1024.0;
    }
  }
  usleep(1500 * 1000); /* let the first page settle before measuring again */
  r.settled_rss_mb = rss_kb(pid) / 1024.0;
  kill(pid, SIGTERM);
  waitpid(pid, NULL, 0);
  return r;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s PAIRS BARE_PROGRAM PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  int pairs = atoi(argv[1]);
  if (pairs < 1 || pairs > MAX_PAIRS) pairs = 21;
  char* bare_argv[] = {argv[2], NULL};
  char** program_argv = argv + 3;
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "no X display\n");
    return 2;
  }
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);

  double bare_ms[MAX_PAIRS], prog_ms[MAX_PAIRS];
  double bare_map_rss[MAX_PAIRS], prog_map_rss[MAX_PAIRS];
  double bare_settled_rss[MAX_PAIRS], prog_settled_rss[MAX_PAIRS];
  int failed = 0;
  for (int p = 0; p < pairs; ++p) {
    /* Which of the two goes first alternates too, so neither always runs
     * with the other's pages still warm. */
    struct run a, b;
    if (p % 2 == 0) {
      a = start_once(dpy, bare_argv);
      b = start_once(dpy, program_argv);
    } else {
      b = start_once(dpy, program_argv);
      a = start_once(dpy, bare_argv);
    }
    if (a.map_ms < 0 || b.map_ms < 0) ++failed;
    bare_ms[p] = a.map_ms;
    prog_ms[p] = b.map_ms;
    bare_map_rss[p] = a.map_rss_mb;
    prog_map_rss[p] = b.map_rss_mb;
    bare_settled_rss[p] = a.settled_rss_mb;
    prog_settled_rss[p] = b.settled_rss_mb;
    printf(
        "pair %2d: first map %.1f ms bare, %.1f ms program; resident at map %.1f / %.1f MB, settled %.1f / %.1f MB\n",
        p + 1, a.map_ms, b.map_ms, a.map_rss_mb, b.map_rss_mb, a.settled_rss_mb, b.settled_rss_mb);
    fflush(stdout);
  }
  XCloseDisplay(dpy);
  if (failed) {
    printf("%d of %d pairs had a start without a mapped window\n", failed, pairs);
    return 1;
  }
  double mb = median(bare_ms, pairs), mp = median(prog_ms, pairs);
  printf("median first map: %.1f ms bare, %.1f ms program over %d alternating pairs: ratio %.3f\n", mb, mp, pairs,
         mp / mb);
  printf("median resident at first map: %.1f MB bare, %.1f MB program\n", median(bare_map_rss, pairs),
         median(prog_map_rss, pairs));
  printf("median resident once settled: %.1f MB bare, %.1f MB program\n", median(bare_settled_rss, pairs),
         median(prog_settled_rss, pairs));
  return 0;
}
