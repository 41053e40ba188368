#!/usr/bin/python3
"""Who holds the card, and for how long, with both token libraries on one token through pcscd (run
inside pcscd_harness with a BrioRSA token with an RSA container rsa_keys, user PIN 123456, device key
1234567812345678; the twoapps row with a second application BrioTwo with a container two_keys).

card_holds.py PKCS11_LIBRARY SKF_LIBRARY WORK PART
  devauth     device authentication beside SKF_GenRandom and C_GenerateRandom loopers: every try succeeds
  devsigners  device authentication beside two PKCS#11 login signers: every try succeeds, every signature made
  forkkill    a parent (SKF host, PKCS#11 host) that holds the card, with a sleeping fork() child, is
              killed: another process reaches the card within a second
  hold        another user's PC/SC client holds the card: the SKF close and the PKCS#11 logout end
              within their bound with an error, and after the hold no process signs without a PIN
  twoapps     two applications verified, one closed: another process cannot sign in it without its PIN
  waits       another user's PC/SC client holds the card: a lone SKF command, a new SKF connection and a
              new PKCS#11 process's slot calls end within the bound, and the SKF device signs after the hold
  crossed     two C_GenerateRandom loopers: neither waits out the card that the other keeps for its
              challenge while that other waits for the lock the first holds
  exits       processes of both libraries that end right after a challenge, without a disconnect (the
              main thread's, one a worker thread asked for, one the main thread asked for before a
              worker thread calls exit(), after a fork child that asked for its own): the card is
              not reset under the other processes
"""
import ctypes
import json
import os
import select
import signal
import subprocess
import sys
import threading
import time

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import two_libraries as two
from test_report import check, report

ul = ctypes.c_ulong
DEVICE_KEY = b"1234567812345678"
REPLY_LIMIT = two.REPLY_LIMIT
LOOP_LIMIT = 120  # seconds a looper runs at most when nobody stops it
SAR_TIMEOUTERR = 0x0A00000F  # SKF_DevAuth refused unsent: the challenge's transaction ended first
ANSWER_TURNS = 5  # tries of one authentication whose challenge lapsed on a busy machine
CARD_BOUND = 30  # seconds: the longest a call may wait for the card
HOLD_SECONDS = int(os.environ.get("CARD_HOLDS_HOLD_SECONDS", "60"))
WAITS_HOLD_SECONDS = 45  # longer than the bound, so that a wait without one shows
CROSSED_SECONDS = 5
CROSSED_KINDS = ["pkcs11", "pkcs11"]
# Turns a second each looper makes at least. A call that waits out the card kept for another
# process's challenge (250 ms) makes fewer than 4.
CROSSED_RATE = 10
SCARD_SHARE_SHARED, SCARD_PROTOCOLS = 2, 3
SCARD_W_RESET_CARD = 0x80100068
# The sanitizer runtime's allocator is not fork-safe: a fork child of a process whose threads
# allocate may wait forever on a lock it inherited held, so the fork child host runs on the plain build.
UNDER_SANITIZER = "libasan" in os.environ.get("LD_PRELOAD", "")
EXITS_HOSTS = ["main", "thread", "exiter"] + ([] if UNDER_SANITIZER else ["child"])


def me(*args):
    return [sys.executable, os.path.abspath(__file__)] + sys.argv[1:4] + list(args)


def dev_auth_answer(challenge):
    """SM4-ECB of the challenge followed by 8 zero bytes under the device key."""
    encryptor = Cipher(algorithms.SM4(DEVICE_KEY), modes.ECB()).encryptor()
    return encryptor.update(challenge + bytes(8)) + encryptor.finalize()


