"""The Ray engine: one actor per box on a Ray cluster, placed on a node that reaches its box.

Each box's actor owns its ``Session`` (opened at the first call, and guarded:
if the actor's process dies, the guard lets go of the box). An actor that dies
is restarted by Ray; the call it was running is not retried, because key input
is not idempotent: a retried ``type_text`` would type its text twice. Its
caller gets a ``BoxError`` saying the actor ended, and the next call goes to
the restarted actor.

Placement: each actor asks for a sliver of a custom resource, the box's
``resource`` from the inventory or ``tavro_box:<name>``, so it runs only on a
node that declares it (``ray start --resources='{"tavro_box:lab-01": 1}'``).
A local cluster started here declares every box's resource.

Leases live in one named, detached actor per cluster. A lease is tied to its
holder's life through a small actor the holding controller owns: Ray ends it
with its owner, and the keeper takes a lease whose owner is gone for free.
"""

from __future__ import annotations

import os
import pickle
import socket
import threading
import time
from typing import Any, Dict, List, Optional, Sequence, Set, Tuple, cast

try:
    # without the extra there is nothing to check against: this module is then never imported
    import ray  # type: ignore[import-not-found, unused-ignore]
    from ray.exceptions import GetTimeoutError, RayActorError  # type: ignore[import-not-found, unused-ignore]
except ImportError as error:  # pragma: no cover - the extra is not installed
    raise ImportError(
        "engine='ray' needs Ray: pip install 'tavro_net[fleet]' (Ray has wheels for CPython 3.9 to 3.13)"
    ) from error

from ._engine import from_function, timed_out, _error
from ._inventory import BoxEntry
from ._lease import LeaseError, refused
from ._worker import BoxRunner
from ..errors import BoxError

__all__ = ["RayEngine", "RayLeases", "resource_of", "LOCAL_CPUS"]

LOCAL_CPUS = 2  # a local cluster's CPUs: the actors wait on the network, and ask for none
LOOPBACK = "127.0.0.1"  # where a local cluster listens: nothing from outside can join it
SLIVER = 0.001  # of a box's resource per actor: a node declaring 1 of it holds up to a thousand
NAMESPACE = "tavro_fleet"
KEEPER = "tavro-fleet-leases"
POLL_S = 0.05  # how often a waiting lease asks the keeper again
START_WAIT_S = 120.0  # for an actor to start or restart: a worker process on a busy node takes seconds
ALIVE_WAIT_S = 2.0  # how long the keeper waits for a holder's owner to say it lives
UNKNOWN = "\0 a controller this keeper does not know"  # the keeper restarted: the controller joins again


# the fleets of this process on the local cluster one of them started: the last to close stops it
_local_cluster_users: List[object] = []
_local_cluster_lock = threading.Lock()


def resource_of(entry: BoxEntry) -> str:
    """The custom resource a node declares to run ``entry``'s actor."""
    return entry.resource if entry.resource is not None else f"tavro_box:{entry.name}"


@ray.remote
class BoxActor:
    """One box: its session, and the calls the fleet sends it, one at a time."""

    def __init__(self, entry: BoxEntry) -> None:
        self._runner = BoxRunner(entry)

    def call(self, message: bytes) -> bytes:
        return self._runner.call(message)

    # It does nothing: safe to send again until the actor is back. (Older mypy calls an untyped decorator "misc".)
    @ray.method(max_task_retries=-1)  # type: ignore[misc, untyped-decorator, unused-ignore]
    def ready(self) -> int:
        """The actor's process id, once it is up: a restarted actor refuses calls until then."""
        return os.getpid()

    def close(self) -> None:
        self._runner.close()


@ray.remote
class Presence:
    """Lives as long as the controller that made it: Ray ends an actor with its owner."""

    def alive(self) -> bool:
        return True


