// Life of the SOF object, its path conversion, the steps its methods share and the GM/T 0020 error code.
#include "clientapi/api/sof/CSOF_QivoPexa_ClientProc.h"

#include "clientapi/api/sof/SofErrorCodes.h"
#include "clientapi/api/sof/SofText.h"
#include "clientapi/codec/AttachCritical.h"
#include "platform/codepage.h"

CSOF_QivoPexa_ClientProc::CSOF_QivoPexa_ClientProc()
{
    // The configuration once more from the same path, present or not: an absent file gives the defaults.
    GetConfigInfo();
}

CSOF_QivoPexa_ClientProc::~CSOF_QivoPexa_ClientProc()
{
    ReleaseCertificate();
}

int CSOF_QivoPexa_ClientProc::ConvertPathToLocal(const char* text, std::string& out)
{
    out = WideToLocal(platform::MultiByteToWide(CP_UTF8, text ? text : ""));
    return 0;
}

void CSOF_QivoPexa_ClientProc::ClearSignAlias()
{
    CAttachCritical guard(m_resultLock);
    m_strSignCertAlias.clear();
}

int CSOF_QivoPexa_ClientProc::Engine(int code, const char* param, const char* data, int dataLen, char* out,
                                     int* outLen, unsigned char final)
{
    return Fail(SignRequest(param, data, dataLen, code, out, outLen, 0, final, 0, nullptr, nullptr));
}

int CSOF_QivoPexa_ClientProc::EngineItem(int code, int item, const char* data, int dataLen, char* out, int* outLen,
                                         unsigned char final)
{
    std::string text;
    if (!softext::ItemText(item, text))
        return Fail(softext::kBadParameter);
    return Engine(code, text.c_str(), data, dataLen, out, outLen, final);
}

int CSOF_QivoPexa_ClientProc::SOF_GetLastError()
{
    return soferrors::Translate(m_lErrCode);
}
