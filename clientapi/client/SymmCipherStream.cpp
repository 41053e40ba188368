/*
 * Encrypts or decrypts a stream piece by piece, either with the Sm4 functions or with an OpenSSL
 * cipher, as the cipher name decides. Init must succeed first, then Update takes the pieces in
 * order and Final closes the stream once. Init also records the announced total, which Update
 * counts down to refuse excess input. Both paths share the block size, the padding flag and the
 * sizing of the output.
 */
#include "clientapi/client/SymmCipherStream.h"

#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "clientapi/client/CipherName.h"
#include "clientapi/client/LocalCipherCodes.h"

SymmCipherStream::~SymmCipherStream()
{
    EVP_CIPHER_CTX_free(m_pCtx);
}

int SymmCipherStream::Init(const char* cipherName, const unsigned char* key, int keyLen, const unsigned char* iv,
                           int ivLen, long long total)
{
    const std::string name = CipherName::Name(cipherName);
    // Must be set before the cipher is initialized, because InitLibrary reads it to switch
    // OpenSSL's padding off.
    m_bPadding = CipherName::PaddingMode(cipherName) != CipherName::kPaddingOff;
    m_llRemaining = m_llTotal = total;
    m_bSm4 = CipherName::IsSm4(name);
    const int rc = m_bSm4 ? InitSm4(CipherName::IsSm4Cbc(name), key, keyLen, iv, ivLen)
                          : InitLibrary(name.c_str(), key, keyLen, iv, ivLen);
    if (rc != 0)
        return rc;
    // Stands after the init call, which sets the block size. Ciphertext must be whole blocks
    // whether or not it is padded: with blocks of 16, a total of 40 is refused before any data is
    // taken.
    if (!m_bEncrypt && total % m_iBlockSize != 0)
        return LocalCode(LC_ERR_TOTAL_NOT_BLOCKS);
    // Padding adds at least one byte, so a full last block gains another block: with blocks of 16,
    // a total of 30 gives 32 but 32 gives 48.
    m_llPaddedTotal = m_bPadding ? (total / m_iBlockSize + 1) * m_iBlockSize : total;
    return 0;
}

int SymmCipherStream::InitSm4(bool cbc, const unsigned char* key, int keyLen, const unsigned char* iv, int ivLen)
{
    // A longer key is accepted; SM4 takes 16 bytes, and the init calls below get no length.
    if (keyLen < 16)
        return LocalCode(LC_ERR_KEY_SHORT);
    m_bCbc = cbc;
    m_iBlockSize = 16;
    if (cbc) {
        if (!iv)
            return LocalCode(LC_ERR_NULL_IV);
        if (ivLen < 16)
            return LocalCode(LC_ERR_IV_SHORT);
        // Copied, so the caller's buffer need not outlive Init.
        std::memcpy(m_iv, iv, 16);
    }
    int rc;
    if (m_bEncrypt)
        rc = cbc ? Sm4CbcEncryptInit(&m_sm4, key) : Sm4EcbEncryptInit(&m_sm4, key);
    else
        rc = cbc ? Sm4CbcDecryptInit(&m_sm4, key) : Sm4EcbDecryptInit(&m_sm4, key);
    return rc == 0 ? 0 : Sm4FailureCode(rc);
}

int SymmCipherStream::InitLibrary(const char* name, const unsigned char* key, int keyLen, const unsigned char* iv,
                                  int ivLen)
{
    // An IV is required on this path even for a mode that uses none, such as ECB.
    if (!iv)
        return LocalCode(LC_ERR_NULL_IV);
    if (ivLen <= 0)
        return LocalCode(LC_ERR_IV_LENGTH);
    // The lookup comes before the length tests, which take their limits from the cipher found.
    const EVP_CIPHER* cipher = EVP_get_cipherbyname(name);
    if (!cipher)
        return LocalCode(LC_ERR_UNKNOWN_CIPHER);
    if (keyLen < EVP_CIPHER_key_length(cipher))
        return LocalCode(LC_ERR_KEY_SHORT);
    if (ivLen < EVP_CIPHER_iv_length(cipher))
        return LocalCode(LC_ERR_IV_SHORT);
    const int initFailure = LocalCode(m_bEncrypt ? LC_ERR_ENC_INIT : LC_ERR_DEC_INIT);
    m_pCtx = EVP_CIPHER_CTX_new();
    // A context whose setup fails stays in m_pCtx, and the destructor frees it.
    if (!m_pCtx || EVP_CipherInit_ex(m_pCtx, cipher, nullptr, key, iv, m_bEncrypt ? 1 : 0) != 1)
        return initFailure;
    if (!m_bPadding)
        EVP_CIPHER_CTX_set_padding(m_pCtx, 0);
    // OpenSSL reports 1 for stream modes such as CTR, so any total passes the block test in Init.
    m_iBlockSize = EVP_CIPHER_block_size(cipher);
    return 0;
}

