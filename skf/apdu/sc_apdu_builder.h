// The command set: every builder family, and the continuation commands of a chain.
#pragma once

#include "skf/apdu/sc_app_file_builder.h"
#include "skf/apdu/sc_dev_pin_builder.h"
#include "skf/apdu/sc_digest_builder.h"
#include "skf/apdu/sc_ecc_builder.h"
#include "skf/apdu/sc_finger_builder.h"
#include "skf/apdu/sc_mac_builder.h"
#include "skf/apdu/sc_rsa_builder.h"
#include "skf/apdu/sc_session_key_builder.h"
#include "skf/apdu/sc_symm_builder.h"
#include "skf/apdu/sc_vendor_builder.h"

class sc_apdu_builder : public sc_dev_pin_builder,
                        public sc_vendor_builder,
                        public sc_app_file_builder,
                        public sc_rsa_builder,
                        public sc_ecc_builder,
                        public sc_session_key_builder,
                        public sc_symm_builder,
                        public sc_digest_builder,
                        public sc_mac_builder,
                        public sc_finger_builder {
 public:
  // A piece of a chain: the first command's header (chaining bit included) with the piece as
  // its data. The command layer clears the chaining bit on the last piece.
  static sc_apdu_ptr continuation(const sc_apdu& first, const BYTE* data, ULONG count);
};
