// Walks the tokens of a loaded HS library for both HS back-ends: the reader list, device sessions,
// the container walk with the kinds of its flags, the certificate list, the PIN change by
// certificate serial, the walk over empty containers and the event registration. Every read goes
// into a fixed buffer and is taken within that buffer only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "certificate/object/Certificate.h"
#include "deridodazuv/hs/HsEntryPoints.h"

namespace deridodazuv {

class HsWalker {
 public:
  using Bytes = std::vector<unsigned char>;

  static constexpr size_t kSerialSize = 8;
  static constexpr uint32_t kLabelRoom = 64;
  static constexpr uint32_t kNameRoom = 128;
  static constexpr uint32_t kCertRoom = 4096;
  // A reader list reported larger than this counts as unreadable.
  static constexpr uint32_t kReaderListRoom = 64 * 1024;

  // Kind of a container: bit 0 key pair 1 present (selector 1), bit 1 key pair 2 (selector 2).
  static int ContainerKind(uint32_t flags);

  // A token in a session, with what was read of it.
  struct Token {
    HS_HANDLE device = nullptr;
    uint8_t serial[kSerialSize] = {};
    std::string serialHex;  // 16 upper-case hex digits
    std::string label;
    uint32_t containers = 0;
  };
  struct Container {
    uint32_t index;
    std::string name;
    int kind;
  };

  // What a token walk reads before its visit; a failed read skips the token.
  enum class Reads { kCount, kSerial, kSerialLabel, kSerialLabelCount };
  // What a visit asks for after it: the next token, stop, or stop when the session closed cleanly.
  enum class Next { kGoOn, kStop, kStopWhenClosed };
  // How a session that did its work ends: HSEndTransaction, then HSDisconnectDev always or only
  // when the transaction ended.
  enum class Close { kAlways, kWhenEnded };

  explicit HsWalker(const HsEntryPoints& api) : api_(api) {}

  // The names of the reader list; false when it cannot be read.
  bool ListReaders(std::vector<std::string>& names) const;
  // The readers whose state is exactly "present"; a reader whose state cannot be read counts as empty.
  std::vector<std::string> GetReaderList() const;

  // Connects and begins the transaction; false (disconnected) when either fails.
  bool OpenSession(const std::string& reader, HS_HANDLE& device, bool endFirst = false) const;
  // Ends the transaction and disconnects by the rule; true when both calls answered 0.
  bool CloseSession(HS_HANDLE device, Close close) const;

  // A session on every token in reader order; visit runs after the reads.
  void ForEachToken(Reads reads, Close close, const std::function<Next(Token&)>& visit) const;

  // Each container of the token: onContainer, then each certificate read in selector order; either
  // returning false ends the walk. A failed name read skips the container; a failed read of a kind
  // 1 or 2 certificate skips its container.
  using ContainerStep = std::function<bool(const Container&)>;
  using CertStep = std::function<bool(const Container&, uint32_t selector, const Bytes&)>;
  void WalkContainers(const Token& token, const ContainerStep& onContainer, const CertStep& onCert) const;

  // The certificate of a container into the fixed buffer; false when the read fails.
  bool ReadCert(HS_HANDLE device, const std::string& container, uint32_t selector, Bytes& der) const;
  // The certificate size the library reports for a selector (0: none).
  uint32_t CertSize(HS_HANDLE device, const std::string& container, uint32_t selector) const;

  // The parsed certificates of every token, in reader, container and selector order.
  std::vector<CCertificate> CollectCertificates() const;
  // The texts of that list.
  std::string AllCertBase64(const std::string& separator) const;
  std::u16string AllCertGivenInfo(const std::u16string& separator) const;
  // True when a certificate's upper-case hex serial equals serial exactly.
  bool ExistCertSerialNumber(const std::u16string& serial) const;

  enum class PinChange { kNoCertificate, kRefused, kChanged };
  // HSChangeUserPin on the token holding a certificate with serial (upper-case hex); the PINs go in
  // the thread's ANSI code page and retries receives the library's count whatever the result.
  PinChange ChangeUserPin(const std::u16string& serial, const std::u16string& oldPin, const std::u16string& newPin,
                          int* retries) const;

  // The walk over containers without certificates: the device, the containers of kind 2 or 3 as
  // they come, and the empty ones at the end of each token.
  struct EmptyWalk {
    std::function<void(HS_HANDLE device, const std::string& name)> keyPair;
    // false stops the reader walk; the session then ends with HSDisconnectDev whatever happens.
    std::function<bool(HS_HANDLE device, const std::vector<std::string>& empty)> tokenDone;
  };
  void WalkEmptyContainers(const EmptyWalk& walk) const;

  // HSSetDevChgEvent for every listed reader with the table's procedures and id; false at the
  // first failure (the readers before it stay registered).
  bool RegisterEvents(void* id) const;

 private:
  bool ReadTokenFields(Reads reads, Token& token) const;
  bool ContainerName(HS_HANDLE device, uint32_t index, std::string& name, uint32_t& flags, bool retry) const;

  const HsEntryPoints& api_;
};

}  // namespace deridodazuv
