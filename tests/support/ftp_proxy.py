#!/usr/bin/python3
"""A minimal FTP proxy for the tests. A client logs on with
"USER name@host:port" (port 21 when left out); the proxy connects to that
server, logs on there as "name" and relays the session line by line. Data
connections are relayed too: PASV and EPSV (the proxy listens for the client
and connects to the server's passive address) and PORT (the proxy listens for
the server and connects to the client).

Prints "PORT <n>" on standard output once it listens and ends when its
standard input closes (the test process went away) or on SIGTERM.
"""

import argparse
import re
import select
import socket
import threading

from ftp_script import report_port

ARGS = None
LOG_LOCK = threading.Lock()


def log(line):
    if not ARGS.log:
        return
    with LOG_LOCK, open(ARGS.log, "a") as f:
        f.write(line + "\n")


class LineReader:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def line(self):
        while b"\n" not in self.buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                return None
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line.rstrip(b"\r").decode("utf-8", "replace")

    def reply(self):
        """One reply, all its lines; None when the connection closed."""
        first = self.line()
        if first is None:
            return None
        lines = [first]
        if len(first) >= 4 and first[3] == "-":
            end = first[:3] + " "
            while True:
                nxt = self.line()
                if nxt is None:
                    return None
                lines.append(nxt)
                if nxt.startswith(end):
                    break
        return lines


def send_line(sock, text):
    sock.sendall((text + "\r\n").encode("utf-8"))


def pump(a, b):
    """Copies both ways until either side closes."""
    socks = [a, b]
    try:
        while True:
            readable, _, _ = select.select(socks, [], [], 600)
            if not readable:
                return
            for s in readable:
                data = s.recv(65536)
                if not data:
                    return
                (b if s is a else a).sendall(data)
    except OSError:
        return
    finally:
        for s in socks:
            try:
                s.close()
            except OSError:
                pass


def relay_data(listener, connect_to):
    """Accepts one connection on listener, connects to connect_to, pumps."""
    try:
        listener.settimeout(60)
        peer, _ = listener.accept()
        other = socket.create_connection(connect_to, timeout=30)
        peer.settimeout(None)
        other.settimeout(None)
        pump(peer, other)
    except OSError:
        pass
    finally:
        listener.close()


def listen_on(address):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((address, 0))
    s.listen(1)
    return s


def parse_host_port(text):
    m = re.search(r"(\d+),(\d+),(\d+),(\d+),(\d+),(\d+)", text)
    if not m:
        return None
    n = [int(x) for x in m.groups()]
    return "%d.%d.%d.%d" % tuple(n[:4]), n[4] * 256 + n[5]


def host_port_text(host, port):
    return "%s,%d,%d" % (host.replace(".", ","), port // 256, port % 256)


class Session:
    def __init__(self, client):
        self.client = client
        self.creader = LineReader(client)
        self.server = None
        self.sreader = None

    def to_client(self, lines):
        for line in lines:
            send_line(self.client, line)

    def exchange(self, command):
        """Sends a command to the server; returns its final reply, after
        relaying every preliminary (1xx) reply to the client."""
        send_line(self.server, command)
        while True:
            reply = self.sreader.reply()
            if reply is None:
                return None
            if reply[-1][:1] == "1":
                self.to_client(reply)
                continue
            return reply

    def logon(self, arg):
        if "@" not in arg:
            send_line(self.client, "530 Log on as user@host[:port].")
            return False
        user, target = arg.rsplit("@", 1)
        host, _, port = target.partition(":")
        try:
            self.server = socket.create_connection((host, int(port or 21)), timeout=30)
            self.server.settimeout(None)
        except (OSError, ValueError) as err:
            send_line(self.client, "421 Cannot connect to %s: %s." % (target, err))
            return False
        self.sreader = LineReader(self.server)
        if self.sreader.reply() is None:
            send_line(self.client, "421 %s closed the connection." % target)
            return False
        reply = self.exchange("USER " + user)
        if reply is None:
            return False
        self.to_client(reply)
        return True

    def passive(self, extended):
        reply = self.exchange("PASV")
        if reply is None:
            return False
        target = parse_host_port(reply[-1]) if reply[-1].startswith("227") else None
        if not target:
            self.to_client(reply)
            return True
        listener = listen_on(self.client.getsockname()[0])
        port = listener.getsockname()[1]
        threading.Thread(target=relay_data, args=(listener, target), daemon=True).start()
        if extended:
            send_line(self.client, "229 Entering Extended Passive Mode (|||%d|)." % port)
        else:
            send_line(self.client, "227 Entering Passive Mode (%s)." %
                      host_port_text(listener.getsockname()[0], port))
        return True

    def active(self, arg):
        target = parse_host_port(arg)
        if not target:
            send_line(self.client, "501 Bad PORT argument.")
            return True
        listener = listen_on(self.server.getsockname()[0])
        reply = self.exchange("PORT " + host_port_text(*listener.getsockname()))
        if reply is None:
            listener.close()
            return False
        if reply[-1][:1] == "2":
            threading.Thread(target=relay_data, args=(listener, target), daemon=True).start()
        else:
            listener.close()
        self.to_client(reply)
        return True

    def run(self):
        try:
            send_line(self.client, "220 Tidewell test FTP proxy ready.")
            while True:
                line = self.creader.line()
                if line is None:
                    return
                cmd, _, arg = line.partition(" ")
                cmd = cmd.upper()
                log("PASS ******" if cmd == "PASS" else line)
                if self.server is None:
                    if cmd == "USER":
                        self.logon(arg)
                    elif cmd == "QUIT":
                        send_line(self.client, "221 Goodbye.")
                        return
                    else:
                        send_line(self.client, "530 Log on first.")
                    continue
                if cmd in ("PASV", "EPSV"):
                    ok = self.passive(cmd == "EPSV")
                elif cmd == "PORT":
                    ok = self.active(arg)
                elif cmd == "EPRT":
                    send_line(self.client, "502 EPRT not supported by this proxy.")
                    ok = True
                else:
                    reply = self.exchange(line)
                    ok = reply is not None
                    if ok:
                        self.to_client(reply)
                        if cmd == "QUIT" or reply[-1].startswith("421"):
                            return
                if not ok:
                    return
        except OSError:
            pass
        finally:
            for s in (self.client, self.server):
                if s is not None:
                    try:
                        s.close()
                    except OSError:
                        pass


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="127.0.0.2")
    p.add_argument("--port", type=int, default=0, help="0 picks a free port")
    p.add_argument("--log", default="", help="file that receives every command (PASS masked)")
    ARGS = p.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((ARGS.host, ARGS.port))
    listener.listen(16)
    report_port(listener.getsockname()[1])
    while True:
        client, _ = listener.accept()
        threading.Thread(target=Session(client).run, daemon=True).start()


if __name__ == "__main__":
    main()
