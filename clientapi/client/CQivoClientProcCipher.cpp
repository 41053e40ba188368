// Local cipher, encoding and conversion operations. Not open in this build: each answers 12.
#include "clientapi/client/CQivoClientProc.h"

bool CQivoClientProc::AnsiToUtf8(const char* /*text*/, std::string& /*out*/)
{
    return false;
}

int CQivoClientProc::SymmEncryptInit(long long* /*handle*/, const char* /*cipherName*/, const unsigned char* /*key*/, int /*keyLen*/, const unsigned char* /*iv*/, int /*ivLen*/, long long /*total*/)
{
    return NotBuilt();
}

int CQivoClientProc::SymmEncryptUpdate(long long /*handle*/, const unsigned char* /*in*/, int /*len*/, unsigned char** /*out*/, int* /*outLen*/, long long* /*paddedTotal*/)
{
    return NotBuilt();
}

int CQivoClientProc::SymmEncryptFinal(long long /*handle*/, unsigned char** /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::SymmDecryptInit(long long* /*handle*/, const char* /*cipherName*/, const unsigned char* /*key*/, int /*keyLen*/, const unsigned char* /*iv*/, int /*ivLen*/, long long /*total*/)
{
    return NotBuilt();
}

int CQivoClientProc::SymmDecryptUpdate(long long /*handle*/, const unsigned char* /*in*/, int /*len*/, unsigned char** /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::SymmDecryptFinal(long long /*handle*/, unsigned char** /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::EvpDecryptByName(const unsigned char* /*key*/, int /*keyLen*/, const unsigned char* /*iv*/, int /*ivLen*/, const char* /*cipherName*/, const unsigned char* /*in*/, int /*len*/, unsigned char** /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::AesGcmDecrypt(const unsigned char* /*key*/, int /*keyLen*/, const unsigned char* /*iv*/, int /*ivLen*/, const char* /*cipherName*/, const unsigned char* /*in*/, int /*len*/, unsigned char** /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::Sm4EcbDecryptData(const unsigned char* /*key*/, int /*keyLen*/, const unsigned char* /*in*/, int /*len*/, unsigned char** /*out*/, int* /*outLen*/, int /*padding*/)
{
    return NotBuilt();
}

int CQivoClientProc::Sm4CbcDecryptData(const unsigned char* /*iv*/, const unsigned char* /*key*/, int /*keyLen*/, const unsigned char* /*in*/, int /*len*/, unsigned char** /*out*/, int* /*outLen*/, int /*padding*/)
{
    return NotBuilt();
}

int CQivoClientProc::SymmDecryptBuffer(const unsigned char* /*key*/, int /*keyLen*/, const unsigned char* /*iv*/, int /*ivLen*/, const char* /*cipherName*/, const unsigned char* /*in*/, int /*len*/, int /*flags*/, unsigned char** /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::CipherPaddingMode(const char* /*cipherName*/)
{
    return NotBuilt();
}

int CQivoClientProc::Base64EncodeAlloc(const unsigned char* /*data*/, int /*len*/, char** /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::Base64DecodeAlloc(const char* /*text*/, int /*len*/, unsigned char** /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::GetBase64EnCodeEx(const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::GetBase64DecodeEx(const char* /*text*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::GetBase64HashEncodeEx(const char* /*a1*/, int /*a2*/, char* /*a3*/, int* /*a4*/)
{
    return NotBuilt();
}

int CQivoClientProc::SymmEncryptFromServerFile(const char* /*key*/, const char* /*inFile*/, const char* /*ignored1*/, const char* /*ignored2*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::SymmDecryptFromServerFile(const char* /*key*/, const char* /*inFile*/, const char* /*ignored1*/, const char* /*ignored2*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::SymmDecryptGroupFromServerFile(const char* /*key*/, const char* /*inFile*/, const char* /*ignored1*/, const char* /*ignored2*/, const char* /*outFolder*/)
{
    return NotBuilt();
}
