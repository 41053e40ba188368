// Advanced-signature file operations. Not open in this build: each answers 12.
#include "clientapi/client/CQivoClientProc.h"

int CQivoClientProc::EncryptEnvelopFromFileGEx(const char* /*cert*/, const char* /*certFile*/, int /*certMode*/, const char* /*encAlg*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::MOF_EncryptEnvelopFromFileGEx(const char* /*cert*/, const char* /*certFile*/, int /*certMode*/, const char* /*encAlg*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::MoreEncryptEnvelopFileGEx(const char* /*cert*/, int /*certMode*/, const char* /*encAlg*/, const char* /*certFile*/, const char* /*inFile*/, const char* /*outFile*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::EncryptSignedEnvelopFromFileGEX(const char* /*encCert*/, const char* /*signCert*/, int /*certMode*/, const char* /*encAlg*/, const char* /*certFile*/, const char* /*inFile*/, const char* /*outFile*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::DecryptEnvelopFromFileGEx(const char* /*inFile*/, const char* /*outFile*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::MOF_DecryptEnvelopFromFileGEx(const char* /*inFile*/, const char* /*outFile*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::AttachSignFromFileGEx(const char* /*cert*/, const char* /*digestAlg*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::DetachSignFromFileGEx(const char* /*cert*/, const char* /*digestAlg*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::MOF_DetachSignFromFileGEx(const char* /*cert*/, const char* /*digestAlg*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::P1SignFromFileGEx(const char* /*cert*/, const char* /*digestAlg*/, const char* /*inFile*/, int /*value1*/, int /*value2*/, const char* /*outFile*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::AttachVerifyFromFileGEx(const char* /*inFile*/, const char* /*outFile*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::DetachVerifyFromFileGEx(const char* /*digestAlg*/, const char* /*signFile*/, const char* /*dataFile*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::MOF_DetachVerifyFromFileGEx(const char* /*digestAlg*/, const char* /*signFile*/, const char* /*dataFile*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::P1VerifyFromFileGEx(const char* /*cert*/, const char* /*digestAlg*/, const char* /*signFile*/, const char* /*sign*/, int /*signLen*/, const char* /*dataFile*/, int /*value1*/, int /*value2*/, const char* /*certFile*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::SymmEncryptFromFileGEx(const char* /*key*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::SymmDecryptFromFileGEx(const char* /*key*/, const char* /*inFile*/, const char* /*outFile*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::SymmEncryptOutKeyFileGEx(const char* /*key*/, const char* /*inFile*/, const char* /*outFile*/, int /*keyForm*/)
{
    return NotBuilt();
}

int CQivoClientProc::SymmDecryptOutKeyFileGEx(const char* /*key*/, const char* /*inFile*/, const char* /*outFile*/, int /*keyForm*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::PDF_SignFromFileEx(const char* /*cert*/, const char* /*digestAlg*/, const char* /*unused*/, const char* /*certFile*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::PDF_SealFromFileEx(const char* /*sealId*/, const char* /*cert*/, int /*sealCertMode*/, const char* /*certFile*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::ViewSignPDF(const char* /*sealId*/, int /*sealCertMode*/, const char* /*cert*/, const char* /*certFile*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::PDF_SealFromFileGEx(const char* /*sealId*/, const char* /*cert*/, const char* /*digestAlg*/, int /*sealCertMode*/, const char* /*certFile*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::PDF_SealFromFileVGEx(const char* /*digestAlg*/, const char* /*inFile*/, const char* /*outFile*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::ebFileSignGEx(const char* /*cert*/, const char* /*digestAlg*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::ebFileSignGVEx(const char* /*cert*/, const char* /*digestAlg*/, int /*verifyMode*/, const char* /*fileA*/, const char* /*fileB*/, const char* /*sign*/, int /*signLen*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::APKSignGEx(const char* /*cert*/, const char* /*digestAlg*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::APKSignGVEx(const char* /*inFile*/, const char* /*outFile*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::PBCSignEnvelopeGenstructureGEx(const char* /*cert*/, const char* /*encCert*/, const char* /*digestAlg*/, const char* /*encAlg*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::PBCSignDevelopeDenstructureGEx(const char* /*cert*/, const char* /*digestAlg*/, const char* /*inFile*/, const char* /*outFile*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::VerifyTimeStampFileGEx(const char* /*inFile*/, const char* /*tokenFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::applyTimeStampFileGEx(const char* /*inFile*/, const char* /*outFile*/, const char* /*cert*/)
{
    return NotBuilt();
}

int CQivoClientProc::MoreDecryptEnvelopFileGEx(const char* /*inFile*/, const char* /*sign*/, int /*signLen*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::DecryptSignedEnvelopFromFileGEX(const char* /*unused*/, const char* /*inFile*/, const char* /*outFile*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}
