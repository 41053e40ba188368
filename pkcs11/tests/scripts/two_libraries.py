#!/usr/bin/python3
"""Both token libraries on one token through pcscd (run inside pcscd_harness with a BrioRSA token with
an RSA container rsa_keys, user PIN 123456): SKF hosts and pkcs11-tool signers side by side.

two_libraries.py PKCS11_LIBRARY SKF_LIBRARY WORK PART
  pin        an SKF host beside two pkcs11-tool signers: no correct PIN answered as wrong, no try lost
  skf        two SKF hosts: no host loses its login to the other's close or disconnect
  mixed      two SKF hosts and two pkcs11-tool signers: every signature made
  codes      a lost login reaches C_Sign and C_SignFinal as CKR_USER_NOT_LOGGED_IN
  setpin     C_SetPIN of the user PIN, then C_Finalize: the token is not left verified
  namespace  a signer with TOKENSUITE_OBJECT_NAMESPACE set keeps its login over another's logout
  fork       a _Fork child of a logged-in host: its calls of the module return
  nobody     another user holding what it can and a connection: it cannot sign after the owner's logout
"""
import ctypes
import fcntl
import json
import os
import select
import signal
import subprocess
import sys
import time

from test_report import check, report

ul = ctypes.c_ulong
PIN = b"123456"
USER_TYPE = 1
RSA_ID = "7273615f6b6579730053"
SECONDS = int(os.environ.get("TWO_LIBRARIES_SECONDS", "20"))
REPLY_LIMIT = 60  # seconds for one step of a worker on a busy machine
SAR_USER_NOT_LOGGED_IN = 0x0A00002D
CKR_USER_NOT_LOGGED_IN = 0x101
CKU_USER = 1
CKF_RW_SERIAL = 6
CKA_CLASS, CKA_KEY_TYPE = 0, 0x100
CKO_PRIVATE_KEY, CKK_RSA = 3, 0
CKM_SHA256_RSA_PKCS = 0x40


class Attribute(ctypes.Structure):
    _fields_ = [("type", ul), ("pValue", ctypes.c_void_p), ("ulValueLen", ul)]


class Mechanism(ctypes.Structure):
    _fields_ = [("mechanism", ul), ("pParameter", ctypes.c_void_p), ("ulParameterLen", ul)]


