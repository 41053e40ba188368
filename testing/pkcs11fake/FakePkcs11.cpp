// The fake PKCS#11 module. Its state is process-wide and reset by FakeP11_Reset.
#include <p11-kit/pkcs11.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Answers PKCS#11 calls from an in-memory table of tokens that a test fills and scripts through
// the exported FakeP11_ functions. A host takes the function list from C_GetFunctionList, and each
// function in it passes through ENTER, which counts the call, returns a scripted failure if there
// is one, and then holds g_stateLock for the rest of the body. A session handle leads to a slot,
// and the slot to a token and its certificates. The stall of the slot wait has a lock of its own,
// so a held wait does not block the other calls.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Cert {
  std::vector<unsigned char> der;
  // Kept apart from the text, so that an empty container name still counts as present.
  bool hasContainer;
  std::string container;
  // The length reported for CKA_VALUE in place of the true one; 0 reports the true length.
  CK_ULONG claim;
};

struct Token {
  CK_SLOT_ID slot;
  std::string label, serial, userPin, soPin;
  std::vector<Cert> certs;
};

struct Session {
  CK_SLOT_ID slot;
  // How many certificates this search has handed out.
  size_t next = 0;
  bool finding = false;
};

struct State {
  std::vector<Token> tokens;
  std::map<CK_SESSION_HANDLE, Session> sessions;
  CK_SESSION_HANDLE nextSession = 1;
  // Keyed by the name given to Call, such as "C_Login"; an entry stays in force until it is erased
  // or the state is reset.
  std::map<std::string, CK_RV> failures;
  // Besides function names this holds "overlap" and "stalled".
  std::map<std::string, int> calls;
  std::deque<CK_SLOT_ID> events;
  bool initialised = false;
  // Makes C_Initialize answer that the module is already initialised; C_Finalize does not look at
  // it.
  bool preInitialised = false;
};

// The state lives until the process ends: a host's thread may still call the module during exit.
std::mutex g_stateLock;
State& g_state = *new State;
// Outside State, so a reset during a call does not upset the count that the call's destructor
// takes down.
std::atomic<int> g_inside{0};

// While set, C_WaitForSlotEvent ignores CKF_DONT_BLOCK and blocks, as a module that hangs does.
std::mutex g_stallLock;
// Never destroyed, because destroying a condition variable that a thread still waits on is
// undefined.
std::condition_variable& g_stallEnded = *new std::condition_variable;
bool g_stall = false;

