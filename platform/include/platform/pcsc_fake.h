// An in-process PC/SC back end for tests: readers and cards that the test adds, takes out and puts
// back, errors injected per call, a service that can stop, and a record of the traffic.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pcsc.h"

namespace platform {

class FakePcsc : public PcscApi {
 public:
  // Answers one command APDU with the reply bytes (data and SW1 SW2).
  using CardHandler = std::function<std::vector<BYTE>(const std::vector<BYTE>& apdu)>;

  enum class Call {
    EstablishContext, ReleaseContext, ListReaders, Connect, Reconnect, Disconnect,
    BeginTransaction, EndTransaction, Status, Transmit, GetStatusChange, Cancel, kCount
  };

  FakePcsc();
  ~FakePcsc() override;

  // Readers are listed in the order they were added. A reader that is removed and added again
  // goes to the end.
  void AddReader(const std::string& name);
  void RemoveReader(const std::string& name);
  // A card in the reader; each insertion is a new card session (handles see a reset).
  void InsertCard(const std::string& reader, CardHandler handler,
                  std::vector<BYTE> atr = {0x3B, 0x80, 0x80, 0x01, 0x01});
  void RemoveCard(const std::string& reader);
  // The card's protocol unset, as pcscd leaves it after a reset that a handle's reconnect raced:
  // commands answer SCARD_E_PROTO_MISMATCH until a connection or reconnection negotiates it again.
  void UnsetProtocol(const std::string& reader);
  std::vector<std::string> Readers() const;

  // The next `times` calls of `call` answer `error` without doing anything.
  void FailNext(Call call, LONG error, int times = 1);
  // A stopped service refuses new contexts (SCARD_E_NO_SERVICE), drops every context and card
  // connection, and ends the waits in progress with SCARD_E_SERVICE_STOPPED.
  void StopService();
  void StartService();

  int Calls(Call call) const;
  int OpenContexts() const;
  int OpenCards() const;
  // Commands that reached the card of a reader, in order.
  std::vector<std::vector<BYTE>> Sent(const std::string& reader) const;
  // Waits (real time) until at least n GetStatusChange calls block and the last of them has seen
  // every reader and card change so far; false after timeout_ms.
  bool WaitForBlockedWaits(int n, int timeout_ms) const;

  LONG EstablishContext(DWORD scope, SCARDCONTEXT* context) override;
  LONG ReleaseContext(SCARDCONTEXT context) override;
  LONG IsValidContext(SCARDCONTEXT context) override;
  LONG ListReaders(SCARDCONTEXT context, std::string* multi) override;
  LONG Connect(SCARDCONTEXT context, const char* reader, DWORD share, DWORD protocols, SCARDHANDLE* card,
               DWORD* active) override;
  LONG Reconnect(SCARDHANDLE card, DWORD share, DWORD protocols, DWORD init, DWORD* active) override;
  LONG Disconnect(SCARDHANDLE card, DWORD disposition) override;
  LONG BeginTransaction(SCARDHANDLE card) override;
  LONG EndTransaction(SCARDHANDLE card, DWORD disposition) override;
  LONG Status(SCARDHANDLE card, std::string* reader, DWORD* state, DWORD* protocol, std::string* atr) override;
  LONG Transmit(SCARDHANDLE card, DWORD protocol, const BYTE* send, DWORD send_length, BYTE* receive,
                DWORD* received) override;
  LONG GetStatusChange(SCARDCONTEXT context, DWORD timeout_ms, SCARD_READERSTATEA* states, DWORD count) override;
  LONG Cancel(SCARDCONTEXT context) override;

 private:
  struct Reader {
    std::string name;
    bool present = false;
    DWORD card_session = 0;  // grows with each insertion
    DWORD events = 0;        // grows with each insertion and removal
    bool protocol_set = true;
    std::vector<BYTE> atr;
    CardHandler handler;
    std::vector<std::vector<BYTE>> sent;
  };
  struct Card {
    SCARDCONTEXT context;
    std::string reader;
    DWORD session;
  };
  struct Context {
    bool cancelled = false;
    int waiting = 0;
  };

  // Counts the call and answers an injected error, or 0. Called with the mutex held.
  LONG Enter(Call call);
  Reader* Find(const std::string& name);
  DWORD ReaderStateLocked(const char* name, const SCARD_READERSTATEA& entry) const;
  void ChangedLocked();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Reader> readers_;
  std::map<SCARDCONTEXT, Context> contexts_;
  std::map<SCARDHANDLE, Card> cards_;
  std::map<Call, std::vector<LONG>> failures_;
  std::map<Call, int> calls_;
  bool service_ = true;
  DWORD service_epoch_ = 0;
  DWORD reader_list_version_ = 1;
  ULONG_PTR next_id_ = 0x100;
  int blocked_ = 0;
  uint64_t changes_ = 0;     // reader, card and service changes
  uint64_t blocked_at_ = 0;  // changes_ when the last wait blocked
};

}  // namespace platform
