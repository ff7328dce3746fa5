"""Reads a memcheck log and fails on what belongs to tavro_net.

    python tools/reliability/valgrind_report.py /tmp/tavro-valgrind.log

Counted: every invalid read, write or free, wherever it happens; every other
memory error (use of uninitialised values, overlapping copies) with the
module on one of its stacks; and every definitely lost block allocated with
the module on its stack. Not counted: the interpreter's own uses of bytes the
system filled in (valgrind cannot always tell), and blocks the interpreter
itself still holds at exit.
"""

from __future__ import annotations

import re
import sys
from typing import List

MODULE = "tavro_net"
INVALID_ACCESS = re.compile(r"Invalid (read|write|free)|Mismatched free|Jump to the invalid")
OTHER_ERROR = re.compile(r"uninitialised|Source and destination overlap")
DEFINITELY_LOST = re.compile(r"are definitely lost in loss record")


def records(text: str) -> List[str]:
    """The log's blocks: each error or leak record runs up to the next blank line."""
    blocks, current = [], []
    for line in text.splitlines():
        body = re.sub(r"^==\d+== ?", "", line)
        if body.strip():
            current.append(body)
        elif current:
            blocks.append("\n".join(current))
            current = []
    if current:
        blocks.append("\n".join(current))
    return blocks


def main() -> int:
    text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
    blocks = records(text)
    errors = [
        block for block in blocks
        if INVALID_ACCESS.search(block.splitlines()[0]) or (OTHER_ERROR.search(block.splitlines()[0]) and MODULE in block)
    ]
    ignored = sum(1 for block in blocks if OTHER_ERROR.search(block.splitlines()[0])) - sum(
        1 for block in errors if OTHER_ERROR.search(block.splitlines()[0]))
    ours = [block for block in blocks if DEFINITELY_LOST.search(block) and MODULE in block]
    others = sum(1 for block in blocks if DEFINITELY_LOST.search(block)) - len(ours)
    for block in errors + ours:
        print(block, end="\n\n")
    # the first process is the test run; a child forked without exec writes a summary of its own
    main_pid = re.match(r"==(\d+)==", text)
    summary = re.search(rf"=={main_pid.group(1) if main_pid else ''}\d*== (ERROR SUMMARY: .*)", text)
    print(f"memcheck: {len(errors)} memory errors, {len(ours)} definite leaks from {MODULE} "
          f"(not counted: {ignored} uninitialised-value records and {others} leak records of the interpreter "
          f"alone); {summary.group(1) if summary else 'no summary'}")
    return 1 if errors or ours else 0


if __name__ == "__main__":
    sys.exit(main())
