// The exported names, the handle rule with null, released, foreign and wrong-kind handles, and the
// Init and Finalize cases, through dlopen.
#include <cstdio>
#include <set>
#include <string>

#include "clientapi/api/tests/dlopen/dlopen_fixture.h"

using namespace dlopen_test;

namespace {

// Collapses the list to distinct names, so a name listed twice makes this set smaller than
// Listed(). The first test relies on that to detect duplicates.
std::set<std::string> ListedNames()
{
    std::set<std::string> names;
    for (const ListedExport& e : Listed())
        names.insert(e.name);
    return names;
}

TEST(ExportedNames, ExactlyTheListedNames)
{
    // The two sizes only mean something together: with one name listed twice, Listed() could still
    // have 322 entries while the set had 321. A new export has to raise both.
    ASSERT_EQ(Listed().size(), 322u);
    ASSERT_EQ(ListedNames().size(), 322u);
    std::set<std::string> defined;
    // nm -D reads the dynamic symbol table, which is what dlsym sees, and --defined-only leaves
    // out the symbols the library merely imports.
    FILE* pipe = popen((std::string("nm -D --defined-only ") + QIVO_API_LIBRARY).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512];
    while (fgets(line, sizeof(line), pipe)) {
        // Each width in the sscanf format is one less than its array (63 for 64, 7 for 8, 399 for
        // 400) to leave room for the terminating null. A line without three fields is skipped.
        char address[64], type[8], name[400];
        if (sscanf(line, "%63s %7s %399s", address, type, name) == 3)
            defined.insert(name);
    }
    // A nonzero status stops the test here, so a failed nm run is not reported as a long
    // difference between two sets.
    ASSERT_EQ(pclose(pipe), 0);
    // Equality works both ways: an extra exported symbol fails the test just as a missing one
    // does.
    EXPECT_EQ(defined, ListedNames());
}

TEST(ExportedNames, EveryNameResolvesAndEveryHandleExportHasItsPrototype)
{
    ASSERT_NE(Library(), nullptr) << dlerror();
    size_t handleFirst = 0, sof = 0;
    for (const ListedExport& e : Listed()) {
        EXPECT_NE(Symbol(e.name), nullptr) << e.name;
        if (e.TakesHandle()) {
            ++handleFirst;
            EXPECT_EQ(TypedCalls().count(e.name), 1u) << e.name;
        }
        if (e.name.compare(0, 4, "SOF_") == 0)
            ++sof;
    }
    EXPECT_EQ(handleFirst, 314u);
    EXPECT_EQ(sof, 72u);
    // The loop found one entry for each of the 314 handle-first names, so this size shows that
    // TypedCalls has no entry beyond them. The other 322 - 314 = 8 exports take no handle.
    EXPECT_EQ(TypedCalls().size(), 314u);
}

// Each handle-first export given handle answers -1 and writes none of its arguments.
void ExpectRefused(ClientHandle handle, bool sofOnly, const char* what)
{
    for (const ListedExport& e : Listed()) {
        if (!e.TakesHandle() || (sofOnly && !e.TakesSofHandle()))
            continue;
        // Made anew for each export, so a write is reported under the name of the export that made
        // it.
        Arguments args(Arguments::Sentinels);
        EXPECT_EQ(TypedCalls().at(e.name)(Symbol(e.name), handle, args), -1) << what << ": " << e.name;
        EXPECT_TRUE(args.Untouched()) << what << ": " << e.name;
    }
}

TEST(HandleRule, NullReleasedAndForeignHandlesAnswerMinusOneAndWriteNothing)
{
    ASSERT_NE(Library(), nullptr) << dlerror();
    WriteSystemConfig("");
    ExpectRefused(nullptr, false, "null");

    ClientHandle released = nullptr;
    ASSERT_EQ(QIVO_DL(InitServerConnectEx)(&released, nullptr, 0), 0);
    // Finalize sets its variable to null, so the old value must be saved first. Passing released
    // afterwards would only repeat the null case.
    ClientHandle copy = released;
    ASSERT_EQ(QIVO_DL(FinalizeServerConnectEx)(&released), 0);
    EXPECT_EQ(released, nullptr);
    ExpectRefused(copy, false, "released");

    long long foreign[64] = {};
    ExpectRefused(foreign, false, "foreign");
    // The exports were given the address of this zeroed array, so a nonzero word means one of them
    // wrote through a handle it should have refused.
    for (long long word : foreign)
        EXPECT_EQ(word, 0);
}

TEST(HandleRule, SofExportsRefuseAnOrdinaryHandle)
{
    WriteSystemConfig("");
    ClientHandle ordinary = nullptr;
    ASSERT_EQ(QIVO_DL(InitServerConnectEx)(&ordinary, nullptr, 0), 0);
    ExpectRefused(ordinary, true, "ordinary handle to a SOF export");
    ClientHandle kept = ordinary;
    EXPECT_EQ(QIVO_DL(SOF_FinalizeServerConnectEx)(&ordinary), -1);
    EXPECT_EQ(ordinary, kept);   // still live
    // Used as a probe: a refused handle would answer -1, so 0 shows that the failed SOF Finalize
    // released nothing.
    EXPECT_EQ(QIVO_DL(GetServerIsHttps)(ordinary), 0);
    EXPECT_EQ(QIVO_DL(FinalizeServerConnectEx)(&ordinary), 0);

    // A SOF handle serves every export, and FinalizeServerConnectEx releases it too.
    ClientHandle sof = nullptr;
    ASSERT_EQ(QIVO_DL(SOF_InitServerConnectEx)(&sof, nullptr, 0), 0);
    EXPECT_EQ(QIVO_DL(SetTimeOutEx)(sof, 7), 0);
    // Starts at 0 so that the 7 expected below can only come from the getter.
    int seconds = 0;
    EXPECT_EQ(QIVO_DL(GetTimeOutEx)(sof, &seconds), 0);
    EXPECT_EQ(seconds, 7);
    EXPECT_EQ(QIVO_DL(FinalizeServerConnectEx)(&sof), 0);
    EXPECT_EQ(sof, nullptr);
}

TEST(HandleRule, InitAndFinalize)
{
    WriteSystemConfig("");
    using Init = decltype(&::InitServerConnectEx);
    const struct {
        Init init;
        bool sof;
    } inits[] = {{QIVO_DL(InitServerConnectEx), false},
                 {QIVO_DL(InitTimeStampServerConnectEx), false},
                 {QIVO_DL(SOF_InitServerConnectEx), true},
                 {QIVO_DL(SOF_InitTimeStampServerConnectEx), true}};
    for (const auto& entry : inits) {
        EXPECT_EQ(entry.init(nullptr, "127.0.0.1", 1), -1);   // no variable: nothing is created
        // A null and an empty address, both with port 0, must each give a live handle with no
        // server set.
        for (const char* ip : {static_cast<const char*>(nullptr), ""}) {
            ClientHandle handle = nullptr;
            ASSERT_EQ(entry.init(&handle, ip, 0), 0);
            ASSERT_NE(handle, nullptr);
            EXPECT_EQ(GFlagOf(handle), 0);
            // A SOF handle is released by either Finalize export, an ordinary one only by its own.
            EXPECT_EQ(QIVO_DL(SOF_FinalizeServerConnectEx)(&handle), entry.sof ? 0 : -1);
            // The SOF Finalize above refused the ordinary handle, so it is still live and is
            // released here. A SOF handle is already gone, and a second release would answer -1.
            if (!entry.sof) {
                EXPECT_EQ(QIVO_DL(FinalizeServerConnectEx)(&handle), 0);
            }
            EXPECT_EQ(handle, nullptr);
            // Here the variable exists but holds null; the two calls after the loop pass no
            // variable at all.
            EXPECT_EQ(QIVO_DL(FinalizeServerConnectEx)(&handle), -1);   // the second time
        }
    }
    EXPECT_EQ(QIVO_DL(FinalizeServerConnectEx)(nullptr), -1);
    EXPECT_EQ(QIVO_DL(SOF_FinalizeServerConnectEx)(nullptr), -1);
}

TEST(HandleRule, InitWhoseServerSettingFailsLeavesTheVariableNull)
{
    // The pooled transport connects at once; nothing listens on this port.
    fakeserver::FakeSignServer server;
    // The server is started only to get a port number and is stopped again before Init uses it.
    ASSERT_TRUE(server.Start());
    const unsigned short port = server.Port();
    server.Stop();
    WriteSystemConfig("[ServerInfo]\r\nIsUsedNewTCP=1\r\ntimeout=1\r\n");
    // Starts as a non-null value, so the null found at the end proves that the failing Init wrote
    // the variable.
    ClientHandle handle = reinterpret_cast<ClientHandle>(1);
    const int code = QIVO_DL(InitServerConnectEx)(&handle, "127.0.0.1", port);
    EXPECT_NE(code, 0);
    EXPECT_NE(code, -1);
    EXPECT_EQ(handle, nullptr);
}

TEST(HandleRule, ExportsWithoutAHandle)
{
    char buffer[32] = {};
    // Holds the capacity, 32, on entry and the number of bytes produced, 16, on return.
    int len = sizeof(buffer);
    EXPECT_EQ(QIVO_DL(GenerateRandomEx)(16, buffer, &len), 0);
    EXPECT_EQ(len, 16);
    EXPECT_STREQ(QIVO_DL(elog_port_get_time)(), "");
}

}  // namespace