// Marks a call: counts it, raises the alarm when another thread is inside, and holds the thread a
// moment so that overlaps are seen.
class Call {
 public:
  explicit Call(const char* name) : name_(name) {
    // fetch_add returns the earlier value: 0 for a lone call, 1 or more when another has not
    // finished. This runs before any lock is taken, so a thread that merely waits for g_stateLock
    // counts as inside too.
    if (g_inside.fetch_add(1) > 0) Count("overlap");
    Count(name);
    // Slept without g_stateLock, or a second thread could not get in to be counted.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ~Call() { g_inside.fetch_sub(1); }
  // The failure scripted for this call, or CKR_OK.
  CK_RV Failure() {
    std::lock_guard<std::mutex> guard(g_stateLock);
    auto found = g_state.failures.find(name_);
    return found == g_state.failures.end() ? CKR_OK : found->second;
  }

 private:
  static void Count(const char* name) {
    std::lock_guard<std::mutex> guard(g_stateLock);
    ++g_state.calls[name];
  }
  const char* name_;
};

// The guard comes last because Count and Failure lock g_stateLock themselves and the mutex is not
// recursive. Both objects live until the function returns, and the lock is released before the
// call stops counting as inside. A scripted failure returns before the function touches its
// arguments or the state.
#define ENTER(name)                   \
  Call call(name);                    \
  if (CK_RV rv = call.Failure()) return rv; \
  std::lock_guard<std::mutex> guard(g_stateLock)

// Call with g_stateLock held, and drop the pointer with the lock: adding a token may move the
// vector's elements. With duplicate slots the first one added wins.
Token* FindToken(CK_SLOT_ID slot) {
  for (Token& token : g_state.tokens)
    if (token.slot == slot) return &token;
  return nullptr;
}

Session* FindSession(CK_SESSION_HANDLE handle) {
  auto found = g_state.sessions.find(handle);
  return found == g_state.sessions.end() ? nullptr : &found->second;
}

// PKCS#11 text fields are filled with blanks and have no terminator. "Fake slot" in the 64-byte
// slotDescription is 9 characters and 55 blanks; longer text is cut.
void Pad(unsigned char* field, size_t size, const std::string& text) {
  std::memset(field, ' ', size);
  std::memcpy(field, text.data(), std::min(size, text.size()));
}

CK_RV Initialize(void*) {
  ENTER("C_Initialize");
  if (g_state.initialised || g_state.preInitialised) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
  g_state.initialised = true;
  return CKR_OK;
}

CK_RV Finalize(void*) {
  ENTER("C_Finalize");
  if (!g_state.initialised) return CKR_CRYPTOKI_NOT_INITIALIZED;
  g_state.initialised = false;
  // Tokens, queued events and counts stay. nextSession is not rewound, so an old handle does not
  // become valid again after a new C_Initialize.
  g_state.sessions.clear();
  return CKR_OK;
}

// The token-present flag is ignored, since each slot here exists through its token. A null list
// asks only for the count.
CK_RV GetSlotList(CK_BBOOL, CK_SLOT_ID* list, CK_ULONG* count) {
  ENTER("C_GetSlotList");
  if (!list) {
    *count = g_state.tokens.size();
    return CKR_OK;
  }
  if (*count < g_state.tokens.size()) return CKR_BUFFER_TOO_SMALL;
  for (size_t i = 0; i < g_state.tokens.size(); ++i) list[i] = g_state.tokens[i].slot;
  *count = g_state.tokens.size();
  return CKR_OK;
}

CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info) {
  ENTER("C_GetSlotInfo");
  if (!FindToken(slot)) return CKR_SLOT_ID_INVALID;
  std::memset(info, 0, sizeof *info);
  Pad(info->slotDescription, sizeof info->slotDescription, "Fake slot");
  Pad(info->manufacturerID, sizeof info->manufacturerID, "Fake maker");
  info->flags = CKF_TOKEN_PRESENT;
  return CKR_OK;
}

CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
  ENTER("C_GetTokenInfo");
  Token* token = FindToken(slot);
  if (!token) return CKR_SLOT_ID_INVALID;
  std::memset(info, 0, sizeof *info);
  Pad(info->label, sizeof info->label, token->label);
  Pad(info->serialNumber, sizeof info->serialNumber, token->serial);
  return CKR_OK;
}

CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS, void*, CK_NOTIFY, CK_SESSION_HANDLE* session) {
  ENTER("C_OpenSession");
  if (!FindToken(slot)) return CKR_SLOT_ID_INVALID;
  *session = g_state.nextSession++;
  g_state.sessions[*session] = Session{slot};
  return CKR_OK;
}

CK_RV CloseSession(CK_SESSION_HANDLE session) {
  ENTER("C_CloseSession");
  return g_state.sessions.erase(session) ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
}

// The search template is ignored: a search yields all certificates of the token, from the first.
CK_RV FindObjectsInit(CK_SESSION_HANDLE handle, CK_ATTRIBUTE*, CK_ULONG) {
  ENTER("C_FindObjectsInit");
  Session* session = FindSession(handle);
  if (!session) return CKR_SESSION_HANDLE_INVALID;
  session->next = 0;
  session->finding = true;
  return CKR_OK;
}

CK_RV FindObjects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE* objects, CK_ULONG max, CK_ULONG* found) {
  ENTER("C_FindObjects");
  Session* session = FindSession(handle);
  if (!session || !session->finding) return CKR_OPERATION_NOT_INITIALIZED;
  // An object handle is the certificate's position plus one. With three certificates and max 2,
  // the calls give 1 and 2, then 3, then a count of 0, which ends the search.
  Token* token = FindToken(session->slot);
  *found = 0;
  while (*found < max && token && session->next < token->certs.size()) objects[(*found)++] = ++session->next;
  return CKR_OK;
}

