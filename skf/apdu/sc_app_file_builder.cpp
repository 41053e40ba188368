/*
 * Builds the application, file, container, certificate and random-number commands. A builder picks
 * a row of kRows by its row_id, puts its arguments into P1 P2, an apdu_work_buffer or both, and
 * lets new_command create the object; with_le then adds the expected reply length where there is
 * one. Range errors, a work buffer that overflows and missing source bytes all end as a null
 * pointer, which the helpers pass on. The builders share no state beyond the constant table.
 * Limits on total length are left to sc_apdu::serialize.
 */
#include "skf/apdu/sc_app_file_builder.h"

#include "skf/apdu/apdu_work_buffer.h"
#include "skf/apdu/command_row.h"

namespace {

// Each value is an index into kRows, so both lists must keep the same order, with kRowCount last.
enum row_id {
  kCreateApplication,
  kEnumApplication,
  kDeleteApplication,
  kOpenApplication,
  kCloseApplication,
  kGetAppExtenedInfo,
  kCreateFile,
  kDeleteFile,
  kEnumFiles,
  kGetFileInfo,
  kReadFile,
  kWriteFile,
  kSetFileInfo,
  kCreateContainer,
  kOpenContainer,
  kCloseContainer,
  kEnumContainers,
  kDeleteContainer,
  kGetContainerInfo,
  kImportCertificate,
  kExportCertificate,
  kGenRandom,
  kSetvFSCursor,
  kGetContainerExtInfo,
  kSetContainerExtInfo,
  kCryptReadFile,
  kCryptWriteFile,
  kRowCount
};

// P1 P2 of 0 where the command takes them from its arguments.
const command_row kRows[] = {
    {"CreateApplication", 0x80, 0x20, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"EnumApplication", 0x80, 0x22, 0x00, 0x00, SC_CASE_2_EXT, 0},
    {"DeleteApplication", 0x80, 0x24, 0x00, 0x00, SC_CASE_3_EXT, 10000},
    {"OpenApplication", 0x80, 0x26, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"CloseApplication", 0x80, 0x28, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"GetAppExtenedInfo", 0xC0, 0x60, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"CreateFile", 0x80, 0x30, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"DeleteFile", 0x80, 0x32, 0x00, 0x00, SC_CASE_3_EXT, 10000},
    {"EnumFiles", 0x80, 0x34, 0x00, 0x00, SC_CASE_2_EXT, 0},
    {"GetFileInfo", 0x80, 0x36, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"ReadFile", 0x80, 0x38, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"WriteFile", 0x80, 0x3A, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"SetFileInfo", 0xC0, 0x50, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"CreateContainer", 0x80, 0x40, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"OpenContainer", 0x80, 0x42, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"CloseContainer", 0x80, 0x44, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"EnumContainers", 0x80, 0x46, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"DeleteContainer", 0x80, 0x48, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"GetContainerInfo", 0x80, 0x4A, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"ImportCertificate", 0x80, 0x4C, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"ExportCertificate", 0x80, 0x4E, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"GenRandom", 0x80, 0x50, 0x00, 0x00, SC_CASE_2_EXT, 0},
    {"SetvFSCursor", 0xC0, 0x52, 0x00, 0x00, SC_CASE_1, 0},
    {"GetContainerExtInfo", 0xC0, 0x72, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"SetContainerExtInfo", 0xC0, 0x70, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"CryptReadFile", 0xC0, 0x54, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"CryptWriteFile", 0xC0, 0x56, 0x00, 0x00, SC_CASE_3_EXT, 0},
};
// Catches a missing or extra row, but not two rows in the wrong order.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kRowCount, "one row per command");

// Bounds the name as well: after a two-byte application ID, 126 characters fit, and a longer name
// gives a null command.
constexpr size_t kWork = 128;
// CryptReadFile adds 14 bytes around the name, which leaves 242 for the name itself.
constexpr size_t kCryptReadWork = 256;
// Room for everything but the file bytes in CryptWriteFile. The fixed fields take 14, so the name
// may again have 242 characters.
constexpr size_t kCryptWriteExtra = 256;

const command_row& row(row_id id) { return kRows[id]; }

// hi and lo split a 16-bit value over P1 and P2: 0x1234 gives 0x12 and 0x34. Bits above the low 16
// are dropped.
ULONG hi(ULONG v) { return (v >> 8) & 0xFF; }
ULONG lo(ULONG v) { return v & 0xFF; }

// Offsets and byte counts of the file commands are 16-bit fields.
bool fits_u16(ULONG v) { return v <= 0xFFFF; }

// Header only, P1 P2 from the row.
sc_apdu_ptr bare(row_id id) { return new_command(row(id)); }

// The text as the whole data field, passed through without a work buffer.
sc_apdu_ptr name_only(row_id id, ULONG p1, ULONG p2, const char* name) {
  // A null name has length 0 and is accepted here as no data. For a case 3 or 4 row, serialize
  // then refuses the command, because those cases need data.
  return new_command(row(id), p1, p2, reinterpret_cast<const BYTE*>(name), text_length(name));
}

// Application ID followed by the name text, in the 128-byte work buffer.
sc_apdu_ptr app_and_name(row_id id, ULONG app_id, const char* name, LONG le) {
  apdu_work_buffer data(kWork);
  data.u16(app_id).text(name);
  sc_apdu_ptr apdu = new_command(row(id), 0, 0, data);
  // new_command gives null when the name did not fit, so Le is set only on a real object.
  if (apdu) apdu->set_le(le);
  return apdu;
}

// Leaves Le at 0. A case 3 row requires that; in an extended case 4 row it is sent as 00 00, the
// same bytes as for 65536.
sc_apdu_ptr app_only(row_id id, ULONG app_id) {
  apdu_work_buffer data(kWork);
  data.u16(app_id);
  return new_command(row(id), 0, 0, data);
}

sc_apdu_ptr with_le(sc_apdu_ptr apdu, ULONG le) {
  // LONG is signed, so a larger value could turn negative. The clamped value is still far above
  // MAX_EXTENDED_LE, so serialize refuses the command instead of sending a changed length.
  if (apdu) apdu->set_le(static_cast<LONG>(le > 0x7FFFFFFFu ? 0x7FFFFFFFu : le));
  return apdu;
}

}  // namespace

