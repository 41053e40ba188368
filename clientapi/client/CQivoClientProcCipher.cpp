// Local cipher, encoding and conversion operations: streaming ciphers by handle, one-shot decryptions
// by cipher name, Base64 into new buffers and the two Base64 operations of the client API.
// Every new buffer handed out here comes from malloc and is released by the caller with free().
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "clientapi/client/CQivoClientProc.h"
#include "clientapi/client/CipherName.h"
#include "clientapi/client/LocalCipherCodes.h"
#include "clientapi/client/SymmCipherStream.h"
#include "clientapi/codec/AttachCritical.h"
#include "clientapi/codec/Base64.h"
#include "clientapi/codec/fileutil/QivoFileText.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Microseconds since 1970 with the last three digits 0, made unique within the process.
long long NextStreamHandle()
{
    // A function-level static, so all client objects in the process draw from one sequence.
    static std::atomic<long long> last{0};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Multiplying by 1000 leaves room for further handles within the same millisecond:
    // 1700000000123 ms becomes 1700000000123000, and the next call in that millisecond gets
    // 1700000000123001.
    long long handle = std::chrono::duration_cast<std::chrono::milliseconds>(now).count() * 1000;
    long long previous = last.load();
    for (;;) {
        // If the clock stands still or steps back, counting goes on from the last handle, so
        // values keep rising.
        const long long next = handle > previous ? handle : previous + 1;
        // When another thread got in first, the failed exchange reloads previous, and the next
        // pass computes a new candidate from it.
        if (last.compare_exchange_weak(previous, next))
            return next;
    }
}

// Hands out a malloc'd copy; 0 or LC_ERR_MEMORY.
int HandOut(const unsigned char* data, size_t len, unsigned char** out, int* outLen)
{
    // The extra byte holds a closing zero and makes an empty result a real buffer that the caller
    // can free.
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(len + 1));
    if (!copy)
        return LocalCode(LC_ERR_MEMORY);
    // An empty vector may give a null data pointer, which memcpy must not receive even for 0
    // bytes.
    if (len)
        std::memcpy(copy, data, len);
    copy[len] = 0;
    *out = copy;
    *outLen = static_cast<int>(len);
    return 0;
}

int HandOut(const Bytes& data, unsigned char** out, int* outLen)
{
    return HandOut(data.data(), data.size(), out, outLen);
}

// The cast from void is unchecked, so the map may hold nothing but SymmCipherStream objects;
// OpenStream adds no other kind. The returned pointer shares ownership and keeps the stream alive
// after its map entry is erased.
std::shared_ptr<SymmCipherStream> FindStream(std::map<long long, std::shared_ptr<void>>& streams, long long handle)
{
    auto it = streams.find(handle);
    return it == streams.end() ? nullptr : std::static_pointer_cast<SymmCipherStream>(it->second);
}

// The whole of a one-shot decryption through a stream: update and final into one buffer.
int DecryptAll(const char* cipherName, const unsigned char* key, int keyLen, const unsigned char* iv, int ivLen,
               const unsigned char* in, int len, Bytes& plain)
{
    // False selects decryption. Init is given len as the total because the whole input arrives in
    // a single update.
    SymmCipherStream stream(false);
    int rc = stream.Init(cipherName, key, keyLen, iv, ivLen, len);
    if (rc != 0)
        return rc;
    // On failure plain may already hold part of the text, so callers must drop it when the result
    // is not 0.
    rc = stream.Update(in, len, plain);
    if (rc != 0)
        return rc;
    Bytes last;
    rc = stream.Final(last);
    if (rc != 0)
        return rc;
    plain.insert(plain.end(), last.begin(), last.end());
    return 0;
}

// Argument checks of the one-shot decryptions.
int CheckOneShot(const unsigned char* key, const unsigned char* in, int len, unsigned char** out, int* outLen)
{
    // The order of the checks decides which code is reported when several arguments are bad:
    // outputs first, then input, then key.
    if (!out || !outLen)
        return LocalCode(LC_ERR_NULL_OUTPUT);
    if (!in || len <= 0)
        return LocalCode(!in ? LC_ERR_DEC_NULL_INPUT : LC_ERR_DEC_INPUT_LENGTH);
    if (!key)
        return LocalCode(LC_ERR_NULL_KEY);
    return 0;
}

}  // namespace

