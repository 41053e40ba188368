// A client object whose request engines answer locally, so the block engines run without a server:
// sign requests answer the Base64 SHA-256 of what they carry ("digest") or the Base64 of it ("echo");
// verify requests of the attached kind unwrap the DSign XML they carry into a named result.
#pragma once

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "clientapi/client/CQivoClientProc.h"

namespace files_test {

// EVP_EncodeBlock writes four characters for every three input bytes, rounded up, and then a
// terminating NUL. The buffer has one byte more for that NUL, and the resize to n drops it: "abc"
// needs 5 bytes and yields the 4 characters "YWJj".
inline std::string B64(const std::string& data)
{
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Returns an empty string when the text does not decode, so a caller cannot tell a failure from
// empty input.
inline std::string UnB64(const std::string& text)
{
    std::string out(text.size() / 4 * 3 + 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0)
        return std::string();
    out.resize(static_cast<size_t>(n));
    // EVP_DecodeBlock counts padding as decoded zero bytes, so its length is a multiple of three.
    // Each trailing '=' takes one byte off again: "YQ==" decodes to 3 bytes, pad is 2, and the
    // single byte "a" remains.
    size_t pad = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && pad < 2; --i)
        ++pad;
    out.resize(out.size() - pad);
    return out;
}

inline std::string Sha256B64(const std::string& data)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return B64(std::string(reinterpret_cast<const char*>(digest), sizeof(digest)));
}

// The overridden engines record what they were given in requests and then build a reply through
// Answer, which fills the same response fields a server reply would, so the inherited accessors
// and block engines read it unchanged. Recording comes before the failure check, so a refused
// request is listed too. Nothing here clears requests; indexes run on for the life of the object.
class EngineDouble : public CQivoClientProc {
public:
    struct Request {
        int code;
        std::string data;
        // For a verify request this is the signature text, for a decrypt request the whole
        // envelope; sign and encrypt requests leave it empty.
        std::string signature;
    };
    std::vector<Request> requests;
    bool echo = false;
    // Encrypt and decrypt requests count towards the index as well, but only SignRequest and
    // VerifyRequest compare against it. The default -1 matches no request.
    int failAtRequest = -1;   // the request (0-based) that answers 3804

    int SignRequest(const char* /*cert*/, const char* data, int dataLen, int code, char* out, int* outLen, int,
                    unsigned char, int, const char*, const char*) override
    {
        // Code 34 carries its payload in m_strRequestCert, so the data argument is ignored for it.
        // A null data pointer counts as empty whatever its length says.
        const std::string carried = code == 34 ? m_strRequestCert : std::string(data ? data : "", data ? dataLen : 0);
        requests.push_back({code, carried, std::string()});
        if (static_cast<int>(requests.size()) - 1 == failAtRequest)
            return Fail(3804);
        return Answer("", echo ? B64(carried) : Sha256B64(carried), out, outLen);
    }

    int VerifyRequest(const char* /*key*/, char* data, int* dataLen, int code, const char* signData, int signLen,
                      int, int, int, void*) override
    {
        requests.push_back({code, std::string(data ? data : "", data && dataLen ? *dataLen : 0),
                            std::string(signData ? signData : "", signData ? signLen : 0)});
        if (static_cast<int>(requests.size()) - 1 == failAtRequest)
            return Fail(3804);
        const std::string signature = requests.back().signature;
        // The signature may arrive as plain DSign XML or as the Base64 of it; only the first five
        // characters decide which.
        const std::string xml = signature.compare(0, 5, "<?xml") == 0 ? signature : UnB64(signature);
        std::string name;
        unsigned char* content = nullptr;
        int contentLen = 0;
        // A signature that does not unwrap still verifies: the reply is a success with an empty
        // name and an empty result.
        if (UnwrapDSignXml(xml.c_str(), name, &content, &contentLen) != 0)
            return Answer("", "", nullptr, nullptr);
        const std::string bytes(reinterpret_cast<const char*>(content), static_cast<size_t>(contentLen));
        // UnwrapDSignXml hands over a heap buffer that the caller must free, here once its bytes
        // are copied.
        free(content);
        return Answer(name, bytes, nullptr, nullptr);
    }

    int EncryptSignedEnvelopEx(const char*, const char*, const char* data, int len, char* out, int* outLen) override
    {
        requests.push_back({4, std::string(data, static_cast<size_t>(len)), std::string()});
        // The payload is Base64 encoded here, while EncryptEnvelopEx puts it behind "env:" as it
        // is. DecryptEnvelopEx has to cope with both forms.
        return Answer("", "env:" + B64(requests.back().data), out, outLen);
    }

    int EncryptEnvelopEx(const char*, const char* data, int len, char* out, int* outLen) override
    {
        requests.push_back({3, std::string(data, static_cast<size_t>(len)), std::string()});
        return Answer("", "env:" + requests.back().data, out, outLen);
    }

    int DecryptEnvelopEx(const char* envelope, char* out, int* outLen) override
    {
        std::string text = envelope ? envelope : "";
        requests.push_back({3, std::string(), text});
        if (text.compare(0, 4, "env:") != 0)
            return Fail(3804);
        text = text.substr(4);
        // Text that begins as XML is returned unchanged and the rest is Base64 decoded, so
        // "env:YWJj" gives "abc". Data that went raw through EncryptEnvelopEx comes back unchanged
        // only if it is such XML.
        return Answer("", text.compare(0, 5, "<?xml") == 0 ? text : UnB64(text), out, outLen);
    }

    int VerifyFileRequestChecked(const char* contentPath, int code, const char* signText, const char* signPath,
                                 const char* outFolder, unsigned char raw) override
    {
        // Both response settings must be in place before VerifyFileRequest starts. The length of
        // signText is taken with strlen, so it must be NUL-terminated; null counts as length 0.
        m_iBlockFileWritten = 0;
        mstResponse.bParseExtraItem = true;
        return VerifyFileRequest(contentPath, code, signText, signText ? static_cast<int>(strlen(signText)) : 0,
                                 signPath, outFolder, raw);
    }

private:
    // The reply: a file name (pair 14) and the result, copied out as the engines do.
    int Answer(const std::string& name, const std::string& result, char* out, int* outLen)
    {
        // The result follows the name directly. For "a.txt" and "abc", pair 14 is offset 0 and
        // length 5, iDataPos is 5 and iDataLen is 3.
        mstResponse.strMemoryBuffer = name + result;
        mstResponse.strMemoryBufferLength = static_cast<int>(mstResponse.strMemoryBuffer.size());
        m_ReplyFieldTable.PairOffset(14) = 0;
        m_ReplyFieldTable.PairLength(14) = static_cast<int>(name.size());
        mstResponse.iDataPos = static_cast<int>(name.size());
        mstResponse.iDataLen = static_cast<int>(result.size());
        m_lErrCode = 0;
        // Without outLen the result just stays in mstResponse for a later read; otherwise the
        // return code is that of GetDataEx.
        return outLen ? GetDataEx(out, outLen) : 0;
    }
};

}  // namespace files_test
