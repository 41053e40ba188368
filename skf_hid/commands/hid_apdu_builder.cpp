/*
 * Builds the UpdateApplication command by placing a two-byte application ID before the record.
 */
#include "skf_hid/commands/hid_apdu_builder.h"

#include <vector>

#include "skf/apdu/command_row.h"

namespace {

const command_row kUpdateApplication = {"UpdateApplication", 0xC0, 0x62, 0x00, 0x00, SC_CASE_3_EXT, 0};

}  // namespace

sc_apdu_ptr hid_apdu_builder::UpdateApplication(ULONG app_id, const BYTE* record, ULONG length) {
  // A null record is accepted with length 0; the command then carries the ID alone.
  if (record == nullptr && length != 0) return nullptr;
  std::vector<BYTE> data(2 + static_cast<size_t>(length));
  // 0x1234 gives 12 34; bits above the low 16 are dropped.
  data[0] = static_cast<BYTE>(app_id >> 8);
  data[1] = static_cast<BYTE>(app_id);
  if (length) std::copy(record, record + length, data.begin() + 2);
  return new_command(kUpdateApplication, 0, 0, data.data(), data.size());
}
