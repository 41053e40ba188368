/*
 * Builds a chain piece by cloning the first header, giving null if set_data refuses the piece.
 */
#include "skf/apdu/sc_apdu_builder.h"

sc_apdu_ptr sc_apdu_builder::continuation(const sc_apdu& first, const BYTE* data, ULONG count) {
  sc_apdu_ptr apdu = first.clone_header();
  if (apdu && apdu->set_data(data, count) != SC_APDU_OK) return nullptr;
  return apdu;
}
