// The exports' forwarding forms against a recording double of the client object: reordered arguments,
// -1/null/null, a final 0, copies of in/out lengths, (n != 0), dropped arguments and renamed targets; the
// G flag each writes; exceptions and release through the virtual destructor.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "clientapi/api/HandleRegistry.h"
#include "clientapi/api/QivoClientAPI.h"
#include "clientapi/api/sof/CSOF_QivoPexa_ClientProc.h"
#include "clientapi/client/CQivoClientProc.h"
#include "clientapi/tests/client/client_fixture.h"

namespace {

// Record picks one of these overloads by the parameter type that the override declares. Text that
// an operation only reads prints its content in quotes, so a literal handed to the wrong parameter
// shows up in the comparison.
std::string Text(const char* s)
{
    return s ? "\"" + std::string(s) + "\"" : "null";
}
// An output buffer prints as the bare word buf, because its content says nothing about the
// forwarding. As an exact match for char*, this overload wins over the one for const char*, which
// would read the buffer as a string.
std::string Text(char* s)
{
    return s ? "buf" : "null";
}
std::string Text(int v)
{
    return std::to_string(v);
}
// Without this overload a bool would be promoted to int and print as 1 or 0, and the row that
// expects (7 != 0) to arrive as true could not tell the two types apart.
std::string Text(bool v)
{
    return v ? "true" : "false";
}
// Prints the value behind the pointer at the time of the call: a length of 5 gives &5. Without
// this overload an int* would convert to bool and print as true.
std::string Text(int* p)
{
    return p ? "&" + std::to_string(*p) : "null";
}

// What the last operation was called with, as "Name(arg, ...)"; an in/out length is answered with 77.
class Recorder {
public:
    // The arguments arrive with the override's static types, so a null for a char* and a null for
    // an int* each find their own overload and both print null. The result 0 is the success code
    // that the exports pass on to the tests.
    template <typename... A>
    int Record(const char* name, A... args)
    {
        std::vector<std::string> texts = {Text(args)...};
        // Starts the text afresh, so last holds one call only; an override that has to show two
        // calls must join them itself.
        last = std::string(name) + "(";
        for (size_t i = 0; i < texts.size(); ++i)
            last += (i ? ", " : "") + texts[i];
        last += ")";
        return 0;
    }
    // Overrides call this after Record, so the text keeps the length that came in, while 77 is
    // what the caller should find afterwards. A null length is left alone.
    static void Answer(int* length)
    {
        if (length)
            *length = 77;
    }
    std::string last;
};

// Stands in for the client object behind a handle. The parameters follow the order of the
// operation, not that of the export, so the recorded text shows where each export argument ended
// up. An operation without an override here runs the real base code.
class RecordingProc : public CQivoClientProc, public Recorder {
public:
    int ApplyTimeStampGEx(const char* a, int b, const char* c, const char* d, int e, char* f, int* g) override
    {
        return Record("ApplyTimeStampGEx", a, b, c, d, e, f, g);
    }
    int DecryptEnvelopGEx(const char* a, int* b, char* c, int* d, int e, char* f, int* g) override
    {
        return Record("DecryptEnvelopGEx", a, b, c, d, e, f, g);
    }
    int P1VerifyGEx(const char* a, const char* b, int c, const char* d, const char* e, int f, const char* g, int h,
                    int i, char* j, int* k) override
    {
        return Record("P1VerifyGEx", a, b, c, d, e, f, g, h, i, j, k);
    }
    int VerifyAttachSignGEx(const char* a, const char* b, int c, char* d, int* e, int f, char* g, int* h) override
    {
        return Record("VerifyAttachSignGEx", a, b, c, d, e, f, g, h);
    }
    int SymmDecryptOutKeyFileGEx(const char* a, const char* b, const char* c, int d, int e, char* f, int* g) override
    {
        return Record("SymmDecryptOutKeyFileGEx", a, b, c, d, e, f, g);
    }
    int BigEncryptSignedEnvelopFromFileEx(const char* a, const char* b, const char* c, char* d, int* e,
                                          const char* f, unsigned char g) override
    {
        return Record("BigEncryptSignedEnvelopFromFileEx", a, b, c, d, e, f, static_cast<int>(g));
    }
    int P1SignGEx(const char* a, const char* b, const char* c, int d, char* e, int* f) override
    {
        const int code = Record("P1SignGEx", a, b, c, d, e, f);
        Answer(f);
        return code;
    }
    int ebP1Sign(const char* a, const char* b, const char* c, int d, char* e, int* f) override
    {
        const int code = Record("ebP1Sign", a, b, c, d, e, f);
        Answer(f);
        return code;
    }
    int SymmDecryptOutKeyGEx(const char* a, const char* b, int c, char* d, int* e, int f, bool g, int h, char* i,
                             int* j) override
    {
        return Record("SymmDecryptOutKeyGEx", a, b, c, d, e, f, g, h, i, j);
    }
    int DecryptSignedEnvelopFromFile(const char* a, const char* b, const char* c, const char* d,
                                     unsigned char e) override
    {
        return Record("DecryptSignedEnvelopFromFile", a, b, c, d, static_cast<int>(e));
    }
    int p1DigestVerify(const char* a, const char* b, int c, const char* d, int* e, char* f, int g) override
    {
        return Record("p1DigestVerify", a, b, c, d, e, f, g);
    }
    int QueryCertInfoGEx(const char* a, const char* b, const char* c, int d, const char* e) override
    {
        return Record("QueryCertInfoGEx", a, b, c, d, e);
    }
    int GetCertInfoEx(const char* a, int b, const char* c, char* d, int* e) override
    {
        // Record overwrites last, so the text of the operation before is saved and put in front.
        // This lets the row of an export that calls two operations check both calls and their
        // order; called alone after a clear, the text would begin with a space.
        const std::string query = last;
        Record("GetCertInfoEx", a, b, c, d, e);
        last = query + " " + last;
        return 0;
    }
    int SymmDecryptGEx(const char* a, const char* b, int c, char* d, int* e, int f, char* g, int* h) override
    {
        return Record("SymmDecryptGEx", a, b, c, d, e, f, g, h);
    }
    int SymmEncryptGEx(const char* a, const char* b, int c, char* d, int* e) override
    {
        return Record("SymmEncryptGEx", a, b, c, d, e);
    }
    int SetCertIDAlias(const char* a, const char* b) override { return Record("SetCertIDAlias", a, b); }
    // The two exception types lead to different codes at the export: 3002 for bad_alloc and 3001
    // for the runtime_error below.
    int GetTimeOutEx(int*) override { throw std::bad_alloc(); }
    int GetBlockSize(int*) override { throw std::runtime_error("stop"); }
};

class RecordingSof : public CSOF_QivoPexa_ClientProc, public Recorder {
public:
    int SetAlgorithmEx(const char* a, const char* b) override { return Record("SetAlgorithmEx", a, b); }
    int SetP1VerifyModeEx(int a) override { return Record("SetP1VerifyModeEx", a); }
};

struct Row {
    const char* label;
    // The flag is set to this before the call. In the rows it is the opposite of gAfter, so that a
    // write is visible; only the SetCertAliasEx row has 1 on both sides and shows that the flag is
    // not cleared.
    int gBefore;
    std::function<int(ClientHandle)> call;
    std::string expect;
    int gAfter;
};

class Forwarding : public ::testing::Test {
protected:
    void SetUp() override
    {
        HandleRegistry::Add(&proc_, HandleKind::Client);
        HandleRegistry::Add(&sof_, HandleKind::Sof);
    }
    void TearDown() override
    {
        // The objects are members of the fixture and are destroyed after this, so their addresses
        // must leave the registry first. They are not taken out through FinalizeServerConnectEx,
        // which would delete them.
        HandleRegistry::Take(static_cast<CQivoClientProc*>(&proc_), false);
        HandleRegistry::Take(static_cast<CQivoClientProc*>(&sof_), true);
    }
    // The cast selects the CQivoClientProc base, since the object also has a Recorder base.
    // TearDown takes out the same base pointer.
    ClientHandle Handle() { return static_cast<CQivoClientProc*>(&proc_); }
    ClientHandle SofHandle() { return static_cast<CQivoClientProc*>(&sof_); }

