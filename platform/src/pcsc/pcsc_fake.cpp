/*
 * Plays a smart card service in memory: readers, contexts and card handles are kept under one
 * mutex, and calls such as InsertCard and StopService change what the PC/SC calls then answer.
 * Calls made through Enter are counted and may be made to fail on demand. Changes to readers,
 * cards or the service go through ChangedLocked, which wakes GetStatusChange, the call that blocks
 * until something differs from what its caller knows. A card handle remembers the card session it
 * was connected in, so that Transmit can tell a card put in later from the one it was opened on.
 */
#include "platform/pcsc_fake.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/clock.h"

namespace platform {

FakePcsc::FakePcsc() = default;
FakePcsc::~FakePcsc() = default;

// Call with mutex_ held, after the change is made. The counter lets WaitForBlockedWaits tell a
// wait that has looked at the latest state from one that has yet to wake.
void FakePcsc::ChangedLocked() {
  ++changes_;
  changed_.notify_all();
}

// The pointer goes into the vector, so it is good only while mutex_ is held: adding or removing a
// reader may move the others.
FakePcsc::Reader* FakePcsc::Find(const std::string& name) {
  for (auto& reader : readers_)
    if (reader.name == name) return &reader;
  return nullptr;
}

void FakePcsc::AddReader(const std::string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  // A duplicate name changes nothing and wakes no one, so names stay unique and Find has one match
  // at most.
  if (Find(name)) return;
  Reader reader;
  reader.name = name;
  readers_.push_back(std::move(reader));
  ++reader_list_version_;
  ChangedLocked();
}

void FakePcsc::RemoveReader(const std::string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = std::find_if(readers_.begin(), readers_.end(), [&](const Reader& r) { return r.name == name; });
  if (it == readers_.end()) return;
  readers_.erase(it);
  // Only the list version tells PnP waits of the change. Card handles on the reader stay in
  // cards_, and their calls then fail to find it by name.
  ++reader_list_version_;
  ChangedLocked();
}

void FakePcsc::InsertCard(const std::string& name, CardHandler handler, std::vector<BYTE> atr) {
  std::lock_guard<std::mutex> guard(mutex_);
  Reader* reader = Find(name);
  if (reader == nullptr) return;
  reader->present = true;
  reader->handler = std::move(handler);
  reader->atr = std::move(atr);
  // The new session makes older handles stale: Transmit answers SCARD_W_RESET_CARD on them until
  // Reconnect takes up the new number. This also holds when a card is put in over one still
  // present.
  ++reader->card_session;
  ++reader->events;
  ChangedLocked();
}

void FakePcsc::RemoveCard(const std::string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  Reader* reader = Find(name);
  // Removing an absent card must not count as an event, or a wait would end with nothing changed.
  if (reader == nullptr || !reader->present) return;
  reader->present = false;
  reader->handler = nullptr;
  ++reader->events;
  ChangedLocked();
}

void FakePcsc::UnsetProtocol(const std::string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Transmit then answers SCARD_E_PROTO_MISMATCH until a Connect or Reconnect sets the protocol
  // again. Reader states do not show this, so no wait is woken.
  if (Reader* reader = Find(name)) reader->protocol_set = false;
}

std::vector<std::string> FakePcsc::Readers() const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<std::string> names;
  for (const auto& reader : readers_) names.push_back(reader.name);
  return names;
}

void FakePcsc::FailNext(Call call, LONG error, int times) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Failures queue up for each kind of call and are used in order: after times = 2 the next two
  // calls fail and the third runs normally.
  for (int i = 0; i < times; ++i) failures_[call].push_back(error);
}

void FakePcsc::StopService() {
  std::lock_guard<std::mutex> guard(mutex_);
  service_ = false;
  // A stop and a start may both happen before a blocked wait gets the lock. The epoch still
  // differs then, so the wait ends even though the service is running again.
  ++service_epoch_;
  // Contexts and handles do not come back with StartService; callers must establish and connect
  // anew.
  contexts_.clear();
  cards_.clear();
  ChangedLocked();
}

void FakePcsc::StartService() {
  std::lock_guard<std::mutex> guard(mutex_);
  service_ = true;
  ChangedLocked();
}

int FakePcsc::Calls(Call call) const {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = calls_.find(call);
  return it == calls_.end() ? 0 : it->second;
}

int FakePcsc::OpenContexts() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<int>(contexts_.size());
}

