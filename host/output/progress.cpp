/*
 * Draws a single self-overwriting status line on stderr, throttled by time, and erases it when
 * destroyed; when stderr is not a terminal, nothing is ever written.
 */
#include "host/output/progress.h"

#include <unistd.h>

#include <cstdio>

namespace output {

Progress::Progress(std::string what, std::string unit, int total)
    : what_(std::move(what)),
      unit_(std::move(unit)),
      total_(total),
      shown_(isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

Progress::~Progress() {
  if (shown_) std::fputs("\r\033[K", stderr);
}

void Progress::update(int done) {
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  // A call with done at or past the total always draws, so "10 of 10" appears even 30 ms after the
  // last redraw.
  if (done < total_ && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  std::fprintf(stderr, "\r\033[K%s: %d of %d %s, %.1f s", what_.c_str(), done, total_, unit_.c_str(), elapsed);
  std::fflush(stderr);
}

}  // namespace output
