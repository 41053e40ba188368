/*
 * Keeps container records found by name and owns their card handles. Both remove and clear close a
 * record's handle before freeing it, and close_container nulls the handle, so repeating it does
 * nothing.
 */
#include "pkcs11/containers/pkcs11_container.h"

#include <algorithm>
#include <cstring>

#include "pkcs11/token/core_calls.h"

namespace pkcs11 {

pkcs11_container* pkcs11_container_list::append(const std::string& name) {
    if (name.empty() || name.size() + 1 > pkcs11_container::kNameSize) return nullptr;
    auto record = std::make_unique<pkcs11_container>();
    // The array starts zeroed, so copying at most 255 bytes leaves the terminating zero in place.
    std::memcpy(record->name, name.data(), name.size());
    record->name_length = name.size() + 1;
    records_.push_back(std::move(record));
    return records_.back().get();
}

pkcs11_container* pkcs11_container_list::find(const std::string& name) const {
    for (const auto& record : records_)
        if (name == record->name) return record.get();
    return nullptr;
}

void pkcs11_container_list::remove(const pkcs11_container* container) {
    // Matches by address, so a pointer that is not in the list is ignored.
    auto it = std::find_if(records_.begin(), records_.end(), [&](const auto& r) { return r.get() == container; });
    if (it == records_.end()) return;
    close_container(**it);
    records_.erase(it);
}

void pkcs11_container_list::clear() {
    for (auto& record : records_) close_container(*record);
    records_.clear();
}

ULONG close_container(pkcs11_container& container) {
    if (container.handle == nullptr) return SAR_OK;
    ULONG rv = SKF_CloseContainer(container.handle);
    container.handle = nullptr;
    return rv;
}

}  // namespace pkcs11