@ray.remote
class LeaseKeeper:
    """The cluster's leases, by box address: one holder at a time, or any number of fan-outs."""

    def __init__(self) -> None:
        self._controllers: Dict[str, Any] = {}  # a controller's name -> its Presence
        self._held: Dict[str, Tuple[str, str]] = {}  # address -> (holder, its controller)
        self._shared: Dict[str, Dict[str, str]] = {}  # address -> {fan-out id: its controller}

    def join(self, controller: str, presence: Any) -> None:
        """Says once how to tell whether ``controller`` lives (an actor handle is costly to send)."""
        self._controllers[controller] = presence

    def _lives(self, controller: str) -> bool:
        presence = self._controllers.get(controller)
        if presence is None:
            return False
        try:
            ray.get(presence.alive.remote(), timeout=ALIVE_WAIT_S)
        except RayActorError:
            del self._controllers[controller]
            return False
        except GetTimeoutError:
            return True  # slow, not gone: keep its lease
        return True

    def _prune(self, address: str) -> None:
        """Forgets the leases on ``address`` whose controllers are gone."""
        held = self._held.get(address)
        if held is not None and not self._lives(held[1]):
            del self._held[address]
        shared = self._shared.get(address, {})
        for run in [run for run, controller in shared.items() if not self._lives(controller)]:
            del shared[run]

    def hold(self, address: str, holder: str, controller: str) -> Optional[str]:
        """Takes the lease: ``None``, or who keeps it (a holder, or the fan-outs running on it)."""
        if controller not in self._controllers:  # this keeper was restarted since the controller joined
            return UNKNOWN
        if self._held.get(address, ("",))[0] == holder:  # asked again after a lost reply
            return None
        if address in self._held or self._shared.get(address):
            self._prune(address)
        if address in self._held:
            return self._held[address][0]
        if self._shared.get(address):
            return "a fan-out's call still running"
        self._held[address] = (holder, controller)
        return None

    def let_go(self, address: str, holder: str) -> None:
        if self._held.get(address, ("",))[0] == holder:
            del self._held[address]

    def share(self, addresses: List[str], run: str, controller: str) -> Dict[str, str]:
        """Notes a fan-out on each free address; the others -> who holds them."""
        if controller not in self._controllers:
            return {address: UNKNOWN for address in addresses}
        left_out = {}
        for address in addresses:
            if address in self._held:
                self._prune(address)
            if address in self._held:
                left_out[address] = self._held[address][0]
            else:
                self._shared.setdefault(address, {})[run] = controller
        return left_out

    def unshare(self, addresses: List[str], run: str) -> None:
        for address in addresses:
            self._shared.get(address, {}).pop(run, None)


def _address(entry: BoxEntry) -> str:
    return f"{entry.ip}:{entry.port}"


class RayLeases:
    """Leases among every controller connected to the same Ray cluster."""

    def __init__(self) -> None:
        self._keeper = LeaseKeeper.options(  # type: ignore[attr-defined]
            name=KEEPER,
            namespace=NAMESPACE,
            lifetime="detached",
            get_if_exists=True,
            num_cpus=0,
            max_restarts=-1,
            max_task_retries=-1,  # its every method may run twice: a lost reply is asked again
        ).remote()
        self._presence = Presence.options(num_cpus=0).remote()  # type: ignore[attr-defined]
        self._runs = 0
        self._me = f"{socket.gethostname()} pid {os.getpid()} fleet {id(self):x}"
        self._join()

    def _join(self) -> None:
        ray.get(self._keeper.join.remote(self._me, self._presence))

    def hold(self, entry: BoxEntry, holder: str, timeout: float) -> object:
        # the holder's name is the key of its lease: each taker gets its own
        token = f"{holder} ({self._me}, {time.monotonic_ns()})"
        deadline = time.monotonic() + timeout
        while True:
            other = ray.get(self._keeper.hold.remote(_address(entry), token, self._me))
            if other == UNKNOWN:
                self._join()
                continue
            if other is None:
                return entry, token
            if time.monotonic() >= deadline:
                other = other.rsplit(" (", 1)[0]
                raise LeaseError(
                    f"box {entry.name!r} is leased by {other!r}; waited {timeout:g} s", entry.name, other, _address(entry)
                )
            time.sleep(POLL_S)

    def let_go(self, held: object) -> None:
        entry, token = cast(Tuple[BoxEntry, str], held)
        ray.get(self._keeper.let_go.remote(_address(entry), token))

    def share(self, entries: Sequence[BoxEntry]) -> Tuple[object, Dict[str, LeaseError]]:
        self._runs += 1
        run = f"{self._me} run {self._runs}"
        by_address = {_address(entry): entry for entry in entries}
        left_out = ray.get(self._keeper.share.remote(list(by_address), run, self._me))
        if UNKNOWN in left_out.values():
            self._join()
            left_out = ray.get(self._keeper.share.remote(list(by_address), run, self._me))
        errors = {by_address[address].name: refused(by_address[address], holder.rsplit(" (", 1)[0]) for address, holder in left_out.items()}
        return ([address for address in by_address if address not in left_out], run), errors

    def unshare(self, shared: object) -> None:
        addresses, run = cast(Tuple[List[str], str], shared)
        if addresses:
            # not waited for: the keeper takes this controller's calls in order, and a lease taken
            # meanwhile by another waits one more poll; the round trip is most of a fan-out's cost
            self._keeper.unshare.remote(addresses, run)

    def close(self) -> None:
        ray.kill(self._presence)


