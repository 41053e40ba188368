/*
 * Calls the vendor exports and then the file exports on one connected token, with offsets, lengths
 * and counts drawn from a small argument block. One Args object is passed by reference through
 * both stages, so the order of the draws decides which bytes feed which call. Output lengths are
 * checked against the area only when a call succeeds, and failures of single reads and writes do
 * not stop the run.
 */
#include "token/vendor_file_scenario.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/fuzz_check.h"
#include "skf/exports/crypto_api.h"
#include "skf/exports/token_api.h"
#include "skf/frame/skf_types.h"

extern "C" {
ULONG SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev);
ULONG SKF_DisConnectDev(DEVHANDLE hDev);
ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen);
}

namespace fuzz {
namespace {

constexpr ULONG kBleName = 16;
constexpr ULONG kSector = 2048;
constexpr ULONG kMaxSectors = 2;
constexpr ULONG kMaxLength = 4096;
constexpr BYTE kFill = 0xA5;

// The scenario's choices, read in order from the head of the input.
class Args {
 public:
  explicit Args(const uint8_t* bytes) : bytes_(bytes) {}
  ULONG u32() {
    ULONG v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return v;
  }
  // The + 1 makes kMaxLength itself reachable: 4096 stays 4096, and 4097 becomes 0.
  ULONG Length() { return (Byte() << 8 | Byte()) % (kMaxLength + 1); }
  // Yields 0, 1 or 2 sectors; a byte of 5 gives 2.
  ULONG Count() { return Byte() % (kMaxSectors + 1); }

 private:
  // Past the end every draw is 0. A full run takes 15 bytes in UseVendorExports and 6 in each of
  // the two UseFiles rounds, 27 of the 32.
  ULONG Byte() { return pos_ < kVendorFileArgs ? bytes_[pos_++] : 0; }
  const uint8_t* bytes_;
  size_t pos_ = 0;
};

// An area of exactly n bytes on the heap, so that a write past it is a finding.
std::unique_ptr<BYTE[]> Area(ULONG n) {
  std::unique_ptr<BYTE[]> area(new BYTE[n ? n : 1]);
  // The fill gives the write calls defined bytes to send even when the read before them stored
  // nothing.
  std::memset(area.get(), kFill, n ? n : 1);
  return area;
}

void UseVendorExports(DEVHANDLE dev, Args& args) {
  const ULONG random = args.Length();
  auto scratch = Area(random);
  SKF_GenRandom(dev, scratch.get(), random);  // leaves a reply of that size behind
  auto name = Area(kBleName);
  VLF_Ble_GetBroadcastName(dev, name.get());

  const ULONG first = args.u32();
  const ULONG count = args.Count();
  // At most 2 * 2048 = 4096 bytes; the same area is read into and then written back.
  auto sectors = Area(count * kSector);
  VLF_ReadSectors(dev, first, count, sectors.get());
  VLF_WriteSectors(dev, first, count, sectors.get());

  const ULONG offset = args.u32();
  const ULONG length = args.Length();
  auto oem = Area(length);
  ULONG read = length;
  if (VLF_ReadOemInfo(dev, offset, length, oem.get(), &read) == SAR_OK) FUZZ_CHECK(read <= length);
  VLF_WriteOemInfo(dev, offset, length, oem.get());

  const ULONG room = args.Length();
  auto serial = Area(room);
  ULONG serial_length = room;
  if (VLF_GetRawHWSN(dev, serial.get(), &serial_length) == SAR_OK) FUZZ_CHECK(serial_length <= room);
}

void UseFiles(HAPPLICATION app, HANDLE key, Args& args) {
  char file[] = "data";
  for (int round = 0; round < 2; ++round) {
    const ULONG offset = args.u32();
    const ULONG size = args.Length();
    auto area = Area(size);
    ULONG length = size;
    if (SKF_ReadFile(app, file, offset, size, area.get(), &length) == SAR_OK) FUZZ_CHECK(length <= size);
    SKF_WriteFile(app, file, offset, area.get(), size);
    if (key == nullptr) continue;
    // The plain read may have changed length, so the full capacity is restored before the
    // enciphered one.
    length = size;
    if (SKF_EncryptReadFile(key, file, offset, size, area.get(), &length) == SAR_OK) FUZZ_CHECK(length <= size);
    SKF_EncryptWriteFile(key, file, offset, area.get(), size);
  }
}

}  // namespace

void RunVendorFileScenario(const char* reader, const uint8_t* bytes) {
  Args args(bytes);
  std::string name(reader);
  DEVHANDLE dev = nullptr;
  // The name is copied into a string because the export takes a non-const pointer.
  if (SKF_ConnectDev(&name[0], &dev) != SAR_OK || dev == nullptr) return;
  UseVendorExports(dev, args);
  char app_name[] = "APP1";
  HAPPLICATION app = nullptr;
  if (SKF_OpenApplication(dev, app_name, &app) == SAR_OK && app != nullptr) {
    BYTE key_bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    HANDLE key = nullptr;
    // A failed call leaves no key to use or close, and UseFiles then does only the plain calls.
    if (SKF_SetSymmKey(dev, key_bytes, SGD_SM4_ECB, &key) != SAR_OK) key = nullptr;
    UseFiles(app, key, args);
    // Handles are released in reverse order: key, application, device.
    if (key != nullptr) SKF_CloseHandle(key);
    SKF_CloseApplication(app);
  }
  SKF_DisConnectDev(dev);
}

}  // namespace fuzz
