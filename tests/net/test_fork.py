"""After os.fork(): the child's inherited monitors are dead and hold no socket,
and the child draws its own random words. Each case runs in a child program,
which forks in turn."""

from __future__ import annotations

import struct
import subprocess
import sys
import textwrap

from tavro_sim import SimulatedBox
from support.monitor import TESTS_DIR, run_child

INHERITED_MONITOR = """
import os, threading, time
from support import monitor as support
import tavro_net

calls = []
arrived = threading.Event()
def callback(mouse, keyboard):
    calls.append(mouse.x)
    arrived.set()
monitor, port = support.open_monitor(callback)
support.announce(port)
assert arrived.wait(5), "no report arrived"
inode = support.udp_socket(port).inode

def holds_the_socket():
    links = []
    for fd in os.listdir("/proc/self/fd"):
        try:
            links.append(os.readlink("/proc/self/fd/" + fd))
        except OSError:
            pass  # the descriptor listdir itself used
    return "socket:[%d]" % inode in links

assert holds_the_socket()
answers, answer = os.pipe()
child = os.fork()
if child == 0:
    seen = len(calls)
    time.sleep(0.3)  # the parent's listener goes on receiving; nothing reaches this copy
    delivered = len(calls) - seen
    started = time.monotonic()
    monitor.shutdown()
    del monitor
    stopped = time.monotonic() - started
    os.write(answer, ("%d %d %.3f\\n" % (delivered, holds_the_socket(), stopped)).encode())
    time.sleep(1.0)  # still alive while the parent takes the port again
    os._exit(0)
delivered, holds, stopped = os.read(answers, 100).decode().split()
print("child: delivered", delivered, "holds the socket", holds, "stopped in", stopped)
monitor.shutdown()
tavro_net.TavroNetMonitor(port, print).shutdown()  # the child lives on, without the socket
print("parent took the port again")
os.waitpid(child, 0)
"""


def test_a_forked_child_inherits_dead_monitors_and_no_socket() -> None:
    result = run_child(INHERITED_MONITOR)
    assert result.returncode == 0, result.describe()
    words = result.stdout.split()
    assert words[words.index("delivered") + 1] == "0", result.describe()
    assert words[words.index("socket") + 1] == "0", result.describe()
    assert float(words[words.index("in") + 1]) < 0.5, result.describe()
    assert "parent took the port again" in result.stdout, result.describe()


RANDOM_WORDS = """
import os, sys
import tavro_net
port = int(sys.argv[1])
tavro_net.TavroNetClient("127.0.0.1", port, "12345678").mouse_move(1, 1)  # this thread's generator is keyed now
child = os.fork()
if child == 0:
    client = tavro_net.TavroNetClient("127.0.0.1", port, "12345678")
    for _ in range(4):
        client.mouse_move(2, 2)
    os._exit(0)
os.waitpid(child, 0)
client = tavro_net.TavroNetClient("127.0.0.1", port, "12345678")
for _ in range(4):
    client.mouse_move(3, 3)
"""


def test_a_forked_child_draws_other_random_words_than_its_parent(box: SimulatedBox) -> None:
    program = textwrap.dedent(RANDOM_WORDS)
    completed = subprocess.run([sys.executable, "-c", program, str(box.port)], cwd=TESTS_DIR, timeout=30, check=False)
    assert completed.returncode == 0
    moves = [data for data in box.datagrams() if len(data) == 72]

    def rand_words(x: int) -> list[int]:
        return [struct.unpack_from("<I", data, 4)[0] for data in moves if struct.unpack_from("<i", data, 20)[0] == x]

    child_words, parent_words = rand_words(2), rand_words(3)
    assert len(child_words) == len(parent_words) == 4
    assert not set(child_words) & set(parent_words)