    // Declared first, so it is constructed before the two client objects and destroyed after them.
    client_test::TempRoot root_;
    RecordingProc proc_;
    RecordingSof sof_;
};

char buf[8];
// Shared by the capture-free lambdas of the rows and set to 5 again before each one.
int len5 = 5;

TEST_F(Forwarding, EachFormReachesTheOperation)
{
    // In the first row the export takes buf and &len5 before "data" and 4, while the operation
    // gets "data", 4, buf, &5. Where the caller passes a null length and the text has &0, the
    // export handed over a length of its own that starts at 0.
    const std::vector<Row> rows = {
        {"reordered", 0, [](ClientHandle h) { return ApplyTimeStampGEx(h, "alias", 2, "SM3", buf, &len5, "data", 4); },
         "ApplyTimeStampGEx(\"alias\", 2, \"SM3\", \"data\", 4, buf, &5)", 1},
        {"reordered", 0,
         [](ClientHandle h) {
             // A value other than 5 tells the two lengths apart: this one is the export's last
             // argument but must arrive second, as &9.
             int envelopeLen = 9;
             return DecryptEnvelopGEx(h, "env", buf, &len5, &envelopeLen);
         },
         "DecryptEnvelopGEx(\"env\", &9, buf, &5, -1, null, null)", 1},
        {"reordered, item 0", 0,
         [](ClientHandle h) { return P1VerifyGEx(h, "cert", "SHA1", 3, "sig", 3, "data", 4, "cert.cer"); },
         "P1VerifyGEx(\"cert\", \"SHA1\", 3, \"cert.cer\", \"sig\", 3, \"data\", 4, 0, null, null)", 1},
        {"-1, null, null", 0, [](ClientHandle h) { return VerifyAttachSignGEx(h, "id", "signed", 6, buf, &len5); },
         "VerifyAttachSignGEx(\"id\", \"signed\", 6, buf, &5, -1, null, null)", 1},
        {"-1, null, null", 0, [](ClientHandle h) { return SymmDecryptOutKeyFileGEx(h, "key", "in", "out", 1); },
         "SymmDecryptOutKeyFileGEx(\"key\", \"in\", \"out\", 1, -1, null, null)", 1},
        {"final 0", 1,
         [](ClientHandle h) { return BigEncryptSignedEnvelopFromFileEx(h, "s", "e", "in", buf, &len5, "out"); },
         "BigEncryptSignedEnvelopFromFileEx(\"s\", \"e\", \"in\", buf, &5, \"out\", 0)", 0},
        {"copy with a null length", 0, [](ClientHandle h) { return P1SignGEx(h, "c", "SM3", "d", 1, buf, nullptr); },
         "P1SignGEx(\"c\", \"SM3\", \"d\", 1, buf, &0)", 1},
        {"(7 != 0)", 0,
         [](ClientHandle h) { return SymmDecryptOutKeyGEx(h, "k", "c", 5, buf, &len5, 2, 7); },
         "SymmDecryptOutKeyGEx(\"k\", \"c\", 5, buf, &5, 2, true, -1, null, null)", 1},
        {"dropped arguments", 1,
         [](ClientHandle h) { return DecryptSignedEnvelopFromFile(h, "in", "two", "three", "folder"); },
         "DecryptSignedEnvelopFromFile(\"in\", null, null, \"folder\", 0)", 0},
        {"passed on", 1,
         [](ClientHandle h) { return DecryptSignedEnvelopFromFileEx(h, "in", "two", "three", "folder"); },
         "DecryptSignedEnvelopFromFile(\"in\", \"two\", \"three\", \"folder\", 0)", 0},
        {"renamed", 0, [](ClientHandle h) { return ebSignGEx(h, "c", "SM3", "d", 1, buf, nullptr); },
         "ebP1Sign(\"c\", \"SM3\", \"d\", 1, buf, &0)", 1},
        {"renamed", 0,
         [](ClientHandle h) {
             int signLen = 3;
             return APKVerify(h, "c", "SM3", 1, "sig", &signLen, buf, 4);
         },
         "p1DigestVerify(\"c\", \"SM3\", 1, \"sig\", &3, buf, 4)", 1},
        {"same call", 0,
         [](ClientHandle h) {
             // APKVerify in the row before and this export must reach the same operation with the
             // same arguments, hence the equal texts.
             int signLen = 3;
             return p1DigestVerify(h, "c", "SM3", 1, "sig", &signLen, buf, 4);
         },
         "p1DigestVerify(\"c\", \"SM3\", 1, \"sig\", &3, buf, 4)", 1},
        {"renamed", 0, [](ClientHandle h) { return MOF_QueryCertInfoEx(h, "u", "sm2", "ref", 2, "x"); },
         "QueryCertInfoGEx(\"u\", \"sm2\", \"ref\", 2, \"x\")", 1},
        {"G 0 twin", 1, [](ClientHandle h) { return SymmDecryptEx(h, "k", "c", 3, buf, &len5); },
         "SymmDecryptGEx(\"k\", \"c\", 3, buf, &5, -1, null, null)", 0},
        {"G 1 twin", 0, [](ClientHandle h) { return SymmDecryptGEx(h, "k", "c", 3, buf, &len5); },
         "SymmDecryptGEx(\"k\", \"c\", 3, buf, &5, -1, null, null)", 1},
        {"G 0 twin", 1, [](ClientHandle h) { return SymmEncryptEx(h, "k", "p", 3, buf, &len5); },
         "SymmEncryptGEx(\"k\", \"p\", 3, buf, &5)", 0},
        {"one alias for both", 1, [](ClientHandle h) { return SetCertAliasEx(h, "alias"); },
         "SetCertIDAlias(\"alias\", \"alias\")", 1},
        {"two calls", 0,
         [](ClientHandle h) { return Qivo_QueryCertDSInfoGEx(h, "u", "sm2", "ref", 2, buf, &len5); },
         "QueryCertInfoGEx(\"u\", \"sm2\", \"ref\", 2, null) GetCertInfoEx(\"VS\", 7, \"\", buf, &5)", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.label) + ": " + row.expect);
        proc_.m_iGFlag = row.gBefore;
        // An export that reaches no operation then leaves an empty text instead of the row
        // before's, and GetCertInfoEx joins only calls of its own row.
        proc_.last.clear();
        len5 = 5;
        EXPECT_EQ(row.call(Handle()), 0);
        EXPECT_EQ(proc_.last, row.expect);
        EXPECT_EQ(proc_.m_iGFlag, row.gAfter);
    }
}

