#include "signcom/tests/helpers/Command.h"

#include <unistd.h>

#include <cstdio>

namespace signcom_test {

std::string CommandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

std::string CommandOutputOverFile(const std::string& command, const std::string& bytes) {
  char path[] = "/tmp/signcom_input_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return std::string();
  bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  std::string output = written ? CommandOutput(command + " " + path) : std::string();
  unlink(path);
  return output;
}

}  // namespace signcom_test
