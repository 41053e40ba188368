// Seal-service and document operations: seals on PDF, OFD, Word and HTML documents, conversions,
// watermarks, document checks, web-page seals and certificate destruction. Each runs one operation of a
// fresh seal-service (or advanced-signature) client on a per-call record and stores the outcome.
#include <string>

#include "clientapi/client/CQivoClientProc.h"
#include "clientapi/client/GCallInputs.h"
#include "clientapi/records/QivoResultCodes.h"
#include "clientapi/transport/service/QivoAdvanceSignClient.h"
#include "clientapi/transport/service/QivoSealClient.h"

using namespace GCallInputs;

// Adjacent string literals join at compile time, so TRACE("OFD_SignGEx") yields
// "CQivoClientProc::OFD_SignGEx". The argument must therefore be a literal. The result has static
// lifetime, which lets the call structures below keep it as a bare pointer.
#define TRACE(name) "CQivoClientProc::" name

namespace {

// The watermark kinds: request code and trace name.
struct WatermarkRow {
    const char* trace;
    // Value sent to the service as the request code; it alone tells the six watermark requests
    // apart, since they share one send path.
    int code;
};
// The Qivo_WaterMark methods pick their row by position, so the order is part of the contract:
// kWatermarks[3].code must stay 97 for the Word text watermark. Inserting or moving a row without
// changing those indexes would send another kind's code.
const WatermarkRow kWatermarks[] = {
    {TRACE("Qivo_WaterMarkPDFText"), 94},  {TRACE("Qivo_WaterMarkPDFQrCode"), 95},
    {TRACE("Qivo_WaterMarkPDFImage"), 96}, {TRACE("Qivo_WaterMarkWordText"), 97},
    {TRACE("Qivo_WaterMarkWordQrCode"), 98}, {TRACE("Qivo_WaterMarkWordImage"), 99},
};

// Hook for GDocumentCall::fixed, run by DocumentFrame while the record is being filled. The slot
// order must match the one in officeVisualSign: 0 and 1 are the column range, 2 and 3 the row
// range. Both sides have to change together, as the slots are untyped texts and a swap would
// compile without complaint.
void OfficeCells(ConfigInfo& r, const GDocumentCall& call)
{
    Fixed(r.m_strFromCol, call.fixedTexts[0]);
    Fixed(r.m_strToCol, call.fixedTexts[1]);
    Fixed(r.m_strFromRow, call.fixedTexts[2]);
    Fixed(r.m_strToRow, call.fixedTexts[3]);
}

// Hook used by Qivo_sealcancel; its one value travels in slot 0.
void CancelParam(ConfigInfo& r, const GDocumentCall& call)
{
    Fixed(r.m_strCancelParam, call.fixedTexts[0]);
}

// Hook used by Qivo_sealClient, with the plain text in slot 0 and the signature data in slot 1.
void ClientSeal(ConfigInfo& r, const GDocumentCall& call)
{
    Fixed(r.m_strPlain, call.fixedTexts[0]);
    Fixed(r.m_strSignData, call.fixedTexts[1]);
    // The file id is emptied rather than left alone, so this request carries none even if the
    // record already held one when the hook ran.
    r.m_strFileId.clear();
}

// Builds the part that every document call has. The structure holds the caller's pointers without
// copying the text, so those strings must stay valid until DocumentFrame returns. Fields not set
// here keep the initial values of GDocumentCall, and DocumentFrame reads them too, so a new field
// needs a default that suits the plain conversions.
GDocumentCall Document(const char* trace, int code, const char* inFile, const char* outFile)
{
    GDocumentCall call;
    call.trace = trace;
    call.code = code;
    call.inFile = inFile;
    call.outFile = outFile;
    return call;
}

// A signing document call: seal id, certificate reference, digest algorithm, seal mode, certificate file.
GDocumentCall SealDocument(const char* trace, int code, const char* sealId, const char* cert, const char* digestAlg,
                           int sealMode, const char* certFile, const char* inFile, const char* outFile)
{
    // Starting from Document leaves the position, item and hook fields at their defaults; callers
    // that need those set them on the returned value before they pass it to DocumentFrame.
    GDocumentCall call = Document(trace, code, inFile, outFile);
    call.sealId = sealId;
    call.cert = cert;
    call.digestAlg = digestAlg;
    call.sealMode = sealMode;
    call.certFile = certFile;
    return call;
}

}  // namespace

