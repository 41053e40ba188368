// Advanced-signature operations on data. Not open in this build: each answers 12.
#include "clientapi/client/CQivoClientProc.h"

int CQivoClientProc::generalSignG(const char* /*cert*/, const char* /*data*/, int /*dataLen*/, char* /*out*/, int* /*outLen*/, int /*code*/, int /*outsideMode*/, int /*certIdMode*/, const char* /*text*/)
{
    return NotBuilt();
}

int CQivoClientProc::generalVerifySignG(const char* /*cert*/, char* /*data*/, int* /*dataLen*/, int /*code*/, const char* /*signData*/, int* /*signLen*/, int /*flag1*/, int /*flag2*/, int /*value*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::SignFromFileG(const char* /*cert*/, int /*value1*/, int /*value2*/, const char* /*inFile*/, int /*code*/, char* /*out*/, int* /*outLen*/, const char* /*outFile*/, const char* /*text*/, const char* /*certFile*/, int /*outsideMode*/)
{
    return NotBuilt();
}

int CQivoClientProc::VerifySignFromFileG(const char* /*cert*/, const char* /*fileA*/, int /*code*/, const char* /*signData*/, int /*signLen*/, const char* /*fileB*/, int /*value1*/, int /*value2*/, int /*outsideMode*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::SignEnvelopeFromFileG(const char* /*cert*/, const char* /*encCert*/, int /*ignored1*/, int /*ignored2*/, const char* /*inFile*/, int /*code*/, char* /*out*/, int* /*outLen*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::SignFromFileGenstructureG(const char* /*cert*/, const char* /*data*/, int /*dataLen*/, int /*ignored*/, int /*code*/, char* /*out*/, int* /*outLen*/, const char* /*outFile*/, const char* /*sealId*/, const char* /*certFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::VerifyFromFileGenstructureG(const char* /*cert*/, const char* /*inFile*/, int /*code*/, int /*v1*/, int /*v2*/, const char* /*outFile*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::DetachSignGEx(const char* /*cert*/, const char* /*digestAlg*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::AttachSignGEx(const char* /*cert*/, const char* /*digestAlg*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::P1SignGEx(const char* /*cert*/, const char* /*digestAlg*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::MOFDetachSignEx(const char* /*cert*/, const char* /*digestAlg*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::MOFP1SignEx(const char* /*cert*/, const char* /*digestAlg*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::UnionPay_P1SignGEx(const char* /*cert*/, const char* /*digestAlg*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::UnformatNormalSign(const char* /*cert*/, const char* /*digestAlg*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::ebP1Sign(const char* /*cert*/, const char* /*digestAlg*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::UnionPay_OneDigestSignGEx(const char* /*cert*/, const char* /*digestAlg*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::UnionPay_AsymmEncryptG(const char* /*cert*/, int /*certMode*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::digestGEx(const char* /*digestAlg*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::GenerateRandomGEx(const char* /*lenText*/, int /*textLen*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::ApplyTimeStampGEx(const char* /*cert*/, int /*mode*/, const char* /*digestAlg*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::applyTimeStampDigestGEx(const char* /*cert*/, int /*mode*/, const char* /*digestAlg*/, const char* /*digest*/, int /*len*/, char* /*out*/, int /*outCapacity*/)
{
    return NotBuilt();
}

int CQivoClientProc::XmlEnvelopedSignGEx(const char* /*cert*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::SymmEncryptGEx(const char* /*key*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::SymmDecryptGEx(const char* /*key*/, const char* /*cipher*/, int /*len*/, char* /*out*/, int* /*outLen*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::SymmEncryptOutKeyGEx(const char* /*key*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/, int /*keyForm*/)
{
    return NotBuilt();
}

