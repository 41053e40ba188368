// Request engines and the older server operations. Not open in this build: each answers 12.
#include "clientapi/client/CQivoClientProc.h"

int CQivoClientProc::SignRequest(const char* /*cert*/, const char* /*data*/, int /*dataLen*/, int /*code*/, char* /*out*/, int* /*outLen*/, int /*ignored*/, unsigned char /*rawResult*/, int /*token*/, const char* /*docName*/, const char* /*sealId*/)
{
    return NotBuilt();
}

int CQivoClientProc::SignRequestPooled(const char* /*cert*/, const char* /*data*/, int /*dataLen*/, int /*code*/, char* /*out*/, int* /*outLen*/, int /*ignored*/, unsigned char /*rawResult*/, CQivoSocket* /*connection*/, const char* /*fileName*/, int /*token*/)
{
    return NotBuilt();
}

int CQivoClientProc::VerifyRequest(const char* /*key*/, char* /*data*/, int* /*dataLen*/, int /*code*/, const char* /*signData*/, int /*signLen*/, int /*flag1*/, int /*flag2*/, int /*token*/, void* /*ignored*/)
{
    return NotBuilt();
}

int CQivoClientProc::VerifyRequestPooled(const char* /*key*/, char* /*data*/, int* /*dataLen*/, int /*code*/, const char* /*signData*/, int /*signLen*/, int /*flag1*/, int /*flag2*/, CQivoSocket* /*connection*/, int /*token*/, void* /*ignored*/)
{
    return NotBuilt();
}