def dev_auth_tries(count):
    """`count` device authentications with the correct key: the answers by code."""
    skf = two.Skf(sys.argv[2])
    check(skf.connect() == 0, "the device connects")
    answers, lapsed = {}, 0
    for _ in range(count):
        for _ in range(ANSWER_TURNS):
            challenge = ctypes.create_string_buffer(8)
            rv = skf.lib.SKF_GenRandom(skf.dev, challenge, ul(8))
            if rv == 0:
                answer = dev_auth_answer(challenge.raw)
                rv = skf.lib.SKF_DevAuth(skf.dev, answer, ul(len(answer)))
            if rv != SAR_TIMEOUTERR:
                break
            lapsed += 1
        answers["%#x" % rv] = answers.get("%#x" % rv, 0) + 1
    if lapsed:
        print("challenges refused unsent after their transaction ended:", lapsed, flush=True)
    skf.disconnect()
    return answers


def looper(kind, stop):
    """SKF_GenRandom or C_GenerateRandom in a loop until the stop file appears: turns and failures."""
    if kind in ("skf", "pkcs11"):
        call = challenge_call(kind)
    else:
        module = two.Module(sys.argv[1])
        call = lambda: module.login() or module.sign_init() or module.sign() or module.lib.C_Logout(module.session)
    turns, failures = 0, {}
    print("ready" if call() == 0 else "not ready", flush=True)
    end = time.monotonic() + LOOP_LIMIT
    while not os.path.exists(stop) and time.monotonic() < end:
        turns += 1
        code = call()
        if code:
            failures["%#x" % code] = failures.get("%#x" % code, 0) + 1
    print(json.dumps({"turns": turns, "failures": failures, "connect": 0}), flush=True)
    return 0


def with_loopers(kinds, body):
    os.makedirs(sys.argv[3], exist_ok=True)
    stop = os.path.join(sys.argv[3], "stop.%d" % os.getpid())
    if os.path.exists(stop):
        os.unlink(stop)
    workers = [(kind, subprocess.Popen(me("--looper", kind, stop), stdout=subprocess.PIPE, text=True))
               for kind in kinds]
    for kind, worker in workers:
        ready = select.select([worker.stdout], [], [], REPLY_LIMIT)[0]
        check(ready and worker.stdout.readline().strip() == "ready", "the %s looper is under way" % kind)
    try:
        body()
    finally:
        open(stop, "w").close()
    summaries = []
    for kind, worker in workers:
        try:
            out, _ = worker.communicate(timeout=REPLY_LIMIT)
        except subprocess.TimeoutExpired:
            worker.kill()
            out, _ = worker.communicate()
        summary = json.loads(out) if out.strip() else {"turns": 0, "failures": {}, "connect": -1}
        print(kind, "looper", summary, flush=True)
        check(summary["connect"] == 0 and summary["turns"] > 0, "the %s looper ran" % kind)
        check(kind != "signer" or not summary["failures"], "a signer's login or signature failed: %s" % summary)
        summaries.append(summary)
    return summaries


def devauth_row():
    def body():
        answers = dev_auth_tries(50)
        print("device authentication answers", answers, flush=True)
        check(answers == {"0x0": 50}, "devauth: 50 tries with the correct key beside loopers: %s" % answers)
    with_loopers(["skf", "skf", "pkcs11", "pkcs11"], body)
    check(dev_auth_tries(1) == {"0x0": 1}, "devauth: the device key still authenticates")


def devsigners_row():
    def body():
        answers = dev_auth_tries(30)
        print("device authentication answers", answers, flush=True)
        check(answers == {"0x0": 30}, "devsigners: 30 tries beside two login signers: %s" % answers)
    with_loopers(["signer", "signer"], body)


def crossed_row():
    summaries = with_loopers(CROSSED_KINDS, lambda: time.sleep(CROSSED_SECONDS))
    for kind, summary in zip(CROSSED_KINDS, summaries):
        check(not summary["failures"], "crossed: the %s looper failed: %s" % (kind, summary))
        check(summary["turns"] >= CROSSED_RATE * CROSSED_SECONDS,
              "crossed: the %s looper made %d turns in %d s" % (kind, summary["turns"], CROSSED_SECONDS))


