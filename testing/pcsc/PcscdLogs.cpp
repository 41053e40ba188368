/*
 * Keeps one record per pcscd run in a list guarded by a mutex, so that log text outlives the file
 * it came from. A run is added when it starts, and its file is copied into the record when it
 * stops, which has to happen while the file still exists. Reports read a running log from its file
 * and a stopped one from the copy, and print only what lies past the bytes already reported.
 */
#include "testing/pcsc/PcscdLogs.h"

#include <fstream>
#include <iterator>
#include <list>
#include <mutex>

namespace pcsc_harness {

namespace {

struct Run {
  const void* owner = nullptr;
  std::string path;
  bool running = true;
  std::string kept;      // the log as read at the run's end
  size_t reported = 0;   // bytes of the log already reported
};

struct Runs {
  std::mutex lock;
  std::list<Run> runs;
};

// Lives as long as the process: a pcscd held by a static object stops after other statics are gone.
Runs& all_runs() {
  static Runs* runs = new Runs;
  return *runs;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

void PcscdLogs::started(const void* run, const std::string& path) {
  Runs& runs = all_runs();
  std::lock_guard<std::mutex> guard(runs.lock);
  Run started;
  started.owner = run;
  started.path = path;
  runs.runs.push_back(started);
}

void PcscdLogs::stopped(const void* run) {
  Runs& runs = all_runs();
  std::lock_guard<std::mutex> guard(runs.lock);
  // An owner that starts again gets a further record; testing running keeps its earlier logs from
  // being overwritten.
  for (Run& r : runs.runs)
    if (r.owner == run && r.running) {
      r.kept = read_file(r.path);
      r.running = false;
    }
}

std::string PcscdLogs::report(size_t max_lines) {
  Runs& runs = all_runs();
  std::lock_guard<std::mutex> guard(runs.lock);
  std::string text;
  for (Run& r : runs.runs) {
    const std::string log = r.running ? read_file(r.path) : r.kept;
    if (log.size() <= r.reported) continue;
    text += "---- pcscd log " + r.path + (r.running ? " (running)" : " (stopped)") + ", last lines:\n" +
            tail(log.substr(r.reported), max_lines);
    if (text.back() != '\n') text += '\n';
    r.reported = log.size();
  }
  // Running records stay, so their reported offset carries over to the next call.
  runs.runs.remove_if([](const Run& r) { return !r.running; });
  return text;
}

void PcscdLogs::forget_stopped() {
  Runs& runs = all_runs();
  std::lock_guard<std::mutex> guard(runs.lock);
  runs.runs.remove_if([](const Run& r) { return !r.running; });
}

std::string PcscdLogs::tail(const std::string& text, size_t max_lines) {
  size_t at = text.size();
  if (at > 0 && text[at - 1] == '\n') --at;
  // Walks back over the newlines; the final one was stepped over above. For "a\nb\nc\n" and 2
  // lines, at goes from 5 down to 2 and "b\nc\n" is returned.
  for (size_t lines = 0; at > 0; --at)
    if (text[at - 1] == '\n' && ++lines == max_lines) break;
  return text.substr(at);
}

}  // namespace pcsc_harness
