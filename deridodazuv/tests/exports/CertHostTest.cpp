// A C host of the built library run from a temporary folder: a database made by sqlite3, roots and
// leaves made by the openssl command line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "deridodazuv/tests/helpers/DbFixture.h"

using namespace deridodazuv_test;

namespace {

// Two drivers, of which only the first is usable: type 7 leads to no key being added.
// Initialisation still succeeds, with 2011 left as its error code.
const char kKeyTypes[] =
    "INSERT INTO t_key_driver_info (key_driver_id, key_name, csp_name, use_dll_type) VALUES "
    "('1', 'csp key', 'Some CSP', 1), ('2', 'bad key', '', 7);"
    "INSERT INTO t_client_info VALUES ('client-1', 0);";

// Each test has a folder of its own with the host, the database and rootcert, and the commands run
// inside it, so the relative names in them resolve there.
class CertHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = TempFolder();
    ASSERT_EQ(RunShell("cp '" + std::string(DERIDODAZUV_CERT_HOST_PATH) + "' '" + folder_ + "/host' && mkdir '" +
                       folder_ + "/rootcert'"),
              0);
  }
  // A self-signed root (PEM and DER) and a leaf it issues, by the openssl command line.
  void MakeRoot(const std::string& name) {
    // The key and the PEM stay in the folder for signing leaves; only the DER goes to rootcert.
    // The name becomes the CN, which is how "issuer : b" can be expected in a record later.
    ASSERT_EQ(Shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + name + ".key -subj '/CN=" + name +
                    "' -days 3650 -out " + name + ".pem 2>/dev/null && openssl x509 -in " + name +
                    ".pem -outform DER -out rootcert/" + name + ".der"),
              0);
  }
  // The root must have been made first, as its PEM and key are read here. The leaf also goes into
  // rootcert, because the host's certificate names are resolved there; with no row in t_root_cert
  // it does not become a root.
  void MakeLeaf(const std::string& name, const std::string& root) {
    ASSERT_EQ(Shell("openssl req -newkey rsa:2048 -nodes -keyout " + name + ".key -subj '/CN=" + name + "' -out " +
                    name + ".csr 2>/dev/null && openssl x509 -req -in " + name + ".csr -CA " + root + ".pem -CAkey " +
                    root + ".key -CAcreateserial -days 30 -outform DER -out rootcert/" + name + ".der 2>/dev/null"),
              0);
  }
  // With && a failed cd fails the whole command instead of running it in the wrong directory.
  int Shell(const std::string& command, std::string* output = nullptr) {
    return RunShell("cd '" + folder_ + "' && " + command, output);
  }
  std::string RunHost(const std::string& arguments) {
    std::string output;
    EXPECT_EQ(Shell("./host cert.db " + arguments + " 2>/dev/null", &output), 0);
    return output;
  }
  // Gives "code description" for each matching error record. The text goes into a LIKE pattern,
  // where '_' matches any one character and a quote would end the string, so pass plain fragments.
  std::vector<std::string> Records(const std::string& part) {
    return Query(folder_ + "/cert.db",
                 "SELECT err_code || ' ' || err_desc FROM t_client_err_log WHERE err_desc LIKE '%" + part + "%';");
  }
  // Reads the operation log, a table apart from the error log; a test can thus show which of the
  // two a message went to.
  std::vector<std::string> Operations(const std::string& part) {
    return Query(folder_ + "/cert.db", "SELECT operate_type || ' ' || operate_desc FROM t_client_operate_log WHERE "
                                       "operate_desc LIKE '%" + part + "%';");
  }
  std::string folder_;
};

bool Has(const std::string& output, const std::string& line) { return output.find(line + "\n") != std::string::npos; }

