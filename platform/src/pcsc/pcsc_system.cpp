// The system back end: the smart-card service through the pcsclite bridge.
#include <chrono>
#include <memory>
#include <vector>

#include "call_gate.h"
#include "own_handles.h"
#include "pcsc_lite_bridge.h"
#include "service_connections.h"
#include "service_wait_bound.h"
#include "platform/pcsc.h"

namespace platform {
namespace {

// At exit pcsclite's destructor frees its context list while the host's threads may still be inside
// its calls. This library is resident, so its destructor function runs at exit only, and before
// pcsclite's (it depends on pcsclite): it closes the gate, so that no call goes in afterwards, cancels
// the status-change waits in flight and waits for the calls in flight to leave. Exit handlers, which
// run earlier, still reach the service. The wait is bounded: a call that a working service answers
// ends within milliseconds and a cancelled wait at once, so a call still inside after two seconds is
// stuck in the service or on a card, and the exit goes on without it.
constexpr std::chrono::milliseconds kExitBound{2000};

// A fork child whose parent had calls inside pcsclite (waits in pcscd included, which take
// pcsclite's own locks for a moment every 100 ms) may have inherited those locks held: it uses a
// private instance of pcsclite, whose locks are its own, and answers SCARD_E_NO_SERVICE where none
// can be made.
CallGate& LiteGate() {
  static auto* gate = new CallGate(CallGate::kForkBound, [] { return lite::use_private_copy(); });
  return *gate;
}

ServiceWaitBound& Bound() {
  static auto* bound = new ServiceWaitBound(LiteGate());
  return *bound;
}

__attribute__((destructor)) void CloseGateAtExit() {
  Bound().Stop();
  LiteGate().Close(kExitBound, [](uintptr_t context) { lite::cancel(context); });
}

// A call inside pcsclite, counted from the gate until it returns.
class Passage {
 public:
  Passage() : open_(LiteGate().Enter()) {}
  ~Passage() {
    if (open_) LiteGate().Leave();
  }
  Passage(const Passage&) = delete;
  Passage& operator=(const Passage&) = delete;
  bool open() const { return open_; }

