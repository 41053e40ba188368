/*
 * Builds a card's state from a profile and runs command APDUs against it. A parsed command is
 * matched to a table row, then fetches the next piece of a long answer, is stored as part of a
 * chain, or reaches the row's handler, which is given this card to work on. Refusals are thrown as
 * CardError and become a two-byte status in process. Chain and piece fields carry over from one
 * command to the next, so the order of commands matters.
 */
#include "testing/token/Card.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>

#include "testing/token/CommandApdu.h"

namespace sim_token {

namespace {

Bytes with_sw(Bytes data, uint16_t sw) {
  put_be16(data, sw);
  return data;
}

void put_text(Bytes& record, size_t offset, size_t width, const std::string& text) {
  // Short text relies on the field being zeroed beforehand; text that fills the width has no
  // terminator.
  std::memcpy(&record[offset], text.data(), std::min(width, text.size()));
}

// Preloaded keys come from a process-wide pool, so loading a profile again reuses its keys
// instead of generating new RSA keys each time. Keys are immutable and may be shared.
std::shared_ptr<KeyPair> make_key(const std::string& kind, std::map<std::string, size_t>& used) {
  if (kind.empty()) return nullptr;
  if (kind.rfind("file:", 0) == 0) return KeyPair::load_private_key(kind.substr(5));
  static std::mutex mutex;
  static std::map<std::string, std::vector<std::shared_ptr<KeyPair>>> pool;
  std::lock_guard<std::mutex> lock(mutex);
  auto& keys = pool[kind];
  // The count starts afresh with each load: the second "rsa2048" of a profile takes pool entry 1,
  // and the next load takes entries 0 and 1 again.
  size_t index = used[kind]++;
  while (keys.size() <= index) {
    if (kind == "rsa1024") keys.push_back(KeyPair::generate_rsa(1024));
    else if (kind == "rsa2048") keys.push_back(KeyPair::generate_rsa(2048));
    else keys.push_back(KeyPair::generate_sm2());
  }
  return keys[index];
}

}  // namespace

Card::Card(const Profile& profile) : profile_(profile) { load(profile); }

void Card::load(const Profile& p) {
  Bytes& r = state_.record;
  r.assign(288, 0);
  // The version is stored twice, high byte first: 0x0102 becomes 01 02 01 02.
  r[0] = r[2] = static_cast<uint8_t>(p.version >> 8);
  r[1] = r[3] = static_cast<uint8_t>(p.version);
  put_text(r, 4, 64, p.manufacturer);
  put_text(r, 68, 64, p.issuer);
  put_text(r, 132, 32, p.label);
  put_text(r, 164, 32, p.serial);
  r[196] = p.hardware_major;
  r[197] = p.hardware_minor;
  r[198] = p.firmware_major;
  r[199] = p.firmware_minor;
  auto be32_at = [&r](size_t off, uint32_t v) { for (int i = 0; i < 4; ++i) r[off + i] = static_cast<uint8_t>(v >> (24 - 8 * i)); };
  auto be16_at = [&r](size_t off, uint16_t v) { r[off] = static_cast<uint8_t>(v >> 8); r[off + 1] = static_cast<uint8_t>(v); };
  be32_at(200, p.sym_caps);
  be32_at(204, p.asym_caps);
  be32_at(208, p.hash_caps);
  be32_at(212, p.dev_auth_alg);
  be32_at(216, p.total_space);
  be32_at(220, p.total_space / 2);
  be16_at(224, p.buffer_size);
  be16_at(226, p.caps);
  be16_at(228, p.caps2);

  state_.oem.assign(256, 0xFF);
  // The first half stays 0xFF. Text is held to 127 of the 128 bytes, so a zero always ends it.
  if (!p.oem_text.empty()) {
    std::fill(state_.oem.begin() + 128, state_.oem.end(), 0);
    put_text(state_.oem, 128, 127, p.oem_text);
  }
  state_.hw_serial = p.hw_serial;
  state_.dev_auth_key = p.dev_auth_key;
  state_.dev_auth_max = state_.dev_auth_remaining = p.dev_auth_retries;
  state_.slots.clear();
  state_.slots.resize(p.session_slots);
  state_.finger_script.assign(p.finger_script.begin(), p.finger_script.end());

  std::map<std::string, size_t> used;
  for (const ApplicationProfile& ap : p.applications) {
    ApplicationState a;
    a.id = state_.next_app_id++;
    a.name = ap.name;
    a.admin = PinState{ap.admin_pin, ap.admin_retries, ap.admin_retries, true};
    a.user = PinState{ap.user_pin, ap.user_retries, ap.user_retries, true};
    a.create_file_rights = ap.create_file_rights;
    for (const FileProfile& fp : ap.files) {
      FileState f;
      f.name = fp.name;
      // The larger size wins: size 100 with 20 bytes of content leaves 80 zeros, while size 16
      // grows to 20.
      f.data.assign(std::max<size_t>(fp.size, fp.content.size()), 0);
      f.read_rights = fp.read_rights;
      f.write_rights = fp.write_rights;
      std::copy(fp.content.begin(), fp.content.end(), f.data.begin());
      a.files.push_back(std::move(f));
    }
    for (const ContainerProfile& cp : ap.containers) {
      ContainerState c;
      c.id = a.next_container_id++;
      c.name = cp.name;
      c.sign_key = make_key(cp.sign_key, used);
      c.exchange_key = make_key(cp.exchange_key, used);
      if (cp.sign_cert && c.sign_key) c.sign_cert = c.sign_key->self_signed_certificate(cp.name + " sign");
      if (cp.exchange_cert && c.exchange_key) c.exchange_cert = c.exchange_key->self_signed_certificate(cp.name + " exchange");
      // A certificate file replaces the self-signed one and needs no key in the container.
      if (!cp.sign_cert_file.empty()) c.sign_cert = KeyPair::load_certificate(cp.sign_cert_file);
      if (!cp.exchange_cert_file.empty()) c.exchange_cert = KeyPair::load_certificate(cp.exchange_cert_file);
      a.containers.push_back(std::move(c));
    }
    add_reserved_container(a);
    state_.applications.push_back(std::move(a));
  }
  add_reserved_application();
}

void Card::add_reserved_application() {
  if (!profile_.reserved_objects) return;
  ApplicationState reserved;
  // Takes the next free number after the profile's applications, so after two of them it gets ID
  // 3.
  reserved.id = state_.next_app_id++;
  reserved.name = reserved_name();
  reserved.hidden = true;
  add_reserved_container(reserved);
  state_.applications.push_back(std::move(reserved));
}

void Card::add_reserved_container(ApplicationState& app) const {
  if (!profile_.reserved_objects) return;
  ContainerState c;
  c.id = kReservedContainerId;
  c.name = reserved_name();
  c.hidden = true;
  app.containers.push_back(std::move(c));
}

// Read from the device record, not the profile, so a changed record counts. A buffer of 1024 gives
// 992.
size_t Card::max_data() const { return static_cast<size_t>(get_be16(&state_.record[224])) - 32; }

// Retry counters, applications and files are kept, so a used-up PIN counter stays used up after a
// power cycle.
void Card::reset() {
  for (ApplicationState& a : state_.applications) a.admin_ok = a.user_ok = false;
  state_.dev_authed = false;
  state_.challenge.reset();
  for (auto& slot : state_.slots) slot.reset();
  state_.digest = DigestState{};
  state_.confirm_pending = 0;
  chain_open_ = pieces_open_ = false;
}

std::string Card::command_name(const Bytes& raw) const {
  if (raw.size() < 4) return "";
  uint16_t sw = 0;
  // The mask drops the chaining bit, so each part of a chain has the name of the whole command.
  const CommandRow* row = CommandTable::standard().find(raw[0] & 0xEF, raw[1], raw[2], raw[3], &sw);
  return row ? row->name : "";
}

Bytes Card::process(const Bytes& raw) {
  try {
    return dispatch(CommandApdu::parse(raw));
  } catch (const CardError& e) {
    // A failed command ends the chain, so later parts cannot join data left from it.
    chain_open_ = false;
    return with_sw({}, e.sw);
  } catch (const std::exception&) {
    chain_open_ = false;
    return with_sw({}, 0x6F00);
  }
}

Bytes Card::next_piece() {
  // With a chunk of 100, an answer of 250 bytes goes out as 100, 100 and 50, the last with SW_OK.
  // An empty answer is a bare SW_OK.
  size_t n = std::min(pieces_left_.size(), profile_.list_chunk);
  Bytes piece(pieces_left_.begin(), pieces_left_.begin() + static_cast<std::ptrdiff_t>(n));
  pieces_left_.erase(pieces_left_.begin(), pieces_left_.begin() + static_cast<std::ptrdiff_t>(n));
  if (pieces_left_.empty()) {
    pieces_open_ = false;
    return with_sw(piece, SW_OK);
  }
  return with_sw(piece, SW_MORE_DATA);
}

Bytes Card::dispatch(const CommandApdu& apdu) {
  uint16_t sw = 0;
  const uint8_t cla = apdu.cla & 0xEF;
  const bool chaining = apdu.cla & 0x10;
  const CommandRow* row = CommandTable::standard().find(cla, apdu.ins, apdu.p1, apdu.p2, &sw);
  if (!row) {
    chain_open_ = pieces_open_ = false;
    return with_sw({}, sw);
  }

  // The data is part of the key but Le is not, so a repeat may ask for another length and still
  // get the next piece.
  Bytes key{cla, apdu.ins, apdu.p1, apdu.p2};
  append(key, apdu.data);
  if (row->paged && pieces_open_ && key == pieces_command_) return next_piece();
  // Any other command gives up the pieces left, and repeating the listing then runs its handler
  // again.
  pieces_open_ = false;

  // The class byte is compared without the chaining bit, since the last part of a chain lacks it.
  // A different header drops the open chain and is handled as a command of its own.
  const bool continues = chain_open_ && chain_cla_ == cla && chain_ins_ == apdu.ins && chain_p1_ == apdu.p1 &&
                         chain_p2_ == apdu.p2;
  Command cmd;
  cmd.cla = cla;
  cmd.ins = apdu.ins;
  cmd.p1 = apdu.p1;
  cmd.p2 = apdu.p2;
  cmd.le = apdu.le;
  if (continues) {
    append(chain_body_, apdu.data);
    if (chaining) return with_sw({}, SW_OK);
    // The handler gets the first part apart from the rest: parts A, B and C arrive as data A and
    // chained BC.
    cmd.data = std::move(chain_head_);
    cmd.chained = std::move(chain_body_);
    chain_open_ = false;
  } else if (chaining) {
    chain_open_ = true;
    chain_cla_ = cla;
    chain_ins_ = apdu.ins;
    chain_p1_ = apdu.p1;
    chain_p2_ = apdu.p2;
    chain_head_ = apdu.data;
    chain_body_.clear();
    return with_sw({}, SW_OK);
  } else {
    chain_open_ = false;
    cmd.data = apdu.data;
  }

  Reply reply;
  row->handler(*this, cmd, reply);
  // Only successful answers of paged rows are cut; errors go out whole.
  if (reply.sw != SW_OK || !row->paged) return with_sw(std::move(reply.data), reply.sw);
  pieces_open_ = true;
  pieces_command_ = std::move(key);
  pieces_left_ = std::move(reply.data);
  return next_piece();
}

ApplicationState& Card::app(uint16_t id) {
  for (ApplicationState& a : state_.applications)
    if (a.id == id) return a;
  throw CardError(SW_APP_NOT_FOUND);
}

ApplicationState* Card::app_named(const std::string& name) {
  for (ApplicationState& a : state_.applications)
    if (a.name == name) return &a;
  return nullptr;
}

ContainerState& Card::container(ApplicationState& a, uint16_t id) {
  for (ContainerState& c : a.containers)
    if (c.id == id) return c;
  throw CardError(SW_CONTAINER_NOT_FOUND);
}

ContainerState* Card::container_named(ApplicationState& a, const std::string& name) {
  for (ContainerState& c : a.containers)
    if (c.name == name) return &c;
  return nullptr;
}

FileState& Card::file(ApplicationState& a, const std::string& name) {
  for (FileState& f : a.files)
    if (f.name == name) return f;
  throw CardError(SW_FILE_NOT_FOUND);
}

SessionKeyState& Card::session(uint16_t id) {
  // IDs count from 1, so ID 1 is slot 0, and a freed slot is refused like an unknown ID.
  if (id == 0 || id > state_.slots.size() || !state_.slots[id - 1]) throw CardError(SW_KEY_NOT_FOUND);
  return *state_.slots[id - 1];
}

uint16_t Card::add_session(uint16_t app_id, uint16_t cont, uint32_t alg, const Bytes& key) {
  // The lowest free slot is taken, so IDs are reused: with 1 and 3 in use, the new key gets 2.
  for (size_t i = 0; i < state_.slots.size(); ++i) {
    if (state_.slots[i]) continue;
    auto s = std::make_unique<SessionKeyState>();
    s->id = static_cast<uint16_t>(i + 1);
    s->app = app_id;
    s->cont = cont;
    s->alg = alg;
    s->key = key;
    state_.slots[i] = std::move(s);
    return static_cast<uint16_t>(i + 1);
  }
  throw CardError(SW_NO_ROOM);
}

void Card::require_user(const ApplicationState& a) const {
  if (!a.user_ok) throw CardError(SW_SECURITY_NOT_SATISFIED);
}

void Card::require_rights(const ApplicationState& a, uint32_t rights) const {
  // Only the low byte counts. 0xFF lets anyone in, 0x11 takes either login, and 0 refuses
  // everyone.
  rights &= 0xFF;
  if (rights == 0xFF) return;
  if ((rights & 0x01) && a.admin_ok) return;
  if ((rights & 0x10) && a.user_ok) return;
  throw CardError(SW_SECURITY_NOT_SATISFIED);
}

Bytes Card::take_challenge() {
  if (!state_.challenge) throw CardError(SW_CONDITIONS_NOT_SATISFIED);
  Bytes block = *state_.challenge;
  // Cleared before the caller checks anything, so a failed attempt uses up the challenge too.
  state_.challenge.reset();
  // Zeros fill the block to 16 bytes, so an 8-byte challenge is followed by eight zeros.
  block.resize(16, 0);
  return block;
}

}  // namespace sim_token