TEST_F(Forwarding, CopiesOfLengthsAreWrittenBack)
{
    int len = 12;
    EXPECT_EQ(P1SignGEx(Handle(), "c", "SM3", "d", 1, buf, &len), 0);
    EXPECT_EQ(proc_.last, "P1SignGEx(\"c\", \"SM3\", \"d\", 1, buf, &12)");
    // The operation saw 12 and wrote 77 to the length it was given; the export has to carry that
    // back to the caller's variable.
    EXPECT_EQ(len, 77);
}

TEST_F(Forwarding, SofExportsThatCallClientOperations)
{
    EXPECT_EQ(SOF_SetDigestMethod(SofHandle(), "SM3"), 0);
    EXPECT_EQ(sof_.last, "SetAlgorithmEx(\"SM3\", null)");
    EXPECT_EQ(SOF_SetP1VerifyModeEx(SofHandle(), 2), 0);
    EXPECT_EQ(sof_.last, "SetP1VerifyModeEx(2)");
    EXPECT_EQ(SOF_SetDigestMethod(Handle(), "SM3"), -1);   // an ordinary handle
}

TEST_F(Forwarding, OnlyTheLow16BitsOfTheItemArrive)
{
    const char* xml = "<Signature/>";
    // 65536 is 2 to the 16th, so item 1 and 65537 share their low 16 bits and must give the same
    // code, length and text. No particular code is expected. The zeroed buffers keep the string
    // comparison terminated even if nothing is written.
    for (int item : {0, 1, 2}) {
        char a[256] = {}, b[256] = {};
        int lenA = sizeof(a), lenB = sizeof(b);
        const int codeA = SOF_GetXMLSignatureInfo(SofHandle(), xml, item, a, &lenA);
        const int codeB = SOF_GetXMLSignatureInfo(SofHandle(), xml, item + 65536, b, &lenB);
        EXPECT_EQ(codeA, codeB) << item;
        EXPECT_EQ(lenA, lenB) << item;
        EXPECT_STREQ(a, b) << item;
    }
}

