// A name list of an application (its files, its containers) read with one call where it fits the
// usual room, and once more at its length where it does not.
#pragma once

#include <vector>

#include "skf/frame/skf_types.h"

namespace pkcs11 {

using name_lister = ULONG (*)(HAPPLICATION application, LPSTR names, ULONG* size);

// The list's bytes as the core gives them (names, each followed by a zero); the core's result.
ULONG read_name_list(name_lister list, HAPPLICATION application, std::vector<char>* names);

}  // namespace pkcs11
