// The SCard* functions: Windows buffer rules over the back end in use.
#include "platform/pcsc.h"

#include <pthread.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "process_stamp.h"

// SCardTransmit reads nothing but dwProtocol from the structure it is given, so these constants
// and a caller's own copy work alike.
const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};

namespace platform {
namespace {

// Both outlive the static objects whose destructors still close connections at exit. A fork takes
// the lock, and a child of any fork makes it anew on first use, so that no child waits on it held
// by a thread it does not have (fork handlers or none).
struct ApiLock {
  ProcessStamp stamp;
  std::mutex mutex;
};

// The handlers are registered while the static is being made, before a caller can hold the lock.
// There is no child handler: the child inherits the mutex locked by the fork, and the stamp check
// replaces it instead of unlocking it.
std::mutex& api_mutex() {
  static ApiLock* lock = [] {
    pthread_atfork([] { api_mutex().lock(); }, [] { api_mutex().unlock(); }, nullptr);
    return new ApiLock;
  }();
  // This must come before the mutex is handed out. In a child it builds a new mutex over the old
  // one without unlocking or destroying that one.
  lock->stamp.Check([] { new (&lock->mutex) std::mutex; });
  return lock->mutex;
}
// Read and write this only with api_mutex held. A fork that runs the handlers takes the same lock,
// so its child does not inherit a pointer that is half written.
std::shared_ptr<PcscApi>& installed() {
  static auto* api = new std::shared_ptr<PcscApi>;
  return *api;
}

}  // namespace

// The caller gets a reference of its own, so a back end replaced during a call lives until that
// call returns. The lock covers only the lookup, not the call that follows.
std::shared_ptr<PcscApi> CurrentPcscApi() {
  std::lock_guard<std::mutex> guard(api_mutex());
  // An empty pointer means the system back end. SystemPcscApi runs with the lock held and must not
  // come back to this function or SetPcscApi, because the mutex is not recursive.
  if (!installed()) return SystemPcscApi();
  return installed();
}

// Passing null goes back to the system back end. The old reference is dropped under the lock, so a
// back end's destructor must not call the SCard functions.
void SetPcscApi(std::shared_ptr<PcscApi> api) {
  std::lock_guard<std::mutex> guard(api_mutex());
  installed() = std::move(api);
}

ScopedPcscApi::ScopedPcscApi(std::shared_ptr<PcscApi> api) {
  // One lock covers both the read and the replacement, so no other change can slip in between and
  // be lost when the destructor restores previous_.
  std::lock_guard<std::mutex> guard(api_mutex());
  previous_ = installed();
  installed() = std::move(api);
}

// Scopes must end in the reverse order of their making: with A installed and then B, ending B
// restores A, and ending A restores what was there before.
ScopedPcscApi::~ScopedPcscApi() { SetPcscApi(previous_); }

}  // namespace platform

namespace {

// Copies text (a string or multi-string with its zeros) by the Windows rules: null buffer gives
// the size, SCARD_AUTOALLOCATE hands out memory, a short buffer fails.
LONG copy_out(const std::string& text, LPSTR buffer, LPDWORD length) {
  if (length == nullptr) return SCARD_E_INVALID_PARAMETER;
  DWORD needed = static_cast<DWORD>(text.size());
  // Tested before SCARD_AUTOALLOCATE, so a null buffer gets the size even with that length and
  // nothing is allocated.
  if (buffer == nullptr) {
    *length = needed;
    return SCARD_S_SUCCESS;
  }
  // Here the buffer argument is really the address of a char pointer, which receives the new
  // memory.
  if (*length == SCARD_AUTOALLOCATE) {
    // It must come from malloc, because SCardFreeMemory passes it to free. Asking for one byte
    // when the text is empty keeps a null result meaning failure alone.
    char* memory = static_cast<char*>(std::malloc(needed ? needed : 1));
    if (memory == nullptr) return SCARD_E_NO_MEMORY;
    std::memcpy(memory, text.data(), needed);
    *reinterpret_cast<char**>(buffer) = memory;
    *length = needed;
    return SCARD_S_SUCCESS;
  }
  // Nothing is copied in part: with 10 bytes needed and room for 4, the length becomes 10 and the
  // buffer stays as it was, so the caller can retry.
  if (*length < needed) {
    *length = needed;
    return SCARD_E_INSUFFICIENT_BUFFER;
  }
  std::memcpy(buffer, text.data(), needed);
  *length = needed;
  return SCARD_S_SUCCESS;
}

bool is_pnp_reader(const char* name) {
  return name != nullptr && strcasecmp(name, SCARD_PNP_NOTIFICATION_READER) == 0;
}

}  // namespace

