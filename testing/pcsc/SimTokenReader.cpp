/*
 * Joins one pcscd with two simulated tokens, each connected to its slot by a client that insert
 * creates and remove or stop destroys. pcscd has to be started before a token is inserted. Insert
 * and remove change the token and its connection first, then wait through PC/SC until pcscd
 * reports the change.
 */
#include "testing/pcsc/SimTokenReader.h"

#include "testing/pcsc/PcscClient.h"

namespace pcsc_harness {

SimTokenReader::SimTokenReader(PcscdOptions options) : pcscd_(std::move(options)) {}

SimTokenReader::~SimTokenReader() { stop(); }

void SimTokenReader::start() { pcscd_.start(); }

void SimTokenReader::stop() {
  for (Slot& s : slots_) s.client.reset();
  pcscd_.stop();
}

SimTokenReader::Slot& SimTokenReader::slot(int index) {
  if (index < 0 || index > 1) throw std::out_of_range("vpcd has slots 0 and 1");
  return slots_[index];
}

sim_token::SimToken& SimTokenReader::token(int index) { return slot(index).token; }

std::string SimTokenReader::reader_name(int index) const {
  std::string name = pcscd_.reader_name();
  // The slots' names differ only in the last two characters: "... 00 00" becomes "... 00 01".
  if (index == 1 && name.size() >= 2) name.replace(name.size() - 2, 2, "01");
  return name;
}

bool SimTokenReader::insert(int index, int timeout_ms) {
  Slot& s = slot(index);
  s.token.insert();
  s.client = std::make_unique<sim_token::VpcdClient>(s.token, "127.0.0.1", static_cast<uint16_t>(pcscd_.port() + index));
  // The connection and the wait for the card each get the full timeout_ms.
  if (!s.client->start(timeout_ms)) return false;
  PcscClient client;
  return client.wait_card(reader_name(index), true, timeout_ms);
}

bool SimTokenReader::remove(int index, int timeout_ms) {
  Slot& s = slot(index);
  s.token.remove();
  s.client.reset();
  PcscClient client;
  return client.wait_card(reader_name(index), false, timeout_ms);
}

}  // namespace pcsc_harness
