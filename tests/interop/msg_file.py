"""Stored messages (*.msg): the 190-byte FTS-0001 header and the text."""

import os
import re
import struct
from dataclasses import dataclass

HEADER_NUMBERS = struct.Struct("<13h")     # offsets 164..189


@dataclass
class StoredMessage:
    name: str
    raw: bytes                 # the whole file

    @property
    def from_field(self) -> bytes:
        return self.raw[0:36]

    @property
    def to_field(self) -> bytes:
        return self.raw[36:72]

    @property
    def subject_field(self) -> bytes:
        return self.raw[72:144]

    @property
    def date_field(self) -> bytes:
        return self.raw[144:164]

    def _numbers(self):
        return HEADER_NUMBERS.unpack_from(self.raw, 164)

    @property
    def times_read(self): return self._numbers()[0]
    @property
    def dest_node(self): return self._numbers()[1]
    @property
    def orig_node(self): return self._numbers()[2]
    @property
    def cost(self): return self._numbers()[3]
    @property
    def orig_net(self): return self._numbers()[4]
    @property
    def dest_net(self): return self._numbers()[5]
    @property
    def dest_zone(self): return self._numbers()[6]
    @property
    def orig_zone(self): return self._numbers()[7]
    @property
    def dest_point(self): return self._numbers()[8]
    @property
    def orig_point(self): return self._numbers()[9]
    @property
    def reply_to(self): return self._numbers()[10]

    @property
    def attribute(self) -> int:
        return struct.unpack_from("<H", self.raw, 186)[0]

    @property
    def text(self) -> bytes:
        return self.raw[190:]


def cstring(field: bytes) -> bytes:
    """A NUL-terminated header field up to its NUL."""
    return field.split(b"\0", 1)[0]


def read_msg(path) -> StoredMessage:
    with open(path, "rb") as f:
        return StoredMessage(os.path.basename(path), f.read())


def msg_number(name: str):
    m = re.fullmatch(r"(\d+)\.msg", name, re.IGNORECASE)
    return int(m.group(1)) if m else None


def list_dir(directory) -> dict:
    """Every file of a directory: {name: bytes}."""
    found = {}
    for name in sorted(os.listdir(directory)):
        p = os.path.join(directory, name)
        if os.path.isfile(p):
            with open(p, "rb") as f:
                found[name] = f.read()
    return found


def build_msg(from_name=b"", to_name=b"", subject=b"", date=b"", dest_node=0,
              orig_node=0, orig_net=0, dest_net=0, attribute=0, text=b"") -> bytes:
    header = (from_name.ljust(36, b"\0")[:36] + to_name.ljust(36, b"\0")[:36]
              + subject.ljust(72, b"\0")[:72] + date.ljust(20, b"\0")[:20])
    header += HEADER_NUMBERS.pack(0, dest_node, orig_node, 0, orig_net, dest_net,
                                  0, 0, 0, 0, 0, 0, 0)[:22]
    header += struct.pack("<HH", attribute, 0)
    assert len(header) == 190
    return header + text
