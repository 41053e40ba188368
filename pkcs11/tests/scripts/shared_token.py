#!/usr/bin/python3
"""Two PyKCS11 processes on one token (run inside pcscd_harness with a BrioRSA token, user PIN 123456).

shared_token.py LIBRARY                this process (B) watches what child processes (A) change
shared_token.py LIBRARY --child STEP   one step of A: create, destroy, private, drop-counter, counter
"""
import ctypes
import subprocess
import sys

from test_report import check, report

import PyKCS11
from PyKCS11.LowLevel import CKA_CLASS, CKA_LABEL, CKA_PRIVATE, CKA_TOKEN, CKA_VALUE, CKO_DATA

def open_session(path):
    lib = PyKCS11.PyKCS11Lib()
    lib.load(path)
    slot = lib.getSlotList(tokenPresent=True)[0]
    return lib, lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)


def data_template(label, private=False):
    return [(CKA_CLASS, CKO_DATA), (CKA_TOKEN, True), (CKA_PRIVATE, private), (CKA_LABEL, label),
            (CKA_VALUE, b"value of " + label.encode())]


def labelled(session, label):
    return [int(h.value()) for h in session.findObjects([(CKA_LABEL, label)])]


def child(path, step):
    if step in ("drop-counter", "counter"):
        # The counter file through the vendor file calls: deleted, or looked at by a fresh process.
        lib = ctypes.CDLL(path)
        ul = ctypes.c_ulong
        lib.C_Initialize(None)
        count = ul(1)
        slots = (ul * 1)()
        lib.C_GetSlotList(1, slots, ctypes.byref(count))
        session = ul(0)
        lib.C_OpenSession(slots[0], ul(6), None, None, ctypes.byref(session))
        if step == "drop-counter":
            return lib.M_DeleteFile(session, b"CacheFile")
        size, read_rights, write_rights = ul(0), ul(0), ul(0)
        rv = lib.M_GetFileInfo(session, b"CacheFile", ctypes.byref(size), ctypes.byref(read_rights),
                               ctypes.byref(write_rights))
        return 0 if rv == 0 and size.value == 4 and read_rights.value == 255 else 1
    lib, session = open_session(path)
    if step == "create":
        session.createObject(data_template("from-a"))
    elif step == "destroy":
        for handle in session.findObjects([(CKA_LABEL, "from-a")]):
            session.destroyObject(handle)
    elif step == "private":
        session.login("123456")
        session.createObject(data_template("secret-a", private=True))
        session.logout()
    session.closeSession()
    return 0


def run_child(path, step):
    return subprocess.run([sys.executable, __file__, path, "--child", step]).returncode


def error_of(call):
    try:
        call()
    except PyKCS11.PyKCS11Error as e:
        return e.value
    return 0


def main():
    path = sys.argv[1]
    if "--child" in sys.argv:
        return child(path, sys.argv[sys.argv.index("--child") + 1])

    lib, b = open_session(path)
    own_handle = b.createObject(data_template("b-own"))
    own = int(own_handle.value())
    check(labelled(b, "b-own") == [own], "B finds its own object")

    check(run_child(path, "create") == 0, "A creates an object")
    check(len(labelled(b, "from-a")) == 1, "B sees A's new object")
    rv = error_of(lambda: b.getAttributeValue(own_handle, [CKA_LABEL]))
    check(rv == 0x82, "B's old handle answers %#x after A's change" % rv)
    check(len(labelled(b, "b-own")) == 1, "B's object is loaded again under a new handle")

    check(run_child(path, "destroy") == 0, "A destroys its object")
    check(labelled(b, "from-a") == [], "B sees A's object gone")

    check(run_child(path, "private") == 0, "A creates a private object")
    check(labelled(b, "secret-a") == [], "B does not list a private object before its login")
    b.login("123456")
    check(len(labelled(b, "secret-a")) == 1, "B lists the private object after its login")
    b.logout()

    check(run_child(path, "drop-counter") == 0, "A deletes the counter file")
    check(run_child(path, "counter") == 0, "a new connection makes the counter file again")
    b.closeSession()

    return report()


if __name__ == "__main__":
    sys.exit(main())
