/*
 * Builds the token management commands, all of class 0xC0, from a table row plus the caller's
 * arguments. Format and BackToBootloader assemble their data in a work buffer, the OEM write and
 * the COS lock pass the caller's bytes straight to new_command, and the read commands carry no
 * data. Two of the reads also set the expected reply length on the finished object.
 */
#include "skf/apdu/sc_vendor_builder.h"

#include "skf/apdu/apdu_work_buffer.h"
#include "skf/apdu/command_row.h"

namespace {

// Indexes kRows, so the order here must match the order of the rows.
enum row_id { kFormat, kGetFSMaxCap, kGetRawHWSN, kBackToBootloader, kReadOemInfo, kWriteOemInfo,
              kLockCos, kRowCount };

const command_row kRows[] = {
    {"Format", 0xC0, 0x00, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"GetFSMaxCap", 0xC0, 0x02, 0x00, 0x00, SC_CASE_2_EXT, 0},
    {"GetRawHWSN", 0xC0, 0x04, 0x00, 0x00, SC_CASE_2_EXT, 0},
    {"BackToBootloader", 0xC0, 0x06, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"ReadOemInfo", 0xC0, 0x0A, 0x00, 0x00, SC_CASE_2_EXT, 0},
    {"WriteOemInfo", 0xC0, 0x0C, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"LockCos", 0xC0, 0x0E, 0x00, 0x00, SC_CASE_3_EXT, 0},
};
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kRowCount, "one row per command");

constexpr size_t kFormatWork = 1024;
constexpr size_t kBootloaderSent = 8;
const char kFormatMagic[] = "fKRORzgb";

const command_row& row(row_id id) { return kRows[id]; }

}  // namespace

sc_apdu_ptr sc_vendor_builder::Format(const BYTE* dev_info, const BYTE* key_field,
                                      ULONG first_retry, ULONG second_retry, ULONG option) {
  apdu_work_buffer data(kFormatWork);
  // Both records are read at their full fixed size, without a length from the caller, so dev_info
  // must point to 288 readable bytes and key_field to 32.
  data.text(kFormatMagic)
      .bytes(dev_info, DEV_INFO_SIZE)
      .bytes(key_field, AUTH_KEY_FIELD_SIZE)
      .u8(first_retry)
      .u8(second_retry);
  return new_command(row(kFormat), option, 0, data);
}

sc_apdu_ptr sc_vendor_builder::GetFSMaxCap() {
  sc_apdu_ptr apdu = new_command(row(kGetFSMaxCap));
  // new_command can return null, so the object is tested before the expected length is set.
  if (apdu) apdu->set_le(4);
  return apdu;
}

sc_apdu_ptr sc_vendor_builder::GetRawHWSN() { return new_command(row(kGetRawHWSN)); }

sc_apdu_ptr sc_vendor_builder::BackToBootloader(const char* text) {
  apdu_work_buffer data(kBootloaderSent);
  data.padded(reinterpret_cast<const BYTE*>(text), text_length(text), kBootloaderSent);
  return new_command(row(kBackToBootloader), 0, 0, data);
}

sc_apdu_ptr sc_vendor_builder::ReadOemInfo(ULONG offset, ULONG count) {
  // The offset travels in P1 and P2, high byte first: 0x0120 gives P1 0x01 and P2 0x20. Two bytes
  // reach offsets up to 0xFFFF.
  sc_apdu_ptr apdu = new_command(row(kReadOemInfo), (offset >> 8) & 0xFF, offset & 0xFF);
  // Clamped because set_le takes a signed value, and a larger count could turn negative in the
  // cast.
  if (apdu) apdu->set_le(static_cast<LONG>(count > 0x7FFFFFFFu ? 0x7FFFFFFFu : count));
  return apdu;
}

sc_apdu_ptr sc_vendor_builder::WriteOemInfo(ULONG offset, const BYTE* data, ULONG length) {
  return new_command(row(kWriteOemInfo), (offset >> 8) & 0xFF, offset & 0xFF, data, length);
}

sc_apdu_ptr sc_vendor_builder::LockCos(const BYTE* data, ULONG length) {
  return new_command(row(kLockCos), 0, 0, data, length);
}
