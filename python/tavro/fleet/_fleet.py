"""``Fleet``: the boxes of an inventory, each driven from its own worker."""

from __future__ import annotations

import threading
from contextlib import contextmanager
from typing import Callable, Dict, Iterable, Iterator, List, NamedTuple, Optional, Protocol, Sequence, Tuple, Union

from .._checks import real_in_range, whole_in_range
from ..errors import BoxError
from . import _calls, _lease
from ..physical._queue import DEFAULT_MAXSIZE, checked_maxsize
from ._engine import Engine
from ._events import BoxReport, FleetEvents
from ._inventory import BoxEntry, InventoryLike, read_inventory
from ._local import LocalEngine

__all__ = ["Fleet", "BoxHealth", "BoxReport", "FleetEvents", "LeasedBox"]

ENGINES = ("local", "ray")
MAX_TIMEOUT_S = 86_400.0
PING_EXCHANGES = 5
Where = Union[str, Iterable[str]]


class Leases(Protocol):
    """Where an engine keeps its leases: files on this machine, or the cluster's keeper."""

    def hold(self, entry: BoxEntry, holder: str, timeout: float) -> object: ...
    def let_go(self, held: object) -> None: ...
    def share(self, entries: Sequence[BoxEntry]) -> Tuple[object, Dict[str, _lease.LeaseError]]: ...
    def unshare(self, shared: object) -> None: ...


class BoxHealth(NamedTuple):
    """One box's answer to ``Fleet.ping``."""

    reachable: bool
    rtt_ms: Optional[float]  # the median round trip; None when unreachable
    error: Optional[str]  # why it is unreachable; None when it answered


