// The library's settings: the device filter and name word it gives the token core, the name of
// the token application it opens and creates (read from the CSP registration at load), and the
// default PINs of a fresh token (environment settings with compiled-in defaults).
#pragma once

#include <cstddef>

namespace pkcs11 {

constexpr size_t kAppNameSize = 64;  // the name and its terminator
extern const char kDeviceFilter[];
extern const char kNameWord[];
extern const char kDefaultAppName[];
extern const char kCspRegistryKey[];
extern const char kCspRegistryValue[];
// Environment variables that replace the default PINs a token gets at initialisation.
extern const char kSoPinVariable[];
extern const char kUserPinVariable[];

// Zero-terminated, at most 63 characters.
const char* application_name();
// Takes a non-null, non-empty name; longer ones are cut to 63 characters.
void set_application_name(const char* name);
// Reads "ApplicationName" of the CSP registration; a failed read leaves the current name.
void load_application_name_from_registry();

// The default SO and user PINs of a format from C_InitToken.
const char* default_so_pin();
const char* default_user_pin();

}  // namespace pkcs11