def pcsc_lite():
    return ctypes.CDLL("libpcsclite.so.1")


def lite_connect(lite):
    """A pcsclite context and card handle on the first reader."""
    context = ctypes.c_long(0)
    check(lite.SCardEstablishContext(2, None, None, ctypes.byref(context)) == 0, "SCardEstablishContext")
    size = ul(0)
    lite.SCardListReaders(context, None, None, ctypes.byref(size))
    names = ctypes.create_string_buffer(size.value + 1)
    lite.SCardListReaders(context, None, names, ctypes.byref(size))
    card, protocol = ctypes.c_long(0), ul(0)
    check(lite.SCardConnect(context, names.value, SCARD_SHARE_SHARED, SCARD_PROTOCOLS, ctypes.byref(card),
                            ctypes.byref(protocol)) == 0, "SCardConnect")
    return context, card


def fork_parent(kind):
    """Logs in through a library, holds the card in a PC/SC transaction of its own and makes a fork()
    child that only sleeps; prints the child's pid and waits to be killed."""
    if kind == "skf":
        skf = two.Skf(sys.argv[2])
        check(skf.connect() == 0 and skf.open() == 0 and skf.verify() == 0, "the SKF parent logs in")
    else:
        module = two.Module(sys.argv[1])
        check(module.login() == 0, "the PKCS#11 parent logs in")
    lite = pcsc_lite()
    _, card = lite_connect(lite)
    check(lite.SCardBeginTransaction(card) == 0, "the parent holds the card")
    pid = os.fork()
    if pid == 0:
        time.sleep(4 * REPLY_LIMIT)
        os._exit(0)
    print(pid, flush=True)
    time.sleep(4 * REPLY_LIMIT)
    return 0


def reach_card():
    """Connects through the SKF library and asks for random bytes: the seconds it took."""
    began = time.monotonic()
    skf = two.Skf(sys.argv[2])
    rv = skf.connect() or skf.random()
    print(json.dumps({"rv": rv, "seconds": time.monotonic() - began}), flush=True)
    return 0


def forkkill_row():
    for kind in ("skf", "pkcs11"):
        parent = subprocess.Popen(me("--fork-parent", kind), stdout=subprocess.PIPE, text=True)
        ready = select.select([parent.stdout], [], [], REPLY_LIMIT)[0]
        line = parent.stdout.readline().strip() if ready else ""
        check(line.isdigit(), "forkkill: the %s parent forks" % kind)
        if not line.isdigit():
            parent.kill()
            parent.wait()
            continue
        child = int(line)
        parent.send_signal(signal.SIGKILL)
        parent.wait()
        reach = subprocess.Popen(me("--reach"), stdout=subprocess.PIPE, text=True)
        ready = select.select([reach.stdout], [], [], 10)[0]
        answer = json.loads(reach.stdout.readline()) if ready else {"rv": -1, "seconds": "over 10"}
        os.kill(child, signal.SIGKILL)
        reach.wait(REPLY_LIMIT)
        print(kind, "parent killed: another process reached the card", answer, flush=True)
        check(answer["rv"] == 0 and answer["seconds"] < 1,
              "forkkill: after the %s parent's kill the card is reached in %s s" % (kind, answer["seconds"]))


def challenge_call(kind):
    """A connection of the library in this process: the call that hands out an 8-byte challenge."""
    if kind == "skf":
        skf = two.Skf(sys.argv[2])
        check(skf.connect() == 0, "the SKF device connects")
        return skf.random
    module = two.Module(sys.argv[1])
    out = ctypes.create_string_buffer(8)
    return lambda: module.lib.C_GenerateRandom(module.session, out, ul(8))


