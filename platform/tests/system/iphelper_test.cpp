/*
 * Checks the IPv4 adapter list: a helper asks for the size, then for the list, and the test walks
 * it once, expecting loopback behind the other adapters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/iphlpapi.h"

namespace {

// The first call has no buffer and must fail with the needed size. The structures are copied by
// value, so Next and their other pointers refer to a buffer that is gone on return; callers read
// plain fields only.
std::vector<IP_ADAPTER_ADDRESSES> Adapters(ULONG family) {
  ULONG size = 0;
  EXPECT_EQ(static_cast<ULONG>(ERROR_BUFFER_OVERFLOW), GetAdaptersAddresses(family, GAA_FLAG_SKIP_ANYCAST, nullptr, nullptr, &size));
  std::vector<BYTE> buffer(size);
  auto* list = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data());
  EXPECT_EQ(static_cast<ULONG>(ERROR_SUCCESS), GetAdaptersAddresses(family, GAA_FLAG_SKIP_ANYCAST, nullptr, list, &size));
  std::vector<IP_ADAPTER_ADDRESSES> out;
  for (auto* a = list; a; a = a->Next) out.push_back(*a);
  return out;
}

TEST(IpHelper, LoopbackIsLastWithoutPhysicalAddress) {
  std::vector<IP_ADAPTER_ADDRESSES> adapters = Adapters(AF_INET);
  ASSERT_FALSE(adapters.empty());
  bool seenLoopback = false;
  for (const auto& adapter : adapters) {
    if (adapter.IfType == IF_TYPE_SOFTWARE_LOOPBACK) {
      seenLoopback = true;
      EXPECT_EQ(0u, adapter.PhysicalAddressLength);
    } else {
      EXPECT_FALSE(seenLoopback) << "loopback adapters come last";
    }
  }
  EXPECT_TRUE(seenLoopback);
}

}  // namespace