// The text is converted into a local string first, so out keeps its old value when text is null or
// the conversion fails.
bool CQivoClientProc::AnsiToUtf8(const char* text, std::string& out)
{
    std::string converted;
    if (!text || !QivoFileText::AnsiToUtf8(text, converted))
        return false;
    out = converted;
    return true;
}

// ---- Streaming ciphers ----

namespace {

// Only the presence and sign of the values are tested here; whether the key suits the named cipher
// is left to the stream's Init.
int CheckStreamInit(bool encrypt, const char* cipherName, const unsigned char* key, int keyLen, long long total)
{
    if (!key)
        return LocalCode(LC_ERR_NULL_KEY);
    if (keyLen <= 0)
        return LocalCode(LC_ERR_KEY_LENGTH);
    if (!cipherName)
        return LocalCode(LC_ERR_NULL_NAME);
    // The total for the whole stream must be known at the start and be at least 1. The direction
    // only chooses which of two parallel error codes is returned.
    if (total < 1)
        return LocalCode(encrypt ? LC_ERR_INPUT_LENGTH : LC_ERR_DEC_INPUT_LENGTH);
    return 0;
}

int CheckStreamUpdate(bool encrypt, const unsigned char* in, int len, unsigned char** out, int* outLen)
{
    if (!in)
        return LocalCode(encrypt ? LC_ERR_NULL_INPUT : LC_ERR_DEC_NULL_INPUT);
    if (len <= 0)
        return LocalCode(encrypt ? LC_ERR_INPUT_LENGTH : LC_ERR_DEC_INPUT_LENGTH);
    if (!out || !outLen)
        return LocalCode(LC_ERR_NULL_OUTPUT);
    // The limit applies to one piece, not to the stream, so longer data has to be split over
    // several updates.
    if (len > kLocalCipherMaxPiece)
        return LocalCode(encrypt ? LC_ERR_INPUT_TOO_LONG : LC_ERR_DEC_INPUT_TOO_LONG);
    return 0;
}

int OpenStream(std::map<long long, std::shared_ptr<void>>& streams, bool encrypt, long long* handle,
               const char* cipherName, const unsigned char* key, int keyLen, const unsigned char* iv, int ivLen,
               long long total)
{
    int rc = CheckStreamInit(encrypt, cipherName, key, keyLen, total);
    if (rc != 0)
        return rc;
    if (!handle)
        return LocalCode(LC_ERR_NULL_OUTPUT);
    // The stream is initialised before it gets a handle, so a failed Init leaves both the map and
    // the caller's handle unchanged.
    auto stream = std::make_shared<SymmCipherStream>(encrypt);
    rc = stream->Init(cipherName, key, keyLen, iv, ivLen, total);
    if (rc != 0)
        return rc;
    long long id = NextStreamHandle();
    // Assigning to an id already in the map would silently replace an open stream, hence the test
    // before storing.
    while (streams.count(id))
        id = NextStreamHandle();
    streams[id] = stream;
    *handle = id;
    return 0;
}

// A failed update closes its stream.
int UpdateStream(std::map<long long, std::shared_ptr<void>>& streams, bool encrypt, long long handle,
                 const unsigned char* in, int len, unsigned char** out, int* outLen, long long* paddedTotal)
{
    // Bad arguments and an unknown handle return early and leave the map as it is. Only a failure
    // in the cipher step or in copying its output closes the stream.
    int rc = CheckStreamUpdate(encrypt, in, len, out, outLen);
    if (rc != 0)
        return rc;
    auto stream = FindStream(streams, handle);
    if (!stream)
        return LocalCode(LC_ERR_NO_STREAM);
    Bytes produced;
    rc = stream->Update(in, len, produced);
    // Optional output, written even when the update itself yields no bytes.
    if (rc == 0 && paddedTotal)
        *paddedTotal = stream->PaddedTotal();
    // A block mode can hold back a piece that does not fill a block. Encryption reports that as a
    // null buffer with length 0, which still counts as success. Decryption instead goes through
    // HandOut and returns a real buffer of length 0 that must be freed.
    if (rc == 0 && encrypt && produced.empty()) {
        *out = nullptr;
        *outLen = 0;
        return 0;
    }
    if (rc == 0)
        rc = HandOut(produced, out, outLen);
    if (rc != 0)
        streams.erase(handle);
    return rc;
}

// The stream is closed whatever the outcome.
int FinishStream(std::map<long long, std::shared_ptr<void>>& streams, long long handle, unsigned char** out,
                 int* outLen)
{
    // Both checks come before the erase, so a call with null outputs leaves the stream open and
    // can be repeated with the same handle.
    auto stream = FindStream(streams, handle);
    if (!stream)
        return LocalCode(LC_ERR_NO_STREAM);
    if (!out || !outLen)
        return LocalCode(LC_ERR_NULL_OUTPUT);
    // The local shared pointer keeps the stream alive for Final after its map entry is gone. A
    // second final call with this handle finds no stream.
    streams.erase(handle);
    Bytes last;
    int rc = stream->Final(last);
    if (rc == 0)
        rc = HandOut(last, out, outLen);
    return rc;
}

}  // namespace