int FakePcsc::OpenCards() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<int>(cards_.size());
}

// The commands stay listed after the card is removed, but go with the reader. An unknown reader
// gives an empty list.
std::vector<std::vector<BYTE>> FakePcsc::Sent(const std::string& name) const {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const auto& reader : readers_)
    if (reader.name == name) return reader.sent;
  return {};
}

bool FakePcsc::WaitForBlockedWaits(int n, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counting the blocked waits is not enough: after a change they still count as blocked until
  // they run. The second test asks that a wait has scanned the readers since the last change.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return blocked_ >= n && blocked_at_ == changes_; });
}

LONG FakePcsc::Enter(Call call) {
  // Counted before a failure is looked up, so failed calls count too. The caller must hold mutex_.
  ++calls_[call];
  auto it = failures_.find(call);
  if (it == failures_.end() || it->second.empty()) return SCARD_S_SUCCESS;
  LONG error = it->second.front();
  // Each failure is used once. A queued SCARD_S_SUCCESS uses up its turn and lets the call go on.
  it->second.erase(it->second.begin());
  return error;
}

LONG FakePcsc::EstablishContext(DWORD, SCARDCONTEXT* context) {
  std::lock_guard<std::mutex> guard(mutex_);
  *context = 0;
  if (LONG rv = Enter(Call::EstablishContext)) return rv;
  if (!service_) return SCARD_E_NO_SERVICE;
  *context = next_id_++;
  contexts_[*context] = Context{};
  return SCARD_S_SUCCESS;
}

LONG FakePcsc::ReleaseContext(SCARDCONTEXT context) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (LONG rv = Enter(Call::ReleaseContext)) return rv;
  if (contexts_.erase(context) == 0) return SCARD_E_INVALID_HANDLE;
  // Cards opened on the context go with it, so their handles are invalid from here on. Erasing
  // returns the next iterator, which keeps the loop valid.
  for (auto it = cards_.begin(); it != cards_.end();) it = it->second.context == context ? cards_.erase(it) : ++it;
  return SCARD_S_SUCCESS;
}

// Does not pass through Enter, so it is neither counted nor open to FailNext.
LONG FakePcsc::IsValidContext(SCARDCONTEXT context) {
  std::lock_guard<std::mutex> guard(mutex_);
  return contexts_.count(context) ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

LONG FakePcsc::ListReaders(SCARDCONTEXT context, std::string* multi) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (LONG rv = Enter(Call::ListReaders)) return rv;
  if (!service_) return SCARD_E_NO_SERVICE;
  if (!contexts_.count(context)) return SCARD_E_INVALID_HANDLE;
  if (readers_.empty()) return SCARD_E_NO_READERS_AVAILABLE;
  multi->clear();
  for (const auto& reader : readers_) {
    multi->append(reader.name);
    multi->push_back('\0');
  }
  // The extra zero ends the multi-string: readers "A" and "B" give A, 0, B, 0, 0.
  multi->push_back('\0');
  return SCARD_S_SUCCESS;
}

LONG FakePcsc::Connect(SCARDCONTEXT context, const char* name, DWORD, DWORD protocols, SCARDHANDLE* card,
                       DWORD* active) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (LONG rv = Enter(Call::Connect)) return rv;
  if (!service_) return SCARD_E_NO_SERVICE;
  if (!contexts_.count(context)) return SCARD_E_INVALID_HANDLE;
  Reader* reader = Find(name);
  if (reader == nullptr) return SCARD_E_UNKNOWN_READER;
  if (!reader->present) return SCARD_W_REMOVED_CARD;
  // Only T=1 is offered, so the caller's mask must include it; T=0 alone is refused. The share
  // mode is not looked at.
  if ((protocols & SCARD_PROTOCOL_T1) == 0) return SCARD_E_PROTO_MISMATCH;
  *card = next_id_++;
  *active = SCARD_PROTOCOL_T1;
  reader->protocol_set = true;
  cards_[*card] = Card{context, reader->name, reader->card_session};
  return SCARD_S_SUCCESS;
}

