/*
 * Serves framed SCSI requests from a device-node connection and turns them into calls on the
 * shared token. on_message unpacks a frame, records it, has run execute it, and frames status,
 * residue and data as the answer. APDUs and sector ciphering each take two requests: the first
 * does the work and stores the result in a member, the second fetches it. One mutex, lock_, guards
 * the faults, the request record and both stored results.
 */
#include "testing/token/ScsiEndpoint.h"

#include <algorithm>
#include <cstring>

#include "testing/token/Card.h"
#include "testing/token/CardError.h"
#include "testing/token/CardState.h"
#include "testing/token/SymCipher.h"

namespace sim_token {
namespace {

constexpr uint8_t kScsiTag = 'Q';
constexpr size_t kCdb = 16;
// Counts the bytes after the tag: direction, one byte that is not read here, the CDB, the transfer
// length, and four more unread bytes. That makes 26, so data start at message offset 27.
constexpr size_t kRequestHeader = 1 + 1 + kCdb + 4 + 4;
constexpr size_t kSense = 32;
constexpr uint8_t kCheckCondition = 0x02;
constexpr char kVendorText[] = "GMCAPIDFS";

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool vendor_block(const Bytes& cdb, uint8_t operation) {
  return cdb[0] == 0xFE && cdb[1] == operation && std::memcmp(&cdb[2], kVendorText, 9) == 0;
}

// The session key's cipher over whole blocks from a zero IV; empty when the key is unknown or the
// data are not whole blocks. The card is reached directly: only this node's handler uses the token.
Bytes sector_cipher(SimToken& token, uint32_t key_id, bool encrypt, const Bytes& data) {
  // Ids above 0xFFFF are refused before the cast, which would otherwise turn 0x10001 into session
  // 1.
  if (!token.present() || key_id == 0 || key_id > 0xFFFF) return {};
  try {
    SessionKeyState& key = token.card().session(static_cast<uint16_t>(key_id));
    const CipherName* row = SymCipher::find(key.alg);
    if (row == nullptr || row->mac_only || data.empty() || data.size() % row->block != 0) return {};
    return SymCipher::crypt(*row, key.key, Bytes(row->block, 0), encrypt, false, data);
  } catch (const CardError&) {
    return {};
  }
}

}  // namespace

ScsiEndpoint::ScsiEndpoint(const std::string& socket_path, SimToken& token)
    : DeviceNodeServer(socket_path), token_(token) {}

// Stops the server while lock_ and the other members used by on_message still exist; the base
// destructor runs only after they are gone.
ScsiEndpoint::~ScsiEndpoint() { stop(); }

void ScsiEndpoint::set_faults(const ScsiFaults& faults) {
  std::lock_guard<std::mutex> guard(lock_);
  faults_ = faults;
}

std::vector<ScsiRequest> ScsiEndpoint::requests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

size_t ScsiEndpoint::sector_bytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return sector_bytes_;
}

void ScsiEndpoint::on_message(int connection, const Bytes& message) {
  if (message.size() < 1 + kRequestHeader || message[0] != kScsiTag) return;
  ScsiRequest request;
  request.direction = message[1];
  request.cdb.assign(message.begin() + 3, message.begin() + 3 + kCdb);
  request.length = le32(&message[3 + kCdb]);
  request.data.assign(message.begin() + 1 + kRequestHeader, message.end());
  ScsiFaults faults;
  {
    // The scope must end before run, which locks the same non-recursive mutex. The copied faults
    // stay the same for the rest of this answer.
    std::lock_guard<std::mutex> guard(lock_);
    requests_.push_back(request);
    faults = faults_;
  }
  // A silent request is recorded but not run, so the token does not see it.
  if (faults.silent) return;
  Bytes data_in;
  uint8_t status = run(request, &data_in);
  // The forced status replaces only the result: the command has already run, and its data are
  // still returned.
  if (faults.status) status = faults.status;
  if (request.direction != 2) data_in.clear();
  if (data_in.size() > request.length) data_in.resize(request.length);
  // Status, a zero byte, the residue in bytes 2 to 5, then 32 sense bytes left at zero.
  Bytes answer(1 + 1 + 4 + kSense, 0);
  answer[0] = status;
  // The residue is the part of the requested length not delivered: a 36-byte INQUIRY reply to a
  // 512-byte request leaves 476.
  const uint32_t residue = request.direction == 2 ? request.length - static_cast<uint32_t>(data_in.size()) : 0;
  for (int i = 0; i < 4; ++i) answer[2 + i] = static_cast<uint8_t>(residue >> (8 * i));
  answer.insert(answer.end(), data_in.begin(), data_in.end());
  send_message(connection, kScsiTag, answer);
}

