// A host that has only the core library loaded, then loads the HID library as a module does: the one
// CreateFileA, ReadFile and WriteFile of the process reach device nodes and host files alike.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/fileapi.h"
#include "platform/kernel.h"
#include "testing/token/DeviceNodeServer.h"
#include "testing/token/FakeDeviceTree.h"

namespace {

constexpr const char* kInterfacePath = "\\\\?\\hid#vid_1234&pid_5678#hidraw3#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// A device node that answers each output report with the same bytes as an input report.
class EchoNode : public sim_token::DeviceNodeServer {
 public:
  using DeviceNodeServer::DeviceNodeServer;
  ~EchoNode() override { stop(); }

 protected:
  void on_message(int connection, const sim_token::Bytes& message) override {
    send_message(connection, message[0], sim_token::Bytes(message.begin() + 1, message.end()));
  }
};

class DeviceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = sim_token::FakeDeviceTree::make_root("/tmp/devio");
    ASSERT_FALSE(root_.empty());
    sim_token::FakeDeviceTree tree(root_);
    node_ = std::make_unique<EchoNode>(tree.add_hid("hidraw3", 0x1234, 0x5678, sim_token::HidKind::kChunked));
  }
  void TearDown() override {
    node_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  static HANDLE OpenDevice() {
    return CreateFileA(kInterfacePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  }

  // Loads the HID library once for the process, as a token library that links it would.
  static void LoadHidLibrary() {
    const char* path = std::getenv("SUITE_PLATFORM_HID");
    ASSERT_NE(path, nullptr) << "SUITE_PLATFORM_HID names the HID library";
    static void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
  }

  std::string root_;
  std::unique_ptr<EchoNode> node_;
};

TEST_F(DeviceFileTest, TheCoresCallsReachADeviceNodeOnceTheHidLibraryIsLoaded) {
  ASSERT_NO_FATAL_FAILURE(LoadHidLibrary());
  HANDLE device = OpenDevice();
  ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();

  const unsigned char report[5] = {0, 'p', 'i', 'n', 'g'};
  DWORD moved = 0;
  ASSERT_TRUE(WriteFile(device, report, sizeof(report), &moved, nullptr)) << GetLastError();
  EXPECT_EQ(moved, sizeof(report));
  unsigned char answer[16] = {};
  ASSERT_TRUE(ReadFile(device, answer, sizeof(answer), &moved, nullptr)) << GetLastError();
  EXPECT_EQ(std::string(answer, answer + moved), std::string(report, report + sizeof(report)));

  // Overlapped: the read completes at once or pends until the echo arrives.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  ASSERT_TRUE(WriteFile(device, report, sizeof(report), &moved, &overlapped));
  OVERLAPPED reading{};
  reading.hEvent = event;
  if (!ReadFile(device, answer, sizeof(answer), &moved, &reading)) {
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    ASSERT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0);
  }
  EXPECT_EQ(reading.Internal, 0u);
  EXPECT_EQ(reading.InternalHigh, sizeof(report));
  EXPECT_TRUE(CloseHandle(event));
  EXPECT_TRUE(CloseHandle(device));
}

TEST_F(DeviceFileTest, HostFilesAndMissingNodesKeepTheirAnswers) {
  ASSERT_NO_FATAL_FAILURE(LoadHidLibrary());
  const std::string file = root_ + "/plain.bin";
  HANDLE handle = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  DWORD moved = 0;
  EXPECT_TRUE(WriteFile(handle, "abc", 3, &moved, nullptr));
  EXPECT_EQ(moved, 3u);
  EXPECT_TRUE(CloseHandle(handle));

  const std::string missing = "\\\\?\\hid#vid_1234&pid_5678#hidraw9#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  EXPECT_EQ(CreateFileA(missing.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(CreateFileA(kInterfacePath, GENERIC_READ, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
