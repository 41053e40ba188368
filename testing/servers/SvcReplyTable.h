// Ready-made replies of the fake signing server for the client object's request engines: service-
// identifier result elements, business-type replies with their headers, a digest echo computed with
// OpenSSL, and a per-connection log of the chunked requests it received.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "testing/servers/FakeSignServer.h"

namespace fakeserver {

namespace svcreplies {

// Standard Base64 with padding, no line breaks (OpenSSL).
std::string Base64(const std::string& bytes);
// Decodes Base64 text, skipping line breaks (OpenSSL); empty on failure.
std::string Unbase64(const std::string& text);
// A digest by OpenSSL's name ("SHA1", "SM3").
std::string Digest(const std::string& algorithm, const std::string& data);

// A successful service-identifier reply of svcid carrying the given result elements.
ScriptedReply Svc(const std::string& svcid, const std::string& elements);
// A failed one with status and errcode attributes.
ScriptedReply SvcFailure(const std::string& svcid, const std::string& code);

ScriptedReply DoDSign(const std::string& dsignData);
// verifyDSign with its digest and plain data items (Base64) and a Base64 file name attribute.
ScriptedReply VerifyDSign(const std::string& digestB64, const std::string& plainB64,
                          const std::string& fileNameB64 = "");
ScriptedReply DoTsa(const std::string& tsaDataB64, const std::string& serial, const std::string& signedTime);
ScriptedReply GenRandom(const std::string& randomB64);
ScriptedReply ValidateCert(const std::string& answerB64);
ScriptedReply CtlContent(const std::string& content);
ScriptedReply CtlAltNames(const std::string& namesB64);
ScriptedReply CipherText(const std::string& text);
ScriptedReply PlainText(const std::string& textB64);

// A business-type reply: errorcode, errormsg in Base64, extra headers as given (names in any case).
ScriptedReply Biz(const std::string& body, const std::string& errorCode = "0", const std::string& errorMessage = "",
                  const HeaderList& extra = {});

// A responder that answers verifyDSign with the digest of content by OpenSSL's algorithm, and
// leaves every other request to the scripts.
FakeSignServer::Responder DigestEcho(const std::string& content, const std::string& algorithm);

// One line per request, grouped by connection: "messagebodytype|token|totallength".
std::map<int, std::vector<std::string>> ChunkLog(const std::vector<RecordedRequest>& requests);

// The text between the first "<name" element's ">" and "</name>" in a request body, or "".
std::string Element(const std::string& body, const std::string& name);

}  // namespace svcreplies

}  // namespace fakeserver
