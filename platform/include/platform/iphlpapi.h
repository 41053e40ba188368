// IP Helper: network adapters and their addresses, from getifaddrs (up and running is
// IfOperStatusUp), loopback last and without a physical address as on Windows. The adapter list comes from a replaceable table.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"
#include "platform/winerror.h"

#ifndef ERROR_BUFFER_OVERFLOW
#define ERROR_BUFFER_OVERFLOW 111L
#endif
#ifndef ERROR_NO_DATA
#define ERROR_NO_DATA 232L
#endif

#define GAA_FLAG_SKIP_UNICAST 0x0001
#define GAA_FLAG_SKIP_ANYCAST 0x0002
#define GAA_FLAG_SKIP_MULTICAST 0x0004
#define GAA_FLAG_SKIP_DNS_SERVER 0x0008

#define MAX_ADAPTER_ADDRESS_LENGTH 8
#define IF_TYPE_ETHERNET_CSMACD 6
#define IF_TYPE_SOFTWARE_LOOPBACK 24

typedef enum { IfOperStatusUp = 1, IfOperStatusDown = 2 } IF_OPER_STATUS;

typedef struct _SOCKET_ADDRESS {
  struct sockaddr* lpSockaddr;
  INT iSockaddrLength;
} SOCKET_ADDRESS, *PSOCKET_ADDRESS;

typedef struct _IP_ADAPTER_UNICAST_ADDRESS {
  ULONG Length;
  DWORD Flags;
  struct _IP_ADAPTER_UNICAST_ADDRESS* Next;
  SOCKET_ADDRESS Address;
} IP_ADAPTER_UNICAST_ADDRESS, *PIP_ADAPTER_UNICAST_ADDRESS;

typedef struct _IP_ADAPTER_ADDRESSES {
  ULONG Length;
  DWORD IfIndex;
  struct _IP_ADAPTER_ADDRESSES* Next;
  char* AdapterName;
  PIP_ADAPTER_UNICAST_ADDRESS FirstUnicastAddress;
  WCHAR* FriendlyName;
  BYTE PhysicalAddress[MAX_ADAPTER_ADDRESS_LENGTH];
  DWORD PhysicalAddressLength;
  DWORD Mtu;
  DWORD IfType;
  IF_OPER_STATUS OperStatus;
} IP_ADAPTER_ADDRESSES, *PIP_ADAPTER_ADDRESSES;

// Family AF_UNSPEC, AF_INET or AF_INET6; *SizePointer holds the buffer's size and gets the size
// needed (ERROR_BUFFER_OVERFLOW). ERROR_NO_DATA when there is no adapter.
ULONG GetAdaptersAddresses(ULONG Family, ULONG Flags, PVOID Reserved, PIP_ADAPTER_ADDRESSES AdapterAddresses,
                           PULONG SizePointer);

namespace platform {

struct AdapterRecord {
  std::string name;
  unsigned index = 0;
  std::vector<BYTE> physical;  // at most 8 bytes
  bool up = false;
  bool loopback = false;
  std::vector<sockaddr_in> ipv4;
  std::vector<sockaddr_in6> ipv6;
};

// Where the adapters come from; the default reads getifaddrs.
class AdapterTable {
 public:
  virtual ~AdapterTable() = default;
  virtual bool List(std::vector<AdapterRecord>* adapters) = 0;
};

// Installs a table; nullptr restores the system's.
void SetAdapterTable(std::shared_ptr<AdapterTable> table);

}  // namespace platform
