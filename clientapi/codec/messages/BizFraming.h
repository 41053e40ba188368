// Framing shared by the business-type builders: the head lines, value rules and the final assembly.
#pragma once

#include <string>

#include "clientapi/codec/messages/MessageAssembler.h"
#include "clientapi/codec/messages/MessageBuffer.h"

namespace BizFraming {

// Fixed areas of the header values' Base64 forms, terminating zero included.
const size_t kValueArea = 2048;
const size_t kSealIdArea = 1024;

// Common head fields of both sides.
struct Head {
    const std::string* host;
    const std::string* port;
    const std::string* marker;
    bool errorLog;
    const std::string* tenantId;
    const std::string* une;
    const std::string* pwd;
    const std::string* appId;  // null on the verify side (no appid line there)
    const std::string* signPadding;
};

// Appends "\r\n" + key + value; 3001 when the value would break the header line.
int AddLine(std::string& lines, const char* key, const std::string& value);

// Certificate info: Base64 (limited to the value area unless unlimited) when the mode asks for it.
int CertInfo(const std::string& value, const std::string& mode, bool unlimited, std::string& out);
int Base64Value(const std::string& value, size_t area, std::string& out);

// The symmetric key lines of codes 8 and 56.
struct SymmKey {
    const std::string* symmAlg;
    const std::string* keyMode;
    const std::string* keyAlgorithm;
    int outsideMode;
    const std::string* keyInfo;
    const std::string* encryptMode;
    const std::string* padding;
    int token;
};
int SymmKeyLines(const SymmKey& key, std::string& lines);

// "rfc2630", "rfc3161" or "".
const char* TsaTypeText(int iTsaType);

// Writes the head, the per-type lines, the two length lines and the body; *piLength gets the length.
int Finish(const Head& head, const std::string& typeLines, long long contentLength, long long totalLength,
           const MessageAssembler& body, int* piLength, MessageBuffer& out);

}  // namespace BizFraming
