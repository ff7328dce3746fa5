"""The box's physical mouse and keyboard: reports, a listener, a queue of events, asyncio and hotkeys."""
