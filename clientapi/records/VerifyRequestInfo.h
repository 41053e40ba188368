// One verify-side server request, read by the verify-side builders of both message families.
#pragma once

#include <string>

#include "platform/types.h"

// The strings are held by value, but pbData and pbSignData are bare addresses into the caller's
// buffers. Copying the record copies just those addresses, so the buffers must stay alive as long
// as any copy is still read. Each pointer goes with the size declared after it; the defaults are
// null with size 0.
struct VerifyRequestInfo
{
    int iRequestType = 0;
    int iTsaType = 0;                  // 1 "rfc2630", 2 "rfc3161"
    const BYTE* pbData = nullptr;      // plain data, not owned
    int lDataSize = 0;
    const BYTE* pbSignData = nullptr;  // signed data, not owned
    int lSignDataSize = 0;
    std::string strCertMode;
    std::string strEnvSymmAlg;
    std::string strDigestAlg;
    std::string strCertInfo;
    std::string strEbSuffix;
    std::string strHost;
    std::string strUri;
    std::string strPort;
    std::string strSymmAlg;
    std::string strEncryptMode;
    std::string strKeyMode;
    std::string strKeyInfo;
    std::string strSymmPadding;
    std::string strASymmPadding;
    std::string strAsymmAlg;
    std::string strMessageBodyType;
    // 64 bits wide, since a transfer sent in blocks can exceed the 2,147,483,647 bytes that the
    // int lDataSize can express.
    long long iTotalLength = 0;
    int iToken = 0;
    bool bErrorLog = false;
    std::string strQueryCertInfo;
    std::string strQueryKeyAlg;
    std::string strCertUse;
    int iQueryCertMode = 0;
    std::string strQueryCertMode;
    std::string strMac;
    std::string strPdfName;
    std::string strPwd;
    std::string strUne;
    std::string strDocumentId;
    std::string strSignId;
    std::string strTenantId;
    std::string strKeyAlgorithm;
    std::string strSignPadding;
    int iOutsideMode = 0;
};
