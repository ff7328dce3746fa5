"""tavro_sim: a software box that speaks the tavro_net protocol on a loopback UDP port.

Develop and test without hardware: start a SimulatedBox, point a
tavro_net.TavroNetClient (or a tavro.Session) at box.host and box.port, then
read what the box saw with box.state() and box.log(). Run
``python -m tavro_sim`` to watch decoded commands from any client live; see
docs/simulator.md.
"""

from importlib.metadata import PackageNotFoundError, version

from .box import SimulatedBox
from .describe import describe
from .faults import FAULT_KINDS
from .state_and_log import BoxState, Datagram, HostInput, LoggedCommand

try:
    __version__ = version("tavro_net")  # the distribution that ships this package
except PackageNotFoundError:  # imported from a source tree that was never installed
    __version__ = "0+unknown"

__all__ = ["SimulatedBox", "BoxState", "LoggedCommand", "Datagram", "HostInput", "FAULT_KINDS", "describe"]