uint8_t ScsiEndpoint::run(const ScsiRequest& request, Bytes* data_in) {
  const Bytes& cdb = request.cdb;
  std::lock_guard<std::mutex> guard(lock_);
  if (vendor_block(cdb, 0x01)) {
    const Bytes& d = request.data;
    if (d.size() < 3 || d[0] != 0x12) return kCheckCondition;
    // The APDU length is big-endian: 12 00 05 announces five bytes, so at least eight must be
    // present.
    const size_t n = static_cast<size_t>(d[1]) << 8 | d[2];
    if (3 + n > d.size()) return kCheckCondition;
    const Bytes reply = token_.transmit(Bytes(d.begin() + 3, d.begin() + 3 + n));
    if (reply.empty()) return kCheckCondition;  // the token is out
    pending_reply_ = {0x12, static_cast<uint8_t>(reply.size() >> 8), static_cast<uint8_t>(reply.size() & 0xFF)};
    pending_reply_.insert(pending_reply_.end(), reply.begin(), reply.end());
    return 0;
  }
  if (vendor_block(cdb, 0x02)) {
    *data_in = pending_reply_;
    if (faults_.wrong_tag) (*data_in)[0] = 0x13;
    if (faults_.short_reply) data_in->resize(4);
    // Seven bytes are the three-byte header and four of payload, while the header claims nine.
    if (faults_.length_beyond && data_in->size() >= 3) {
      data_in->resize(7);
      (*data_in)[1] = 0;
      (*data_in)[2] = 9;
    }
    return 0;
  }
  switch (cdb[0]) {
    case 0xF9:
      // Little-endian, so the default 32768 is sent as 00 80 00 00.
      for (int i = 0; i < 4; ++i) data_in->push_back(static_cast<uint8_t>(faults_.max_transfer >> (8 * i)));
      return 0;
    case 0xFB:
      return 0;
    case 0xFF:
      if (cdb[1] == 0x01) {
        const uint32_t key = le32(&cdb[3]);
        const size_t n = cdb[7] | static_cast<size_t>(cdb[8]) << 8;
        if (n > request.data.size()) return kCheckCondition;
        // The whole transfer is ciphered (it is a multiple of the sector size); the host takes n bytes.
        Bytes out = sector_cipher(token_, key, cdb[2] == 1, request.data);
        // A refused cipher call yields no bytes, which cannot match a non-empty transfer; the
        // earlier sector_reply_ is then kept.
        if (out.size() != request.data.size()) return kCheckCondition;
        sector_bytes_ += n;
        sector_reply_ = out;
        return 0;
      }
      if (cdb[1] == 0x02) {
        *data_in = sector_reply_;
        return 0;
      }
      return kCheckCondition;
    case 0x12: {
      Bytes inquiry(36, ' ');
      inquiry[0] = faults_.gone_inquiry ? 0x00 : 0x05;
      inquiry[1] = 0x80;
      inquiry[2] = 0x02;
      inquiry[3] = 0x02;
      // INQUIRY's additional length counts the bytes after the fifth: 36 - 5 = 31.
      inquiry[4] = 31;
      *data_in = inquiry;
      return 0;
    }
    default:
      return kCheckCondition;
  }
}

}  // namespace sim_token