LONG SCardEstablishContext(DWORD dwScope, LPCVOID, LPCVOID, LPSCARDCONTEXT phContext) {
  if (phContext == nullptr) return SCARD_E_INVALID_PARAMETER;
  return platform::CurrentPcscApi()->EstablishContext(dwScope, phContext);
}

LONG SCardReleaseContext(SCARDCONTEXT hContext) { return platform::CurrentPcscApi()->ReleaseContext(hContext); }

LONG SCardIsValidContext(SCARDCONTEXT hContext) { return platform::CurrentPcscApi()->IsValidContext(hContext); }

// The groups argument is ignored, so the list is not narrowed by group.
LONG SCardListReadersA(SCARDCONTEXT hContext, LPCSTR, LPSTR mszReaders, LPDWORD pcchReaders) {
  if (pcchReaders == nullptr) return SCARD_E_INVALID_PARAMETER;
  std::string multi;
  LONG rv = platform::CurrentPcscApi()->ListReaders(hContext, &multi);
  if (rv != SCARD_S_SUCCESS) return rv;
  // A lone zero is a multi-string without names. It is answered before copy_out, so a caller that
  // only asks for the size gets the same error.
  if (multi.empty() || multi == std::string(1, '\0')) return SCARD_E_NO_READERS_AVAILABLE;
  return copy_out(multi, mszReaders, pcchReaders);
}

// No back end is asked: the answer is an empty multi-string, two zeros, so the size reported is 2.
LONG SCardListCardsA(SCARDCONTEXT, LPCBYTE, const void*, DWORD, LPSTR mszCards, LPDWORD pcchCards) {
  return copy_out(std::string(2, '\0'), mszCards, pcchCards);
}

LONG SCardFreeMemory(SCARDCONTEXT, LPCVOID pvMem) {
  // Matches the malloc in copy_out; a null pointer is allowed.
  std::free(const_cast<void*>(pvMem));
  return SCARD_S_SUCCESS;
}

LONG SCardConnectA(SCARDCONTEXT hContext, LPCSTR szReader, DWORD dwShareMode, DWORD dwPreferredProtocols,
                   LPSCARDHANDLE phCard, LPDWORD pdwActiveProtocol) {
  if (szReader == nullptr || phCard == nullptr || pdwActiveProtocol == nullptr) return SCARD_E_INVALID_PARAMETER;
  return platform::CurrentPcscApi()->Connect(hContext, szReader, dwShareMode, dwPreferredProtocols, phCard,
                                              pdwActiveProtocol);
}

LONG SCardReconnect(SCARDHANDLE hCard, DWORD dwShareMode, DWORD dwPreferredProtocols, DWORD dwInitialization,
                    LPDWORD pdwActiveProtocol) {
  // The back end always gets a place to write, though the caller may pass null. If a failing back
  // end leaves it alone, the caller reads 0.
  DWORD active = 0;
  LONG rv = platform::CurrentPcscApi()->Reconnect(hCard, dwShareMode, dwPreferredProtocols, dwInitialization,
                                                   &active);
  if (pdwActiveProtocol) *pdwActiveProtocol = active;
  return rv;
}

LONG SCardDisconnect(SCARDHANDLE hCard, DWORD dwDisposition) {
  return platform::CurrentPcscApi()->Disconnect(hCard, dwDisposition);
}

LONG SCardBeginTransaction(SCARDHANDLE hCard) { return platform::CurrentPcscApi()->BeginTransaction(hCard); }

LONG SCardEndTransaction(SCARDHANDLE hCard, DWORD dwDisposition) {
  return platform::CurrentPcscApi()->EndTransaction(hCard, dwDisposition);
}

