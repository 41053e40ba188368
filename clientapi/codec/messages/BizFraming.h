// Framing shared by the business-type builders: the head lines, value rules and the final assembly.
#pragma once

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "clientapi/codec/messages/MessageAssembler.h"
#include "clientapi/codec/messages/MessageBuffer.h"
#include "clientapi/records/QivoResultCodes.h"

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

// The key lines from a request record; both sides' records carry the same key fields.
template <class Request>
int SymmKeyLinesOf(const Request& r, std::string& lines)
{
    SymmKey key{&r.strSymmAlg, &r.strKeyMode, &r.strKeyAlgorithm, r.iOutsideMode,
                &r.strKeyInfo, &r.strEncryptMode, &r.strSymmPadding, r.iToken};
    lines.clear();
    return SymmKeyLines(key, lines);
}

// The table row whose code list holds code, or null.
template <class Row>
const Row* FindRow(const std::vector<Row>& rows, int code)
{
    for (const Row& row : rows)
        if (std::find(row.codes.begin(), row.codes.end(), code) != row.codes.end())
            return &row;
    return nullptr;
}

// The "businesstype: " line and a row's lines. A Fixed line is its key alone, a line without a key is the
// resolved value as it stands (complete lines, checked where they are made), any other key + value.
// resolve(line, value) gives a line's value. A row without word under the plain rule writes nothing.
template <class Row, class Resolve>
int RowLines(const Row& row, const std::string& word, Resolve resolve, std::string& lines)
{
    using Rule = std::decay_t<decltype(row.rule)>;
    if (!row.word && row.rule == Rule::Plain)
        return QIVO_OK;
    int rc = AddLine(lines, "businesstype: ", word);
    for (const auto& line : row.lines) {
        if (rc != QIVO_OK)
            break;
        if (line.src == std::decay_t<decltype(line.src)>::Fixed) {
            lines += "\r\n";
            lines += line.key;
            continue;
        }
        std::string value;
        rc = resolve(line, value);
        if (rc != QIVO_OK)
            break;
        if (!line.key)
            lines += value;
        else
            rc = AddLine(lines, line.key, value);
    }
    return rc;
}

// "rfc2630", "rfc3161" or "".
const char* TsaTypeText(int iTsaType);

// Writes the head, the per-type lines, the two length lines and the body; *piLength gets the length.
int Finish(const Head& head, const std::string& typeLines, long long contentLength, long long totalLength,
           const MessageAssembler& body, int* piLength, MessageBuffer& out);

}  // namespace BizFraming
