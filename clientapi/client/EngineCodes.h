// The request-code tables of the client object's request engines: which codes carry data, convert
// their text, build envelopes, name the signer's certificate, get decoded or copied out, and keep
// their pooled socket. The plain engines and their pooled twins each have their own row.
#pragma once

#include <vector>

namespace enginecodes {

bool In(int code, const std::vector<int>& codes);

struct SignTable {
    std::vector<int> convertedData;
    std::vector<int> envelope;
    std::vector<int> certIdKind;      // codes that send the "CertId" kind
    bool certIdKindIsExclusion;       // certIdKind lists the codes that do not
    std::vector<int> symmetricKey;
    std::vector<int> furtherTexts;    // the two further text fields
    std::vector<int> keepSocket;
};

struct VerifyTable {
    std::vector<int> convertedText;
    std::vector<int> symmetricKey;
    std::vector<int> signerCert;
    std::vector<int> extraText;       // codes whose extra text field is the last argument
    std::vector<int> keyFromAlias;
    std::vector<int> resultGroup;     // besides the copy-out group
    std::vector<int> digestCompare;
    std::vector<int> keepSocket;
};

const SignTable& PlainSign();
const SignTable& PooledSign();
const VerifyTable& PlainVerify();
const VerifyTable& PooledVerify();

// Codes that carry no data.
const std::vector<int>& NoDataCodes();
// Sign-side codes whose result is Base64 text to decode (27 and 30 only when asked).
const std::vector<int>& SignDecoded();
// Verify-side codes whose verified content goes to the caller.
const std::vector<int>& VerifyCopyOut();
// Results of the transport after which a pooled socket is dropped.
const std::vector<int>& SocketDropCodes();

}  // namespace enginecodes
