// One sign-side server request, read by the sign-side builders of both message families.
#pragma once

#include <string>

#include "platform/types.h"

struct SignRequestInfo
{
    int iRequestType = 0;
    const BYTE* pbData = nullptr;  // input data, not owned
    int lDataSize = 0;
    std::string strRequestCert;    // second input of service-identifier requests
    std::string strDataType;       // "rfc2630"/"rfc3161" or "default"/"encAfterDec"/"secretEnvelop"
    std::string strCertRef;        // signing-certificate reference (fallback of strParam)
    std::string strCertAlias;      // envelope certificate alias (fallback)
    std::string strEnvSymmAlg;
    std::string strDigestAlg;
    std::string strTsaSid;
    std::string strParam;          // main parameter: certificate information, identity, id lists
    std::string strEncCertInfo;
    std::string strSealId;
    std::string strHost;
    std::string strUri;
    std::string strPort;
    std::string strSymmAlg;
    std::string strEncryptMode;
    std::string strKeyMode;        // "keyid" / "keycontent"
    std::string strKeyInfo;
    std::string strSymmPadding;
    std::string strASymmPadding;
    std::string strSignPadding;
    std::string strAsymmAlg;
    std::string strCertMode;
    std::string strHashAlg;
    std::string strEnvCertMode;
    std::string strSealCertMode;
    std::string strMessageBodyType; // "first", "middle", "last" or empty
    std::string strCertDigestAlg;
    std::string strEncryptAlg;
    std::string strFileName;
    std::string strContents;       // ";" list of watermark contents or image files
    std::string strExtParams;      // ";" list of key:value
    std::string strCancelParam;
    std::string strCertAlg;
    std::string strSubject;
    std::string strAlgorithm;
    int iUpdateKeyLength = 0;
    long long iTotalLength = 0;    // total size of a chunked transfer
    int iToken = 0;
    bool bErrorLog = false;
    std::string strPwd;
    std::string strAppId;
    std::string strTenantId;
    std::string strUne;
    std::string strPdfName;
    std::string strFromCol;
    std::string strToCol;
    std::string strFromRow;
    std::string strToRow;
    std::string strMac;
    int iKeyLength = 0;
    int iWithCert = 0;             // 0 asks for the certificate in the time-stamp request
    std::string strReturnType;
    std::string strEbSuffix;       // appended to the eb business types (the organization)
    std::string strLeft;
    std::string strTop;
    std::string strPage;
    std::string strDocumentId;
    std::string strSignId;
    std::string strFileId;
    std::string strPlain;
    std::string strSignData;
    std::string strKeyAlgorithm;
    int iOutsideMode = 0;          // 2 asymmetric-encryption result, 3 envelope result
};
