// A fake device tree in a temporary configuration root, with simulated tokens serving its nodes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "testing/token/FakeDeviceTree.h"
#include "testing/token/HidEndpoint.h"
#include "testing/token/ScsiEndpoint.h"
#include "testing/token/SimToken.h"

namespace hid_test {

using sim_token::Bytes;

// A token profile without OEM text, so that every name word accepts it.
inline std::string token_profile(const std::string& label) {
  return "label = " + label +
         "\nserial = " + label +
         "\nbuffer_size = 1056\ndev_auth_key = 1234567812345678\n"
         "[application DEFAULT_APP]\nadmin_pin = 12345678\nuser_pin = 123456\n"
         "admin_retries = 10\nuser_retries = 6\ncreate_file_rights = 0x10\n"
         "[container sm2_cont]\nsign = sm2\nexchange = sm2\n";
}

class DeviceTreeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = sim_token::FakeDeviceTree::make_root("/tmp/hidtree");
    ASSERT_FALSE(root_.empty());
    // Named locks of this process (and of the workers it starts) are its own.
    setenv("TOKENSUITE_OBJECT_NAMESPACE", ("hidtest." + std::to_string(getpid())).c_str(), 1);
    tree_ = std::make_unique<sim_token::FakeDeviceTree>(root_);
  }

  void TearDown() override {
    platform::SetClock(nullptr);
    hid_endpoints_.clear();
    scsi_endpoints_.clear();
    tokens_.clear();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // Installs a virtual clock whose timed waits still give a busy machine's token time to answer.
  template <class Clock = platform::VirtualClock>
  std::shared_ptr<Clock> virtual_clock() {
    auto clock = std::make_shared<Clock>();
    clock->SetWaitGraceMs(kWaitGraceMs);
    platform::SetClock(clock);
    return clock;
  }

  sim_token::SimToken& new_token(const std::string& label) {
    tokens_.push_back(std::make_unique<sim_token::SimToken>());
    tokens_.back()->load_profile_text(token_profile(label));
    return *tokens_.back();
  }

  sim_token::HidEndpoint& add_hid(const std::string& node, sim_token::HidKind kind, sim_token::SimToken& token,
                                  uint16_t pid = 0xE618) {
    const std::string socket = tree_->add_hid(node, 0x055C, pid, kind);
    hid_endpoints_.push_back(std::make_unique<sim_token::HidEndpoint>(socket, kind, token));
    return *hid_endpoints_.back();
  }

  sim_token::ScsiEndpoint& add_cdrom(const std::string& node, sim_token::SimToken& token) {
    const std::string socket = tree_->add_cdrom(node, "Runmoor", "Brio Disk");
    scsi_endpoints_.push_back(std::make_unique<sim_token::ScsiEndpoint>(socket, token));
    return *scsi_endpoints_.back();
  }

  // The interface path that the listing gives a node.
  static std::string hid_path(const std::string& node, uint16_t pid = 0xE618) {
    char path[160];
    snprintf(path, sizeof(path), "\\\\?\\hid#vid_055c&pid_%04x#%s#{4d1e55b2-f16f-11cf-88cb-001111000030}", pid,
             node.c_str());
    return path;
  }
  static std::string cdrom_path(const std::string& node) {
    return "\\\\?\\usbstor#cdrom&ven_runmoor&prod_brio_disk#" + node + "#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
  }

  static constexpr uint32_t kWaitGraceMs = 1500;

  std::string root_;
  std::unique_ptr<sim_token::FakeDeviceTree> tree_;
  std::vector<std::unique_ptr<sim_token::SimToken>> tokens_;
  std::vector<std::unique_ptr<sim_token::HidEndpoint>> hid_endpoints_;
  std::vector<std::unique_ptr<sim_token::ScsiEndpoint>> scsi_endpoints_;
};

}  // namespace hid_test
