// PC/SC with Windows names, widths and codes. Every call goes through a replaceable back end: the
// system's smart-card service by default, a test double when a test installs one.
#pragma once

#include <memory>
#include <string>

#include "platform/types.h"

typedef ULONG_PTR SCARDCONTEXT;
typedef SCARDCONTEXT* PSCARDCONTEXT;
typedef SCARDCONTEXT* LPSCARDCONTEXT;
typedef ULONG_PTR SCARDHANDLE;
typedef SCARDHANDLE* PSCARDHANDLE;
typedef SCARDHANDLE* LPSCARDHANDLE;

typedef struct _SCARD_IO_REQUEST {
  DWORD dwProtocol;
  DWORD cbPciLength;
} SCARD_IO_REQUEST, *PSCARD_IO_REQUEST, *LPSCARD_IO_REQUEST;
typedef const SCARD_IO_REQUEST* LPCSCARD_IO_REQUEST;

extern const SCARD_IO_REQUEST g_rgSCardT0Pci;
extern const SCARD_IO_REQUEST g_rgSCardT1Pci;
extern const SCARD_IO_REQUEST g_rgSCardRawPci;
#define SCARD_PCI_T0 (&g_rgSCardT0Pci)
#define SCARD_PCI_T1 (&g_rgSCardT1Pci)
#define SCARD_PCI_RAW (&g_rgSCardRawPci)

typedef struct {
  LPCSTR szReader;
  LPVOID pvUserData;
  DWORD dwCurrentState;
  DWORD dwEventState;
  DWORD cbAtr;
  BYTE rgbAtr[36];
} SCARD_READERSTATEA, *PSCARD_READERSTATEA, *LPSCARD_READERSTATEA;

#define SCARD_SCOPE_USER 0
#define SCARD_SCOPE_TERMINAL 1
#define SCARD_SCOPE_SYSTEM 2

#define SCARD_SHARE_EXCLUSIVE 1
#define SCARD_SHARE_SHARED 2
#define SCARD_SHARE_DIRECT 3

#define SCARD_PROTOCOL_UNDEFINED 0x00000000u
#define SCARD_PROTOCOL_T0 0x00000001u
#define SCARD_PROTOCOL_T1 0x00000002u
#define SCARD_PROTOCOL_RAW 0x00010000u

#define SCARD_LEAVE_CARD 0
#define SCARD_RESET_CARD 1
#define SCARD_UNPOWER_CARD 2
#define SCARD_EJECT_CARD 3

#define SCARD_STATE_UNAWARE 0x00000000u
#define SCARD_STATE_IGNORE 0x00000001u
#define SCARD_STATE_CHANGED 0x00000002u
#define SCARD_STATE_UNKNOWN 0x00000004u
#define SCARD_STATE_UNAVAILABLE 0x00000008u
#define SCARD_STATE_EMPTY 0x00000010u
#define SCARD_STATE_PRESENT 0x00000020u
#define SCARD_STATE_ATRMATCH 0x00000040u
#define SCARD_STATE_EXCLUSIVE 0x00000080u
#define SCARD_STATE_INUSE 0x00000100u
#define SCARD_STATE_MUTE 0x00000200u
#define SCARD_STATE_UNPOWERED 0x00000400u

#define SCARD_AUTOALLOCATE ((DWORD)-1)
#define SCARD_INFINITE 0xFFFFFFFFu

#define SCARD_S_SUCCESS ((LONG)0x00000000)
#define SCARD_F_INTERNAL_ERROR ((LONG)0x80100001)
#define SCARD_E_CANCELLED ((LONG)0x80100002)
#define SCARD_E_INVALID_HANDLE ((LONG)0x80100003)
#define SCARD_E_INVALID_PARAMETER ((LONG)0x80100004)
#define SCARD_E_NO_MEMORY ((LONG)0x80100006)
#define SCARD_E_INSUFFICIENT_BUFFER ((LONG)0x80100008)
#define SCARD_E_UNKNOWN_READER ((LONG)0x80100009)
#define SCARD_E_TIMEOUT ((LONG)0x8010000A)
#define SCARD_E_SHARING_VIOLATION ((LONG)0x8010000B)
#define SCARD_E_NO_SMARTCARD ((LONG)0x8010000C)
#define SCARD_E_PROTO_MISMATCH ((LONG)0x8010000F)
#define SCARD_E_NOT_TRANSACTED ((LONG)0x80100016)
#define SCARD_E_READER_UNAVAILABLE ((LONG)0x80100017)
#define SCARD_E_SYSTEM_CANCELLED ((LONG)0x80100012)
#define SCARD_E_NO_SERVICE ((LONG)0x8010001D)
#define SCARD_E_SERVICE_STOPPED ((LONG)0x8010001E)
#define SCARD_E_UNEXPECTED ((LONG)0x8010001F)
#define SCARD_E_UNSUPPORTED_FEATURE ((LONG)0x80100022)
#define SCARD_E_NO_READERS_AVAILABLE ((LONG)0x8010002E)
#define SCARD_ATTR_ATR_STRING 0x00090303u
#define SCARD_W_UNRESPONSIVE_CARD ((LONG)0x80100066)
#define SCARD_W_UNPOWERED_CARD ((LONG)0x80100067)
#define SCARD_W_RESET_CARD ((LONG)0x80100068)
#define SCARD_W_REMOVED_CARD ((LONG)0x80100069)

// The PnP pseudo-reader that reports readers coming and going (any letter case is accepted).
#define SCARD_PNP_NOTIFICATION_READER "\\\\?PnP?\\Notification"