int SymmCipherStream::Update(const unsigned char* in, int len, std::vector<unsigned char>& out)
{
    // Refused before anything is changed, so the count and the cipher state stay as they were.
    if (m_llRemaining < len)
        return LocalCode(m_bEncrypt ? LC_ERR_INPUT_TOO_LONG : LC_ERR_DEC_INPUT_TOO_LONG);
    m_llRemaining -= len;
    // Encryption can add bytes held from earlier pieces, less than a block; decryption may also
    // release a block it kept back. With blocks of 16, a piece of 100 gets room for 116 or 132
    // bytes.
    out.assign(static_cast<size_t>(len) + static_cast<size_t>(m_iBlockSize) * (m_bEncrypt ? 1 : 2), 0);
    int produced = static_cast<int>(out.size());
    int rc;
    if (m_bSm4) {
        rc = UpdateSm4(in, len, out.data(), &produced);
    } else {
        rc = EVP_CipherUpdate(m_pCtx, out.data(), &produced, in, len) == 1
                 ? 0
                 : LocalCode(m_bEncrypt ? LC_ERR_ENC_UPDATE : LC_ERR_DEC_UPDATE);
    }
    // Trimmed to what was produced, or emptied on failure so that no partial output is taken for a
    // result.
    out.resize(rc == 0 ? static_cast<size_t>(produced) : 0);
    return rc;
}

int SymmCipherStream::UpdateSm4(const unsigned char* in, int len, unsigned char* out, int* outLen)
{
    int rc;
    if (m_bEncrypt)
        rc = m_bCbc ? Sm4CbcUpdate(&m_sm4, m_iv, in, len, out, outLen) : Sm4EcbUpdate(&m_sm4, in, len, out, outLen);
    else
        rc = m_bCbc ? Sm4CbcDecryptUpdate(&m_sm4, m_iv, in, len, out, outLen)
                    : Sm4EcbDecryptUpdate(&m_sm4, in, len, out, outLen);
    return rc == 0 ? 0 : Sm4FailureCode(rc);
}

int SymmCipherStream::Final(std::vector<unsigned char>& out)
{
    out.assign(static_cast<size_t>(m_iBlockSize) * 2, 0);
    int produced = static_cast<int>(out.size());
    int rc;
    if (m_bSm4)
        rc = FinalSm4(out.data(), &produced);
    else
        rc = EVP_CipherFinal_ex(m_pCtx, out.data(), &produced) == 1
                 ? 0
                 : LocalCode(m_bEncrypt ? LC_ERR_ENC_FINAL : LC_ERR_DEC_FINAL);
    out.resize(rc == 0 ? static_cast<size_t>(produced) : 0);
    return rc;
}

// Without padding the input must end on a block boundary and the held block goes out as it is.
int SymmCipherStream::FinalSm4(unsigned char* out, int* outLen)
{
    int rc;
    if (!m_bPadding) {
        // Without padding a rest cannot form a block: 20 bytes leave 4 here, and the stream fails.
        if (m_sm4.iPartialLen != 0)
            return Sm4FailureCode(m_bEncrypt ? SM4_E_ARGUMENT : SM4_E_PADDING);
        *outLen = 0;
        // Decryption keeps the last block back because it could hold padding. With padding off it
        // is plain data, and without this copy the last 16 bytes would be lost.
        if (!m_bEncrypt && m_sm4.iHeld) {
            std::memcpy(out, m_sm4.bHeld, 16);
            *outLen = 16;
        }
        return 0;
    }
    // CBC decryption needs no IV here, since the held block is already plain text and only its
    // padding is left to remove.
    if (m_bEncrypt)
        rc = m_bCbc ? Sm4CbcEncryptFinal(&m_sm4, m_iv, out, outLen) : Sm4EcbEncryptFinal(&m_sm4, out, outLen);
    else
        rc = m_bCbc ? Sm4CbcDecryptFinal(&m_sm4, out, outLen) : Sm4EcbDecryptFinal(&m_sm4, out, outLen);
    return rc == 0 ? 0 : Sm4FailureCode(rc);
}