// ---- Shared frames ----

int CQivoClientProc::DocumentFrame(const GDocumentCall& call)
{
    // RunWithRecord gets two steps that share one record: the first lambda fills it, the second
    // sends it through the client. Both capture the call by reference. A value that the service
    // needs from the record must be set in the first step, because the second passes the record on
    // as it is.
    return RunWithRecord(
        call.trace,
        [&](ConfigInfo& r) {
            Text(r.m_strSignCertAlias, call.cert);
            Text(r.m_strDigestAlg, call.digestAlg);
            Mode(r.m_iSealCertMode, call.sealMode);
            // The hook comes after the common fields, so what it writes stands if both touch the
            // same field. Calls without extra record fields leave it null.
            if (call.fixed)
                call.fixed(r, call);
        },
        [&](ConfigInfo& r) {
            QivoSealClient client;
            // The certificate reference can go out twice: as the alias in the record, set above,
            // and as the client's first argument. Clearing certToClient drops only the second, so
            // the record still names the certificate. Seal id, certificate file, position and the
            // two item buffers travel only as arguments here, not through the record fields set in
            // the first step.
            return client.ProcessDocument(call.certToClient ? call.cert : nullptr, 0, 0, call.inFile, call.code,
                                          nullptr, nullptr, &r, call.outFile, call.sealId, call.certFile, call.left,
                                          call.top, call.page, Bytes(call.item1), call.item1Len, Bytes(call.item2),
                                          call.item2Len);
        });
}

// Common path of the document checks. Checks and signatures share request codes: 86, 85, 114, 110
// and 109 appear here and in the signing methods as well. What makes a request a check is the call
// to VerifyDocument, not the code, so a signing code cannot be moved to this frame without
// changing what is asked for. The item number selects what is wanted, and itemBuf and itemLen are
// handed straight to the client.
int CQivoClientProc::DocumentCheckFrame(const char* trace, int code, const char* digestAlg, const char* inFile,
                                        int item, char* itemBuf, int* itemLen)
{
    return RunWithRecord(trace, [&](ConfigInfo& r) { Text(r.m_strDigestAlg, digestAlg); },
                         [&](ConfigInfo& r) {
                             QivoSealClient client;
                             return client.VerifyDocument(0, inFile, code, 0, 0, nullptr, 0, 0, &r, item,
                                                          Bytes(itemBuf), itemLen);
                         });
}

// Common path of the web-page seal calls and of Qivo_queryseal. It works like DocumentFrame but
// sends data from memory through SignData, with no file paths. The out buffer is used by the two
// query methods; the others leave it at its default.
int CQivoClientProc::HtmlSealFrame(const GHtmlSealCall& call)
{
    return RunWithRecord(
        call.trace,
        [&](ConfigInfo& r) {
            Text(r.m_strDigestAlg, call.digestAlg);
            Mode(r.m_iSealCertMode, call.sealMode);
            // The three flags separate a field that the operation does not have from one whose
            // pointer happens to be null. With the flag down the record field is not touched at
            // all; with it up the caller's value goes to Fixed even when it is null.
            // Qivo_queryseal, for example, raises none of them.
            if (call.setsDocument)
                Fixed(r.m_strDocumentId, call.documentId);
            if (call.setsSign)
                Fixed(r.m_strSignId, call.signId);
            if (call.setsExpand)
                Fixed(r.m_strExtParams, call.expand);
            Text(r.m_strSignCertAlias, call.cert);
        },
        [&](ConfigInfo& r) {
            QivoSealClient client;
            // The text argument differs by caller: Qivo_sealSignForHtml puts the seal id in it,
            // Qivo_handSignForHtml its own text. A null becomes an empty string here, so the
            // client gets a valid C string from calls such as Qivo_saveSealForHtml that set no
            // text.
            return client.SignData(call.cert, Bytes(call.data), call.len, call.code, Bytes(call.out), call.outLen, 1,
                                   call.text ? call.text : "", &r);
        });
}

// ---- OFD documents ----