def challenger(kind, host):
    """Asks the library for a challenge and ends at once, without a disconnect (see the exits row)."""
    call = challenge_call(kind)
    answers = []
    if host == "thread":
        worker = threading.Thread(target=lambda: answers.append(call()), daemon=True)
        worker.start()
        worker.join()
    else:
        answers.append(call())
    if host == "child":
        pid = os.fork()
        if pid == 0:
            sys.exit(0 if challenge_call(kind)() == 0 else 1)
        answers.append(0 if os.waitpid(pid, 0)[1] == 0 else 1)
        answers.append(call())
    print(json.dumps({"failed": sum(1 for rv in answers if rv), "answers": len(answers)}), flush=True)
    if host == "exiter":
        # exit() from a worker thread while the main thread waits for it
        threading.Thread(target=lambda: ctypes.CDLL(None).exit(0)).start()
        time.sleep(REPLY_LIMIT)
    return 0


def run_challenger(kind, host):
    """A challenger process, with its children, ended after REPLY_LIMIT: its summary and status."""
    process = subprocess.Popen(me("--challenger", kind, host), stdout=subprocess.PIPE, text=True,
                               start_new_session=True)
    try:
        out, _ = process.communicate(timeout=REPLY_LIMIT)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        out, _ = process.communicate()
    lines = out.strip().splitlines()
    return (json.loads(lines[-1]) if lines else {"failed": -1}), process.returncode


def exits_row():
    if UNDER_SANITIZER:
        print("the fork child host runs on the plain build only", flush=True)
    lite = pcsc_lite()
    _, card = lite_connect(lite)
    for kind in ("skf", "pkcs11"):
        for host in EXITS_HOSTS:
            summary, status = run_challenger(kind, host)
            rv = lite.SCardBeginTransaction(card) & 0xFFFFFFFF
            if rv == 0:
                lite.SCardEndTransaction(card, 0)
            elif rv == SCARD_W_RESET_CARD:
                lite.SCardReconnect(card, SCARD_SHARE_SHARED, SCARD_PROTOCOLS, 0, ctypes.byref(ul(0)))
            print(kind, host, "challenger", summary, "then the card: %#x" % rv, flush=True)
            check(status == 0 and summary["failed"] == 0, "exits: the %s %s challenger's calls" % (kind, host))
            check(rv == 0, "exits: after the %s %s challenger ended the card answers %#x" % (kind, host, rv))


def holder(seconds):
    """Run as another user: a plain PC/SC transaction held for `seconds`."""
    lite = pcsc_lite()
    _, card = lite_connect(lite)
    rv = lite.SCardBeginTransaction(card)
    print("held" if rv == 0 else "refused %#x" % rv, flush=True)
    time.sleep(seconds)
    lite.SCardEndTransaction(card, 0)
    return 0


def fresh_signs(user=None):
    """Whether a new process of the SKF library (of `user` when given) signs without verifying a PIN."""
    code = ("import sys; sys.path.insert(0, %r); import two_libraries as t; sys.argv[2:3] = [%r]; "
            "print('signed' if t.signs_without_pin() else 'refused')") % (
        os.path.dirname(os.path.abspath(__file__)), sys.argv[2])
    command = [sys.executable, "-c", code, sys.argv[1], sys.argv[2]]
    env = dict(os.environ)
    if user:
        command = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + command
        env.update(HOME="/tmp", TOKENSUITE_ROOT="/tmp/card-holds-nobody")
    done = subprocess.run(command, stdout=subprocess.PIPE, text=True, timeout=REPLY_LIMIT, env=env)
    return done.stdout.strip().splitlines()[-1:] == ["signed"]


