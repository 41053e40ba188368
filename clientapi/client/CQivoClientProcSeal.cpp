// Seal-service and document operations. Not open in this build: each answers 12.
#include "clientapi/client/CQivoClientProc.h"

int CQivoClientProc::Qivo_SignFromFileG(const char* /*cert*/, const char* /*contents*/, const char* /*inFile*/, int /*code*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::OFD_SealSignGEx(const char* /*sealId*/, const char* /*cert*/, const char* /*digestAlg*/, int /*sealCertMode*/, const char* /*certFile*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::OFD_SignGEx(const char* /*cert*/, const char* /*digestAlg*/, int /*sealCertMode*/, const char* /*certFile*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::OFD_SealVerifyGEx(const char* /*digestAlg*/, const char* /*inFile*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::OFD_VerifyGEx(const char* /*digestAlg*/, const char* /*inFile*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::ViewVerifyPDF(const char* /*digestAlg*/, const char* /*inFile*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::PDF_VerifySealFromFileEx(const char* /*digestAlg*/, const char* /*inFile*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::PDF_VerifySignFromFileEx(const char* /*digestAlg*/, const char* /*inFile*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_htmlToPdfByMap(const char* /*templateId*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::officeVisualSign(const char* /*sealId*/, const char* /*cert*/, const char* /*digestAlg*/, int /*sealCertMode*/, const char* /*unused*/, const char* /*fromCol*/, const char* /*toCol*/, const char* /*fromRow*/, const char* /*toRow*/, const char* /*unused2*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_sealcancel(const char* /*cancelParam*/, const char* /*cert*/, const char* /*digestAlg*/, int /*sealCertMode*/, const char* /*unused*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_officeSign(const char* /*cert*/, const char* /*digestAlg*/, int /*sealCertMode*/, const char* /*unused*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_officeVerify(const char* /*inFile*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_ofdtopdf(const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_pdftoofd(const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_wordtopdf(const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_signOfdSeSealOfGovernment(const char* /*sealId*/, const char* /*cert*/, const char* /*digestAlg*/, int /*sealCertMode*/, const char* /*certFile*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_signPdfSeSealOfGovernment(const char* /*sealId*/, const char* /*cert*/, const char* /*digestAlg*/, int /*sealCertMode*/, const char* /*certFile*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_verifyOfdSeSealOfGovernment(const char* /*digestAlg*/, const char* /*inFile*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_verifyPDFSeSealOfGovernment(const char* /*digestAlg*/, const char* /*inFile*/, int /*item*/, char* /*itemBuf*/, int* /*itemLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_sealPlain(const char* /*sealId*/, const char* /*digestAlg*/, const char* /*inFile*/, const char* /*outFile*/, const char* /*left*/, const char* /*top*/, const char* /*page*/, char* /*item1*/, int* /*item1Len*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_sealClient(const char* /*sealId*/, const char* /*cert*/, const char* /*digestAlg*/, int /*sealCertMode*/, const char* /*unused*/, const char* /*plain*/, const char* /*signData*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_sealPlainForS(const char* /*sealId*/, const char* /*digestAlg*/, const char* /*inFile*/, const char* /*outFile*/, const char* /*left*/, const char* /*top*/, const char* /*page*/, char* /*item1*/, int* /*item1Len*/, char* /*item2*/, int* /*item2Len*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_HTML5SealFromFileGEx(const char* /*sealId*/, const char* /*cert*/, const char* /*digestAlg*/, int /*sealCertMode*/, const char* /*certFile*/, const char* /*inFile*/, const char* /*outFile*/, const char* /*left*/, const char* /*top*/, const char* /*page*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_WordSignFromFileEx(const char* /*sealId*/, const char* /*cert*/, const char* /*digestAlg*/, int /*sealCertMode*/, const char* /*certFile*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_sealVerifyForHtml(const char* /*digestAlg*/, const char* /*documentId*/, const char* /*signId*/, const char* /*signData*/, int /*signLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_destoryCert(const char* /*certId*/, const char* /*certAlg*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_WaterMarkPDFText(const char* /*ids*/, const char* /*contents*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_WaterMarkPDFQrCode(const char* /*ids*/, const char* /*contents*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_WaterMarkPDFImage(const char* /*ids*/, const char* /*contents*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_WaterMarkWordText(const char* /*ids*/, const char* /*contents*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_WaterMarkWordQrCode(const char* /*ids*/, const char* /*contents*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_WaterMarkWordImage(const char* /*ids*/, const char* /*contents*/, const char* /*inFile*/, const char* /*outFile*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_sealSignForHtml(const char* /*sealId*/, const char* /*documentId*/, const char* /*signId*/, const char* /*cert*/, const char* /*digestAlg*/, int /*sealCertMode*/, const char* /*unused*/, const char* /*data*/, int /*len*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_handSignForHtml(const char* /*digestAlg*/, const char* /*documentId*/, const char* /*signId*/, const char* /*data*/, int /*len*/, const char* /*text*/, const char* /*expand*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_saveSealForHtml(const char* /*digestAlg*/, const char* /*documentId*/, const char* /*signId*/, const char* /*data*/, int /*len*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_querySealForHtml(const char* /*digestAlg*/, const char* /*documentId*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::Qivo_queryseal(int /*sealCertMode*/, const char* /*cert*/, const char* /*data*/, int /*len*/, char* /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}
