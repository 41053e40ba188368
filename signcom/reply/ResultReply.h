// The answer of every operation: a code, the result proper and a message for the user (ANSI texts).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace signcom {

class ResultReply {
 public:
  // The toolkit's code for an initialisation still under way.
  static constexpr int32_t kToolkitInitialising = static_cast<int32_t>(0xE000000D);

  // What SetToolkitError needs of the toolkit: the initialising message (keydefault.conf's
  // ComErr/PexoInitErr or the built-in text) and a re-initialisation of the toolkit.
  struct ToolkitHooks {
    std::function<std::string()> initialisingMessage;
    std::function<void()> reinitialize;
  };
  // Installs the hooks for the process; empty functions give the built-in text and no re-initialisation.
  static void SetToolkitHooks(ToolkitHooks hooks);

  ResultReply();

  // Sets the code and the message; the toolkit's initialising code takes the initialising message and
  // re-initialises the toolkit once (a re-initialisation that meets the code again does not repeat).
  void SetToolkitError(int32_t code, const std::string& message);
  // Replaces data with a non-empty text.
  void SetData(const std::string& text);
  // The styled JSON text {"code", "data", "msg"}.
  std::string ToJson() const;

  int32_t code;
  std::string data;
  std::string msg;
};

}  // namespace signcom