LONG SCardEstablishContext(DWORD dwScope, LPCVOID pvReserved1, LPCVOID pvReserved2, LPSCARDCONTEXT phContext);
LONG SCardReleaseContext(SCARDCONTEXT hContext);
LONG SCardIsValidContext(SCARDCONTEXT hContext);
// mszReaders null: *pcchReaders gets the size; SCARD_AUTOALLOCATE: mszReaders is a char** that
// receives memory to free with SCardFreeMemory.
LONG SCardListReadersA(SCARDCONTEXT hContext, LPCSTR mszGroups, LPSTR mszReaders, LPDWORD pcchReaders);
// Card names known for an ATR. The service keeps no card database: the answer is an empty list.
LONG SCardListCardsA(SCARDCONTEXT hContext, LPCBYTE pbAtr, const void* rgquidInterfaces, DWORD cguidInterfaceCount,
                     LPSTR mszCards, LPDWORD pcchCards);
LONG SCardFreeMemory(SCARDCONTEXT hContext, LPCVOID pvMem);
LONG SCardConnectA(SCARDCONTEXT hContext, LPCSTR szReader, DWORD dwShareMode, DWORD dwPreferredProtocols,
                   LPSCARDHANDLE phCard, LPDWORD pdwActiveProtocol);
LONG SCardReconnect(SCARDHANDLE hCard, DWORD dwShareMode, DWORD dwPreferredProtocols, DWORD dwInitialization,
                    LPDWORD pdwActiveProtocol);
LONG SCardDisconnect(SCARDHANDLE hCard, DWORD dwDisposition);
LONG SCardBeginTransaction(SCARDHANDLE hCard);
LONG SCardEndTransaction(SCARDHANDLE hCard, DWORD dwDisposition);
LONG SCardStatusA(SCARDHANDLE hCard, LPSTR szReaderName, LPDWORD pcchReaderLen, LPDWORD pdwState,
                  LPDWORD pdwProtocol, LPBYTE pbAtr, LPDWORD pcbAtrLen);
LONG SCardTransmit(SCARDHANDLE hCard, LPCSCARD_IO_REQUEST pioSendPci, LPCBYTE pbSendBuffer, DWORD cbSendLength,
                   LPSCARD_IO_REQUEST pioRecvPci, LPBYTE pbRecvBuffer, LPDWORD pcbRecvLength);
LONG SCardGetStatusChangeA(SCARDCONTEXT hContext, DWORD dwTimeout, LPSCARD_READERSTATEA rgReaderStates,
                           DWORD cReaders);
LONG SCardCancel(SCARDCONTEXT hContext);
LONG SCardGetAttrib(SCARDHANDLE hCard, DWORD dwAttrId, LPBYTE pbAttr, LPDWORD pcbAttrLen);

namespace platform {

// The back end behind the SCard* functions. Lengths and states have Windows widths; memory
// management of SCARD_AUTOALLOCATE and the PnP reader's spelling are handled by the front.
class PcscApi {
 public:
  virtual ~PcscApi() = default;
  virtual LONG EstablishContext(DWORD scope, SCARDCONTEXT* context) = 0;
  virtual LONG ReleaseContext(SCARDCONTEXT context) = 0;
  virtual LONG IsValidContext(SCARDCONTEXT context) = 0;
  // The readers as a multi-string (names, each zero-terminated, and a final zero).
  virtual LONG ListReaders(SCARDCONTEXT context, std::string* multi) = 0;
  virtual LONG Connect(SCARDCONTEXT context, const char* reader, DWORD share, DWORD protocols, SCARDHANDLE* card,
                       DWORD* active) = 0;
  virtual LONG Reconnect(SCARDHANDLE card, DWORD share, DWORD protocols, DWORD init, DWORD* active) = 0;
  virtual LONG Disconnect(SCARDHANDLE card, DWORD disposition) = 0;
  virtual LONG BeginTransaction(SCARDHANDLE card) = 0;
  virtual LONG EndTransaction(SCARDHANDLE card, DWORD disposition) = 0;
  // reader, state, protocol and ATR of the connection.
  virtual LONG Status(SCARDHANDLE card, std::string* reader, DWORD* state, DWORD* protocol, std::string* atr) = 0;
  // *received in: room, out: bytes written.
  virtual LONG Transmit(SCARDHANDLE card, DWORD protocol, const BYTE* send, DWORD send_length, BYTE* receive,
                        DWORD* received) = 0;
  // Reader names in the table use SCARD_PNP_NOTIFICATION_READER's spelling for the PnP reader.
  virtual LONG GetStatusChange(SCARDCONTEXT context, DWORD timeout_ms, SCARD_READERSTATEA* states, DWORD count) = 0;
  virtual LONG Cancel(SCARDCONTEXT context) = 0;
  // A reader attribute of the connection; answers SCARD_E_SHARING_VIOLATION at once while another
  // handle holds the card's transaction.
  virtual LONG GetAttrib(SCARDHANDLE, DWORD, std::string*) { return SCARD_E_UNSUPPORTED_FEATURE; }
};

// The back end in use (the system service unless a test installed another).
std::shared_ptr<PcscApi> CurrentPcscApi();
// Installs a back end; nullptr restores the system service.
void SetPcscApi(std::shared_ptr<PcscApi> api);
// The system service back end (pcsclite).
std::shared_ptr<PcscApi> SystemPcscApi();

// Installs a back end for the lifetime of the object.
class ScopedPcscApi {
 public:
  explicit ScopedPcscApi(std::shared_ptr<PcscApi> api);
  ~ScopedPcscApi();
  ScopedPcscApi(const ScopedPcscApi&) = delete;
  ScopedPcscApi& operator=(const ScopedPcscApi&) = delete;

 private:
  std::shared_ptr<PcscApi> previous_;
};

}  // namespace platform