// Encrypting and decrypting streams share one map. The direction is fixed here; in later updates
// the flag only affects error codes and how empty output is reported.
int CQivoClientProc::SymmEncryptInit(long long* handle, const char* cipherName, const unsigned char* key, int keyLen,
                                     const unsigned char* iv, int ivLen, long long total)
{
    return OpenStream(m_mSymmStreams, true, handle, cipherName, key, keyLen, iv, ivLen, total);
}

int CQivoClientProc::SymmEncryptUpdate(long long handle, const unsigned char* in, int len, unsigned char** out,
                                       int* outLen, long long* paddedTotal)
{
    return UpdateStream(m_mSymmStreams, true, handle, in, len, out, outLen, paddedTotal);
}

int CQivoClientProc::SymmEncryptFinal(long long handle, unsigned char** out, int* outLen)
{
    return FinishStream(m_mSymmStreams, handle, out, outLen);
}

int CQivoClientProc::SymmDecryptInit(long long* handle, const char* cipherName, const unsigned char* key, int keyLen,
                                     const unsigned char* iv, int ivLen, long long total)
{
    return OpenStream(m_mSymmStreams, false, handle, cipherName, key, keyLen, iv, ivLen, total);
}

int CQivoClientProc::SymmDecryptUpdate(long long handle, const unsigned char* in, int len, unsigned char** out,
                                       int* outLen)
{
    // The null stands for the padded total, which only the encrypting update offers.
    return UpdateStream(m_mSymmStreams, false, handle, in, len, out, outLen, nullptr);
}

int CQivoClientProc::SymmDecryptFinal(long long handle, unsigned char** out, int* outLen)
{
    // Checked ahead of the lookup, so null outputs are reported even for an unknown handle.
    // SymmEncryptFinal reports the missing stream first in that case.
    if (!out || !outLen)
        return LocalCode(LC_ERR_NULL_OUTPUT);
    return FinishStream(m_mSymmStreams, handle, out, outLen);
}

// ---- One-shot decryptions ----

int CQivoClientProc::EvpDecryptByName(const unsigned char* key, int keyLen, const unsigned char* iv, int ivLen,
                                      const char* cipherName, const unsigned char* in, int len, unsigned char** out,
                                      int* outLen)
{
    if (const int rc = CheckOneShot(key, in, len, out, outLen))
        return rc;
    // The reduced name serves the lookup, while DecryptAll receives the full cipherName, which can
    // also carry a padding suffix.
    const std::string name = CipherName::Name(cipherName);
    // SM4 names are refused even if OpenSSL knows them; they have their own functions below, and
    // SymmDecryptBuffer routes them there.
    if (CipherName::IsSm4(name) || !EVP_get_cipherbyname(name.c_str()))
        return LocalCode(LC_ERR_UNKNOWN_CIPHER);
    Bytes plain;
    const int rc = DecryptAll(cipherName, key, keyLen, iv, ivLen, in, len, plain);
    return rc != 0 ? rc : HandOut(plain, out, outLen);
}

