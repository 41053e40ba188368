// Device-change notifications: uevents of a device tree reach registered windows as WM_DEVICECHANGE
// records inside GetMessageA, on the window's own thread.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/devnotify.h"
#include "platform/hid.h"
#include "platform/kernel.h"
#include "platform/window.h"
#include "testing/token/FakeDeviceTree.h"
#include "testing/token/KernelUevent.h"

namespace {

using sim_token::HidKind;
using sim_token::KernelUevent;

// The window procedure posts this once per stored record. Waits filter on it as both lowest and
// highest message, so other posted messages do not end them.
constexpr UINT kRecorded = WM_USER + 7;

// A copy of what a notification held, kept because the structure behind lparam is only good while
// the message is handled. name is filled for interface records and flags for volume records;
// otherwise they stay empty and 0.
struct Record {
  WPARAM event;
  DWORD type;
  GUID interface_class;
  std::string name;
  WORD flags;
};

// One list for the whole process, without a lock. The window procedure adds to it on its window's
// thread, so another thread must leave it alone until that thread is joined.
std::vector<Record>& records() {
  static std::vector<Record> list;
  return list;
}

// Keeps each record and posts kRecorded, so that GetMessageA returns once per record.
LRESULT CALLBACK recording_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Some device changes carry no structure, and their lparam is 0; those go straight to
  // DefWindowProcA.
  if (message == WM_DEVICECHANGE && lparam != 0) {
    // Both structures start with this header, so its type has to be read before lparam can be cast
    // to either one.
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lparam);
    Record record{wparam, header->dbch_devicetype, {}, "", 0};
    if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
      const auto* item = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(lparam);
      record.interface_class = item->dbcc_classguid;
      record.name = item->dbcc_name;
      // The name is a trailing array, so the size counts the bytes before it, its characters and
      // the ending NUL: a name of 60 characters gives the offset plus 61.
      EXPECT_EQ(item->dbcc_size, offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + record.name.size() + 1);
    } else if (header->dbch_devicetype == DBT_DEVTYP_VOLUME) {
      record.flags = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(lparam)->dbcv_flags;
    }
    // The record is stored before the post, so that it is in the list by the time GetMessageA
    // returns for kRecorded.
    records().push_back(record);
    PostMessageA(window, kRecorded, 0, 0);
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

