/*
 * Writes the data fields that start with application, container and key ID, 16 bits each.
 */
#include "skf/apdu/session_key_data.h"

void put_key_and_data(apdu_work_buffer& out, ULONG app_id, ULONG cont_id, ULONG key_id,
                      const BYTE* data, ULONG length) {
  out.u16(app_id).u16(cont_id).u16(key_id).bytes(data, length);
}

void put_key_and_cipher_params(apdu_work_buffer& out, ULONG app_id, ULONG cont_id, ULONG key_id,
                               const BYTE* iv, ULONG iv_length, ULONG padding_type,
                               ULONG feedback_bits) {
  out.u16(app_id).u16(cont_id).u16(key_id);
  // Tested before anything of the IV is written: a length of 0x10010 would otherwise go out as
  // 0x0010 in front of 65552 bytes.
  if (iv_length > 0xFFFF) {
    out.fail();  // the IV length field holds 16 bits
    return;
  }
  out.u16(iv_length).bytes(iv, iv_length).u32(padding_type).u32(feedback_bits);
}