def hold_row():
    if os.getuid() != 0:
        check(False, "hold: needs root to run a process as another user")
        return
    skf = two.Skf(sys.argv[2])
    check(skf.connect() == 0 and skf.open() == 0 and skf.verify() == 0, "hold: the SKF host logs in")
    agent = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                           "shared_logins.py"), sys.argv[1], sys.argv[2], "--agent"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def say(command):
        agent.stdin.write(command + "\n")
        agent.stdin.flush()
        ready = select.select([agent.stdout], [], [], 2 * HOLD_SECONDS)[0]
        return int(agent.stdout.readline() or -1) if ready else -1

    check(say("open") == 0 and say("login") == 0, "hold: the PKCS#11 host logs in")
    command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + me("--holder", str(HOLD_SECONDS))
    held = subprocess.Popen(command, stdout=subprocess.PIPE, text=True,
                            env=dict(os.environ, HOME="/tmp", TOKENSUITE_ROOT="/tmp/card-holds-nobody"))
    ready = select.select([held.stdout], [], [], REPLY_LIMIT)[0]
    check(ready and held.stdout.readline().strip() == "held", "hold: nobody holds the card")
    for name, step in (("SKF_CloseApplication", skf.close), ("C_Logout", lambda: say("logout"))):
        began = time.monotonic()
        rv = step()
        seconds = time.monotonic() - began
        print("%s while the card is held: %#x after %.1f s" % (name, rv & 0xFFFFFFFF, seconds), flush=True)
        check(rv != 0 and seconds < CARD_BOUND, "hold: %s answers %#x after %.1f s" % (name, rv, seconds))
    held.wait(2 * HOLD_SECONDS)
    agent.kill()
    agent.wait(REPLY_LIMIT)
    skf.lib.SKF_DisConnectDev(skf.dev)
    check(not fresh_signs(65534), "hold: after the hold nobody's new process signs without a PIN")
    check(not fresh_signs(), "hold: after the hold a new process signs without a PIN")


def timed(name, call):
    """Runs call(): a line with its answer and the seconds it took."""
    began = time.monotonic()
    rv = call()
    print(json.dumps({"name": name, "rv": rv & 0xFFFFFFFF, "seconds": round(time.monotonic() - began, 2)}),
          flush=True)


def wait_prober(kind):
    """What waits for the held card: `command`, an SKF device connected and verified beforehand that signs
    when told to, during the hold and again after it; `connect`, a new SKF connection; `pkcs11`, a new
    PKCS#11 process's slot list and session."""
    if kind == "command":
        skf = two.Skf(sys.argv[2])
        ready = skf.connect() == 0 and skf.open() == 0 and skf.verify() == 0 and skf.sign() == 0
        print("ready" if ready else "not ready", flush=True)
        for name in ("during", "after"):
            sys.stdin.readline()
            timed(name, skf.sign)
    elif kind == "connect":
        skf = two.Skf(sys.argv[2])
        timed("connect", lambda: skf.connect() or skf.random())
    else:
        def slots():
            lib = ctypes.CDLL(sys.argv[1])
            count, slot_ids, session = ul(1), (ul * 1)(), ul(0)
            rv = lib.C_Initialize(None) or lib.C_GetSlotList(1, slot_ids, ctypes.byref(count))
            if rv == 0 and count.value == 0:
                return -1
            return rv or lib.C_OpenSession(slot_ids[0], ul(two.CKF_RW_SERIAL), None, None, ctypes.byref(session))
        timed("pkcs11", slots)
    return 0


def probe_answer(process, limit):
    ready = select.select([process.stdout], [], [], limit)[0]
    line = process.stdout.readline() if ready else ""
    return json.loads(line) if line.strip() else {"rv": -1, "seconds": "over %d" % limit}