// Asks for one interface class on one window. The caller owns the handle and has to unregister it;
// null means that the registration was refused.
HDEVNOTIFY register_for(HWND window, const GUID& interface_class) {
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = interface_class;
  return RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

// Sends a datagram to every listener, as a foreign sender would.
void send_raw(const std::string& root, const std::string& data) {
  // Each entry of the uevent directory is the socket of one listener.
  for (const auto& entry : std::filesystem::directory_iterator(root + "/uevent")) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and the copy stops one byte short of the field, so the path stays
    // NUL-terminated.
    std::strncpy(address.sun_path, entry.path().c_str(), sizeof(address.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::close(fd);
  }
}

// Gives each test a device tree and a window of its own. Uevents sent through the tree come back
// as entries of records() once the window's thread waits for messages.
class DeviceNotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = sim_token::FakeDeviceTree::make_root("/tmp/devnotify");
    ASSERT_FALSE(root_.empty());
    tree_ = std::make_unique<sim_token::FakeDeviceTree>(root_);
    // The list outlives a test, so the records of the previous one are dropped here.
    records().clear();
    WNDCLASSA cls{};
    cls.lpfnWndProc = recording_proc;
    cls.lpszClassName = "devnotify_test";
    // The result is not checked: no test unregisters the class, so from the second test in a
    // process on, the name is already there with the same procedure.
    RegisterClassA(&cls);
    window_ = CreateWindowExA(0, "devnotify_test", "devnotify_test", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                              nullptr);
    ASSERT_NE(window_, nullptr);
  }

  void TearDown() override {
    // Registrations go before the window they name. TearDown also runs after a failed SetUp, when
    // this list is empty.
    for (HDEVNOTIFY handle : handles_) UnregisterDeviceNotification(handle);
    DestroyWindow(window_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  void register_classes(std::initializer_list<GUID> classes) {
    for (const GUID& cls : classes) {
      handles_.push_back(register_for(window_, cls));
      ASSERT_NE(handles_.back(), nullptr);
    }
  }

  // Sends the uevent, then the arrival of a USB device as a marker, and answers the records before
  // the marker's.
  std::vector<Record> deliver(const KernelUevent& uevent) {
    // The name that the 9-9 device below must get. It is a USB interface record, so a test has to
    // register GUID_DEVINTERFACE_USB_DEVICE before it calls deliver, or the loop waits for ever.
    static const std::string marker = "\\\\?\\usb#vid_ffff&pid_ffff#9-9#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    records().clear();
    // 1 is the number of listeners reached: however many classes the window registered, they share
    // one socket.
    EXPECT_EQ(tree_->send_uevent(uevent), 1);
    EXPECT_EQ(tree_->send_uevent(KernelUevent::usb_device("add", "9-9", 0xFFFF, 0xFFFF)), 1);
    MSG msg{};
    // The loop looks at the list, not at the number of messages. If one call stores both records,
    // a kRecorded is left over; the next deliver returns from GetMessageA on it with an empty list
    // and simply waits again.
    while (records().empty() || records().back().name != marker)
      EXPECT_EQ(GetMessageA(&msg, window_, kRecorded, kRecorded), TRUE);
    // The loop ends with the marker at the back, so there is always an element to leave out, and
    // an empty result means that the uevent gave no record.
    std::vector<Record> got(records().begin(), records().end() - 1);
    return got;
  }

  std::string root_;
  std::unique_ptr<sim_token::FakeDeviceTree> tree_;
  HWND window_ = nullptr;
  // Filled by register_classes and released in TearDown; a test that calls register_for itself
  // unregisters its own handle.
  std::vector<HDEVNOTIFY> handles_;
};

TEST_F(DeviceNotifyTest, UeventsGiveInterfaceRecordsWithTheListingsPaths) {
  tree_->add_hid("hidraw4", 0x055C, 0xE618, HidKind::kReport);
  tree_->add_cdrom("sg2", "Runmoor", "Brio Disk");
  tree_->add_cdrom("sg3", "Other", "Disk", 0);  // not a CD-ROM
  register_classes({GUID_DEVINTERFACE_USB_DEVICE, GUID_DEVINTERFACE_CDROM, GUID_DEVINTERFACE_HID});

  const std::string usb = "\\\\?\\usb#vid_055c&pid_e618#1-2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  const std::string hid = "\\\\?\\hid#vid_055c&pid_e618#hidraw4#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  // The space in the model "Brio Disk" becomes an underscore, while vendor and model keep their
  // case; the IDs in the USB and HID paths are lower-case hex.
  const std::string cdrom = "\\\\?\\usbstor#cdrom&ven_Runmoor&prod_Brio_Disk#sg2#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
  struct Case {
    KernelUevent uevent;
    WPARAM event;
    GUID interface_class;
    std::string name;
  } cases[] = {
      {KernelUevent::usb_device("add", "1-2", 0x055C, 0xE618), DBT_DEVICEARRIVAL, GUID_DEVINTERFACE_USB_DEVICE, usb},
      {KernelUevent::usb_device("remove", "1-2", 0x055C, 0xE618), DBT_DEVICEREMOVECOMPLETE,
       GUID_DEVINTERFACE_USB_DEVICE, usb},
      {KernelUevent::hidraw("add", "hidraw4", 0x055C, 0xE618), DBT_DEVICEARRIVAL, GUID_DEVINTERFACE_HID, hid},
      {KernelUevent::scsi_generic("add", "sg2"), DBT_DEVICEARRIVAL, GUID_DEVINTERFACE_CDROM, cdrom},
  };
  // Three classes are registered, yet each uevent must give exactly one record, that of its own
  // class.
  for (const Case& c : cases) {
    std::vector<Record> got = deliver(c.uevent);
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].event, c.event);
    EXPECT_EQ(got[0].type, static_cast<DWORD>(DBT_DEVTYP_DEVICEINTERFACE));
    EXPECT_TRUE(got[0].interface_class == c.interface_class);
    EXPECT_EQ(got[0].name, c.name);
  }

  // Removed nodes keep their paths, although their sysfs entries are gone.
  tree_->remove("hidraw4");
  // The remove uevent for sg2 is built from the node name alone, so vendor and model in the
  // expected path must have been remembered from before this removal.
  tree_->remove("sg2");
  std::vector<Record> got = deliver(KernelUevent::hidraw("remove", "hidraw4", 0x055C, 0xE618));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event, static_cast<WPARAM>(DBT_DEVICEREMOVECOMPLETE));
  EXPECT_EQ(got[0].name, hid);
  got = deliver(KernelUevent::scsi_generic("remove", "sg2"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, cdrom);
  // A node never seen: the HID device's IDs in the devpath.
  got = deliver(KernelUevent::hidraw("remove", "hidraw9", 0x1234, 0xABCD));
  // hidraw9 was never in the tree, so 0x1234 and 0xABCD can only come from the uevent itself.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "\\\\?\\hid#vid_1234&pid_abcd#hidraw9#{4d1e55b2-f16f-11cf-88cb-001111000030}");
}

