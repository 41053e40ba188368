/*
 * Builds the canned replies that tests script into the fake server, and holds the encoding, digest
 * and XML helpers they share. Replies by service identifier go through Svc or SvcFailure, which
 * wrap the given elements in a DSignContext document, while Biz puts its status into headers and
 * leaves the body bare. Values are inserted as given, without XML escaping, so callers pass Base64
 * or text that is valid at that place. DigestEcho and ChunkLog work on recorded requests instead.
 */
#include "testing/servers/SvcReplyTable.h"

#include <openssl/evp.h>

#include <vector>

namespace fakeserver {

namespace svcreplies {

namespace {

const char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DSignContext Version=\"1.0\">";

ScriptedReply XmlReply(const std::string& body)
{
    ScriptedReply reply;
    reply.headers = {{"Content-Type", "text/xml; charset=UTF-8"}, {"Connection", "Keep-Alive"}};
    reply.body = body;
    return reply;
}

}  // namespace

std::string Base64(const std::string& bytes)
{
    // Every 3 bytes or part of them become 4 characters, and EVP_EncodeBlock also writes a closing
    // NUL: 4 bytes need 8 characters plus 1.
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
}

// Text that cannot be decoded gives an empty string, the same result as empty input.
std::string Unbase64(const std::string& text)
{
    std::string clean;
    // Line breaks are dropped first, so wrapped Base64 passes the length check below.
    for (char c : text)
        if (c != '\r' && c != '\n')
            clean += c;
    if (clean.size() % 4 != 0)
        return std::string();
    std::vector<unsigned char> out(clean.size() / 4 * 3 + 1);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                                  static_cast<int>(clean.size()));
    if (n < 0)
        return std::string();
    size_t size = static_cast<size_t>(n);
    // EVP_DecodeBlock counts padding as decoded bytes, so each trailing "=" takes one off: "TQ=="
    // decodes to 3 bytes, of which 1 is real.
    for (size_t i = clean.size(); i > 0 && clean[i - 1] == '='; --i)
        --size;
    return std::string(reinterpret_cast<const char*>(out.data()), size);
}

// Returns raw bytes, which callers encode before placing them in XML. A name the library does not
// know gives an empty string.
std::string Digest(const std::string& algorithm, const std::string& data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD* type = EVP_MD_fetch(nullptr, algorithm.c_str(), nullptr);
    if (!type)
        return std::string();
    const bool ok = EVP_Digest(data.data(), data.size(), md, &len, type, nullptr) == 1;
    // A fetched digest is owned by the caller and has to be released, whether or not hashing
    // succeeded.
    EVP_MD_free(type);
    return ok ? std::string(reinterpret_cast<const char*>(md), len) : std::string();
}

ScriptedReply Svc(const std::string& svcid, const std::string& elements)
{
    return XmlReply(std::string(kXmlHead) + "<Response svcid=\"" + svcid + "\" status=\"true\"><Result>0</Result>" +
                    elements + "</Response></DSignContext>");
}

// A failure is told by status and errcode alone; unlike Svc, it carries no Result element.
ScriptedReply SvcFailure(const std::string& svcid, const std::string& code)
{
    return XmlReply(std::string(kXmlHead) + "<Response svcid=\"" + svcid + "\" status=\"false\" errcode=\"" + code +
                    "\"></Response></DSignContext>");
}

ScriptedReply DoDSign(const std::string& dsignData)
{
    return Svc("doDSign", "<DSignData>" + dsignData + "</DSignData>");
}

ScriptedReply VerifyDSign(const std::string& digestB64, const std::string& plainB64, const std::string& fileNameB64)
{
    std::string plainItem = "<Item name=\"plaindata\"";
    // The attribute is left out altogether when there is no name, rather than sent empty.
    if (!fileNameB64.empty())
        plainItem += " fileName=\"" + fileNameB64 + "\"";
    plainItem += ">" + plainB64 + "</Item>";
    return Svc("verifyDSign", "<RequestRtnContent><DSBaseInfo><Item name=\"digestalg\">SHA1</Item>"
                              "<Item name=\"digestdata\">" + digestB64 + "</Item>" + plainItem +
                                  "</DSBaseInfo></RequestRtnContent>");
}

// The time stamp data arrives already encoded, while the serial and the time go in as plain text.
ScriptedReply DoTsa(const std::string& tsaDataB64, const std::string& serial, const std::string& signedTime)
{
    return Svc("doTsa", "<DTsaData>" + tsaDataB64 + "</DTsaData><DTsaSid>" + serial +
                            "</DTsaSid><RequestRtnContent><DSBaseInfo><Item name=\"signedTime\">" + signedTime +
                            "</Item></DSBaseInfo></RequestRtnContent>");
}

ScriptedReply GenRandom(const std::string& randomB64)
{
    return Svc("genRandom", "<RandomData>" + randomB64 + "</RandomData>");
}

ScriptedReply ValidateCert(const std::string& answerB64)
{
    return Svc("WSvalidateCert", "<WSvalidateCertType>" + answerB64 + "</WSvalidateCertType>");
}

// The content becomes part of the document as it stands, so any markup in it is read as XML
// elements.
ScriptedReply CtlContent(const std::string& content)
{
    return Svc("WSqueryCTL", "<ctlContent>" + content + "</ctlContent>");
}

ScriptedReply CtlAltNames(const std::string& namesB64)
{
    return Svc("WSqueryCTLAltNames", "<ctlAltNames>" + namesB64 + "</ctlAltNames>");
}

ScriptedReply CipherText(const std::string& text)
{
    return Svc("WSpubKeyEncrypt", "<CipherText>" + text + "</CipherText>");
}

ScriptedReply PlainText(const std::string& textB64)
{
    return Svc("WSpriKeyDecrypt", "<PlainText>" + textB64 + "</PlainText>");
}

ScriptedReply Biz(const std::string& body, const std::string& errorCode, const std::string& errorMessage,
                  const HeaderList& extra)
{
    ScriptedReply reply;
    // The message is sent in Base64 so that line breaks or non-ASCII text in it cannot disturb the
    // header lines.
    reply.headers = {{"Content-Type", "application/octet-stream"},
                     {"errorcode", errorCode},
                     {"errormsg", Base64(errorMessage)}};
    // Extra headers are appended, not merged: one that repeats a name above is sent as a second
    // header.
    for (const auto& header : extra)
        reply.headers.push_back(header);
    reply.headers.push_back({"Connection", "Keep-Alive"});
    reply.body = body;
    return reply;
}

FakeSignServer::Responder DigestEcho(const std::string& content, const std::string& algorithm)
{
    // Both strings are captured by value because the responder runs long after this call returns.
    // The reply carries only the digest of the content, with an empty plaindata item, and other
    // keys are declined.
    return [content, algorithm](const RecordedRequest& request, ScriptedReply* reply) {
        if (request.key != "verifyDSign")
            return false;
        *reply = VerifyDSign(Base64(Digest(algorithm, content)), "");
        return true;
    };
}

std::map<int, std::vector<std::string>> ChunkLog(const std::vector<RecordedRequest>& requests)
{
    std::map<int, std::vector<std::string>> log;
    // Requests are grouped by connection and keep their order within it. A missing header leaves
    // its field empty, so a request with none of the three logs as "||".
    for (const RecordedRequest& r : requests)
        log[r.connectionId].push_back(r.Header("messagebodytype") + "|" + r.Header("token") + "|" +
                                      r.Header("totallength"));
    return log;
}

std::string Element(const std::string& body, const std::string& name)
{
    const size_t open = body.find("<" + name);
    if (open == std::string::npos)
        return std::string();
    // The start tag may carry attributes, so the text begins after its ">". In <A b="1">xy</A>
    // start is 8 and end is 11, which leaves the 2 characters "xy".
    const size_t start = body.find('>', open);
    const size_t end = body.find("</" + name + ">", open);
    if (start == std::string::npos || end == std::string::npos || end < start)
        return std::string();
    return body.substr(start + 1, end - start - 1);
}

}  // namespace svcreplies

}  // namespace fakeserver