// The tag is checked before any plain text goes out.
int CQivoClientProc::AesGcmDecrypt(const unsigned char* key, int keyLen, const unsigned char* iv, int ivLen,
                                   const char* cipherName, const unsigned char* in, int len, unsigned char** out,
                                   int* outLen)
{
    if (!out || !outLen)
        return LocalCode(LC_ERR_NULL_OUTPUT);
    if (!in)
        return LocalCode(LC_ERR_DEC_NULL_INPUT);
    // The last 16 bytes of the input are the tag, so exactly 16 bytes is valid input with an empty
    // text.
    if (len < 16)
        return LocalCode(LC_ERR_DEC_INPUT_LENGTH);
    if (!key || !iv)
        return LocalCode(!key ? LC_ERR_NULL_KEY : LC_ERR_NULL_IV);
    // The named cipher only has to exist and supply minimum key and IV lengths. The decryption
    // itself runs with AES-256-GCM.
    const EVP_CIPHER* named = EVP_get_cipherbyname(CipherName::Name(cipherName).c_str());
    if (!named)
        return LocalCode(LC_ERR_UNKNOWN_CIPHER);
    const EVP_CIPHER* gcm = EVP_aes_256_gcm();
    // A longer key is accepted, but AES-256 reads only its first 32 bytes.
    if (keyLen < EVP_CIPHER_key_length(named) || keyLen < EVP_CIPHER_key_length(gcm))
        return LocalCode(LC_ERR_KEY_SHORT);
    // The lower bound comes from the named cipher. An IV above it is used in full, because its
    // length is passed to the context below.
    if (ivLen < EVP_CIPHER_iv_length(named) || ivLen <= 0)
        return LocalCode(LC_ERR_IV_SHORT);
    // With 48 bytes of input, 32 are cipher text and the tag starts at offset 32.
    const int textLen = len - 16;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // The order matters: the cipher is chosen first, then the IV length, and only then are key and
    // IV loaded, since the IV is read with the length set before. The tag has to be in place
    // before the final step compares it.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), gcm, nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, ivLen, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key, iv) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char*>(in + textLen)) != 1)
        return LocalCode(LC_ERR_ENC_INIT);
    // The 16 spare bytes keep the buffer non-empty for a tag-only input, where the update is
    // skipped and only the final step runs.
    Bytes plain(static_cast<size_t>(textLen) + 16, 0);
    int produced = 0;
    if (textLen > 0 && EVP_DecryptUpdate(ctx.get(), plain.data(), &produced, in, textLen) != 1)
        return LocalCode(LC_ERR_ENC_UPDATE);
    int last = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + produced, &last) != 1) {
        // The decrypted but unverified text is already in this buffer, so it is wiped before the
        // memory is released.
        OPENSSL_cleanse(plain.data(), plain.size());
        return LocalCode(LC_ERR_ENC_FINAL);
    }
    plain.resize(static_cast<size_t>(produced + last));
    return HandOut(plain, out, outLen);
}

int CQivoClientProc::Sm4EcbDecryptData(const unsigned char* key, int keyLen, const unsigned char* in, int len,
                                       unsigned char** out, int* outLen, int padding)
{
    if (const int rc = CheckOneShot(key, in, len, out, outLen))
        return rc;
    Bytes plain;
    // ECB uses no IV, hence the null and 0. Any non-zero padding value means padding is on. Unlike
    // the CBC variant, trailing zero bytes are kept when it is off.
    const int rc = DecryptAll(padding ? "SM4-ECB" : "SM4-ECB/no_padding", key, keyLen, nullptr, 0, in, len, plain);
    return rc != 0 ? rc : HandOut(plain, out, outLen);
}

// Without padding the text is taken to be zero-padded: trailing zero bytes are dropped, inner ones kept.
int CQivoClientProc::Sm4CbcDecryptData(const unsigned char* iv, const unsigned char* key, int keyLen,
                                       const unsigned char* in, int len, unsigned char** out, int* outLen,
                                       int padding)
{
    if (const int rc = CheckOneShot(key, in, len, out, outLen))
        return rc;
    Bytes plain;
    // The IV length is fixed at 16, so iv must point to 16 readable bytes. SymmDecryptBuffer
    // checks this before it calls.
    const int rc = DecryptAll(padding ? "SM4-CBC" : "SM4-CBC/no_padding", key, keyLen, iv, 16, in, len, plain);
    if (rc != 0)
        return rc;
    // A 16-byte block of "abc" and 13 zeros comes out as 3 bytes. Zeros that belonged to the data
    // are lost in the same way, and an all-zero text becomes empty.
    if (!padding)
        while (!plain.empty() && plain.back() == 0)
            plain.pop_back();
    return HandOut(plain, out, outLen);
}

