"""The one error a remapping config raises: where it is (file, line, table, key) and what is wrong."""

from __future__ import annotations

from typing import Any, Optional, Tuple

__all__ = ["ConfigError"]


class ConfigError(ValueError):
    """A remapping config that cannot be used, raised by ``load`` before anything is sent.

    ``source`` is the file's path (``None`` for TOML given as text), ``line`` the
    line of the table or key at fault when it can be told, ``table`` the table
    (``"main"``, ``"layer.nav"``) and ``key`` the key in it; ``problem`` says
    what is wrong.
    """

    def __init__(
        self,
        problem: str,
        *,
        table: Optional[str] = None,
        key: Optional[str] = None,
        line: Optional[int] = None,
        source: Optional[str] = None,
    ) -> None:
        self.problem = problem
        self.table = table
        self.key = key
        self.line = line
        self.source = source
        where = [part for part in (source, None if line is None else f"line {line}") if part]
        place = ""
        if table is not None:
            place = f"[{table}]" + ("" if key is None else f" {key}") + ": "
        prefix = ", ".join(where) + ": " if where else ""
        super().__init__(prefix + place + problem)

    def __reduce__(self) -> Tuple[Any, ...]:
        # keeps the place when sent to another process: the default would keep the message alone
        return (_rebuilt, (self.problem, self.table, self.key, self.line, self.source))


def _rebuilt(problem: str, table: Optional[str], key: Optional[str], line: Optional[int],
             source: Optional[str]) -> ConfigError:
    return ConfigError(problem, table=table, key=key, line=line, source=source)