LONG FakePcsc::Reconnect(SCARDHANDLE card, DWORD, DWORD, DWORD, DWORD* active) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (LONG rv = Enter(Call::Reconnect)) return rv;
  auto it = cards_.find(card);
  if (it == cards_.end()) return SCARD_E_INVALID_HANDLE;
  Reader* reader = Find(it->second.reader);
  if (reader == nullptr) return SCARD_E_READER_UNAVAILABLE;
  if (!reader->present) return SCARD_E_NO_SMARTCARD;
  // Takes up the session of the card now present, which makes a handle usable again after
  // SCARD_W_RESET_CARD.
  it->second.session = reader->card_session;
  *active = SCARD_PROTOCOL_T1;
  reader->protocol_set = true;
  return SCARD_S_SUCCESS;
}

LONG FakePcsc::Disconnect(SCARDHANDLE card, DWORD) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (LONG rv = Enter(Call::Disconnect)) return rv;
  return cards_.erase(card) ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

// No exclusion is kept: the call only checks the handle and does not block, even with a
// transaction begun on another handle.
LONG FakePcsc::BeginTransaction(SCARDHANDLE card) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (LONG rv = Enter(Call::BeginTransaction)) return rv;
  return cards_.count(card) ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

LONG FakePcsc::EndTransaction(SCARDHANDLE card, DWORD) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (LONG rv = Enter(Call::EndTransaction)) return rv;
  return cards_.count(card) ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

LONG FakePcsc::Status(SCARDHANDLE card, std::string* reader_name, DWORD* state, DWORD* protocol, std::string* atr) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (LONG rv = Enter(Call::Status)) return rv;
  auto it = cards_.find(card);
  if (it == cards_.end()) return SCARD_E_INVALID_HANDLE;
  Reader* reader = Find(it->second.reader);
  if (reader == nullptr || !reader->present) return SCARD_W_REMOVED_CARD;
  *reader_name = reader->name;
  *state = SCARD_STATE_PRESENT;
  *protocol = SCARD_PROTOCOL_T1;
  atr->assign(reader->atr.begin(), reader->atr.end());
  return SCARD_S_SUCCESS;
}

LONG FakePcsc::Transmit(SCARDHANDLE card, DWORD, const BYTE* send, DWORD send_length, BYTE* receive,
                        DWORD* received) {
  CardHandler handler;
  Reader* reader = nullptr;
  std::vector<BYTE> command(send, send + send_length);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // The length is zeroed so that each early return reports no bytes, and is put back once the
    // checks have passed.
    DWORD room = *received;
    *received = 0;
    if (LONG rv = Enter(Call::Transmit)) return rv;
    if (!service_) return SCARD_E_SERVICE_STOPPED;
    auto it = cards_.find(card);
    if (it == cards_.end()) return SCARD_E_INVALID_HANDLE;
    reader = Find(it->second.reader);
    if (reader == nullptr || !reader->present) return SCARD_W_REMOVED_CARD;
    if (it->second.session != reader->card_session) return SCARD_W_RESET_CARD;
    if (!reader->protocol_set) return SCARD_E_PROTO_MISMATCH;
    // Recorded before the handler runs, so Sent shows a command even when its reply does not fit.
    reader->sent.push_back(command);
    handler = reader->handler;
    *received = room;
  }
  // Runs without the lock, on a copy of the handler, so the handler may call back into this object
  // or remove its own card. The reader pointer must not be used from here on.
  std::vector<BYTE> reply = handler ? handler(command) : std::vector<BYTE>{0x6D, 0x00};
  if (reply.size() > *received) {
    *received = 0;
    return SCARD_E_INSUFFICIENT_BUFFER;
  }
  if (!reply.empty()) std::memcpy(receive, reply.data(), reply.size());
  *received = static_cast<DWORD>(reply.size());
  return SCARD_S_SUCCESS;
}

DWORD FakePcsc::ReaderStateLocked(const char* name, const SCARD_READERSTATEA& entry) const {
  // The PnP entry carries the list version in the high half: version 2 reads as 0x00020000, so
  // each reader added or removed makes it differ.
  if (strcasecmp(name, SCARD_PNP_NOTIFICATION_READER) == 0) return reader_list_version_ << 16;
  for (const auto& reader : readers_) {
    if (reader.name != name) continue;
    // The event count fills the high 16 bits and wraps there. With one event and a card present
    // the state is 0x00010020, so a card taken out and put back is noticed.
    DWORD state = (reader.events & 0xFFFF) << 16;
    state |= reader.present ? SCARD_STATE_PRESENT : SCARD_STATE_EMPTY;
    return state;
  }
  (void)entry;
  return SCARD_STATE_UNKNOWN;
}

