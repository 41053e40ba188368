// One client-library handle on the server a page names, open for one operation and finalised on every
// way out.
#pragma once

#include <string>

#include "signcom/reply/ResultReply.h"
#include "signcom/toolkit/ClientLibrary.h"

namespace signcom {

class PexoWrap;

class RemoteConnection {
 public:
  // Capacities of the output buffer and of a certificate item.
  static constexpr int kOutputCapacity = 8019;
  static constexpr int kItemCapacity = 4085;

  RemoteConnection(PexoWrap& wrap, const ClientLibrary& client) : wrap_(wrap), client_(client) {}
  ~RemoteConnection() { Close(); }
  RemoteConnection(const RemoteConnection&) = delete;
  RemoteConnection& operator=(const RemoteConnection&) = delete;

  // Whether a failure to point the handle at the page's server stops the operation.
  enum class ServerCheck { Stops, GoesOn };

  // Connects with the configuration of folder, then points the handle at ip and port; false after a
  // failure went into the reply (the handle is closed then). With GoesOn the result of pointing the
  // handle at the page's server is not read: the operation makes its request anyway.
  bool Open(const std::string& folder, const std::string& ip, int port, const char* operation, ServerCheck check,
            ResultReply& reply);
  // A non-zero code goes into the reply with the library's text and the handle is closed: false.
  bool Check(int code, ResultReply& reply);
  void Close();
  ClientHandle Handle() const { return handle_; }

 private:
  PexoWrap& wrap_;
  ClientLibrary client_;
  ClientHandle handle_ = nullptr;
  bool open_ = false;
};

// Certificate item text of the handle's last reply ("VS"), within the length the library gives; empty
// when the query fails or the item does not fit.
std::string ReadCertItem(const ClientLibrary& client, ClientHandle handle, int item);

// Bytes the library wrote into a zeroed buffer, by the length it returned; none when the length is
// still the buffer's capacity and the buffer still zeroed (the library leaves both when it writes
// nothing).
std::string WrittenBytes(const std::string& buffer, int length);
// The written bytes up to their first zero byte.
std::string TextUpToZero(const std::string& buffer, int length);

}  // namespace signcom
