"""tavro.fleet: many boxes, each driven from its own worker process.

A client call keeps the interpreter lock for its whole round trip, so one
process drives its boxes one after another. A ``Fleet`` gives each box of an
inventory a worker that owns its ``Session``: a fan-out waits on all of them
at once, a silent box costs only its own worker, and a worker that dies is
started again on next use while the guard lets go of its box.
"""

from ._events import BoxReport, FleetEvents
from ._fleet import BoxHealth, Fleet, LeasedBox
from ._inventory import BoxEntry
from ._lease import LeaseError

__all__ = ["BoxEntry", "BoxHealth", "BoxReport", "Fleet", "FleetEvents", "LeaseError", "LeasedBox"]