CK_RV FindObjectsFinal(CK_SESSION_HANDLE handle) {
  ENTER("C_FindObjectsFinal");
  Session* session = FindSession(handle);
  if (!session) return CKR_SESSION_HANDLE_INVALID;
  session->finding = false;
  return CKR_OK;
}

CK_RV GetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* attributes, CK_ULONG count) {
  ENTER("C_GetAttributeValue");
  Session* session = FindSession(handle);
  Token* token = session ? FindToken(session->slot) : nullptr;
  // Handle 0 must be refused here, or object - 1 below would wrap around.
  if (!token || object == 0 || object > token->certs.size()) return CKR_OBJECT_HANDLE_INVALID;
  const Cert& cert = token->certs[object - 1];
  // The first attribute that is not supported ends the loop; those before it are already filled
  // in.
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_ATTRIBUTE& attribute = attributes[i];
    std::string value;
    if (attribute.type == CKA_VALUE) value.assign(cert.der.begin(), cert.der.end());
    else if (attribute.type == 0x80455053 && cert.hasContainer) value = cert.container;
    else return CKR_ATTRIBUTE_TYPE_INVALID;
    // With 100 bytes of der and a claim of 5000, a length query reports 5000; a buffer of 5000
    // then receives 100 bytes and the length still says 5000. With a claim of 10, a buffer of 10
    // is enough and gets the first 10 bytes.
    CK_ULONG claimed = attribute.type == CKA_VALUE && cert.claim ? cert.claim : value.size();
    if (attribute.pValue) {
      // A lying module writes what it holds and claims its own length.
      if (attribute.ulValueLen < std::min<CK_ULONG>(claimed, value.size())) return CKR_BUFFER_TOO_SMALL;
      std::memcpy(attribute.pValue, value.data(), std::min<CK_ULONG>(attribute.ulValueLen, value.size()));
    }
    attribute.ulValueLen = claimed;
  }
  return CKR_OK;
}

CK_RV SetPIN(CK_SESSION_HANDLE handle, CK_UTF8CHAR* oldPin, CK_ULONG oldLength, CK_UTF8CHAR* newPin, CK_ULONG newLength) {
  ENTER("C_SetPIN");
  Session* session = FindSession(handle);
  Token* token = session ? FindToken(session->slot) : nullptr;
  if (!token) return CKR_SESSION_HANDLE_INVALID;
  // Compared by length, so the PIN needs no terminator. No login is needed first.
  if (std::string(reinterpret_cast<char*>(oldPin), oldLength) != token->userPin) return CKR_PIN_INCORRECT;
  token->userPin.assign(reinterpret_cast<char*>(newPin), newLength);
  return CKR_OK;
}

CK_RV Login(CK_SESSION_HANDLE handle, CK_USER_TYPE type, CK_UTF8CHAR* pin, CK_ULONG length) {
  ENTER("C_Login");
  Session* session = FindSession(handle);
  Token* token = session ? FindToken(session->slot) : nullptr;
  if (!token) return CKR_SESSION_HANDLE_INVALID;
  // Any type other than CKU_SO is checked against the user PIN. The result is not recorded in the
  // session.
  const std::string& expected = type == CKU_SO ? token->soPin : token->userPin;
  return std::string(reinterpret_cast<char*>(pin), length) == expected ? CKR_OK : CKR_PIN_INCORRECT;
}

CK_RV InitPIN(CK_SESSION_HANDLE handle, CK_UTF8CHAR* pin, CK_ULONG length) {
  ENTER("C_InitPIN");
  Session* session = FindSession(handle);
  Token* token = session ? FindToken(session->slot) : nullptr;
  if (!token) return CKR_SESSION_HANDLE_INVALID;
  token->userPin.assign(reinterpret_cast<char*>(pin), length);
  return CKR_OK;
}

// Holds the caller while the stall is set; "stalled" counts the calls held.
void StallWhileSet() {
  std::unique_lock<std::mutex> stall(g_stallLock);
  if (!g_stall) return;
  {
    // Taken inside g_stallLock, so no code may take the two in the opposite order. It is released
    // before the wait, which lets other calls go on while this one is held.
    std::lock_guard<std::mutex> guard(g_stateLock);
    ++g_state.calls["stalled"];
  }
  g_stallEnded.wait(stall, [] { return !g_stall; });
}

