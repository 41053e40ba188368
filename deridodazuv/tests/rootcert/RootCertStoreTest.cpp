// The root store over roots made with OpenSSL, read from "./rootcert/" of the current folder, with
// its records in a real configuration database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "certificate/object/Certificate.h"
#include "certificate/tests/helpers/CertFixtures.h"
#include "deridodazuv/config/SqliteDbCfg.h"
#include "deridodazuv/keymanager/UsbKeyMgr.h"
#include "deridodazuv/logger/Log.h"
#include "deridodazuv/rootcert/RootCertStore.h"
#include "deridodazuv/tests/helpers/DbFixture.h"
#include "testing/wait/WaitUntil.h"

using namespace deridodazuv;
using namespace deridodazuv_test;

namespace {

// The key stays with its certificate because Make signs with the issuer's key when this one issues
// another.
struct Issued {
  cert_test::Key key;
  cert_test::Cert cert;
};

// Without an issuer the certificate params name none, which is how the roots here are made. Times
// are seconds from now, and a negative end gives an expired certificate.
Issued Make(const std::string& commonName, const Issued* issuer, bool ca, long notAfterSeconds) {
  cert_test::CertParams params;
  params.subject = "C=CN,O=Roots,CN=" + commonName;
  params.ca = ca;
  params.notAfterSeconds = notAfterSeconds;
  // The start must lie before the end: an end of -3600 gives a start of -90000, while a
  // certificate still in force starts one day ago.
  params.notBeforeSeconds = notAfterSeconds < 0 ? notAfterSeconds - 86400 : -86400;
  Issued made{cert_test::RsaKey(), nullptr};
  if (issuer) {
    params.issuer = issuer->cert.get();
    params.issuerKey = issuer->key.get();
  }
  made.cert = cert_test::MakeCert(params, made.key.get());
  return made;
}

RootCertInfo RootRow(const std::string& id, const std::string& name, const std::string& status) {
  RootCertInfo row;
  row.root_cert_id = id;
  row.root_cert_name = name;
  row.status = status;
  return row;
}

// Rows of the query once the writer has caught up.
std::vector<std::string> Rows(const std::string& db, const std::string& sql, size_t atLeast) {
  // With atLeast 0 the first read is enough and nothing is waited for. When the wait runs out, the
  // rows read last are returned, so the caller's comparison fails with them in view.
  std::vector<std::string> rows;
  testwait::WaitUntil([&] {
    Log::Instance().WakeWriter();
    rows = Query(db, sql);
    return rows.size() >= atLeast;
  });
  return rows;
}

// Error records (code and text) whose text contains part.
std::vector<std::string> Records(const std::string& db, const std::string& part, size_t atLeast) {
  // The part is pasted into the SQL, so it must hold no single quote. An underscore in it, as in
  // d2i_X509, is a LIKE wildcard for one character.
  return Rows(db, "SELECT err_code || ' ' || err_desc FROM t_client_err_log WHERE err_desc LIKE '%" + part + "%';",
              atLeast);
}

// Operation records (type and text) whose text contains part.
std::vector<std::string> Operations(const std::string& db, const std::string& part, size_t atLeast) {
  return Rows(db,
              "SELECT operate_type || ' ' || operate_desc FROM t_client_operate_log WHERE operate_desc LIKE '%" + part +
                  "%';",
              atLeast);
}

TEST(RootCertStore, LoadsListedRootsAndVerifiesLeavesUnderThem) {
  std::string folder = TempFolder();
  // The store resolves "./rootcert/" against the current folder, so this has to come before the
  // files are written and loaded. It holds for the whole process.
  ASSERT_EQ(chdir(folder.c_str()), 0);
  ASSERT_EQ(RunShell("mkdir rootcert"), 0);
  std::string db = folder + "/cert.db";
  ASSERT_TRUE(MakeDatabase(db, ""));
  SqliteDbCfg config;
  ASSERT_EQ(config.InitSqliteDB(db), 0);
  Log::Instance().SetSwitches(10, 0, 0);

  Issued rootA = Make("Root A", nullptr, true, 3650L * 86400);
  Issued rootB = Make("Root B", nullptr, true, 3650L * 86400);
  Issued oldRoot = Make("Old Root", nullptr, true, -86400);
  Issued leafA = Make("Leaf A", &rootA, false, 365L * 86400);
  Issued expiredLeafA = Make("Expired Leaf A", &rootA, false, -3600);
  Issued leafB = Make("Leaf B", &rootB, false, 365L * 86400);
  // The leaf itself is in force, so its refusal below can only come from the expired root.
  Issued leafOld = Make("Leaf Old", &oldRoot, false, 365L * 86400);
  ASSERT_TRUE(cert_test::WriteFile("rootcert/a.der", cert_test::Der(rootA.cert.get())));
  ASSERT_TRUE(cert_test::WriteFile("rootcert/b.der", cert_test::Der(rootB.cert.get())));
  ASSERT_TRUE(cert_test::WriteFile("rootcert/old.der", cert_test::Der(oldRoot.cert.get())));
  // This file can be opened but is no certificate, so it reaches the decoding step and fails
  // there.
  ASSERT_TRUE(cert_test::WriteFile("rootcert/big.der", cert_test::Bytes(5000, 0x30)));
  // A good root outside the folder: if the name were followed, it would load and leaf B would
  // pass.
  ASSERT_TRUE(cert_test::WriteFile("escape.der", cert_test::Der(rootB.cert.get())));
  ASSERT_TRUE(cert_test::WriteFile("rootcert/leaf.der", cert_test::Der(leafA.cert.get())));

  RootCertStore& store = RootCertStore::Instance();
  EXPECT_FALSE(store.Verify(leafA.cert.get()));  // no store yet
  std::vector<RootCertInfo> rows = {RootRow("1", "a.der", "1"), RootRow("2", "b.der", "0"),
                                    RootRow("3", "old.der", "1"), RootRow("4", "big.der", "1"),
                                    RootRow("5", "../escape.der", "1")};
  ::testing::internal::CaptureStdout();
  // Load answers true although two of the listed files fail, since others loaded. The row with
  // status 0 is not even tried, so b.der is missing from the printed names.
  EXPECT_TRUE(store.Load(rows));
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed,
            "load root cert : a.der\nload root cert : old.der\nload root cert : big.der\n"
            "load root cert : ../escape.der\n");