namespace {

int CheckDecryptBuffer(const unsigned char* key, int keyLen, const char* cipherName, const unsigned char* in,
                       int len, int flags, unsigned char** out, int* outLen)
{
    if (!key)
        return LocalCode(LC_ERR_NULL_KEY);
    if (keyLen <= 0)
        return LocalCode(LC_ERR_KEY_LENGTH);
    if (!cipherName)
        return LocalCode(LC_ERR_NULL_NAME);
    if (!in)
        return LocalCode(LC_ERR_DEC_NULL_INPUT);
    if (len <= 0)
        return LocalCode(LC_ERR_DEC_INPUT_LENGTH);
    // Negative values are refused before the flags are read as bits.
    if (flags < 0)
        return LocalCode(LC_ERR_BAD_ARGUMENT);
    // The code for missing outputs depends on the flags: 0 and 2 give the null-output code, other
    // values the bad-argument one.
    if (!out || !outLen)
        return LocalCode(flags == 0 || flags == 2 ? LC_ERR_NULL_OUTPUT : LC_ERR_BAD_ARGUMENT);
    // Measured on the input as given, which for Base64 input means the text before decoding.
    if (len > kLocalCipherMaxPiece)
        return LocalCode(LC_ERR_DEC_INPUT_TOO_LONG);
    if (CipherName::PaddingMode(cipherName) == CipherName::kPaddingOther)
        return LocalCode(LC_ERR_PADDING_SUFFIX);
    return 0;
}

}  // namespace

int CQivoClientProc::SymmDecryptBuffer(const unsigned char* key, int keyLen, const unsigned char* iv, int ivLen,
                                       const char* cipherName, const unsigned char* in, int len, int flags,
                                       unsigned char** out, int* outLen)
{
    int rc = CheckDecryptBuffer(key, keyLen, cipherName, in, len, flags, out, outLen);
    if (rc != 0)
        return rc;
    // Bit 2 covers both ends: the input is Base64 text and the result is returned as Base64 as
    // well. Flags 2 and 3 set it, 0 and 1 do not.
    const bool base64 = (flags & 2) != 0;
    const unsigned char* cipherText = in;
    int cipherLen = len;
    // Owns the decoded cipher text, so each of the early returns below releases it.
    std::unique_ptr<unsigned char, decltype(&std::free)> decoded(nullptr, std::free);
    if (base64) {
        unsigned char* raw = nullptr;
        rc = Base64DecodeAlloc(reinterpret_cast<const char*>(in), len, &raw, &cipherLen);
        if (rc != 0)
            return rc;
        decoded.reset(raw);
        cipherText = raw;
    }
    const std::string name = CipherName::Name(cipherName);
    const int padding = CipherName::PaddingMode(cipherName) == CipherName::kPaddingOff ? 0 : 1;
    unsigned char* plain = nullptr;
    int plainLen = 0;
    // SM4-CBC is tested before the general SM4 test, which sends everything it accepts to the ECB
    // function. ECB needs no IV, so the IV check for the remaining ciphers comes after both.
    if (CipherName::IsSm4Cbc(name)) {
        if (!iv || ivLen != 16)
            return LocalCode(!iv ? LC_ERR_NULL_IV : LC_ERR_IV_LENGTH);
        rc = Sm4CbcDecryptData(iv, key, keyLen, cipherText, cipherLen, &plain, &plainLen, padding);
    } else if (CipherName::IsSm4(name)) {
        rc = Sm4EcbDecryptData(key, keyLen, cipherText, cipherLen, &plain, &plainLen, padding);
    } else if (!iv || ivLen < 1) {
        return LocalCode(!iv ? LC_ERR_NULL_IV : LC_ERR_IV_LENGTH);
    } else if (CipherName::IsAes256Gcm(name)) {
        // GCM has its own path because its input ends in a tag that must be split off and
        // verified.
        rc = AesGcmDecrypt(key, keyLen, iv, ivLen, cipherName, cipherText, cipherLen, &plain, &plainLen);
    } else {
        rc = EvpDecryptByName(key, keyLen, iv, ivLen, cipherName, cipherText, cipherLen, &plain, &plainLen);
    }
    // The decrypting functions set plain only on success, so there is nothing to free here.
    if (rc != 0)
        return rc;
    // The buffer is passed on without a copy, and the caller takes over ownership.
    if (!base64) {
        *out = plain;
        *outLen = plainLen;
        return 0;
    }
    char* text = nullptr;
    int textLen = 0;
    // Base64EncodeAlloc refuses a length of 0, so an empty text goes through HandOut. That fills
    // out and outLen itself and leaves text null, which makes the assignment below a no-op.
    rc = plainLen > 0 ? Base64EncodeAlloc(plain, plainLen, &text, &textLen) : HandOut(plain, 0, out, outLen);
    std::free(plain);
    if (rc == 0 && text) {
        *out = reinterpret_cast<unsigned char*>(text);
        *outLen = textLen;
    }
    return rc;
}

