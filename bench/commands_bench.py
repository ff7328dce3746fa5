"""Per-command exchange times of the floor, the Python peer and the module,
and the cost of xxtea_encrypt against a C++ loop and a pure-Python cipher."""

from __future__ import annotations

import itertools
from dataclasses import dataclass
from typing import Any, Callable

import pure_xxtea
import targets
from contestants import MAC_WORD, tavro_net
from floor import NativeFloor
from table import Row, microseconds, nanoseconds, verdict
from sampling import Batch, Medians, Timing, interleaved, python_batch, timed

PICTURE = bytes(range(256)) * 160  # a full 128 x 160 RGB565 screen, 40960 bytes


@dataclass(frozen=True)
class Command:
    name: str
    datagram_bytes: int
    exchanges_per_call: int
    args: tuple[object, ...]
    calls_per_batch: int


COMMANDS = (
    Command("mouse_move", 72, 1, (1, -1), 200),
    Command("mouse_move_beizer", 72, 1, (300, 100, 500, 50, 10, 200, 150), 200),
    Command("keydown", 28, 1, (0x04,), 200),
    Command("enc_mouse_move", 128, 1, (1, -1), 100),
    Command("lcd_picture", 1040, 40, (PICTURE,), 5),
)

XXTEA_KEY = MAC_WORD.to_bytes(4, "big") + bytes(12)
XXTEA_NATIVE_CALLS = 2000
XXTEA_MODULE_CALLS = 2000
XXTEA_PYTHON_CALLS = 20


def _floor_batch(floor: NativeFloor, command: Command) -> Batch:
    def run() -> Timing:
        exchanges = command.calls_per_batch * command.exchanges_per_call
        return floor.exchanges(command.datagram_bytes, exchanges).per_call(command.calls_per_batch)

    return run


def _command_rows(command: Command, medians: dict[str, Medians]) -> list[Row]:
    floor, peer, module = (medians[name].wall_ns for name in ("floor", "peer", "module"))
    ratio = module / floor
    module_overhead = module - floor
    peer_overhead = peer - floor
    overhead_ratio = module_overhead / peer_overhead
    # The same comparison on the calling process's CPU time.
    cpu_floor, cpu_peer, cpu_module = (medians[name].cpu_ns for name in ("floor", "peer", "module"))
    cpu_overhead_ratio = (cpu_module - cpu_floor) / (cpu_peer - cpu_floor)
    size = f"{command.datagram_bytes} B" + (
        f" x {command.exchanges_per_call}" if command.exchanges_per_call > 1 else ""
    )
    return [
        Row(
            f"{command.name} ({size}), per call",
            microseconds(floor),
            microseconds(peer),
            microseconds(module),
            f"module/floor {ratio:.3f}",
            f"<= {targets.FLOOR_RATIO:.2f}",
            verdict(ratio <= targets.FLOOR_RATIO),
        ),
        Row(
            "  overhead above floor",
            "",
            microseconds(peer_overhead),
            microseconds(module_overhead),
            f"module/peer {overhead_ratio:.3f} (by CPU time {cpu_overhead_ratio:.3f})",
            f"<= {targets.OVERHEAD_RATIO:.2f}",
            verdict(0 < peer_overhead and module_overhead <= targets.OVERHEAD_RATIO * peer_overhead),
        ),
    ]


def measure_commands(floor: NativeFloor, module: Any, peer: Any, rounds: int, budget_s: float) -> list[Row]:
    """Rows for every command; `module` and `peer` are connected clients."""
    rows: list[Row] = []
    for command in COMMANDS:
        batches = {
            "floor": _floor_batch(floor, command),
            "peer": python_batch(getattr(peer, command.name), command.args, command.calls_per_batch),
            "module": python_batch(getattr(module, command.name), command.args, command.calls_per_batch),
        }
        rows += _command_rows(command, interleaved(batches, rounds, budget_s / len(COMMANDS)))
    return rows


def _cipher_batch(encrypt: Callable[[bytearray, bytes], object], calls: int) -> Batch:
    block = bytearray(range(128))

    def loop() -> None:
        for _ in itertools.repeat(None, calls):
            encrypt(block, XXTEA_KEY)

    return lambda: timed(calls, loop)


def _ciphers_agree(floor: NativeFloor, module_encrypt: Callable[[bytearray, bytes], object]) -> bool:
    plain = bytes(range(128))
    by_module, by_python = bytearray(plain), bytearray(plain)
    module_encrypt(by_module, XXTEA_KEY)
    pure_xxtea.xxtea_encrypt(by_python, XXTEA_KEY)
    return bytes(by_module) == bytes(by_python) == floor.xxtea_encrypt(plain, XXTEA_KEY)


def measure_xxtea(floor: NativeFloor, rounds: int, budget_s: float) -> list[Row]:
    module_encrypt = tavro_net().xxtea_encrypt
    batches = {
        "floor": lambda: floor.xxtea(XXTEA_NATIVE_CALLS).per_call(XXTEA_NATIVE_CALLS),
        "peer": _cipher_batch(pure_xxtea.xxtea_encrypt, XXTEA_PYTHON_CALLS),
        "module": _cipher_batch(module_encrypt, XXTEA_MODULE_CALLS),
    }
    medians = interleaved(batches, rounds, budget_s)
    native, python, module = (medians[name].wall_ns for name in ("floor", "peer", "module"))
    ratio = module / native
    agree = _ciphers_agree(floor, module_encrypt)
    return [
        Row(
            "xxtea_encrypt (128 B), per call",
            nanoseconds(native),
            nanoseconds(python),
            nanoseconds(module),
            f"module/C++ {ratio:.2f}; {python / module:.0f}x faster than Python",
            f"<= {targets.XXTEA_RATIO:.1f}",
            verdict(ratio <= targets.XXTEA_RATIO),
        ),
        Row(
            "  same ciphertext from all three",
            result="identical" if agree else "DIFFERENT",
            target="identical",
            verdict=verdict(agree),
        ),
    ]