def waits_row():
    if os.getuid() != 0:
        check(False, "waits: needs root to run a process as another user")
        return
    command = subprocess.Popen(me("--prober", "command"), stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    ready = select.select([command.stdout], [], [], REPLY_LIMIT)[0]
    check(ready and command.stdout.readline().strip() == "ready", "waits: the SKF device signs before the hold")
    holder_command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + me(
        "--holder", str(WAITS_HOLD_SECONDS))
    held = subprocess.Popen(holder_command, stdout=subprocess.PIPE, text=True,
                            env=dict(os.environ, HOME="/tmp", TOKENSUITE_ROOT="/tmp/card-holds-nobody"))
    ready = select.select([held.stdout], [], [], REPLY_LIMIT)[0]
    check(ready and held.stdout.readline().strip() == "held", "waits: nobody holds the card")
    fresh = [subprocess.Popen(me("--prober", kind), stdout=subprocess.PIPE, text=True) for kind in ("connect", "pkcs11")]
    command.stdin.write("go\n")
    command.stdin.flush()
    for process in [command] + fresh:
        answer = probe_answer(process, WAITS_HOLD_SECONDS + REPLY_LIMIT)
        print("while the card is held:", answer, flush=True)
        # A new PKCS#11 process may list its slot and open a session without the card.
        failed = answer["rv"] != 0 or answer.get("name") == "pkcs11"
        check(failed and answer["seconds"] < CARD_BOUND,
              "waits: %s answers %s after %s s" % (answer.get("name"), answer["rv"], answer["seconds"]))
    held.wait(2 * WAITS_HOLD_SECONDS)
    command.stdin.write("go\n")
    command.stdin.flush()
    answer = probe_answer(command, REPLY_LIMIT)
    print("after the hold:", answer, flush=True)
    check(answer["rv"] == 0, "waits: after the hold the SKF device signs: %s" % answer)
    for process in [command] + fresh:
        try:
            process.wait(REPLY_LIMIT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def twoapps_row():
    first, second = two.Skf(sys.argv[2]), two.Skf(sys.argv[2])
    check(first.connect() == 0 and first.open() == 0 and first.verify() == 0, "twoapps: BrioRSA verified")
    second.lib, second.dev = first.lib, first.dev
    retries = ul(0)
    check(first.lib.SKF_OpenApplication(first.dev, b"BrioTwo", ctypes.byref(second.app)) == 0 and
          first.lib.SKF_VerifyPIN(second.app, ul(two.USER_TYPE), two.PIN, ctypes.byref(retries)) == 0,
          "twoapps: BrioTwo verified")
    check(first.lib.SKF_CloseApplication(second.app) == 0, "twoapps: BrioTwo closed")
    code = ("import sys, ctypes; sys.path.insert(0, %r); import two_libraries as t; s = t.Skf(%r); "
            "c = ctypes.c_void_p(); ok = s.connect() == 0 and s.lib.SKF_OpenApplication(s.dev, b'BrioTwo', "
            "ctypes.byref(s.app)) == 0 and s.lib.SKF_OpenContainer(s.app, b'two_keys', ctypes.byref(c)) == 0; "
            "d = bytes(range(32)); sig, n = ctypes.create_string_buffer(512), ctypes.c_ulong(512); "
            "print('signed' if ok and s.lib.SKF_RSASignData(c, d, 32, sig, ctypes.byref(n)) == 0 else 'refused')") % (
        os.path.dirname(os.path.abspath(__file__)), sys.argv[2])
    done = subprocess.run([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True, timeout=REPLY_LIMIT)
    result = done.stdout.strip()
    check(result == "refused", "twoapps: another process signs in the closed application without its PIN: %s" % result)
    check(first.sign() == 0, "twoapps: BrioRSA, still open, signs")
    first.disconnect()


def main():
    if "--looper" in sys.argv:
        return looper(sys.argv[-2], sys.argv[-1])
    if "--fork-parent" in sys.argv:
        return fork_parent(sys.argv[-1])
    if "--reach" in sys.argv:
        return reach_card()
    if "--prober" in sys.argv:
        return wait_prober(sys.argv[-1])
    if "--challenger" in sys.argv:
        return challenger(sys.argv[-2], sys.argv[-1])
    if "--holder" in sys.argv:
        return holder(int(sys.argv[-1]))
    rows = {"devauth": devauth_row, "devsigners": devsigners_row, "forkkill": forkkill_row, "hold": hold_row,
            "twoapps": twoapps_row, "crossed": crossed_row, "waits": waits_row,
            "exits": exits_row}
    rows[sys.argv[4]]()
    return report()


if __name__ == "__main__":
    sys.exit(main())
