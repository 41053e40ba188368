/*
 * Drives the service API against a temporary root and checks the systemd unit files it leaves
 * there. The first tests cover the two text steps on their own: splitting a Windows command line
 * and quoting arguments for a unit. The fixture tests then go through the API calls and compare
 * return values, GetLastError and the files on disk. Within a test the calls build on each other,
 * so their order matters.
 */
#include <unistd.h>

#include <filesystem>

#include "platform/winsvc.h"
#include "system_test_support.h"
#include "../../src/system/command_line.h"

namespace {

class ServiceControlTest : public SystemRootTest {};

// Backslashes count only in front of a quote: a pair gives one backslash, and an odd one left over
// makes the quote literal. So a\\"b c" d gives a\b c and d, while a\"b gives a"b. Empty quotes
// yield one empty argument, an empty line none.
TEST(CommandLineTest, SplitsByWindowsRules) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"a b  c", {"a", "b", "c"}},
      {"\"C:\\Program Files\\x.exe\" -r", {"C:\\Program Files\\x.exe", "-r"}},
      {"a\\\\\"b c\" d", {"a\\b c", "d"}},
      {"a\\\"b", {"a\"b"}},
      {"a\\b", {"a\\b"}},
      {"\"\"", {""}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::system::SplitCommandLine(c.line), c.args) << c.line;
}

// systemd expands % and $ even inside quotes, so both are doubled: 50%$HOME is written as
// "50%%$$HOME".
TEST(CommandLineTest, UnitArgumentsAreQuotedAndEscaped) {
  EXPECT_EQ(platform::QuoteUnitArgument("/opt/a b/x"), "\"/opt/a b/x\"");
  EXPECT_EQ(platform::QuoteUnitArgument("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(platform::QuoteUnitArgument("50%$HOME"), "\"50%%$$HOME\"");
}

TEST_F(ServiceControlTest, CreateOpenDescribeDelete) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(OpenServiceW(manager, u"Demo", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));

  SC_HANDLE service = CreateServiceW(manager, u"Demo", u"Demo display", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, u"\"/opt/a b/demo\" -x", nullptr,
                                     nullptr, u"", nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  std::string unit = ReadWholeFile(platform::ServiceUnitDirectory() + "/Demo.service");
  // The command line is split and each argument quoted anew, which is why -x comes out in quotes.
  EXPECT_NE(unit.find("ExecStart=\"/opt/a b/demo\" \"-x\"\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Type=notify\n"), std::string::npos);
  EXPECT_NE(unit.find("Description=Demo display\n"), std::string::npos);
  // For an automatic start, the link under multi-user.target.wants is what makes systemd start the
  // unit at boot.
  EXPECT_TRUE(std::filesystem::is_symlink(platform::ServiceUnitDirectory() + "/multi-user.target.wants/Demo.service"));

  // The name alone decides: a different command line does not make a second Demo acceptable.
  EXPECT_EQ(CreateServiceW(manager, u"Demo", u"x", 0, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                           SERVICE_ERROR_NORMAL, u"/x", nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_EXISTS));

  std::u16string text = u"描述 100%";
  // lpDescription is not const, so the text lives in a string that can be written to.
  SERVICE_DESCRIPTIONW description{text.data()};
  ASSERT_TRUE(ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description));
  unit = ReadWholeFile(platform::ServiceUnitDirectory() + "/Demo.service");
  EXPECT_NE(unit.find("Description=描述 100%%\n"), std::string::npos) << unit;

  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  // Nothing has started the service, so a stop request has no running target.
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));

  ASSERT_TRUE(DeleteService(service));
  EXPECT_FALSE(std::filesystem::exists(platform::ServiceUnitDirectory() + "/Demo.service"));
  // exists() follows links and would also be false for a dangling one; is_symlink shows that the
  // link itself is gone.
  EXPECT_FALSE(std::filesystem::is_symlink(platform::ServiceUnitDirectory() + "/multi-user.target.wants/Demo.service"));
  // Deleting the service does not close its handle.
  EXPECT_TRUE(CloseServiceHandle(service));
  EXPECT_TRUE(CloseServiceHandle(manager));
  EXPECT_FALSE(CloseServiceHandle(manager));
}

TEST_F(ServiceControlTest, RefusesUnsafeNamesAndAccounts) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  // The name becomes part of a file name, so one with a path in it is refused.
  EXPECT_EQ(CreateServiceW(manager, u"../evil", nullptr, 0, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                           SERVICE_ERROR_NORMAL, u"/x", nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
  // A line break would end ExecStart and begin a further directive in the unit.
  EXPECT_EQ(CreateServiceW(manager, u"Demo", nullptr, 0, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                           SERVICE_ERROR_NORMAL, u"/x\nExecStartPre=/bin/evil", nullptr, nullptr, nullptr, nullptr,
                           nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseServiceHandle(manager);
}

TEST_F(ServiceControlTest, DispatcherNeedsAServiceManager) {
  // systemd sets these variables for its services; without them the result is the same when the
  // tests themselves run under systemd.
  unsetenv("INVOCATION_ID");
  unsetenv("NOTIFY_SOCKET");
  std::u16string name = u"Demo";
  // The pair of nulls marks the end of the table.
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), [](DWORD, LPWSTR*) {}}, {nullptr, nullptr}};
  EXPECT_FALSE(StartServiceCtrlDispatcherW(table));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
}

}  // namespace