TEST_F(DeviceNotifyTest, OtherUeventsAndMalformedDatagramsGiveNothing) {
  tree_->add_cdrom("sg3", "Other", "Disk", 0);
  // HID is left out so that the hidraw uevent has no taker; USB is needed for deliver's marker.
  register_classes({GUID_DEVINTERFACE_USB_DEVICE, GUID_DEVINTERFACE_CDROM});
  const KernelUevent quiet[] = {
      KernelUevent::hidraw("add", "hidraw1", 0x055C, 0xE618),  // class not registered
      KernelUevent::scsi_generic("add", "sg3"),                 // type 0
      KernelUevent::scsi_generic("remove", "sg7"),              // never listed as a CD-ROM
      KernelUevent("add", "/devices/pci0000:00/usb1/1-2/1-2:1.0", "usb").set("DEVTYPE", "usb_interface"),
      KernelUevent("bind", "/devices/pci0000:00/usb1/1-2", "usb").set("DEVTYPE", "usb_device").set("PRODUCT", "55c/e618/100"),
      KernelUevent("add", "/devices/pci0000:00/usb1/1-2", "usb").set("DEVTYPE", "usb_device").set("PRODUCT", "bad"),
      KernelUevent("add", "/devices/virtual/block/..", "block"),
  };
  // Each case is followed by the marker, so an empty result shows that the uevent was read and
  // passed over, not that it is still on its way.
  for (const KernelUevent& uevent : quiet) EXPECT_TRUE(deliver(uevent).empty()) << uevent.bytes().c_str();

  // Datagrams that are not uevents: the listener reads on.
  const std::string garbage[] = {"", std::string(1, '\0'), "add", "add@", "@/devices/x",
                                 std::string("add@/devices/x\0ACTION=add", 25), std::string(9000, 'a')};
  records().clear();
  // An empty datagram is a message of length 0, not the end of the stream. The string with a NUL
  // inside needs its length given: 14 characters of header, the NUL and 10 of "ACTION=add" make
  // 25.
  for (const std::string& data : garbage) send_raw(root_, data);
  // The window procedure runs only inside GetMessageA here, so a record made from the garbage
  // would land after deliver's clear and raise the count above 1.
  std::vector<Record> got = deliver(KernelUevent::usb_device("add", "1-4", 0x055C, 0xDB08));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "\\\\?\\usb#vid_055c&pid_db08#1-4#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
}

