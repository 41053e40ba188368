// The helper double "TarnCertComProcess.exe": reads "helper.conf" beside itself (mode=answer|empty|
// 500|stall|refuse, port=N, body=text, exit_after_ms=N), serves the probe on 127.0.0.1:port and appends
// "start <pid>", "request <body>" and "exit <pid>" lines to "helper-events.log" beside itself.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "testing/helper/FakeHelperServer.h"
#include "testing/helper/HelperEvents.h"

namespace {

// Goes by the running executable, not the working directory: "/tmp/a/helper" gives "/tmp/a".
// readlink adds no terminator, hence the explicit length.
std::string Folder() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string text(path, length > 0 ? static_cast<size_t>(length) : 0);
  return text.substr(0, text.rfind('/'));
}

void Event(const std::string& folder, const std::string& line) {
  // O_APPEND with one write per line keeps processes that share the log from overwriting each
  // other.
  int fd = open((folder + "/" + fakehelper::kHelperEventsFile).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  (void)!write(fd, text.data(), text.size());
  close(fd);
}

// The handler only sets a flag; the loop in main polls it and does the clean-up, which is not fit
// for a signal handler.
volatile sig_atomic_t g_exit = 0;
void OnSignal(int) { g_exit = 1; }

}  // namespace

int main() {
  std::string folder = Folder();
  std::map<std::string, std::string> conf;
  std::ifstream in(folder + "/helper.conf");
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    // Splits at the first '=', so "body=a=b" keeps "a=b"; a repeated key takes its last value.
    if (eq != std::string::npos) conf[line.substr(0, eq)] = line.substr(eq + 1);
  }
  fakehelper::Mode mode = fakehelper::Mode::kAnswer;
  fakehelper::ParseMode(conf["mode"], &mode);
  int port = std::atoi(conf.count("port") ? conf["port"].c_str() : "58000");
  // A missing key gives 0, which means running until SIGTERM.
  long exitAfter = std::atol(conf["exit_after_ms"].c_str());

  // Installed before the start line is logged, so whoever reads the process ID there can already
  // ask for an orderly exit.
  signal(SIGTERM, OnSignal);
  Event(folder, "start " + std::to_string(getpid()));
  fakehelper::FakeHelperServer server;
  server.SetMode(mode);
  if (conf.count("body")) server.SetBody(conf["body"]);
  server.OnRequest([&](const fakeserver::RecordedRequest& request) { Event(folder, "request " + request.body); });
  // In refuse mode nothing listens, so the system itself turns connections away.
  if (mode != fakehelper::Mode::kRefuse && !server.Start(static_cast<unsigned short>(port), 5000)) {
    Event(folder, "bind-failed " + std::to_string(getpid()));
    return 2;
  }
  auto begin = std::chrono::steady_clock::now();
  while (!g_exit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (exitAfter > 0 && std::chrono::steady_clock::now() - begin >= std::chrono::milliseconds(exitAfter)) break;
  }
  // Joins the server's thread first, so no request line can follow the exit line.
  server.Stop();
  Event(folder, "exit " + std::to_string(getpid()));
  return 0;
}
