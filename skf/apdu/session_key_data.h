// Data fields shared by the commands that work with a session key on the token.
#pragma once

#include "skf/apdu/apdu_work_buffer.h"

// app; cont; session-key ID; data.
void put_key_and_data(apdu_work_buffer& out, ULONG app_id, ULONG cont_id, ULONG key_id,
                      const BYTE* data, ULONG length);
// app; cont; session-key ID; IV length (16-bit); IV; padding type; feedback bit length.
void put_key_and_cipher_params(apdu_work_buffer& out, ULONG app_id, ULONG cont_id, ULONG key_id,
                               const BYTE* iv, ULONG iv_length, ULONG padding_type,
                               ULONG feedback_bits);
