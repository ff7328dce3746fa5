"""Host names reach the box by their IPv4 address first.

Each case runs in a child process in its own network and mount namespace: only a loopback
interface exists there, and /etc/hosts is a file of the test's making, so the resolver can be
made to list ::1 before 127.0.0.1 without touching this machine's.
"""

from __future__ import annotations

import json
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Any, Dict

import pytest

# Runs inside the namespace: a software box on 127.0.0.1, a client given `host`.
CHILD = r"""
import json, socket, sys
import tavro_net
from tavro_sim import SimulatedBox

host, name = sys.argv[1], sys.argv[2]
result = {"families": [info[0].name for info in socket.getaddrinfo(name, 9, type=socket.SOCK_DGRAM)]}
with SimulatedBox("127.0.0.1", 0) as box:
    try:
        client = tavro_net.TavroNetClient(host, box.port, "12345678")
        client.mouse_move(5, -3)
        box.wait_for(2)
        result["received"] = [(entry.name, entry.fields) for entry in box.log()]
    except RuntimeError as error:
        result["error"] = str(error)
print(json.dumps(result))
"""

NAMESPACE = "ip link set lo up && mount --bind \"$0\" /etc/hosts && exec \"$1\" -c \"$2\" \"$3\" \"$4\""


def namespaces_permitted() -> bool:
    if shutil.which("unshare") is None or shutil.which("ip") is None:
        return False
    trial = subprocess.run(["unshare", "-mn", "true"], capture_output=True, timeout=30)
    return trial.returncode == 0


pytestmark = pytest.mark.skipif(not namespaces_permitted(), reason="unshare -mn is not permitted here")


def run_in_namespace(tmp_path: Path, hosts: str, host: str, name: str) -> Dict[str, Any]:
    hosts_file = tmp_path / "hosts"
    hosts_file.write_text(hosts)
    done = subprocess.run(
        ["unshare", "-mn", "sh", "-c", NAMESPACE, str(hosts_file), sys.executable, CHILD, host, name],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert done.returncode == 0, done.stderr
    result: Dict[str, Any] = json.loads(done.stdout.splitlines()[-1])
    return result


def test_localhost_listed_ipv6_first_reaches_the_box_by_ipv4(tmp_path: Path) -> None:
    result = run_in_namespace(tmp_path, "::1 localhost\n127.0.0.1 localhost\n", "localhost", "localhost")
    # the resolver here does list ::1 first: the case that failed before
    assert result["families"][0] == "AF_INET6" and "AF_INET" in result["families"]
    assert "error" not in result
    assert [name for name, _ in result["received"]] == ["connect", "mouse_move"]
    move = result["received"][1][1]
    assert (move["x"], move["y"]) == (5, -3)


@pytest.mark.parametrize(
    ("hosts", "host", "name"),
    [
        ("::1 sixonly\n", "sixonly", "sixonly"),  # a name with no IPv4 address keeps its first
        ("::1 localhost\n127.0.0.1 localhost\n", "[::1]", "localhost"),  # a literal is never looked up
    ],
    ids=["name-with-only-ipv6", "bracketed-literal"],
)
def test_an_ipv6_box_address_still_fails_to_send(tmp_path: Path, hosts: str, host: str, name: str) -> None:
    result = run_in_namespace(tmp_path, hosts, host, name)
    assert result["families"][0] == "AF_INET6"
    assert result.get("error") == "Network transmission error" and "received" not in result
