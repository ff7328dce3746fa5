"""tavro_sim: a software box that speaks the tavro_net protocol on a loopback UDP port.

Develop and test without hardware: start a SimulatedBox, point a
tavro_net.TavroNetClient at box.host and box.port, then read what the box
saw with box.state() and box.log(). Run ``python -m tavro_sim`` to watch
decoded commands from any client live.
"""

from .box import SimulatedBox
from .describe import describe
from .faults import FAULT_KINDS
from .records import BoxState, LoggedCommand

__all__ = ["SimulatedBox", "BoxState", "LoggedCommand", "FAULT_KINDS", "describe"]
