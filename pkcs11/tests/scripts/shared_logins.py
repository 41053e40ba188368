#!/usr/bin/python3
"""Processes of their own sharing one token's login (run inside pcscd_harness with a BrioRSA token
with an RSA container rsa_keys, user PIN 123456): one process's logout, last close,
C_CloseAllSessions or C_Finalize leaves the others logged in, and the token is cleared with the last
live login, also when files in /dev/shm are removed under the logins.

shared_logins.py PKCS11_LIBRARY SKF_LIBRARY rows       the rows of the table
shared_logins.py PKCS11_LIBRARY SKF_LIBRARY stress     8 processes (4 with mutex callbacks of their own)
                                                       log in, sign and close for 30 s
shared_logins.py PKCS11_LIBRARY SKF_LIBRARY removeipc  the RemoveIPC row (as root: in a private /dev/shm)
shared_logins.py PKCS11_LIBRARY SKF_LIBRARY --agent    a process that runs the driver's commands
"""
import ctypes
import glob
import os
import select
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

from test_report import check, report

ul = ctypes.c_ulong
PIN = b"123456"
CKU_USER = 1
CKF_RW_SERIAL = 6
CKA_CLASS, CKA_KEY_TYPE = 0, 0x100
CKO_PRIVATE_KEY, CKK_RSA = 3, 0
CKM_SHA256_RSA_PKCS = 0x40
CKS_RW_PUBLIC_SESSION = 2
CKR_USER_NOT_LOGGED_IN = 0x101
REPLY_LIMIT = 60  # seconds for one command of an agent on a busy machine
STRESS_SECONDS, STRESS_PROCESSES = 30, 8
# The processes of a run share a count of their own (see login_record.h).
NAMESPACE = "shared-logins.%d" % os.getpid()
_homes = []  # the folder of the nobody process's files, made by the driver


class Attribute(ctypes.Structure):
    _fields_ = [("type", ul), ("pValue", ctypes.c_void_p), ("ulValueLen", ul)]


class Mechanism(ctypes.Structure):
    _fields_ = [("mechanism", ul), ("pParameter", ctypes.c_void_p), ("ulParameterLen", ul)]


MUTEX_CREATE = ctypes.CFUNCTYPE(ul, ctypes.POINTER(ctypes.c_void_p))
MUTEX_USE = ctypes.CFUNCTYPE(ul, ctypes.c_void_p)


class InitArgs(ctypes.Structure):
    _fields_ = [("CreateMutex", MUTEX_CREATE), ("DestroyMutex", MUTEX_USE), ("LockMutex", MUTEX_USE),
                ("UnlockMutex", MUTEX_USE), ("flags", ul), ("pReserved", ctypes.c_void_p)]


class OwnLocks:
    """Mutex callbacks of this process's own for C_Initialize: its calls are not serialised with other
    processes' by the library's machine-wide mutex, so its logins meet other processes' logouts."""

    def __init__(self):
        self.locks = {}

        def create(out):
            key = len(self.locks) + 1
            self.locks[key] = threading.RLock()
            out[0] = key
            return 0

        def destroy(key):
            self.locks.pop(key, None)
            return 0

        def lock(key):
            self.locks[key].acquire()
            return 0

        def unlock(key):
            self.locks[key].release()
            return 0

        self.args = InitArgs(MUTEX_CREATE(create), MUTEX_USE(destroy), MUTEX_USE(lock), MUTEX_USE(unlock), 0, None)


