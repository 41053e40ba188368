// The token library's reply path from the PC/SC service up: a card in a stand-in PC/SC service
// answers every command with the next length-prefixed piece of the input (status words included).
// The device calls enumerate, connect and read the device information, then the command scenario
// runs over the connected token's transport, and a removal ends a device-event wait.
// Input: pieces of a 2-byte big-endian length followed by that many reply bytes.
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
#include "token/token_scenario.h"

namespace {

using fuzz::kReaderFilter;
using fuzz::kReaderName;

std::shared_ptr<platform::FakePcsc> g_pcsc;

// The reply pieces of one input, handed out in order; an exhausted input answers nothing.
class Pieces {
 public:
  Pieces(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  std::vector<BYTE> Next() {
    if (size_ - pos_ < 2) return {};
    size_t n = static_cast<size_t>(data_[pos_] << 8 | data_[pos_ + 1]);
    pos_ += 2;
    if (n > size_ - pos_) n = size_ - pos_;
    std::vector<BYTE> piece(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return piece;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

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
  auto pieces = std::make_shared<Pieces>(input.data(), input.size());
  g_pcsc->InsertCard(kReaderName, [pieces](const std::vector<BYTE>&) { return pieces->Next(); });
  fuzz::RunDeviceScenario(kReaderName);
  g_pcsc->RemoveCard(kReaderName);
  ResetDeviceLayer();
  return 0;
}
