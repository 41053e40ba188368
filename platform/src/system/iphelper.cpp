/*
 * Answers GetAdaptersAddresses from a replaceable adapter table, by default one that merges the
 * entries of getifaddrs into one record per interface. The answer takes two passes over the same
 * adapters: the first sums the bytes needed, the second lays records, names and addresses one
 * after another in the caller's buffer and links them by pointers into it. Both passes must count
 * the same pieces with the same rounding, or the second would write past the size that was
 * checked. A mutex guards the table pointer, but the listing itself runs outside it.
 */
#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "../core/kernel_text.h"
#include "platform/iphlpapi.h"

namespace platform {
namespace {

class SystemAdapterTable : public AdapterTable {
 public:
  // Appends the interfaces in the order in which the system first names them. When getifaddrs
  // fails, it returns false and leaves *adapters as it was.
  bool List(std::vector<AdapterRecord>* adapters) override {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    std::map<std::string, AdapterRecord> byName;
    // The map sorts by name, so the order of first appearance is kept apart.
    std::vector<std::string> order;
    // getifaddrs gives an entry per address: an interface with a link address, an IPv4 and an IPv6
    // address comes three times, and its entries are gathered under its name.
    for (ifaddrs* item = list; item; item = item->ifa_next) {
      if (!item->ifa_name) continue;
      auto found = byName.find(item->ifa_name);
      if (found == byName.end()) {
        order.push_back(item->ifa_name);
        found = byName.emplace(item->ifa_name, AdapterRecord{}).first;
        found->second.name = item->ifa_name;
        found->second.index = if_nametoindex(item->ifa_name);
      }
      AdapterRecord& adapter = found->second;
      // Both flags are needed: an interface that is enabled but has no carrier counts as down.
      adapter.up = (item->ifa_flags & IFF_UP) && (item->ifa_flags & IFF_RUNNING);
      adapter.loopback = (item->ifa_flags & IFF_LOOPBACK) != 0;
      // An entry may have no address. The interface is still listed, because its record was made
      // above.
      if (!item->ifa_addr) continue;
      if (item->ifa_addr->sa_family == AF_PACKET) {
        auto* link = reinterpret_cast<sockaddr_ll*>(item->ifa_addr);
        size_t length = std::min<size_t>(link->sll_halen, MAX_ADAPTER_ADDRESS_LENGTH);
        adapter.physical.assign(link->sll_addr, link->sll_addr + length);
      } else if (item->ifa_addr->sa_family == AF_INET) {
        adapter.ipv4.push_back(*reinterpret_cast<sockaddr_in*>(item->ifa_addr));
      } else if (item->ifa_addr->sa_family == AF_INET6) {
        adapter.ipv6.push_back(*reinterpret_cast<sockaddr_in6*>(item->ifa_addr));
      }
    }
    freeifaddrs(list);
    for (const auto& name : order) {
      AdapterRecord& adapter = byName[name];
      // Windows lists the loopback adapter without a physical address.
      if (adapter.loopback) adapter.physical.clear();
      adapters->push_back(adapter);
    }
    return true;
  }
};

// Lives for the process: never destroyed at exit, where threads may still be listing adapters.
std::mutex g_tableLock;
std::shared_ptr<AdapterTable>& g_table = *new std::shared_ptr<AdapterTable>;

// Makes the default table on first use, and again after SetAdapterTable was given null. The caller
// gets its own reference, so a table replaced during a listing lives until that listing is done.
std::shared_ptr<AdapterTable> CurrentTable() {
  std::lock_guard<std::mutex> guard(g_tableLock);
  if (!g_table) g_table = std::make_shared<SystemAdapterTable>();
  return g_table;
}

// Rounds up to a multiple of 8: 5 becomes 8, 8 stays 8, 10 becomes 16.
size_t Align(size_t size) { return (size + 7) & ~static_cast<size_t>(7); }

}  // namespace

void SetAdapterTable(std::shared_ptr<AdapterTable> table) {
  std::lock_guard<std::mutex> guard(g_tableLock);
  g_table = std::move(table);
}

}  // namespace platform