CK_RV WaitForSlotEvent(CK_FLAGS, CK_SLOT_ID* slot, void*) {
  // Before ENTER, so a held thread neither counts as inside nor raises "overlap", and
  // "C_WaitForSlotEvent" is counted only once the stall ends.
  StallWhileSet();
  ENTER("C_WaitForSlotEvent");
  // Without a stall the call returns at once, whatever the flags say.
  if (g_state.events.empty()) return CKR_NO_EVENT;
  *slot = g_state.events.front();
  g_state.events.pop_front();
  return CKR_OK;
}

CK_FUNCTION_LIST MakeList() {
  // Functions not set below stay null.
  CK_FUNCTION_LIST list{};
  list.version = {2, 40};
  list.C_Initialize = Initialize;
  list.C_Finalize = Finalize;
  list.C_GetSlotList = GetSlotList;
  list.C_GetSlotInfo = GetSlotInfo;
  list.C_GetTokenInfo = GetTokenInfo;
  list.C_OpenSession = OpenSession;
  list.C_CloseSession = CloseSession;
  list.C_FindObjectsInit = FindObjectsInit;
  list.C_FindObjects = FindObjects;
  list.C_FindObjectsFinal = FindObjectsFinal;
  list.C_GetAttributeValue = GetAttributeValue;
  list.C_SetPIN = SetPIN;
  list.C_Login = Login;
  list.C_InitPIN = InitPIN;
  list.C_WaitForSlotEvent = WaitForSlotEvent;
  return list;
}

CK_FUNCTION_LIST g_list = MakeList();

}  // namespace

FAKE_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  Call call("C_GetFunctionList");
  if (CK_RV rv = call.Failure()) return rv;
  *list = &g_list;
  return CKR_OK;
}

FAKE_EXPORT void FakeP11_Reset() {
  std::lock_guard<std::mutex> guard(g_stateLock);
  // Session numbers start at 1 again. The stall is not part of State and keeps its setting.
  g_state = State();
}

FAKE_EXPORT void FakeP11_AddToken(unsigned long slot, const char* label, const char* serial, const char* userPin,
                                  const char* soPin) {
  std::lock_guard<std::mutex> guard(g_stateLock);
  // The texts are copied; none of the pointers may be null.
  g_state.tokens.push_back(Token{slot, label, serial, userPin, soPin, {}});
}

FAKE_EXPORT void FakeP11_AddCert(unsigned long slot, const unsigned char* der, size_t length, const char* container,
                                 unsigned long claim) {
  std::lock_guard<std::mutex> guard(g_stateLock);
  // An unknown slot is ignored without a sign, so add the token first.
  if (Token* token = FindToken(slot))
    token->certs.push_back(Cert{std::vector<unsigned char>(der, der + length), container != nullptr,
                                container ? std::string(container) : std::string(), claim});
}

FAKE_EXPORT void FakeP11_Fail(const char* function, unsigned long rv) {
  std::lock_guard<std::mutex> guard(g_stateLock);
  // An rv of 0 takes the scripted failure away.
  if (rv) g_state.failures[function] = rv;
  else g_state.failures.erase(function);
}

FAKE_EXPORT void FakeP11_PreInitialise(int on) {
  std::lock_guard<std::mutex> guard(g_stateLock);
  g_state.preInitialised = on != 0;
}

FAKE_EXPORT void FakeP11_StallSlotWait(int on) {
  std::lock_guard<std::mutex> stall(g_stallLock);
  g_stall = on != 0;
  // Waiters check g_stall again when woken, so notifying while the stall is switched on releases
  // nobody.
  g_stallEnded.notify_all();
}

FAKE_EXPORT void FakeP11_QueueEvent(unsigned long slot) {
  std::lock_guard<std::mutex> guard(g_stateLock);
  // The slot is not checked against the tokens, so an event can name a slot that has none.
  g_state.events.push_back(slot);
}

FAKE_EXPORT int FakeP11_Calls(const char* function) {
  std::lock_guard<std::mutex> guard(g_stateLock);
  // Looked up with find, so asking about a name never called gives 0 and adds no entry.
  auto found = g_state.calls.find(function);
  return found == g_state.calls.end() ? 0 : found->second;
}