int CQivoClientProc::OFD_SignGEx(const char* cert, const char* digestAlg, int sealCertMode, const char* certFile,
                                 const char* inFile, const char* outFile)
{
    // Goes through FileSignFrame, not DocumentFrame. The null after the output file is the seal
    // id, which this signature does without; OFD_SealSignGEx fills that place and uses code 85.
    return FileSignFrame(TRACE("OFD_SignGEx"), 86, cert, digestAlg, sealCertMode, inFile, outFile, nullptr, certFile,
                         nullptr, nullptr, 0, 0);
}

// Same route as OFD_SignGEx. The seal id and code 85 must go together, since OFD_SealVerifyGEx
// checks its documents under that same code.
int CQivoClientProc::OFD_SealSignGEx(const char* sealId, const char* cert, const char* digestAlg, int sealCertMode,
                                     const char* certFile, const char* inFile, const char* outFile)
{
    return FileSignFrame(TRACE("OFD_SealSignGEx"), 85, cert, digestAlg, sealCertMode, inFile, outFile, sealId,
                         certFile, nullptr, nullptr, 0, 0);
}

// Code 86 is the one that OFD_SignGEx signs with, so the pair has to be changed together.
int CQivoClientProc::OFD_VerifyGEx(const char* digestAlg, const char* inFile, int item, char* itemBuf, int* itemLen)
{
    return DocumentCheckFrame(TRACE("OFD_VerifyGEx"), 86, digestAlg, inFile, item, itemBuf, itemLen);
}

int CQivoClientProc::OFD_SealVerifyGEx(const char* digestAlg, const char* inFile, int item, char* itemBuf,
                                       int* itemLen)
{
    return DocumentCheckFrame(TRACE("OFD_SealVerifyGEx"), 85, digestAlg, inFile, item, itemBuf, itemLen);
}

// ---- Document checks ----

int CQivoClientProc::ViewVerifyPDF(const char* digestAlg, const char* inFile, int item, char* itemBuf, int* itemLen)
{
    // The three PDF checks that follow one another here take the same arguments and differ only in
    // code: 52 for this one, 51 for the seal check and 49 for the signature check.
    return DocumentCheckFrame(TRACE("ViewVerifyPDF"), 52, digestAlg, inFile, item, itemBuf, itemLen);
}

int CQivoClientProc::PDF_VerifySealFromFileEx(const char* digestAlg, const char* inFile, int item, char* itemBuf,
                                              int* itemLen)
{
    return DocumentCheckFrame(TRACE("PDF_VerifySealFromFileEx"), 51, digestAlg, inFile, item, itemBuf, itemLen);
}

int CQivoClientProc::PDF_VerifySignFromFileEx(const char* digestAlg, const char* inFile, int item, char* itemBuf,
                                              int* itemLen)
{
    return DocumentCheckFrame(TRACE("PDF_VerifySignFromFileEx"), 49, digestAlg, inFile, item, itemBuf, itemLen);
}

// Takes no digest algorithm from the caller and hands the frame a null one. Code 114 is shared
// with Qivo_officeSign.
int CQivoClientProc::Qivo_officeVerify(const char* inFile, int item, char* itemBuf, int* itemLen)
{
    return DocumentCheckFrame(TRACE("Qivo_officeVerify"), 114, nullptr, inFile, item, itemBuf, itemLen);
}

// Counterpart of Qivo_signOfdSeSealOfGovernment, which sends the same code 110 through
// DocumentFrame.
int CQivoClientProc::Qivo_verifyOfdSeSealOfGovernment(const char* digestAlg, const char* inFile, int item,
                                                      char* itemBuf, int* itemLen)
{
    return DocumentCheckFrame(TRACE("Qivo_verifyOfdSeSealOfGovernment"), 110, digestAlg, inFile, item, itemBuf,
                              itemLen);
}

// Counterpart of Qivo_signPdfSeSealOfGovernment, tied to it by code 109.
int CQivoClientProc::Qivo_verifyPDFSeSealOfGovernment(const char* digestAlg, const char* inFile, int item,
                                                      char* itemBuf, int* itemLen)
{
    return DocumentCheckFrame(TRACE("Qivo_verifyPDFSeSealOfGovernment"), 109, digestAlg, inFile, item, itemBuf,
                              itemLen);
}

