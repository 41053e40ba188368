// One key container of the token's application as the library knows it, and the owning list.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "skf/frame/skf_types.h"

namespace pkcs11 {

struct pkcs11_container {
    static constexpr size_t kNameSize = 256;
    char name[kNameSize] = {};
    size_t name_length = 0;  // bytes of the name with its terminating zero
    int reserved = 0;
    HCONTAINER handle = nullptr;

    std::string name_text() const { return std::string(name); }
};

class pkcs11_container_list {
public:
    ~pkcs11_container_list() { clear(); }
    // Null when the name (without its zero) needs more than 255 bytes.
    pkcs11_container* append(const std::string& name);
    pkcs11_container* find(const std::string& name) const;
    void remove(const pkcs11_container* container);
    // Closes every open container handle and forgets the records.
    void clear();
    bool empty() const { return records_.empty(); }
    const std::vector<std::unique_ptr<pkcs11_container>>& all() const { return records_; }

private:
    std::vector<std::unique_ptr<pkcs11_container>> records_;
};

// Closes an open container handle (the core's result); nothing to close is success.
ULONG close_container(pkcs11_container& container);

}  // namespace pkcs11