class Fleet:
    """The boxes of ``inventory`` (a TOML file or a dict), each driven from its own worker.

    ``engine="local"`` runs one process per box on this machine, started on first
    use. ``close()`` (or the end of a ``with`` block) ends them; they never
    outlive this process. Leases are files in ``lease_dir`` (by default one
    directory per user in the temporary directory): every controller on this
    machine given the same directory shares them.

    ``engine="ray"`` runs one Ray actor per box on the cluster at ``address``
    (a local one, started here, when ``None``), each on a node that declares
    the box's resource; the cluster keeps the leases.
    """

    def __init__(
        self,
        inventory: InventoryLike,
        engine: str = "local",
        address: Optional[str] = None,
        *,
        lease_dir: Optional[str] = None,
    ) -> None:
        if engine not in ENGINES:
            raise ValueError(f"engine must be one of {', '.join(map(repr, ENGINES))}, not {engine!r}")
        if engine == "local" and address is not None:
            raise ValueError("address= joins a cluster; the local engine runs on this machine and takes none")
        if engine == "ray" and lease_dir is not None:
            raise ValueError("lease_dir= is the local engine's; on Ray the cluster keeps the leases")
        entries = read_inventory(inventory)
        self.boxes: Dict[str, BoxEntry] = {entry.name: entry for entry in entries}
        self.lease_dir = lease_dir if lease_dir is not None else _lease.default_lease_dir()
        self._engine: Engine
        self._leases: Leases
        if engine == "ray":
            from ._ray import RayEngine  # Ray is an extra: imported only for the fleets that use it

            ray_engine = RayEngine(entries, address)
            self._engine, self._leases = ray_engine, ray_engine.leases
        else:
            self._engine, self._leases = LocalEngine(entries), _lease.FileLeases(self.lease_dir)
        self.engine = engine
        self._running = threading.Lock()  # one fan-out at a time: the workers' pipes carry one call each
        self._mine: Dict[str, str] = {}  # the boxes leased through this fleet -> their holders

    def select(self, where: Where = "*") -> List[str]:
        """The names of the boxes that ``where`` picks, in inventory order: ``"*"`` for all,
        a box's name, a tag, or a list of those."""
        wanted = [where] if isinstance(where, str) else list(where)
        picked = set()
        for item in wanted:
            if not isinstance(item, str):
                raise TypeError(f"where takes names and tags, not {type(item).__name__}")
            found = {
                name for name, entry in self.boxes.items() if item in ("*", name) or item in entry.tags
            }
            if not found:
                raise ValueError(f"no box is named or tagged {item!r}")
            picked |= found
        return [name for name in self.boxes if name in picked]

    def run(
        self,
        fn: Callable[..., object],
        *args: object,
        where: Where = "*",
        limit: Optional[int] = None,
        timeout: Optional[float] = None,
    ) -> Dict[str, object]:
        """Runs ``fn(session, *args)`` in the worker of each box ``where`` picks, at most
        ``limit`` at once; each box's name -> what ``fn`` returned, or the ``BoxError``
        naming the box (what ``fn`` raised is its ``__cause__``). A box with no answer
        within ``timeout`` seconds has its worker stopped. ``fn`` and ``args`` are
        pickled: ``fn`` is a function a module defines, not a lambda. A box another
        holder leases is left alone: its entry is a ``LeaseError`` naming the holder."""
        return self._run(fn, args, where, limit, timeout, leases=True)

    def _run(
        self,
        fn: Callable[..., object],
        args: Tuple[object, ...],
        where: Where,
        limit: Optional[int],
        timeout: Optional[float],
        leases: bool,
    ) -> Dict[str, object]:
        names = self.select(where)
        if limit is not None:
            whole_in_range("limit", limit, 1, 1_000_000)
        if timeout is not None:
            timeout = real_in_range("timeout", timeout, 0.0, MAX_TIMEOUT_S)
        try:
            payload = self._engine.dumps((fn, args)) if self._engine is not None else b""
        except Exception as error:  # the same for every box: the caller's mistake, said once
            raise TypeError(f"the function and its arguments must be picklable to reach the workers: {error}") from error
        with self._running:
            if self._engine is None:
                raise RuntimeError("the fleet is closed")
            if not leases:
                return self._engine.run(names, payload, limit or len(names), timeout)
            # a fan-out notes itself on each box for its call, so that a lease waits for it
            shared, left_out = self._leases.share([self.boxes[name] for name in names if name not in self._mine])
            try:
                driven = [name for name in names if name not in left_out]
                results: Dict[str, object] = dict(left_out)
                if driven:
                    results.update(self._engine.run(driven, payload, limit or len(driven), timeout))
            finally:
                self._leases.unshare(shared)
            return {name: results[name] for name in names}

    def type_text(
        self, text: str, *, layout: object = "us", interval_ms: float = 0, where: Where = "*", **options: object
    ) -> Dict[str, object]:
        """``Session.type_text`` on each box; ``options`` are ``run``'s ``limit`` and ``timeout``."""
        return self.run(_calls.type_text, text, layout, interval_ms, where=where, **options)  # type: ignore[arg-type]

    def hotkey(self, *keys: object, where: Where = "*", **options: object) -> Dict[str, object]:
        """``Session.hotkey`` on each box."""
        return self.run(_calls.hotkey, *keys, where=where, **options)  # type: ignore[arg-type]

    def release_all(self, *, where: Where = "*", **options: object) -> Dict[str, object]:
        """``Session.release_all`` on each box."""
        return self.run(_calls.release_all, where=where, **options)  # type: ignore[arg-type]

    def show(self, picture: object, half: Optional[str] = None, *, where: Where = "*", **options: object) -> Dict[str, object]:
        """``Session.show`` on each box: a picture (a file's path, bytes, ...) on the display."""
        return self.run(_calls.show, picture, half, where=where, **options)  # type: ignore[arg-type]

    def ping(self, *, where: Where = "*", timeout: Optional[float] = None) -> Dict[str, BoxHealth]:
        """Each box's health: whether it answers and its median round trip over a few exchanges."""
        health = {}
        # a zero move disturbs no one: a leased box is pinged too
        for name, result in self._run(_calls.round_trip_ms, (PING_EXCHANGES,), where, None, timeout, leases=False).items():
            if isinstance(result, BaseException):
                health[name] = BoxHealth(False, None, str(result))
            else:
                health[name] = BoxHealth(True, float(result), None)  # type: ignore[arg-type]
        return health

    def events(
        self, *, where: Where = "*", keyboard: bool = True, mouse: bool = True, maxsize: int = DEFAULT_MAXSIZE
    ) -> FleetEvents:
        """The physical reports of the boxes ``where`` picks, each a ``BoxReport(box, report)``:
        those that press or release a key (``keyboard``) or change the mouse (``mouse``), kept
        in each box's worker so that only those reach this process. Each box needs its
        ``monitor_port`` in the inventory. Use it in a ``with`` block."""
        names = self.select(where)
        missing = [name for name in names if self.boxes[name].monitor_port is None]
        if missing:
            raise ValueError(f"box {missing[0]!r} has no monitor_port in the inventory: the box's reports need a port to go to")
        if not isinstance(keyboard, bool) or not isinstance(mouse, bool) or not (keyboard or mouse):
            raise ValueError("keyboard and mouse are True or False, and at least one is True")
        return FleetEvents(self, names, keyboard=keyboard, mouse=mouse, maxsize=checked_maxsize(maxsize))

    @contextmanager
    def lease(self, name: str, *, holder: str, timeout: float = 0) -> Iterator[LeasedBox]:
        """Exclusive use of box ``name`` for the ``with`` block, among every controller sharing
        ``lease_dir`` (on Ray: the cluster); waits up to ``timeout`` seconds for another
        holder, then raises ``LeaseError`` naming them. Fan-outs from other controllers
        leave the box alone meanwhile; this fleet's own still drive it."""
        if name not in self.boxes:
            raise ValueError(f"no box is named {name!r}")
        if not isinstance(holder, str) or not 0 < len(holder) <= _lease.MAX_HOLDER_CHARS:
            raise ValueError(f"holder is a name of 1 to {_lease.MAX_HOLDER_CHARS} characters, not {holder!r}")
        if self._engine is None:
            raise RuntimeError("the fleet is closed")
        held = self._leases.hold(self.boxes[name], holder, real_in_range("timeout", timeout, 0.0, MAX_TIMEOUT_S))
        self._mine[name] = holder
        try:
            yield LeasedBox(self, name)
        finally:
            del self._mine[name]
            self._leases.let_go(held)

    def close(self) -> None:
        """Ends every worker (each lets go of its box first); later calls raise ``RuntimeError``."""
        with self._running:
            engine, self._engine = self._engine, None  # type: ignore[assignment]
        if engine is not None:
            engine.close()

    def __enter__(self) -> Fleet:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<Fleet of {len(self.boxes)} boxes{' closed' if self._engine is None else ''}>"


class LeasedBox:
    """The one box a lease holds: its calls return the value or raise its ``BoxError``."""

    def __init__(self, fleet: Fleet, name: str) -> None:
        self._fleet = fleet
        self.name = name

    def run(self, fn: Callable[..., object], *args: object, timeout: Optional[float] = None) -> object:
        result = self._fleet.run(fn, *args, where=[self.name], timeout=timeout)[self.name]
        if isinstance(result, BoxError):
            raise result
        return result

    def type_text(self, text: str, *, layout: object = "us", interval_ms: float = 0) -> None:
        self.run(_calls.type_text, text, layout, interval_ms)

    def hotkey(self, *keys: object) -> None:
        self.run(_calls.hotkey, *keys)

    def release_all(self) -> None:
        self.run(_calls.release_all)

    def __repr__(self) -> str:
        return f"<LeasedBox {self.name!r}>"
