// The export scenario of the token reply-path target over the exported SKF functions.
#pragma once

namespace fuzz {

// SKF_EnumDev, SKF_ConnectDev, SKF_GetDevInfo, then the application (PIN info, verify PIN, files)
// and every listed container (type, certificates, public keys, RSA and SM2 sign and decrypt), then
// random, SM4 encrypt, decrypt and MAC with a session key, digests, and disconnect. Size queries
// are followed by reads into areas of exactly the size answered.
void RunExportScenario(const char* reader);

}  // namespace fuzz
