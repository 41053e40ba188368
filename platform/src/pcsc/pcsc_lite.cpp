// The calls into pcsclite: the only source that sees pcsclite's headers. pcsclite's DWORD and
// LONG are 64-bit and its ATR field holds 33 bytes; values are converted here. The calls go through a
// table: the linked pcsclite's functions, or those of a private instance in a fork child.
#include <PCSC/winscard.h>
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "pcsc_lite_bridge.h"
#include "private_copy.h"

namespace platform {
namespace lite {
namespace {

// The types come from the header's own declarations, so a pointer found by dlsym is called with
// the same signature as the linked function.
struct Calls {
  decltype(&::SCardEstablishContext) establish;
  decltype(&::SCardReleaseContext) release;
  decltype(&::SCardIsValidContext) is_valid;
  decltype(&::SCardListReaders) list_readers;
  decltype(&::SCardConnect) connect;
  decltype(&::SCardReconnect) reconnect;
  decltype(&::SCardDisconnect) disconnect;
  decltype(&::SCardBeginTransaction) begin_transaction;
  decltype(&::SCardEndTransaction) end_transaction;
  decltype(&::SCardStatus) status;
  decltype(&::SCardTransmit) transmit;
  decltype(&::SCardGetStatusChange) get_status_change;
  decltype(&::SCardCancel) cancel;
  decltype(&::SCardGetAttrib) get_attrib;
};

// The order must follow the members of Calls. Release, is_valid and cancel have the same type, so
// swapping them would still compile and call the wrong function.
const Calls kLinked = {&::SCardEstablishContext, &::SCardReleaseContext, &::SCardIsValidContext,
                       &::SCardListReaders,      &::SCardConnect,        &::SCardReconnect,
                       &::SCardDisconnect,       &::SCardBeginTransaction, &::SCardEndTransaction,
                       &::SCardStatus,           &::SCardTransmit,       &::SCardGetStatusChange,
                       &::SCardCancel,           &::SCardGetAttrib};

// Set before any call of the process goes in (the gate's renewal in a child); a child inherits it.
std::atomic<const Calls*> g_calls{&kLinked};

// The acquire pairs with the release store in use_private_copy: whoever sees the new table also
// sees its entries filled in.
const Calls& Lite() { return *g_calls.load(std::memory_order_acquire); }

// A missing symbol leaves null in the slot and returns false; the table must not be used then.
template <class Function>
bool Bind(void* library, const char* name, Function* slot) {
  *slot = reinterpret_cast<Function>(dlsym(library, name));
  return *slot != nullptr;
}

// Stops at the first name that is not found, so after false the table is only partly filled.
bool BindAll(void* library, Calls* calls) {
  return Bind(library, "SCardEstablishContext", &calls->establish) &&
         Bind(library, "SCardReleaseContext", &calls->release) &&
         Bind(library, "SCardIsValidContext", &calls->is_valid) &&
         Bind(library, "SCardListReaders", &calls->list_readers) && Bind(library, "SCardConnect", &calls->connect) &&
         Bind(library, "SCardReconnect", &calls->reconnect) && Bind(library, "SCardDisconnect", &calls->disconnect) &&
         Bind(library, "SCardBeginTransaction", &calls->begin_transaction) &&
         Bind(library, "SCardEndTransaction", &calls->end_transaction) &&
         Bind(library, "SCardStatus", &calls->status) && Bind(library, "SCardTransmit", &calls->transmit) &&
         Bind(library, "SCardGetStatusChange", &calls->get_status_change) &&
         Bind(library, "SCardCancel", &calls->cancel) && Bind(library, "SCardGetAttrib", &calls->get_attrib);
}

// Keeps the low 32 bits, so an error code has the same value whether the 64-bit LONG holds it
// signed or unsigned: 0x8010001D becomes -2146435043 both ways.
int32_t to_win(long rv) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(rv))); }
::SCARDCONTEXT ctx(uintptr_t context) { return static_cast<::SCARDCONTEXT>(context); }
::SCARDHANDLE hcard(uintptr_t card) { return static_cast<::SCARDHANDLE>(card); }

}  // namespace

