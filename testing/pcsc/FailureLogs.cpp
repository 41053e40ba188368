// Linked into every test program that runs pcscd: a failing case prints what pcscd logged meanwhile
// and what the libraries under test wrote to their logs beside the program (its folder is its own),
// so that an end-to-end failure seen once can be told from its log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>

#include "testing/pcsc/PcscdLogs.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxLines = 80;

std::string program_folder() {
  char path[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  const std::string exe(path, n > 0 ? static_cast<size_t>(n) : 0);
  return exe.substr(0, exe.rfind('/'));
}

// The library logs a case may have written: *.log and *.txt files beside the program, and the debug
// output file the environment names.
std::map<std::string, uintmax_t> library_logs() {
  std::map<std::string, uintmax_t> sizes;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(program_folder(), ec)) {
    const std::string extension = entry.path().extension().string();
    if ((extension == ".log" || extension == ".txt") && entry.is_regular_file(ec))
      sizes[entry.path().string()] = entry.file_size(ec);
  }
  const char* debug_file = std::getenv("TOKENSUITE_DEBUG_FILE");
  if (debug_file && *debug_file && fs::is_regular_file(debug_file, ec))
    sizes[debug_file] = fs::file_size(debug_file, ec);
  return sizes;
}

std::string read_from(const std::string& path, uintmax_t offset) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class FailureLogs : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    pcsc_harness::PcscdLogs::forget_stopped();
    before_ = library_logs();
  }

  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (!info.result()->Failed()) return;
    std::string text = pcsc_harness::PcscdLogs::report(kMaxLines);
    for (const auto& [path, size] : library_logs()) {
      const auto known = before_.find(path);
      const uintmax_t from = known != before_.end() && known->second <= size ? known->second : 0;
      if (size <= from) continue;
      text += "---- library log " + path + ", last lines written by the case:\n" +
              pcsc_harness::PcscdLogs::tail(read_from(path, from), kMaxLines);
      if (text.back() != '\n') text += '\n';
    }
    if (!text.empty())
      std::cout << "Logs of " << info.test_suite_name() << "." << info.name() << ":\n" << text << std::flush;
  }

  std::map<std::string, uintmax_t> before_;
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FailureLogs);
  return true;
}();

}  // namespace
