/*
 * Wraps a card as a removable device that several threads may call. transmit is the main path: it
 * names the command, lets the fault script delay or replace the answer, otherwise passes the APDU
 * to the card, then logs the exchange. One mutex covers card, faults, presence and log, and is
 * held during a scripted delay too, so other callers wait.
 */
#include "testing/token/SimToken.h"

#include <chrono>
#include <thread>

namespace sim_token {

SimToken::SimToken() : SimToken(Profile{}) {}

SimToken::SimToken(const Profile& profile) : card_(std::make_unique<Card>(profile)) {}

void SimToken::load_profile(const std::string& path) { set_profile(Profile::load(path)); }

void SimToken::load_profile_text(const std::string& text) { set_profile(Profile::parse(text)); }

void SimToken::set_profile(const Profile& profile) {
  // Built before locking, so a constructor that throws leaves the old card in place. References
  // obtained from card() end with the old card.
  auto card = std::make_unique<Card>(profile);
  std::lock_guard<std::mutex> lock(mutex_);
  card_ = std::move(card);
}

void SimToken::fault_script(const std::string& text) {
  // Parsed first, so a malformed script leaves the installed one active. The answer count restarts
  // below because removal is counted from installation.
  FaultScript script = FaultScript::parse(text);
  std::lock_guard<std::mutex> lock(mutex_);
  faults_ = std::move(script);
  answered_ = 0;
}

void SimToken::clear_faults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_ = FaultScript{};
}

Bytes SimToken::transmit(const Bytes& apdu) {
  std::lock_guard<std::mutex> lock(mutex_);
  LogEntry entry{card_->command_name(apdu), apdu, {}};
  if (present_) {
    uint8_t ins = apdu.size() > 1 ? apdu[1] : 0;
    if (unsigned delay = faults_.delay_ms(entry.name, ins))
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    // An intercepted command gets only the scripted status word and never reaches the card, but it
    // still counts towards removal.
    if (auto sw = faults_.intercept(entry.name, ins)) {
      put_be16(entry.reply, *sw);
    } else {
      entry.reply = card_->process(apdu);
    }
    // Removal takes effect after this answer: the current reply is still returned, and the next
    // command finds the token out.
    if (faults_.remove_now(++answered_)) present_ = false;
  }
  log_.push_back(entry);
  return entry.reply;
}

Bytes SimToken::atr() {
  const std::string historical = "VelkaBrioC";
  Bytes atr;
  atr.reserve(4 + historical.size());
  atr.push_back(0x3B);
  // The low half holds the number of historical bytes, so they may not exceed 15; ten give 0x8A.
  atr.push_back(static_cast<uint8_t>(0x80 | historical.size()));
  atr.push_back(0x01);
  for (char c : historical) atr.push_back(static_cast<uint8_t>(c));
  uint8_t tck = 0;
  // The check byte makes the XOR of everything after the first byte zero, so the loop starts at
  // index 1.
  for (size_t i = 1; i < atr.size(); ++i) tck ^= atr[i];
  atr.push_back(tck);
  return atr;
}

void SimToken::remove() {
  std::lock_guard<std::mutex> lock(mutex_);
  present_ = false;
}

void SimToken::insert() {
  std::lock_guard<std::mutex> lock(mutex_);
  present_ = true;
  card_->reset();
}

bool SimToken::present() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return present_;
}

void SimToken::power_cycle() {
  std::lock_guard<std::mutex> lock(mutex_);
  card_->reset();
}

size_t SimToken::command_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_.size();
}

size_t SimToken::count_ins(uint8_t ins) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const LogEntry& e : log_) n += e.command.size() > 1 && e.command[1] == ins;
  return n;
}

size_t SimToken::count(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const LogEntry& e : log_) n += e.name == name;
  return n;
}

std::vector<LogEntry> SimToken::log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

void SimToken::clear_log() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
}

}  // namespace sim_token
