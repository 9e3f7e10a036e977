// A one-line progress report on stderr for work that can take seconds:
// shown only when stderr is a terminal, silent otherwise (logs, pipes, tests).
#pragma once
#include <chrono>
#include <string>

namespace output {

class Progress {
 public:
  // `what` names the work and `unit` what is counted ("frames").
  Progress(std::string what, std::string unit, int total);
  // Clears the line, so the command's own messages start clean.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // `done` of the total are finished; redraws at most ten times a second.
  void update(int done);
  // Whether anything is shown at all.
  bool shown() const { return shown_; }

 private:
  std::string what_, unit_;
  int total_;
  bool shown_;
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace output