class Module:
    """This process's use of the PKCS#11 module through ctypes: one slot, its sessions."""

    def __init__(self, path, own_locks=None):
        self.lib = ctypes.CDLL(path)
        self.own_locks = own_locks
        self.start()

    def start(self):
        rv = self.lib.C_Initialize(ctypes.byref(self.own_locks.args) if self.own_locks else None)
        count = ul(1)
        slots = (ul * 1)()
        self.lib.C_GetSlotList(1, slots, ctypes.byref(count))
        self.slot = slots[0]
        return rv

    def open(self):
        handle = ul(0)
        rv = self.lib.C_OpenSession(self.slot, ul(CKF_RW_SERIAL), None, None, ctypes.byref(handle))
        return rv, handle.value

    def login(self, session):
        return self.lib.C_Login(ul(session), ul(CKU_USER), PIN, ul(len(PIN)))

    def state(self, session):
        info = (ul * 4)()  # slotID, state, flags, ulDeviceError
        rv = self.lib.C_GetSessionInfo(ul(session), info)
        return info[1] if rv == 0 else -rv

    def sign(self, session):
        key_class, key_type = ul(CKO_PRIVATE_KEY), ul(CKK_RSA)
        wanted = (Attribute * 2)(Attribute(CKA_CLASS, ctypes.cast(ctypes.byref(key_class), ctypes.c_void_p), 8),
                                 Attribute(CKA_KEY_TYPE, ctypes.cast(ctypes.byref(key_type), ctypes.c_void_p), 8))
        rv = self.lib.C_FindObjectsInit(ul(session), wanted, ul(2))
        if rv:
            return rv
        key, found = ul(0), ul(0)
        rv = self.lib.C_FindObjects(ul(session), ctypes.byref(key), ul(1), ctypes.byref(found))
        self.lib.C_FindObjectsFinal(ul(session))
        if rv or found.value != 1:
            return rv or 0xFFFF
        rv = self.lib.C_SignInit(ul(session), ctypes.byref(Mechanism(CKM_SHA256_RSA_PKCS, None, 0)), key)
        if rv:
            return rv
        signature = ctypes.create_string_buffer(512)
        length = ul(512)
        data = b"shared login" * 4
        return self.lib.C_Sign(ul(session), data, ul(len(data)), signature, ctypes.byref(length))


def fork_child_closes_all(module):
    """A fork child initialises anew, closes all its sessions and exits: its parent's login stays."""
    pid = os.fork()
    if pid == 0:
        module.start()
        rv, session = module.open()
        status = rv or module.lib.C_CloseAllSessions(module.slot) or module.lib.C_Finalize(None)
        os._exit(0 if status == 0 else 1)
    return os.waitpid(pid, 0)[1]


def fork_child_stays(module):
    """A fork child that lives on, idle, until it is killed."""
    pid = os.fork()
    if pid == 0:
        while True:
            signal.pause()
    return pid


def agent(path):
    module = Module(path)
    sessions = []

    def open_session():
        rv, session = module.open()
        sessions.append(session)
        return rv

    commands = {
        "open": open_session,
        "login": lambda: module.login(sessions[-1]),
        "sign": lambda: module.sign(sessions[-1]),
        "state": lambda: module.state(sessions[-1]),
        "logout": lambda: module.lib.C_Logout(ul(sessions[-1])),
        "close": lambda: module.lib.C_CloseSession(ul(sessions.pop())),
        "closeall": lambda: sessions.clear() or module.lib.C_CloseAllSessions(module.slot),
        "fork-closes-all": lambda: fork_child_closes_all(module),
        "fork-stays": lambda: fork_child_stays(module),
        # Sessions outlive C_Finalize and come back into use after C_Initialize.
        "finalize": lambda: module.lib.C_Finalize(None),
        "initialize": module.start,
    }
    for line in sys.stdin:
        print(commands[line.strip()](), flush=True)
    return 0


def stress(path, seconds, own_locks):
    """Sessions with a login, a signature and a close in a loop: counts and failures."""
    module = Module(path, OwnLocks() if own_locks else None)
    turns, failures = 0, []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        rv, session = module.open()
        results = [rv, module.login(session), module.sign(session), module.lib.C_CloseSession(ul(session))]
        turns += 1
        if any(results):
            failures.append(results)
    print(turns, len(failures), [[hex(rv) for rv in results] for results in failures[:3]], flush=True)
    return 0


