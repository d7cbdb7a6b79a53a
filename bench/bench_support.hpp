// What the benchmarks measure with: wall time, the process's memory
// figures, running the main loop until a state holds, medians.
#pragma once

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace bench {

using Steady = std::chrono::steady_clock;

inline double msSince(Steady::time_point t) {
  return std::chrono::duration<double, std::milli>(Steady::now() - t).count();
}

// A kB figure of /proc/self/status ("VmRSS:", "VmHWM:", "RssAnon:"); -1
// when it is not there.
inline long statusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

// Runs the main loop until `done` holds; false when `limitMs` passed first.
// A wake-up at the limit bounds the wait itself: with nothing else due, a
// turn could otherwise sleep until the next timer of the program's (a
// minute away) comes due.
inline bool pumpUntil(const std::function<bool()>& done, int limitMs = 10000) {
  const auto start = Steady::now();
  const guint limit = g_timeout_add(
      static_cast<guint>(limitMs), [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool reached = true;
  while (!done()) {
    if (msSince(start) > limitMs) {
      reached = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(limit);
  return reached;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

}  // namespace bench