class Skf:
    """One process's use of the SKF library: a device, the application, the RSA container."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.dev, self.app, self.container = ctypes.c_void_p(), ctypes.c_void_p(), ctypes.c_void_p()

    def connect(self):
        names, size = ctypes.create_string_buffer(1024), ul(1024)
        return self.lib.SKF_EnumDev(1, names, ctypes.byref(size)) or \
            self.lib.SKF_ConnectDev(names.value, ctypes.byref(self.dev))

    def open(self):
        return self.lib.SKF_OpenApplication(self.dev, b"BrioRSA", ctypes.byref(self.app))

    def verify(self):
        retries = ul(0)
        return self.lib.SKF_VerifyPIN(self.app, ul(USER_TYPE), PIN, ctypes.byref(retries))

    def sign(self):
        rv = self.lib.SKF_OpenContainer(self.app, b"rsa_keys", ctypes.byref(self.container))
        if rv:
            return rv
        digest = bytes(range(32))
        signature, length = ctypes.create_string_buffer(512), ul(512)
        rv = self.lib.SKF_RSASignData(self.container, digest, ul(len(digest)), signature, ctypes.byref(length))
        self.lib.SKF_CloseContainer(self.container)
        return rv

    def random(self):
        out = ctypes.create_string_buffer(8)
        return self.lib.SKF_GenRandom(self.dev, out, ul(8))

    def close(self):
        return self.lib.SKF_CloseApplication(self.app)

    def disconnect(self):
        return self.lib.SKF_DisConnectDev(self.dev)

    def pin_tries(self):
        maximum, remaining, default = ul(0), ul(0), ctypes.c_int(0)
        rv = self.lib.SKF_GetPINInfo(self.app, ul(USER_TYPE), ctypes.byref(maximum), ctypes.byref(remaining),
                                     ctypes.byref(default))
        return rv, maximum.value, remaining.value


def skf_host(path, seconds):
    """The loop of a host of the SKF library: every answer that is not SAR_OK, by step and code."""
    skf = Skf(path)
    failures, turns = {}, 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        turns += 1
        steps = [("connect", skf.connect), ("random", skf.random), ("open", skf.open), ("verify", skf.verify),
                 ("sign", skf.sign), ("close", skf.close), ("disconnect", skf.disconnect)]
        for name, step in steps:
            rv = step()
            if rv:
                key = "%s:%#x" % (name, rv)
                failures[key] = failures.get(key, 0) + 1
                if name in ("connect", "open"):
                    break
        else:
            continue
        skf.disconnect()
    print(json.dumps({"turns": turns, "failures": failures}), flush=True)
    return 0


def tool(module, *args):
    return subprocess.run(["pkcs11-tool", "--module", module] + list(args), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=REPLY_LIMIT)


def pkcs11_signer(module, work, seconds, number):
    """pkcs11-tool logs in and signs in a loop; each signature is checked with OpenSSL."""
    message, signature = os.path.join(work, "msg"), os.path.join(work, "sig.%d" % number)
    failures, turns = {}, 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        turns += 1
        done = tool(module, "--login", "--pin", PIN.decode(), "--sign", "-m", "SHA256-RSA-PKCS", "--id", RSA_ID,
                    "-i", message, "-o", signature)
        if done.returncode != 0:
            words = [w for w in done.stdout.split() if w.startswith("CKR_") or w.startswith("0x")]
            key = words[-1] if words else done.stdout.strip().splitlines()[-1][-60:]
            failures[key] = failures.get(key, 0) + 1
            continue
        verified = subprocess.run(["openssl", "dgst", "-sha256", "-verify", os.path.join(work, "pub.pem"),
                                   "-signature", signature, message], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        if verified.returncode != 0:
            failures["bad signature"] = failures.get("bad signature", 0) + 1
    print(json.dumps({"turns": turns, "failures": failures}), flush=True)
    return 0


def prepare(module, work):
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(work, "msg"), "w") as f:
        f.write("signed by two libraries\n")
    der = os.path.join(work, "pub.der")
    tool(module, "--read-object", "--type", "pubkey", "--id", RSA_ID, "-o", der)
    subprocess.run(["openssl", "rsa", "-pubin", "-inform", "DER", "-in", der, "-out", os.path.join(work, "pub.pem")],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)


def run_workers(skf_hosts, signers):
    """Starts the workers, waits for their summaries: a list of (kind, turns, failures)."""
    module, skf_path, work = sys.argv[1], sys.argv[2], sys.argv[3]
    prepare(module, work)
    me = [sys.executable, __file__, module, skf_path, work]
    workers = [("skf", subprocess.Popen(me + ["--skf-host"], stdout=subprocess.PIPE, text=True))
               for _ in range(skf_hosts)]
    workers += [("pkcs11", subprocess.Popen(me + ["--signer", str(n)], stdout=subprocess.PIPE, text=True))
                for n in range(signers)]
    results = []
    for kind, worker in workers:
        try:
            out, _ = worker.communicate(timeout=SECONDS + 2 * REPLY_LIMIT)
        except subprocess.TimeoutExpired:
            worker.kill()
            out, _ = worker.communicate()
        summary = json.loads(out) if out.strip() else {"turns": 0, "failures": {"no answer": 1}}
        print(kind, summary, flush=True)
        check(worker.returncode == 0 and summary["turns"] > 0, "%s worker ended with %s" % (kind, worker.returncode))
        results.append((kind, summary["turns"], summary["failures"]))
    return results


def wrong_pin_answers(failures):
    return {k: v for k, v in failures.items() if k.startswith("verify:") or "PIN" in k or k == "CKR_DEVICE_ERROR"}


def pin_row():
    for kind, turns, failures in run_workers(1, 2):
        check(not wrong_pin_answers(failures), "pin: %s answered a correct PIN with %s" % (kind, failures))
    skf = Skf(sys.argv[2])
    check(skf.connect() == 0 and skf.open() == 0, "pin: the application opens")
    rv, maximum, remaining = skf.pin_tries()
    check(rv == 0 and maximum > 0 and remaining == maximum,
          "pin: the retry counter stays at its maximum (%d of %d)" % (remaining, maximum))
    skf.disconnect()


def skf_row():
    for kind, turns, failures in run_workers(2, 0):
        check(not failures, "skf: %d turns, failures %s" % (turns, failures))


def mixed_row():
    for kind, turns, failures in run_workers(2, 2):
        check(not failures, "mixed: %s, %d turns, failures %s" % (kind, turns, failures))


class Module:
    """This process's use of the PKCS#11 module: a session, its login, a signature."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        check(self.lib.C_Initialize(None) == 0, "C_Initialize")
        count, slots = ul(1), (ul * 1)()
        self.lib.C_GetSlotList(1, slots, ctypes.byref(count))
        self.session = ul(0)
        check(self.lib.C_OpenSession(slots[0], ul(CKF_RW_SERIAL), None, None, ctypes.byref(self.session)) == 0,
              "C_OpenSession")

    def login(self):
        return self.lib.C_Login(self.session, ul(CKU_USER), PIN, ul(len(PIN)))

    def sign_init(self):
        key_class, key_type = ul(CKO_PRIVATE_KEY), ul(CKK_RSA)
        wanted = (Attribute * 2)(Attribute(CKA_CLASS, ctypes.cast(ctypes.byref(key_class), ctypes.c_void_p), 8),
                                 Attribute(CKA_KEY_TYPE, ctypes.cast(ctypes.byref(key_type), ctypes.c_void_p), 8))
        key, found = ul(0), ul(0)
        self.lib.C_FindObjectsInit(self.session, wanted, ul(2))
        self.lib.C_FindObjects(self.session, ctypes.byref(key), ul(1), ctypes.byref(found))
        self.lib.C_FindObjectsFinal(self.session)
        return self.lib.C_SignInit(self.session, ctypes.byref(Mechanism(CKM_SHA256_RSA_PKCS, None, 0)), key)

    def sign(self, data=b"a lost login"):
        signature, length = ctypes.create_string_buffer(512), ul(512)
        return self.lib.C_Sign(self.session, data, ul(len(data)), signature, ctypes.byref(length))

    def sign_final(self, data=b"a lost login"):
        signature, length = ctypes.create_string_buffer(512), ul(512)
        rv = self.lib.C_SignUpdate(self.session, data, ul(len(data)))
        return rv or self.lib.C_SignFinal(self.session, signature, ctypes.byref(length))


