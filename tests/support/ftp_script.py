"""What the test helper scripts share: the port report and the end of the
process when the test process goes away."""

import os
import sys
import threading


def _watch_stdin():
    try:
        while sys.stdin.buffer.read(4096):
            pass
    finally:
        os._exit(0)


def report_port(port):
    """Prints "PORT <n>" for the fixture and ends the process once standard
    input closes (the test process ended, or stopped this one)."""
    threading.Thread(target=_watch_stdin, daemon=True).start()
    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()