int CQivoClientProc::CipherPaddingMode(const char* cipherName)
{
    return CipherName::PaddingMode(cipherName);
}

// ---- Base64 into new buffers (OpenSSL's codec, one line) ----

namespace {

// The untyped pointers let encoding and decoding share these checks, so both report the same
// codes.
int CheckBase64Input(const void* data, int len, const void* out, const void* outLen)
{
    if (!data)
        return LocalCode(LC_ERR_NULL_INPUT);
    if (len <= 0)
        return LocalCode(LC_ERR_INPUT_LENGTH);
    if (!out || !outLen)
        return LocalCode(LC_ERR_NULL_OUTPUT);
    if (len > kLocalCipherMaxPiece)
        return LocalCode(LC_ERR_INPUT_TOO_LONG);
    return 0;
}

}  // namespace

int CQivoClientProc::Base64EncodeAlloc(const unsigned char* data, int len, char** out, int* outLen)
{
    int rc = CheckBase64Input(data, len, out, outLen);
    if (rc != 0)
        return rc;
    // Each started group of 3 bytes becomes 4 characters, plus a closing zero: 10 bytes give 4
    // groups, 16 characters and a capacity of 17.
    const size_t cap = 4 * ((static_cast<size_t>(len) + 2) / 3) + 1;
    char* text = static_cast<char*>(std::calloc(cap, 1));
    if (!text)
        return LocalCode(LC_ERR_MEMORY);
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text), data, len);
    if (n <= 0) {
        std::free(text);
        return LocalCode(LC_ERR_BASE64_ENCODE);
    }
    *out = text;
    *outLen = n;
    return 0;
}

// A text with line feeds goes through the streaming decoder, one without as one block.
int CQivoClientProc::Base64DecodeAlloc(const char* text, int len, unsigned char** out, int* outLen)
{
    int rc = CheckBase64Input(text, len, out, outLen);
    if (rc != 0)
        return rc;
    // The added 4 bytes make up for the rounded-down division: 10 characters give 2 * 3 + 4 = 10
    // bytes of room.
    const size_t cap = static_cast<size_t>(len) / 4 * 3 + 4;
    std::unique_ptr<unsigned char, decltype(&std::free)> plain(static_cast<unsigned char*>(std::calloc(cap, 1)),
                                                               std::free);
    if (!plain)
        return LocalCode(LC_ERR_MEMORY);
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    int total = 0;
    if (std::memchr(text, '\n', static_cast<size_t>(len))) {
        std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> ctx(EVP_ENCODE_CTX_new(),
                                                                            EVP_ENCODE_CTX_free);
        if (!ctx)
            return LocalCode(LC_ERR_MEMORY);
        EVP_DecodeInit(ctx.get());
        // The decoder carries incomplete groups from one call to the next, so pieces need not end
        // at a line break. A text of 150 characters is fed as 64, 64 and 22.
        for (int pos = 0; pos < len; pos += 64) {
            const int piece = len - pos < 64 ? len - pos : 64;
            int n = 0;
            // Only a negative result is an error; 0 means the decoder has seen the end of the
            // data.
            if (EVP_DecodeUpdate(ctx.get(), plain.get() + total, &n, in + pos, piece) < 0)
                return LocalCode(LC_ERR_BASE64_LINE);
            total += n;
        }
        int n = 0;
        // Input that decodes to no bytes at all counts as an error here, as it does in the
        // single-block path.
        if (EVP_DecodeFinal(ctx.get(), plain.get() + total, &n) != 1 || total + n <= 0)
            return LocalCode(LC_ERR_BASE64_END);
        total += n;
    } else {
        total = EVP_DecodeBlock(plain.get(), in, len);
        if (total <= 0)
            return LocalCode(LC_ERR_BASE64_BLOCK);
        // EVP_DecodeBlock counts padding as decoded bytes, so each '=' among the last two
        // characters takes one off: "QQ==" decodes to 3 and is corrected to 1.
        for (int i = len - 1; i >= len - 2 && i >= 0; --i)
            if (text[i] == '=')
                --total;
    }
    *out = plain.release();
    *outLen = total;
    return 0;
}

