/*
 * Reads tokens through the bound entries of an HS library, one session at a time. A walk lists the
 * readers holding a token, opens a session on each, reads the requested fields, hands the token to
 * a callback and closes the session; the callback's answer decides whether the next reader
 * follows. Certificate listing, serial lookup and PIN change are built on that walk, while the
 * walk over empty containers runs its own loop over the same session calls. The walker keeps only
 * a reference to the entry table, which must outlive it.
 */
#include "deridodazuv/hs/HsWalker.h"

#include <algorithm>
#include <cstring>

#include "deridodazuv/base/TokenCertTexts.h"
#include "deridodazuv/hs/HsEventTable.h"
#include "deridodazuv/skfwalker/SkfWalker.h"
#include "platform/codepage.h"

namespace deridodazuv {

namespace {

// A text in a fixed buffer: up to its zero, within the length reported and the buffer.
std::string BoundedText(const char* buffer, uint32_t length, size_t room) {
  // A reported length of 200 for a 128-byte buffer is cut to 128, so the search for the zero stays
  // inside the buffer.
  size_t limit = std::min<size_t>(length, room);
  const void* end = memchr(buffer, 0, limit);
  return std::string(buffer, end ? static_cast<const char*>(end) - buffer : limit);
}

const HsWalker::Next kGoOn = HsWalker::Next::kGoOn;

}  // namespace

// Both bits of a pair must be set: flags 0x30003 give 3, 0x30000 give 2, and 0x1 gives 0.
int HsWalker::ContainerKind(uint32_t flags) {
  int kind = 0;
  if ((flags & HS_KEYPAIR1_BITS) == HS_KEYPAIR1_BITS) kind |= 1;
  if ((flags & HS_KEYPAIR2_BITS) == HS_KEYPAIR2_BITS) kind |= 2;
  return kind;
}

bool HsWalker::ListReaders(std::vector<std::string>& names) const {
  names.clear();
  if (!api_.HSListReaders) return false;
  uint32_t size = 0, count = 0;
  // The first call only asks for the size; an empty list counts as a failure here, like an
  // oversized one.
  if (api_.HSListReaders(nullptr, &size, &count) != 0 || size == 0 || size > kReaderListRoom) return false;
  std::vector<char> buffer(size, 0);
  uint32_t filled = size;
  if (api_.HSListReaders(buffer.data(), &filled, &count) != 0) return false;
  // The second call may report another length, so it is held to the size allocated.
  names = SplitNameList(buffer.data(), std::min<size_t>(filled, size));
  return true;
}

std::vector<std::string> HsWalker::GetReaderList() const {
  std::vector<std::string> names, present;
  if (!api_.HSGetDevState || !ListReaders(names)) return present;
  for (const std::string& name : names) {
    uint32_t state = 0;
    if (api_.HSGetDevState(name.c_str(), &state) != 0) continue;  // unreadable: counted as empty
    // An exact comparison, not a bit test: a state of 0x22 does not count as present.
    if (state == HS_STATE_PRESENT) present.push_back(name);
  }
  return present;
}

bool HsWalker::OpenSession(const std::string& reader, HS_HANDLE& device, bool endFirst) const {
  device = nullptr;
  if (!api_.HSConnectDev || api_.HSConnectDev(reader.c_str(), &device) != 0) return false;
  // Ends a transaction that may still be open on the device; the result is ignored, since there
  // may be none.
  if (endFirst && api_.HSEndTransaction) api_.HSEndTransaction(device);
  if (api_.HSBeginTransaction && api_.HSBeginTransaction(device) == 0) return true;
  // A connection without a transaction is given back here, so after false the caller has nothing
  // to close.
  if (api_.HSDisconnectDev) api_.HSDisconnectDev(device);
  device = nullptr;
  return false;
}

bool HsWalker::CloseSession(HS_HANDLE device, Close close) const {
  // A missing HSEndTransaction counts as not ended, so with kWhenEnded the device is then not
  // disconnected.
  bool ended = api_.HSEndTransaction && api_.HSEndTransaction(device) == 0;
  if (!device || !api_.HSDisconnectDev || (close == Close::kWhenEnded && !ended)) return false;
  return api_.HSDisconnectDev(device) == 0 && ended;
}

bool HsWalker::ReadTokenFields(Reads reads, Token& token) const {
  if (reads != Reads::kCount) {
    memset(token.serial, 0, sizeof token.serial);
    if (!api_.HSGetSerial || api_.HSGetSerial(token.device, token.serial) != 0) return false;
    static const char kDigits[] = "0123456789ABCDEF";
    for (uint8_t byte : token.serial) {
      // High half first: the byte 0x3F becomes "3F". The text is appended, so the token must come
      // in with an empty serialHex, as ForEachToken's fresh one does.
      token.serialHex += kDigits[byte >> 4];
      token.serialHex += kDigits[byte & 0x0F];
    }
  }
  if (reads == Reads::kSerialLabel || reads == Reads::kSerialLabelCount) {
    char label[kLabelRoom] = {};
    uint32_t length = kLabelRoom;
    if (!api_.HSReadLabel || api_.HSReadLabel(token.device, label, &length) != 0) return false;
    // The length the library reports is not used: the buffer starts zeroed and the text ends at
    // its first zero or at 64 bytes.
    token.label = BoundedText(label, kLabelRoom, kLabelRoom);
  }
  if (reads == Reads::kCount || reads == Reads::kSerialLabelCount) {
    if (!api_.HSGetContainerNum || api_.HSGetContainerNum(token.device, &token.containers) != 0) return false;
  }
  return true;
}

void HsWalker::ForEachToken(Reads reads, Close close, const std::function<Next(Token&)>& visit) const {
  for (const std::string& reader : GetReaderList()) {
    Token token;
    if (!OpenSession(reader, token.device)) continue;
    if (!ReadTokenFields(reads, token)) {
      // The visit has not run, so the session is disconnected whatever the caller's close rule.
      CloseSession(token.device, Close::kAlways);
      continue;
    }
    Next next = visit(token);
    // Closed before the answer is weighed, because kStopWhenClosed depends on how the closing
    // went.
    bool closed = CloseSession(token.device, close);
    if (next == Next::kStop || (next == Next::kStopWhenClosed && closed)) return;
  }
}

bool HsWalker::ContainerName(HS_HANDLE device, uint32_t index, std::string& name, uint32_t& flags, bool retry) const {
  if (!api_.HSGetContainerName) return false;
  char buffer[kNameRoom] = {};
  uint32_t length = kNameRoom;
  flags = 0;
  HS_RV rv = api_.HSGetContainerName(device, index, buffer, &length, &flags);
  if (rv != 0 && retry) {
    // The second form: the flags stay as the first call left them.
    memset(buffer, 0, sizeof buffer);
    length = kNameRoom;
    uint32_t second = 1;
    rv = api_.HSGetContainerName(device, index, buffer, &length, &second);
  }
  if (rv != 0) return false;
  name = BoundedText(buffer, length, kNameRoom);
  return true;
}

bool HsWalker::ReadCert(HS_HANDLE device, const std::string& container, uint32_t selector, Bytes& der) const {
  der.clear();
  if (!api_.HSReadCert) return false;
  std::vector<unsigned char> buffer(kCertRoom, 0);
  uint32_t length = kCertRoom;
  if (api_.HSReadCert(device, container.c_str(), selector, buffer.data(), &length) != 0) return false;
  // Only the bytes reported are kept, and never more than the buffer holds.
  der.assign(buffer.begin(), buffer.begin() + std::min<uint32_t>(length, kCertRoom));
  return true;
}

uint32_t HsWalker::CertSize(HS_HANDLE device, const std::string& container, uint32_t selector) const {
  uint32_t length = 0;
  if (api_.HSReadCert) api_.HSReadCert(device, container.c_str(), selector, nullptr, &length);
  return length;
}

void HsWalker::WalkContainers(const Token& token, const ContainerStep& onContainer, const CertStep& onCert) const {
  for (uint32_t index = 0; index < token.containers; ++index) {
    Container container{index, std::string(), 0};
    uint32_t flags = 0;
    if (!ContainerName(token.device, index, container.name, flags, false)) continue;
    container.kind = ContainerKind(flags);
    if (onContainer && !onContainer(container)) return;
    for (uint32_t selector = 1; selector <= 2; ++selector) {
      // The selector doubles as the mask of its kind bit: kind 2 skips selector 1 and reads
      // selector 2, kind 3 reads both.
      if (!(container.kind & selector)) continue;
      Bytes der;
      if (!ReadCert(token.device, container.name, selector, der)) {
        if (container.kind != 3) break;  // a pair of kind 3 reads its second certificate anyway
        continue;
      }
      if (onCert && !onCert(container, selector, der)) return;
    }
  }
}

std::vector<CCertificate> HsWalker::CollectCertificates() const {
  std::vector<CCertificate> certificates;
  // The serial and label are not used here, but a token on which either cannot be read is skipped
  // and adds no certificates.
  ForEachToken(Reads::kSerialLabelCount, Close::kWhenEnded, [&](Token& token) {
    WalkContainers(token, nullptr, [&](const Container&, uint32_t, const Bytes& der) {
      CCertificate certificate = DecodeTokenCert(der);
      if (certificate.IsLoaded()) certificates.push_back(certificate);
      return true;
    });
    return kGoOn;
  });
  return certificates;
}

std::string HsWalker::AllCertBase64(const std::string& separator) const {
  std::vector<CCertificate> certificates = CollectCertificates();
  return CertsBase64Text(certificates, separator);
}

std::u16string HsWalker::AllCertGivenInfo(const std::u16string& separator) const {
  std::vector<CCertificate> certificates = CollectCertificates();
  return CertsGivenInfoText(certificates, separator);
}

bool HsWalker::ExistCertSerialNumber(const std::u16string& serial) const {
  for (CCertificate& certificate : CollectCertificates())
    if (CertSerialText(certificate) == serial) return true;
  return false;
}

HsWalker::PinChange HsWalker::ChangeUserPin(const std::u16string& serial, const std::u16string& oldPin,
                                            const std::u16string& newPin, int* retries) const {
  bool matched = false, changed = false;
  // The container count is all this walk needs, so a token with an unreadable serial or label is
  // still searched.
  ForEachToken(Reads::kCount, Close::kWhenEnded, [&](Token& token) {
    WalkContainers(token, nullptr, [&](const Container&, uint32_t, const Bytes& der) {
      CCertificate certificate = DecodeTokenCert(der);
      if (!certificate.IsLoaded() || CertSerialText(certificate) != serial) return true;
      matched = true;
      std::string newAnsi = platform::WideToMultiByte(CP_THREAD_ACP, newPin);
      std::string oldAnsi = platform::WideToMultiByte(CP_THREAD_ACP, oldPin);
      uint32_t count = 0;
      HS_RV rv =
          api_.HSChangeUserPin ? api_.HSChangeUserPin(token.device, oldAnsi.c_str(), newAnsi.c_str(), &count) : 1;
      if (retries) *retries = static_cast<int>(count);
      if (rv == 0) changed = true;
      // Ends the walk of this token at the first match, so a PIN is tried at most once per token
      // even when several containers hold the certificate.
      return false;
    });
    // After a match whose session did not close cleanly, the walk goes on to the next reader. A
    // later match there overwrites retries, but a change already made still counts.
    return matched || changed ? Next::kStopWhenClosed : kGoOn;
  });
  if (changed) return PinChange::kChanged;
  return matched ? PinChange::kRefused : PinChange::kNoCertificate;
}

void HsWalker::WalkEmptyContainers(const EmptyWalk& walk) const {
  for (const std::string& reader : GetReaderList()) {
    HS_HANDLE device = nullptr;
    if (!OpenSession(reader, device, true)) continue;
    uint32_t count = 0;
    if (!api_.HSGetContainerNum || api_.HSGetContainerNum(device, &count) != 0) {
      CloseSession(device, Close::kAlways);
      continue;
    }
    std::vector<std::string> empty;
    for (uint32_t index = 0; index < count; ++index) {
      std::string name;
      uint32_t flags = 0;
      if (!ContainerName(device, index, name, flags, true)) continue;
      int kind = ContainerKind(flags);
      // Kind 1 goes to neither callback: flags 0x3 mean a first key pair only. Kind 0 counts as
      // empty only when both selectors report size 0.
      if (kind >= 2) {
        if (walk.keyPair) walk.keyPair(device, name);
      } else if (kind == 0 && CertSize(device, name, 1) == 0 && CertSize(device, name, 2) == 0) {
        empty.push_back(name);
      }
    }
    // Runs after the index loop has ended, so what it does to the containers cannot shift the
    // indexes being read. Without a callback the walk goes on.
    bool goOn = walk.tokenDone ? walk.tokenDone(device, empty) : true;
    CloseSession(device, goOn ? Close::kWhenEnded : Close::kAlways);
    if (!goOn) return;
  }
}

bool HsWalker::RegisterEvents(void* id) const {
  std::vector<std::string> names;
  // Uses the full reader list, not just the readers holding a token, so an arrival in an empty
  // reader is reported too.
  if (!api_.HSSetDevChgEvent || !ListReaders(names)) return false;
  for (const std::string& name : names)
    if (api_.HSSetDevChgEvent(name.c_str(), &HsEventTable::InsertProc, &HsEventTable::RemoveProc, id, 0) != 0)
      return false;
  return true;
}

}  // namespace deridodazuv
