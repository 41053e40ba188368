// Container names: the token's listing, new random names and the CKA_ID of a container's objects.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "skf/frame/skf_types.h"

namespace pkcs11 {

// The token's container names, the length asked first; empty names are dropped.
ULONG enum_container_names(HAPPLICATION application, std::vector<std::string>* names);

// n lower-case hexadecimal digits from the system's random source.
std::string random_hex(size_t n);

// "cont_" and 20 random hexadecimal digits, drawn again while the taken() answers true.
template <typename Taken>
std::string new_container_name(const Taken& taken) {
    for (;;) {
        std::string name = "cont_" + random_hex(20);
        if (!taken(name)) return name;
    }
}

// The name with its zero, and 'S' for the signature half.
std::vector<uint8_t> container_object_id(const std::string& name, bool signature_half);

}  // namespace pkcs11