LONG SCardStatusA(SCARDHANDLE hCard, LPSTR szReaderName, LPDWORD pcchReaderLen, LPDWORD pdwState,
                  LPDWORD pdwProtocol, LPBYTE pbAtr, LPDWORD pcbAtrLen) {
  std::string reader, atr;
  DWORD state = 0, protocol = 0;
  LONG rv = platform::CurrentPcscApi()->Status(hCard, &reader, &state, &protocol, &atr);
  if (rv != SCARD_S_SUCCESS) return rv;
  // State and protocol are handed over before the buffers are looked at, so they are set even when
  // the reader name does not fit.
  if (pdwState) *pdwState = state;
  if (pdwProtocol) *pdwProtocol = protocol;
  if (pcchReaderLen) {
    // The back end's name has no closing zeros. The two added here make it a multi-string: "R1"
    // takes 4 bytes.
    reader.push_back('\0');
    reader.push_back('\0');
    rv = copy_out(reader, szReaderName, pcchReaderLen);
    // A name that does not fit ends the call here, with the ATR and its length left untouched.
    if (rv != SCARD_S_SUCCESS) return rv;
  }
  if (pcbAtrLen) rv = copy_out(atr, reinterpret_cast<LPSTR>(pbAtr), pcbAtrLen);
  return rv;
}

LONG SCardTransmit(SCARDHANDLE hCard, LPCSCARD_IO_REQUEST pioSendPci, LPCBYTE pbSendBuffer, DWORD cbSendLength,
                   LPSCARD_IO_REQUEST, LPBYTE pbRecvBuffer, LPDWORD pcbRecvLength) {
  // The receive structure is the one pointer argument that is ignored, so it may be null.
  if (pioSendPci == nullptr || pbSendBuffer == nullptr || pbRecvBuffer == nullptr || pcbRecvLength == nullptr)
    return SCARD_E_INVALID_PARAMETER;
  return platform::CurrentPcscApi()->Transmit(hCard, pioSendPci->dwProtocol, pbSendBuffer, cbSendLength,
                                               pbRecvBuffer, pcbRecvLength);
}

LONG SCardGetStatusChangeA(SCARDCONTEXT hContext, DWORD dwTimeout, LPSCARD_READERSTATEA rgReaderStates,
                           DWORD cReaders) {
  if (rgReaderStates == nullptr && cReaders > 0) return SCARD_E_INVALID_PARAMETER;
  // The PnP reader goes to the back end in one spelling; the caller's names stay untouched.
  std::vector<SCARD_READERSTATEA> states(rgReaderStates, rgReaderStates + cReaders);
  for (auto& state : states)
    if (is_pnp_reader(state.szReader)) state.szReader = SCARD_PNP_NOTIFICATION_READER;
  // The API lock is already free here, so SCardCancel on another thread can reach the back end
  // while this call blocks.
  LONG rv = platform::CurrentPcscApi()->GetStatusChange(hContext, dwTimeout, states.data(), cReaders);
  // Copied back whatever the result, since a timeout also carries states. The caller's own name
  // pointer is put back because the copy may point at the PnP constant.
  for (DWORD i = 0; i < cReaders; ++i) {
    LPCSTR name = rgReaderStates[i].szReader;
    rgReaderStates[i] = states[i];
    rgReaderStates[i].szReader = name;
  }
  return rv;
}

LONG SCardCancel(SCARDCONTEXT hContext) { return platform::CurrentPcscApi()->Cancel(hContext); }

LONG SCardGetAttrib(SCARDHANDLE hCard, DWORD dwAttrId, LPBYTE pbAttr, LPDWORD pcbAttrLen) {
  if (pcbAttrLen == nullptr) return SCARD_E_INVALID_PARAMETER;
  std::string value;
  LONG rv = platform::CurrentPcscApi()->GetAttrib(hCard, dwAttrId, &value);
  if (rv != SCARD_S_SUCCESS) return rv;
  return copy_out(value, reinterpret_cast<LPSTR>(pbAttr), pcbAttrLen);
}
