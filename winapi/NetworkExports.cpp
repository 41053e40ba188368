/*
 * Reports the hardware address of the first adapter that is up, as hexadecimal text, and on
 * request its first IPv4 address. GetMac fetches the adapter list, picks an entry with
 * FirstUpAdapter and widens the text into the caller's buffer.
 */
#include <arpa/inet.h>

#include <cstdio>
#include <vector>

#include "platform/iphlpapi.h"
#include "winapi/TarnWinApi.h"

namespace {

constexpr size_t kMacChars = 16;

const IP_ADAPTER_ADDRESSES* FirstUpAdapter(const IP_ADAPTER_ADDRESSES* adapter) {
  for (; adapter; adapter = adapter->Next)
    if (adapter->OperStatus == IfOperStatusUp) return adapter;
  return nullptr;
}

}  // namespace

SUITE_EXPORT bool GetMac(LPWSTR mac, char* ipv4, DWORD ipv4Size) {
  if (!mac || ipv4Size == 0) return false;
  ULONG size = 0;
  // The first call has no buffer and must report an overflow to yield the size; another answer
  // ends the export.
  if (GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST, nullptr, nullptr, &size) != ERROR_BUFFER_OVERFLOW)
    return false;
  // Words of 64 bits give the records the alignment their pointers need. The size is rounded up:
  // 20 bytes become 3 words.
  std::vector<unsigned long long> block((size + sizeof(unsigned long long) - 1) / sizeof(unsigned long long), 0);
  auto* adapters = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(block.data());
  if (GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST, nullptr, adapters, &size) != ERROR_SUCCESS) return false;
  const IP_ADAPTER_ADDRESSES* adapter = FirstUpAdapter(adapters);
  if (!adapter) return false;
  BYTE address[6] = {};
  // A shorter address leaves the remaining bytes 0, and a longer one is cut after six.
  for (DWORD i = 0; i < 6 && i < adapter->PhysicalAddressLength; ++i) address[i] = adapter->PhysicalAddress[i];
  char text[kMacChars];
  std::snprintf(text, sizeof text, "%.2x%.2x%.2x%.2x%.2x%.2x", address[0], address[1], address[2], address[3],
                address[4], address[5]);
  // Copies 12 digits and the terminator, 13 of the 16 characters.
  for (size_t i = 0; i < kMacChars; ++i) {
    mac[i] = static_cast<WCHAR>(static_cast<unsigned char>(text[i]));
    if (!text[i]) break;
  }
  if (!ipv4) return true;
  for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
    const sockaddr* socketAddress = unicast->Address.lpSockaddr;
    // Without an IPv4 entry the loop ends with ipv4 unwritten, and the export still answers true.
    if (!socketAddress || socketAddress->sa_family != AF_INET) continue;
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(socketAddress)->sin_addr, ipv4, ipv4Size);
    break;
  }
  return true;
}
