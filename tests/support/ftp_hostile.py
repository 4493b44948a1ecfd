#!/usr/bin/python3
"""A hostile FTP server for the tests: written by hand, so that every reply
and every byte on a data connection comes when the test says, also in an
order that no well-behaved server uses. It serves one directory read-only to
any user and password on a loopback address; names and masks of the
working directory only.

  --endless-list MASK  LIST whose argument matches streams listing data
                       without a line break until the client goes
  --many-list MASK     LIST whose argument matches sends --many-count
                       generated entry lines named with the mask's first two
                       letters ("rn000000000001.zip", ...), --many-rate lines
                       a second (0: as fast as the client takes them)
  --long-line MASK     LIST whose argument matches sends a line of
                       --long-line-size bytes, then the listing of the mask
  --sent FILE          receives the count of bytes sent on listing data
                       connections so far (rewritten for every MiB)
  --cut MASK           RETR of a matching name sends the first half of the
                       file only; --cut-order gives the order of the steps
                       "150" (the preliminary reply), "data" (the half),
                       "close" (the data connection) and "226" (the final
                       reply), such as "150,data,close,226"

Prints "PORT <n>" on standard output once it listens and ends when its
standard input closes (the test process went away) or on SIGTERM.
"""

import argparse
import fnmatch
import os
import socket
import socketserver
import threading
import time

from ftp_script import report_port


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True, help="directory served as /")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--endless-list", action="append", default=[])
    p.add_argument("--many-list", action="append", default=[])
    p.add_argument("--many-count", type=int, default=1000)
    p.add_argument("--many-rate", type=int, default=0)
    p.add_argument("--long-line", action="append", default=[])
    p.add_argument("--long-line-size", type=int, default=4 << 20)
    p.add_argument("--sent", default="")
    p.add_argument("--cut", action="append", default=[])
    p.add_argument("--cut-order", default="150,data,close,226")
    p.add_argument("--log", default="", help="file that receives every command (PASS masked)")
    return p.parse_args()


ARGS = parse_args()
LOG_LOCK = threading.Lock()
COMMAND_LOG = open(ARGS.log, "a", buffering=1) if ARGS.log else None
DATA_TIMEOUT = 10
SENT_LOCK = threading.Lock()
SENT = [0, 0]  # bytes sent on listing data connections, and when last written


def count_sent(n):
    if not ARGS.sent:
        return
    with SENT_LOCK:
        SENT[0] += n
        if SENT[0] - SENT[1] < 1 << 20:
            return
        SENT[1] = SENT[0]
        with open(ARGS.sent + ".new", "w") as f:
            f.write("%d\n" % SENT[0])
        os.replace(ARGS.sent + ".new", ARGS.sent)


def log(line):
    if COMMAND_LOG:
        with LOG_LOCK:
            COMMAND_LOG.write(line + "\n")


def listed_time(mtime):
    # UTC, as the tests' clock reads listings; the year for old files.
    if time.time() - mtime > 180 * 86400:
        return time.strftime("%b %d  %Y", time.gmtime(mtime))
    return time.strftime("%b %d %H:%M", time.gmtime(mtime))


def entry_line(name, size, mtime, is_dir=False):
    mode = "drwxr-xr-x" if is_dir else "-rw-r--r--"
    return "%s 1 wx wx %d %s %s\r\n" % (mode, size, listed_time(mtime), name)


