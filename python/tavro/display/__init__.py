"""The box's display: pictures read, fitted and sent as RGB565."""