TEST_F(DeviceNotifyTest, BlockMediaGiveVolumeRecordsOncePerWindow) {
  register_classes({GUID_DEVINTERFACE_USB_DEVICE, GUID_DEVINTERFACE_CDROM});
  std::vector<Record> got = deliver(KernelUevent::block("remove", "sdb"));
  // Two classes are registered on the window, but a volume record belongs to neither and must come
  // once, not once per registration.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, static_cast<DWORD>(DBT_DEVTYP_VOLUME));
  EXPECT_EQ(got[0].event, static_cast<WPARAM>(DBT_DEVICEREMOVECOMPLETE));
  EXPECT_EQ(got[0].flags, 0);
  // A media change of a drive without a medium.
  got = deliver(KernelUevent::block("change", "sr0").set("DISK_MEDIA_CHANGE", "1"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event, static_cast<WPARAM>(DBT_DEVICEREMOVECOMPLETE));
  EXPECT_EQ(got[0].flags, DBTF_MEDIA);
  // The size file is all that differs between this media change and the last: without it the drive
  // counts as empty and a removal is reported, with 2048 in it an arrival.
  std::filesystem::create_directories(root_ + "/sys/class/block/sr0");
  std::ofstream(root_ + "/sys/class/block/sr0/size") << "2048\n";
  got = deliver(KernelUevent::block("change", "sr0").set("DISK_MEDIA_CHANGE", "1"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event, static_cast<WPARAM>(DBT_DEVICEARRIVAL));
  // The medium is still there, but a change uevent without DISK_MEDIA_CHANGE says nothing about
  // it.
  EXPECT_TRUE(deliver(KernelUevent::block("change", "sr0")).empty());
}

TEST_F(DeviceNotifyTest, AWaitingThreadWakesAndTheLastUnregistrationClosesTheSocket) {
  std::atomic<DWORD> thread_id{0};
  std::atomic<HWND> window{nullptr};
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    // A window belongs to the thread that creates it, so it is made here for its records to arrive
    // on this thread.
    HWND own = CreateWindowExA(0, "devnotify_test", "waiter", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    window = own;
    thread_id = GetCurrentThreadId();
    MSG msg{};
    // Only kRecorded ends this wait, and the window procedure posts it after storing a record, so
    // TRUE means that the notification was handled here.
    woke = GetMessageA(&msg, own, kRecorded, kRecorded) == TRUE;
    DestroyWindow(own);
  });
  while (window.load() == nullptr) std::this_thread::yield();
  // Registered from this thread, delivered on the window's.
  HDEVNOTIFY handle = register_for(window, GUID_DEVINTERFACE_USB_DEVICE);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(tree_->uevent_listeners(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the waiter is inside GetMessageA
  EXPECT_FALSE(woke);
  EXPECT_EQ(tree_->send_uevent(KernelUevent::usb_device("add", "1-3", 0x055C, 0xE618)), 1);
  waiter.join();
  EXPECT_TRUE(woke);
  // The waiter has already destroyed its window, yet the registration lasts until it is given up
  // here; as the last one it takes the socket with it.
  EXPECT_TRUE(UnregisterDeviceNotification(handle));
  EXPECT_EQ(tree_->uevent_listeners(), 0);
  EXPECT_FALSE(UnregisterDeviceNotification(handle));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(DeviceNotifyTest, RegistrationChecksItsArguments) {
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  // The filter is valid here, so the refusal can only come from the window handle.
  EXPECT_EQ(RegisterDeviceNotificationA(reinterpret_cast<HANDLE>(0x1234), &filter, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_EQ(RegisterDeviceNotificationA(window_, nullptr, 0), nullptr);
  EXPECT_EQ(RegisterDeviceNotificationA(window_, &filter, DEVICE_NOTIFY_SERVICE_HANDLE), nullptr);
  filter.dbcc_devicetype = DBT_DEVTYP_VOLUME;
  EXPECT_EQ(RegisterDeviceNotificationA(window_, &filter, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  // The type is valid again, so only the size is wrong: 20 bytes end inside the class GUID, which
  // takes bytes 12 to 27.
  filter.dbcc_size = 20;
  EXPECT_EQ(RegisterDeviceNotificationA(window_, &filter, 0), nullptr);
  // Refused registrations must not leave a socket open.
  EXPECT_EQ(tree_->uevent_listeners(), 0);
}

TEST_F(DeviceNotifyTest, WithoutADeviceTreeTheKernelsSocketIsUsed) {
  // Without the sys directory the root no longer counts as a device tree, though the root itself
  // remains.
  std::filesystem::remove_all(root_ + "/sys");
  HDEVNOTIFY handle = register_for(window_, GUID_DEVINTERFACE_USB_DEVICE);
  ASSERT_NE(handle, nullptr) << GetLastError();
  // Listeners of a device tree have their sockets in this directory, so its absence shows that
  // none was made there.
  EXPECT_FALSE(std::filesystem::exists(root_ + "/uevent"));
  MSG msg{};
  EXPECT_FALSE(PeekMessageA(&msg, window_, 0, 0, PM_REMOVE));
  EXPECT_TRUE(UnregisterDeviceNotification(handle));
}

}  // namespace
