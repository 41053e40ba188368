// The per-call operation record: configuration copied from the client object, the call's
// inputs, and the reply, result code and server error text written back by the service client.
#pragma once

#include <string>

#include "clientapi/records/ReplyFieldTable.h"
#include "clientapi/records/SocketReply.h"

class QivoServerIPPool;

struct ConfigInfo
{
    std::string m_strContents;
    int m_iFirstWrite = 0;
    std::string m_strFromCol;
    std::string m_strToCol;
    std::string m_strFromRow;
    std::string m_strToRow;
    const char* m_pszFileName = nullptr;   // not owned
    std::string m_strEbSuffix;
    std::string m_strServerIP;
    std::string m_strServerPort;
    std::string m_strServerUri;
    int m_iTimeOut = 0;
    std::string m_strSignCertAlias;
    std::string m_strEncCertAlias;
    std::string m_strDigestAlg;
    std::string m_strEncAlg;
    std::string m_strHashAlg;
    std::string m_strSymmAlg;
    std::string m_strSymmMode;
    std::string m_strSymmKey;
    std::string m_strSymmKeyMode;
    std::string m_strSymmKeyInfo;
    std::string m_strSymmPadding;
    std::string m_strASymmPadding;
    int m_iGFlag = 0;
    int m_iTsaSignMode = 0;
    int m_iTsaReqType = 0;
    int m_iIsEnter = 0;
    bool m_bIsHttps = false;
    bool m_bIsServerErrorLog = false;
    std::string m_strTenantId;
    std::string m_strPwd;
    std::string m_strUne;
    std::string m_strMac;
    int m_iEnvelopMode = 0;
    int m_iBlockSize = 0;
    int m_iIsBlockMode = 0;
    int m_iencryptEnvelopCertId = 0;
    int m_iSealCertMode = 0;
    int m_iP1VerifyMode = 0;
    std::string m_strFileSystemCharset;
    bool m_bIsUsedNewTCP = false;
    QivoServerIPPool* m_pServerIPPool = nullptr;   // process-wide, not owned
    int m_iIsLog = 0;
    std::string m_strLogPath;
    int m_iLogSize = 0;
    int m_iRetryTimes = 0;
    SocketReply mstResponse;
    ReplyFieldTable m_ReplyFieldTable;
    int m_lErrCode = 0;
    std::string m_strQueryCertType;
    std::string m_strQueryCertAsymmAlg;
    int m_iBlockPosition = 0;
    std::string m_strReturnType;
    std::string m_strRequestCert;
    std::string m_strReplyPart;
    std::string m_strParam;
    bool m_bRawResult = false;
    int m_iRequestType = 0;
    std::string m_strDSCert;
    std::string m_strIssuerDNAndSN;
    std::string m_strCertId;
    int m_iQueryCertId = 0;
    std::string m_strQueryCertAlias;
    long long m_llFileSize = 0;
    std::string m_strEncCertInfo;
    int m_iIsCertBase64 = 0;
    std::string m_strLeft;
    std::string m_strTop;
    std::string m_strPage;
    std::string m_strDocumentId;
    std::string m_strFileId;
    std::string m_strSignId;
    std::string m_strExtParams;
    std::string m_strPlain;
    std::string m_strSignData;
    std::string m_strCancelParam;
    std::string m_strErrorMsg;   // server error text of this call, local code page
    int m_iOutsideMode = 0;
    std::string m_strKeyAlgorithm;
    std::string m_strCertAlg;
    std::string m_strSignPadding;
    // A caller's symmetric key as bytes: sent with its length and unconverted when m_bKeyBytes is set.
    bool m_bKeyBytes = false;
    std::string m_strKeyBytes;
};