class Handler(socketserver.StreamRequestHandler):
    def reply(self, line):
        self.wfile.write((line + "\r\n").encode("latin-1"))
        self.wfile.flush()

    def handle(self):
        self.cwd = "/"
        self.listener = None
        self.active = None
        self.reply("220 Tidewell hostile test FTP server ready.")
        try:
            for raw in self.rfile:
                line = raw.decode("latin-1").rstrip("\r\n")
                cmd, _, arg = line.partition(" ")
                cmd = cmd.upper()
                log("PASS ******" if cmd == "PASS" else line)
                if cmd == "QUIT":
                    self.reply("221 Goodbye.")
                    return
                getattr(self, "ftp_" + cmd, self.unknown)(arg)
        except (ConnectionError, OSError):
            pass
        finally:
            self.close_listener()

    def unknown(self, arg):
        self.reply("502 Command not implemented.")

    # --- the session

    def ftp_USER(self, arg):
        self.reply("331 Password required.")

    def ftp_PASS(self, arg):
        self.reply("230 Logged on.")

    def ftp_PWD(self, arg):
        self.reply('257 "%s" is the current directory.' % self.cwd)

    def ftp_TYPE(self, arg):
        self.reply("200 Type set.")

    def ftp_NOOP(self, arg):
        self.reply("200 NOOP ok.")

    def local(self, path):
        full = os.path.normpath(os.path.join(self.cwd, path))
        return full, os.path.join(ARGS.root, full.lstrip("/"))

    def ftp_CWD(self, arg):
        full, local = self.local(arg)
        if not os.path.isdir(local):
            self.reply("550 No such directory.")
            return
        self.cwd = full
        self.reply('250 "%s" is the current directory.' % full)

    def ftp_SIZE(self, arg):
        _, local = self.local(arg)
        if not os.path.isfile(local):
            self.reply("550 No such file.")
            return
        self.reply("213 %d" % os.path.getsize(local))

    # --- data connections

    def close_listener(self):
        if self.listener:
            self.listener.close()
        self.listener = None

    def ftp_PASV(self, arg):
        self.close_listener()
        self.active = None
        self.listener = socket.socket()
        self.listener.bind((ARGS.host, 0))
        self.listener.listen(1)
        host, port = self.listener.getsockname()
        self.reply("227 Entering Passive Mode (%s,%d,%d)." % (host.replace(".", ","), port >> 8, port & 255))

    def ftp_PORT(self, arg):
        self.close_listener()
        n = arg.split(",")
        self.active = (".".join(n[:4]), int(n[4]) * 256 + int(n[5]))
        self.reply("200 PORT command successful.")

    def data_connection(self):
        if self.listener:
            self.listener.settimeout(DATA_TIMEOUT)
            conn, _ = self.listener.accept()
            self.close_listener()
        else:
            conn = socket.create_connection(self.active, timeout=DATA_TIMEOUT)
        conn.settimeout(DATA_TIMEOUT)
        return conn

    def send_listing(self, chunks):
        self.reply("150 Here comes the directory listing.")
        conn = self.data_connection()
        try:
            for chunk in chunks:
                conn.sendall(chunk)
                count_sent(len(chunk))
        except OSError:
            # The client went away in the middle: nothing more to say.
            conn.close()
            return
        conn.close()
        self.reply("226 Directory send OK.")

    # --- commands with data

    def ftp_LIST(self, arg):
        mask = arg if arg and not arg.startswith("-") else "*"
        if any(fnmatch.fnmatchcase(mask, m) for m in ARGS.endless_list):
            self.send_listing(iter(lambda: b"x" * 65536, None))
        elif any(fnmatch.fnmatchcase(mask, m) for m in ARGS.many_list):
            self.send_listing(self.generated(mask[:2]))
        elif any(fnmatch.fnmatchcase(mask, m) for m in ARGS.long_line):
            self.send_listing([b"y" * ARGS.long_line_size + b"\r\n", self.listing(mask).encode("latin-1")])
        else:
            self.send_listing([self.listing(mask).encode("latin-1")])

    def listing(self, mask):
        _, local = self.local(".")
        lines = []
        for name in sorted(os.listdir(local)):
            if fnmatch.fnmatchcase(name, mask):
                st = os.stat(os.path.join(local, name))
                lines.append(entry_line(name, st.st_size, st.st_mtime, os.path.isdir(os.path.join(local, name))))
        return "".join(lines)

    def generated(self, code):
        stamp = listed_time(time.time() - 3600)
        batch = 2000
        for first in range(1, ARGS.many_count + 1, batch):
            last = min(first + batch, ARGS.many_count + 1)
            yield "".join("-rw-r--r-- 1 wx wx %d %s %s%012d.zip\r\n" % (1000 + i % 1000, stamp, code, i)
                          for i in range(first, last)).encode("latin-1")
            if ARGS.many_rate:
                time.sleep((last - first) / ARGS.many_rate)

    def ftp_RETR(self, arg):
        _, local = self.local(arg)
        try:
            with open(local, "rb") as f:
                data = f.read()
        except OSError:
            self.reply("550 No such file.")
            return
        if not any(fnmatch.fnmatchcase(os.path.basename(arg), m) for m in ARGS.cut):
            self.reply("150 Opening BINARY mode data connection.")
            conn = self.data_connection()
            conn.sendall(data)
            conn.close()
            self.reply("226 Transfer complete.")
            return
        # A transfer cut short, in the order asked for.
        conn = None
        for step in ARGS.cut_order.split(","):
            if step == "150":
                self.reply("150 Opening BINARY mode data connection.")
            elif step == "226":
                self.reply("226 Transfer complete.")
            elif step == "data":
                conn = conn or self.data_connection()
                conn.sendall(data[:len(data) // 2])
            elif step == "close":
                conn = conn or self.data_connection()
                conn.close()


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


def main():
    server = Server((ARGS.host, 0), Handler)
    report_port(server.server_address[1])
    server.serve_forever(poll_interval=0.1)


if __name__ == "__main__":
    main()