// ---- Base64 operations of the client API ----

namespace {

// Replaces the whole reply, so no field of an earlier server answer survives beside the local
// result. Both callers hold m_resultLock around it.
void StoreLocalResult(SocketReply& reply, std::string bytes)
{
    reply = SocketReply();
    reply.strMemoryBuffer = std::move(bytes);
    // Taken from the stored string, because bytes has been moved from by now.
    reply.strMemoryBufferLength = static_cast<int>(reply.strMemoryBuffer.size());
    reply.iDataPos = 0;
    reply.iDataLen = reply.strMemoryBufferLength;
}

}  // namespace

// The encoded text is stored in mstResponse and then copied out by GetDataEx. With a null outLen
// it is only stored, and the call returns m_lErrCode.
int CQivoClientProc::GetBase64EnCodeEx(const char* data, int len, char* out, int* outLen)
{
    m_lErrCode = 0;
    if (!data || len <= 0)
        return Fail(3001);
    // The flag keeps the text on one line. cap goes into the encoder as the room available and
    // comes back as the length used.
    int cap = Base64EncodedLength(len, BASE64_FLAG_NOCRLF);
    // A length of 0 or less still gives a valid one-byte vector; the test that follows stops
    // before encoding.
    std::vector<char> text(static_cast<size_t>(cap > 0 ? cap : 0) + 1, '\0');
    if (cap <= 0 ||
        !Base64EncodeBuffer(reinterpret_cast<const BYTE*>(data), len, text.data(), &cap, BASE64_FLAG_NOCRLF, 0))
        return Fail(3107);
    {
        // Encoding is finished in a local buffer by now, so the lock is held only while the stored
        // result is replaced.
        CAttachCritical guard(m_resultLock);
        StoreLocalResult(mstResponse, std::string(text.data(), static_cast<size_t>(cap)));
    }
    return outLen ? GetDataEx(out, outLen) : m_lErrCode;
}

// Works like GetBase64EnCodeEx in the other direction, but takes its length from the closing zero,
// so text must be terminated. An empty string is refused like a null one.
int CQivoClientProc::GetBase64DecodeEx(const char* text, char* out, int* outLen)
{
    m_lErrCode = 0;
    if (!text || !*text)
        return Fail(3001);
    const int len = static_cast<int>(std::strlen(text));
    int cap = Base64DecodedLength(len);
    std::vector<BYTE> plain(static_cast<size_t>(cap > 0 ? cap : 0) + 1, 0);
    if (!Base64DecodeBuffer(text, len, plain.data(), &cap))
        return Fail(3108);
    {
        CAttachCritical guard(m_resultLock);
        // The explicit length keeps zero bytes inside the decoded data, which would otherwise end
        // the string early.
        StoreLocalResult(mstResponse, std::string(reinterpret_cast<const char*>(plain.data()), static_cast<size_t>(cap)));
    }
    return outLen ? GetDataEx(out, outLen) : m_lErrCode;
}

int CQivoClientProc::GetBase64HashEncodeEx(const char* /*a1*/, int /*a2*/, char* /*a3*/, int* /*a4*/)
{
    return NotBuilt();
}
