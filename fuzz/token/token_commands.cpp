// The token library's reply path: a test transport answers every command with the next
// length-prefixed piece of the input (status words included), under a fixed scenario of commands
// as a session runs them: device information, PIN, applications, containers, files, certificate,
// public key, sign and decrypt.
// Input: pieces of a 2-byte big-endian length followed by that many reply bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/fuzz_check.h"
#include "skf/device/device_base.h"
#include "skf/device/sc_device_proxy.h"
#include "token/one_device.h"
#include "token/token_scenario.h"

namespace {

// Largest reply a PC/SC transport hands up.
constexpr uint32_t kMaxReply = 2048;

class ReplayTransport : public skf::device_base {
 public:
  void Load(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
    pos_ = 0;
  }
  int32_t open() override { return 0; }
  int32_t close() override { return 0; }
  int32_t set_timeout(uint32_t) override { return 0; }
  const char* path() override { return "Fuzz Reader 0"; }
  const char* lock_name() override { return "Fuzz Reader 0"; }
  int32_t transport_type() override { return skf::kTransportPcsc; }
  int32_t send(const uint8_t* command, uint32_t length) override {
    FUZZ_CHECK(command != nullptr && length >= 4);
    return Next(kept_, &kept_length_) ? 0 : 1;
  }
  int32_t receive(uint8_t* out, uint32_t* length) override {
    if (*length < kept_length_) return 1;
    std::memcpy(out, kept_, kept_length_);
    *length = kept_length_;
    return 0;
  }
  int32_t transmit(const uint8_t* command, uint32_t length, uint8_t* out, uint32_t* out_length) override {
    if (send(command, length) != 0) return 1;
    return receive(out, out_length) != 0 ? 2 : 0;
  }

 private:
  bool Next(uint8_t* out, uint32_t* length) {
    if (size_ - pos_ < 2) return false;
    uint32_t n = static_cast<uint32_t>(data_[pos_] << 8 | data_[pos_ + 1]);
    pos_ += 2;
    if (n > size_ - pos_) n = static_cast<uint32_t>(size_ - pos_);
    if (n > kMaxReply) n = kMaxReply;
    std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    *length = n;
    return true;
  }

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  uint8_t kept_[kMaxReply] = {};
  uint32_t kept_length_ = 0;
};

ReplayTransport* g_device;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_device = new ReplayTransport;
  skf::sc_device_proxy::instance().bind(new fuzz::OneDevice(g_device));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> input(data, data + size);
  g_device->Load(input.data(), input.size());
  fuzz::RunTokenScenario(g_device);
  return 0;
}
