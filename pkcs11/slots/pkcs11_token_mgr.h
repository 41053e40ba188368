// The slots: one token record per token the core lists, their slot IDs, the slot-list refresh
// and rescan, and the pending slot events that C_WaitForSlotEvent hands out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pkcs11/token/pkcs11_token.h"

namespace pkcs11 {

class pkcs11_token_mgr {
public:
    static constexpr int kPendingEvents = 8;
    static constexpr uint64_t kRefreshSeconds = 3;
    static constexpr uint32_t kListBuffer = 1024;

    pkcs11_token_mgr();
    ~pkcs11_token_mgr();

    pkcs11_token* find(CK_SLOT_ID slot_id) const;
    pkcs11_token* find_instance(uint64_t instance) const;
    size_t count() const { return tokens_.size(); }
    std::vector<CK_SLOT_ID> slot_ids() const;

    // C_GetSlotList's refresh: a rescan when no token is known, or when a liveness check (at most
    // one per 3 seconds) finds a token that stopped answering. The number of tokens.
    size_t refresh();
    // C_Initialize: the slots are scanned at the first slot lookup, slot list or worker start that
    // follows (under the library lock, which C_Initialize does not take), and that scan serves the
    // others instead of listing again.
    void scan_after_initialize() { initial_scan_pending_ = true; }
    void drop_initial_scan() { initial_scan_pending_ = false; }
    // Runs the scan C_Initialize asked for, once.
    void ensure_initial_scan();
    // Drops the first known token the core no longer lists, keeps live listed tokens, replaces
    // dead ones and adds new ones; empties the pending events.
    void rescan();
    // True once after the scan C_Initialize asked for: the first worker started after it starts
    // from that list (its watcher starts from the tokens the core holds, so a change since is still
    // reported). A worker started again after a failed wait makes its own update.
    bool take_scan_for_worker();
    // After a device event: every token that left and every new token is recorded as an event.
    void update_after_event();

    // Pending events: a slot ID is stored once; the ninth different one is lost.
    void record_event(CK_SLOT_ID slot_id);
    bool take_event(CK_SLOT_ID* slot_id);
    void clear_events();

    // In a child after fork(): the parent's records are dropped without a core call.
    void forget();

private:
    bool list_present(std::vector<std::string>* names) const;
    pkcs11_token* find_name(const std::string& name) const;
    pkcs11_token* create(const std::string& name);
    void remove(pkcs11_token* token);
    CK_SLOT_ID free_slot_id() const;
    static uint64_t now_seconds();

    std::vector<std::unique_ptr<pkcs11_token>> tokens_;
    long long events_[kPendingEvents];
    bool refreshed_ = false;
    uint64_t last_refresh_ = 0;
    bool initial_scan_pending_ = false;
    bool initial_scan_unused_ = false;
    bool scan_for_worker_ = false;
};

}  // namespace pkcs11