def clear_elsewhere():
    """Another process clears the token's security state (SKF_ClearSecureState clears at once)."""
    code = ("import ctypes,sys; sys.path.insert(0, %r); import two_libraries as t; s = t.Skf(%r); "
            "sys.exit(s.connect() or s.open() or s.lib.SKF_ClearSecureState(s.app))") % (
        os.path.dirname(os.path.abspath(__file__)), sys.argv[2])
    return subprocess.run([sys.executable, "-c", code], timeout=REPLY_LIMIT).returncode


def codes_row():
    module = Module(sys.argv[1])
    for name, finish in (("C_Sign", module.sign), ("C_SignFinal", module.sign_final)):
        check(module.login() in (0, 0x100), "codes: C_Login")
        check(module.sign_init() == 0, "codes: C_SignInit before %s" % name)
        check(clear_elsewhere() == 0, "codes: another process clears the token")
        rv = finish()
        check(rv == CKR_USER_NOT_LOGGED_IN, "codes: %s of a lost login answers %#x, not 0x101" % (name, rv))


def signs_without_pin():
    """Whether a process of the SKF library that never verifies a PIN signs."""
    skf = Skf(sys.argv[2])
    if skf.connect() or skf.open():
        return False
    rv = skf.sign()
    skf.disconnect()
    return rv == 0


def setpin_child(path):
    lib = ctypes.CDLL(path)
    count, slots, session = ul(1), (ul * 1)(), ul(0)
    rv = lib.C_Initialize(None) or lib.C_GetSlotList(1, slots, ctypes.byref(count)) or \
        lib.C_OpenSession(slots[0], ul(CKF_RW_SERIAL), None, None, ctypes.byref(session)) or \
        lib.C_SetPIN(session, PIN, ul(len(PIN)), PIN, ul(len(PIN))) or lib.C_Finalize(None)
    return 0 if rv == 0 else 1


def setpin_row():
    done = subprocess.run([sys.executable, __file__, sys.argv[1], sys.argv[2], sys.argv[3], "--setpin"],
                          timeout=REPLY_LIMIT)
    check(done.returncode == 0, "setpin: C_SetPIN and C_Finalize answer CKR_OK")
    check(not signs_without_pin(), "setpin: a fresh process signs without a PIN after C_SetPIN and C_Finalize")


def namespace_row():
    """A signer with a namespace of its own and one without: the other's logout leaves the signer's
    login in place."""
    agent = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "shared_logins.py"),
             sys.argv[1], sys.argv[2], "--agent"]
    named = subprocess.Popen(agent, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                             env=dict(os.environ, TOKENSUITE_OBJECT_NAMESPACE="two-libraries.%d" % os.getpid()))
    plain_env = {k: v for k, v in os.environ.items() if k != "TOKENSUITE_OBJECT_NAMESPACE"}
    plain = subprocess.Popen(agent, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=plain_env)

    def say(process, command):
        process.stdin.write(command + "\n")
        process.stdin.flush()
        return int(process.stdout.readline() or -1)

    check(say(named, "open") == 0 and say(named, "login") == 0, "namespace: the named signer logs in")
    check(say(plain, "open") == 0 and say(plain, "login") == 0, "namespace: the other process logs in")
    check(say(plain, "logout") == 0, "namespace: the other process logs out")
    check(say(named, "sign") == 0, "namespace: the named signer signs after the other's logout")
    check(say(named, "logout") == 0, "namespace: the named signer logs out")
    check(not signs_without_pin(), "namespace: the last logout clears the token")
    for process in (named, plain):
        process.kill()
        process.wait(REPLY_LIMIT)


