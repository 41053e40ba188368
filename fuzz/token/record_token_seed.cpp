// Writes a seed of the token reply-path targets: runs a target's scenario against the simulated
// token loaded from a profile and records every reply in the targets' input form.
//   record_token_seed PROFILE OUTPUT            the command scenario (token_commands)
//   record_token_seed PROFILE OUTPUT device     the device scenario over PC/SC (token_device)
//   record_token_seed PROFILE OUTPUT exports    the export scenario over PC/SC (token_exports)
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/pcsc_fake.h"
#include "skf/device/sc_dev.h"
#include "skf/device/sc_device_proxy.h"
#include "skf/frame/enum_strings.h"
#include "testing/token/SimToken.h"
#include "token/export_scenario.h"
#include "token/one_device.h"
#include "token/token_scenario.h"

namespace {

// One reply in the targets' input form.
void Append(std::vector<uint8_t>& seed, const sim_token::Bytes& reply) {
  // The length goes in front as two bytes, high byte first: a reply of 258 bytes starts with 1 and
  // 2. Two bytes can state at most 65535.
  seed.push_back(static_cast<uint8_t>(reply.size() >> 8));
  seed.push_back(static_cast<uint8_t>(reply.size()));
  seed.insert(seed.end(), reply.begin(), reply.end());
}

// Takes the place of a reader: commands go straight to the simulated token and the replies are
// kept as they pass. It holds the token by reference, so the token must outlive it.
class RecordingTransport : public skf::device_base {
 public:
  explicit RecordingTransport(sim_token::SimToken& token) : token_(token) {}
  int32_t open() override { return 0; }
  int32_t close() override { return 0; }
  int32_t set_timeout(uint32_t) override { return 0; }
  const char* lock_name() override { return "Seed Reader 0"; }
  int32_t transmit(const uint8_t* command, uint32_t length, uint8_t* out, uint32_t* out_length) override {
    sim_token::Bytes reply = token_.transmit(sim_token::Bytes(command, command + length));
    // On entry *out_length is the room, on return the size. A reply that does not fit is refused
    // before it is recorded, so the seed holds just the replies that were delivered.
    if (reply.size() > *out_length || reply.size() > 0xFFFF) return 2;
    Append(seed_, reply);
    std::memcpy(out, reply.data(), reply.size());
    *out_length = static_cast<uint32_t>(reply.size());
    return 0;
  }
  const std::vector<uint8_t>& seed() const { return seed_; }

 private:
  sim_token::SimToken& token_;
  std::vector<uint8_t> seed_;
};

std::vector<uint8_t> RecordCommands(sim_token::SimToken& token) {
  RecordingTransport device(token);
  fuzz::OneDevice list(&device);
  skf::sc_device_proxy::instance().bind(&list);
  fuzz::RunTokenScenario(&device);
  // The proxy is given the address of a local list, so it is unbound before list and device go out
  // of scope; otherwise it would be left with a dangling pointer.
  skf::sc_device_proxy::instance().bind(nullptr);
  // The result is returned by value, which copies the bytes out before the device that owns them
  // is destroyed.
  return device.seed();
}

std::vector<uint8_t> RecordOverPcsc(sim_token::SimToken& token, bool exports) {
  const char* reader = fuzz::kReaderName;
  platform::ScopedVirtualClock clock;
  auto pcsc = std::make_shared<platform::FakePcsc>();
  // The fake table has to be in place before the refresh and the scenario, so that their reader
  // calls arrive there, and it stays until the function returns.
  platform::ScopedPcscApi scope(pcsc);
  skf::set_enum_device_string(fuzz::kReaderFilter, "*");
  skf::sc_dev_refresh(fuzz::kReaderFilter);
  std::vector<uint8_t> seed;
  pcsc->AddReader(reader);
  // The callback appends to seed by reference for each command sent to the card, so the seed is
  // complete once the scenario returns.
  pcsc->InsertCard(reader, [&](const std::vector<BYTE>& apdu) {
    sim_token::Bytes reply = token.transmit(apdu);
    Append(seed, reply);
    return reply;
  });
  if (exports)
    fuzz::RunExportScenario(reader);
  else
    fuzz::RunDeviceScenario(reader);
  return seed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 4 ? argv[3] : "";
  // An absent third argument leaves mode empty, which selects the command scenario; any other
  // unknown word ends with the usage text and code 2.
  if (argc < 3 || argc > 4 || !(mode.empty() || mode == "device" || mode == "exports")) {
    std::fprintf(stderr, "usage: %s PROFILE OUTPUT [device|exports]\n", argv[0]);
    return 2;
  }
  sim_token::SimToken token;
  token.load_profile(argv[1]);
  std::vector<uint8_t> seed = mode.empty() ? RecordCommands(token) : RecordOverPcsc(token, mode == "exports");
  // Opened after the recording, so an existing output file is not emptied until there is a new
  // seed to put in it.
  FILE* f = std::fopen(argv[2], "wb");
  if (!f) return 1;
  std::fwrite(seed.data(), 1, seed.size(), f);
  std::fclose(f);
  // The byte count includes the two length bytes in front of each reply.
  std::printf("%zu replies recorded, %zu bytes\n", token.command_count(), seed.size());
  return 0;
}