  EXPECT_TRUE(store.Verify(leafA.cert.get()));
  // The end of the leaf's own period does not make it fail; only the root's does, as leafOld
  // shows.
  EXPECT_TRUE(store.Verify(expiredLeafA.cert.get()));
  // Root B exists as a file, but its row has status 0, so the issuer is not found.
  EXPECT_FALSE(store.Verify(leafB.cert.get()));
  EXPECT_FALSE(store.Verify(leafOld.cert.get()));  // its root has expired

  CCertificate fromFile;
  ASSERT_EQ(fromFile.LoadFromFile(u"rootcert/leaf.der", nullptr), 0u);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(store.VerifyCert(fromFile));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "VerifyCert Issuer : Root A\n");
  CCertificate empty;
  // An empty certificate fails against a loaded store and accounts for the single
  // X509_STORE_CTX_init record checked at the end.
  EXPECT_FALSE(store.VerifyCert(empty));
  UsbKeyMgr manager;
  ::testing::internal::CaptureStdout();
  // The call is judged by its printed line alone, which must match that of VerifyCert.
  manager.TestVerifyRootCert("rootcert/leaf.der");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "VerifyCert Issuer : Root A\n");

  EXPECT_FALSE(store.Load({}));
  EXPECT_TRUE(store.Verify(leafA.cert.get()));  // the store stays as it was
  store.Release();
  EXPECT_FALSE(store.Verify(leafA.cert.get()));

  EXPECT_EQ(Records(db, "d2i_X509 error", 1), std::vector<std::string>{"1101 d2i_X509 error, full path: ./rootcert/big.der"});
  EXPECT_EQ(Records(db, "open cert error", 1),
            std::vector<std::string>{"1101 open cert error, full path: ./rootcert/../escape.der"});
  // One record for leaf B at depth 0, the leaf, with OpenSSL's code 20 for an issuer not found,
  // and one for leafOld at depth 1, its root, with code 10 for expired. The expired leaf that
  // passed leaves none.
  std::vector<std::string> failures = Records(db, "verify_cb Error", 2);
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_NE(failures[0].find("1101 verify_cb Error depth 0, certError 20"), std::string::npos) << failures[0];
  EXPECT_NE(failures[1].find("depth 1, certError 10"), std::string::npos) << failures[1];
  EXPECT_NE(failures[1].find("issuer : Old Root"), std::string::npos) << failures[1];
  EXPECT_EQ(Operations(db, "Init verify empty list", 1), std::vector<std::string>{"11005 Init verify empty list"});
  // The empty list counts as an operation and not as an error. The line before has already waited
  // for its record, so no wait is needed here.
  EXPECT_TRUE(Records(db, "Init verify empty list", 0).empty());
  // One from the Verify before the load and one from the Verify after Release.
  EXPECT_EQ(Records(db, "without root store", 2).size(), 2u);
  EXPECT_EQ(Records(db, "X509_STORE_CTX_init error", 1).size(), 1u);
}

TEST(LoadRootCertFile, NamesWithAFolderPartAreRefused) {
  // Both kinds of slash are refused, and so are a bare ".." and the empty name.
  for (const char* name : {"../x.der", "a/b.der", "a\\b.der", "..", ""}) EXPECT_EQ(LoadRootCertFile(name), nullptr) << name;
}

}  // namespace