def actor_ended(entry: BoxEntry, error: BaseException) -> BoxError:
    return _error(
        BoxError,
        entry,
        f"its actor ended before answering ({type(error).__name__}); the guard lets go of the box, "
        "and Ray restarts the actor for the next call",
    )


def missing_resources(entries: Sequence[BoxEntry]) -> List[str]:
    """The boxes whose resource no node of the cluster declares."""
    declared = ray.cluster_resources()
    return [f"{entry.name} ({resource_of(entry)})" for entry in entries if declared.get(resource_of(entry), 0) < SLIVER]


class RayEngine:
    """One actor per box on the cluster at ``address`` (a local one started here when ``None``)."""

    def __init__(self, entries: Sequence[BoxEntry], address: Optional[str]) -> None:
        self._entries = {entry.name: entry for entry in entries}
        self._started = False
        with _local_cluster_lock:
            if not ray.is_initialized():
                if address is None:
                    resources = {resource_of(entry): 1.0 for entry in entries}
                    ray.init(num_cpus=LOCAL_CPUS, include_dashboard=False, resources=resources, namespace=NAMESPACE,
                             _node_ip_address=LOOPBACK)
                    _local_cluster_users.append(self)
                else:
                    ray.init(address=address, namespace=NAMESPACE)
            elif _local_cluster_users:  # another fleet of this process started it: it ends with the last of them
                _local_cluster_users.append(self)
            self._started = self in _local_cluster_users
        missing = missing_resources(entries)
        if missing:
            self._let_go_of_cluster()
            raise ValueError(
                "no node of the Ray cluster declares the resource that places these boxes' actors: "
                + ", ".join(missing[:10])
                + (f" and {len(missing) - 10} more" if len(missing) > 10 else "")
                + "; start the nodes that reach them with ray start --resources='{\"NAME\": 1}'"
            )
        self._actors: Dict[str, Any] = {}
        # the boxes whose actors are starting, or restarting after they died or were killed: a call
        # waits until the actor is up, so that its time-out counts the call and not the start
        self._restarting: Set[str] = set()
        self.leases = RayLeases()

    @staticmethod
    def dumps(call: object) -> bytes:
        # Ray's cloudpickle: a function of the controller's script travels by value, as an
        # actor never imports that script; one from a module the nodes have goes by name
        return ray.cloudpickle.dumps(call)  # type: ignore[no-any-return, no-untyped-call, unused-ignore]

    def actor(self, name: str) -> Any:
        """The box's actor, made on first use."""
        handle = self._actors.get(name)
        if handle is None:
            entry = self._entries[name]
            handle = BoxActor.options(  # type: ignore[attr-defined]
                num_cpus=0,
                resources={resource_of(entry): SLIVER},
                max_restarts=-1,
                max_task_retries=0,  # never again on its own: key input must not be sent twice
                name=None,
            ).remote(entry)
            self._actors[name] = handle
            self._restarting.add(name)
        return handle

    def run(self, names: Sequence[str], payload: bytes, limit: int, timeout: Optional[float]) -> Dict[str, object]:
        results: Dict[str, object] = {}
        waiting = list(reversed(names))
        # a reference -> its box, its deadline, and whether it is the call (or the wait for a restart before it)
        in_flight: Dict[Any, Tuple[str, Optional[float], bool]] = {}
        try:
            while waiting or in_flight:
                while waiting and len(in_flight) < limit:
                    name = waiting.pop()
                    actor = self.actor(name)
                    if name in self._restarting:
                        in_flight[actor.ready.remote()] = (name, time.monotonic() + START_WAIT_S, False)
                    else:
                        in_flight[actor.call.remote(payload)] = (name, self._deadline(timeout), True)
                soonest = min((deadline for _, deadline, _ in in_flight.values() if deadline is not None), default=None)
                ready, _ = ray.wait(
                    list(in_flight), num_returns=1, timeout=None if soonest is None else max(0.0, soonest - time.monotonic())
                )
                if ready:  # and any others done meanwhile
                    ready, _ = ray.wait(list(in_flight), num_returns=len(in_flight), timeout=0)
                for reference in ready:
                    name, deadline, is_call = in_flight.pop(reference)
                    if is_call:
                        results[name] = self._answer(self._entries[name], reference)
                        continue
                    try:
                        ray.get(reference)
                    except ray.exceptions.RayError as error:  # it cannot come back
                        results[name] = actor_ended(self._entries[name], error)
                    else:
                        self._restarting.discard(name)
                        in_flight[self.actor(name).call.remote(payload)] = (name, self._deadline(timeout), True)
                now = time.monotonic()
                for reference, (name, deadline, is_call) in list(in_flight.items()):
                    if deadline is not None and deadline <= now:
                        del in_flight[reference]
                        if not is_call:
                            results[name] = _error(
                                BoxError, self._entries[name], f"its actor did not start within {START_WAIT_S:g} s"
                            )
                            continue
                        self._restart(name)
                        assert timeout is not None
                        results[name] = timed_out(self._entries[name], timeout)
        finally:
            # Interrupted (Ctrl+C): a call still running must not act after its caller gave up on it
            for name, _, _ in in_flight.values():
                self._restart(name)
        return {name: results[name] for name in names}

    @staticmethod
    def _deadline(timeout: Optional[float]) -> Optional[float]:
        return None if timeout is None else time.monotonic() + timeout

    def _restart(self, name: str) -> None:
        ray.kill(self._actors[name], no_restart=False)  # Ray starts it again; the guard lets go of the box
        self._restarting.add(name)

    def _answer(self, entry: BoxEntry, reference: Any) -> object:
        try:
            reply = ray.get(reference)
        except RayActorError as error:
            self._restarting.add(entry.name)
            return actor_ended(entry, error)
        except ray.exceptions.RayError as error:
            return from_function(entry, error, "")
        try:
            answer = pickle.loads(reply)
        except Exception as error:  # an exception whose class cannot be rebuilt here
            return from_function(entry, TypeError(f"its answer could not be read: {error}"), "")
        if answer[0]:
            return answer[1]
        return from_function(entry, answer[1], answer[2])

    def close(self) -> None:
        closing = [handle.close.remote() for handle in self._actors.values()]
        try:
            ray.wait(closing, num_returns=len(closing), timeout=10.0)  # each lets go of its box
        finally:
            for handle in self._actors.values():
                ray.kill(handle, no_restart=True)
            self._actors.clear()
            self.leases.close()
            self._let_go_of_cluster()

    def _let_go_of_cluster(self) -> None:
        """Stops the local cluster this process started once no fleet uses it any more."""
        with _local_cluster_lock:
            if self._started:
                self._started = False
                _local_cluster_users.remove(self)
                if not _local_cluster_users:
                    ray.shutdown()
