// Replies of the fake signing server for file transfers block by block: each block is answered on
// its own (the Base64 SHA-256 of the block, or the block itself), and verify requests that carry a
// DSign XML file document are answered with its content under its file name, or under a name the
// test chooses (hostile names included).
#pragma once

#include <string>

#include "testing/servers/FakeSignServer.h"

namespace fakeserver {

namespace filereplies {

struct Options {
    bool echo = false;       // sign replies carry the block (Base64) instead of its SHA-256
    std::string fileName;    // when not empty, verify replies name this file
};

// Business-type requests: body = Base64 SHA-256 of the request body (large bodies included), or the
// body in Base64. doDSign: DSignData = Base64 SHA-256 of the decoded plain data, or the plain data as
// sent. verifyDSign: plaindata = the document's content, fileName attribute = its name (Base64).
// doEnvelop: an envelope of the plain data as sent, which verifyEnvelop opens again.
FakeSignServer::Responder BlockReplies(const Options& options);

// What a per-block reply carries for a block: its SHA-256 in Base64.
std::string Sha256Base64(const std::string& bytes);

// The SHA-256 of a request's body, kept or large.
std::string BodySha256(const RecordedRequest& request);

}  // namespace filereplies

}  // namespace fakeserver
