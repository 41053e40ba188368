// A simulated token in a reader of the platform's fake PC/SC service, which stands in for pcsclite
// while this object lives.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/pcsc_fake.h"
#include "testing/token/SimToken.h"
#include "testing/wait/WaitUntil.h"

namespace sim_token {

struct FakeReaderToken {
    FakeReaderToken(const std::string& reader, const std::string& profile) : reader(reader) {
        token.load_profile_text(profile);
        pcsc->AddReader(reader);
        insert();
    }
    FakeReaderToken(const FakeReaderToken&) = delete;
    FakeReaderToken& operator=(const FakeReaderToken&) = delete;

    // Puts the token (back) into its reader.
    void insert() {
        pcsc->InsertCard(reader, [this](const std::vector<BYTE>& apdu) { return token.transmit(apdu); });
    }

    const std::string reader;

    std::shared_ptr<platform::FakePcsc> pcsc = std::make_shared<platform::FakePcsc>();
    platform::ScopedPcscApi scope{pcsc};
    SimToken token;
};

// Stops the service; true once the library has looked for it again (and found it gone).
inline bool StopServiceUntilSought(platform::FakePcsc& pcsc) {
    const int before = pcsc.Calls(platform::FakePcsc::Call::EstablishContext);
    pcsc.StopService();
    return testwait::WaitUntil([&] { return pcsc.Calls(platform::FakePcsc::Call::EstablishContext) > before; });
}

}  // namespace sim_token
