// The DbgHelp stand-in, loaded by its Windows name: the record it writes, from a fault handler too.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/dbghelp.h"
#include "platform/fileapi.h"
#include "platform/kernel.h"
#include "platform/module.h"
#include "platform/process.h"

namespace {

// The module is not freed here, because the returned function pointer is valid only while the
// library stays loaded.
MINIDUMPWRITEDUMP LoadWriter() {
  HMODULE module = LoadLibraryA("DbgHelp.dll");
  if (!module) return nullptr;
  return reinterpret_cast<MINIDUMPWRITEDUMP>(GetProcAddress(module, "MiniDumpWriteDump"));
}

// A file that can't be opened also gives an empty string, so an empty result alone does not prove
// that the file exists.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class MiniDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/minidump-XXXXXX";
    folder_ = mkdtemp(pattern);
    path_ = folder_ + "/dump.dmp";
  }
  void TearDown() override { std::system(("rm -rf " + folder_).c_str()); }
  HANDLE Create() {
    // Widens the path byte by byte, which is correct only for ASCII paths such as this one.
    std::u16string wide(path_.begin(), path_.end());
    return CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  std::string folder_;
  std::string path_;
};

TEST_F(MiniDumpTest, WritesTheRecordOwnerOnlyWithTheException) {
  MINIDUMPWRITEDUMP write = LoadWriter();
  ASSERT_NE(write, nullptr);
  // With the umask cleared, the mode checked below comes from the create call alone. The old mask
  // is put back at once because it applies to the whole process.
  mode_t old = umask(0);
  HANDLE file = Create();
  umask(old);
  EXCEPTION_RECORD record{};
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  record.NumberParameters = 2;
  record.ExceptionInformation[0] = 1;
  CONTEXT context{};
  context.Rip = 0x1234;
  EXCEPTION_POINTERS pointers{&record, &context};
  // FALSE says that the exception pointers belong to this process's own address space.
  MINIDUMP_EXCEPTION_INFORMATION info{GetCurrentThreadId(), &pointers, FALSE};
  EXPECT_TRUE(write(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpWithDataSegs, &info, nullptr, nullptr));
  CloseHandle(file);

  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = ReadAll(path_);
  // The expected texts follow from the values set above: MiniDumpWithDataSegs is 1, parameters 1
  // and 0 print as "0x1 0x0", and Rip 0x1234 is padded to sixteen digits. The end line shows that
  // the record was written to its end.
  for (const std::string& line :
       {std::string("dump type: 0x00000001\n"), "process: " + std::to_string(getpid()) + "\n",
        "exception thread: " + std::to_string(GetCurrentThreadId()) + "\n", std::string("exception code: 0xC0000005\n"),
        std::string("exception parameters: 0x1 0x0\n"), std::string("rip=0x0000000000001234"),
        std::string("backtrace:\n"), std::string("modules:\n"), std::string("libDbgHelp.so"), std::string("\nend\n")})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST_F(MiniDumpTest, RefusesOtherProcessesAndNonFileHandles) {
  MINIDUMPWRITEDUMP write = LoadWriter();
  ASSERT_NE(write, nullptr);
  HANDLE file = Create();
  // A process id one above our own stands for another process and must be refused before anything
  // is written; the final check expects an empty file.
  EXPECT_FALSE(write(GetCurrentProcess(), GetCurrentProcessId() + 1, file, MiniDumpNormal, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  CloseHandle(file);
  EXPECT_FALSE(write(GetCurrentProcess(), GetCurrentProcessId(), nullptr, MiniDumpNormal, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(ReadAll(path_), "");
}

// Opened before the fault and kept in a global, so the handler has only the dump left to write.
HANDLE g_dumpFile;
LONG WINAPI DumpOnFault(PEXCEPTION_POINTERS pointers) {
  MINIDUMP_EXCEPTION_INFORMATION info{GetCurrentThreadId(), pointers, FALSE};
  MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), g_dumpFile, MiniDumpWithIndirectlyReferencedMemory,
                    &info, nullptr, nullptr);
  // Continuing the search lets the fault go on to the default action, so the child still dies by
  // SIGSEGV.
  return EXCEPTION_CONTINUE_SEARCH;
}

// Volatile hides the value from the compiler, so the read stays a real load from address 16.
volatile uintptr_t g_address = 16;
__attribute__((noinline)) int ReadAddress16() { return *reinterpret_cast<volatile int*>(g_address); }

TEST_F(MiniDumpTest, AFaultHandlerWritesTheFaultAndTheProcessStillDiesByTheSignal) {
  ::testing::GTEST_FLAG(death_test_style) = "fast";  // the child writes into this test's folder
  EXPECT_EXIT(
      {
        g_dumpFile = Create();
        AddVectoredExceptionHandler(1, DumpOnFault);
        ReadAddress16();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  // The parent reads what the dead child left in the shared folder. A read from 16 gives
  // parameters 0x0 for the access kind and 0x10 for the address, where a write would give 1 first.
  std::string text = ReadAll(path_);
  EXPECT_NE(text.find("dump type: 0x00000040\n"), std::string::npos) << text;
  EXPECT_NE(text.find("exception code: 0xC0000005\nexception flags: 0x0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("exception parameters: 0x0 0x10\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nend\n"), std::string::npos) << text;
}

}  // namespace
