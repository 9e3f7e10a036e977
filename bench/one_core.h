// Benchmarks run on one core, whichever the process started on, so that a
// pair compared in one run meets the same caches and clock (children, such
// as a gaugehost started by the benchmark, inherit it).
#pragma once
#include <sched.h>

inline void stay_on_one_core() {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof one, &one);
}