TEST_F(CertHostTest, InitReleaseAndTheAnswersOfTheCInterface) {
  ASSERT_TRUE(MakeDatabase(folder_ + "/cert.db", kKeyTypes));
  auto start = std::chrono::steady_clock::now();
  std::string out = RunHost("");
  // Bounds the whole run of the host, from start through release to exit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // Each text must end its output line, but the order of the lines is not checked. The -7 values
  // are presets of the output arguments and show that rejected calls leave them alone. The
  // "released" lines show that the exports still answer after the release, with 0 or an error
  // code.
  for (const char* line : {
           "release-before=1 err=0", "init-null=0 err=0", "init=1 err=2011", "allcert-csp=0 err=2023",
           "given-csp=0 err=2023", "using=0 err=0", "pin-null-serial=0 err=2006", "pin-null-old=0 err=2006",
           "pin-null-new=0 err=2006", "pin-unknown-serial=0 err=2006", "del-null-pin=0 err=2006",
           "delex-null-subject=0 err=2006", "delex-null-pin=0 err=2006", "verify-null=0 err=2006",
           "allcert-null=0 err=2006", "given-null=0 err=2006", "untouched retries=-7 deleted=-7 buffer=1", "fn=42",
           "release=1 err=0", "released using=0 err=0", "released check=0 err=0", "released checkex=0 err=2023",
           "released allcert-unknown=0 err=2006", "released verify-unknown=0 err=2006", "released devchanged=0 err=0",
           "released del=1 err=0", "released deleted=0 retries=0", "reinit=0 err=2000", "variable=0"})
    EXPECT_TRUE(Has(out, line)) << line << "\n" << out;
  // The path is logged as the host passed it, relative and not expanded.
  EXPECT_EQ(Query(folder_ + "/cert.db", "SELECT logcontent FROM certlog WHERE logmoudle = 'Cert_Init' AND logcontent "
                                        "LIKE 'Cert DB path=%';"),
            std::vector<std::string>{"Cert DB path=cert.db"});
  // One entry for two rows: the driver of type 7 is not added.
  EXPECT_EQ(Query(folder_ + "/cert.db", "SELECT logcontent FROM certlog WHERE logcontent LIKE 'Cert Mgr Add Key%';"),
            std::vector<std::string>{"Cert Mgr Add Key Info Name=csp key"});
  // Empty t_root_cert.
  EXPECT_EQ(Operations("Init verify empty list"),  // Cert_Init and fnDeriDodazuv
            std::vector<std::string>(2, "11005 Init verify empty list"));
  // An empty root table counts as an operation to note, not as an error.
  EXPECT_TRUE(Records("Init verify empty list").empty());
}

TEST_F(CertHostTest, RootsFromTheTableVerifyLeavesTheyIssue) {
  MakeRoot("a");
  MakeRoot("b");
  MakeLeaf("leaf", "a");
  MakeLeaf("other", "b");
  // Random bytes are no DER certificate, so the file can be opened but not parsed.
  ASSERT_EQ(Shell("head -c 5000 /dev/urandom > rootcert/big.der"), 0);
  // Root b exists on disk and has a row, but its status '0' keeps it from being loaded.
  ASSERT_TRUE(MakeDatabase(folder_ + "/cert.db",
                           std::string(kKeyTypes) +
                               "INSERT INTO t_root_cert (root_cert_id, root_cert_name, status) VALUES "
                               "('1', 'a.der', '1'), ('2', 'b.der', '0'), ('3', 'big.der', '1');"));
  std::string out = RunHost("leaf.der other.der ../cert.db");
  // Both names stand in one search text, which fixes their order and leaves no room for b between
  // them. The name is printed even for big.der, which fails to parse.
  EXPECT_NE(out.find("load root cert : a.der\nload root cert : big.der\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("b.der"), std::string::npos) << out;
  // The three attempts print the same 0, so this output cannot tell a verified leaf from a refused
  // one; the error records below do.
  for (const char* line : {"try leaf.der=0", "try other.der=0", "try ../cert.db=0", "fn=42"})
    EXPECT_TRUE(Has(out, line)) << line << "\n" << out;

  std::vector<std::string> failures = Records("verify_cb Error");
  // Exactly one record: leaf.der has its issuer a loaded and leaves none, other.der fails, and
  // ../cert.db does not get as far as the verification.
  ASSERT_EQ(failures.size(), 1u);
  // rfind with position 0 tests for a prefix. Depth 0 is the leaf itself, and error 20 says that
  // its issuer, the unloaded b, was not found.
  EXPECT_EQ(failures[0].rfind("1101 verify_cb Error depth 0, certError 20, serial : ", 0), 0u) << failures[0];
  EXPECT_NE(failures[0].find("issuer : b, reason : unable to get local issuer certificate"), std::string::npos)
      << failures[0];
  // Loaded by Cert_Init and again by fnDeriDodazuv.
  EXPECT_EQ(Records("d2i_X509 error, full path: ./rootcert/big.der").size(), 2u);
  // The name is appended to ./rootcert/ as given. The file exists, being the database, so the
  // record is not about a missing one.
  EXPECT_EQ(Records("open cert error, full path: ./rootcert/../cert.db").size(), 1u);
}

}  // namespace
