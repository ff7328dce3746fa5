"""Helpers for the tests, and only for them: nothing outside tests/ imports this package.

Child programs that the tests start find it through PYTHONPATH (the tests
folder). The wire layout (layout.py), XXTEA (xxtea.py) and the picture files
(picture_files.py) are the tests' own readings of the protocol, independent of
the code they check on purpose.
"""
