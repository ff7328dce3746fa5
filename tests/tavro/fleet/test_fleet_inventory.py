"""The inventory: boxes from a TOML file or a dict; each mistake names its box and line."""

from __future__ import annotations

from pathlib import Path

import pytest
from tavro.fleet import BoxEntry, Fleet
from tavro.fleet._inventory import MAX_INVENTORY_BYTES, read_inventory

GOOD = """\
# the lab's boxes
[box.lab-01]
ip = "10.0.0.11"
port = 8808
mac = "1234-5678"
tags = ["lab", "row-a"]

[box."lab-02"]
ip = "10.0.0.12"
port = 8808
mac = "9abcdef0"
monitor_port = 9000
"""


def test_a_file_and_the_same_dict_give_the_same_boxes(tmp_path: Path) -> None:
    path = tmp_path / "boxes.toml"
    path.write_text(GOOD, encoding="utf-8")
    expected = [
        BoxEntry("lab-01", "10.0.0.11", 8808, "1234-5678", ("lab", "row-a"), None),
        BoxEntry("lab-02", "10.0.0.12", 8808, "9abcdef0", (), 9000),
    ]
    as_dict = {
        "lab-01": {"ip": "10.0.0.11", "port": 8808, "mac": "1234-5678", "tags": ["lab", "row-a"]},
        "lab-02": {"ip": "10.0.0.12", "port": 8808, "mac": "9abcdef0", "monitor_port": 9000},
    }
    assert read_inventory(path) == read_inventory(as_dict) == read_inventory({"box": as_dict}) == expected


# (what replaces a line of GOOD, the line, the box and what the message says)
MISTAKES = [
    ('port = 8808\nmac = "1234-5678"', 'port = 70000\nmac = "1234-5678"', 2, "lab-01", "port must be"),
    ('mac = "9abcdef0"', 'mac = "not-a-mac"', 8, "lab-02", "hexadecimal"),
    ('ip = "10.0.0.12"\n', "", 8, "lab-02", "ip is missing"),
    ('tags = ["lab", "row-a"]', 'tags = "lab"', 2, "lab-01", "tags must be"),
    ("monitor_port = 9000", "monitor_port = true", 8, "lab-02", "monitor_port must be"),
    ("monitor_port = 9000", "speed = 3", 8, "lab-02", "unknown key 'speed'"),
    ("monitor_port = 9000", 'resource = "row a"', 8, "lab-02", "resource must be"),
]


@pytest.mark.parametrize("old, new, line, box, says", MISTAKES)
def test_a_mistake_names_the_box_and_the_line(tmp_path: Path, old: str, new: str, line: int, box: str, says: str) -> None:
    path = tmp_path / "boxes.toml"
    path.write_text(GOOD.replace(old, new, 1), encoding="utf-8")
    with pytest.raises(ValueError, match=f"line {line}, box '{box}'") as raised:
        Fleet(path)
    assert says in str(raised.value)


@pytest.mark.parametrize(
    "text, says",
    [
        ('[box.lab-01]\nip = "10.0.0.11"\nport = = 1\n', "line 3"),  # the parser names the line
        ("[boxes.lab-01]\n", "unknown table 'boxes'"),
        ("# nothing yet\n", "no boxes"),
        ('[box."a b"]\nip = "x"\nport = 1\nmac = "1"\n', "line 1, box 'a b'"),  # a name is a file name too
        (b"\xff\xfe".decode("latin-1"), "not UTF-8"),
        ("[box.b]\ntags = " + "[" * 100_000 + "]" * 100_000 + "\n", "nested too deeply"),  # 200 kB of brackets
    ],
)
def test_a_file_that_is_no_inventory_is_refused(tmp_path: Path, text: str, says: str) -> None:
    path = tmp_path / "boxes.toml"
    path.write_bytes(text.encode("latin-1" if "\xff" in text else "utf-8"))
    with pytest.raises(ValueError, match=says):
        read_inventory(path)


def test_reading_is_bounded(tmp_path: Path) -> None:
    path = tmp_path / "huge.toml"
    path.write_bytes(b"#" * (MAX_INVENTORY_BYTES + 1))
    with pytest.raises(ValueError, match="longer than"):
        read_inventory(path)


def test_a_dict_mistake_names_the_box() -> None:
    with pytest.raises(ValueError, match="box 'b1'.*port must be"):
        Fleet({"b1": {"ip": "127.0.0.1", "port": True, "mac": "12345678"}})
