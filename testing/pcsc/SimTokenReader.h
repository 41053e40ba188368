// pcscd with the vpcd reader and simulated tokens in its slots: the one-stop fixture for tests
// that reach a token through PC/SC. vpcd gives the reader two slots, "<name> 00 00" (port) and
// "<name> 00 01" (port + 1); a token connected to a slot is a card inserted in that reader.
#pragma once

#include <memory>
#include <string>

#include "testing/pcsc/Pcscd.h"
#include "testing/token/SimToken.h"
#include "testing/token/VpcdClient.h"

namespace pcsc_harness {

class SimTokenReader {
 public:
  explicit SimTokenReader(PcscdOptions options = {});
  ~SimTokenReader();   // takes the tokens out, stops pcscd

  // Starts pcscd (throws PcscdError like Pcscd::start).
  void start();
  void stop();

  // The token of a slot (0 or 1); it exists from the start, out of the reader until inserted.
  sim_token::SimToken& token(int slot = 0);
  // Connects the slot's token to vpcd and waits until pcscd reports the card; false on time-out.
  bool insert(int slot = 0, int timeout_ms = 30000);
  // Disconnects it and waits until pcscd reports the reader empty; false on time-out.
  bool remove(int slot = 0, int timeout_ms = 30000);
  // "Runmoor Velka BrioC 00 00" for slot 0, "... 00 01" for slot 1.
  std::string reader_name(int slot = 0) const;
  Pcscd& pcscd() { return pcscd_; }

 private:
  struct Slot {
    sim_token::SimToken token;
    std::unique_ptr<sim_token::VpcdClient> client;
  };
  Slot& slot(int index);

  Pcscd pcscd_;
  Slot slots_[2];
};

}  // namespace pcsc_harness
