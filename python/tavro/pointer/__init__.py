"""The pointer: clicks, drags, wheel turns and moves, in steps or to a pixel."""
