// How the G, seal and document operations apply their arguments to the per-call record, and the
// decodings they share (keys, cipher texts, digests, certificate files).
#pragma once

#include <string>
#include <vector>

#include "clientapi/records/ConfigInfo.h"
#include "platform/types.h"

class CQivoClientProc;

namespace GCallInputs {

// Decoded digests and cipher texts larger than this are refused before any request.
const int kDecodedLimit = 1024;

inline bool Given(const char* text)
{
    return text && *text;
}

// A text replaces its field when neither null nor empty.
inline void Text(std::string& field, const char* arg)
{
    if (Given(arg))
        field = arg;
}

// A fixed text is assigned whatever it holds; null counts as empty.
inline void Fixed(std::string& field, const char* arg)
{
    field = arg ? arg : "";
}

// A mode replaces its field when not -1.
inline void Mode(int& field, int arg)
{
    if (arg != -1)
        field = arg;
}

// The seal certificate mode of the signing operations: always stored, 0 or less as 0.
inline void SealMode(int& field, int arg)
{
    field = arg > 0 ? arg : 0;
}

// The time-stamp type: only 1 and 2 replace it.
inline void TsaMode(int& field, int arg)
{
    if (arg == 1 || arg == 2)
        field = arg;
}

// A caller's key as bytes: the client sends them with their length, unconverted.
inline void UseKeyBytes(ConfigInfo& record, const std::string* keyBytes)
{
    if (!keyBytes)
        return;
    record.m_bKeyBytes = true;
    record.m_strKeyBytes = *keyBytes;
}

inline const BYTE* Bytes(const char* p)
{
    return reinterpret_cast<const BYTE*>(p);
}

inline BYTE* Bytes(char* p)
{
    return reinterpret_cast<BYTE*>(p);
}

// With a null digest algorithm, "P1VerfiyParserCert" on and a certificate text: the configured GM digest
// for an SM2 certificate, the RSA default digest for any other; an undecodable certificate changes nothing.
void DigestFromCertificate(const CQivoClientProc& proc, ConfigInfo& record, const char* digestAlg, const char* cert);

// Base64 text (non-alphabet characters skipped) to bytes; false when it does not decode.
bool DecodeBase64(const char* text, int len, std::vector<BYTE>& out);
// Bytes to one-line Base64; empty for no bytes.
std::string EncodeBase64(const BYTE* data, size_t len);

// A caller's key by its form: 0 Base64 (3108 when it does not decode), 1 hexadecimal (3001 on a bad
// digit), any other the text as it stands.
int KeyBytes(CQivoClientProc& proc, const char* key, int form, std::vector<BYTE>& out);

// The certificate file of a file mode, read whole with the charset of the object; line feeds, carriage
// returns and tabs removed, so the text fits one header line whatever line ends the file has.
int ReadCertificateText(const CQivoClientProc& proc, const char* certFile, std::string& out);

}  // namespace GCallInputs

// One call of a seal-service document operation: the record's replacements and the client's arguments.
struct GDocumentCall {
    const char* trace = nullptr;
    int code = 0;
    const char* cert = nullptr;       // the alias replacement and the client's certificate reference
    bool certToClient = true;         // false: the reference replaces the alias only
    const char* digestAlg = nullptr;
    int sealMode = -1;
    const char* sealId = nullptr;
    const char* certFile = nullptr;
    const char* inFile = nullptr;
    const char* outFile = nullptr;
    const char* left = nullptr;
    const char* top = nullptr;
    const char* page = nullptr;
    char* item1 = nullptr;
    int* item1Len = nullptr;
    char* item2 = nullptr;
    int* item2Len = nullptr;
    void (*fixed)(ConfigInfo& record, const GDocumentCall& call) = nullptr;   // the fixed texts
    const char* fixedTexts[4] = {nullptr, nullptr, nullptr, nullptr};
};

// One web-page seal request: texts marked set are copied even when empty (null as empty).
struct GHtmlSealCall {
    const char* trace = nullptr;
    int code = 0;
    const char* cert = nullptr;
    const char* digestAlg = nullptr;
    int sealMode = -1;
    bool setsDocument = false;
    const char* documentId = nullptr;
    bool setsSign = false;
    const char* signId = nullptr;
    bool setsExpand = false;
    const char* expand = nullptr;
    const char* data = nullptr;
    int len = 0;
    char* out = nullptr;
    int* outLen = nullptr;
    const char* text = nullptr;
};
