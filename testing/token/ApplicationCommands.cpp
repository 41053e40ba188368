// Application and file commands.
#include <algorithm>

#include "testing/token/Card.h"

namespace sim_token {

namespace {

// Implements the application and file commands of a simulated token and registers them in its
// command table. A handler takes its fields from the command, changes or reads the card state, and
// reports failure by throwing CardError with a status word. Applications are created, opened and
// deleted by name; opening answers the ID that later commands carry, either in P1 and P2 or at the
// start of the data. File access then goes through the card's rights check. Sizes, IDs and try
// counts are big endian, rights words little endian.
constexpr uint16_t SW_WRONG_OFFSET = 0x6B00;
constexpr size_t kMaxApplications = 16;

// Reads a zero-padded field: text ends at the first zero, or fills the whole width if there is
// none. The caller must already have checked that off + width lies within b.
std::string field_text(const Bytes& b, size_t off, size_t width) {
  auto begin = b.begin() + static_cast<std::ptrdiff_t>(off);
  auto end = std::find(begin, begin + static_cast<std::ptrdiff_t>(width), 0);
  return std::string(begin, end);
}

// Joins the two parameter bytes into an application ID, high byte first: P1 0x01 and P2 0x02 give
// 0x0102.
uint16_t p1p2(const Command& c) { return static_cast<uint16_t>(c.p1 << 8 | c.p2); }

// Each name ends in a zero and one more zero closes the list, so "A" and "B" give 5 bytes. With no
// visible item the answer is empty, without even the closing zero.
template <typename T, typename F>
Bytes name_list(const std::vector<T>& items, F name_of) {
  Bytes out;
  for (const T& item : items) {
    if (item.hidden) continue;
    append(out, name_of(item));
    out.push_back(0);
  }
  if (!out.empty()) out.push_back(0);
  return out;
}

// Record: name (32), admin PIN (16), its tries (4 BE), user PIN (16), its tries (4 BE),
// create-file rights (4 LE), zero (4), optionally four extra bytes.
void create_application(Card& card, const Command& c, Reply&) {
  // The fixed fields add up to 32 + 16 + 4 + 16 + 4 + 4 + 4 = 80; the longer form appends the four
  // bytes kept in ext.
  if (c.data.size() != 80 && c.data.size() != 84) throw CardError(SW_WRONG_LENGTH);
  CardState& s = card.state();
  if (!s.dev_authed) throw CardError(SW_SECURITY_NOT_SATISFIED);
  ApplicationState a;
  a.name = field_text(c.data, 0, 32);
  std::string admin_pin = field_text(c.data, 32, 16), user_pin = field_text(c.data, 52, 16);
  uint32_t admin_tries = get_be32(&c.data[48]), user_tries = get_be32(&c.data[68]);
  // Try counts must be 1 to 15, which also lets them fit the one-byte counters below.
  if (a.name.empty() || admin_pin.empty() || user_pin.empty() || !admin_tries || !user_tries || admin_tries > 15 ||
      user_tries > 15)
    throw CardError(SW_WRONG_DATA);
  if (card.app_named(a.name)) throw CardError(SW_APP_EXISTS);
  // Hidden applications count towards the limit too, as the whole list is measured.
  if (s.applications.size() >= kMaxApplications) throw CardError(SW_NO_ROOM);
  a.admin = PinState{admin_pin, static_cast<uint8_t>(admin_tries), static_cast<uint8_t>(admin_tries), true};
  a.user = PinState{user_pin, static_cast<uint8_t>(user_tries), static_cast<uint8_t>(user_tries), true};
  a.create_file_rights = get_le32(&c.data[72]);
  if (c.data.size() == 84) std::copy(c.data.begin() + 80, c.data.end(), a.ext.begin());
  // The ID comes from a running counter, not from the list position, so deleting one application
  // leaves the IDs of the others unchanged.
  a.id = s.next_app_id++;
  // Done while the application is still a local value, so a throw here leaves the list without a
  // half-built entry.
  card.add_reserved_container(a);
  s.applications.push_back(std::move(a));
}

// Application ID (2 BE), then the creation record; the record's name must be the application's.
// Rewrites the PINs, their retry counts and the create-file rights.
void update_application(Card& card, const Command& c, Reply&) {
  // Two ID bytes plus the 80-byte record. The 84-byte form is not accepted here, so ext keeps its
  // value.
  if (c.data.size() != 82) throw CardError(SW_WRONG_LENGTH);
  CardState& s = card.state();
  if (!s.dev_authed) throw CardError(SW_SECURITY_NOT_SATISFIED);
  ApplicationState& a = card.app(get_be16(&c.data[0]));
  // Cutting off the ID lets the offsets below match those in create_application.
  const Bytes record(c.data.begin() + 2, c.data.end());
  std::string admin_pin = field_text(record, 32, 16), user_pin = field_text(record, 52, 16);
  uint32_t admin_tries = get_be32(&record[48]), user_tries = get_be32(&record[68]);
  if (field_text(record, 0, 32) != a.name || admin_pin.empty() || user_pin.empty() || !admin_tries ||
      !user_tries || admin_tries > 15 || user_tries > 15)
    throw CardError(SW_WRONG_DATA);
  a.admin = PinState{admin_pin, static_cast<uint8_t>(admin_tries), static_cast<uint8_t>(admin_tries), true};
  a.user = PinState{user_pin, static_cast<uint8_t>(user_tries), static_cast<uint8_t>(user_tries), true};
  a.create_file_rights = get_le32(&record[72]);
  // The PINs have just been replaced, so verifications made with the old ones must not carry over.
  a.admin_ok = a.user_ok = false;
}

void enum_applications(Card& card, const Command& c, Reply& r) {
  if (!c.data.empty()) throw CardError(SW_WRONG_LENGTH);
  r.data = name_list(card.state().applications, [](const ApplicationState& a) { return a.name; });
}

void delete_application(Card& card, const Command& c, Reply&) {
  CardState& s = card.state();
  if (!s.dev_authed) throw CardError(SW_SECURITY_NOT_SATISFIED);
  std::string name(c.data.begin(), c.data.end());
  ApplicationState* a = card.app_named(name);
  // A hidden application gets the same answer as a missing one.
  if (!a || a->hidden) throw CardError(SW_APP_NOT_FOUND);
  // Copied because a points into the vector that the erase below rearranges.
  uint16_t id = a->id;
  // Slots tied to the application are released with it; otherwise they would keep an ID that no
  // longer has an application.
  for (auto& slot : s.slots)
    if (slot && slot->app == id) slot.reset();
  s.applications.erase(std::remove_if(s.applications.begin(), s.applications.end(),
                                      [id](const ApplicationState& x) { return x.id == id; }),
                       s.applications.end());
}

// Answer: create-file rights (4 LE), the two PIN try limits, two zero bytes, application ID (2 BE).
void open_application(Card& card, const Command& c, Reply& r) {
  // There is no hidden test here, unlike in delete_application, so a hidden application that the
  // lookup finds can be opened by its name.
  ApplicationState* a = card.app_named(std::string(c.data.begin(), c.data.end()));
  // Tested before the null check, so an empty name answers wrong length and not application not
  // found.
  if (c.data.empty()) throw CardError(SW_WRONG_LENGTH);
  if (!a) throw CardError(SW_APP_NOT_FOUND);
  put_le32(r.data, a->create_file_rights);
  r.data.push_back(a->admin.max_retries);
  r.data.push_back(a->user.max_retries);
  r.data.push_back(0);
  r.data.push_back(0);
  put_be16(r.data, a->id);
}

// Closing only drops both PIN verifications; the application and its files stay, and its ID
// remains valid.
void close_application(Card& card, const Command& c, Reply&) {
  ByteReader in(c.data);
  ApplicationState& a = card.app(in.be16());
  in.expect_end();
  a.admin_ok = a.user_ok = false;
}

// Answer: the four attribute bytes of the creation record (user PIN minimum and maximum length,
// admin PIN minimum and maximum length), then the security state (4 LE): 0x01 admin verified,
// 0x10 user verified, 0 nobody.
void get_app_extended_info(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  ApplicationState& a = card.app(in.be16());
  in.expect_end();
  r.data.insert(r.data.end(), a.ext.begin(), a.ext.end());
  // With both PINs verified the value is 0x11, sent as 11 00 00 00.
  put_le32(r.data, (a.admin_ok ? 0x01u : 0u) | (a.user_ok ? 0x10u : 0u));
}

// Record: name (32), size (4 BE), read rights (4 LE), write rights (4 LE).
void create_file(Card& card, const Command& c, Reply&) {
  ApplicationState& a = card.app(p1p2(c));
  if (c.data.size() != 44) throw CardError(SW_WRONG_LENGTH);
  // Checked before the record's contents are looked at, so a caller without the right learns
  // nothing about existing file names.
  card.require_rights(a, a.create_file_rights);
  FileState f;
  f.name = field_text(c.data, 0, 32);
  uint32_t size = get_be32(&c.data[32]);
  f.read_rights = get_le32(&c.data[36]);
  f.write_rights = get_le32(&c.data[40]);
  if (f.name.empty()) throw CardError(SW_WRONG_DATA);
  // Offsets and lengths travel as 16-bit values in the read and write commands, so a larger file
  // could not be addressed in full.
  if (size > 0xFFFF) throw CardError(SW_NO_ROOM);
  for (const FileState& other : a.files)
    if (other.name == f.name) throw CardError(SW_FILE_EXISTS);
  // The size is fixed here: the file starts as zeros, and writes replace bytes without growing it.
  f.data.assign(size, 0);
  a.files.push_back(std::move(f));
}

// Deleting needs the file's own write rights, not the application's create-file rights.
void delete_file(Card& card, const Command& c, Reply&) {
  ApplicationState& a = card.app(p1p2(c));
  FileState& f = card.file(a, std::string(c.data.begin(), c.data.end()));
  card.require_rights(a, f.write_rights);
  // A copy is needed because f refers to an element that remove_if may overwrite while the names
  // are still being compared.
  std::string name = f.name;
  a.files.erase(std::remove_if(a.files.begin(), a.files.end(), [&](const FileState& x) { return x.name == name; }),
                a.files.end());
}

void enum_files(Card& card, const Command& c, Reply& r) {
  if (!c.data.empty()) throw CardError(SW_WRONG_LENGTH);
  r.data = name_list(card.app(p1p2(c)).files, [](const FileState& f) { return f.name; });
}

void get_file_info(Card& card, const Command& c, Reply& r) {
  ApplicationState& a = card.app(p1p2(c));
  const FileState& f = card.file(a, std::string(c.data.begin(), c.data.end()));
  put_be32(r.data, static_cast<uint32_t>(f.data.size()));
  put_le32(r.data, f.read_rights);
  put_le32(r.data, f.write_rights);
}

// The four bytes are kept once per application, not per file, and each call replaces them.
void set_file_info(Card& card, const Command& c, Reply&) {
  ApplicationState& a = card.app(p1p2(c));
  if (c.data.size() != 4) throw CardError(SW_WRONG_LENGTH);
  std::copy(c.data.begin(), c.data.end(), a.file_info.begin());
}

// The pointers borrow from the card state and hold only until its application or file lists
// change, so a slice is used within one command. The length is the one asked for, not yet cut to
// the file's end.
struct FileSlice {
  ApplicationState* app;
  FileState* file;
  size_t offset;
  size_t length;
};

// Application ID, offset, length (or, for writes, nothing), name length, name.
FileSlice read_slice(Card& card, ByteReader& in, bool with_length) {
  ApplicationState& a = card.app(in.be16());
  size_t offset = in.be16();
  size_t length = with_length ? in.be16() : 0;
  std::string name = in.text(in.be16());
  FileState& f = card.file(a, name);
  // An offset equal to the size is allowed and leaves an empty slice. Refusing larger ones keeps
  // the size minus offset subtraction in the readers from wrapping around.
  if (offset > f.data.size()) throw CardError(SW_WRONG_OFFSET);
  return {&a, &f, offset, length};
}

void read_file(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  FileSlice s = read_slice(card, in, true);
  in.expect_end();
  card.require_rights(*s.app, s.file->read_rights);
  // A read past the end is shortened, not refused: in a 10-byte file, offset 8 and length 5 give 2
  // bytes.
  size_t n = std::min(s.length, s.file->data.size() - s.offset);
  auto begin = s.file->data.begin() + static_cast<std::ptrdiff_t>(s.offset);
  r.data.assign(begin, begin + static_cast<std::ptrdiff_t>(n));
}

void write_file(Card& card, const Command& c, Reply&) {
  ByteReader in(c.data);
  FileSlice s = read_slice(card, in, false);
  Bytes bytes = in.take(in.be16());
  in.expect_end();
  card.require_rights(*s.app, s.file->write_rights);
  // A write that does not fit is refused whole: 3 bytes at offset 8 of a 10-byte file would need
  // 11, so nothing is stored.
  if (s.offset + bytes.size() > s.file->data.size()) throw CardError(SW_NO_ROOM);
  std::copy(bytes.begin(), bytes.end(), s.file->data.begin() + static_cast<std::ptrdiff_t>(s.offset));
}

// The piece is encrypted (read) or decrypted (write) with the session key; PKCS#7 padding on the last piece.
Bytes session_crypt(Card& card, ByteReader& in, bool encrypt, bool last, const Bytes& data) {
  // Takes three IDs from the reader in order: application, container, session key. The container
  // lookup's result is not used, but its ID must be read to reach the session key's.
  ApplicationState& a = card.app(in.be16());
  card.container(a, in.be16());
  SessionKeyState& key = card.session(in.be16());
  const CipherName* row = SymCipher::find(key.alg);
  if (!row) throw CardError(SW_WRONG_DATA);
  return SymCipher::crypt(*row, key.key, {}, encrypt, last, data);
}

void crypt_read_file(Card& card, const Command& c, Reply& r) {
  ByteReader in(c.data);
  FileSlice s = read_slice(card, in, true);
  card.require_rights(*s.app, s.file->read_rights);
  size_t n = std::min(s.length, s.file->data.size() - s.offset);
  auto begin = s.file->data.begin() + static_cast<std::ptrdiff_t>(s.offset);
  // P1 equal to 1 marks the last piece, whose padding makes the answer longer than the slice. The
  // key IDs are read inside this call, so the end of data can be checked only afterwards.
  r.data = session_crypt(card, in, true, c.p1 == 1, Bytes(begin, begin + static_cast<std::ptrdiff_t>(n)));
  in.expect_end();
}

void crypt_write_file(Card& card, const Command& c, Reply&) {
  ByteReader in(c.data);
  FileSlice s = read_slice(card, in, false);
  uint16_t count = in.be16();
  // The three 2-byte key IDs stand between the count and the bytes. They are set aside so that the
  // whole command is parsed before the rights check and the decryption.
  Bytes key_fields = in.take(6);
  Bytes bytes = in.take(count);
  in.expect_end();
  card.require_rights(*s.app, s.file->write_rights);
  ByteReader key_in(key_fields);
  Bytes plain = session_crypt(card, key_in, false, c.p1 == 1, bytes);
  // Measured on the decrypted bytes, since removing the padding can shorten the last piece: 16
  // bytes sent may hold 5 of content and fit where 5 remain.
  if (s.offset + plain.size() > s.file->data.size()) throw CardError(SW_NO_ROOM);
  std::copy(plain.begin(), plain.end(), s.file->data.begin() + static_cast<std::ptrdiff_t>(s.offset));
}

}  // namespace

// The first four columns are class, instruction, P1 and P2. A -1 stands where the parameter
// varies: an application ID across both bytes, or the last-piece mark in P1 for the two Crypt
// commands.
void add_application_commands(CommandTable& t) {
  t.add({
      {0x80, 0x20, 0x00, 0x00, "CreateApplication", create_application, false},
      {0x80, 0x22, 0x00, 0x00, "EnumApplication", enum_applications, true},
      {0x80, 0x24, 0x00, 0x00, "DeleteApplication", delete_application, false},
      {0x80, 0x26, 0x00, 0x00, "OpenApplication", open_application, false},
      {0x80, 0x28, 0x00, 0x00, "CloseApplication", close_application, false},
      {0xC0, 0x60, 0x00, 0x00, "GetAppExtenedInfo", get_app_extended_info, false},
      {0xC0, 0x62, 0x00, 0x00, "UpdateApplication", update_application, false},
      {0x80, 0x30, -1, -1, "CreateFile", create_file, false},
      {0x80, 0x32, -1, -1, "DeleteFile", delete_file, false},
      {0x80, 0x34, -1, -1, "EnumFiles", enum_files, true},
      {0x80, 0x36, -1, -1, "GetFileInfo", get_file_info, false},
      {0x80, 0x38, 0x00, 0x00, "ReadFile", read_file, false},
      {0x80, 0x3A, 0x00, 0x00, "WriteFile", write_file, false},
      {0xC0, 0x50, -1, -1, "SetFileInfo", set_file_info, false},
      {0xC0, 0x54, -1, 0x00, "CryptReadFile", crypt_read_file, false},
      {0xC0, 0x56, -1, 0x00, "CryptWriteFile", crypt_write_file, false},
  });
}

}  // namespace sim_token
