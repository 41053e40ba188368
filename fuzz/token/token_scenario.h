// The fixed scenario of token commands that the reply-path target replays, and the seed recorder
// runs against the simulated token.
#pragma once

namespace skf {
class device_base;
}

namespace fuzz {

// Device information, PIN, applications, containers, files, certificates, public key, RSA and SM2
// sign and decrypt, in the order a session runs them. Aborts when an output length exceeds its area.
void RunTokenScenario(skf::device_base* device);

}  // namespace fuzz