 private:
  const bool open_;
};

template <class Call>
LONG IntoLite(Call call) {
  ServiceConnections::DropInherited();
  Passage passage;
  return passage.open() ? call() : SCARD_E_NO_SERVICE;
}

// The contexts and card handles this process made. A fork child answers its parent's as unknown
// without a call into pcsclite, which would send it to the service on the parent's connection.
OwnHandles& Contexts() {
  static auto* contexts = new OwnHandles;
  return *contexts;
}
OwnHandles& Cards() {
  static auto* cards = new OwnHandles;
  return *cards;
}

// A call on a card, or a connection to one, may wait in pcscd for another handle (pcsclite asks
// again every 100 ms while another handle holds the card's transaction or the card exclusively),
// and that handle's next call may be one that a fork holds back. `context`: the call's context;
// `command`: the call sends a command to the card. A wait past the bound fails with SCARD_E_TIMEOUT.
template <class Call>
LONG IntoLiteMayWait(uintptr_t context, bool command, Call call) {
  return IntoLite([&] {
    Bound().Watch();
    struct Registration {
      Registration(uintptr_t context, bool command) : wait(LiteGate().BeginServiceWait(context, command)) {}
      ~Registration() { LiteGate().EndServiceWait(wait); }
      const CallGate::ServiceWait wait;
    } registration(context, command);
    const LONG rv = call();
    return Bound().Ended(registration.wait) ? SCARD_E_TIMEOUT : rv;
  });
}

template <class Call>
LONG OnContext(uintptr_t context, Call call) {
  return Contexts().Inherited(context) ? SCARD_E_INVALID_HANDLE : IntoLite(call);
}

template <class Call>
LONG OnCard(uintptr_t card, Call call, bool command = false) {
  return Cards().Inherited(card) ? SCARD_E_INVALID_HANDLE : IntoLiteMayWait(Cards().Context(card), command, call);
}

// The connection of a context that the bound shut down answers SCARD_E_NO_SERVICE: its handles are
// gone with it.
bool Gone(LONG rv) { return rv == SCARD_S_SUCCESS || rv == SCARD_E_NO_SERVICE; }

// A status-change wait that the exit may cancel.
int32_t WaitForChange(uintptr_t context, uint32_t timeout_ms, lite::reader_state* states, uint32_t count) {
  struct Registration {
    explicit Registration(uintptr_t key) : key(key) { LiteGate().BeginWait(key); }
    ~Registration() { LiteGate().EndWait(key); }
    const uintptr_t key;
  } registration(context);
  return lite::get_status_change(context, timeout_ms, states, count);
}

class SystemPcsc : public PcscApi {
 public:
  LONG EstablishContext(DWORD scope, SCARDCONTEXT* context) override {
    uintptr_t value = 0;
    LONG rv = Bound().Establish([&] { return IntoLite([&] { return lite::establish(scope, &value); }); }, &value);
    if (rv == SCARD_S_SUCCESS) Contexts().Add(value);
    *context = value;
    return rv;
  }
  LONG ReleaseContext(SCARDCONTEXT context) override {
    LONG rv = OnContext(context, [&] { return lite::release(context); });
    if (Gone(rv)) {
      Contexts().Remove(context);
      Bound().Forget(context);
    }
    return rv;
  }
  LONG IsValidContext(SCARDCONTEXT context) override {
    return OnContext(context, [&] { return lite::is_valid(context); });
  }
  LONG ListReaders(SCARDCONTEXT context, std::string* multi) override {
    return OnContext(context, [&] { return lite::list_readers(context, multi); });
  }
  LONG Connect(SCARDCONTEXT context, const char* reader, DWORD share, DWORD protocols, SCARDHANDLE* card,
               DWORD* active) override {
    uintptr_t value = 0;
    LONG rv = Contexts().Inherited(context) ? SCARD_E_INVALID_HANDLE : IntoLiteMayWait(context, false, [&] {
      return lite::connect(context, reader, share, protocols, &value, active);
    });
    if (rv == SCARD_S_SUCCESS) {
      Cards().Add(value, context);
      *card = value;
    }
    return rv;
  }
  LONG Reconnect(SCARDHANDLE card, DWORD share, DWORD protocols, DWORD init, DWORD* active) override {
    return OnCard(card, [&] { return lite::reconnect(card, share, protocols, init, active); });
  }
  LONG Disconnect(SCARDHANDLE card, DWORD disposition) override {
    LONG rv = OnCard(card, [&] { return lite::disconnect(card, disposition); });
    if (Gone(rv)) Cards().Remove(card);
    return rv;
  }
  LONG BeginTransaction(SCARDHANDLE card) override {
    return OnCard(card, [&] { return lite::begin_transaction(card); });
  }
  LONG EndTransaction(SCARDHANDLE card, DWORD disposition) override {
    return OnCard(card, [&] { return lite::end_transaction(card, disposition); });
  }
  LONG Status(SCARDHANDLE card, std::string* reader, DWORD* state, DWORD* protocol, std::string* atr) override {
    return OnCard(card, [&] { return lite::status(card, reader, state, protocol, atr); });
  }
  LONG Transmit(SCARDHANDLE card, DWORD protocol, const BYTE* send, DWORD send_length, BYTE* receive,
                DWORD* received) override {
    return OnCard(card, [&] { return lite::transmit(card, protocol, send, send_length, receive, received); }, true);
  }
  LONG GetStatusChange(SCARDCONTEXT context, DWORD timeout_ms, SCARD_READERSTATEA* states, DWORD count) override {
    std::vector<lite::reader_state> table(count);
    for (DWORD i = 0; i < count; ++i) {
      table[i] = lite::reader_state{states[i].szReader, states[i].pvUserData, states[i].dwCurrentState,
                                    states[i].dwEventState, 0, {}};
    }
    LONG rv = OnContext(context, [&] { return WaitForChange(context, timeout_ms, table.data(), count); });
    for (DWORD i = 0; i < count; ++i) {
      states[i].dwEventState = table[i].event;
      states[i].cbAtr = table[i].atr_length;
      for (size_t b = 0; b < sizeof(states[i].rgbAtr); ++b) states[i].rgbAtr[b] = table[i].atr[b];
    }
    return rv;
  }
  LONG Cancel(SCARDCONTEXT context) override {
    return OnContext(context, [&] { return lite::cancel(context); });
  }
  LONG GetAttrib(SCARDHANDLE card, DWORD id, std::string* value) override {
    return OnCard(card, [&] { return lite::get_attrib(card, id, value); });
  }
};

}  // namespace

std::shared_ptr<PcscApi> SystemPcscApi() {
  static auto* api = new std::shared_ptr<PcscApi>(std::make_shared<SystemPcsc>());
  return *api;
}

}  // namespace platform