std::vector<BYTE> sc_app_file_builder::application_record(const char* name, const char* admin_pin,
                                                          ULONG admin_retry, const char* user_pin,
                                                          ULONG user_retry, ULONG create_rights,
                                                          const BYTE* attributes) {
  // The fields below add up to 32 + 16 + 4 + 16 + 4 + 4 + 4 = 80 bytes, or 84 with the attributes.
  const size_t size = attributes ? APPLICATION_RECORD_EX_SIZE : APPLICATION_RECORD_SIZE;
  apdu_work_buffer record(size);
  // Fixed widths keep each field at a constant offset. A 20-character PIN is cut to 16, and one of
  // exactly 16 has no zero after it. The retry counts are big-endian but the rights little-endian,
  // so u32 and u32le must not be swapped.
  record.padded(reinterpret_cast<const BYTE*>(name), text_length(name), 32)
      .padded(reinterpret_cast<const BYTE*>(admin_pin), text_length(admin_pin), 16)
      .u32(admin_retry)
      .padded(reinterpret_cast<const BYTE*>(user_pin), text_length(user_pin), 16)
      .u32(user_retry)
      .u32le(create_rights)
      .u32(0);
  // Reads exactly four bytes, so attributes must point to at least that many.
  if (attributes) record.bytes(attributes, 4);
  return std::vector<BYTE>(record.data(), record.data() + record.size());
}

std::vector<BYTE> sc_app_file_builder::file_record(const char* name, ULONG size, ULONG read_rights,
                                                   ULONG write_rights) {
  // The fields take 32 + 4 + 4 + 4 = 44 bytes. As in the application record, the rights are
  // little-endian while the size is big-endian.
  apdu_work_buffer record(FILE_RECORD_SIZE);
  record.padded(reinterpret_cast<const BYTE*>(name), text_length(name), 32)
      .u32(size)
      .u32le(read_rights)
      .u32le(write_rights);
  return std::vector<BYTE>(record.data(), record.data() + record.size());
}

sc_apdu_ptr sc_app_file_builder::CreateApplication(const BYTE* record, ULONG length) {
  // The record goes in as the whole data field, without the work buffer's 128-byte limit;
  // application_record produces this layout.
  return new_command(row(kCreateApplication), 0, 0, record, length);
}

sc_apdu_ptr sc_app_file_builder::EnumApplication() { return bare(kEnumApplication); }

