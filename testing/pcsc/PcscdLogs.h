// The logs of this process's pcscd runs, kept past each run's end (the harness removes pcscd's
// folder at stop), so that a failing test or command can print what pcscd said meanwhile.
#pragma once

#include <cstddef>
#include <string>

namespace pcsc_harness {

class PcscdLogs {
 public:
  // A run began writing its log to the file; the run is known by its owner.
  static void started(const void* run, const std::string& path);
  // The run ends: its log is read once more and kept.
  static void stopped(const void* run);
  // The last lines (at most max_lines each) of what each run logged since the last report, under a
  // heading per run; "" when there is nothing new. Stopped runs are forgotten once reported.
  static std::string report(size_t max_lines);
  // Forgets the runs that have stopped, reported or not (a new test begins).
  static void forget_stopped();
  // The last max_lines lines of a text.
  static std::string tail(const std::string& text, size_t max_lines);
};

}  // namespace pcsc_harness