// ---- Document operations ----

int CQivoClientProc::Qivo_htmlToPdfByMap(const char* templateId, const char* inFile, const char* outFile)
{
    GDocumentCall call = Document(TRACE("Qivo_htmlToPdfByMap"), 118, inFile, outFile);
    // The template id takes the certificate's place in the call, so DocumentFrame writes it to the
    // certificate alias field of the record. No certificate is involved in this conversion.
    call.cert = templateId;
    return DocumentFrame(call);
}

// The cell range is given as texts and reaches the record through the OfficeCells hook. The two
// unnamed parameters are accepted but not read, and the certificate file is passed as null.
int CQivoClientProc::officeVisualSign(const char* sealId, const char* cert, const char* digestAlg, int sealCertMode,
                                      const char* /*unused*/, const char* fromCol, const char* toCol,
                                      const char* fromRow, const char* toRow, const char* /*unused2*/,
                                      const char* inFile, const char* outFile)
{
    GDocumentCall call =
        SealDocument(TRACE("officeVisualSign"), 116, sealId, cert, digestAlg, sealCertMode, nullptr, inFile, outFile);
    call.fixed = OfficeCells;
    // These four lines fix the slot meaning that OfficeCells relies on: columns first, then rows,
    // each as from and to.
    call.fixedTexts[0] = fromCol;
    call.fixedTexts[1] = toCol;
    call.fixedTexts[2] = fromRow;
    call.fixedTexts[3] = toRow;
    return DocumentFrame(call);
}

// Sends no seal id; what is to be cancelled is described by cancelParam alone, which the
// CancelParam hook copies into the record.
int CQivoClientProc::Qivo_sealcancel(const char* cancelParam, const char* cert, const char* digestAlg,
                                     int sealCertMode, const char* /*unused*/, const char* inFile,
                                     const char* outFile)
{
    GDocumentCall call =
        SealDocument(TRACE("Qivo_sealcancel"), 115, nullptr, cert, digestAlg, sealCertMode, nullptr, inFile, outFile);
    call.fixed = CancelParam;
    call.fixedTexts[0] = cancelParam;
    return DocumentFrame(call);
}

// The seal id is null, unlike in officeVisualSign, which also takes a cell range and uses code 116
// in place of 114.
int CQivoClientProc::Qivo_officeSign(const char* cert, const char* digestAlg, int sealCertMode,
                                     const char* /*unused*/, const char* inFile, const char* outFile)
{
    return DocumentFrame(
        SealDocument(TRACE("Qivo_officeSign"), 114, nullptr, cert, digestAlg, sealCertMode, nullptr, inFile, outFile));
}

// The three conversions from here on need just the two paths and a code: 113, 112 and 111. They
// start from Document, so no certificate, digest or seal mode is chosen for them.
int CQivoClientProc::Qivo_ofdtopdf(const char* inFile, const char* outFile)
{
    return DocumentFrame(Document(TRACE("Qivo_ofdtopdf"), 113, inFile, outFile));
}

int CQivoClientProc::Qivo_pdftoofd(const char* inFile, const char* outFile)
{
    return DocumentFrame(Document(TRACE("Qivo_pdftoofd"), 112, inFile, outFile));
}

int CQivoClientProc::Qivo_wordtopdf(const char* inFile, const char* outFile)
{
    return DocumentFrame(Document(TRACE("Qivo_wordtopdf"), 111, inFile, outFile));
}

// Unlike the office calls above, this one and the PDF variant below pass the caller's certificate
// file on.
int CQivoClientProc::Qivo_signOfdSeSealOfGovernment(const char* sealId, const char* cert, const char* digestAlg,
                                                    int sealCertMode, const char* certFile, const char* inFile,
                                                    const char* outFile)
{
    return DocumentFrame(SealDocument(TRACE("Qivo_signOfdSeSealOfGovernment"), 110, sealId, cert, digestAlg,
                                      sealCertMode, certFile, inFile, outFile));
}

