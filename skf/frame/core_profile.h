// What the two builds of the token core differ in. The earlier build (SKF_EARLY_CORE), carried by
// the PKCS#11 library, keeps no certificate or public-key caches, sends SM3 digests to the token
// and verifies an empty PIN as a PIN (no fingerprint front). Its status-word mapping and named
// mutex options are chosen in sar_error.cpp and named_mutex.cpp.
#pragma once

namespace skf {

struct core_profile {
    bool container_caches;
    bool host_sm3;
    bool finger_front;
};

#if defined(SKF_EARLY_CORE)
constexpr core_profile kCoreProfile = {false, false, false};
#else
constexpr core_profile kCoreProfile = {true, true, true};
#endif

}  // namespace skf
