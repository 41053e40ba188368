#include "testing/pcsc/Pcscd.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/pcsc/PcscClient.h"
#include "testing/pcsc/PcscdLock.h"
#include "testing/pcsc/PcscdLogs.h"

namespace pcsc_harness {

namespace {

constexpr const char* kRunDir = "/run/pcscd";

// A connection to the socket, or -1 when nothing answers on it.
int connect_socket(const char* path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  close(fd);
  return -1;
}

bool socket_answers(const char* path) {
  const int fd = connect_socket(path);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

pid_t read_pid_file() {
  std::ifstream in(std::string(kRunDir) + "/pcscd.pid");
  long pid = 0;
  return (in >> pid) && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

std::string proc_folder(pid_t pid) { return "/proc/" + std::to_string(pid); }

// The mount namespace of the process whose /proc folder is given; "" when it cannot be read (a
// process of another user, a zombie).
std::string mount_namespace(const std::string& proc) {
  char link[64] = {};
  const ssize_t n = readlink((proc + "/ns/mnt").c_str(), link, sizeof link - 1);
  return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
}

// A pcscd in this process's mount namespace: it sees this process's /run/pcscd, so it may be told
// to stop. A pcscd of another mount namespace (another container's, another test run's) never is.
bool pcscd_here(pid_t pid) {
  const std::string own = mount_namespace("/proc/self");
  return Pcscd::is_pcscd(pid) && !own.empty() && mount_namespace(proc_folder(pid)) == own;
}

// Whether the pcscd keeps its socket in this process's /run/pcscd, as its root shows it: false only
// when both folders can be read and differ (a pcscd in a chroot of its own).
bool same_socket_folder(pid_t pid) {
  struct stat theirs {}, ours {};
  if (stat((proc_folder(pid) + "/root" + kRunDir).c_str(), &theirs) != 0 || stat(kRunDir, &ours) != 0)
    return true;
  return theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino;
}

// A pcscd that serves this process's socket, or is on its way there or out, even while the socket
// does not answer: one in this mount namespace with this process's socket folder.
pid_t find_pcscd_process() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pcscd_here(pid) && same_socket_folder(pid)) return pid;
  }
  return 0;
}

bool wait_exit(pid_t pid, int timeout_ms, bool own_child) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (own_child) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return true;
    } else if (kill(pid, 0) != 0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace

const char* Pcscd::socket_path() {
  const char* custom = std::getenv("PCSCLITE_CSOCK_NAME");
  return custom && *custom ? custom : "/run/pcscd/pcscd.comm";
}

bool Pcscd::is_pcscd(pid_t pid) {
  std::ifstream comm(proc_folder(pid) + "/comm");
  std::string command;
  return pid > 0 && std::getline(comm, command) && command == "pcscd";
}

pid_t Pcscd::socket_server() {
  const int fd = connect_socket(socket_path());
  if (fd < 0) return 0;
  ucred peer{};
  socklen_t len = sizeof peer;
  const bool told = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0;
  close(fd);
  if (!told || peer.pid <= 0) return -1;  // a server outside this pid namespace
  if (is_pcscd(peer.pid)) return peer.pid;
  // A socket that another process made for pcscd (socket activation): pcscd's pid file names it.
  const pid_t pid = read_pid_file();
  return pid ? pid : -1;
}

pid_t Pcscd::foreign_pcscd() {
  const pid_t process = find_pcscd_process();
  return process ? process : socket_server();
}

namespace {

// Binds a loopback TCP socket to the port (0: any) and returns the port bound, or 0.
uint16_t bind_probe(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  socklen_t len = sizeof addr;
  uint16_t bound = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    bound = ntohs(addr.sin_port);
  close(fd);
  return bound;
}

// The first port the kernel hands out for connections and binds to port 0; ports below it are taken
// only by those who ask for them.
uint16_t ephemeral_low() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned low = 0;
  return (in >> low) && low > 2048 && low <= 65535 ? static_cast<uint16_t>(low) : 32768;
}

// vpcd could not listen on its port (taken between the probe and pcscd's start).
bool port_taken(const std::string& log) { return log.find("Address already in use") != std::string::npos; }

class PortTaken : public PcscdError {
 public:
  using PcscdError::PcscdError;
};

}  // namespace

// vpcd listens on the port and the next one (its second slot), so both must be free. The pair lies
// below the ephemeral range, so that sockets other tests open meanwhile do not take it.
uint16_t Pcscd::free_port() {
  const uint16_t high = ephemeral_low();
  const uint16_t low = high > 12288 ? static_cast<uint16_t>(high - 10240) : 2048;
  std::random_device seed;
  std::uniform_int_distribution<unsigned> pick(low, high - 2u);
  for (int attempt = 0; attempt < 50; ++attempt) {
    const uint16_t port = static_cast<uint16_t>(pick(seed));
    if (bind_probe(port) && bind_probe(static_cast<uint16_t>(port + 1))) return port;
  }
  throw PcscdError("no free TCP port pair for the vpcd reader");
}

Pcscd::Pcscd(PcscdOptions options) : options_(std::move(options)) {}

