// The system back end: the smart-card service through the pcsclite bridge.
#include <atomic>
#include <memory>
#include <vector>

#include "pcsc_lite_bridge.h"
#include "platform/pcsc.h"
#include "platform/process_end.h"

namespace platform {
namespace {

// At exit pcsclite's destructor frees its context list and lock while the host's threads may still
// call. This library's destructor runs before pcsclite's (it depends on pcsclite): from then on no
// call goes into pcsclite. Exit handlers, which run earlier, still reach the service.
std::atomic<bool> g_liteGone{false};

__attribute__((destructor)) void StopCallsIntoLiteAtExit() {
  if (ProcessIsEnding()) g_liteGone.store(true, std::memory_order_release);
}

template <class Call>
LONG IntoLite(Call call) {
  return g_liteGone.load(std::memory_order_acquire) ? SCARD_E_NO_SERVICE : call();
}

class SystemPcsc : public PcscApi {
 public:
  LONG EstablishContext(DWORD scope, SCARDCONTEXT* context) override {
    uintptr_t value = 0;
    LONG rv = IntoLite([&] { return lite::establish(scope, &value); });
    *context = value;
    return rv;
  }
  LONG ReleaseContext(SCARDCONTEXT context) override {
    return IntoLite([&] { return lite::release(context); });
  }
  LONG IsValidContext(SCARDCONTEXT context) override {
    return IntoLite([&] { return lite::is_valid(context); });
  }
  LONG ListReaders(SCARDCONTEXT context, std::string* multi) override {
    return IntoLite([&] { return lite::list_readers(context, multi); });
  }
  LONG Connect(SCARDCONTEXT context, const char* reader, DWORD share, DWORD protocols, SCARDHANDLE* card,
               DWORD* active) override {
    uintptr_t value = 0;
    LONG rv = IntoLite([&] { return lite::connect(context, reader, share, protocols, &value, active); });
    if (rv == SCARD_S_SUCCESS) *card = value;
    return rv;
  }
  LONG Reconnect(SCARDHANDLE card, DWORD share, DWORD protocols, DWORD init, DWORD* active) override {
    return IntoLite([&] { return lite::reconnect(card, share, protocols, init, active); });
  }
  LONG Disconnect(SCARDHANDLE card, DWORD disposition) override {
    return IntoLite([&] { return lite::disconnect(card, disposition); });
  }
  LONG BeginTransaction(SCARDHANDLE card) override {
    return IntoLite([&] { return lite::begin_transaction(card); });
  }
  LONG EndTransaction(SCARDHANDLE card, DWORD disposition) override {
    return IntoLite([&] { return lite::end_transaction(card, disposition); });
  }
  LONG Status(SCARDHANDLE card, std::string* reader, DWORD* state, DWORD* protocol, std::string* atr) override {
    return IntoLite([&] { return lite::status(card, reader, state, protocol, atr); });
  }
  LONG Transmit(SCARDHANDLE card, DWORD protocol, const BYTE* send, DWORD send_length, BYTE* receive,
                DWORD* received) override {
    return IntoLite([&] { return lite::transmit(card, protocol, send, send_length, receive, received); });
  }
  LONG GetStatusChange(SCARDCONTEXT context, DWORD timeout_ms, SCARD_READERSTATEA* states, DWORD count) override {
    std::vector<lite::reader_state> table(count);
    for (DWORD i = 0; i < count; ++i) {
      table[i] = lite::reader_state{states[i].szReader, states[i].pvUserData, states[i].dwCurrentState,
                                    states[i].dwEventState, 0, {}};
    }
    LONG rv = IntoLite([&] { return lite::get_status_change(context, timeout_ms, table.data(), count); });
    for (DWORD i = 0; i < count; ++i) {
      states[i].dwEventState = table[i].event;
      states[i].cbAtr = table[i].atr_length;
      for (size_t b = 0; b < sizeof(states[i].rgbAtr); ++b) states[i].rgbAtr[b] = table[i].atr[b];
    }
    return rv;
  }
  LONG Cancel(SCARDCONTEXT context) override {
    return IntoLite([&] { return lite::cancel(context); });
  }
};

}  // namespace

std::shared_ptr<PcscApi> SystemPcscApi() {
  static auto* api = new std::shared_ptr<PcscApi>(std::make_shared<SystemPcsc>());
  return *api;
}

}  // namespace platform
