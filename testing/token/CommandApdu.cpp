/*
 * Splits a raw command into header, data and expected length, telling the short form from the
 * extended one by the fifth byte and checking the total size against the length fields.
 */
#include "testing/token/CommandApdu.h"

namespace sim_token {

CommandApdu CommandApdu::parse(const Bytes& raw) {
  const size_t n = raw.size();
  if (n < 4) throw CardError(SW_WRONG_LENGTH);
  CommandApdu c;
  c.cla = raw[0];
  c.ins = raw[1];
  c.p1 = raw[2];
  c.p2 = raw[3];
  if (n == 4) return c;
  if (n == 5) {
    c.le = raw[4] ? raw[4] : 256;
    return c;
  }
  if (raw[4] != 0) {
    size_t lc = raw[4];
    // With Lc 16, 21 bytes is a command without Le and 22 bytes one with it; any other size is
    // refused.
    if (n != 5 + lc && n != 6 + lc) throw CardError(SW_WRONG_LENGTH);
    c.data.assign(raw.begin() + 5, raw.begin() + 5 + static_cast<std::ptrdiff_t>(lc));
    if (n == 6 + lc) c.le = raw[5 + lc] ? raw[5 + lc] : 256;
    return c;
  }
  if (n < 7) throw CardError(SW_WRONG_LENGTH);
  c.extended = true;
  size_t field = get_be16(&raw[5]);
  if (n == 7) {
    c.le = field ? static_cast<uint32_t>(field) : 65536;
    return c;
  }
  size_t lc = field;
  if (lc == 0 || (n != 7 + lc && n != 9 + lc)) throw CardError(SW_WRONG_LENGTH);
  c.data.assign(raw.begin() + 7, raw.begin() + 7 + static_cast<std::ptrdiff_t>(lc));
  if (n == 9 + lc) {
    size_t le = get_be16(&raw[7 + lc]);
    c.le = le ? static_cast<uint32_t>(le) : 65536;
  }
  return c;
}

}  // namespace sim_token