TEST_F(Forwarding, AnOperationThatThrowsAnswersACode)
{
    int value = 0;
    EXPECT_EQ(GetTimeOutEx(Handle(), &value), 3002);
    EXPECT_EQ(GetBlockSize(Handle(), &value), 3001);
}

// FinalizeServerConnectEx releases either kind through the virtual destructor, even when the
// operation throws.
class CountedSof : public CSOF_QivoPexa_ClientProc {
public:
    explicit CountedSof(int* destroyed) : destroyed_(destroyed) {}
    // Counts only when the deletion through a base pointer reaches the derived class.
    ~CountedSof() override { ++*destroyed_; }
    int FinalizeServerConnect() override { throw std::runtime_error("closing failed"); }

private:
    int* destroyed_;
};

TEST(Release, FinalizeReleasesThroughTheVirtualDestructor)
{
    client_test::TempRoot root;
    int destroyed = 0;
    // The export deletes the object, so the test does not; the counter is a local that outlives
    // it.
    CQivoClientProc* object = new CountedSof(&destroyed);
    HandleRegistry::Add(object, HandleKind::Sof);
    ClientHandle handle = object;
    // The code of the exception thrown while closing is returned, yet the handle is still nulled
    // and the object destroyed exactly once.
    EXPECT_EQ(FinalizeServerConnectEx(&handle), 3001);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(destroyed, 1);
    handle = object;   // released: no longer a handle
    // An address that is no longer registered answers -1, and the caller's variable stays as it
    // was instead of being nulled.
    EXPECT_EQ(FinalizeServerConnectEx(&handle), -1);
    EXPECT_EQ(handle, object);
}

}  // namespace
