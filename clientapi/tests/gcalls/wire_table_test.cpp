// Every G, seal and document operation over one table: the business type the server sees, the header
// values taken from arguments or from the configuration, the handle's configuration afterwards, and the
// outcome in the object with HighConcurrency 0 and 1.
#include <functional>
#include <string>
#include <vector>

#include "clientapi/tests/gcalls/gcalls_fixture.h"

using namespace gcalls_test;

namespace {

// Makes one call per table row against a recording test server, then checks the request it sent
// and what it left behind in the client object. Rows() pairs a lambda for each call with the
// headers expected on the wire. The parameterized test walks the rows on one shared proc_: it
// resets two settings, takes a Snapshot, clears the recorded requests, plants a marker error code,
// makes the call and compares. Each check is measured against state set just before the call, so
// that order must stay. The lambdas share one output buffer and get their file paths through
// Files.
struct Files {
    std::string in, out, sig, cert;
};

// Rows are filled by position, so the two flags come last with defaults and most rows stop after
// four values. A flag cannot be skipped: the DecryptSignedEnvelopFromFileGEX row spells out false
// for writesConfig only to reach clearsCode. Add new fields at the end with a default, or the
// values of existing rows shift.
struct Row {
    const char* name;
    // Gives calls with very different signatures one shape. The lambdas capture nothing and
    // receive the client and the paths as arguments. Where a call takes an input length by
    // pointer, the lambda declares its own n, so the length starts at 3 on each run whatever the
    // call wrote to it earlier.
    std::function<int(CQivoClientProc&, const Files&)> call;
    // The type does not follow from the method name alone. MOFDetachSignEx has two rows for this
    // reason: "sm3" sends mofsign, while a null algorithm sends detachsign. MOFDecryptEnvelop
    // sends plain decryptenvelop, and parsingEnvelopeGEx shares its type with
    // MoreDecryptEnvelopFileGEx.
    const char* type;       // the last request's business type
    // No row that expects SHA1 passes that text. It passes null or "", or the call has no digest
    // argument, so the value can only come from the setting that the test resets to SHA1. Rows
    // that pass an algorithm expect it unchanged, including its case: "sm3" stays "sm3".
    const char* digestalg;  // expected "digestalg" header, null: not checked
    // Turns off the comparison of settings before and after the call. Only Qivo_WordSignFromFileEx
    // sets it. Without the flag that row would fail, and without the reset at the top of the loop
    // its changes could reach the rows after it.
    bool writesConfig = false;
    // Makes a difference only when HighConcurrency is 1 and the call returns 0. The planted marker
    // is then expected to be gone, where for other rows it must survive.
    bool clearsCode = false;  // sets the last code to 0 before it runs
};

char g_out[8192];
int g_outLen;
// Restores the capacity to 8192 and hands out the shared buffer, so that a short length written by
// one call does not become the capacity of the next. Callers write O(), &g_outLen in one argument
// list. The order in which arguments are evaluated does not matter there, because the address is
// passed and the reset is done before the called body starts. The buffer keeps old bytes between
// rows, and no check reads them.
char* O()
{
    g_outLen = sizeof(g_out);
    return g_out;
}
const char kD[] = "payload";
// The length of "payload" without its terminator. sizeof(kD) would be 8 and would add the zero
// byte to the data.
const int kN = 7;

std::vector<Row> Rows()
{
    using P = CQivoClientProc;
    using F = Files;
    // When adding a row, choose arguments that show where a header value comes from: a value that
    // differs from the configured SHA1 proves the argument was used, while null or "" proves the
    // fallback. Take the output pointer from O() wherever &g_outLen is passed too, or the call
    // starts with the length left by the row before. Use the paths in Files for documents, since
    // they belong to the fixture's run.
    return {
        // Sign side on data.
        {"DetachSignGEx", [](P& p, const F&) { return p.DetachSignGEx("c", "SM3", kD, kN, O(), &g_outLen); }, "detachsign", "SM3"},
        {"MOFDetachSignEx SM3", [](P& p, const F&) { return p.MOFDetachSignEx("c", "sm3", kD, kN, O(), &g_outLen); }, "mofsign", "sm3"},
        {"MOFDetachSignEx SHA1", [](P& p, const F&) { return p.MOFDetachSignEx("c", nullptr, kD, kN, O(), &g_outLen); }, "detachsign", "SHA1"},
        {"MOFP1SignEx", [](P& p, const F&) { return p.MOFP1SignEx("c", "SM3", kD, kN, O(), &g_outLen); }, "p1sign", "SM3"},
        {"UnionPay_P1SignGEx", [](P& p, const F&) { return p.UnionPay_P1SignGEx("c", "", kD, kN, O(), &g_outLen); }, "unformatsign", "SHA1"},
        {"UnformatNormalSign", [](P& p, const F&) { return p.UnformatNormalSign("c", "SM3", kD, kN, O(), &g_outLen); }, "unformatnormalsign", "SM3"},
        {"ebP1Sign", [](P& p, const F&) { return p.ebP1Sign("c", "SM3", kD, kN, O(), &g_outLen); }, "signebbyte", "SM3"},
        {"UnionPay_OneDigestSignGEx", [](P& p, const F&) { return p.UnionPay_OneDigestSignGEx("c", "SM3", kD, kN, O(), &g_outLen); }, "unformatonedigestsign", "SM3"},
        {"UnionPay_AsymmEncryptG", [](P& p, const F&) { return p.UnionPay_AsymmEncryptG("c", 1, kD, kN, O(), &g_outLen); }, "unformatasymmencrypt", nullptr},
        {"AsymmEncryptG", [](P& p, const F&) { return p.AsymmEncryptG("c", -1, kD, kN, O(), &g_outLen); }, "asymmencrypt", nullptr},
        {"digestGEx", [](P& p, const F&) { return p.digestGEx("SM3", kD, kN, O(), &g_outLen); }, "digest", "SM3"},
        {"GenerateRandomGEx", [](P& p, const F&) { return p.GenerateRandomGEx("16", 2, O(), &g_outLen); }, "generateRandom", nullptr},
        {"ApplyTimeStampGEx", [](P& p, const F&) { return p.ApplyTimeStampGEx(nullptr, 0, "SHA256", kD, kN, O(), &g_outLen); }, "applytsa", "SHA256"},
        {"applyTimeStampDigestGEx", [](P& p, const F&) { return p.applyTimeStampDigestGEx("c", 1, nullptr, "01234567890123456789012345678901", 32, g_out, sizeof(g_out)); }, "applytsa", "SHA1"},
        {"MOF_ApplayTimeStampGEx", [](P& p, const F&) { return p.MOF_ApplayTimeStampGEx("c", "SM3", 2, kD, kN, O(), &g_outLen); }, "mofapplytsa", "SM3"},
        {"XmlEnvelopedSignGEx", [](P& p, const F&) { return p.XmlEnvelopedSignGEx("c", "<a/>", 4, O(), &g_outLen); }, "xmlenvelopedsign", "SHA1"},
        {"AttachSignGEx", [](P& p, const F&) { return p.AttachSignGEx("c", "SM3", kD, kN, O(), &g_outLen); }, "attachsign", "SM3"},
        {"P1SignGEx", [](P& p, const F&) { return p.P1SignGEx("c", "SHA256", kD, kN, O(), &g_outLen); }, "p1sign", "SHA256"},
        {"SymmEncryptGEx", [](P& p, const F&) { return p.SymmEncryptGEx("0123456789abcdef", kD, kN, O(), &g_outLen); }, "symmencrypt", nullptr},
        {"SymmEncryptOutKeyGEx", [](P& p, const F&) { return p.SymmEncryptOutKeyGEx("00112233445566778899aabbccddeeff", kD, kN, O(), &g_outLen, 1); }, "symmencrypt", nullptr},
        {"EncryptEnvelopGEx", [](P& p, const F&) { return p.EncryptEnvelopGEx("c", nullptr, -1, "", kD, kN, O(), &g_outLen); }, "envelop", "SHA1"},
        {"MOFEncryptEnvelop", [](P& p, const F&) { return p.MOFEncryptEnvelop("c", "sm4", 1, nullptr, kD, kN, O(), &g_outLen); }, "mofenvelop", nullptr},
        {"MoreEncryptEnvelopGEx", [](P& p, const F&) { return p.MoreEncryptEnvelopGEx("c", nullptr, 2, nullptr, kD, kN, O(), &g_outLen); }, "moreenvelop", nullptr},
        {"EncryptEnvelopeAndSignGEx", [](P& p, const F&) { return p.EncryptEnvelopeAndSignGEx("enc", "sig", -1, nullptr, nullptr, kD, kN, O(), &g_outLen); }, "signenvelop", "SHA1"},
        {"Qivo_p1DigestSignGEx", [](P& p, const F&) { return p.Qivo_p1DigestSignGEx("c", "0", "00ff", 0, O(), &g_outLen); }, "p1digestsign", "SHA1"},
        // Verify side on data.
        {"VerifyDetachedSignGEx", [](P& p, const F&) { return p.VerifyDetachedSignGEx("SM3", "sig", 3, kD, kN, -1, nullptr, nullptr); }, "detachverifysign", "SM3"},
        {"MOFVerifyDetachedSignEx", [](P& p, const F&) { return p.MOFVerifyDetachedSignEx("c", "SM3", "sig", 3, kD, kN, -1, nullptr, nullptr); }, "mofverifysign", "SM3"},
        {"ebP1SignVerify", [](P& p, const F&) { return p.ebP1SignVerify("c", "SM3", 1, "sig", 3, kD, kN, -1, nullptr, nullptr); }, "verifyebbyte", "SM3"},
        {"UnionPay_AsymmDecryptG", [](P& p, const F&) { int n = 3; return p.UnionPay_AsymmDecryptG("c", -1, "abc", &n, O(), &g_outLen, -1, nullptr, nullptr); }, "unformatasymmdecrypt", nullptr},
        {"AsymmDecryptG", [](P& p, const F&) { int n = 3; return p.AsymmDecryptG("c", 0, "abc", O(), &g_outLen, &n, -1, nullptr, nullptr); }, "asymmdecrypt", nullptr},
        {"DecryptSignedEnvelopGEx", [](P& p, const F&) { return p.DecryptSignedEnvelopGEx("env", 3, O(), &g_outLen, -1, nullptr, nullptr); }, "decryptsignenvelop", "SHA1"},
        {"parsingEnvelopeGEx", [](P& p, const F&) { return p.parsingEnvelopeGEx("env", 3); }, "multiPersonEnvelopeParsing", nullptr},
        {"VerifyTimeStampGEx", [](P& p, const F&) { return p.VerifyTimeStampGEx("tok", 3); }, "verifytsa", nullptr},
        {"MOF_VerifyTimeStampGEx", [](P& p, const F&) { return p.MOF_VerifyTimeStampGEx("tok", 3, -1, nullptr, nullptr); }, "mofverifytsa", nullptr},
        {"VerifyAttachSignGEx", [](P& p, const F&) { return p.VerifyAttachSignGEx("SM3", "sig", 3, O(), &g_outLen, -1, nullptr, nullptr); }, "attachverifysign", "SM3"},
        {"SymmDecryptGEx", [](P& p, const F&) { return p.SymmDecryptGEx("k", "cipher", 6, O(), &g_outLen, -1, nullptr, nullptr); }, "symmdecrypt", nullptr},
        {"SymmDecryptOutKeyGEx", [](P& p, const F&) { return p.SymmDecryptOutKeyGEx("a2V5", "Y2lwaGVy", 0, O(), &g_outLen, 0, false, -1, nullptr, nullptr); }, "symmdecrypt", nullptr},
        {"DecryptEnvelopGEx", [](P& p, const F&) { int n = 3; return p.DecryptEnvelopGEx("env", &n, O(), &g_outLen, -1, nullptr, nullptr); }, "decryptenvelop", nullptr},
        {"MOFDecryptEnvelop", [](P& p, const F&) { return p.MOFDecryptEnvelop("env", 3, O(), &g_outLen, -1, nullptr, nullptr); }, "decryptenvelop", nullptr},
        {"P1VerifyGEx", [](P& p, const F&) { return p.P1VerifyGEx("c", "SM3", -1, nullptr, "sig", 3, kD, kN, -1, nullptr, nullptr); }, "p1verifysign", "SM3"},
        {"P1VerifySignG", [](P& p, const F&) { return p.P1VerifySignG("", nullptr, -1, nullptr, "sig", 3, kD, kN, -1, nullptr, nullptr); }, "p1verifysign", "SHA1"},
        {"MOFP1VerifyEx", [](P& p, const F&) { return p.MOFP1VerifyEx("c", "SM3", 2, nullptr, "sig", 3, kD, kN, -1, nullptr, nullptr); }, "p1verifysign", "SM3"},
        {"UnionPay_P1VerifyGEx", [](P& p, const F&) { return p.UnionPay_P1VerifyGEx("c", "SM3", -1, nullptr, "sig", 3, kD, kN, -1, nullptr, nullptr); }, "unformatverify", "SM3"},
        {"UnformatNormalVerify", [](P& p, const F&) { return p.UnformatNormalVerify("c", "SM3", -1, nullptr, "sig", 3, kD, kN, -1, nullptr, nullptr); }, "unformatnormalverify", "SM3"},
        {"UnionPay_OneDigestSignVGEx", [](P& p, const F&) { return p.UnionPay_OneDigestSignVGEx("c", "SM3", -1, nullptr, "sig", 3, kD, kN, -1, nullptr, nullptr); }, "unformatonedigestverify", "SM3"},
        {"Qivo_p1DigestVerifyGEx", [](P& p, const F&) { return p.Qivo_p1DigestVerifyGEx("c", "x", "1", "AAEC", 4, "sig", 3); }, "p1digestverifysign", "SHA1"},
        // Files.
        {"EncryptEnvelopFromFileGEx", [](P& p, const F& f) { return p.EncryptEnvelopFromFileGEx("c", nullptr, -1, "SM4", f.in.c_str(), f.out.c_str()); }, "envelop", nullptr},
        {"MOF_EncryptEnvelopFromFileGEx", [](P& p, const F& f) { return p.MOF_EncryptEnvelopFromFileGEx("c", nullptr, -1, "SM4", f.in.c_str(), f.out.c_str()); }, "mofenvelop", nullptr},
        {"MoreEncryptEnvelopFileGEx", [](P& p, const F& f) { return p.MoreEncryptEnvelopFileGEx("c", -1, nullptr, nullptr, f.in.c_str(), f.out.c_str(), O(), &g_outLen); }, "moreenvelop", nullptr},
        {"EncryptSignedEnvelopFromFileGEX", [](P& p, const F& f) { return p.EncryptSignedEnvelopFromFileGEX("enc", "sig", -1, nullptr, nullptr, f.in.c_str(), f.out.c_str(), O(), &g_outLen); }, "signenvelop", nullptr},
        {"DecryptEnvelopFromFileGEx", [](P& p, const F& f) { return p.DecryptEnvelopFromFileGEx(f.in.c_str(), f.out.c_str(), -1, nullptr, nullptr); }, "decryptenvelop", nullptr},
        {"MOF_DecryptEnvelopFromFileGEx", [](P& p, const F& f) { return p.MOF_DecryptEnvelopFromFileGEx(f.in.c_str(), f.out.c_str(), -1, nullptr, nullptr); }, "decryptenvelop", nullptr},
        {"AttachSignFromFileGEx", [](P& p, const F& f) { return p.AttachSignFromFileGEx("c", "SM3", f.in.c_str(), f.out.c_str()); }, "attachsign", "SM3"},
        {"DetachSignFromFileGEx", [](P& p, const F& f) { return p.DetachSignFromFileGEx("c", "SM3", f.in.c_str(), f.out.c_str()); }, "detachsign", "SM3"},
        {"MOF_DetachSignFromFileGEx", [](P& p, const F& f) { return p.MOF_DetachSignFromFileGEx("c", "SM3", f.in.c_str(), f.out.c_str()); }, "mofsign", "SM3"},
        {"P1SignFromFileGEx", [](P& p, const F& f) { return p.P1SignFromFileGEx("c", "SM3", f.in.c_str(), 0, 0, f.out.c_str(), O(), &g_outLen); }, "p1sign", "SM3"},
        {"AttachVerifyFromFileGEx", [](P& p, const F& f) { return p.AttachVerifyFromFileGEx(f.in.c_str(), f.out.c_str(), -1, nullptr, nullptr); }, "attachverifysign", "SHA1"},
        {"DetachVerifyFromFileGEx", [](P& p, const F& f) { return p.DetachVerifyFromFileGEx("SM3", f.sig.c_str(), f.in.c_str(), -1, nullptr, nullptr); }, "detachverifysign", "SM3"},
        {"MOF_DetachVerifyFromFileGEx", [](P& p, const F& f) { return p.MOF_DetachVerifyFromFileGEx("SM3", f.sig.c_str(), f.in.c_str(), -1, nullptr, nullptr); }, "mofverifysign", "SM3"},
        {"P1VerifyFromFileGEx", [](P& p, const F& f) { return p.P1VerifyFromFileGEx("c", "SM3", f.sig.c_str(), nullptr, 0, f.in.c_str(), 0, 0, nullptr, -1, nullptr, nullptr); }, "p1verifysign", "SM3"},
        {"SymmEncryptFromFileGEx", [](P& p, const F& f) { return p.SymmEncryptFromFileGEx("k", f.in.c_str(), f.out.c_str()); }, "symmencrypt", nullptr},
        {"SymmDecryptFromFileGEx", [](P& p, const F& f) { return p.SymmDecryptFromFileGEx("k", f.in.c_str(), f.out.c_str(), -1, nullptr, nullptr); }, "symmdecrypt", nullptr},
        {"SymmEncryptOutKeyFileGEx", [](P& p, const F& f) { return p.SymmEncryptOutKeyFileGEx("0A0B", f.in.c_str(), f.out.c_str(), 1); }, "symmencrypt", nullptr},
        {"SymmDecryptOutKeyFileGEx", [](P& p, const F& f) { return p.SymmDecryptOutKeyFileGEx("a2V5", f.in.c_str(), f.out.c_str(), 0, -1, nullptr, nullptr); }, "symmdecrypt", nullptr},
        {"PDF_SignFromFileEx", [](P& p, const F& f) { return p.PDF_SignFromFileEx("c", "SM3", nullptr, nullptr, f.in.c_str(), f.out.c_str()); }, "pdfsign", "SM3"},
        {"PDF_SealFromFileEx", [](P& p, const F& f) { return p.PDF_SealFromFileEx("s", "c", -5, nullptr, f.in.c_str(), f.out.c_str()); }, "pdfseseal", "SHA1"},
        {"ViewSignPDF", [](P& p, const F& f) { return p.ViewSignPDF("s", 1, "c", nullptr, f.in.c_str(), f.out.c_str()); }, "pdfsigncompatibles", "SHA1"},
        {"PDF_SealFromFileGEx", [](P& p, const F& f) { return p.PDF_SealFromFileGEx("s", "c", "SM3", 3, nullptr, f.in.c_str(), f.out.c_str()); }, "signpdf", "SM3"},
        {"PDF_SealFromFileVGEx", [](P& p, const F& f) { return p.PDF_SealFromFileVGEx("SM3", f.in.c_str(), f.out.c_str(), -1, nullptr, nullptr); }, "verifypdf", "SM3"},
        {"ebFileSignGEx", [](P& p, const F& f) { return p.ebFileSignGEx("c", "SM3", f.in.c_str(), f.out.c_str()); }, "signebfile", "SM3"},
        {"ebFileSignGVEx", [](P& p, const F& f) { return p.ebFileSignGVEx("c", "SM3", 1, f.sig.c_str(), f.in.c_str(), nullptr, 0, -1, nullptr, nullptr); }, "verifyebfile", "SM3"},
        {"APKSignGEx", [](P& p, const F& f) { return p.APKSignGEx("c", "SM3", f.in.c_str(), f.out.c_str()); }, "apksign", "SM3"},
        {"APKSignGVEx", [](P& p, const F& f) { return p.APKSignGVEx(f.sig.c_str(), f.in.c_str(), -1, nullptr, nullptr); }, "apkverifysign", "SHA1"},
        {"PBCSignEnvelopeGenstructureGEx", [](P& p, const F& f) { return p.PBCSignEnvelopeGenstructureGEx("c", "e", "SM3", "SM4", f.in.c_str(), f.out.c_str()); }, "genstructure", "SM3"},
        {"VerifyTimeStampFileGEx", [](P& p, const F& f) { return p.VerifyTimeStampFileGEx(f.in.c_str(), f.sig.c_str()); }, "verifytsa", nullptr},
        {"applyTimeStampFileGEx", [](P& p, const F& f) { return p.applyTimeStampFileGEx(f.in.c_str(), f.out.c_str(), nullptr); }, "applytsa", "SHA1"},
        {"MoreDecryptEnvelopFileGEx", [](P& p, const F& f) { return p.MoreDecryptEnvelopFileGEx(f.in.c_str(), nullptr, 0, -1, nullptr, nullptr); }, "multiPersonEnvelopeParsing", nullptr},
        {"DecryptSignedEnvelopFromFileGEX", [](P& p, const F& f) { return p.DecryptSignedEnvelopFromFileGEX(nullptr, f.in.c_str(), f.out.c_str(), -1, nullptr, nullptr); }, "decryptsignenvelop", "SHA1", false, true},
        {"OFD_SignGEx", [](P& p, const F& f) { return p.OFD_SignGEx("c", "SM3", -1, nullptr, f.in.c_str(), f.out.c_str()); }, "ofdsign", "SM3"},
        {"OFD_SealSignGEx", [](P& p, const F& f) { return p.OFD_SealSignGEx("s", "c", "SM3", 1, nullptr, f.in.c_str(), f.out.c_str()); }, "ofdseseal", "SM3"},
        // Seal service and documents.
        {"OFD_VerifyGEx", [](P& p, const F& f) { return p.OFD_VerifyGEx("SM3", f.in.c_str(), -1, nullptr, nullptr); }, "ofdvsign", "SM3"},
        {"OFD_SealVerifyGEx", [](P& p, const F& f) { return p.OFD_SealVerifyGEx(nullptr, f.in.c_str(), -1, nullptr, nullptr); }, "ofdsesealverify", "SHA1"},
        {"ViewVerifyPDF", [](P& p, const F& f) { return p.ViewVerifyPDF("SM3", f.in.c_str(), -1, nullptr, nullptr); }, "pdfverifycompatibles", "SM3"},
        {"PDF_VerifySealFromFileEx", [](P& p, const F& f) { return p.PDF_VerifySealFromFileEx("SM3", f.in.c_str(), -1, nullptr, nullptr); }, "pdfsesealverify", "SM3"},
        {"PDF_VerifySignFromFileEx", [](P& p, const F& f) { return p.PDF_VerifySignFromFileEx("SM3", f.in.c_str(), -1, nullptr, nullptr); }, "pdfverify", "SM3"},
        {"Qivo_officeVerify", [](P& p, const F& f) { return p.Qivo_officeVerify(f.in.c_str(), -1, nullptr, nullptr); }, "officeVerify", nullptr},
        {"Qivo_verifyOfdSeSealOfGovernment", [](P& p, const F& f) { return p.Qivo_verifyOfdSeSealOfGovernment("SM3", f.in.c_str(), -1, nullptr, nullptr); }, "governmentofdsesealverify", "SM3"},
        {"Qivo_verifyPDFSeSealOfGovernment", [](P& p, const F& f) { return p.Qivo_verifyPDFSeSealOfGovernment("SM3", f.in.c_str(), -1, nullptr, nullptr); }, "governmentpdfsesealverify", "SM3"},
        {"Qivo_htmlToPdfByMap", [](P& p, const F& f) { return p.Qivo_htmlToPdfByMap("tpl", f.in.c_str(), f.out.c_str()); }, "htmlToPdfByMap", nullptr},
        {"officeVisualSign", [](P& p, const F& f) { return p.officeVisualSign("s", "c", "SM3", 1, nullptr, "A", "B", "1", "2", nullptr, f.in.c_str(), f.out.c_str()); }, "officeVisualSign", "SM3"},
        {"Qivo_sealcancel", [](P& p, const F& f) { return p.Qivo_sealcancel("x", "i1|i2", "SM3", 1, nullptr, f.in.c_str(), f.out.c_str()); }, "sealcancel", "SM3"},
        {"Qivo_officeSign", [](P& p, const F& f) { return p.Qivo_officeSign("c", "SM3", 1, nullptr, f.in.c_str(), f.out.c_str()); }, "officeSign", "SM3"},
        {"Qivo_ofdtopdf", [](P& p, const F& f) { return p.Qivo_ofdtopdf(f.in.c_str(), f.out.c_str()); }, "ofdtopdf", nullptr},
        {"Qivo_pdftoofd", [](P& p, const F& f) { return p.Qivo_pdftoofd(f.in.c_str(), f.out.c_str()); }, "pdftoofd", nullptr},
        {"Qivo_wordtopdf", [](P& p, const F& f) { return p.Qivo_wordtopdf(f.in.c_str(), f.out.c_str()); }, "wordtopdf", nullptr},
        {"Qivo_signOfdSeSealOfGovernment", [](P& p, const F& f) { return p.Qivo_signOfdSeSealOfGovernment("s", "c", "SM3", 1, nullptr, f.in.c_str(), f.out.c_str()); }, "governmentofdseseal", "SM3"},
        {"Qivo_signPdfSeSealOfGovernment", [](P& p, const F& f) { return p.Qivo_signPdfSeSealOfGovernment("s", "c", "SM3", 1, nullptr, f.in.c_str(), f.out.c_str()); }, "governmentpdfseseal", "SM3"},
        {"Qivo_sealPlain", [](P& p, const F& f) { return p.Qivo_sealPlain("s", "SM3", f.in.c_str(), f.out.c_str(), "1", "2", "3", nullptr, nullptr); }, "sealPlain", "SM3"},
        {"Qivo_sealClient", [](P& p, const F& f) { return p.Qivo_sealClient("s", "c", "SM3", 1, nullptr, "pl", "sd", f.in.c_str(), f.out.c_str()); }, "sealClient", "SM3"},
        {"Qivo_sealPlainForS", [](P& p, const F& f) { return p.Qivo_sealPlainForS("s", "SM3", f.in.c_str(), f.out.c_str(), "1", "2", "3", nullptr, nullptr, nullptr, nullptr); }, "sealPlainForS", "SM3"},
        {"Qivo_HTML5SealFromFileGEx", [](P& p, const F& f) { return p.Qivo_HTML5SealFromFileGEx("s", "c", "SM3", 1, nullptr, f.in.c_str(), f.out.c_str(), "1", "2", "3"); }, "pdfsignapp", "SM3"},
        {"Qivo_WordSignFromFileEx", [](P& p, const F& f) { return p.Qivo_WordSignFromFileEx("s", "c", "SM3", 1, nullptr, f.in.c_str(), f.out.c_str()); }, "wordsignature", "SM3", true},
        {"Qivo_sealVerifyForHtml", [](P& p, const F&) { return p.Qivo_sealVerifyForHtml("SM3", "d", "s", "signed", 6); }, "sealVerifyForHtml", "SM3"},
        {"Qivo_destoryCert", [](P& p, const F&) { return p.Qivo_destoryCert("id", "SM2"); }, "destoryCert", nullptr},
        {"Qivo_WaterMarkPDFText", [](P& p, const F& f) { return p.Qivo_WaterMarkPDFText("w1", "c1", f.in.c_str(), f.out.c_str()); }, "watermarkPDFText", nullptr},
        {"Qivo_WaterMarkPDFQrCode", [](P& p, const F& f) { return p.Qivo_WaterMarkPDFQrCode("w1", "c1", f.in.c_str(), f.out.c_str()); }, "watermarkPDFQrcode", nullptr},
        {"Qivo_WaterMarkPDFImage", [](P& p, const F& f) { return p.Qivo_WaterMarkPDFImage("w1", f.in.c_str(), f.in.c_str(), f.out.c_str()); }, "watermarkPDFImage", nullptr},
        {"Qivo_WaterMarkWordText", [](P& p, const F& f) { return p.Qivo_WaterMarkWordText("w1", "c1", f.in.c_str(), f.out.c_str()); }, "watermarkWordText", nullptr},
        {"Qivo_WaterMarkWordQrCode", [](P& p, const F& f) { return p.Qivo_WaterMarkWordQrCode("w1", "c1", f.in.c_str(), f.out.c_str()); }, "wordWatermarkQR", nullptr},
        {"Qivo_WaterMarkWordImage", [](P& p, const F& f) { return p.Qivo_WaterMarkWordImage("w1", f.in.c_str(), f.in.c_str(), f.out.c_str()); }, "wordWatermarkImage", nullptr},
        {"Qivo_sealSignForHtml", [](P& p, const F&) { return p.Qivo_sealSignForHtml("s", "d", "g", "c", "SM3", 3, nullptr, kD, kN); }, "sealSignForHtml", "SM3"},
        {"Qivo_handSignForHtml", [](P& p, const F&) { return p.Qivo_handSignForHtml("SM3", "d", "g", kD, kN, "t", "k1=v1;k2=v2"); }, "handSignForHtml", "SM3"},
        {"Qivo_saveSealForHtml", [](P& p, const F&) { return p.Qivo_saveSealForHtml("", "d", "g", kD, kN); }, "saveSealForHtml", "SHA1"},
        {"Qivo_querySealForHtml", [](P& p, const F&) { return p.Qivo_querySealForHtml("SM3", "d", O(), &g_outLen); }, "querySealForHtml", "SM3"},
        {"Qivo_queryseal", [](P& p, const F&) { return p.Qivo_queryseal(-1, "c", kD, kN, O(), &g_outLen); }, "queryseal", nullptr},
    };
}

// Holds the settings a call might overwrite while it fills in its own arguments. The error code is
// left out on purpose, because calls are expected to change it and it has a check of its own. A
// new setting needs a member here, a term in the comparison and a value in Take.
struct Snapshot {
    std::string alias, digest, encAlg;
    int seal, envCert, p1, tsa;
    bool operator==(const Snapshot& o) const
    {
        // A member left out of this chain is still copied but no longer compared, so a changed
        // setting would go unnoticed without a compile error.
        return alias == o.alias && digest == o.digest && encAlg == o.encAlg && seal == o.seal &&
               envCert == o.envCert && p1 == o.p1 && tsa == o.tsa;
    }
};

Snapshot Take(const CQivoClientProc& p)
{
    // The values must follow the order in which Snapshot declares its members. The last four are
    // all int, so the compiler would accept a swap among them.
    return {p.m_strSignCertAlias, p.m_strDigestAlg, p.m_strEncAlg,         p.m_iSealCertMode,
            p.m_iencryptEnvelopCertId, p.m_iP1VerifyMode, p.m_iTsaSignMode};
}

class GWireTable : public GCallTest, public ::testing::WithParamInterface<int> {
};

// googletest builds a new fixture object for each parameter value, but inside one run all rows use
// the same proc_. Settings that a row changes therefore stay changed unless the loop sets them
// back.
TEST_P(GWireTable, EveryOperationSendsItsTypeAndStoresItsOutcome)
{
    // Set once, before the loop, and needed again at the end: the same parameter selects which
    // error code each row must leave.
    proc_.m_iHighConcurrency = GetParam();
    // The strings must outlive the loop, because the lambdas pass their c_str() pointers straight
    // to the calls. File rows share one output path, so anything written there is still present
    // when the next row runs.
    Files files{File("in.dat", "document body"), Path("out.dat"), File("sig.dat", "signature"), ""};
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        // These two resets come before the snapshot, so the comparison is made against the reset
        // values. SHA1 is also the value that the fallback rows expect in their header, so
        // changing it here means changing those rows.
        proc_.m_strDigestAlg = "SHA1";
        proc_.m_iSealCertMode = 0;
        const Snapshot before = Take(proc_);
        // Without this, a call that sent nothing would be judged by the request of the row before
        // it, and two neighbours with the same type, such as DecryptEnvelopGEx and
        // MOFDecryptEnvelop, would hide the failure.
        server_.ClearRequests();
        // A marker rather than a result. Starting from 0 would make "stored success" and "left
        // untouched" look the same, and the last check has to tell them apart.
        proc_.m_lErrCode = 4242;
        const int code = row.call(proc_, files);
        // A fatal check, because Last() needs a recorded request. It ends the whole test, so later
        // rows do not run. The returned code is printed because a call that sends nothing has
        // usually given up before reaching the server.
        ASSERT_GT(server_.RequestCount(), 0u) << "code " << code;
        const RecordedRequest last = Last();
        EXPECT_EQ(last.Header("businesstype"), row.type);
        if (row.digestalg) {
            EXPECT_EQ(last.Header("digestalg"), row.digestalg);
        }
        if (!row.writesConfig) {
            EXPECT_TRUE(Take(proc_) == before);
        }
        // || binds tighter than ?:, so this reads as three cases. With HighConcurrency 0 the
        // object must hold the returned code, even when it is 0. With 1, a non-zero code must
        // still be stored. With 1 and a return of 0 the object must be left alone, so 4242 is
        // expected, or 0 for a row that clears the code first. For example, parameter 1 with a
        // return of 3001 expects 3001, and with a return of 0 expects 4242.
        EXPECT_EQ(proc_.m_lErrCode, GetParam() == 0 || code != 0 ? code : row.clearsCode ? 0 : 4242);
    }
}

// A TEST_P body runs only for the values listed here. With 0 and 1 the index that googletest
// appends to the test name equals the parameter, so a name ending in /1 is the HighConcurrency 1
// run.
INSTANTIATE_TEST_SUITE_P(HighConcurrency, GWireTable, ::testing::Values(0, 1));

}  // namespace