int CQivoClientProc::Qivo_signPdfSeSealOfGovernment(const char* sealId, const char* cert, const char* digestAlg,
                                                    int sealCertMode, const char* certFile, const char* inFile,
                                                    const char* outFile)
{
    return DocumentFrame(SealDocument(TRACE("Qivo_signPdfSeSealOfGovernment"), 109, sealId, cert, digestAlg,
                                      sealCertMode, certFile, inFile, outFile));
}

// Takes no certificate and no seal mode: the certificate is null and the mode is given as -1. The
// position is passed as text, and the caller's item buffer and length pointer go to the client
// unchanged, so both must stay valid for the whole call.
int CQivoClientProc::Qivo_sealPlain(const char* sealId, const char* digestAlg, const char* inFile,
                                    const char* outFile, const char* left, const char* top, const char* page,
                                    char* item1, int* item1Len)
{
    GDocumentCall call =
        SealDocument(TRACE("Qivo_sealPlain"), 108, sealId, nullptr, digestAlg, -1, nullptr, inFile, outFile);
    call.left = left;
    call.top = top;
    call.page = page;
    call.item1 = item1;
    call.item1Len = item1Len;
    return DocumentFrame(call);
}

// The plain text and the signature data come ready made from the caller and are carried in the
// record by the ClientSeal hook, with slot 0 and slot 1 in that order.
int CQivoClientProc::Qivo_sealClient(const char* sealId, const char* cert, const char* digestAlg, int sealCertMode,
                                     const char* /*unused*/, const char* plain, const char* signData,
                                     const char* inFile, const char* outFile)
{
    GDocumentCall call =
        SealDocument(TRACE("Qivo_sealClient"), 107, sealId, cert, digestAlg, sealCertMode, nullptr, inFile, outFile);
    // Keeps the certificate out of the client's own argument while DocumentFrame still writes it
    // to the record as the alias.
    call.certToClient = false;
    call.fixed = ClientSeal;
    call.fixedTexts[0] = plain;
    call.fixedTexts[1] = signData;
    return DocumentFrame(call);
}

// Extends Qivo_sealPlain by a second item buffer with its own length pointer, under code 106
// instead of 108. The rest of the call is set up the same way.
int CQivoClientProc::Qivo_sealPlainForS(const char* sealId, const char* digestAlg, const char* inFile,
                                        const char* outFile, const char* left, const char* top, const char* page,
                                        char* item1, int* item1Len, char* item2, int* item2Len)
{
    GDocumentCall call =
        SealDocument(TRACE("Qivo_sealPlainForS"), 106, sealId, nullptr, digestAlg, -1, nullptr, inFile, outFile);
    call.left = left;
    call.top = top;
    call.page = page;
    call.item1 = item1;
    call.item1Len = item1Len;
    call.item2 = item2;
    call.item2Len = item2Len;
    return DocumentFrame(call);
}

// Combines a full signing call, certificate file included, with the text position used by
// Qivo_sealPlain. It returns nothing but the result code and the output file, so the item buffers
// stay at their defaults.
int CQivoClientProc::Qivo_HTML5SealFromFileGEx(const char* sealId, const char* cert, const char* digestAlg,
                                               int sealCertMode, const char* certFile, const char* inFile,
                                               const char* outFile, const char* left, const char* top,
                                               const char* page)
{
    GDocumentCall call = SealDocument(TRACE("Qivo_HTML5SealFromFileGEx"), 101, sealId, cert, digestAlg, sealCertMode,
                                      certFile, inFile, outFile);
    call.left = left;
    call.top = top;
    call.page = page;
    return DocumentFrame(call);
}

// Writes the digest algorithm and the seal mode (not -1) into the object's configuration first.
int CQivoClientProc::Qivo_WordSignFromFileEx(const char* sealId, const char* cert, const char* digestAlg,
                                             int sealCertMode, const char* certFile, const char* inFile,
                                             const char* outFile)
{
    // These two writes go to the object's own members, so they outlast this call, while
    // DocumentFrame sets the same values on the per-call record. The other signing methods in this
    // group touch the record only.
    Text(m_strDigestAlg, digestAlg);
    Mode(m_iSealCertMode, sealCertMode);
    return DocumentFrame(SealDocument(TRACE("Qivo_WordSignFromFileEx"), 100, sealId, cert, digestAlg, sealCertMode,
                                      certFile, inFile, outFile));
}

