/*
 * Stores a result code only when its numbering admits it; a refused value leaves the held code
 * unchanged.
 */
#include "deridodazuv/errors/ErrorCodeValue.h"

namespace deridodazuv {

void ErrorCodeValue::AssignIfInRange(int value, Numbering numbering) {
  if (InErrorRange(value, numbering)) value_ = value;
}

bool ErrorCodeValue::Convert(int value, Numbering numbering) {
  if (value < 0 || !InErrorRange(value, numbering)) return false;
  value_ = value;
  return true;
}

}  // namespace deridodazuv
