/*
 * Runs calls through TRACED_CALL and compares the debugger output they leave with exact text,
 * using small local functions whose result, delay and last error are known. The fixture empties
 * the captured output before each test, so a traced call must show up as exactly two lines, before
 * and after. Masking, type names, value texts and the time stamp are checked directly on the
 * functions that make them, without a traced call.
 */
#include "certificate/tracer/CallTracer.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "certificate/tracer/TracedCall.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/lasterror.h"

namespace {

using P = CTraceParam;

// Repeats the pointer format of CTraceParam::ValueText, at least eight uppercase digits, so that
// expected lines can hold real addresses: 0x1A2B becomes 0x00001A2B.
std::string Hex(const void* pointer) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "0x%08llX",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
  return buffer;
}

class CallTracerTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ClearDebugOutput(); }
  std::vector<std::string> Lines() { return platform::DebugOutput(); }
};

BOOL NoArguments() { return TRUE; }
void* SleepAndReturn(DWORD ms, void* result) {
  Sleep(ms);
  return result;
}
// The error leaves only through the last-error value; the result is 0 for every input.
DWORD FailWith(DWORD error) {
  SetLastError(error);
  return 0;
}

TEST_F(CallTracerTest, CallWithoutArgumentsWritesBeforeAndAfterLines) {
  BOOL result = TRACED_CALL(NoArguments, (), NoArguments());
  EXPECT_EQ(result, TRUE);
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Call Before: NoArguments();");
  // The real clock runs here, so the elapsed time is matched as digits only. The BOOL result is
  // traced as INT, hence 1 and not True.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(Call After: NoArguments\(retval\[INT\]=1\);, TotalTime is \d+\.)")))
      << lines[1];
}

TEST_F(CallTracerTest, ArgumentValuesByType) {
  DWORD two = 2;
  INT minusOne = -1;
  const BYTE bytes[] = {1, 2};
  void* null = nullptr;
  const WCHAR* nullText = nullptr;
  TRACED_CALL(FailWith,
              (P::ULong(70000), P::Int(-5), P::ULongPtr(&two), P::IntPtr(&minusOne), P::Bytes(bytes), P::Ptr(null),
               P::WText(u"MY"), P::AText("1.3.14.3.2.26"), P::AText(reinterpret_cast<const char*>(35)),
               P::UInt(0x8004), P::WText(nullText)),
              FailWith(0));
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  // Pointers to numbers show the address and then the number, while BYTE* shows the address alone.
  // The CHAR* argument 9 is the number 35 passed as a pointer; it is below 0x10000, so it is not
  // read and its text stays empty. 0x8004 is 32772.
  std::string expected = "Call Before: FailWith(1[ULONG]=70000, 2[INT]=-5, 3[ULONG*]=" + Hex(&two) + "(2), 4[INT*]=" +
                         Hex(&minusOne) + "(-1), 5[BYTE*]=" + Hex(bytes) +
                         ", 6[void*]=NULL, 7[WCHAR*]=MY, 8[CHAR*]=1.3.14.3.2.26, 9[CHAR*]=, 10[UINT]=32772, "
                         "11[WCHAR*]=);";
  EXPECT_EQ(lines[0], expected);
  // The after-line holds only the result.
  EXPECT_EQ(lines[1].rfind("Call After: FailWith(retval[ULONG]=0);, TotalTime is ", 0), 0u) << lines[1];
}

TEST_F(CallTracerTest, AfterLineMeasuresTheCallOnTheClock) {
  // On the virtual clock the elapsed time is exactly the 250 ms slept, so the whole after-line can
  // be compared.
  platform::ScopedVirtualClock clock;
  int marker = 0;
  void* result = TRACED_CALL(SleepAndReturn, (P::ULong(250), P::Ptr(&marker)), SleepAndReturn(250, &marker));
  EXPECT_EQ(result, &marker);
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Call After: SleepAndReturn(retval[void*]=" + Hex(&marker) + ");, TotalTime is 250.");
}

TEST_F(CallTracerTest, CallerSeesTheLastErrorOfTheTracedCall) {
  SetLastError(0);
  TRACED_CALL(FailWith, (P::ULong(0x80092004)), FailWith(0x80092004));
  EXPECT_EQ(GetLastError(), 0x80092004u);
  // A zero must be put back as well; otherwise the error of the first call would still be seen
  // here.
  TRACED_CALL(FailWith, (P::ULong(0)), FailWith(0));
  EXPECT_EQ(GetLastError(), 0u);
}

TEST_F(CallTracerTest, VoidFunctionShowsVoidResult) {
  // A void call has no result to format, so the wrapper adds the text "void", which is why the
  // type shown is CHAR*.
  TRACED_CALL(SetLastError, (P::ULong(5)), SetLastError(5));
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("Call After: SetLastError(retval[CHAR*]=void);, TotalTime is ", 0), 0u);
  EXPECT_EQ(GetLastError(), 5u);
}

TEST_F(CallTracerTest, SecretsAreMasked) {
  CTraceArgs args;
  // The mask has eight asterisks whatever the length, here for 13 characters. A null secret shows
  // no mask.
  args.Add(u"1", P::Secret(u"correct horse"));
  args.Add(u"2", P::Secret(nullptr));
  EXPECT_EQ(CCallTracer::FormatCall(u"Call Before: ", u"PFXVerifyPassword", args),
            u"Call Before: PFXVerifyPassword(1[WCHAR*]=********, 2[WCHAR*]=);");
}

// Valid codes run from 0 to 51. Two names appear twice in the table, so different codes may give
// the same text.
TEST(TraceTypeName, TableEdges) {
  EXPECT_EQ(std::u16string(TraceTypeName(0)), u"Nothing");
  EXPECT_EQ(std::u16string(TraceTypeName(36)), u"VARIANT_BOOL*");
  EXPECT_EQ(std::u16string(TraceTypeName(37)), u"VARIANT_BOOL*");
  EXPECT_EQ(std::u16string(TraceTypeName(20)), u"BSTR");
  EXPECT_EQ(std::u16string(TraceTypeName(43)), u"BSTR");
  EXPECT_EQ(std::u16string(TraceTypeName(47)), u"Qivo_VARIANT");
  EXPECT_EQ(std::u16string(TraceTypeName(51)), u"LONG_PTR");
  EXPECT_EQ(std::u16string(TraceTypeName(52)), u"N/A");
  EXPECT_EQ(std::u16string(TraceTypeName(-1)), u"N/A");
}

TEST(TraceParam, OtherValueTexts) {
  // Only the low 16 bits count: 0x12345 becomes 0x2345, which is 9029.
  EXPECT_EQ(CTraceParam(TRACE_USHORT, 0x12345).ValueText(), u"9029");
  EXPECT_EQ(CTraceParam(TRACE_WCHAR, u'Z').ValueText(), u"Z");
  // Only the low byte decides, and in 0x100 it is zero.
  EXPECT_EQ(CTraceParam(TRACE_BOOL, 0x100).ValueText(), u"False");
  EXPECT_EQ(CTraceParam(TRACE_BOOLEAN, 1).ValueText(), u"True");
  EXPECT_EQ(CTraceParam(TRACE_NOTHING, 7).ValueText(), u"");
  EXPECT_EQ(CTraceParam(60, 7).ValueText(), u"");
}

TEST(CallTracer, TimeStampForm) {
  std::u16string stamp = CCallTracer::TimeStamp();
  std::string narrow(stamp.begin(), stamp.end());
  EXPECT_TRUE(std::regex_match(narrow, std::regex(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3}\])"))) << narrow;
}

}  // namespace