// A new instance for each child that needs one: the one in use may be its parent's private instance,
// with locks that the parent's threads held. Neither the instance nor its table is ever freed.
bool use_private_copy() {
  void* library = LoadPrivateCopy(reinterpret_cast<const void*>(&::SCardEstablishContext));
  // On each failure the table in use stays as it was, and the caller learns from false that it has
  // no library of its own.
  if (library == nullptr) return false;
  // The nothrow form turns a lack of memory into a false result instead of an exception.
  auto* calls = new (std::nothrow) Calls{};
  if (calls == nullptr || !BindAll(library, calls)) return false;
  // Stored only after every entry is bound, so Lite never returns a table with a null function in
  // it.
  g_calls.store(calls, std::memory_order_release);
  return true;
}

int32_t establish(uint32_t scope, uintptr_t* context) {
  ::SCARDCONTEXT lite = 0;
  long rv = Lite().establish(scope, nullptr, nullptr, &lite);
  *context = rv == SCARD_S_SUCCESS ? static_cast<uintptr_t>(lite) : 0;
  return to_win(rv);
}

int32_t release(uintptr_t context) { return to_win(Lite().release(ctx(context))); }
int32_t is_valid(uintptr_t context) { return to_win(Lite().is_valid(ctx(context))); }

int32_t list_readers(uintptr_t context, std::string* multi) {
  ::DWORD size = 0;
  // The first call has no buffer and only asks for the size; the second fetches the names.
  long rv = Lite().list_readers(ctx(context), nullptr, nullptr, &size);
  if (rv != SCARD_S_SUCCESS) return to_win(rv);
  // One byte more than reported, so data() points at real memory even for size 0. The library is
  // still told the reported size.
  std::vector<char> buffer(size + 1, '\0');
  // The list can grow between the two calls. The second then fails for lack of room, and that
  // error goes to the caller without a retry.
  rv = Lite().list_readers(ctx(context), nullptr, buffer.data(), &size);
  if (rv != SCARD_S_SUCCESS) return to_win(rv);
  // Assigned by length, because the text has zeros between the names and would end at the first
  // one otherwise.
  multi->assign(buffer.data(), size);
  return 0;
}

int32_t connect(uintptr_t context, const char* reader, uint32_t share, uint32_t protocols, uintptr_t* card,
                uint32_t* active) {
  ::SCARDHANDLE lite = 0;
  ::DWORD protocol = 0;
  long rv = Lite().connect(ctx(context), reader, share, protocols, &lite, &protocol);
  // On failure both outputs keep the caller's values, unlike in establish, which writes 0.
  if (rv == SCARD_S_SUCCESS) {
    *card = static_cast<uintptr_t>(lite);
    *active = static_cast<uint32_t>(protocol);
  }
  return to_win(rv);
}

int32_t reconnect(uintptr_t card, uint32_t share, uint32_t protocols, uint32_t init, uint32_t* active) {
  ::DWORD protocol = 0;
  long rv = Lite().reconnect(hcard(card), share, protocols, init, &protocol);
  *active = static_cast<uint32_t>(protocol);
  return to_win(rv);
}

int32_t disconnect(uintptr_t card, uint32_t disposition) { return to_win(Lite().disconnect(hcard(card), disposition)); }
int32_t begin_transaction(uintptr_t card) { return to_win(Lite().begin_transaction(hcard(card))); }
int32_t end_transaction(uintptr_t card, uint32_t disposition) {
  return to_win(Lite().end_transaction(hcard(card), disposition));
}