sc_apdu_ptr sc_app_file_builder::DeleteApplication(const char* name) {
  return name_only(kDeleteApplication, 0, 0, name);
}

sc_apdu_ptr sc_app_file_builder::OpenApplication(const char* name) {
  // The expected reply is 10 bytes. with_le takes over the object and hands it back, null
  // included.
  return with_le(name_only(kOpenApplication, 0, 0, name), 10);
}

sc_apdu_ptr sc_app_file_builder::CloseApplication(ULONG app_id) {
  return app_only(kCloseApplication, app_id);
}

sc_apdu_ptr sc_app_file_builder::GetAppExtenedInfo(ULONG app_id) {
  return app_only(kGetAppExtenedInfo, app_id);
}

sc_apdu_ptr sc_app_file_builder::CreateFile(ULONG app_id, const BYTE* record, ULONG length) {
  // The application ID travels in P1 P2 here, so the data field holds the record alone.
  return new_command(row(kCreateFile), hi(app_id), lo(app_id), record, length);
}

sc_apdu_ptr sc_app_file_builder::DeleteFile(ULONG app_id, const char* name) {
  return name_only(kDeleteFile, hi(app_id), lo(app_id), name);
}

sc_apdu_ptr sc_app_file_builder::EnumFiles(ULONG app_id) {
  return new_command(row(kEnumFiles), hi(app_id), lo(app_id));
}

sc_apdu_ptr sc_app_file_builder::GetFileInfo(ULONG app_id, const char* name) {
  return with_le(name_only(kGetFileInfo, hi(app_id), lo(app_id), name), 12);
}

sc_apdu_ptr sc_app_file_builder::ReadFile(ULONG app_id, ULONG offset, ULONG length,
                                          const char* name) {
  // u16 keeps only the low 16 bits, so without this test an offset of 0x10000 would silently
  // become 0.
  if (!fits_u16(offset) || !fits_u16(length)) return nullptr;
  apdu_work_buffer data(kWork);
  // Application 1, offset 0x100, length 0x20 and the name "ab" give 00 01 01 00 00 20 00 02 61 62.
  data.u16(app_id).u16(offset).u16(length).counted_text(name);
  // The requested length is sent twice, in the data field and as Le.
  return with_le(new_command(row(kReadFile), 0, 0, data), length);
}

sc_apdu_ptr sc_app_file_builder::WriteFile(ULONG app_id, ULONG offset, const char* name,
                                           const BYTE* bytes, ULONG count) {
  if (!fits_u16(offset) || !fits_u16(count)) return nullptr;
  // The buffer grows with the content, so kWork has to cover only the name and 8 bytes of fields.
  // The total must still stay within 65535 for serialize: with a 10-character name, at most 65517
  // file bytes can go in one command.
  apdu_work_buffer data(static_cast<size_t>(count) + kWork);
  data.u16(app_id).u16(offset).counted_text(name).u16(count).bytes(bytes, count);
  return new_command(row(kWriteFile), 0, 0, data);
}

sc_apdu_ptr sc_app_file_builder::SetFileInfo(ULONG app_id, const char* /*name*/,
                                             const BYTE* info, ULONG length) {
  return new_command(row(kSetFileInfo), hi(app_id), lo(app_id), info, length);
}

sc_apdu_ptr sc_app_file_builder::CreateContainer(ULONG app_id, const char* name) {
  return app_and_name(kCreateContainer, app_id, name, 2);
}

sc_apdu_ptr sc_app_file_builder::OpenContainer(ULONG app_id, const char* name) {
  return app_and_name(kOpenContainer, app_id, name, 2);
}

sc_apdu_ptr sc_app_file_builder::CloseContainer(ULONG app_id, ULONG cont_id) {
  apdu_work_buffer data(kWork);
  data.u16(app_id).u16(cont_id);
  return new_command(row(kCloseContainer), 0, 0, data);
}

sc_apdu_ptr sc_app_file_builder::EnumContainers(ULONG app_id) {
  return app_only(kEnumContainers, app_id);
}

sc_apdu_ptr sc_app_file_builder::DeleteContainer(ULONG app_id, const char* name) {
  // Le must be 0, because the row is case 3 and check refuses any other value there.
  return app_and_name(kDeleteContainer, app_id, name, 0);
}

