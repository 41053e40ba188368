// Container commands: create, list, open, delete, information, certificates, extended information.
#include <algorithm>

#include "testing/token/Card.h"

namespace sim_token {

namespace {

constexpr uint16_t SW_CONTAINER_EXISTS = 0x6A8A;
constexpr size_t kMaxContainers = 8;

struct Target {
  ApplicationState* app;
  ContainerState* cont;
};

// Consumes the first four bytes of the data, two for the application ID and two for the container
// ID, so the caller's reader then stands at the command's own fields. The pointers lead into the
// card's state and are borrowed, not owned.
Target target(Card& card, ByteReader& in) {
  ApplicationState& a = card.app(in.be16());
  return {&a, &card.container(a, in.be16())};
}

// Returns the slot itself rather than a copy, so callers can replace or reset the key through it.
// Any nonzero selector means the signature key.
std::shared_ptr<KeyPair>& key_of(ContainerState& c, uint8_t sign) { return sign ? c.sign_key : c.exchange_key; }
Bytes& cert_of(ContainerState& c, uint8_t sign) { return sign ? c.sign_cert : c.exchange_cert; }

void create_container(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  ApplicationState& a = card.app(in.be16());
  std::string name = in.text_rest();
  if (name.empty() || name.size() > 64) throw CardError(SW_WRONG_LENGTH);
  card.require_user(a);
  if (card.container_named(a, name)) throw CardError(SW_CONTAINER_EXISTS);
  // The whole list is counted, hidden containers included.
  if (a.containers.size() >= kMaxContainers) throw CardError(SW_NO_ROOM);
  ContainerState cont;
  // The ID comes from a counter in the application, not from the list size, so deleting a
  // container does not hand its ID to the next one created.
  cont.id = a.next_container_id++;
  cont.name = name;
  put_be16(r.data, cont.id);
  a.containers.push_back(std::move(cont));
}

void open_container(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  ApplicationState& a = card.app(in.be16());
  ContainerState* cont = card.container_named(a, in.text_rest());
  if (!cont) throw CardError(SW_CONTAINER_NOT_FOUND);
  put_be16(r.data, cont->id);
}

void close_container(Card& card, const Command& c, Reply&) {
  ByteReader in(c.data);
  target(card, in);
  in.expect_end();
}

void enum_containers(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  ApplicationState& a = card.app(in.be16());
  in.expect_end();
  for (const ContainerState& cont : a.containers) {
    if (cont.hidden) continue;
    append(r.data, cont.name);
    r.data.push_back(0);
  }
  // A second zero closes the list: "A" and "BC" give A, 0, B, C, 0, 0. With no visible container
  // the answer stays empty, without a lone terminator.
  if (!r.data.empty()) r.data.push_back(0);
}

void delete_container(Card& card, const Command& c, Reply&) {
  ByteReader in(c.data);
  ApplicationState& a = card.app(in.be16());
  ContainerState* cont = card.container_named(a, in.text_rest());
  // A hidden container gets the same status as a missing one, before the login is even checked.
  if (!cont || cont->hidden) throw CardError(SW_CONTAINER_NOT_FOUND);
  card.require_user(a);
  // Copied out because remove_if moves elements while its predicate runs, and cont points into
  // that same list.
  uint16_t id = cont->id;
  // Session keys opened under the container go with it. Both IDs must match, since container IDs
  // are counted per application and can repeat in another one.
  for (auto& slot : card.state().slots)
    if (slot && slot->app == a.id && slot->cont == id) slot.reset();
  a.containers.erase(std::remove_if(a.containers.begin(), a.containers.end(),
                                    [id](const ContainerState& x) { return x.id == id; }),
                     a.containers.end());
}

// Type (0 empty, 1 RSA, 2 SM2), signature key bits (4), exchange key bits (4), two certificate flags.
void get_container_info(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  ApplicationState& a = card.app(in.be16());
  ContainerState* cont = card.container_named(a, in.text_rest());
  if (!cont) throw CardError(SW_CONTAINER_NOT_FOUND);
  // The type is taken from the signature key when there is one, otherwise from the exchange key.
  // With only an SM2 exchange key the answer starts with 2, followed by a zero signature key
  // length.
  const KeyPair* any = cont->sign_key ? cont->sign_key.get() : cont->exchange_key.get();
  r.data.push_back(any ? (any->is_rsa() ? 1 : 2) : 0);
  put_be32(r.data, cont->sign_key ? static_cast<uint32_t>(cont->sign_key->bits()) : 0);
  put_be32(r.data, cont->exchange_key ? static_cast<uint32_t>(cont->exchange_key->bits()) : 0);
  r.data.push_back(cont->sign_cert.empty() ? 0 : 1);
  r.data.push_back(cont->exchange_cert.empty() ? 0 : 1);
}

// First command: app, cont, signature flag, certificate length; the certificate is the chained data.
void import_certificate(Card& card, const Command& c, Reply&) {
  ByteReader in(c.data);
  Target t = target(card, in);
  uint8_t sign = in.u8();
  uint32_t length = in.be32();
  in.expect_end();
  // The announced length must equal what the chain delivered, so an incomplete chain leaves the
  // old certificate in place. Zero is refused because an empty certificate means "none" everywhere
  // else here.
  if (length == 0 || length != c.chained.size()) throw CardError(SW_WRONG_LENGTH);
  card.require_user(*t.app);
  cert_of(*t.cont, sign) = c.chained;
}

// The certificate preceded by its 4-byte length, handed out in pieces.
void export_certificate(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  Target t = target(card, in);
  in.expect_end();
  const Bytes& cert = cert_of(*t.cont, c.p1);
  if (cert.empty()) throw CardError(SW_CERT_NOT_FOUND);
  // A 300-byte certificate gives a 304-byte answer that begins 00 00 01 2C.
  put_be32(r.data, static_cast<uint32_t>(cert.size()));
  append(r.data, cert);
}

void delete_key_pair(Card& card, const Command& c, Reply&) {
  ByteReader in(c.data);
  Target t = target(card, in);
  in.expect_end();
  card.require_user(*t.app);
  if (!key_of(*t.cont, c.p1)) throw CardError(SW_KEY_NOT_FOUND);
  // Only this slot is emptied: the matching certificate and the container's session keys stay.
  key_of(*t.cont, c.p1).reset();
}

void delete_certificate(Card& card, const Command& c, Reply&) {
  ByteReader in(c.data);
  Target t = target(card, in);
  in.expect_end();
  card.require_user(*t.app);
  if (cert_of(*t.cont, c.p1).empty()) throw CardError(SW_CERT_NOT_FOUND);
  cert_of(*t.cont, c.p1).clear();
}

void get_container_ext_info(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  Target t = target(card, in);
  in.expect_end();
  // P1 and P2 together form the record number, high byte first: P1 01 and P2 02 select record
  // 0x0102.
  auto it = t.cont->ext_info.find(static_cast<uint16_t>(c.p1 << 8 | c.p2));
  if (it == t.cont->ext_info.end()) throw CardError(SW_FILE_NOT_FOUND);
  r.data = it->second;
  // Le caps the answer: a 10-byte record read with Le 4 gives its first 4 bytes. A zero Le means
  // no cap.
  if (c.le && r.data.size() > c.le) r.data.resize(c.le);
}

void set_container_ext_info(Card& card, const Command& c, Reply&) {
  ByteReader in(c.data);
  Target t = target(card, in);
  card.require_user(*t.app);
  // Replaces an earlier record of the same number. With nothing after the two IDs an empty record
  // is stored, which get_container_ext_info then finds and answers with no data instead of "not
  // found".
  t.cont->ext_info[static_cast<uint16_t>(c.p1 << 8 | c.p2)] = in.rest();
}

void export_public_key(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  Target t = target(card, in);
  in.expect_end();
  const auto& key = key_of(*t.cont, c.p1);
  if (!key) throw CardError(SW_KEY_NOT_FOUND);
  r.data = key->public_token_form();
}

}  // namespace

// Where P1 is -1 the byte reaches the handler, which uses it as the key or certificate selector or
// as half of a record number. A fixed 0x00 makes CommandTable::find refuse other values with 6A86
// before the handler runs.
void add_container_commands(CommandTable& t) {
  t.add({
      {0x80, 0x40, 0x00, 0x00, "CreateContainer", create_container, false},
      {0x80, 0x42, 0x00, 0x00, "OpenContainer", open_container, false},
      {0x80, 0x44, 0x00, 0x00, "CloseContainer", close_container, false},
      {0x80, 0x46, 0x00, 0x00, "EnumContainers", enum_containers, true},
      {0x80, 0x48, 0x00, 0x00, "DeleteContainer", delete_container, false},
      {0x80, 0x4A, 0x00, 0x00, "GetContainerInfo", get_container_info, false},
      {0x80, 0x4C, 0x00, 0x00, "ImportCertificate", import_certificate, false},
      {0x80, 0x4E, -1, 0x00, "ExportCertificate", export_certificate, true},
      {0xC0, 0x22, -1, 0x00, "DeleteKeyPair", delete_key_pair, false},
      {0xC0, 0x24, -1, 0x00, "DeleteCertificate", delete_certificate, false},
      {0xC0, 0x72, -1, -1, "GetContainerExtInfo", get_container_ext_info, false},
      {0xC0, 0x70, -1, -1, "SetContainerExtInfo", set_container_ext_info, false},
      {0x80, 0x88, -1, 0x00, "ExportPublicKey", export_public_key, false},
  });
}

}  // namespace sim_token
