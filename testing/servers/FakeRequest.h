// What the fake signing server received, and what it answers.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace fakeserver {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string requestLine;
    std::string method;
    std::string target;   // may be empty ("POST  HTTP/1.1")
    std::string version;
    HeaderList headers;   // in order, duplicates kept
    std::string body;     // empty for a large body, which is kept as length and SHA-256 only
    unsigned long long bodyLength = 0;
    std::string bodySha256;   // 32 bytes; set for large bodies only
    std::string key;      // the businesstype header, or the svcid of the XML body
    int connectionId = 0;
    bool tls = false;
    std::string serverAddress;

    // First header of that name (case-insensitive), or "".
    std::string Header(const std::string& name) const;
    size_t HeaderCount(const std::string& name) const;
    bool IsProbe() const { return key == "server.state.tester"; }
};

struct ScriptedReply {
    int status = 200;
    std::string reason = "OK";
    HeaderList headers;
    std::string body;
    bool contentLength = true;   // add "Content-Length: <body size>"
    std::string raw;             // when not empty, sent exactly as given instead
};

enum class FaultKind {
    None,
    Delay,          // wait delayMs, then answer
    CloseNoReply,   // close the connection without an answer
    Reset,          // reset the connection instead of answering
    Split,          // answer in pieces of splitBytes, pausing splitPauseMs between them
    Raw,            // answer with raw bytes, then keep the connection
    RawThenClose,   // answer with raw bytes, then close the connection
    Stall,          // never answer; hold the connection until it is closed or the server stops
    Stream          // send raw once, then endless filler bytes until the peer goes
};

struct Fault {
    FaultKind kind = FaultKind::None;
    int delayMs = 0;
    int splitBytes = 1;
    int splitPauseMs = 1;
    std::string raw;
};

}  // namespace fakeserver
