// The token library's reply path from the PC/SC service up: a card in a stand-in PC/SC service
// answers every command with the next length-prefixed piece of the input (status words included).
// Built three times: the device calls (enumerate, connect, device information, then the command
// scenario over the connected token's transport), with FUZZ_TOKEN_EXPORTS the exported SKF
// functions, and with FUZZ_TOKEN_VENDOR_FILES the vendor and file exports.
// Input: pieces of a 2-byte big-endian length followed by that many reply bytes (for the vendor and
// file scenario after 32 bytes of its arguments).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/fuzz_check.h"
#include "platform/clock.h"
#include "platform/pcsc_fake.h"
#include "skf/device/device_events.h"
#include "skf/device/sc_dev.h"
#include "skf/frame/enum_strings.h"
#include "skf/objects/gm_sc_dev_list.h"
#include "token/export_scenario.h"
#include "token/reply_chunks.h"
#include "token/token_scenario.h"
#include "token/vendor_file_scenario.h"

namespace {

using fuzz::kReaderFilter;
using fuzz::kReaderName;

std::shared_ptr<platform::FakePcsc> g_pcsc;

void ResetDeviceLayer() {
  skf::cancel_device_event_wait();
  skf::destroy_device_event_window();
  skf::gm_sc_dev_list::instance().destroy_all();
  platform::ScopedPcscApi empty(std::make_shared<platform::FakePcsc>());
  skf::sc_dev_refresh(kReaderFilter);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto clock = std::make_shared<platform::VirtualClock>();
  clock->SetWaitGraceMs(1);
  platform::SetClock(clock);
  g_pcsc = std::make_shared<platform::FakePcsc>();
  platform::SetPcscApi(g_pcsc);
  skf::set_enum_device_string(kReaderFilter, "*");
  ResetDeviceLayer();
  g_pcsc->AddReader(kReaderName);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> input(data, data + size);
#ifdef FUZZ_TOKEN_VENDOR_FILES
  // The head of the input chooses the scenario's arguments; the rest are the replies.
  uint8_t args[fuzz::kVendorFileArgs] = {};
  const size_t head = input.size() < sizeof(args) ? input.size() : sizeof(args);
  if (head) std::memcpy(args, input.data(), head);
  input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(head));
#endif
  auto pieces = std::make_shared<fuzz::ReplyPieces>(input.data(), input.size());
  g_pcsc->InsertCard(kReaderName, [pieces](const std::vector<BYTE>&) { return pieces->Next(); });
#if defined(FUZZ_TOKEN_VENDOR_FILES)
  fuzz::RunVendorFileScenario(kReaderName, args);
#elif defined(FUZZ_TOKEN_EXPORTS)
  fuzz::RunExportScenario(kReaderName);
#else
  fuzz::RunDeviceScenario(kReaderName);
#endif
  g_pcsc->RemoveCard(kReaderName);
  ResetDeviceLayer();
  return 0;
}
