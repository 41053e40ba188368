// Writes a seed of the token reply-path target: runs the target's command scenario against the
// simulated token loaded from a profile and records every reply in the target's input form.
//   record_token_seed PROFILE OUTPUT
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "skf/device/sc_device_proxy.h"
#include "testing/token/SimToken.h"
#include "token/one_device.h"
#include "token/token_scenario.h"

namespace {

class RecordingTransport : public skf::device_base {
 public:
  explicit RecordingTransport(sim_token::SimToken& token) : token_(token) {}
  int32_t open() override { return 0; }
  int32_t close() override { return 0; }
  int32_t set_timeout(uint32_t) override { return 0; }
  const char* lock_name() override { return "Seed Reader 0"; }
  int32_t transmit(const uint8_t* command, uint32_t length, uint8_t* out, uint32_t* out_length) override {
    sim_token::Bytes reply = token_.transmit(sim_token::Bytes(command, command + length));
    if (reply.size() > *out_length || reply.size() > 0xFFFF) return 2;
    seed_.push_back(static_cast<uint8_t>(reply.size() >> 8));
    seed_.push_back(static_cast<uint8_t>(reply.size()));
    seed_.insert(seed_.end(), reply.begin(), reply.end());
    std::memcpy(out, reply.data(), reply.size());
    *out_length = static_cast<uint32_t>(reply.size());
    return 0;
  }
  const std::vector<uint8_t>& seed() const { return seed_; }

 private:
  sim_token::SimToken& token_;
  std::vector<uint8_t> seed_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PROFILE OUTPUT\n", argv[0]);
    return 2;
  }
  sim_token::SimToken token;
  token.load_profile(argv[1]);
  RecordingTransport device(token);
  fuzz::OneDevice list(&device);
  skf::sc_device_proxy::instance().bind(&list);
  fuzz::RunTokenScenario(&device);
  skf::sc_device_proxy::instance().bind(nullptr);
  FILE* f = std::fopen(argv[2], "wb");
  if (!f) return 1;
  std::fwrite(device.seed().data(), 1, device.seed().size(), f);
  std::fclose(f);
  std::printf("%zu replies recorded, %zu bytes\n", token.command_count(), device.seed().size());
  return 0;
}
