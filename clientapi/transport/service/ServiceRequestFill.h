// Request records filled from the call's ConfigInfo, for the advanced-signature client and for the
// seal client's companion (which differ in the codes and fields listed in the source).
#pragma once

#include "clientapi/codec/fileutil/QivoFileText.h"
#include "clientapi/codec/messages/MessageBuffer.h"
#include "clientapi/records/ConfigInfo.h"
#include "clientapi/records/SignRequestInfo.h"
#include "clientapi/records/VerifyRequestInfo.h"

class ServiceRequestFill
{
public:
    enum class Client { Advanced, Seal };

    // Sign side, for the record's m_iRequestType. Codes 8 and 56 lower the record's key mode.
    static SignRequestInfo Sign(ConfigInfo& record, const QivoFileText& text, Client client);
    static VerifyRequestInfo Verify(ConfigInfo& record, const QivoFileText& text, Client client);

    // The call's data: the time-stamp sid for code 6; with utf8Data converted into storage, which must
    // outlive the request; otherwise as given.
    static void SignData(SignRequestInfo& s, int requestCode, const BYTE* data, int dataLen, bool utf8Data,
                         const QivoFileText& text, std::string& storage);
    // Seal identifier and document name, each when given.
    static void SealFields(SignRequestInfo& s, const char* sealId, const char* fileName);
    // Key mode, key (the certificate text under "keycontent", else the reference, else the record's key)
    // and padding of the symmetric requests; lowers the record's key mode.
    static void SymmKeyFields(SignRequestInfo& s, ConfigInfo& record, const char* certRef,
                              const std::string& certUtf8);

    // The request message in the record's framing (m_iGFlag 1: length-framed, else text); *len its length.
    static int BuildSign(const SignRequestInfo& request, int gFlag, MessageBuffer& message, int* len);
    static int BuildVerify(const VerifyRequestInfo& request, int gFlag, MessageBuffer& message, int* len);

    // Lowers the record's key mode after handing its original form back.
    static std::string TakeKeyMode(ConfigInfo& record);
    static std::string Utf8(const QivoFileText& text, const std::string& local);
};
