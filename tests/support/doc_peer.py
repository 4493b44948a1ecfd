#!/usr/bin/python3
"""A presentation-side peer written from docs/PEER.md alone (not from the
program's code or its own peer tool), so that a test can show that the page
is enough to drive a collection.

    doc_peer.py [--send LINE]... [--until PREFIX]... [--exit] [--timeout S]

Opens the four mailbox objects (creating them when it comes first), sends
each LINE into the command slot and prints every status line. After a status
line that starts with one of the PREFIXes (or at once without any) it stops
sending; with --exit it then sends EXIT and reads until Tidewell's close
marker, which it prints as "-- close marker --". It closes its holds and
exits 0; 1 on time-out, 2 on failure.
"""

import argparse
import ctypes
import errno
import fcntl
import mmap
import os
import sys
import time

LOCK_FILE = "/dev/shm/tidewell-objects.lock"
SLOT_SIZE = 300
MUTEX_SIZE = 40  # sizeof(pthread_mutex_t), glibc on x86-64
PTHREAD_PROCESS_SHARED = 1
PTHREAD_MUTEX_ROBUST = 1
PTHREAD_MUTEX_RECURSIVE = 1
EMPTY, CLOSED = 0x00, 0xFF
STEP = 0.02

libc = ctypes.CDLL("libc.so.6", use_errno=True)


class ObjectsLock:
    """The exclusive flock of the lock file around one open or close."""

    def __enter__(self):
        while True:
            try:
                self.fd = os.open(LOCK_FILE, os.O_RDONLY)
                break
            except FileNotFoundError:
                try:
                    self.fd = os.open(LOCK_FILE, os.O_RDONLY | os.O_CREAT | os.O_EXCL, 0o644)
                    break
                except FileExistsError:
                    continue
        fcntl.flock(self.fd, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        os.close(self.fd)


class Shared:
    """One named object, held while this lives."""

    def __init__(self, name, size):
        self.path = "/dev/shm/" + name
        self.size = size
        with ObjectsLock():
            self.fd = os.open(self.path, os.O_RDWR | os.O_CREAT, 0o600)
            try:
                fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                self.first = True
            except BlockingIOError:
                self.first = False
            if self.first:
                os.ftruncate(self.fd, 0)
                os.ftruncate(self.fd, size)
                fcntl.flock(self.fd, fcntl.LOCK_SH)
            else:
                fcntl.flock(self.fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
            self.map = mmap.mmap(self.fd, size)
            self.opened()

    def opened(self):
        pass

    def release_view(self):
        pass

    def close(self):
        with ObjectsLock():
            try:
                fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                os.unlink(self.path)
            except BlockingIOError:
                pass
            self.release_view()
            self.map.close()
            os.close(self.fd)


class Mutex(Shared):
    def __init__(self, name):
        super().__init__(name, MUTEX_SIZE)

    def opened(self):
        self.view = ctypes.c_char.from_buffer(self.map)
        self.address = ctypes.c_void_p(ctypes.addressof(self.view))
        if self.first:
            attr = ctypes.create_string_buffer(64)
            libc.pthread_mutexattr_init(attr)
            libc.pthread_mutexattr_setpshared(attr, PTHREAD_PROCESS_SHARED)
            libc.pthread_mutexattr_setrobust(attr, PTHREAD_MUTEX_ROBUST)
            libc.pthread_mutexattr_settype(attr, PTHREAD_MUTEX_RECURSIVE)
            rc = libc.pthread_mutex_init(self.address, attr)
            libc.pthread_mutexattr_destroy(attr)
            if rc != 0:
                raise OSError(rc, "pthread_mutex_init")

    def release_view(self):
        del self.address
        del self.view

    def __enter__(self):
        rc = libc.pthread_mutex_lock(self.address)
        if rc == errno.EOWNERDEAD:
            libc.pthread_mutex_consistent(self.address)
        elif rc != 0:
            raise OSError(rc, "pthread_mutex_lock")
        return self

    def __exit__(self, *exc):
        libc.pthread_mutex_unlock(self.address)


class Mailbox:
    def __init__(self, name):
        self.slot = Shared(name, SLOT_SIZE)
        self.mutex = Mutex(name + "Semaphore")

    def close(self):
        self.slot.close()
        self.mutex.close()

    def take(self):
        """None when empty, CLOSED at the marker, else the line's bytes."""
        m = self.slot.map
        with self.mutex:
            state = m[0]
            if state == EMPTY:
                return None
            if state == CLOSED:
                return CLOSED
            data = m[0:SLOT_SIZE]
            m[1:SLOT_SIZE] = bytes(SLOT_SIZE - 1)
            m[0] = EMPTY
        return data.split(b"\0", 1)[0]

    def put(self, line):
        """True when written, False when the slot is busy, CLOSED at the marker."""
        data = line[: SLOT_SIZE - 1].ljust(SLOT_SIZE, b"\0")
        m = self.slot.map
        with self.mutex:
            state = m[0]
            if state == CLOSED:
                return CLOSED
            if state != EMPTY:
                return False
            m[1:SLOT_SIZE] = data[1:SLOT_SIZE]
            m[0] = data[0]
        return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--send", action="append", default=[])
    parser.add_argument("--until", action="append", default=[])
    parser.add_argument("--exit", action="store_true")
    parser.add_argument("--timeout", type=float, default=60)
    args = parser.parse_args()

    commands = Mailbox("Mailbox-PresToComm")
    status = Mailbox("Mailbox-CommToPres")
    pending = [line.encode("utf-8") for line in args.send]
    waiting = bool(args.until)
    awaiting_marker = False
    end = time.monotonic() + args.timeout
    rc = 1
    try:
        while time.monotonic() < end:
            line = status.take()
            if line == CLOSED:
                # Tidewell's marker: this hold goes at once.
                status.close()
                status = None
                print("-- close marker --", flush=True)
                rc = 0 if awaiting_marker else 2
                break
            if line is not None:
                text = line.decode("utf-8", "replace")
                print(text, flush=True)
                if waiting and any(text.startswith(p) for p in args.until):
                    waiting = False
            if not waiting and not awaiting_marker and (args.until or not pending):
                if not args.exit:
                    rc = 0
                    break
                pending = [b"EXIT"]
                awaiting_marker = True
            if pending:
                written = commands.put(pending[0])
                if written == CLOSED:
                    print("doc_peer: the command slot is closed", file=sys.stderr)
                    rc = 2
                    break
                if written:
                    pending.pop(0)
            time.sleep(STEP)
        else:
            print("doc_peer: timeout", file=sys.stderr)
    finally:
        if status:
            status.close()
        commands.close()
    return rc


if __name__ == "__main__":
    sys.exit(main())
