/*
 * Builds the driver folder path and tests text by a round trip: a character the ANSI code page
 * lacks comes back different, so the comparison fails.
 */
#include "deridodazuv/base/DriverFolder.h"

#include "deridodazuv/debuglog/DebugLog.h"
#include "platform/codepage.h"

namespace deridodazuv {

std::u16string DriverFolder(const std::string& directory) {
  std::u16string folder = platform::MultiByteToWide(CP_ACP, ModuleDirectory()) + u"\\drivelib\\";
  if (!directory.empty()) folder += platform::MultiByteToWide(CP_ACP, directory) + u"\\";
  return folder;
}

bool AnsiCarries(const std::u16string& text) {
  return platform::MultiByteToWide(CP_ACP, platform::WideToMultiByte(CP_ACP, text)) == text;
}

}  // namespace deridodazuv
