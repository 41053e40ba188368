// One streaming symmetric cipher of the client object: SM4 (ECB or CBC) by the library's own SM4,
// any other cipher by its OpenSSL name. Padding is PKCS#7 unless the cipher name ends in "/no_padding".
#pragma once

#include <vector>

#include "clientapi/codec/Sm4.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

class SymmCipherStream
{
public:
    explicit SymmCipherStream(bool encrypt) : m_bEncrypt(encrypt) {}
    ~SymmCipherStream();
    SymmCipherStream(const SymmCipherStream&) = delete;
    SymmCipherStream& operator=(const SymmCipherStream&) = delete;

    // Opens the cipher for a declared total of input bytes; the key, IV and name checks give their codes.
    int Init(const char* cipherName, const unsigned char* key, int keyLen, const unsigned char* iv, int ivLen,
             long long total);
    // One piece; out receives the bytes produced. More bytes than remain declared fail.
    int Update(const unsigned char* in, int len, std::vector<unsigned char>& out);
    // The last bytes: the padding block (encryption) or the rest after the padding check (decryption).
    int Final(std::vector<unsigned char>& out);

    int BlockSize() const { return m_iBlockSize; }
    // Output total of an encryption: whole blocks with the padding block.
    long long PaddedTotal() const { return m_llPaddedTotal; }

private:
    int InitSm4(bool cbc, const unsigned char* key, int keyLen, const unsigned char* iv, int ivLen);
    int InitLibrary(const char* name, const unsigned char* key, int keyLen, const unsigned char* iv, int ivLen);
    int UpdateSm4(const unsigned char* in, int len, unsigned char* out, int* outLen);
    int FinalSm4(unsigned char* out, int* outLen);

    bool m_bEncrypt;
    bool m_bSm4 = false;
    bool m_bCbc = false;
    bool m_bPadding = true;
    SM4Context m_sm4{};
    unsigned char m_iv[16] = {};
    EVP_CIPHER_CTX* m_pCtx = nullptr;
    int m_iBlockSize = 16;
    long long m_llRemaining = 0;
    long long m_llTotal = 0;
    long long m_llPaddedTotal = 0;
};
