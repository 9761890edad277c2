"""An output file that holds the self-extractor's writer thread up for as long as a test wants:
a named pipe in place of the file, whose reading end the test keeps.  The program opens it as
it would open a file (the reader is there, so the open does not wait), and its writes stop once
the pipe holds 64 KiB, until the test reads them.  Meanwhile the program's interface thread
goes on decoding and queueing, so that a test can have the queue hold orders the writer has
not carried out, at a point of its choosing.

    held = StalledFile(target / "stall.bin")      # before the run
    held.wait_for_writes()                         # the writer is in the file (and stays there)
    held.release(len(data))                        # let it through; returns what it wrote
"""

import os
import select
import time

# Bound on waiting for the program's first write and for all of its writes.
WAIT_TIMEOUT = 60


class StalledFile:
    """A named pipe at `path` with its reading end open."""

    def __init__(self, path):
        os.mkfifo(path)
        self.path = path
        self.reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.received = bytearray()

    def wait_for_writes(self, timeout=WAIT_TIMEOUT):
        """Waits until the program has written to the pipe; False when it has not in time."""
        ready, _, _ = select.select([self.reader], [], [], timeout)
        return bool(ready)

    def release(self, count, timeout=WAIT_TIMEOUT):
        """Reads what the program writes until `count` bytes have come, and returns them."""
        deadline = time.monotonic() + timeout
        while len(self.received) < count and time.monotonic() < deadline:
            ready, _, _ = select.select([self.reader], [], [], 0.1)
            if ready:
                try:
                    chunk = os.read(self.reader, 1 << 16)
                except BlockingIOError:
                    continue
                if not chunk:  # the program has closed the file
                    break
                self.received += chunk
        return bytes(self.received)

    def close(self):
        os.close(self.reader)