ULONG GetAdaptersAddresses(ULONG Family, ULONG Flags, PVOID, PIP_ADAPTER_ADDRESSES AdapterAddresses,
                           PULONG SizePointer) {
  if (!SizePointer || (Family != AF_UNSPEC && Family != AF_INET && Family != AF_INET6)) return ERROR_INVALID_PARAMETER;
  std::vector<platform::AdapterRecord> adapters;
  if (!platform::CurrentTable()->List(&adapters)) return ERROR_NOT_ENOUGH_MEMORY;
  // Loopback adapters come last.
  std::stable_partition(adapters.begin(), adapters.end(), [](const platform::AdapterRecord& a) { return !a.loopback; });
  if (adapters.empty()) return ERROR_NO_DATA;
  // Neither the flag nor Family removes an adapter from the answer; they only leave out addresses.
  bool unicast = !(Flags & GAA_FLAG_SKIP_UNICAST);
  // Layout: each adapter record, its addresses and socket addresses, and its names, 8-byte aligned.
  size_t needed = 0;
  // This sum must mirror the take calls below. The name eth0 needs 5 bytes and 10 as UTF-16, so it
  // counts 8 + 16 = 24.
  for (const auto& adapter : adapters) {
    needed += platform::Align(sizeof(IP_ADAPTER_ADDRESSES));
    needed += platform::Align(adapter.name.size() + 1);
    needed += platform::Align((platform::text::Utf8ToUtf16(adapter.name).size() + 1) * sizeof(WCHAR));
    if (!unicast) continue;
    if (Family != AF_INET6)
      needed += adapter.ipv4.size() * (platform::Align(sizeof(IP_ADAPTER_UNICAST_ADDRESS)) + platform::Align(sizeof(sockaddr_in)));
    if (Family != AF_INET)
      needed += adapter.ipv6.size() * (platform::Align(sizeof(IP_ADAPTER_UNICAST_ADDRESS)) + platform::Align(sizeof(sockaddr_in6)));
  }
  if (needed > 0xFFFFFFFFu) return ERROR_NOT_ENOUGH_MEMORY;
  // A null or short buffer is how a caller asks for the size. The adapters are listed anew on the
  // next call, so the size can have grown by then and the caller may have to repeat this.
  if (!AdapterAddresses || *SizePointer < needed) {
    *SizePointer = static_cast<ULONG>(needed);
    return ERROR_BUFFER_OVERFLOW;
  }
  // The zeros end the lists: the last record and the last address keep a null Next, and an adapter
  // without addresses keeps a null FirstUnicastAddress.
  std::memset(AdapterAddresses, 0, needed);
  BYTE* cursor = reinterpret_cast<BYTE*>(AdapterAddresses);
  // Hands out the next piece of the buffer. It checks no bound, since the pieces add up to the
  // size compared above.
  auto take = [&cursor](size_t size) {
    BYTE* at = cursor;
    cursor += platform::Align(size);
    return at;
  };
  IP_ADAPTER_ADDRESSES* previous = nullptr;
  for (const auto& adapter : adapters) {
    auto* record = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(take(sizeof(IP_ADAPTER_ADDRESSES)));
    if (previous) previous->Next = record;
    previous = record;
    record->Length = sizeof(IP_ADAPTER_ADDRESSES);
    record->IfIndex = adapter.index;
    record->AdapterName = reinterpret_cast<char*>(take(adapter.name.size() + 1));
    std::memcpy(record->AdapterName, adapter.name.c_str(), adapter.name.size() + 1);
    std::u16string wide = platform::text::Utf8ToUtf16(adapter.name);
    record->FriendlyName = reinterpret_cast<WCHAR*>(take((wide.size() + 1) * sizeof(WCHAR)));
    std::memcpy(record->FriendlyName, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    record->PhysicalAddressLength = static_cast<DWORD>(std::min<size_t>(adapter.physical.size(), MAX_ADAPTER_ADDRESS_LENGTH));
    if (record->PhysicalAddressLength)
      std::memcpy(record->PhysicalAddress, adapter.physical.data(), record->PhysicalAddressLength);
    record->Mtu = 1500;
    record->IfType = adapter.loopback ? IF_TYPE_SOFTWARE_LOOPBACK : IF_TYPE_ETHERNET_CSMACD;
    record->OperStatus = adapter.up ? IfOperStatusUp : IfOperStatusDown;
    if (!unicast) continue;
    IP_ADAPTER_UNICAST_ADDRESS* last = nullptr;
    // Puts an address entry and the socket address it points to side by side, then links the entry
    // behind the adapter's previous one, so the order of the table is kept.
    auto add = [&](const void* address, size_t size) {
      auto* item = reinterpret_cast<IP_ADAPTER_UNICAST_ADDRESS*>(take(sizeof(IP_ADAPTER_UNICAST_ADDRESS)));
      item->Length = sizeof(IP_ADAPTER_UNICAST_ADDRESS);
      item->Address.lpSockaddr = reinterpret_cast<sockaddr*>(take(size));
      std::memcpy(item->Address.lpSockaddr, address, size);
      item->Address.iSockaddrLength = static_cast<INT>(size);
      if (last) last->Next = item;
      else record->FirstUnicastAddress = item;
      last = item;
    };
    if (Family != AF_INET6)
      for (const auto& address : adapter.ipv4) add(&address, sizeof address);
    if (Family != AF_INET)
      for (const auto& address : adapter.ipv6) add(&address, sizeof address);
  }
  *SizePointer = static_cast<ULONG>(needed);
  return ERROR_SUCCESS;
}