int32_t status(uintptr_t card, std::string* reader, uint32_t* state, uint32_t* protocol, std::string* atr) {
  char name[512] = {};
  ::DWORD name_length = sizeof(name);
  ::DWORD lite_state = 0, lite_protocol = 0;
  unsigned char atr_bytes[MAX_ATR_SIZE] = {};
  ::DWORD atr_length = sizeof(atr_bytes);
  // Both lengths go in as the room available and come back as the length used, so they must be set
  // before each call.
  long rv = Lite().status(hcard(card), name, &name_length, &lite_state, &lite_protocol, atr_bytes, &atr_length);
  if (rv != SCARD_S_SUCCESS) return to_win(rv);
  // Takes the text up to the first zero, so the name carries no closing zeros. The ATR below is
  // taken by length, since its bytes may be zero.
  reader->assign(name);
  *state = static_cast<uint32_t>(lite_state);
  *protocol = static_cast<uint32_t>(lite_protocol);
  atr->assign(reinterpret_cast<const char*>(atr_bytes), atr_length);
  return 0;
}

int32_t transmit(uintptr_t card, uint32_t protocol, const uint8_t* send, uint32_t send_length, uint8_t* receive,
                 uint32_t* received) {
  // Any protocol other than T=0 is sent as T=1, the raw protocol included.
  const ::SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
  ::DWORD length = *received;
  // The length is the room on the way in and the reply's size on the way out. A failure reports 0,
  // so the size needed for a short buffer is not passed on.
  long rv = Lite().transmit(hcard(card), pci, send, send_length, nullptr, receive, &length);
  *received = rv == SCARD_S_SUCCESS ? static_cast<uint32_t>(length) : 0;
  return to_win(rv);
}

int32_t get_status_change(uintptr_t context, uint32_t timeout_ms, reader_state* states, uint32_t count) {
  // The library's structure has wider fields than reader_state, so the array cannot be passed
  // through and is rebuilt for each call.
  std::vector<::SCARD_READERSTATE> lite(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::memset(&lite[i], 0, sizeof(lite[i]));
    lite[i].szReader = states[i].reader;
    lite[i].pvUserData = states[i].user;
    lite[i].dwCurrentState = states[i].current;
    lite[i].dwEventState = states[i].event;
  }
  // The timeout is unsigned on both sides, so 0xFFFFFFFF widens without sign extension and still
  // means no limit to pcsclite.
  long rv = Lite().get_status_change(ctx(context), timeout_ms, lite.data(), count);
  // Copied back on failure too, because the event states are also of use after a timeout. The name
  // and user pointers are only passed in.
  for (uint32_t i = 0; i < count; ++i) {
    states[i].event = static_cast<uint32_t>(lite[i].dwEventState);
    uint32_t atr_length = static_cast<uint32_t>(lite[i].cbAtr);
    // The length is limited before the copy, so no more than the 33 bytes of the library's field
    // are read; the memset clears what is left of the target.
    if (atr_length > MAX_ATR_SIZE) atr_length = MAX_ATR_SIZE;
    states[i].atr_length = atr_length;
    std::memset(states[i].atr, 0, sizeof(states[i].atr));
    std::memcpy(states[i].atr, lite[i].rgbAtr, atr_length);
  }
  return to_win(rv);
}

// Goes through the same table as get_status_change, so the cancel reaches the library instance in
// which the wait is blocked.
int32_t cancel(uintptr_t context) { return to_win(Lite().cancel(ctx(context))); }

int32_t get_attrib(uintptr_t card, uint32_t id, std::string* value) {
  // The buffer has a fixed size and there is no size query: a longer attribute comes back as the
  // library's error, with value left as it was.
  unsigned char bytes[MAX_BUFFER_SIZE] = {};
  ::DWORD length = sizeof(bytes);
  long rv = Lite().get_attrib(hcard(card), id, bytes, &length);
  if (rv == SCARD_S_SUCCESS) value->assign(reinterpret_cast<const char*>(bytes), length);
  return to_win(rv);
}

}  // namespace lite
}  // namespace platform
