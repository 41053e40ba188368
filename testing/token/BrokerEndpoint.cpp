/*
 * Answers fixed-size broker records on a local socket by passing the commands inside them to
 * simulated tokens. Each message is logged, copied, rewritten in place by the request switch and
 * sent back at the same size, so fields a request does not touch return as received. A handle is a
 * token's position in the list plus one, and the latest token reply stays in one shared buffer for
 * a later receive. One mutex covers the list, the faults, the log and that buffer, and the private
 * helpers expect it to be held.
 */
#include "testing/token/BrokerEndpoint.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace sim_token {
namespace {

constexpr size_t kNamesAt = 48;
constexpr size_t kNameSize = 256;
constexpr size_t kOpenHandleAt = 276;
constexpr uint32_t kNotFound = 2;
constexpr uint32_t kBadRequest = 3;

void set32(Bytes& record, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Makes only the last folder level, so the root must exist already; if the pipe folder is there,
// mkdir fails and changes nothing.
std::string pipe_path(const std::string& root) {
  ::mkdir((root + "/pipe").c_str(), 0700);
  return root + "/pipe/VelkaIOSvr";
}

// Copies n bytes of data to the offset, as many as fit the record.
void put_data(Bytes& record, size_t offset, const Bytes& data) {
  // The offset must lie within the record, or this unsigned subtraction would wrap.
  const size_t n = std::min(data.size(), record.size() - offset);
  std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n), record.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

BrokerEndpoint::BrokerEndpoint(const std::string& config_root) : DeviceNodeServer(pipe_path(config_root)) {}

// The base destructor runs after the members that on_message uses are gone, so serving is stopped
// here.
BrokerEndpoint::~BrokerEndpoint() { stop(); }

void BrokerEndpoint::add_token(const std::string& name, SimToken& token) {
  std::lock_guard<std::mutex> guard(lock_);
  // Only the address is kept, so the token must outlive its use here. The first one added gets
  // handle 1.
  tokens_.emplace_back(name, &token);
}

void BrokerEndpoint::set_faults(const BrokerFaults& faults) {
  std::lock_guard<std::mutex> guard(lock_);
  faults_ = faults;
}

std::vector<Bytes> BrokerEndpoint::requests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

SimToken* BrokerEndpoint::token_of(uint32_t handle) {
  return handle >= 1 && handle <= tokens_.size() ? tokens_[handle - 1].second : nullptr;
}

void BrokerEndpoint::on_message(int connection, const Bytes& message) {
  std::lock_guard<std::mutex> guard(lock_);
  // Logged before the checks, so requests that get no answer are recorded too.
  requests_.push_back(message);
  if (faults_.silent) return;
  Bytes record = message;
  if (record.size() < 16 || std::memcmp(record.data(), "aklv", 4) != 0) return;
  answer(record);
  send_message(connection, record[0], Bytes(record.begin() + 1, record.end()));
}

void BrokerEndpoint::answer(Bytes& record) {
  const uint32_t code = get_le32(&record[4]);
  const bool bulk = code == 1007 || code == 1008;
  // The fixed offsets used below rely on this size check.
  if (record.size() != (bulk ? kBulkRecordSize : kRecordSize)) return set32(record, 8, kBadRequest);
  uint32_t result = 0;
  const uint32_t handle = get_le32(&record[16]);
  switch (code) {
    case 1000: {
      uint32_t listed = 0;
      // A 2096-byte record holds eight names, as 48 + 8 * 256 = 2096. Further tokens are not
      // listed but can still be opened by name.
      for (; listed < tokens_.size() && kNamesAt + (listed + 1) * kNameSize <= record.size(); ++listed) {
        const std::string& name = tokens_[listed].first;
        std::memset(&record[kNamesAt + listed * kNameSize], 0, kNameSize);
        std::memcpy(&record[kNamesAt + listed * kNameSize], name.data(), std::min(name.size(), kNameSize));
      }
      set32(record, 8, faults_.override_count ? static_cast<uint32_t>(faults_.count) : listed);
      // Returning here keeps the count in the result field, out of reach of the result and length
      // faults below.
      return;
    }
    case 1001: {
      const std::string name(reinterpret_cast<const char*>(&record[16]), strnlen(reinterpret_cast<const char*>(&record[16]), 260));
      result = kNotFound;
      // The search goes on after a match, so of two tokens with one name the last added is opened.
      for (size_t i = 0; i < tokens_.size(); ++i)
        if (tokens_[i].first == name) {
          set32(record, kOpenHandleAt, static_cast<uint32_t>(i + 1));
          result = 0;
        }
      break;
    }
    case 1002:
      result = token_of(handle) ? 0 : kNotFound;
      break;
    case 1003:
    case 1005: {
      SimToken* token = token_of(handle);
      const uint32_t n = get_le32(&record[20]);
      if (token == nullptr || n > record.size() - 24) {
        result = kNotFound;
        break;
      }
      pending_ = token->transmit(Bytes(record.begin() + 24, record.begin() + 24 + n));
      if (code == 1003) break;
      set32(record, 20, static_cast<uint32_t>(pending_.size()));
      put_data(record, 24, pending_);
      break;
    }
    case 1004:
      // No handle is read: this is the latest reply of whichever token ran last, and it stays for
      // another receive. The length is the full one even when the record cuts the data.
      set32(record, 20, static_cast<uint32_t>(pending_.size()));
      put_data(record, 24, pending_);
      break;
    case 1007:
      result = token_of(handle) ? 0 : kNotFound;
      break;
    case 1008: {
      if (token_of(handle) == nullptr || record[20] != 0x12) {
        result = kNotFound;
        break;
      }
      Bytes inquiry(36, 0);
      inquiry[0] = faults_.gone_inquiry ? 0x00 : 0x05;
      std::memcpy(&inquiry[8], "Runmoor Brio Disk       ", 24);
      set32(record, 32, static_cast<uint32_t>(inquiry.size()));
      put_data(record, 36, inquiry);
      break;
    }
    default:
      result = kBadRequest;
  }
  // The faults come after the switch, so a token has already run its command when a forced error
  // is reported.
  if (faults_.result != 0) result = static_cast<uint32_t>(faults_.result);
  if (faults_.reply_length != 0) {
    set32(record, 20, faults_.reply_length);
    if (bulk) set32(record, 32, faults_.reply_length);
  }
  set32(record, 8, result);
}

}  // namespace sim_token