def fork_row():
    """A child made by _Fork (no fork handlers run) of a logged-in host with a slot-event worker:
    each of its calls of the module returns."""
    module = Module(sys.argv[1])
    check(module.login() == 0 and module.sign_init() == 0, "fork: the host logs in")
    libc = ctypes.CDLL(None, use_errno=True)
    reader, writer = os.pipe()
    pid = libc._Fork()
    if pid == 0:
        os.close(reader)
        for call in (module.sign, lambda: module.lib.C_Finalize(None), lambda: module.lib.C_Initialize(None),
                     lambda: module.lib.C_Finalize(None)):
            rv = call()
            os.write(writer, b"%x\n" % rv)
        os._exit(0)
    os.close(writer)
    answers, deadline = b"", time.monotonic() + REPLY_LIMIT
    while time.monotonic() < deadline and answers.count(b"\n") < 4:
        if select.select([reader], [], [], max(0.0, deadline - time.monotonic()))[0]:
            piece = os.read(reader, 64)
            if not piece:
                break
            answers += piece
    check(answers.count(b"\n") == 4, "fork: the child's calls returned %r within %d s" % (answers, REPLY_LIMIT))
    if answers.count(b"\n") < 4:
        os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    check(module.sign() == 0, "fork: the host still signs after its child's calls")


def nobody_holds():
    """Run as user nobody: an SKF connection and application kept open, read locks on the bytes of
    the folder /dev/shm where logins were once counted, and on every range it can lock of the login
    records it can open (holding the named mutexes or the clearing bytes only delays calls); on a
    line from its driver, whether it signs."""
    skf = Skf(sys.argv[2])
    opened = skf.connect() == 0 and skf.open() == 0
    held = [os.open("/dev/shm", os.O_RDONLY | os.O_DIRECTORY)]
    fcntl.lockf(held[0], fcntl.LOCK_SH | fcntl.LOCK_NB, 1 << 48, 0x7473 << 48)
    for name in os.listdir("/run/lock"):
        if not name.startswith("tokensuite-logins."):
            continue
        try:
            held.append(os.open(os.path.join("/run/lock", name), os.O_RDONLY | os.O_NONBLOCK))
        except OSError:
            continue
        for start in (0, 1, 1 << 20):
            try:
                fcntl.lockf(held[-1], fcntl.LOCK_SH | fcntl.LOCK_NB, 0, start)
            except OSError:
                pass
    print("y" if opened else "n", flush=True)
    sys.stdin.readline()
    print("signed" if skf.sign() == 0 else "refused", flush=True)
    return 0


def nobody_row():
    """Another user holding what it can and a PC/SC connection: after the owner's last logout its
    process cannot sign."""
    if os.getuid() != 0:
        check(False, "nobody: needs root to run a process as another user")
        return
    owner = Module(sys.argv[1])
    check(owner.login() == 0 and owner.sign_init() == 0 and owner.sign() == 0, "nobody: the owner logs in and signs")
    command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable, __file__] + \
        sys.argv[1:4] + ["--nobody"]
    nobody = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                              env=dict(os.environ, HOME="/tmp", TOKENSUITE_ROOT="/tmp/two-libraries-nobody"))

    def answer():
        ready = select.select([nobody.stdout], [], [], REPLY_LIMIT)[0]
        return nobody.stdout.readline().strip() if ready else "no answer"

    check(answer() == "y", "nobody: nobody's process connects and opens the application")
    check(owner.lib.C_Logout(owner.session) == 0 and owner.lib.C_Finalize(None) == 0,
          "nobody: the owner logs out and finalizes")
    nobody.stdin.write("go\n")
    nobody.stdin.flush()
    result = answer()
    check(result == "refused", "nobody: nobody's process after the owner's last logout: %s" % result)
    nobody.kill()
    nobody.wait(REPLY_LIMIT)


def main():
    if "--skf-host" in sys.argv:
        return skf_host(sys.argv[2], SECONDS)
    if "--signer" in sys.argv:
        return pkcs11_signer(sys.argv[1], sys.argv[3], SECONDS, int(sys.argv[-1]))
    if "--nobody" in sys.argv:
        return nobody_holds()
    if "--setpin" in sys.argv:
        return setpin_child(sys.argv[1])
    rows = {"pin": pin_row, "skf": skf_row, "mixed": mixed_row, "codes": codes_row, "setpin": setpin_row,
            "namespace": namespace_row, "fork": fork_row, "nobody": nobody_row}
    rows[sys.argv[4]]()
    return report()


if __name__ == "__main__":
    sys.exit(main())