Pcscd::~Pcscd() { stop(); }

// The run's folder holds pcscd's log beside the reader.conf folder: pcscd reads every file of that
// folder as reader configuration, its own log (which -d fills at once) included.
std::string Pcscd::config_folder() const { return folder_ + "/reader.conf.d"; }

void Pcscd::write_config() {
  char pattern[] = "/tmp/pcscd-harness-XXXXXX";
  if (!mkdtemp(pattern)) throw PcscdError("cannot create the pcscd folder");
  folder_ = pattern;
  if (mkdir(config_folder().c_str(), 0700) != 0) throw PcscdError("cannot create " + config_folder());
  std::ofstream conf(config_folder() + "/vpcd");
  conf << "FRIENDLYNAME \"" << options_.friendly_name << "\"\n"
       << "DEVICENAME /dev/null:" << port_ << "\n"
       << "LIBPATH " << options_.driver << "\n"
       << "CHANNELID " << port_ << "\n";
  if (!conf) throw PcscdError("cannot write " + config_folder() + "/vpcd");
}

void Pcscd::start() {
  if (running()) return;
  if (access(options_.driver.c_str(), R_OK) != 0) throw PcscdError("vpcd driver missing: " + options_.driver);
  const int wanted_ms = options_.wait_ms >= 0 ? options_.wait_ms : PcscdLock::DefaultWaitMs();
  const int wait_ms = PcscdLock::WithinTestLimit(wanted_ms);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  if (!lock_) lock_ = std::make_unique<PcscdLock>(wanted_ms);
  // A pcscd run by someone who did not take the lock, or one still on its way out.
  pid_t other = foreign_pcscd();
  while (other != 0 && !options_.stop_foreign && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    other = foreign_pcscd();
  }
  if (other != 0) {
    if (!options_.stop_foreign) {
      lock_.reset();
      throw PcscdError("another pcscd is still running (pid " + std::to_string(other) + ") after " +
                       std::to_string(wait_ms) + " ms; the PC/SC socket " + socket_path() +
                       " is shared by the whole mount namespace");
    }
    const std::string which = "the running pcscd (pid " + std::to_string(other) + ")";
    if (!pcscd_here(other))
      throw PcscdError("cannot stop " + which + ": only a pcscd of this mount namespace is stopped");
    if (kill(other, SIGTERM) != 0 || !wait_exit(other, 3000, false)) throw PcscdError("cannot stop " + which);
  }
  // A socket or pid file left by a pcscd that died without cleaning up.
  if (!socket_answers(socket_path())) {
    unlink(socket_path());
    unlink((std::string(kRunDir) + "/pcscd.pid").c_str());
  }

  // A port taken between the probe and pcscd's start is left for another.
  for (int attempt = 1;; ++attempt) {
    port_ = options_.port ? options_.port : free_port();
    try {
      launch();
      wait_listed();
      return;
    } catch (const PortTaken&) {
      stop_process();
      if (options_.port || attempt == 3) {
        stop();
        throw;
      }
    } catch (...) {
      stop();
      throw;
    }
  }
}

void Pcscd::launch() {
  write_config();
  const std::string log = folder_ + "/pcscd.log";
  const bool debug = options_.debug;
  const std::string folder = config_folder();
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw PcscdError("fork failed");
  if (pid_ > 0) {
    started_ = pid_;
    PcscdLogs::started(this, log);
  }
  if (pid_ == 0) {
    // pcscd goes when the test process goes, even on a crash.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      close(fd);
    }
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
    if (debug) execlp("pcscd", "pcscd", "-f", "-d", "-c", folder.c_str(), static_cast<char*>(nullptr));
    else execlp("pcscd", "pcscd", "-f", "-c", folder.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
}

void Pcscd::wait_listed() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      if (WIFEXITED(status) && WEXITSTATUS(status) == 127) throw PcscdError("pcscd could not be run: is it installed?");
      throw PcscdError("pcscd exited at start (status " + std::to_string(status) + "): " + log_text());
    }
    if (socket_answers(socket_path())) {
      try {
        PcscClient client;
        for (const std::string& name : client.readers()) {
          if (name.rfind(options_.friendly_name, 0) == 0) {
            reader_ = name;
            return;
          }
        }
      } catch (const std::runtime_error&) {
      }
    }
    if (port_taken(log_text())) throw PortTaken("the vpcd port " + std::to_string(port_) + " is taken: " + log_text());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw PcscdError("the reader \"" + options_.friendly_name + "\" was not listed in time: " + log_text());
}

void Pcscd::stop() {
  stop_process();
  lock_.reset();
}

void Pcscd::stop_process() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    if (!wait_exit(pid_, 3000, true)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  PcscdLogs::stopped(this);
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    folder_.clear();
  }
}

std::string Pcscd::log_text() const {
  std::ifstream in(folder_ + "/pcscd.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Pcscd::wait_card(bool present, int timeout_ms) const {
  if (!running() || reader_.empty()) return false;
  PcscClient client;
  return client.wait_card(reader_, present, timeout_ms);
}

}  // namespace pcsc_harness
