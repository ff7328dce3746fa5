"""Importing the module raises no warning, so a strict warnings filter cannot break it."""
import subprocess
import sys


def test_import_under_warnings_as_errors() -> None:
    result = subprocess.run(
        [sys.executable, "-W", "error", "-c", "import tavro_net; print(tavro_net.TavroNetClient.__module__)"],
        capture_output=True, text=True, timeout=60,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "tavro_net"
