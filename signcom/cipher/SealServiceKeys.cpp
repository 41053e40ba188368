/*
 * Keeps one process-wide set of seal service values, built from the defaults on first use, and
 * tests the shape of candidate values. SetSealServiceKeys stores what it is given, so callers
 * apply the shape tests first.
 */
#include "signcom/cipher/SealServiceKeys.h"

#include "signcom/base/ProcessSetting.h"

namespace signcom {

namespace {

// Never destroyed: threads may still call the seal service while the process exits.
ProcessSetting<SealServiceKeys>& Keys() {
  static ProcessSetting<SealServiceKeys>* const keys = new ProcessSetting<SealServiceKeys>(DefaultSealServiceKeys());
  return *keys;
}

}  // namespace

SealServiceKeys DefaultSealServiceKeys() {
  return SealServiceKeys{"Sb7kQ2mW9xLp4RzT", "n3Vd8HfJ1cYu6GeA", "Kt5wP0sXq7LbM2jN", "20240506093015SBC"};
}

SealServiceKeys CurrentSealServiceKeys() { return Keys().Get(); }

void SetSealServiceKeys(const SealServiceKeys& keys) { Keys().Set(keys); }

bool IsSealKeyShape(const std::string& value) { return value.size() == 16; }

bool IsSerialNumShape(const std::string& value) {
  // Checked first, because the loops below read the fixed indexes 0 to 16.
  if (value.size() != 17) return false;
  for (size_t i = 0; i < 14; ++i)
    if (value[i] < '0' || value[i] > '9') return false;
  for (size_t i = 14; i < 17; ++i)
    if (value[i] < 'A' || value[i] > 'Z') return false;
  return true;
}

}  // namespace signcom
