"""tavro.aio.Events: delivers in order, times out, stops, counts drops, and never touches a closed loop."""

from __future__ import annotations

import asyncio
import gc
import socket
import threading
import time
import weakref
from typing import List, Optional

import pytest
import tavro
from support.stream import free_port
from tavro import Key
from support.sessions import report_datagram, send_reports, wait_until


def test_events_deliver_in_order_time_out_and_stop() -> None:
    port = free_port()

    async def main() -> None:
        async with tavro.aio.Events(port) as events:
            began = time.monotonic()
            assert await events.get(timeout=0.1) is None
            assert time.monotonic() - began >= 0.09
            send_reports(port, [report_datagram(x=1), report_datagram(x=2, keys=[Key.A])])
            first = await events.get(timeout=2)
            assert first is not None and first.x == 1 and first.time > 0
            second = await events.get(timeout=2)
            assert second is not None and (second.x, second.keys_pressed) == (2, (Key.A,))
            send_reports(port, [report_datagram(x=x) for x in range(3, 6)])
            seen: List[int] = []
            async for report in events:
                seen.append(report.x)
                if len(seen) == 3:
                    events.stop()  # the loop still hands out what was queued, then ends
            assert seen == [3, 4, 5]
            assert await events.get() is None  # at once: nothing more will come

    asyncio.run(asyncio.wait_for(main(), 10))


def test_a_full_queue_drops_and_counts_and_changes_stay_true() -> None:
    port = free_port()

    async def main() -> None:
        async with tavro.aio.Events(port, maxsize=2) as events:
            send_reports(port, [report_datagram(keys=[Key.A]), report_datagram(keys=[Key.A, Key.B]),
                                report_datagram(keys=[Key.B]), report_datagram(keys=[Key.C])])
            while events.dropped < 2:  # bounded by the wait_for below
                await asyncio.sleep(0.005)
            reports = [await events.get(timeout=2) for _ in range(2)]
            send_reports(port, [report_datagram()])
            last = await events.get(timeout=2)
        assert [r.keys_pressed for r in reports if r] == [(Key.A,), (Key.B,)]
        assert last is not None and last.keys_released == (Key.A, Key.B)
        assert events.dropped == 2

    asyncio.run(asyncio.wait_for(main(), 10))


def test_a_closed_loop_is_never_touched_and_the_listener_stops(capfd: pytest.CaptureFixture[str]) -> None:
    port = free_port()
    kept: List[tavro.aio.Events] = []

    async def wait_then_leave() -> None:
        events = tavro.aio.Events(port)
        events.start()  # never stopped
        kept.append(events)
        assert await events.get(timeout=0.05) is None
        waiting = asyncio.ensure_future(events.get())  # cancelled when the loop ends
        await asyncio.sleep(0.01)
        waiting.cancel()

    asyncio.run(wait_then_leave())
    events = kept[0]
    assert events._listener is not None and events._listener.is_alive()
    send_reports(port, [report_datagram(x=1)])
    assert wait_until(lambda: not events._listener.is_alive())  # type: ignore[union-attr]
    assert "Traceback" not in capfd.readouterr().err


def test_a_dropped_events_stops_its_listener() -> None:
    port = free_port()

    async def start_and_drop() -> Optional[weakref.ref]:  # type: ignore[type-arg]
        events = tavro.aio.Events(port)
        events.start()
        listener = events._listener
        del events
        gc.collect()
        return weakref.ref(listener) if listener is not None else None

    listener_ref = asyncio.run(start_and_drop())
    listener = listener_ref() if listener_ref is not None else None
    assert listener is None or not listener.is_alive()
    with tavro.Listener(port):  # the port is free again
        pass


def test_misuse_is_refused() -> None:
    with pytest.raises(ValueError, match="at least 1"):
        tavro.aio.Events(0, maxsize=0)
    with pytest.raises(RuntimeError, match="no running event loop"):
        tavro.aio.Events(0).start()

    async def two_waiters() -> None:
        events = tavro.aio.Events(free_port())
        with pytest.raises(RuntimeError, match="not started"):
            await events.get()
        async with events:
            first = asyncio.ensure_future(events.get())
            await asyncio.sleep(0.01)
            with pytest.raises(RuntimeError, match="already waiting"):
                await events.get(timeout=1)
            first.cancel()

    asyncio.run(asyncio.wait_for(two_waiters(), 10))


def test_importing_tavro_does_not_import_asyncio() -> None:
    import subprocess
    import sys

    program = "import sys, tavro; print('asyncio' in sys.modules, tavro.aio.Events.__name__)"
    done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=30)
    assert done.stdout == "False Events\n", done.stderr


def test_leaving_the_block_frees_the_port_while_reports_pour_in() -> None:
    port = free_port()
    flooding = threading.Event()
    flooding.set()

    def flood() -> None:  # reports all along, so one is always waiting for the lock as the block is left
        datagram = report_datagram(x=1)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
            deadline = time.monotonic() + 20
            while flooding.is_set() and time.monotonic() < deadline:
                sender.sendto(datagram, ("127.0.0.1", port))
                time.sleep(0.0005)

    async def main() -> int:
        reopened = 0
        for _ in range(20):
            async with tavro.aio.Events(port) as events:  # RuntimeError here: the port was still taken
                assert await events.get(timeout=2) is not None
            reopened += 1
        return reopened

    sender = threading.Thread(target=flood, daemon=True)
    sender.start()
    try:
        assert asyncio.run(asyncio.wait_for(main(), 30)) == 20
    finally:
        flooding.clear()
        sender.join(5)
