// Shared set-up of the device-layer tests: a fake PC/SC service on virtual time, simulated tokens
// as cards, and a clean device layer before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/pcsc_fake.h"
#include "skf/device/device_events.h"
#include "skf/device/sc_dev.h"
#include "skf/frame/enum_strings.h"
#include "skf/frame/status_word.h"
#include "skf/objects/gm_sc_dev_list.h"
#include "testing/token/SimToken.h"

namespace devtest {

// Both reader names contain the filter's word "Velka", so both match; a name such as "Other
// Reader" does not.
constexpr const char* kFilter = "Velka,Not Used,vid_055c&pid_e917";
constexpr const char* kReaderA = "Runmoor Velka A 00 00";
constexpr const char* kReaderB = "Runmoor Velka B 00 00";

// An empty oem_text leaves the line out of the profile altogether.
inline std::string token_profile(const std::string& oem_text, const std::string& label = "Velka Sim") {
    std::string text = "label = " + label + "\nserial = VB01\nfirmware = 2.5\nbuffer_size = 1056\n";
    if (!oem_text.empty()) text += "oem_text = " + oem_text + "\n";
    return text;
}

// The handler keeps a reference, so the token must outlive the card inserted with it.
inline platform::FakePcsc::CardHandler card_of(sim_token::SimToken& token) {
    return [&token](const std::vector<BYTE>& apdu) { return token.transmit(apdu); };
}

// Drops every device object and transport the process still holds.
inline void reset_device_layer(const std::shared_ptr<platform::FakePcsc>& pcsc) {
    // The wait and its window go first, so that no watcher is at work while the devices are
    // destroyed.
    skf::cancel_device_event_wait();
    skf::destroy_device_event_window();
    skf::gm_sc_dev_list::instance().destroy_all();
    // The refresh then runs against a service with no readers, so it finds nothing to keep.
    platform::ScopedPcscApi empty(std::make_shared<platform::FakePcsc>());
    skf::sc_dev_refresh(kFilter);
    (void)pcsc;
}

class DeviceLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The second string equals the oem_text the tests give to tokens that enumeration should
        // list.
        skf::set_enum_device_string(kFilter, "duvudeva");
        reset_device_layer(pcsc);
        // The last status word outlives a test, so it is set back here.
        skf::last_status_word = skf::kSwOk;
    }
    void TearDown() override { reset_device_layer(pcsc); }

    void plug(const char* reader, sim_token::SimToken& token) {
        // The reader has to exist before a card can go into it; unplug takes the two away in
        // reverse.
        pcsc->AddReader(reader);
        pcsc->InsertCard(reader, card_of(token));
    }
    void unplug(const char* reader) {
        pcsc->RemoveCard(reader);
        pcsc->RemoveReader(reader);
    }

    // Members are built in this order and destroyed in reverse: scope needs pcsc to exist already.
    // TearDown runs before any of them is destroyed.
    platform::ScopedVirtualClock clock;
    std::shared_ptr<platform::FakePcsc> pcsc = std::make_shared<platform::FakePcsc>();
    platform::ScopedPcscApi scope{pcsc};
};

}  // namespace devtest
