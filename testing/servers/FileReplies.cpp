/*
 * Builds a responder for the fake server that computes each reply from the request itself rather
 * than from a stored script. BlockReplies picks a helper by header or key; the helper takes its
 * input from the request body, hashes, echoes or unwraps it, and fills the reply through
 * svcreplies. Nothing is remembered between requests, so an envelope carries its own content for a
 * later request to open.
 */
#include "testing/servers/FileReplies.h"

#include "testing/servers/SvcReplyTable.h"

namespace fakeserver {

namespace filereplies {

namespace sr = svcreplies;

namespace {

// The text between open and close, or "" when either is missing.
std::string Between(const std::string& text, const std::string& open, const std::string& close)
{
    const size_t start = text.find(open);
    if (start == std::string::npos)
        return std::string();
    const size_t end = text.find(close, start + open.size());
    return end == std::string::npos ? std::string() : text.substr(start + open.size(), end - start - open.size());
}

bool AnswerBusiness(const Options& options, const RecordedRequest& request, ScriptedReply* reply)
{
    *reply = sr::Biz(options.echo ? sr::Base64(request.body) : sr::Base64(BodySha256(request)));
    return true;
}

// Without echo the digest covers the decoded bytes, so it equals Sha256Base64 of the original
// block.
bool AnswerSign(const Options& options, const RecordedRequest& request, ScriptedReply* reply)
{
    const std::string plain = sr::Element(request.body, "PlainData");
    *reply = sr::DoDSign(options.echo ? plain : sr::Base64(sr::Digest("SHA256", sr::Unbase64(plain))));
    return true;
}

bool AnswerVerify(const Options& options, const RecordedRequest& request, ScriptedReply* reply)
{
    const std::string signature = sr::Element(request.body, "DSignData");
    // The document may arrive as bare XML or in Base64; its first five characters decide which.
    const std::string xml = signature.compare(0, 5, "<?xml") == 0 ? signature : sr::Unbase64(signature);
    const std::string name = Between(xml, "<name>", "</name");
    const std::string content = Between(xml, "<content>", "</content>");
    // Between returns an empty string for a missing element and for an empty one, so the tag
    // itself is looked up: an empty file still gets its answer, while a request without content is
    // declined.
    if (xml.find("<content>") == std::string::npos)
        return false;
    // The document's name passes through unchanged, but the name from the options is plain text
    // and is encoded here.
    const std::string fileName = options.fileName.empty() ? name : sr::Base64(options.fileName);
    *reply = sr::VerifyDSign(sr::Base64(sr::Digest("SHA1", sr::Unbase64(content))), content, fileName);
    return true;
}

const char kSealed[] = "envelope:";

// An envelope that only this server opens: the plain data as sent, marked and in Base64.
bool AnswerEnvelope(const RecordedRequest& request, ScriptedReply* reply)
{
    const std::string plain = sr::Element(request.body, "PlainData");
    *reply = sr::Svc("doEnvelop", "<EnvelopData>" + sr::Base64(kSealed + plain) + "</EnvelopData>");
    return true;
}

bool AnswerOpenEnvelope(const RecordedRequest& request, ScriptedReply* reply)
{
    const std::string inner = sr::Unbase64(sr::Element(request.body, "EnvelopData"));
    // The array ends in a NUL, so sizeof minus 1 gives the 9 characters of the mark.
    if (inner.compare(0, sizeof(kSealed) - 1, kSealed) != 0)
        return false;
    *reply = sr::VerifyDSign("", inner.substr(sizeof(kSealed) - 1));
    return true;
}

}  // namespace

std::string Sha256Base64(const std::string& bytes)
{
    return sr::Base64(sr::Digest("SHA256", bytes));
}

std::string BodySha256(const RecordedRequest& request)
{
    // The result is the raw digest, not Base64. An empty bodySha256 means the body was kept and
    // can be hashed here.
    return request.bodySha256.empty() ? sr::Digest("SHA256", request.body) : request.bodySha256;
}

FakeSignServer::Responder BlockReplies(const Options& options)
{
    // The options are captured by value, so the responder stays valid after the caller's object is
    // gone.
    return [options](const RecordedRequest& request, ScriptedReply* reply) {
        if (!request.Header("businesstype").empty())
            return AnswerBusiness(options, request, reply);
        if (request.key == "doDSign")
            return AnswerSign(options, request, reply);
        if (request.key == "verifyDSign")
            return AnswerVerify(options, request, reply);
        if (request.key == "doEnvelop")
            return AnswerEnvelope(request, reply);
        if (request.key == "verifyEnvelop")
            return AnswerOpenEnvelope(request, reply);
        return false;
    };
}

}  // namespace filereplies

}  // namespace fakeserver