// ---- Watermarks ----

int CQivoClientProc::Qivo_SignFromFileG(const char* cert, const char* contents, const char* inFile, int code,
                                        const char* outFile)
{
    // The fill step is empty: everything this request needs goes to the client as arguments. The
    // code comes from the caller, so one body serves the six watermark methods and direct callers.
    return RunWithRecord(TRACE("Qivo_SignFromFileG"), [](ConfigInfo&) {},
                         [&](ConfigInfo& r) {
                             QivoSealClient client;
                             // The contents are passed right after the record, ahead of the output
                             // file. The cert argument holds whatever the caller supplied, and for
                             // the watermark methods that is their ids text.
                             return client.SignFromFile(cert, 0, 0, inFile, code, nullptr, nullptr, &r, contents,
                                                        outFile, 0, nullptr);
                         });
}

// The ids text goes in as the cert argument of Qivo_SignFromFileG. The same holds for the five
// methods that follow; they differ only in the row of kWatermarks, for example row 2 with code 96
// for the PDF image.
int CQivoClientProc::Qivo_WaterMarkPDFText(const char* ids, const char* contents, const char* inFile,
                                           const char* outFile)
{
    return Qivo_SignFromFileG(ids, contents, inFile, kWatermarks[0].code, outFile);
}

int CQivoClientProc::Qivo_WaterMarkPDFQrCode(const char* ids, const char* contents, const char* inFile,
                                             const char* outFile)
{
    return Qivo_SignFromFileG(ids, contents, inFile, kWatermarks[1].code, outFile);
}

int CQivoClientProc::Qivo_WaterMarkPDFImage(const char* ids, const char* contents, const char* inFile,
                                            const char* outFile)
{
    return Qivo_SignFromFileG(ids, contents, inFile, kWatermarks[2].code, outFile);
}

// Rows 3 to 5 hold the Word kinds, in the same order as the PDF ones: text, QR code, image.
int CQivoClientProc::Qivo_WaterMarkWordText(const char* ids, const char* contents, const char* inFile,
                                            const char* outFile)
{
    return Qivo_SignFromFileG(ids, contents, inFile, kWatermarks[3].code, outFile);
}

int CQivoClientProc::Qivo_WaterMarkWordQrCode(const char* ids, const char* contents, const char* inFile,
                                              const char* outFile)
{
    return Qivo_SignFromFileG(ids, contents, inFile, kWatermarks[4].code, outFile);
}

int CQivoClientProc::Qivo_WaterMarkWordImage(const char* ids, const char* contents, const char* inFile,
                                             const char* outFile)
{
    return Qivo_SignFromFileG(ids, contents, inFile, kWatermarks[5].code, outFile);
}

// ---- Signed data of a web page, certificate destruction ----

int CQivoClientProc::Qivo_sealVerifyForHtml(const char* digestAlg, const char* documentId, const char* signId,
                                            const char* signData, int signLen)
{
    // Checks under code 102, the code Qivo_sealSignForHtml signs with. The document id and sign id
    // tell the service which seal is meant, since no page content is passed.
    return RunWithRecord(
        TRACE("Qivo_sealVerifyForHtml"),
        [&](ConfigInfo& r) {
            Text(r.m_strDigestAlg, digestAlg);
            Fixed(r.m_strDocumentId, documentId);
            Fixed(r.m_strSignId, signId);
        },
        [&](ConfigInfo& r) {
            QivoSealClient client;
            // VerifyData takes lengths by pointer. A real variable holding 0 accompanies the null
            // data, so the client can read the length without meeting a null pointer.
            int none = 0;
            // The address of signLen is that of this method's own by-value parameter, so if the
            // client changes it the caller sees nothing.
            return client.VerifyData(nullptr, &none, 102, Bytes(signData), &r, &signLen, 0, 0, 0, -1, nullptr,
                                     nullptr);
        });
}