class Agent:
    """A process of its own that runs the module on commands; as user nobody or in a pid namespace of
    its own when asked (as root)."""

    def __init__(self, as_nobody=False, own_pid_namespace=False):
        command = [sys.executable, __file__, sys.argv[1], sys.argv[2], "--agent"]
        if own_pid_namespace and os.getuid() == 0:
            command = ["unshare", "--pid", "--fork", "--kill-child"] + command
        env = dict(os.environ, TOKENSUITE_OBJECT_NAMESPACE=NAMESPACE)
        if as_nobody and os.getuid() == 0:
            if not _homes:
                _homes.append(tempfile.TemporaryDirectory(prefix="shared-logins-nobody."))
            home = _homes[0].name
            os.chmod(home, 0o777)
            env.update(HOME=home, TOKENSUITE_ROOT=home)
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
        # A narrow umask: the record is open to every user all the same.
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                                        text=True, preexec_fn=lambda: os.umask(0o077))

    def __call__(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        ready = wait_readable(self.process.stdout, REPLY_LIMIT)
        line = self.process.stdout.readline() if ready else ""
        check(line != "", "%s: no answer within %d s" % (command, REPLY_LIMIT))
        return int(line) if line else None

    def logged_in(self):
        return self("open") == 0 and self("login") == 0

    def kill(self):
        self.process.kill()
        self.process.wait(REPLY_LIMIT)


def wait_readable(stream, seconds):
    return bool(select.select([stream], [], [], seconds)[0])


def token_signs_without_pin():
    """Whether the token still signs with no PIN given: a process of the SKF library that never
    verifies one (and never closes the application, which would clear the token)."""
    return subprocess.run([sys.executable, __file__, sys.argv[1], sys.argv[2], "--probe"],
                          timeout=REPLY_LIMIT).returncode == 0


def probe(skf_path):
    skf = ctypes.CDLL(skf_path)
    names = ctypes.create_string_buffer(1024)
    size = ul(1024)
    dev, app, container = ctypes.c_void_p(), ctypes.c_void_p(), ctypes.c_void_p()
    if (skf.SKF_EnumDev(1, names, ctypes.byref(size)) or skf.SKF_ConnectDev(names.value, ctypes.byref(dev)) or
            skf.SKF_OpenApplication(dev, b"BrioRSA", ctypes.byref(app)) or
            skf.SKF_OpenContainer(app, b"rsa_keys", ctypes.byref(container))):
        return 2
    digest = bytes(range(32))
    signature = ctypes.create_string_buffer(512)
    length = ul(512)
    rv = skf.SKF_RSASignData(container, digest, ul(len(digest)), signature, ctypes.byref(length))
    skf.SKF_CloseContainer(container)
    skf.SKF_DisConnectDev(dev)
    return 0 if rv == 0 else 1


def row_logout(a, b):
    b("logout")


def row_last_close(a, b):
    b("close")


def row_close_all(a, b):
    b("closeall")


def run_row(name, ends_login):
    """A and B logged in; B's login ends; A still signs; a process that never logged in sees a public
    session; A's logout clears the token."""
    a, b, c = Agent(), Agent(), Agent()
    check(a.logged_in() and b.logged_in(), "%s: A and B log in" % name)
    ends_login(a, b)
    check(a("sign") == 0, "%s: A signs after B's login ended" % name)
    check(c("open") == 0 and c("state") == CKS_RW_PUBLIC_SESSION, "%s: C, never logged in, sees a public session" % name)
    check(c("logout") == CKR_USER_NOT_LOGGED_IN, "%s: C_Logout of a public session answers 0x101" % name)
    check(a("logout") == 0, "%s: A logs out" % name)
    check(not token_signs_without_pin(), "%s: the token is cleared after the last logout" % name)
    for agent in (a, b, c):
        agent.kill()


def killed_process():
    a, b, c = Agent(), Agent(), Agent()
    check(a.logged_in() and b.logged_in() and c.logged_in(), "killed: A, B and C log in")
    b.kill()
    check(c("logout") == 0 and a("sign") == 0, "killed: A signs after C's logout")
    check(a("logout") == 0, "killed: A logs out")
    check(not token_signs_without_pin(), "killed: the token is cleared after A's logout (B was killed)")
    a.kill()
    c.kill()


def logouts_in_turn():
    a, b = Agent(), Agent()
    check(a.logged_in() and b.logged_in(), "in turn: A and B log in")
    check(a("logout") == 0, "in turn: A logs out")
    check(token_signs_without_pin(), "in turn: the token is not cleared after the first logout")
    check(b("logout") == 0, "in turn: B logs out")
    check(not token_signs_without_pin(), "in turn: the token is cleared after the second logout")
    a.kill()
    b.kill()


def root_and_nobody():
    """Every user trusts root's logins; root trusts no other user's, whose logins its last logout
    clears."""
    root, nobody = Agent(), Agent(as_nobody=True)
    check(root.logged_in(), "users: root logs in (and makes the record)")
    check(nobody.logged_in(), "users: nobody logs in")
    check(nobody("logout") == 0 and root("sign") == 0, "users: root signs after nobody's logout")
    check(nobody("login") == 0, "users: nobody logs in again")
    check(root("logout") == 0 and not token_signs_without_pin(), "users: root's last logout clears the token")
    check(nobody("sign") == CKR_USER_NOT_LOGGED_IN, "users: nobody's login was cleared under it")
    check(nobody("logout") == 0 and not token_signs_without_pin(), "users: nobody's logout leaves the token clear")
    root.kill()
    nobody.kill()


def pid_namespaces():
    """A process in a pid namespace of its own (where its pid may be another's here) counts."""
    inner, outer = Agent(own_pid_namespace=True), Agent()
    check(inner.logged_in() and outer.logged_in(), "pid namespace: both log in")
    check(outer("logout") == 0 and inner("sign") == 0, "pid namespace: the inner process signs after the outer's logout")
    check(outer("login") == 0 and inner("logout") == 0 and outer("sign") == 0,
          "pid namespace: the outer process signs after the inner's logout")
    check(outer("logout") == 0 and not token_signs_without_pin(), "pid namespace: the last logout clears the token")
    inner.kill()
    outer.kill()


def forks():
    """A fork child neither ends its parent's login nor keeps it after the parent ends."""
    a, b = Agent(), Agent()
    check(a.logged_in(), "forks: A logs in")
    check(a("fork-closes-all") == 0, "forks: A's child initialises, closes all its sessions and exits")
    check(b.logged_in() and b("logout") == 0, "forks: B logs in and out")
    check(a("sign") == 0, "forks: A signs after its child and B ended")
    stays = a("fork-stays")
    a.kill()
    check(b("login") == 0 and b("logout") == 0, "forks: B logs in and out after A was killed")
    check(not token_signs_without_pin(), "forks: B's logout clears the token while A's child lives")
    os.kill(stays, signal.SIGKILL)
    b.kill()


def finalize_and_stay():
    """C_Finalize ends the process's login; its sessions are public after C_Initialize again."""
    a, b, c = Agent(), Agent(), Agent()
    check(a.logged_in(), "finalize: A logs in")
    check(a("finalize") == 0, "finalize: A calls C_Finalize and stays")
    check(b.logged_in() and b("logout") == 0, "finalize: B logs in and out")
    check(not token_signs_without_pin(), "finalize: B's logout clears the token (A finalised)")
    check(c.logged_in(), "finalize: C logs in and keeps the token open")
    check(a("initialize") == 0, "finalize: A calls C_Initialize again")
    check(a("state") == CKS_RW_PUBLIC_SESSION, "finalize: A's session kept over C_Finalize is public")
    check(a("open") == 0 and a("state") == CKS_RW_PUBLIC_SESSION, "finalize: A's new session is public")
    check(a("sign") != 0, "finalize: A does not sign before its own C_Login")
    check(a("login") == 0 and a("sign") == 0, "finalize: A logs in again and signs")
    check(a("finalize") == 0 and c("sign") == 0, "finalize: C signs after A's second C_Finalize")
    check(c("logout") == 0 and not token_signs_without_pin(), "finalize: C's logout clears the token")
    for agent in (a, b, c):
        agent.kill()


def remove_records():
    """Removes every file the module keeps for this run's logins, as their owner or root may."""
    for record in namespace_records():
        os.unlink(record)


def record_removed():
    a, b = Agent(), Agent()
    check(a.logged_in(), "removed: A logs in")
    remove_records()
    check(b.logged_in() and b("logout") == 0, "removed: B logs in and out after the record was removed")
    check(a("sign") == 0, "removed: A signs after B's logout")
    check(a("logout") == 0 and not token_signs_without_pin(), "removed: A's logout clears the token")
    a.kill()
    b.kill()


def files_of_nobody_removed():
    """As logind's RemoveIPC at nobody's last logout: every file of nobody's in /dev/shm goes (in a
    /dev/shm of this run's own: see private_shm); nobody's count of logins lives elsewhere."""
    nobody, other, a = Agent(as_nobody=True), Agent(as_nobody=True), Agent()
    check(nobody.logged_in(), "RemoveIPC: nobody logs in first")
    for name in os.listdir("/dev/shm"):
        path = os.path.join("/dev/shm", name)
        st = os.lstat(path)
        if st.st_uid == 65534 and not stat.S_ISDIR(st.st_mode):
            os.unlink(path)
    check(other.logged_in() and other("logout") == 0, "RemoveIPC: another process of nobody logs in and out after")
    check(nobody("sign") == 0, "RemoveIPC: nobody signs after the other's logout")
    check(a.logged_in() and nobody("logout") == 0 and a("sign") == 0, "RemoveIPC: root's A signs after nobody's logout")
    check(a("logout") == 0 and not token_signs_without_pin(), "RemoveIPC: A's last logout clears the token")
    for agent in (nobody, other, a):
        agent.kill()


def private_shm(part):
    """Runs a part of this script in a mount namespace of its own with an empty /dev/shm, so that
    what it removes there is its own (as root; otherwise in the machine's /dev/shm, as this user)."""
    command = [sys.executable, __file__, sys.argv[1], sys.argv[2], part]
    if os.getuid() != 0:
        return part_of(part)()
    mount = 'mount -t tmpfs -o mode=1777,size=16m tokensuite-shm /dev/shm && exec "$@"'
    done = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", mount, "sh"] + command,
                          timeout=4 * REPLY_LIMIT)
    check(done.returncode == 0, "%s: the part in its own /dev/shm ended with %d" % (part, done.returncode))


