// Runs pcscd in the foreground with a private reader.conf folder that declares one vpcd reader, and
// its log beside that folder, for tests and scripts. pcscd's socket is shared by every process of a
// mount namespace: only one pcscd of the namespace may run at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace pcsc_harness {

struct PcscdOptions {
  uint16_t port = 0;                                  // vpcd port (its second slot uses port + 1); 0 picks a free pair
  std::string friendly_name = "Runmoor Velka BrioC";
  std::string driver = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";
  bool stop_foreign = false;                          // stop a pcscd of this mount namespace that
                                                      // already serves the socket
  int wait_ms = -1;                                   // wait for the machine's pcscd lock and for another
                                                      // pcscd to go; -1: PcscdLock::DefaultWaitMs(); cut
                                                      // to what the test's CTest limit leaves
  int timeout_ms = 60000;                             // wait for the reader to be listed (a busy machine)
  bool debug = false;                                 // pcscd -d, log kept in the folder
};

class PcscdError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PcscdLock;

class Pcscd {
 public:
  explicit Pcscd(PcscdOptions options = {});
  ~Pcscd();                                           // stops pcscd and removes the folder
  Pcscd(const Pcscd&) = delete;
  Pcscd& operator=(const Pcscd&) = delete;

  // Takes the machine's pcscd lock (PcscdLock), waits for a pcscd that someone else runs on the
  // socket to go (foreign_pcscd; pcscd processes of other mount namespaces are left alone),
  // starts pcscd and waits until the reader is listed; every wait is bounded. pcscd is told to stop
  // when the thread that started it ends (so a crashed test leaves none behind): start it from a
  // thread that lives as long as the test. Throws PcscdError with the reason (lock busy, another
  // pcscd still running, pcscd missing, pcscd exited, reader not listed in time).
  void start();
  // Stops pcscd (SIGTERM, then SIGKILL), waits for it and releases the lock; safe to call twice.
  void stop();
  bool running() const { return pid_ > 0; }
  // The pid of the pcscd started last, kept after it stops; 0 before the first start.
  pid_t pid() const { return started_; }

  uint16_t port() const { return port_; }
  // The reader as pcscd lists it, e.g. "Runmoor Velka BrioC 00 00".
  const std::string& reader_name() const { return reader_; }
  const std::string& folder() const { return folder_; }
  std::string log_text() const;

  // Waits until the reader holds a card (present) or is empty; false on time-out.
  bool wait_card(bool present, int timeout_ms = 30000) const;

  // A pcscd that serves this process's socket or is on its way there or out: a process named pcscd
  // in this mount namespace whose socket folder is this one's, else socket_server(). 0 when none.
  static pid_t foreign_pcscd();
  // The pid of the pcscd that answers on the socket; -1 when one answers whose pid is unknown, 0
  // when none answers.
  static pid_t socket_server();
  // Whether the process is named pcscd.
  static bool is_pcscd(pid_t pid);
  // A TCP port below the ephemeral range that nothing holds right now, with the next port free as well.
  static uint16_t free_port();
  static const char* socket_path();

 private:
  std::string config_folder() const;                 // the reader.conf folder inside folder()
  void write_config();
  void launch();                                      // writes the reader.conf folder and starts pcscd
  void wait_listed();
  void stop_process();                                // stops pcscd and removes the folder; keeps the lock

  PcscdOptions options_;
  uint16_t port_ = 0;
  std::string folder_;
  std::string reader_;
  pid_t pid_ = -1;
  pid_t started_ = 0;
  std::unique_ptr<PcscdLock> lock_;
};

}  // namespace pcsc_harness