int CQivoClientProc::SymmDecryptOutKeyGEx(const char* /*key*/, const char* /*cipher*/, int /*unused*/, char* /*out*/, int* /*outLen*/, int /*keyForm*/, bool /*hex*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::VerifyAttachSignGEx(const char* /*cert*/, const char* /*signData*/, int /*signLen*/, char* /*out*/, int* /*outLen*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::VerifyDetachedSignGEx(const char* /*digestAlg*/, const char* /*sign*/, int /*signLen*/, const char* /*data*/, int /*dataLen*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::MOFVerifyDetachedSignEx(const char* /*cert*/, const char* /*digestAlg*/, const char* /*sign*/, int /*signLen*/, const char* /*data*/, int /*dataLen*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::ebP1SignVerify(const char* /*cert*/, const char* /*digestAlg*/, int /*verifyMode*/, const char* /*sign*/, int /*signLen*/, const char* /*data*/, int /*dataLen*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::UnionPay_AsymmDecryptG(const char* /*cert*/, int /*certMode*/, const char* /*cipher*/, int* /*cipherLen*/, char* /*out*/, int* /*outLen*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::DecryptSignedEnvelopGEx(const char* /*envelope*/, int /*len*/, char* /*out*/, int* /*outLen*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::parsingEnvelopeGEx(const char* /*envelope*/, int /*len*/)
{
    return NotBuilt();
}

int CQivoClientProc::VerifyTimeStampGEx(const char* /*token*/, int /*len*/)
{
    return NotBuilt();
}

int CQivoClientProc::AsymmEncryptG(const char* /*cert*/, int /*certMode*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::AsymmDecryptG(const char* /*cert*/, int /*certMode*/, const char* /*cipher*/, char* /*out*/, int* /*outLen*/, int* /*cipherLen*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::EncryptEnvelopGEx(const char* /*cert*/, const char* /*certFile*/, int /*certMode*/, const char* /*encAlg*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::MOFEncryptEnvelop(const char* /*cert*/, const char* /*encAlg*/, int /*certMode*/, const char* /*certFile*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::MoreEncryptEnvelopGEx(const char* /*cert*/, const char* /*certFile*/, int /*certMode*/, const char* /*encAlg*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::EncryptEnvelopeAndSignGEx(const char* /*encCert*/, const char* /*signCert*/, int /*certMode*/, const char* /*encAlg*/, const char* /*certFile*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::DecryptEnvelopGEx(const char* /*envelope*/, int* /*envelopeLen*/, char* /*out*/, int* /*outLen*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::MOFDecryptEnvelop(const char* /*envelope*/, int /*envelopeLen*/, char* /*out*/, int* /*outLen*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::P1VerifyGEx(const char* /*cert*/, const char* /*digestAlg*/, int /*p1Mode*/, const char* /*certFile*/, const char* /*sign*/, int /*signLen*/, const char* /*data*/, int /*dataLen*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::P1VerifySignG(const char* /*cert*/, const char* /*digestAlg*/, int /*p1Mode*/, const char* /*certFile*/, const char* /*sign*/, int /*signLen*/, const char* /*data*/, int /*dataLen*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::MOFP1VerifyEx(const char* /*cert*/, const char* /*digestAlg*/, int /*p1Mode*/, const char* /*certFile*/, const char* /*sign*/, int /*signLen*/, const char* /*data*/, int /*dataLen*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::UnionPay_P1VerifyGEx(const char* /*cert*/, const char* /*digestAlg*/, int /*p1Mode*/, const char* /*certFile*/, const char* /*sign*/, int /*signLen*/, const char* /*data*/, int /*dataLen*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::UnformatNormalVerify(const char* /*cert*/, const char* /*digestAlg*/, int /*p1Mode*/, const char* /*certFile*/, const char* /*sign*/, int /*signLen*/, const char* /*data*/, int /*dataLen*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::UnionPay_OneDigestSignVGEx(const char* /*cert*/, const char* /*digestAlg*/, int /*p1Mode*/, const char* /*certFile*/, const char* /*sign*/, int /*signLen*/, const char* /*data*/, int /*dataLen*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_p1DigestSignGEx(const char* /*cert*/, const char* /*digestFormat*/, const char* /*digest*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_p1DigestVerifyGEx(const char* /*cert*/, const char* /*unused*/, const char* /*digestFormat*/, const char* /*digest*/, int /*len*/, const char* /*sign*/, int /*signLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::MOF_ApplayTimeStampGEx(const char* /*cert*/, const char* /*digestAlg*/, int /*mode*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::MOF_VerifyTimeStampGEx(const char* /*token*/, int /*len*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}
