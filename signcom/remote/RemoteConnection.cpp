/*
 * Prepares a client-library handle for one operation and reads the library's output buffers. Open
 * initialises the handle, then sets the configuration folder and the server address; the caller
 * makes its request through Handle() and passes the code to Check. A failure is put into the reply
 * and closes the handle, after which no item can be read from it.
 */
#include "signcom/remote/RemoteConnection.h"

#include "signcom/log/DailyLog.h"
#include "signcom/toolkit/PexoWrap.h"

namespace signcom {

bool RemoteConnection::Open(const std::string& folder, const std::string& ip, int port, const char* operation,
                            ServerCheck check, ResultReply& reply) {
  WriteToLog("%s InitServerConnectEx begin", operation);
  // Set before the initialisation, so that a failed one is finalised too when Check calls Close.
  open_ = true;
  int code = client_.InitServerConnectEx(&handle_, nullptr, port);
  if (code != 0) {
    WriteToLog("InitServerConnect err, ip : %s, port : %u, ret : %d", ip.c_str(), static_cast<unsigned>(port), code);
    return Check(code, reply);
  }
  client_.SetConfigConnectServer(handle_, 0);
  code = client_.SetConfigFilePath(handle_, folder.c_str());
  if (code != 0) {
    WriteToLog("SetConfigFilePath err, ip : %s, port : %u,config : %s, ret : %d", ip.c_str(),
               static_cast<unsigned>(port), folder.c_str(), code);
    return Check(code, reply);
  }
  code = client_.SetServerInfoEx(handle_, ip.c_str(), port);
  if (code != 0 && check == ServerCheck::Stops) {
    WriteToLog("%s SetServerInfoEx err, ip : %s, port : %u, ret : %d", operation, ip.c_str(),
               static_cast<unsigned>(port), code);
    return Check(code, reply);
  }
  return true;
}

bool RemoteConnection::Check(int code, ResultReply& reply) {
  if (code == 0) return true;
  // The error is fetched with the handle, so this must run before Close finalises and clears it.
  wrap_.SetClientApiError(handle_, code, reply);
  Close();
  return false;
}

void RemoteConnection::Close() {
  if (!open_) return;
  // Clearing the flag makes a second Close, such as the destructor's, return at once.
  open_ = false;
  client_.FinalizeServerConnectEx(&handle_);
  handle_ = nullptr;
}

std::string ReadCertItem(const ClientLibrary& client, ClientHandle handle, int item) {
  std::string buffer(RemoteConnection::kItemCapacity, '\0');
  int length = RemoteConnection::kItemCapacity;
  if (client.GetCertInfoEx(handle, "VS", item, "", &buffer[0], &length) != 0) return "";
  // Items are texts; a decoded item is shorter than the length the library gives.
  return TextUpToZero(buffer, length);
}

std::string WrittenBytes(const std::string& buffer, int length) {
  // A length beyond the buffer counts as nothing written: 5000 for a buffer of 4085 gives an empty
  // text.
  if (length <= 0 || static_cast<size_t>(length) > buffer.size()) return "";
  // A library that writes nothing leaves the length at the capacity and the zeroed buffer as it was.
  if (static_cast<size_t>(length) == buffer.size() && buffer.find_first_not_of('\0') == std::string::npos) return "";
  return buffer.substr(0, static_cast<size_t>(length));
}

std::string TextUpToZero(const std::string& buffer, int length) {
  std::string text = WrittenBytes(buffer, length);
  return text.substr(0, text.find('\0'));
}

}  // namespace signcom
