// The HS back-ends' walker over a library whose answers come from the input: reader lists without
// their final empty name, names, labels and certificates that fill their buffers with no zero,
// lengths beyond the buffers, and any flags and results.
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/fuzz_check.h"
#include "deridodazuv/hs/HsWalker.h"

namespace {

// Unread rest of the current input. Every fake library call below consumes from it, so the order
// of the walker's calls decides which bytes become which answer.
const uint8_t* g_data = nullptr;
size_t g_size = 0;

uint8_t Byte() {
  // Exhausted input reads as zeros, which Result() turns into failure because 0 is below 16.
  if (g_size == 0) return 0;
  --g_size;
  return *g_data++;
}

uint32_t Word() {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | Byte();
  return value;
}

// A result: mostly success.
HS_RV Result() { return Byte() < 16 ? 1 : 0; }

// A length: small, around the buffer sizes, or anything.
uint32_t Length() {
  // The low two bits choose the range: case 1 gives 3968 to 4223, case 2 gives 64 to 319, and the
  // default any 32-bit value.
  switch (Byte() & 3) {
    case 0: return Byte();
    case 1: return 4096 + Byte() - 128;
    case 2: return 128 + Byte() - 64;
    default: return Word();
  }
}

// Up to room bytes of input into buffer; the reported length comes from the input too.
void Fill(void* buffer, uint32_t room, uint32_t* length) {
  // The first byte asks for up to 255 * 17 = 4335 bytes, cut to the room and to the input left.
  // With byte 10 and room 128, 170 becomes 128. The braced list is evaluated left to right, so
  // g_size is read after Byte() has taken its own byte. No terminating zero is added.
  size_t n = std::min<size_t>({Byte() * 17u, room, g_size});
  if (buffer && n) memcpy(buffer, g_data, n);
  g_data += n;
  g_size -= n;
  *length = Length();
}

int g_handle;

HS_RV ListReaders(char* names, uint32_t* length, uint32_t*) {
  if (HS_RV rv = Result()) return rv;
  // A null buffer is the size query. The size answered here need not match what the later call
  // fills in or reports.
  if (!names) {
    *length = Byte() ? Byte() + 1 : Length();
    return 0;
  }
  // The room is passed by value, so the caller's capacity still limits the copy although Fill
  // overwrites *length.
  Fill(names, *length, length);
  return 0;
}
HS_RV GetDevState(const char* reader, uint32_t* state) {
  // strlen reads up to the terminating zero, so a reader name passed on without one would be read
  // past its end.
  FUZZ_CHECK(strlen(reader) < 1u << 20);
  *state = Byte() < 200 ? 0x20 : Word();
  return Result();
}
HS_RV ConnectDev(const char*, HS_HANDLE* device) {
  *device = &g_handle;
  return Result();
}
HS_RV Handled(HS_HANDLE device) {
  // The walker may only pass back the handle that ConnectDev gave out.
  FUZZ_CHECK(device == &g_handle);
  return Result();
}
HS_RV GetSerial(HS_HANDLE device, uint8_t* serial) {
  // Called for its handle check; the result is dropped, but it still consumes one input byte.
  Handled(device);
  for (int i = 0; i < 8; ++i) serial[i] = Byte();
  return Result();
}
HS_RV ReadLabel(HS_HANDLE, char* label, uint32_t* length) {
  Fill(label, *length, length);
  return Result();
}
HS_RV GetContainerNum(HS_HANDLE, uint32_t* count) {
  *count = Byte() % 6;
  return Result();
}
HS_RV GetContainerName(HS_HANDLE, uint32_t, char* name, uint32_t* length, uint32_t* flags) {
  Fill(name, *length, length);
  *flags = Word();
  return Result();
}
HS_RV ReadCert(HS_HANDLE, const char* container, uint32_t selector, uint8_t* cert, uint32_t* length) {
  FUZZ_CHECK(strlen(container) <= 128);
  FUZZ_CHECK(selector == 1 || selector == 2);
  // On the size query, half of the byte values report no certificate bytes, and the others report
  // a length from Length().
  if (!cert) {
    *length = Byte() < 128 ? 0 : Length();
    return Result();
  }
  Fill(cert, *length, length);
  return Result();
}
// The retry count is written even when the call then reports failure.
HS_RV Pin(HS_HANDLE, const char*, uint32_t* retries) {
  *retries = Word();
  return Result();
}
HS_RV ChangePin(HS_HANDLE, const char*, const char*, uint32_t* retries) {
  *retries = Word();
  return Result();
}
HS_RV DelContainer(HS_HANDLE, const char* container) {
  FUZZ_CHECK(strlen(container) <= 128);
  return Result();
}
HS_RV SetEvent(const char*, HS_DEVPROC, HS_DEVPROC, void*, uint32_t) { return Result(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The cursor is global, so it must be set again for each input before the walker makes its first
  // call.
  g_data = data;
  g_size = size;
  deridodazuv::HsEntryPoints api;
  api.HSListReaders = ListReaders;
  api.HSGetDevState = GetDevState;
  api.HSConnectDev = ConnectDev;
  api.HSDisconnectDev = Handled;
  api.HSBeginTransaction = Handled;
  api.HSEndTransaction = Handled;
  api.HSGetSerial = GetSerial;
  api.HSReadLabel = ReadLabel;
  api.HSGetContainerNum = GetContainerNum;
  api.HSGetContainerName = GetContainerName;
  api.HSReadCert = ReadCert;
  api.HSVerifyUserPin = Pin;
  api.HSChangeUserPin = ChangePin;
  api.HSDelContainer = DelContainer;
  api.HSSetDevChgEvent = SetEvent;
  deridodazuv::HsWalker walker(api);

  walker.RegisterEvents(nullptr);
  for (const std::string& reader : walker.GetReaderList()) FUZZ_CHECK(!reader.empty());
  walker.ForEachToken(deridodazuv::HsWalker::Reads::kSerialLabelCount, deridodazuv::HsWalker::Close::kWhenEnded,
                      [&](deridodazuv::HsWalker::Token& token) {
                        // GetSerial delivers 8 bytes, which make 16 hex digits.
                        FUZZ_CHECK(token.serialHex.size() == 16);
                        // The library may report a label length far beyond the buffer; the walker
                        // has to cut it to the room it offered.
                        FUZZ_CHECK(token.label.size() <= deridodazuv::HsWalker::kLabelRoom);
                        walker.WalkContainers(
                            token,
                            [](const deridodazuv::HsWalker::Container& container) {
                              FUZZ_CHECK(container.name.size() <= deridodazuv::HsWalker::kNameRoom);
                              FUZZ_CHECK(container.kind >= 0 && container.kind <= 3);
                              return true;
                            },
                            [](const deridodazuv::HsWalker::Container&, uint32_t,
                               const deridodazuv::HsWalker::Bytes& der) {
                              FUZZ_CHECK(der.size() <= deridodazuv::HsWalker::kCertRoom);
                              return true;
                            });
                        return deridodazuv::HsWalker::Next::kGoOn;
                      });
  walker.CollectCertificates();
  int retries = 0;
  walker.ChangeUserPin(u"01", u"1", u"2", &retries);
  deridodazuv::HsWalker::EmptyWalk walk;
  // Reads a certificate from inside the walk, with selector 2, so the nested call draws on the
  // same input, and ReadCert checks the container name's length.
  walk.keyPair = [&](HS_HANDLE device, const std::string& name) {
    deridodazuv::HsWalker::Bytes der;
    walker.ReadCert(device, name, 2, der);
  };
  walk.tokenDone = [&](HS_HANDLE, const std::vector<std::string>& empty) {
    for (const std::string& name : empty) FUZZ_CHECK(name.size() <= deridodazuv::HsWalker::kNameRoom);
    // Only a byte of 1 returns false; exhausted input gives 0 and so returns true.
    return Byte() != 1;
  };
  walker.WalkEmptyContainers(walk);
  return 0;
}
