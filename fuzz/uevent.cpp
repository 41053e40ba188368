// Kernel uevents: a datagram parsed and turned into device-change records, over a device tree with
// one HID node and one CD-ROM node that removals may name.
// Input: the datagram's bytes.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "common/fuzz_check.h"
#include "common/temp_root.h"
#include "uevent.h"

namespace {

using platform::devnotify::Notice;
using platform::devnotify::Uevent;
using platform::devnotify::UeventTranslator;

void Write(const std::string& path, const std::string& text) { fuzz::WriteWholeFile(path, text.data(), text.size()); }

const std::string& TreeRoot() {
  static const std::string root = [] {
    const std::string r = fuzz::TempRoot();
    for (const char* folder : {"/sys", "/sys/class", "/sys/class/hidraw", "/sys/class/hidraw/hidraw0",
                               "/sys/class/hidraw/hidraw0/device", "/sys/class/scsi_generic",
                               "/sys/class/scsi_generic/sg0", "/sys/class/scsi_generic/sg0/device", "/dev"})
      ::mkdir((r + folder).c_str(), 0700);
    Write(r + "/sys/class/hidraw/hidraw0/device/uevent", "HID_ID=0003:0000055C:0000E618\n");
    Write(r + "/sys/class/scsi_generic/sg0/device/type", "5\n");
    Write(r + "/sys/class/scsi_generic/sg0/device/vendor", "Runmoor\n");
    Write(r + "/sys/class/scsi_generic/sg0/device/model", "Brio Disk\n");
    return r;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Uevent uevent;
  if (!platform::devnotify::ParseUevent(reinterpret_cast<const char*>(data), size, &uevent)) return 0;
  FUZZ_CHECK(!uevent.action.empty() && !uevent.devpath.empty());
  UeventTranslator translator(TreeRoot());
  translator.Seed();
  Notice notice;
  if (!translator.Translate(uevent, &notice)) return 0;
  FUZZ_CHECK(notice.event == DBT_DEVICEARRIVAL || notice.event == DBT_DEVICEREMOVECOMPLETE);
  if (notice.volume) return 0;
  // An interface path names one node: "\\?\<bus>#<ids>#<node>#{class}", no folder separators.
  FUZZ_CHECK(notice.path.compare(0, 4, "\\\\?\\") == 0);
  FUZZ_CHECK(notice.path.find('/') == std::string::npos);
  size_t hashes = 0;
  for (char c : notice.path) hashes += c == '#';
  FUZZ_CHECK(hashes == 3);
  return 0;
}
