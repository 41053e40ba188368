// pcscd_harness: runs pcscd with a private vpcd reader for a command, or until stopped.
//
//   pcscd_harness [--port N] [--stop-foreign] [--debug] [--token PROFILE [--token PROFILE]]
//                 [-- COMMAND ARGS...]
//
// Each --token puts a simulated token from the profile in the next slot of the reader.
// With a command: starts pcscd, runs the command with PCSCD_HARNESS_PORT, PCSCD_HARNESS_READER and
// PCSCD_HARNESS_PID (pcscd's) set, stops pcscd and exits with the command's status. Without one: prints "READY <port> <reader>"
// and serves until SIGINT or SIGTERM. pcscd is stopped on every way out. A command that fails is
// followed by the last lines of pcscd's log.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "testing/pcsc/Pcscd.h"
#include "testing/pcsc/PcscdLogs.h"
#include "testing/pcsc/SimTokenReader.h"

namespace {

constexpr size_t kLogLines = 80;

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

int usage() {
  std::cerr << "usage: pcscd_harness [--port N] [--stop-foreign] [--debug] [--token PROFILE]... [-- COMMAND ARGS...]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  pcsc_harness::PcscdOptions options;
  std::vector<char*> command;
  std::vector<std::string> profiles;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      long port = std::strtol(argv[++i], nullptr, 10);
      if (port <= 0 || port > 65535) return usage();
      options.port = static_cast<uint16_t>(port);
    } else if (arg == "--stop-foreign") {
      options.stop_foreign = true;
    } else if (arg == "--token" && i + 1 < argc) {
      profiles.push_back(argv[++i]);
      if (profiles.size() > 2) return usage();
    } else if (arg == "--debug") {
      options.debug = true;
    } else if (arg == "--") {
      command.assign(argv + i + 1, argv + argc);
      break;
    } else {
      return usage();
    }
  }

  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  pcsc_harness::SimTokenReader reader(options);
  pcsc_harness::Pcscd& pcscd = reader.pcscd();
  try {
    reader.start();
    for (size_t slot = 0; slot < profiles.size(); ++slot) {
      reader.token(static_cast<int>(slot)).load_profile(profiles[slot]);
      if (!reader.insert(static_cast<int>(slot)))
        throw std::runtime_error("the token of " + profiles[slot] + " did not appear in the reader");
    }
  } catch (const std::exception& e) {
    reader.stop();
    std::cerr << "pcscd_harness: " << e.what() << "\n" << pcsc_harness::PcscdLogs::report(kLogLines);
    return 1;
  }
  setenv("PCSCD_HARNESS_PORT", std::to_string(pcscd.port()).c_str(), 1);
  setenv("PCSCD_HARNESS_READER", pcscd.reader_name().c_str(), 1);
  setenv("PCSCD_HARNESS_PID", std::to_string(pcscd.pid()).c_str(), 1);

  if (command.empty()) {
    std::cout << "READY " << pcscd.port() << " " << pcscd.reader_name() << std::endl;
    while (!g_stop) pause();
    reader.stop();
    return 0;
  }
  command.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    execvp(command[0], command.data());
    std::cerr << "pcscd_harness: cannot run " << command[0] << "\n";
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (g_stop) kill(child, SIGTERM);
  }
  reader.stop();
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (code != 0)
    std::cerr << "pcscd_harness: " << command[0] << " ended with status " << code << "\n"
              << pcsc_harness::PcscdLogs::report(kLogLines);
  return code;
}
