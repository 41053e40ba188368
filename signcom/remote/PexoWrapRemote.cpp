// Time stamps, remote verification and envelope-file decryption through the client library on the
// server the page names. No toolkit and no toolkit lock.
#include <json/value.h>

#include "signcom/log/DailyLog.h"
#include "signcom/remote/RemoteConnection.h"
#include "signcom/reply/JsonText.h"
#include "signcom/text/TextUtil.h"
#include "signcom/toolkit/PexoWrap.h"
#include "signcom/toolkit/PexoWrapHold.h"
#include "signcom/toolkit/ToolkitTexts.h"

namespace signcom {

namespace {

constexpr int kItemSubject = 0;
constexpr int kItemIssuer = 1;
constexpr int kItemSerial = 2;
constexpr int kItemStampTime = 14;
// Length alone picks the time piece; its characters are not checked to be digits.
constexpr size_t kStampTimeLength = 17;
// The time-stamp operations stop when the page's server is refused; the attached-signature checks and
// the envelope-file decryption make their request anyway.
constexpr RemoteConnection::ServerCheck kServerStops = RemoteConnection::ServerCheck::Stops;
constexpr RemoteConnection::ServerCheck kServerGoesOn = RemoteConnection::ServerCheck::GoesOn;

// Each operation asks this before it touches a handle, so an unbound library ends in code -1
// without any client call.
bool ClientLoaded(const ClientLibrary& client, ResultReply& reply) {
  if (client.RemoteBound()) return true;
  Fail(reply, -1, kTextClientNotLoaded);
  return false;
}

// YYYYMMDDhhmmss... of the last 17-character piece as "YYYY-MM-DD hh:mm:ss"; empty without one.
std::string StampTime(const std::string& item) {
  // A later piece of the right length replaces an earlier one. The cuts fall at 4, 6, 8, 10 and
  // 12, so the 17 characters give up their first 14 and the last three are dropped.
  std::string piece;
  for (const std::string& part : SplitText(item, " "))
    if (part.size() == kStampTimeLength) piece = part;
  if (piece.empty()) return "";
  return piece.substr(0, 4) + "-" + piece.substr(4, 2) + "-" + piece.substr(6, 2) + " " + piece.substr(8, 2) + ":" +
         piece.substr(10, 2) + ":" + piece.substr(12, 2);
}

}  // namespace

// What RemoteVerify reads while its connection is open, so that callers can compare and answer
// after the handle is gone. The serial stays empty unless it was asked for.
struct PexoWrap::RemoteVerified {
  std::string content;
  std::string subject;
  std::string serial;
};

// The stamping step shared by TsaSignEx and testTsaSignEx. It neither opens nor closes the handle,
// which belongs to the caller, and it reports only through the reply, so callers look at
// reply.code afterwards.
void PexoWrap::ApplyTimeStamp(const ClientLibrary& client, ClientHandle handle, const std::string& pszDN,
                              int nSignedMode, const std::string& pszOrgData, ResultReply& reply) {
  std::string digestAlg = config_.GetDigestAlg();
  // The buffer must start zeroed, because WrittenBytes recognises an unwritten buffer by its
  // zeros. The length goes in as the capacity and comes back as the number of bytes.
  std::string out(RemoteConnection::kOutputCapacity, '\0');
  int length = RemoteConnection::kOutputCapacity;
  int code = client.ApplyTimeStampGEx(handle, pszDN.c_str(), nSignedMode, digestAlg.c_str(), &out[0], &length,
                                      pszOrgData.data(), static_cast<int>(pszOrgData.size()));
  if (code != 0) {
    SetClientApiError(handle, code, reply);
    return;
  }
  std::string text;
  // The stamp is cut by the returned length and not at a zero byte, since it is encoded as bytes
  // and not read as text.
  if (!BytesToBase64Text(text, WrittenBytes(out, length))) return Fail(reply, 1, kTextBase64EncodeFailed);
  reply.SetData(text);
}

std::string PexoWrap::TsaSignEx(const std::string& pszDN, int nSignedMode, const std::string& pszOrgData,
                                const std::string& ip, int port) {
  return Answer([&](ResultReply& reply) {
    ClientLibrary client = Client();
    if (!ClientLoaded(client, reply)) return;
    // The connection lives for this one call; its destructor finalises the handle on each return
    // below.
    RemoteConnection connection(*this, client);
    if (!connection.Open(moduleDir_, ip, port, "TsaSignEx", kServerStops, reply)) return;
    ApplyTimeStamp(client, connection.Handle(), pszDN, nSignedMode, pszOrgData, reply);
    if (reply.code != 0) {
      WriteToLog("ApplyTimeStampGEx err, ip : %s, port : %u, ret : %d", ip.c_str(), static_cast<unsigned>(port),
                 reply.code);
      return;
    }
    WriteToLog("remoteTsaSignEx success");
  });
}

// Stamps like TsaSignEx but on the handle that WithKeptHandle lends, so there is no
// RemoteConnection and the handle is not finalised here. The folder and the server are set again
// on each call, because the stamp must go to the ip and port of this call. A failure of either
// setting ends the operation.
std::string PexoWrap::testTsaSignEx(const std::string& pszDN, int nSignedMode, const std::string& pszOrgData,
                                    const std::string& ip, int port) {
  return Answer([&](ResultReply& reply) {
    ClientLibrary client = Client();
    if (!ClientLoaded(client, reply)) return;
    WithKeptHandle([&](ClientHandle handle) {
      int code = client.SetConfigFilePath(handle, moduleDir_.c_str());
      if (code != 0) {
        WriteToLog("testTsaSignEx SetConfigFilePath err, ip : %s, port : %u, ret : %u", ip.c_str(),
                   static_cast<unsigned>(port), static_cast<unsigned>(code));
        SetClientApiError(handle, code, reply);
        return;
      }
      code = client.SetServerInfoEx(handle, ip.c_str(), port);
      if (code != 0) {
        WriteToLog("testTsaSignEx SetServerInfoEx err, ip : %s, port : %u, ret : %u", ip.c_str(),
                   static_cast<unsigned>(port), static_cast<unsigned>(code));
        SetClientApiError(handle, code, reply);
        return;
      }
      ApplyTimeStamp(client, handle, pszDN, nSignedMode, pszOrgData, reply);
      if (reply.code != 0)
        WriteToLog("testTsaSignEx ApplyTimeStampGEx err, ip : %s, port : %u, ret : %u", ip.c_str(),
                   static_cast<unsigned>(port), static_cast<unsigned>(reply.code));
    });
  });
}

// The common part of both attached-signature checks. An empty result means that the reply already
// holds the error, so callers just return. Comparing the content with the expected original is
// left to them.
std::optional<PexoWrap::RemoteVerified> PexoWrap::RemoteVerify(const std::string& base64SignedData,
                                                               const std::string& ip, int port, bool withSerial,
                                                               const char* operation, ResultReply& reply) {
  ClientLibrary client = Client();
  if (!ClientLoaded(client, reply)) return std::nullopt;
  RemoteConnection connection(*this, client);
  // A refused server address does not end the operation here; the code of the verify call below
  // decides.
  if (!connection.Open(moduleDir_, ip, port, operation, kServerGoesOn, reply)) return std::nullopt;
  std::string out(RemoteConnection::kOutputCapacity, '\0');
  int length = RemoteConnection::kOutputCapacity;
  // The signed data is passed on as the Base64 text it came in, unlike the time stamp in
  // remoteVerifyTsaSignEx, which is decoded first.
  int code = client.VerifyAttachSignGEx(connection.Handle(), "", base64SignedData.data(),
                                        static_cast<int>(base64SignedData.size()), &out[0], &length);
  if (code != 0) {
    WriteToLog("%s VerifyAttachSignGEx code : %d", operation, code);
    // The code is known to be non-zero, so Check certainly fails: it fills the reply and closes
    // the handle, and its result needs no test.
    connection.Check(code, reply);
    return std::nullopt;
  }
  RemoteVerified verified;
  // The content is taken as text and ends at its first zero byte; callers compare and return this
  // form.
  verified.content = TextUpToZero(out, length);
  // Certificate items come from the handle's last reply, so they must be read before the
  // connection goes out of scope.
  verified.subject = ReadCertItem(client, connection.Handle(), kItemSubject);
  if (withSerial) verified.serial = ReadCertItem(client, connection.Handle(), kItemSerial);
  return verified;
}

std::string PexoWrap::remoteVerifyAttachedSign(const std::string& base64SignedData, const std::string& ip, int port,
                                               const std::string& orgData) {
  return Answer([&](ResultReply& reply) {
    std::optional<RemoteVerified> verified =
        RemoteVerify(base64SignedData, ip, port, false, "remoteVerifyAttachedSign", reply);
    if (!verified) return;
    // The comparison is exact and also runs for an empty orgData, which then matches only empty
    // content. remoteVerifyAttachedSignEx treats that case differently.
    if (verified->content != orgData) return Fail(reply, 50, kTextOriginalMismatch);
    reply.SetData(verified->subject);
  });
}

std::string PexoWrap::remoteVerifyAttachedSignEx(const std::string& base64SignedData, const std::string& ip,
                                                 int port, const std::string& orgData) {
  return Answer([&](ResultReply& reply) {
    std::optional<RemoteVerified> verified =
        RemoteVerify(base64SignedData, ip, port, true, "remoteVerifyAttachedSignEx", reply);
    if (!verified) return;
    WriteToLog("remoteVerifyAttachedSignEx success");
    Json::Value data(Json::objectValue);
    data["CertDN"] = verified->subject;
    data["CertSN"] = verified->serial;
    // Without an expected original the signed content is handed back as Original. With one, the
    // content is only compared and does not appear in the data; a mismatch returns before SetData,
    // so subject and serial are dropped too.
    if (orgData.empty()) data["Original"] = verified->content;
    else if (verified->content != orgData) return Fail(reply, 50, kTextOriginalMismatch);
    reply.SetData(CompactJson(data));
  });
}

std::string PexoWrap::remoteVerifyTsaSignEx(const std::string& pszTsaSignedData, const std::string& ip, int port) {
  return Answer([&](ResultReply& reply) {
    // Tested before the connection is made, so empty input costs no server contact.
    if (pszTsaSignedData.empty()) return Fail(reply, 1, kTextTimeStampEmpty);
    ClientLibrary client = Client();
    if (!ClientLoaded(client, reply)) return;
    RemoteConnection connection(*this, client);
    if (!connection.Open(moduleDir_, ip, port, "remoteVerifyTsaSignEx", kServerStops, reply)) return;
    // Decoding comes after Open, so a connection failure is reported ahead of bad Base64. Either
    // way the destructor closes the handle.
    std::string token;
    // Text that decodes to nothing holds no token either.
    if (!Base64TextToBytes(token, pszTsaSignedData) || token.empty()) return Fail(reply, 2, kTextBase64DecodeFailed);
    // The verification must come before the item queries, which read from its result. On failure
    // Check has already filled the reply.
    if (!connection.Check(client.VerifyTimeStampGEx(connection.Handle(), token.data(), static_cast<int>(token.size())),
                          reply))
      return;
    Json::Value data(Json::objectValue);
    // ReadCertItem gives an empty text when a query fails, so a missing item leaves its member
    // empty and does not fail the reply.
    data["CertDN"] = ReadCertItem(client, connection.Handle(), kItemSubject);
    std::string time = ReadCertItem(client, connection.Handle(), kItemStampTime);
    data["CertIssuer"] = ReadCertItem(client, connection.Handle(), kItemIssuer);
    data["CertSerial"] = ReadCertItem(client, connection.Handle(), kItemSerial);
    data["TimeFormat"] = StampTime(time);
    WriteToLog("remoteVerifyTsaSignEx success");
    reply.SetData(CompactJson(data));
  });
}

// Works on paths only: the library gets the names of the encrypted and the decrypted file, and the
// reply carries the output path back, not the content.
std::string PexoWrap::remoteDecryptEnvelopFile(const std::string& keyNo, const std::string& encryptPath,
                                               const std::string& decryptPath, const std::string& ip, int port) {
  return Answer([&](ResultReply& reply) {
    ClientLibrary client = Client();
    if (!ClientLoaded(client, reply)) return;
    RemoteConnection connection(*this, client);
    if (!connection.Open(moduleDir_, ip, port, "remoteDecryptEnvelopFile", kServerGoesOn, reply)) return;
    int code = client.SymmDecryptOutKeyFileGEx(connection.Handle(), keyNo.c_str(), encryptPath.c_str(),
                                               decryptPath.c_str(), 0);
    if (!connection.Check(code, reply)) return;
    // Closes the handle before the reply is filled. The destructor calls Close again, which then
    // does nothing.
    connection.Close();
    reply.SetData(decryptPath);
  });
}

}  // namespace signcom