LONG FakePcsc::GetStatusChange(SCARDCONTEXT context, DWORD timeout_ms, SCARD_READERSTATEA* states, DWORD count) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (LONG rv = Enter(Call::GetStatusChange)) return rv;
  if (!service_) return SCARD_E_NO_SERVICE;
  if (!contexts_.count(context)) return SCARD_E_INVALID_HANDLE;
  // Clears a cancel left from an earlier wait, which would otherwise end this one at once.
  contexts_[context].cancelled = false;
  DWORD epoch = service_epoch_;
  auto scan = [&]() {
    bool any = false;
    for (DWORD i = 0; i < count; ++i) {
      if (states[i].dwCurrentState & SCARD_STATE_IGNORE) continue;
      DWORD now = ReaderStateLocked(states[i].szReader, states[i]);
      // The changed bit is masked off so that a caller can pass the last event state back:
      // 0x00010022 compares as 0x00010020 and blocks until the next event. A current state of 0
      // differs from a known reader's state and returns at once.
      if (now != (states[i].dwCurrentState & ~SCARD_STATE_CHANGED)) any = true;
    }
    return any;
  };
  auto fill = [&]() {
    for (DWORD i = 0; i < count; ++i) {
      if (states[i].dwCurrentState & SCARD_STATE_IGNORE) continue;
      DWORD now = ReaderStateLocked(states[i].szReader, states[i]);
      bool differs = now != (states[i].dwCurrentState & ~SCARD_STATE_CHANGED);
      states[i].dwEventState = now | (differs ? SCARD_STATE_CHANGED : 0);
      states[i].cbAtr = 0;
      std::memset(states[i].rgbAtr, 0, sizeof(states[i].rgbAtr));
      for (const auto& reader : readers_) {
        if (reader.name == states[i].szReader && reader.present) {
          // Cut to the room in the structure; the rest stays zero from the memset.
          states[i].cbAtr = static_cast<DWORD>(std::min<size_t>(reader.atr.size(), sizeof(states[i].rgbAtr)));
          std::memcpy(states[i].rgbAtr, reader.atr.data(), states[i].cbAtr);
        }
      }
    }
  };
  // Runs with the lock held, first directly and then as the wait's predicate. The context is
  // looked up each time because it may be gone after a wake-up.
  auto done = [&]() {
    if (service_epoch_ != epoch) return true;
    auto it = contexts_.find(context);
    if (it == contexts_.end() || it->second.cancelled || scan()) return true;
    blocked_at_ = changes_;  // blocked with every change so far seen
    return false;
  };
  if (!done()) {
    ++blocked_;
    contexts_[context].waiting++;
    // Wakes WaitForBlockedWaits, which shares this condition variable.
    changed_.notify_all();
    if (timeout_ms == SCARD_INFINITE) {
      changed_.wait(lock, done);
    } else if (!changed_.wait_for(lock, std::chrono::milliseconds(RealWaitMs(timeout_ms)), done)) {
      --blocked_;
      // The test comes first because operator[] would make a released context anew.
      if (contexts_.count(context)) contexts_[context].waiting--;
      // WaitTimedOut is called without the lock, so other calls can go on meanwhile; fill then
      // reads the readers as they are once the lock is back.
      lock.unlock();
      WaitTimedOut(timeout_ms);
      lock.lock();
      fill();
      return SCARD_E_TIMEOUT;
    }
    --blocked_;
    if (contexts_.count(context)) contexts_[context].waiting--;
  }
  // Tested before the cancel flag, since reading that flag through operator[] would bring back a
  // context that a stop has cleared.
  if (service_epoch_ != epoch || !contexts_.count(context)) return SCARD_E_SERVICE_STOPPED;
  // A cancel wins over a reader change that came at the same time, and the states are then left
  // unfilled.
  if (contexts_[context].cancelled) {
    contexts_[context].cancelled = false;
    return SCARD_E_CANCELLED;
  }
  fill();
  return SCARD_S_SUCCESS;
}

LONG FakePcsc::Cancel(SCARDCONTEXT context) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (LONG rv = Enter(Call::Cancel)) return rv;
  auto it = contexts_.find(context);
  if (it == contexts_.end()) return SCARD_E_INVALID_HANDLE;
  // Only a wait in progress is ended, as the service does.
  if (it->second.waiting > 0) it->second.cancelled = true;
  changed_.notify_all();
  return SCARD_S_SUCCESS;
}

}  // namespace platform
