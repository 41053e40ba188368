// The fixed scenario of token commands that the reply-path target replays, and the seed recorder
// runs against the simulated token.
#pragma once

namespace skf {
class device_base;
}

namespace fuzz {

// The reader filter of the device scenario and the reader that holds its token.
constexpr const char* kReaderFilter = "Velka,Not Used,vid_055c&pid_e917";
constexpr const char* kReaderName = "Runmoor Velka BrioC 00 00";

// Device information, PIN, applications, containers, files, certificates, public key, RSA and SM2
// sign and decrypt, in the order a session runs them. Aborts when an output length exceeds its area.
void RunTokenScenario(skf::device_base* device);

// Through the device calls: enumerate, connect to the reader's token, device information, random
// bytes, then the command scenario over the token's transport, and disconnect.
void RunDeviceScenario(const char* reader);

}  // namespace fuzz
