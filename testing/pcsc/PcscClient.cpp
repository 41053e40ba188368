/*
 * Lists readers, exchanges APDUs and watches card presence through one pcsclite context held for
 * the object's lifetime. connect sets the card handle and protocol that transmit and atr use, so
 * it must succeed first; the reader queries need only the context. Failing calls return false or
 * an empty value and leave the code in last_error_.
 */
#include "testing/pcsc/PcscClient.h"

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <chrono>
#include <stdexcept>

namespace pcsc_harness {

PcscClient::PcscClient() {
  SCARDCONTEXT ctx = 0;
  last_error_ = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx);
  if (last_error_ != SCARD_S_SUCCESS) throw std::runtime_error(std::string("no PC/SC service: ") + pcsc_stringify_error(last_error_));
  context_ = ctx;
}

PcscClient::~PcscClient() {
  disconnect();
  SCardReleaseContext(context_);
}

std::vector<std::string> PcscClient::readers() {
  DWORD size = 0;
  std::vector<std::string> out;
  // The first call only asks for the size, the second fills the buffer.
  last_error_ = SCardListReaders(context_, nullptr, nullptr, &size);
  if (last_error_ != SCARD_S_SUCCESS || size == 0) return out;
  std::string buffer(size, '\0');
  last_error_ = SCardListReaders(context_, nullptr, &buffer[0], &size);
  if (last_error_ != SCARD_S_SUCCESS) return out;
  // Names end with a zero and an empty name ends the list: for A 0 B C 0 0, pos goes 0, 2, 5 and
  // stops.
  for (size_t pos = 0; pos < buffer.size() && buffer[pos];) {
    std::string name(buffer.c_str() + pos);
    pos += name.size() + 1;
    out.push_back(name);
  }
  return out;
}

bool PcscClient::connect(const std::string& reader) {
  disconnect();
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  last_error_ = SCardConnect(context_, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card,
                             &protocol);
  if (last_error_ != SCARD_S_SUCCESS) return false;
  card_ = card;
  protocol_ = protocol;
  return true;
}

void PcscClient::disconnect() {
  if (card_) SCardDisconnect(card_, SCARD_LEAVE_CARD);
  // Zero means not connected, so a repeated disconnect does nothing.
  card_ = 0;
}

std::vector<uint8_t> PcscClient::transmit(const std::vector<uint8_t>& apdu) {
  // Room for the longest extended reply: 65536 data bytes and SW1 SW2.
  std::vector<uint8_t> reply(65538);
  DWORD length = reply.size();
  const SCARD_IO_REQUEST* pci = protocol_ == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
  last_error_ = SCardTransmit(card_, pci, apdu.data(), apdu.size(), nullptr, reply.data(), &length);
  if (last_error_ != SCARD_S_SUCCESS) return {};
  reply.resize(length);
  return reply;
}

std::vector<uint8_t> PcscClient::atr() {
  std::vector<uint8_t> atr(MAX_ATR_SIZE);
  DWORD atr_len = atr.size(), state = 0, protocol = 0, name_len = 0;
  last_error_ = SCardStatus(card_, nullptr, &name_len, &state, &protocol, atr.data(), &atr_len);
  if (last_error_ != SCARD_S_SUCCESS) return {};
  atr.resize(atr_len);
  return atr;
}

bool PcscClient::card_present(const std::string& reader) {
  SCARD_READERSTATE state{};
  state.szReader = reader.c_str();
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  // With an unaware state and no time-out, the call returns the present state at once.
  last_error_ = SCardGetStatusChange(context_, 0, &state, 1);
  return last_error_ == SCARD_S_SUCCESS && (state.dwEventState & SCARD_STATE_PRESENT);
}

bool PcscClient::wait_card(const std::string& reader, bool present, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  SCARD_READERSTATE state{};
  state.szReader = reader.c_str();
  // Makes the first query answer at once, so a state already reached is noticed.
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    last_error_ = SCardGetStatusChange(context_, left > 0 ? static_cast<DWORD>(left) : 0, &state, 1);
    if (last_error_ == SCARD_S_SUCCESS) {
      bool now = state.dwEventState & SCARD_STATE_PRESENT;
      if (now == present) return true;
      // Handing back the state just seen makes the next call wait for a change instead of
      // returning immediately.
      state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
    }
    // Tested after the query, so even a time-out of 0 gets one look.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (last_error_ != SCARD_S_SUCCESS && last_error_ != static_cast<long>(SCARD_E_TIMEOUT)) return false;
  }
}

}  // namespace pcsc_harness