int CQivoClientProc::Qivo_destoryCert(const char* certId, const char* certAlg)
{
    return RunWithRecord(
        TRACE("Qivo_destoryCert"),
        [&](ConfigInfo& r) {
            Fixed(r.m_strCertAlg, certAlg);
            // Set outright, whatever the record held before, so the outside mode of the object's
            // configuration cannot affect this request.
            r.m_iOutsideMode = 0;
        },
        [&](ConfigInfo& r) {
            QivoAdvanceSignClient client;
            // Uses the advanced-signature client, not the seal client. The data is the fixed
            // one-byte text "1" and its length argument must agree; the certificate id and code
            // 124 carry the actual request. No output buffer is given, so the result code is all
            // that comes back.
            return client.generalSign(certId, Bytes("1"), 1, 124, nullptr, nullptr, &r, 0, 0, 0, nullptr, nullptr);
        });
}

// ---- Seals for web pages ----

int CQivoClientProc::Qivo_sealSignForHtml(const char* sealId, const char* documentId, const char* signId,
                                          const char* cert, const char* digestAlg, int sealCertMode,
                                          const char* /*unused*/, const char* data, int len)
{
    GHtmlSealCall call;
    call.trace = TRACE("Qivo_sealSignForHtml");
    call.code = 102;
    call.cert = cert;
    call.digestAlg = digestAlg;
    call.sealMode = sealCertMode;
    // Both ids are always written, even when null, because the flags and not the pointers decide
    // that in HtmlSealFrame.
    call.setsDocument = call.setsSign = true;
    call.documentId = documentId;
    call.signId = signId;
    call.data = data;
    call.len = len;
    // The seal id has no field of its own in this call and travels in the general text argument of
    // SignData.
    call.text = sealId;
    return HtmlSealFrame(call);
}

// Takes neither a certificate nor a seal mode, so both keep their defaults. It is the only one of
// these calls that raises setsExpand and so writes the extension parameters to the record.
int CQivoClientProc::Qivo_handSignForHtml(const char* digestAlg, const char* documentId, const char* signId,
                                          const char* data, int len, const char* text, const char* expand)
{
    GHtmlSealCall call;
    call.trace = TRACE("Qivo_handSignForHtml");
    call.code = 103;
    call.digestAlg = digestAlg;
    call.setsDocument = call.setsSign = call.setsExpand = true;
    call.documentId = documentId;
    call.signId = signId;
    call.expand = expand;
    call.data = data;
    call.len = len;
    call.text = text;
    return HtmlSealFrame(call);
}

// Sets no text, which HtmlSealFrame turns into an empty string, and no output buffer.
int CQivoClientProc::Qivo_saveSealForHtml(const char* digestAlg, const char* documentId, const char* signId,
                                          const char* data, int len)
{
    GHtmlSealCall call;
    call.trace = TRACE("Qivo_saveSealForHtml");
    call.code = 104;
    call.digestAlg = digestAlg;
    call.setsDocument = call.setsSign = true;
    call.documentId = documentId;
    call.signId = signId;
    call.data = data;
    call.len = len;
    return HtmlSealFrame(call);
}

// Looks up by document id alone: setsSign stays down, so the record's sign id is not written.
int CQivoClientProc::Qivo_querySealForHtml(const char* digestAlg, const char* documentId, char* out, int* outLen)
{
    GHtmlSealCall call;
    call.trace = TRACE("Qivo_querySealForHtml");
    call.code = 105;
    call.digestAlg = digestAlg;
    call.setsDocument = true;
    call.documentId = documentId;
    // The request has no content from the caller, so a fixed one-byte text stands in; the length
    // on the next line must match it.
    call.data = "1";
    call.len = 1;
    call.out = out;
    call.outLen = outLen;
    return HtmlSealFrame(call);
}

// Uses the web-page frame for its data and output handling, but writes no document id, sign id or
// digest algorithm of its own. The data comes from the caller, unlike the fixed text in
// Qivo_querySealForHtml.
int CQivoClientProc::Qivo_queryseal(int sealCertMode, const char* cert, const char* data, int len, char* out,
                                    int* outLen)
{
    GHtmlSealCall call;
    call.trace = TRACE("Qivo_queryseal");
    call.code = 117;
    call.cert = cert;
    call.sealMode = sealCertMode;
    call.data = data;
    call.len = len;
    call.out = out;
    call.outLen = outLen;
    return HtmlSealFrame(call);
}