sc_apdu_ptr sc_app_file_builder::GetContainerInfo(ULONG app_id, const char* name) {
  return app_and_name(kGetContainerInfo, app_id, name, 11);
}

sc_apdu_ptr sc_app_file_builder::ImportCertificate(ULONG app_id, ULONG cont_id, ULONG sign_flag,
                                                   ULONG cert_length) {
  apdu_work_buffer data(kWork);
  // These 9 bytes only announce the certificate's length; its content is not part of this command.
  data.u16(app_id).u16(cont_id).u8(sign_flag).u32(cert_length);
  return new_command(row(kImportCertificate), 0, 0, data);
}

sc_apdu_ptr sc_app_file_builder::ExportCertificate(ULONG app_id, ULONG cont_id, ULONG sign_flag) {
  apdu_work_buffer data(kWork);
  data.u16(app_id).u16(cont_id);
  // The flag goes into P1 here, whereas ImportCertificate puts it in the data field.
  return new_command(row(kExportCertificate), sign_flag, 0, data);
}

sc_apdu_ptr sc_app_file_builder::GenRandom(ULONG count, ULONG mode) {
  // Case 2 carries no data, so the mode goes into P1 and the count is expressed through Le alone.
  // A count above 65536 still builds an object, which serialize then refuses.
  return with_le(new_command(row(kGenRandom), mode, 0), count);
}

sc_apdu_ptr sc_app_file_builder::SetvFSCursor(ULONG position) {
  // Case 1 is a bare four-byte header, so P1 P2 are the only place for the position: 0x0123 gives
  // 01 and 23.
  return new_command(row(kSetvFSCursor), hi(position), lo(position));
}

sc_apdu_ptr sc_app_file_builder::GetContainerExtInfo(ULONG app_id, ULONG cont_id, ULONG tag,
                                                     ULONG buffer_size) {
  apdu_work_buffer data(kWork);
  data.u16(app_id).u16(cont_id);
  // The tag selects the item through P1 P2, and buffer_size becomes the largest reply asked for.
  return with_le(new_command(row(kGetContainerExtInfo), hi(tag), lo(tag), data), buffer_size);
}

sc_apdu_ptr sc_app_file_builder::SetContainerExtInfo(ULONG app_id, ULONG cont_id, ULONG tag,
                                                     const BYTE* info, ULONG length) {
  // Widened before the addition so that the sum is formed in size_t. The info follows 4 bytes of
  // IDs and so always fits; a null info with a non-zero length still fails the buffer and gives
  // null.
  apdu_work_buffer data(static_cast<size_t>(length) + kWork);
  data.u16(app_id).u16(cont_id).bytes(info, length);
  return new_command(row(kSetContainerExtInfo), hi(tag), lo(tag), data);
}

sc_apdu_ptr sc_app_file_builder::CryptReadFile(ULONG app_id, ULONG cont_id, ULONG key_id,
                                               ULONG offset, ULONG length, const char* name,
                                               ULONG last_piece) {
  if (!fits_u16(offset) || !fits_u16(length)) return nullptr;
  apdu_work_buffer data(kCryptReadWork);
  // The application ID appears twice on purpose of the layout: first with the file fields, then
  // again in front of the container and key IDs.
  data.u16(app_id).u16(offset).u16(length).counted_text(name).u16(app_id).u16(cont_id).u16(key_id);
  return with_le(new_command(row(kCryptReadFile), last_piece, 0, data), length);
}

sc_apdu_ptr sc_app_file_builder::CryptWriteFile(ULONG app_id, ULONG cont_id, ULONG key_id,
                                                ULONG offset, const char* name, const BYTE* bytes,
                                                ULONG count, ULONG last_piece) {
  if (!fits_u16(offset) || !fits_u16(count)) return nullptr;
  apdu_work_buffer data(static_cast<size_t>(count) + kCryptWriteExtra);
  // Unlike in WriteFile, the count does not stand directly before the bytes: the three IDs come
  // between them. A reader of this layout must skip 6 bytes after the count to reach the content.
  data.u16(app_id)
      .u16(offset)
      .counted_text(name)
      .u16(count)
      .u16(app_id)
      .u16(cont_id)
      .u16(key_id)
      .bytes(bytes, count);
  // last_piece becomes P1, of which only the low 8 bits are kept, so 256 would arrive as 0.
  return new_command(row(kCryptWriteFile), last_piece, 0, data);
}
