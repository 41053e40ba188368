// File engines of the client object and the older file operations. Not open in this build: each answers 12.
#include "clientapi/client/CQivoClientProc.h"

int CQivoClientProc::SignFileRequest(const char* /*cert*/, const char* /*inFile*/, int /*code*/, char* /*out*/, int* /*outLen*/, const char* /*outFile*/, unsigned char /*raw*/)
{
    return NotBuilt();
}

int CQivoClientProc::VerifyFileRequest(const char* /*contentPath*/, int /*code*/, const char* /*signData*/, int /*signLen*/, const char* /*signPath*/, const char* /*outFolder*/, unsigned char /*raw*/)
{
    return NotBuilt();
}

int CQivoClientProc::SignFileRequestPooled(const char* /*identity*/, const char* /*digestAlg*/, const char* /*encAlg*/, const char* /*fourth*/, const char* /*inFile*/, int /*code*/)
{
    return NotBuilt();
}

int CQivoClientProc::SignFileDigestRequest(const char* /*cert*/, const char* /*data*/, int /*len*/, int /*code*/, char* /*out*/, int* /*outLen*/, const char* /*outFile*/, int /*value*/, const char* /*certFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::EncryptSignEnvelopStream(const char* /*cert*/, const char* /*ignored*/, const char* /*inFile*/, int /*code*/, char* /*out*/, int* /*outLen*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::DecryptSignEnvelopStream(const char* /*cert*/, const char* /*pathA*/, int /*code*/, const char* /*signData*/, int /*signLen*/, const char* /*pathB*/, int /*flagX*/, int /*flagY*/)
{
    return NotBuilt();
}

int CQivoClientProc::SimpleSignFromFileEx(const char* /*cert*/, const char* /*inFile*/, char* /*out*/, int* /*outLen*/, const char* /*outFile*/, unsigned char /*raw*/)
{
    return NotBuilt();
}

int CQivoClientProc::DetachSignFromFileEx(const char* /*cert*/, const char* /*inFile*/, char* /*out*/, int* /*outLen*/, const char* /*outFile*/, unsigned char /*raw*/)
{
    return NotBuilt();
}

int CQivoClientProc::AttachSignFromFileEx(const char* /*cert*/, const char* /*inFile*/, char* /*out*/, int* /*outLen*/, const char* /*outFile*/, unsigned char /*raw*/)
{
    return NotBuilt();
}

int CQivoClientProc::EncryptEnvelopFromFileEx(const char* /*cert*/, const char* /*inFile*/, char* /*out*/, int* /*outLen*/, const char* /*outFile*/, unsigned char /*raw*/)
{
    return NotBuilt();
}

int CQivoClientProc::CreateSignedEnvelopFromFileEx(const char* /*cert*/, const char* /*ignored*/, const char* /*inFile*/, char* /*out*/, int* /*outLen*/, const char* /*outFile*/, unsigned char /*raw*/)
{
    return NotBuilt();
}

int CQivoClientProc::SymmEncryptFromFile(const char* /*key*/, const char* /*inFile*/, char* /*out*/, int* /*outLen*/, const char* /*outFile*/, unsigned char /*raw*/)
{
    return NotBuilt();
}

int CQivoClientProc::EncryptSignedEnvelopFromFileEx(const char* /*signCert*/, const char* /*encCert*/, const char* /*inFile*/, char* /*out*/, int* /*outLen*/, const char* /*outFile*/, unsigned char /*raw*/)
{
    return NotBuilt();
}

int CQivoClientProc::BigEncryptSignedEnvelopFromFileEx(const char* /*signCert*/, const char* /*encCert*/, const char* /*inFile*/, char* /*out*/, int* /*outLen*/, const char* /*outFile*/, unsigned char /*raw*/)
{
    return NotBuilt();
}

int CQivoClientProc::VerifySimpleSignFromFileEx(const char* /*contentPath*/, const char* /*signText*/, const char* /*signPath*/, unsigned char /*raw*/)
{
    return NotBuilt();
}

int CQivoClientProc::VerifyDetachedSignFromFileEx(const char* /*contentPath*/, const char* /*signText*/, const char* /*signPath*/, unsigned char /*raw*/)
{
    return NotBuilt();
}

int CQivoClientProc::VerifyAttachedSignFromFileEx(const char* /*signPath*/, const char* /*ignored1*/, const char* /*ignored2*/, const char* /*outFolder*/, unsigned char /*raw*/)
{
    return NotBuilt();
}

int CQivoClientProc::DecryptEnvelopFromFileEx(const char* /*signPath*/, const char* /*ignored1*/, const char* /*ignored2*/, const char* /*outFolder*/, unsigned char /*raw*/)
{
    return NotBuilt();
}

int CQivoClientProc::VerifySignedEnvelopFromFileEx(const char* /*signPath*/, const char* /*ignored1*/, const char* /*ignored2*/, const char* /*outFolder*/, unsigned char /*raw*/)
{
    return NotBuilt();
}

int CQivoClientProc::DecryptSignedEnvelopFromFile(const char* /*signPath*/, const char* /*ignored1*/, const char* /*ignored2*/, const char* /*outFolder*/, unsigned char /*raw*/)
{
    return NotBuilt();
}

int CQivoClientProc::SymmDecryptFromFile(const char* /*key*/, const char* /*inFile*/, const char* /*ignored1*/, const char* /*ignored2*/, const char* /*outFolder*/, unsigned char /*raw*/)
{
    return NotBuilt();
}

int CQivoClientProc::encryptSignEnvelopStreamSypGEx(const char* /*cert*/, const char* /*ignored1*/, int /*certMode*/, const char* /*digestAlg*/, const char* /*ignored2*/, const char* /*inFile*/, const char* /*outFile*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::decryptSignEnvelopStreamSypGEx(const char* /*encAlias*/, int /*certMode*/, const char* /*digestAlg*/, const char* /*ignored*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}
