// sim_token: runs a simulated token from a profile and connects it to a vpcd reader.
//
//   sim_token [--profile FILE] [--faults FILE] [--host HOST] [--port PORT] [--reconnect]
//
// SIGUSR1 takes the token out of the reader, SIGUSR2 puts it (back) in, also after a removal by the
// fault script; SIGINT/SIGTERM end the program. Without --reconnect the program ends when the
// reader drops the connection; with it, the connection is made again.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "testing/token/SimToken.h"
#include "testing/token/VpcdClient.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_remove = 0;
volatile std::sig_atomic_t g_insert = 0;

void on_signal(int sig) {
  if (sig == SIGUSR1) g_remove = 1;
  else if (sig == SIGUSR2) g_insert = 1;
  else g_stop = 1;
}

int usage() {
  std::cerr << "usage: sim_token [--profile FILE] [--faults FILE] [--host HOST] [--port PORT] [--reconnect]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string profile, faults, host = "127.0.0.1";
  long port = 35963;
  bool reconnect = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (arg == "--profile") profile = value();
    else if (arg == "--faults") faults = value();
    else if (arg == "--host") host = value();
    else if (arg == "--port") port = std::strtol(value().c_str(), nullptr, 10);
    else if (arg == "--reconnect") reconnect = true;
    else return usage();
  }
  if (port <= 0 || port > 65535) return usage();

  sim_token::SimToken token;
  try {
    if (!profile.empty()) token.load_profile(profile);
    if (!faults.empty()) {
      std::ifstream in(faults);
      if (!in) throw std::invalid_argument("cannot read fault script " + faults);
      std::stringstream text;
      text << in.rdbuf();
      token.fault_script(text.str());
    }
  } catch (const std::exception& e) {
    std::cerr << "sim_token: " << e.what() << "\n";
    return 1;
  }

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGUSR1, on_signal);
  std::signal(SIGUSR2, on_signal);

  sim_token::VpcdClient client(token, host, static_cast<uint16_t>(port));
  bool must_connect = true;   // at start and after each insertion
  while (!g_stop) {
    if (g_remove) {
      g_remove = 0;
      token.remove();
      client.stop();
    }
    if (g_insert) {
      g_insert = 0;
      client.stop();
      token.insert();
      must_connect = true;
    }
    if (token.present() && !client.connected()) {
      if (must_connect || reconnect) {
        if (client.start(1000)) {
          must_connect = false;
          std::cout << "sim_token: connected to " << host << ":" << port << std::endl;
        } else if (!reconnect) {
          std::cerr << "sim_token: no vpcd reader at " << host << ":" << port << "\n";
          return 1;
        }
      } else {
        break;   // the reader went away
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  client.stop();
  return 0;
}
