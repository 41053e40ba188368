/*
 * Keeps the list of tokens in step with the names the token core reports, and queues slot IDs
 * whose token came or went. refresh and ensure_initial_scan go through rescan, which empties the
 * queue; update_after_event compares the same two lists but records each change, and take_event
 * hands the recorded slots out. Both paths leave tokens and events alone when the core's listing
 * fails.
 */
#include "pkcs11/slots/pkcs11_token_mgr.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "pkcs11/token/core_calls.h"

namespace pkcs11 {

// events_ has no initialiser, and a leftover value other than -1 would read as a pending event.
pkcs11_token_mgr::pkcs11_token_mgr() { clear_events(); }

pkcs11_token_mgr::~pkcs11_token_mgr() = default;

pkcs11_token* pkcs11_token_mgr::find(CK_SLOT_ID slot_id) const {
    for (const auto& token : tokens_)
        if (token->slot_id == slot_id) return token.get();
    return nullptr;
}

pkcs11_token* pkcs11_token_mgr::find_instance(uint64_t instance) const {
    for (const auto& token : tokens_)
        if (token->instance() == instance) return token.get();
    return nullptr;
}

pkcs11_token* pkcs11_token_mgr::find_name(const std::string& name) const {
    for (const auto& token : tokens_)
        if (token->device_name() == name) return token.get();
    return nullptr;
}

std::vector<CK_SLOT_ID> pkcs11_token_mgr::slot_ids() const {
    std::vector<CK_SLOT_ID> ids;
    for (const auto& token : tokens_) ids.push_back(token->slot_id);
    return ids;
}

// Whole seconds: 10.9 s and 13.0 s count as 10 and 13, so 3 apart.
uint64_t pkcs11_token_mgr::now_seconds() { return GetTickCount64() / 1000; }

bool pkcs11_token_mgr::list_present(std::vector<std::string>* names) const {
    // The extra zero byte ends the last name even when the core fills the whole buffer.
    std::vector<char> list(kListBuffer + 1, '\0');
    uint32_t length = kListBuffer;
    if (skf::enum_dev(TRUE, list.data(), &length) != SAR_OK) return false;
    names->clear();
    const char* end = list.data() + std::min<uint32_t>(length, kListBuffer);
    // Names are NUL-terminated and an empty one ends the list: "A\0BC\0\0" gives A at offset 0 and
    // BC at offset 2.
    for (const char* name = list.data(); name < end && *name; name += std::strlen(name) + 1) names->push_back(name);
    return true;
}

// Takes the lowest unused ID, so with 0 and 2 in use it gives 1, and a removed token's ID is given
// out again.
CK_SLOT_ID pkcs11_token_mgr::free_slot_id() const {
    CK_SLOT_ID id = 0;
    while (find(id) != nullptr) ++id;
    return id;
}

pkcs11_token* pkcs11_token_mgr::create(const std::string& name) {
    auto token = std::make_unique<pkcs11_token>(name);
    token->slot_id = free_slot_id();
    tokens_.push_back(std::move(token));
    return tokens_.back().get();
}

// The token must be in the list, as erase needs a valid iterator; the pointer dangles afterwards.
void pkcs11_token_mgr::remove(pkcs11_token* token) {
    token->close();
    tokens_.erase(std::find_if(tokens_.begin(), tokens_.end(), [token](const auto& t) { return t.get() == token; }));
}

void pkcs11_token_mgr::ensure_initial_scan() {
    if (!initial_scan_pending_) return;
    // Cleared before the scan, so a failed listing does not repeat it.
    initial_scan_pending_ = false;
    rescan();
    refreshed_ = true;
    last_refresh_ = now_seconds();
    initial_scan_unused_ = true;
    scan_for_worker_ = true;
}

bool pkcs11_token_mgr::take_scan_for_worker() {
    const bool fresh = scan_for_worker_;
    scan_for_worker_ = false;
    return fresh;
}

size_t pkcs11_token_mgr::refresh() {
    ensure_initial_scan();
    const uint64_t now = now_seconds();
    if (!refreshed_) {
        refreshed_ = true;
        last_refresh_ = now;
    }
    const uint64_t since = now > last_refresh_ ? now - last_refresh_ : last_refresh_ - now;
    // The scan C_Initialize asked for serves the first slot list within the refresh interval, an
    // empty list included.
    const bool initial_scan_current = initial_scan_unused_ && since < kRefreshSeconds;
    initial_scan_unused_ = false;
    if (initial_scan_current) return tokens_.size();
    if (!tokens_.empty()) {
        if (since < kRefreshSeconds) return tokens_.size();
        bool all_alive = true;
        // alive() stands left of the &&, so each token is asked even after one has failed.
        for (const auto& token : tokens_) all_alive = token->alive() && all_alive;
        last_refresh_ = now;
        if (all_alive) return tokens_.size();
    }
    rescan();
    last_refresh_ = now_seconds();
    return tokens_.size();
}

void pkcs11_token_mgr::rescan() {
    std::vector<std::string> names;
    if (!list_present(&names)) return;
    for (const auto& token : tokens_) {
        if (std::find(names.begin(), names.end(), token->device_name()) == names.end()) {
            // remove erases from the vector this loop walks, so the loop must stop here.
            remove(token.get());
            break;
        }
    }
    for (const std::string& name : names) {
        pkcs11_token* token = find_name(name);
        if (token != nullptr && token->alive()) continue;
        if (token != nullptr) remove(token);
        create(name);
    }
    clear_events();
}

void pkcs11_token_mgr::update_after_event() {
    std::vector<std::string> names;
    if (!list_present(&names)) return;
    // Each removal changes the vector, so the search starts over until no known token is missing.
    for (;;) {
        pkcs11_token* gone = nullptr;
        for (const auto& token : tokens_)
            if (std::find(names.begin(), names.end(), token->device_name()) == names.end()) gone = token.get();
        if (gone == nullptr) break;
        // Recorded first, because remove deletes the token and its slot_id.
        record_event(gone->slot_id);
        remove(gone);
    }
    for (const std::string& name : names) {
        if (find_name(name) != nullptr) continue;
        // A new token may take the slot just freed; when both changes fall in slot 0, record_event
        // keeps a single entry for them.
        record_event(create(name)->slot_id);
    }
}

void pkcs11_token_mgr::record_event(CK_SLOT_ID slot_id) {
    for (long long& entry : events_) {
        if (entry == -1 || entry == static_cast<long long>(slot_id)) {
            entry = static_cast<long long>(slot_id);
            return;
        }
    }
}

bool pkcs11_token_mgr::take_event(CK_SLOT_ID* slot_id) {
    for (long long& entry : events_) {
        if (entry != -1) {
            *slot_id = static_cast<CK_SLOT_ID>(entry);
            entry = -1;
            return true;
        }
    }
    return false;
}

void pkcs11_token_mgr::clear_events() {
    for (long long& entry : events_) entry = -1;
}

void pkcs11_token_mgr::forget() {
    // The parent's connections are not this process's to close; the token core forgets its logins.
    for (auto& token : tokens_) token.release();
    // The entries are null after release(), so no pkcs11_token destructor runs.
    tokens_.clear();
    clear_events();
    refreshed_ = false;
    initial_scan_pending_ = false;
    initial_scan_unused_ = false;
    scan_for_worker_ = false;
}

}  // namespace pkcs11
