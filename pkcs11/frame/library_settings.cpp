/*
 * Holds the fixed names of the library and the one setting that changes at run time, the
 * application name. The name starts from a built-in value and can be replaced from the registry or
 * by a caller. Both ways go through copy_name, which keeps it terminated.
 */
#include "pkcs11/frame/library_settings.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/registry.h"
#include "platform/winerror.h"

namespace pkcs11 {

const char kDeviceFilter[] = "Runmoor Velka BrioC,vid_055c&pid_e917,gmpcsc";
const char kNameWord[] = "duvudeva";
const char kDefaultAppName[] = "BrioRSA";
const char kCspRegistryKey[] = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Runmoor Velka Brio(PCSC) CSP V1.1";
const char kCspRegistryValue[] = "ApplicationName";
const char kSoPinVariable[] = "TOKENSUITE_PKCS11_SO_PIN";
const char kUserPinVariable[] = "TOKENSUITE_PKCS11_USER_PIN";

namespace {

constexpr DWORD kRegistryBuffer = 256;
const char kCompiledSoPin[] = "quorv";
const char kCompiledUserPin[] = "60392715";

char g_app_name[kAppNameSize] = "BrioRSA";

void copy_name(const char* text, size_t length) {
    // At most 63 bytes are taken: an 80-byte name is cut to 63 and the last byte stays zero.
    size_t n = strnlen(text, length < kAppNameSize - 1 ? length : kAppNameSize - 1);
    std::memcpy(g_app_name, text, n);
    // Clearing the whole rest matters because M_GetApplicationInfo copies all 64 bytes, which
    // could otherwise hold the end of a longer earlier name.
    std::memset(g_app_name + n, 0, kAppNameSize - n);
}

const char* setting(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    // A variable that is set but empty counts as not set.
    return value && value[0] ? value : fallback;
}

}  // namespace

const char* application_name() { return g_app_name; }

void set_application_name(const char* name) {
    if (name && name[0]) copy_name(name, kAppNameSize);
}

void load_application_name_from_registry() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCspRegistryKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    BYTE buffer[kRegistryBuffer] = {};
    DWORD length = sizeof(buffer);
    LSTATUS rc = RegQueryValueExA(key, kCspRegistryValue, nullptr, nullptr, buffer, &length);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || length == 0 || length > sizeof(buffer) || buffer[0] == 0) return;
    // The registry value may lack a terminator, so its length is passed as the limit.
    copy_name(reinterpret_cast<const char*>(buffer), length);
}

const char* default_so_pin() { return setting(kSoPinVariable, kCompiledSoPin); }
const char* default_user_pin() { return setting(kUserPinVariable, kCompiledUserPin); }

}  // namespace pkcs11
