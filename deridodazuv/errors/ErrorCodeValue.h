// The certificate control's held result code: a value type that takes an integer as an ErrorCode
// only inside its numbering.
#pragma once

#include "deridodazuv/errors/ErrorCode.h"

namespace deridodazuv {

class ErrorCodeValue {
 public:
  void Clear() { value_ = 0; }
  void Assign(int value) { value_ = value; }
  // Stores value only when it lies below the numbering's end.
  void AssignIfInRange(int value, Numbering numbering = kFlavour.numbering);
  // Stores value and answers true when it is from 0 to the numbering's last code.
  bool Convert(int value, Numbering numbering = kFlavour.numbering);
  bool Differs(int value) const { return value_ != value; }
  int Read() const { return value_; }

 private:
  int value_ = 0;
};

}  // namespace deridodazuv
