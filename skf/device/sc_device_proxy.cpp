/*
 * Puts one recursive lock in front of the device list and the transports, and looks each device
 * pointer up in the manager's list before it is used. An APDU is encoded, sent through
 * transmit_apdu under the lock, and its reply parsed back into the command object. keep_card
 * leaves a transaction open between two calls and arranges its end: by the timer, before a wait
 * for a named lock, or at exit. A forked child gets a new lock and forgets the devices of its
 * parent.
 */
#include "skf/device/sc_device_proxy.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

#include "platform/clock.h"
#include "platform/process_identity.h"
#include "skf/apdu/sc_apdu.h"
#include "skf/device/device_base.h"
#include "skf/device/device_sc_manager.h"
#include "skf/device/device_winscard.h"
#include "skf/device/kept_card_timer.h"
#include "skf/frame/named_mutex.h"
#include "skf/frame/status_word.h"
#include "skf/objects/token_logins.h"

namespace skf {
namespace {

constexpr uint32_t kReplySize = 2048;
constexpr int kExchangeAttempts = 3;
constexpr uint32_t kRetryWaitMs = 200;
// Tries, a millisecond apart, of the exit handler for the proxy's lock.
constexpr int kExitTries = 200;

// Exports that take no export lock still reach the transports; this lock keeps them from
// interleaving with a locked export on the device list and the transport's single reply buffer.
// The lock and the proxy are trivially destructible and live in the library's own storage: never
// destroyed, so exports that a host's exit handler makes still find them.
static_assert(std::is_trivially_destructible<std::recursive_mutex>::value, "the proxy lock must outlive exit handlers");
// Recursive, because methods call one another with the lock held (open_by_name calls find_by_name)
// and sc_exchange_guard keeps it across whole calls.
std::recursive_mutex g_proxy_mutex;

// The process the lock and the devices are of: a child made without fork handlers (_Fork, clone)
// is told apart by its identity and forgets its parent's at its first call.
std::atomic<uint64_t> g_proxy_owner{0};

void forget_parent_in_child() { sc_device_proxy::instance().forget_parent_devices(); }

// Hands out the lock after making sure that it belongs to this process. The fork handler is
// registered once, on the first call; the identity check catches children that ran no handler.
std::recursive_mutex& proxy_mutex() {
    static const bool registered = pthread_atfork(nullptr, nullptr, forget_parent_in_child) == 0;
    (void)registered;
    const uint64_t me = platform::CurrentProcessIdentity();
    uint64_t owner = g_proxy_owner.load(std::memory_order_relaxed);
    // Zero means that no process has claimed the lock yet. A thread that loses the exchange gets
    // the winner's value in owner, which equals its own identity, so it does not take itself for a
    // forked child.
    if (owner == 0 && g_proxy_owner.compare_exchange_strong(owner, me)) owner = me;
    if (owner != me) forget_parent_in_child();
    return g_proxy_mutex;
}

using guard = std::lock_guard<std::recursive_mutex>;

// Set by the exit handler: a call made after it (in a later exit handler) keeps no card.
std::atomic<bool> g_exiting{false};

// At exit, and when the library is unloaded, the transactions still kept for a challenge end:
// pcscd resets the card of a client that goes while it holds one, and every other process's login
// on the card with it.
void end_kept_cards_at_exit() {
    // Set before the cards are released, so that a later keep_card returns at once instead of
    // keeping a card that nothing would end.
    g_exiting.store(true, std::memory_order_relaxed);
    sc_device_proxy::instance().end_all_kept_cards();
}

}  // namespace

sc_device_proxy& sc_device_proxy::instance() {
    static_assert(std::is_trivially_destructible<sc_device_proxy>::value, "the proxy must outlive exit handlers");
    static sc_device_proxy proxy(&device_sc_manager::instance());
    return proxy;
}

sc_device_proxy::sc_device_proxy(device_discover* manager) : manager_(manager) {}

void sc_device_proxy::bind() {
    guard g(proxy_mutex());
    if (manager_ == nullptr) manager_ = &device_sc_manager::instance();
}

// The cursor points into the old manager's list and would mean nothing in the new one.
void sc_device_proxy::bind(device_discover* manager) {
    guard g(proxy_mutex());
    manager_ = manager;
    iterator_ = nullptr;
}

// Compares the pointer with the listed devices without following it, so a device that has left the
// list is refused rather than touched. The walk uses a cursor of its own and leaves iterator_
// alone.
device_node* sc_device_proxy::node_of(device_base* device) {
    guard g(proxy_mutex());
    if (device == nullptr || manager_ == nullptr) return nullptr;
    device_node* node = nullptr;
    for (device_base* d = manager_->first(&node); d; d = manager_->next(&node))
        if (d == device) return node;
    return nullptr;
}

device_base* sc_device_proxy::find_device(device_base* device) { return node_of(device) ? device : nullptr; }

int32_t sc_device_proxy::refresh(const char* filter) {
    guard g(proxy_mutex());
    bind();
    return manager_->refresh(filter);
}

// The count goes out through listed, which may be null; the result itself is always 0.
int32_t sc_device_proxy::enumerate(int32_t* listed, int32_t* gone, int32_t* added, const char* filter) {
    guard g(proxy_mutex());
    bind();
    int32_t n = manager_->enumerate(gone, added, filter);
    if (listed) *listed = n;
    return 0;
}

int32_t sc_device_proxy::drop_removed() {
    guard g(proxy_mutex());
    bind();
    return manager_->drop_removed();
}

int32_t sc_device_proxy::mark_emptied() {
    guard g(proxy_mutex());
    bind();
    return manager_->mark_emptied();
}

int32_t sc_device_proxy::mark_filled() {
    guard g(proxy_mutex());
    bind();
    return manager_->mark_filled();
}

std::vector<std::string> sc_device_proxy::token_readers() {
    guard g(proxy_mutex());
    bind();
    return manager_->token_readers();
}

device_base* sc_device_proxy::create_device(const char* reader_name, uintptr_t card_handle) {
    guard g(proxy_mutex());
    bind();
    return manager_->create_device(reader_name, card_handle);
}

// Runs in the child. The owner is written first, so that a call of proxy_mutex() made during the
// steps below finds the child as owner and does not come back here.
void sc_device_proxy::forget_parent_devices() {
    g_proxy_owner = platform::CurrentProcessIdentity();
    // Built in place instead of unlocked: the thread that held it at the fork may not exist in the
    // child.
    new (&g_proxy_mutex) std::recursive_mutex;
    iterator_ = nullptr;
    if (manager_) manager_->forget_parent_devices();
    token_logins::instance().forget_parent_logins();
}

// Sets the shared cursor that next() moves on. The lock covers one step and not the whole walk, so
// a caller that needs an undisturbed walk holds sc_exchange_guard around it.
device_base* sc_device_proxy::first() {
    guard g(proxy_mutex());
    bind();
    return manager_->first(&iterator_);
}

device_base* sc_device_proxy::next() {
    guard g(proxy_mutex());
    bind();
    return manager_->next(&iterator_);
}

// Compares lock_name() exactly, with case, and takes the first match. device may be null when the
// caller only wants to know whether the name is listed.
int32_t sc_device_proxy::find_by_name(const char* name, device_base** device) {
    guard g(proxy_mutex());
    bind();
    if (name == nullptr) return 1;
    device_node* node = nullptr;
    for (device_base* d = manager_->first(&node); d; d = manager_->next(&node)) {
        const char* own = d->lock_name();
        if (own && std::strcmp(own, name) == 0) {
            if (device) *device = d;
            return 0;
        }
    }
    return 1;
}

int32_t sc_device_proxy::open(device_base* device) {
    guard g(proxy_mutex());
    if (!find_device(device)) return 1;
    return device->open() != 0 ? 2 : 0;
}

// Finds and opens under one lock, so the device cannot leave the list in between. Answers 1 for an
// unknown name and 2 for a failed open, and stores device only on success.
int32_t sc_device_proxy::open_by_name(const char* name, device_base** device) {
    guard g(proxy_mutex());
    device_base* found = nullptr;
    if (find_by_name(name, &found) != 0) return 1;
    if (found->open() != 0) return 2;
    if (device) *device = found;
    return 0;
}

int32_t sc_device_proxy::close(device_base* device) {
    guard g(proxy_mutex());
    if (!find_device(device)) return 1;
    return device->close();
}

int32_t sc_device_proxy::state(device_base* device, int32_t* state) {
    guard g(proxy_mutex());
    if (!find_device(device)) return 1;
    int32_t s = device->state();
    if (state) *state = s;
    return 0;
}

// For a PC/SC device the name lies inside the device object, so the pointer must not be used after
// the device is removed.
const char* sc_device_proxy::name(device_base* device) {
    guard g(proxy_mutex());
    if (!find_device(device)) return nullptr;
    return device->lock_name();
}

int32_t sc_device_proxy::set_lock_name(device_base* device, const char* name) {
    guard g(proxy_mutex());
    if (!find_device(device)) return 1;
    device->set_lock_name(name);
    return 0;
}

int32_t sc_device_proxy::remove(device_base* device) {
    guard g(proxy_mutex());
    device_node* node = node_of(device);
    if (node == nullptr) return 1;
    // The shared cursor must not be left on a node that is about to be removed.
    if (node == iterator_) {
        // Move past the device about to go, so that a walk may go on.
        device_node* it = iterator_;
        if (manager_->next(&it) != nullptr) {
            iterator_ = it;
        } else {
            // Nothing follows the removed device, so the cursor is cleared.
            iterator_ = nullptr;
        }
    }
    return manager_->remove_device(node);
}

int32_t sc_device_proxy::transport_type(device_base* device, int32_t* type) {
    guard g(proxy_mutex());
    if (!find_device(device)) return 1;
    int32_t t = device->transport_type();
    if (type) *type = t;
    return 0;
}

int32_t sc_device_proxy::os_handle(device_base* device, uint32_t* handle) {
    guard g(proxy_mutex());
    if (!find_device(device)) return 1;
    uint32_t h = device->os_handle();
    if (handle) *handle = h;
    return 0;
}

// The lock spans both steps, because the reply waits in the transport's buffer between send and
// receive and another command would replace it. Answers 1 for an unlisted device, 2 for a failed
// send and 3 for a failed receive.
int32_t sc_device_proxy::transmit(device_base* device, const uint8_t* command, uint32_t length, uint8_t* reply,
                                  uint32_t* reply_length) {
    guard g(proxy_mutex());
    if (!find_device(device)) return 1;
    if (device->send(command, length) != 0) return 2;
    if (device->receive(reply, reply_length) != 0) return 3;
    return 0;
}

int32_t sc_device_proxy::transmit_apdu(device_base* device, const uint8_t* command, uint32_t length, uint8_t* reply,
                                       uint32_t* reply_length, uint32_t* status_word, uint32_t timeout_ms) {
    guard g(proxy_mutex());
    if (!find_device(device)) {
        *status_word = kSwNoTransport;
        return 1;
    }
    // The timeout is set on the device, so it is given again for each command, under the same lock
    // as the command itself.
    device->set_timeout(timeout_ms);
    int32_t answer = device->transmit(command, length, reply, reply_length);
    if (answer == 0) {
        *status_word = kSwOk;
    } else if (answer == 2) {
        *status_word = kSwReceiveFailed;
    } else {
        *status_word = kSwSendFailed;
    }
    // Zero also covers a failed transport: the result says that the device was listed, and the
    // status word says how the exchange went. Callers have to look at both.
    return 0;
}

// Answers 0 while the device is present, 1 when it is not listed and 2 when it was found removed.
// In the last case it is closed and marked gone before the list drops its removed devices, so the
// caller should not use the pointer again.
int32_t sc_device_proxy::check_removed(device_base* device) {
    guard g(proxy_mutex());
    if (!find_device(device)) return 1;
    if (device->check_removed() == 0) return 0;
    device->close();
    device->set_state(kDevGone);
    manager_->drop_removed();
    return 2;
}

int32_t sc_device_proxy::sc_exchange_apdu(device_base* device, sc_apdu* command, uint32_t* status_word) {
    uint32_t scratch = 0;
    if (status_word == nullptr) status_word = &scratch;
    DWORD length = 0;
    // The first serialize, with no buffer, asks for the length alone; the second one fills a
    // buffer of that size. Both run before the lock is taken, so encoding holds up no other
    // thread.
    if (command == nullptr || command->serialize(nullptr, &length) != 0 || length == 0) {
        *status_word = kSwEncodeFailed;
        return kExchangeSizeFailed;
    }
    std::unique_ptr<uint8_t[]> encoded(new uint8_t[length]);
    if (command->serialize(encoded.get(), &length) != 0) {
        *status_word = kSwEncodeFailed;
        return kExchangeEncodeFailed;
    }
    guard g(proxy_mutex());
    uint8_t reply[kReplySize];
    uint32_t reply_length = kReplySize;
    for (int attempt = 0; attempt < kExchangeAttempts; ++attempt) {
        // The length is room on the way in and reply size on the way out, so it is set back before
        // each attempt.
        reply_length = kReplySize;
        if (transmit_apdu(device, encoded.get(), length, reply, &reply_length, status_word, command->timeout()) == 0)
            break;
        if (check_removed(device) != 0) {
            *status_word = kSwSendFailed;
            return kExchangeNoDevice;
        }
        Sleep(kRetryWaitMs);
    }
    if (*status_word != kSwOk) return kExchangeTransportFailed;
    // Until here the status word describes the transport; after a good parse it becomes the card's
    // own. kExchangeOk therefore means that a reply arrived, and a refusal by the card shows only
    // in the status word.
    if (command->parse_reply(reply, reply_length) != 0) {
        *status_word = kSwBadReply;
        return kExchangeShortReply;
    }
    *status_word = command->status_word();
    return kExchangeOk;
}

int32_t sc_device_proxy::send_ex(device_base* device, const uint8_t* header, uint32_t header_length,
                                 const uint8_t* data, uint32_t length) {
    guard g(proxy_mutex());
    if (!find_device(device)) return 1;
    return device->send_ex(header, header_length, data, length);
}

int32_t sc_device_proxy::receive_ex(device_base* device, const uint8_t* header, uint32_t header_length, uint8_t* out,
                                    uint32_t* length) {
    guard g(proxy_mutex());
    if (!find_device(device)) return 1;
    const int32_t rc = device->receive_ex(header, header_length, out, length);
    if (rc == 0) return 0;
    // A reply too long for the caller's buffer gets a result of its own, so that it can be told
    // from a failed link.
    return rc == kReplyNoRoom ? 3 : 2;
}

int32_t sc_device_proxy::begin_transaction(device_base* device, uint32_t timeout_ms) {
    guard g(proxy_mutex());
    if (!find_device(device)) return 1;
    return device->begin_transaction(timeout_ms);
}

int32_t sc_device_proxy::begin_transaction_wait(device_base* device) { return begin_transaction(device, 0xFFFFFFFFu); }

int32_t sc_device_proxy::end_transaction(device_base* device) {
    guard g(proxy_mutex());
    if (!find_device(device)) return 1;
    return device->end_transaction();
}

// A listed device of another transport has no PC/SC transaction to take, so it answers 0 as if
// held, and release_card does nothing for it.
int32_t sc_device_proxy::hold_card(device_base* device) {
    guard g(proxy_mutex());
    if (!find_device(device)) return 1;
    auto* card = dynamic_cast<device_winscard*>(device);
    return card ? card->hold_card() : 0;
}

void sc_device_proxy::keep_card(device_base* device, uint32_t ms) {
    if (g_exiting.load(std::memory_order_relaxed)) return;
    // Registered once, on the first call that gets this far, so a process that never keeps a card
    // adds no exit handler.
    static const bool ended_at_exit = std::atexit(end_kept_cards_at_exit) == 0;
    (void)ended_at_exit;
    guard g(proxy_mutex());
    if (!find_device(device)) return;
    auto* card = dynamic_cast<device_winscard*>(device);
    if (card == nullptr) return;
    card->keep_card(ms);
    // A kept card whose process must wait for a lock that another process holds is given back
    // first: that holder may be waiting for the card.
    named_mutex_before_wait([] { sc_device_proxy::instance().end_kept_cards(); });
    // If the card's own end time turns out later than this one, the timer finds it not yet due and
    // takes the later time from end_due_kept_cards.
    kept_card_timer::instance().watch(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
}

bool sc_device_proxy::challenge_lapsed(device_base* device) {
    guard g(proxy_mutex());
    if (!find_device(device)) return false;
    auto* card = dynamic_cast<device_winscard*>(device);
    return card != nullptr && card->challenge_lapsed();
}

bool sc_device_proxy::keeps_card() {
    guard g(proxy_mutex());
    // Without a manager there are no devices and so no kept card; the question does not create
    // one.
    if (manager_ == nullptr) return false;
    device_node* node = nullptr;
    std::chrono::steady_clock::time_point until;
    for (device_base* d = manager_->first(&node); d; d = manager_->next(&node)) {
        auto* card = dynamic_cast<device_winscard*>(d);
        // The time in until is not used here; the result alone tells that a transaction is kept.
        if (card != nullptr && card->kept_until(&until)) return true;
    }
    return false;
}

// Runs just before this thread waits for a named lock, so it must not wait itself: when another
// thread has the proxy's lock, nothing is ended. Cards kept by calls of other threads stay kept,
// as their challenges are still to be answered.
void sc_device_proxy::end_kept_cards() {
    std::unique_lock<std::recursive_mutex> g(proxy_mutex(), std::try_to_lock);
    if (g.owns_lock()) end_kept_cards_of(true);
}

void sc_device_proxy::end_all_kept_cards() {
    // A thread inside a call leaves the proxy within that call's own time: a short wait for it.
    std::unique_lock<std::recursive_mutex> g(proxy_mutex(), std::defer_lock);
    // Pauses at most 200 times for a millisecond. If the lock is still taken at the try after
    // that, the handler gives up, so that a stuck call cannot hold up the exit for good.
    for (int tries = 0; !g.try_lock(); ++tries) {
        if (tries == kExitTries) return;
        Sleep(1);
    }
    end_kept_cards_of(false);
}

void sc_device_proxy::end_kept_cards_of(bool this_thread_only) {
    if (manager_ == nullptr) return;
    // The highest time makes any kept transaction count as due, whatever its end time is.
    const auto now = std::chrono::steady_clock::time_point::max();
    device_node* node = nullptr;
    for (device_base* d = manager_->first(&node); d; d = manager_->next(&node)) {
        auto* card = dynamic_cast<device_winscard*>(d);
        if (card != nullptr && (!this_thread_only || card->kept_by_this_thread())) card->end_kept_card(now);
    }
}

// Called on the timer's thread. Ends what is due and answers the earliest end time still ahead, or
// the highest time when nothing remains kept.
std::chrono::steady_clock::time_point sc_device_proxy::end_due_kept_cards() {
    guard g(proxy_mutex());
    auto later = std::chrono::steady_clock::time_point::max();
    if (manager_ == nullptr) return later;
    const auto now = std::chrono::steady_clock::now();
    device_node* node = nullptr;
    for (device_base* d = manager_->first(&node); d; d = manager_->next(&node)) {
        auto* card = dynamic_cast<device_winscard*>(d);
        std::chrono::steady_clock::time_point until;
        // The order matters: ending comes first, and only a card still kept afterwards gives a
        // time. With cards that end at 90 and 140 and now at 100, the first is ended and 140 is
        // the answer.
        if (card == nullptr || card->end_kept_card(now) || !card->kept_until(&until)) continue;
        if (until < later) later = until;
    }
    return later;
}

// A device that has left the list meanwhile is passed over, so a release after a removal does no
// harm to the caller.
void sc_device_proxy::release_card(device_base* device) {
    guard g(proxy_mutex());
    if (!find_device(device)) return;
    if (auto* card = dynamic_cast<device_winscard*>(device)) card->release_card();
}

int32_t sc_device_proxy::query_max_transfer(device_base* device, uint32_t* value) {
    guard g(proxy_mutex());
    if (!find_device(device)) return 1;
    return device->query_max_transfer(value);
}

int32_t sc_device_proxy::vendor_control(device_base* device, uint32_t on) {
    guard g(proxy_mutex());
    if (!find_device(device)) return 1;
    return device->vendor_control(on);
}

// The lock is held for the whole sector exchange, so no other thread's command comes between its
// parts.
int32_t sc_device_proxy::exchange_sectors(device_base* device, uint32_t alg_id, uint32_t encrypt, uint32_t app_id,
                                          uint32_t cont_id, uint32_t key_id, uint32_t first_chunk, const uint8_t* iv,
                                          uint32_t iv_length, const uint8_t* in, uint32_t in_length, uint8_t* out,
                                          uint32_t* out_length) {
    guard g(proxy_mutex());
    if (!find_device(device)) return 1;
    return device->exchange_sectors(alg_id, encrypt, app_id, cont_id, key_id, first_chunk, iv, iv_length, in,
                                    in_length, out, out_length);
}

// Holds the proxy's lock across several calls; the calls in between take it again on the same
// thread. The guard has to end on the thread that made it, since a recursive mutex is unlocked by
// its owner.
sc_exchange_guard::sc_exchange_guard() { proxy_mutex().lock(); }
sc_exchange_guard::~sc_exchange_guard() { proxy_mutex().unlock(); }

int32_t sc_exchange_apdu(device_base* device, sc_apdu* command, uint32_t* status_word) {
    return sc_device_proxy::instance().sc_exchange_apdu(device, command, status_word);
}

}  // namespace skf