def part_of(name):
    return {"removeipc": files_of_nobody_removed if os.getuid() == 0 else record_removed}[name]


def rows():
    run_row("logout", row_logout)
    run_row("last close", row_last_close)
    run_row("C_CloseAllSessions", row_close_all)
    killed_process()
    logouts_in_turn()
    root_and_nobody()
    pid_namespaces()
    forks()
    finalize_and_stay()
    record_removed()
    private_shm("removeipc")


def run_stress():
    # Half of them with mutex callbacks of their own.
    workers = [subprocess.Popen([sys.executable, __file__, sys.argv[1], sys.argv[2], "--stress"] +
                                (["--own-locks"] if number % 2 else []),
                                stdout=subprocess.PIPE, text=True,
                                env=dict(os.environ, TOKENSUITE_OBJECT_NAMESPACE=NAMESPACE))
               for number in range(STRESS_PROCESSES)]
    for number, worker in enumerate(workers):
        try:
            out, _ = worker.communicate(timeout=STRESS_SECONDS + 2 * REPLY_LIMIT)
        except subprocess.TimeoutExpired:
            worker.kill()
            out, _ = worker.communicate()
        fields = out.split(" ", 2) if out else ["0", "0", "no answer"]
        print("worker %d: %s turns, %s failed %s" % (number, fields[0], fields[1], fields[2].strip()))
        check(worker.returncode == 0 and int(fields[0]) > 0 and fields[1] == "0",
              "worker %d: %s" % (number, out.strip()))
    check(not token_signs_without_pin(), "stress: the token is logged out at the end")


def namespace_records():
    """Files in /dev/shm named for this run's logins: the rows remove them under the logins."""
    scope = 0xCBF29CE484222325
    for c in NAMESPACE.encode():
        scope = ((scope ^ c) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return glob.glob("/dev/shm/tokensuite.pkcs11-logins.*.%016x" % scope)


def main():
    if "--agent" in sys.argv:
        return agent(sys.argv[1])
    if "--probe" in sys.argv:
        return probe(sys.argv[2])
    if "--stress" in sys.argv:
        return stress(sys.argv[1], STRESS_SECONDS, "--own-locks" in sys.argv)
    try:
        {"stress": run_stress, "rows": rows}.get(sys.argv[3], lambda: part_of(sys.argv[3])())()
    finally:
        for record in namespace_records():
            os.unlink(record)
    return report()


if __name__ == "__main__":
    sys.exit(main())
