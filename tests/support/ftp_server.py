#!/usr/bin/python3
"""FTP server for the tests: pyftpdlib on a loopback address, serving one
directory to one user, with the behaviours the tests need.

Prints "PORT <n>" on standard output once it listens and ends when its
standard input closes (the test process went away) or on SIGTERM.
"""

import argparse
import fnmatch
import logging
import os
import re
import sys
import time

from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

from ftp_script import report_port


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True, help="directory served as /")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0, help="0 picks a free port")
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--home", default="", help="logon directory below the root, e.g. pub/wx")
    p.add_argument("--throttle", type=int, default=0, help="data bytes per second (0: no limit)")
    p.add_argument("--stall", action="append", default=[],
                   help="RETR of a name matching this mask sends --stall-after bytes, then nothing")
    p.add_argument("--stall-after", type=int, default=65536)
    p.add_argument("--trickle", action="append", default=[],
                   help="RETR of a name matching this mask sends one byte every --trickle-every seconds")
    p.add_argument("--trickle-every", type=float, default=0.05)
    p.add_argument("--fail-list", action="append", default=[],
                   help="LIST whose argument matches this mask is refused with 550")
    p.add_argument("--idle-timeout", type=float, default=0,
                   help="close a session idle this long with 421 at once")
    p.add_argument("--idle-421", type=float, default=0,
                   help="answer the first command after this idle time with 421 and close")
    p.add_argument("--ignore-case", action="store_true",
                   help="names and masks match without regard to case, as on a Windows server")
    p.add_argument("--one-digit-hours", action="store_true",
                   help="listing times before 10:00 show a one-digit hour, as ls does (\"Dec 19  5:07\")")
    p.add_argument("--log", default="", help="file that receives every command (PASS masked)")
    return p.parse_args()


ARGS = parse_args()
COMMAND_LOG = open(ARGS.log, "a", buffering=1) if ARGS.log else None


class Authorizer(DummyAuthorizer):
    def validate_authentication(self, username, password, handler):
        if not self.has_user(username) or self.user_table[username]["pwd"] != password:
            raise AuthenticationFailed("Login incorrect.")


def matches(name, pattern):
    if ARGS.ignore_case:
        return fnmatch.fnmatchcase(name.lower(), pattern.lower())
    return fnmatch.fnmatchcase(name, pattern)


class TestFS(AbstractedFS):
    """With --ignore-case, a path whose last component does not exist as
    written names the first entry of its directory that differs from it only
    in case. With --one-digit-hours, listing lines lose the hour's leading
    zero."""

    def format_list(self, basedir, listing, ignore_err=True):
        for line in super().format_list(basedir, listing, ignore_err):
            if ARGS.one_digit_hours:
                line = re.sub(rb"^(\S+(?: +\S+){4} +[A-Z][a-z]{2} \d\d) 0(\d:\d\d) ", rb"\1  \2 ", line)
            yield line

    def ftp2fs(self, ftppath):
        path = super().ftp2fs(ftppath)
        if not ARGS.ignore_case or os.path.lexists(path):
            return path
        parent, name = os.path.split(path)
        try:
            for entry in sorted(os.listdir(parent)):
                if entry.lower() == name.lower():
                    return os.path.join(parent, entry)
        except OSError:
            pass
        return path


class TestDTPHandler(ThrottledDTPHandler):
    """Throttles; for a stalled transfer, stops sending while keeping the
    data connection open; for a trickling one, sends a byte now and then."""
    write_limit = ARGS.throttle

    def __init__(self, sock, cmd_channel):
        super().__init__(sock, cmd_channel)
        self._sent = 0

    def send(self, data):
        if getattr(self.cmd_channel, "trickle_transfer", False):
            n = super().send(data[:1])
            self._sent += n
            self.del_channel()
            self._cancel_throttler()
            self._throttler = self.ioloop.call_later(
                ARGS.trickle_every, lambda: self.add_channel(events=self.ioloop.WRITE),
                _errback=self.handle_error)
            return n
        n = super().send(data)
        self._sent += n
        if getattr(self.cmd_channel, "stall_transfer", False) and self._sent >= ARGS.stall_after:
            self.del_channel()  # never served again: the client sees silence
        return n


class Handler(FTPHandler):
    banner = "Tidewell test FTP server ready."
    auth_failed_timeout = 0.05
    timeout = ARGS.idle_timeout or 600
    use_gmt_times = True

    stall_transfer = False
    trickle_transfer = False
    _last_command = 0.0

    def on_login(self, username):
        if ARGS.home:
            self.fs.cwd = "/" + ARGS.home.strip("/")

    def pre_process_command(self, line, cmd, arg):
        if COMMAND_LOG:
            COMMAND_LOG.write(("PASS ******" if cmd == "PASS" else line) + "\n")
        now = time.monotonic()
        idle = now - (self._last_command or now)
        self._last_command = now
        if ARGS.idle_421 and idle > ARGS.idle_421:
            self.respond("421 Idle timeout, closing control connection.")
            self.close_when_done()
            return
        if cmd in ("LIST", "NLST", "RETR"):
            self.stall_transfer = cmd == "RETR" and any(
                fnmatch.fnmatchcase(os.path.basename(arg), m) for m in ARGS.stall)
            self.trickle_transfer = cmd == "RETR" and any(
                fnmatch.fnmatchcase(os.path.basename(arg), m) for m in ARGS.trickle)
        if cmd == "LIST" and any(fnmatch.fnmatchcase(arg, m) for m in ARGS.fail_list):
            self.respond("550 Cannot list %s." % arg)
            return
        super().pre_process_command(line, cmd, arg)

    def ftp_LIST(self, path):
        # Wildcard masks in the last component; a name or mask that matches
        # nothing gives an empty listing, as UNIX servers do.
        if self.fs.isdir(path) or os.path.lexists(path):
            return super().ftp_LIST(path)
        basedir, pattern = os.path.split(path)
        try:
            names = sorted(n for n in os.listdir(basedir) if matches(n, pattern))
        except OSError as err:
            self.respond("550 %s." % err.strerror)
            return None
        self.push_dtp_data(b"".join(x for x in self.fs.format_list(basedir, names)) or b"",
                           cmd="LIST")
        return path


def main():
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    authorizer = Authorizer()
    authorizer.add_user(ARGS.user, ARGS.password, os.path.abspath(ARGS.root), perm="elr")
    Handler.authorizer = authorizer
    Handler.abstracted_fs = TestFS
    if ARGS.throttle or ARGS.stall or ARGS.trickle:
        Handler.dtp_handler = TestDTPHandler
    else:
        Handler.dtp_handler = DTPHandler
    server = FTPServer((ARGS.host, ARGS.port), Handler)
    report_port(server.socket.getsockname()[1])
    # A bounded poll keeps the idle timers running.
    server.serve_forever(timeout=0.1, handle_exit=False)


if __name__ == "__main__":
    main()