int CQivoClientProc::CertP10Request(const char* /*alias*/, const char* /*certAlg*/, const char* /*subject*/, const char* /*keyAlg*/, int /*keyLength*/, int /*code*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_applayCertP10GEx(const char* /*alias*/, const char* /*keyAlg*/, int /*keyLength*/, char** /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::RequestNeedsData(int /*code*/)
{
    return NotBuilt();
}

int CQivoClientProc::VerifyRequestWithText(const char* /*key*/, char* /*data*/, int* /*dataLen*/, int /*code*/, const char* /*signText*/, int /*ignored1*/, int /*flag1*/, int /*flag2*/, int /*ignored2*/)
{
    return NotBuilt();
}

int CQivoClientProc::VerifyRequestWithLength(const char* /*key*/, char* /*data*/, int* /*dataLen*/, int /*code*/, const char* /*signData*/, int* /*signLen*/, int /*flag1*/, int /*flag2*/)
{
    return NotBuilt();
}

int CQivoClientProc::VerifyFileRequestChecked(const char* /*contentPath*/, int /*code*/, const char* /*signText*/, const char* /*signPath*/, const char* /*outFolder*/, unsigned char /*raw*/)
{
    return NotBuilt();
}

int CQivoClientProc::P7BCertUpload(const char* /*name*/, const char* /*path*/)
{
    return NotBuilt();
}

int CQivoClientProc::P7BCertDownload(const char* /*name*/, int /*unused1*/, int /*unused2*/)
{
    return NotBuilt();
}

int CQivoClientProc::P7BCertQuery(int /*unused1*/, int /*unused2*/)
{
    return NotBuilt();
}

int CQivoClientProc::P7BCertDelete(const char* /*name*/)
{
    return NotBuilt();
}

int CQivoClientProc::PubKeyEncrypt(const char* /*cert*/, const char* /*plain*/, int /*unused1*/, int /*unused2*/)
{
    return NotBuilt();
}

int CQivoClientProc::PriKeyDecrypt(const char* /*cipher*/, int /*unused1*/, int /*unused2*/)
{
    return NotBuilt();
}

int CQivoClientProc::SimpleSignEx(const char* /*cert*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::DetachSignEx(const char* /*cert*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::AttachSignEx(const char* /*cert*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::EncryptEnvelopEx(const char* /*cert*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::CreateSignedEnvelopEx(const char* /*cert*/, const char* /*ignored*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::P1SignEx(const char* /*cert*/, const char* /*digestAlg*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::HashDetachSign(const char* /*cert*/, const char* /*data*/, int /*len*/, const char* /*digestAlg*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::HashDetachSignGEx(const char* /*cert*/, const char* /*data*/, int /*len*/, const char* /*digestAlg*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::XmlEnvelopingSignGEx(const char* /*cert*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::p1DigestSign(const char* /*cert*/, const char* /*digestAlg*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::p1DigestSignRequest(const char* /*cert*/, const char* /*digestAlg*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::conductP1Sign(const char* /*cert*/, const char* /*digestAlg*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::DetachSign(const char* /*cert*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::TsaSignEx(const char* /*cert*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/, int /*mode*/)
{
    return NotBuilt();
}

int CQivoClientProc::TsaGet(const char* /*serialId*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::GetRandomEx(int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::GetCSDigestEx(const char* /*cert*/, const char* /*data*/, int /*len*/, const char* /*digestAlg*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::EncryptSignedEnvelopEx(const char* /*signCert*/, const char* /*encCert*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::VerifySimpleSignEx(const char* /*sign*/, char* /*data*/, int /*len*/)
{
    return NotBuilt();
}

int CQivoClientProc::VerifyDetachedSignEx(const char* /*sign*/, char* /*data*/, int /*len*/)
{
    return NotBuilt();
}

int CQivoClientProc::VerifyDetachedSign(const char* /*sign*/, char* /*data*/, int /*len*/)
{
    return NotBuilt();
}

int CQivoClientProc::VerifyHashDetachedSign(const char* /*sign*/, char* /*digest*/, int /*len*/)
{
    return NotBuilt();
}

int CQivoClientProc::VerifyHashDetachedSignGEx(const char* /*cert*/, const char* /*digestAlg*/, const char* /*sign*/, char* /*digest*/, int /*len*/)
{
    return NotBuilt();
}

int CQivoClientProc::VerifyAttachedSignEx(const char* /*sign*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::VerifyAttachSignAndDigest(const char* /*sign*/, char* /*out*/, int* /*outLen*/, const char* /*digest*/)
{
    return NotBuilt();
}

int CQivoClientProc::DecryptEnvelopEx(const char* /*envelope*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::DecryptSignedEnvelopEx(const char* /*envelope*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::VerifySignedEnvelopEx(const char* /*envelope*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::XmlEnvelopedVerifyGEx(const char* /*xml*/, int /*len*/)
{
    return NotBuilt();
}

int CQivoClientProc::P1VerifyEx(const char* /*cert*/, const char* /*digestAlg*/, const char* /*sign*/, int /*signLen*/, char* /*data*/, int /*dataLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::p1DigestVerify(const char* /*cert*/, const char* /*digestAlg*/, const char* /*sign*/, int /*signLen*/, char* /*data*/, int /*dataLen*/, const char* /*digestFormat*/)
{
    return NotBuilt();
}

int CQivoClientProc::VerifyTsaSignEx(const char* /*token*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::VerifyTSValidityGEx(const char* /*cert*/, const char* /*token*/, int /*tokenLen*/, int /*mode*/)
{
    return NotBuilt();
}

int CQivoClientProc::QueryCertInfoGEx(const char* /*usage*/, const char* /*alias*/, const char* /*alg*/, const char* /*type*/, char* /*out*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_DeleteCert(const char* /*alias*/, const char* /*certAlg*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_ApplyExtensionCertP10(const char* /*alias*/, const char* /*certAlg*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_ApplayUpdateCertP10GEx(const char* /*alias*/, const char* /*certAlg*/, const char* /*subject*/, const char* /*keyAlg*/, int /*keyLength*/)
{
    return NotBuilt();
}

int CQivoClientProc::GetTSInfoGEx(const char* /*cert*/, const char* /*format*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::GetTSDetailGEx(const char* /*cert*/, const char* /*format*/, const char* /*data*/, int /*len*/, const char* /*returnType*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::CreateTSRequestGEx(const char* /*cert*/, const char* /*data*/, int /*len*/, int /*reqType*/, const char* /*format*/, const char* /*digestAlg*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::CreateTSResponseGEx(const char* /*cert*/, const char* /*data*/, int /*len*/, int /*reqType*/, const char* /*format*/, const char* /*digestAlg*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::applyTimeStampFileDigestGEx(const char* /*cert*/, const char* /*inFile*/, const char* /*certFile*/, int /*mode*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}
