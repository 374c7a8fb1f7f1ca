"""Byte layouts of the files truvel reads and writes, for every Python test.

Stored message (*.MSG): a 190-byte header, then the text.
    0 fromUserName 36 | 36 toUserName 36 | 72 subject 72 | 144 dateTime 20
  164 timesRead | 166 destNode | 168 origNode | 170 cost | 172 origNet
  174 destNet | 176 destZone | 178 origZone | 180 destPoint | 182 origPoint
  184 replyTo | 186 attribute | 188 nextReply        (16-bit little-endian)

Base record (MData.NNN, 177 bytes; text fields blank-padded):
    0 fromName 34 | 34 entryDate 3 | 37 entryTime 3 | 40 originDate 3
   43 originTime 3 | 46 subject 71 | 117 textLength 2 | 119 textStart 4 (from 1)
  123 toName 34 | 157 destNet 2 | 159 destNode 2 | 161 destAux 1 | 162 origNet 2
  164 origNode 2 | 166 origAux 1 | 167 cost 2 | 169 statusFlags 1
  170 attributeFlags 1 | 171 reserved 6

Packed dates and times are three bytes: month, day, year of the century;
hour, minute, second. Python standard library only.
"""

import os
import re
import struct
from dataclasses import dataclass, fields

HEADER_SIZE = 190
RECORD_SIZE = 177
HEADER_NUMBERS = struct.Struct("<13h")                   # offsets 164..189
RECORD = struct.Struct("<34s3s3s3s3s71shi34shhBhhBhBB6s")
assert RECORD.size == RECORD_SIZE

# Header attribute word (also the attribute of a packed message).
M_PRIVATE, M_CRASH, M_RECEIVED, M_SENT, M_FILE_ATTACHED = 0x0001, 0x0002, 0x0004, 0x0008, 0x0010
M_IN_TRANSIT, M_ORPHAN, M_KILL_SENT, M_LOCAL, M_HOLD = 0x0020, 0x0040, 0x0080, 0x0100, 0x0200
M_FILE_REQUEST, M_RETURN_RECEIPT_REQUEST = 0x0800, 0x1000
M_IS_RETURN_RECEIPT, M_AUDIT_REQUEST = 0x2000, 0x4000

# Record statusFlags.
ST_KILLED, ST_NET_PENDING, ST_NETWORK, ST_PRIVATE, ST_ECHO_PENDING = 0x01, 0x02, 0x04, 0x08, 0x20
# Record attributeFlags: the board's own order of the message attributes.
A_KILL_SENT, A_SENT, A_FILE_ATTACHED, A_CRASH = 0x01, 0x02, 0x04, 0x08
A_RETURN_RECEIPT_REQUEST, A_AUDIT_REQUEST, A_IS_RETURN_RECEIPT, A_FILE_REQUEST = 0x10, 0x20, 0x40, 0x80

# Each record attribute and the header bit it stands for.
RECORD_TO_HEADER_ATTR = [(A_KILL_SENT, M_KILL_SENT), (A_SENT, M_SENT),
                         (A_FILE_ATTACHED, M_FILE_ATTACHED), (A_CRASH, M_CRASH),
                         (A_RETURN_RECEIPT_REQUEST, M_RETURN_RECEIPT_REQUEST),
                         (A_AUDIT_REQUEST, M_AUDIT_REQUEST),
                         (A_IS_RETURN_RECEIPT, M_IS_RETURN_RECEIPT),
                         (A_FILE_REQUEST, M_FILE_REQUEST)]


def field(value: bytes, width: int, pad: bytes) -> bytes:
    """value cut or padded to width."""
    value = value[:width]
    return value + pad * (width - len(value))


def padded(text: bytes, width: int) -> bytes:
    """A blank-padded record field."""
    return field(text, width, b" ")


def cstring(value: bytes) -> bytes:
    """A NUL-terminated header field up to its NUL."""
    return value.split(b"\0", 1)[0]


# ---------------------------------------------------------------- header

def pack_header(from_name=b"", to_name=b"", subject=b"", date_time=b"", dest_node=0,
                orig_node=0, cost=0, orig_net=0, dest_net=0, attribute=0, dest_zone=0,
                orig_zone=0, dest_point=0, orig_point=0, raw_subject=None) -> bytes:
    """A 190-byte stored-message header with NUL-padded text fields."""
    subj = raw_subject if raw_subject is not None else field(subject, 72, b"\0")
    head = (field(from_name, 36, b"\0") + field(to_name, 36, b"\0") + subj
            + field(date_time, 20, b"\0"))
    head += HEADER_NUMBERS.pack(0, dest_node, orig_node, cost, orig_net, dest_net,
                                dest_zone, orig_zone, dest_point, orig_point, 0, 0, 0)[:22]
    head += struct.pack("<Hh", attribute & 0xFFFF, 0)
    assert len(head) == HEADER_SIZE
    return head


@dataclass
class StoredMessage:
    """A *.MSG file as read: header fields over the raw bytes."""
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
        return self.raw[HEADER_SIZE:]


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


# ---------------------------------------------------------------- record

@dataclass
class BaseRecord:
    from_name: bytes = b" " * 34
    entry_date: bytes = b"\0\0\0"        # month, day, year of the century
    entry_time: bytes = b"\0\0\0"        # hour, minute, second
    origin_date: bytes = b"\0\0\0"
    origin_time: bytes = b"\0\0\0"
    subject: bytes = b" " * 71
    text_length: int = 0
    text_start: int = 0
    to_name: bytes = b" " * 34
    dest_net: int = 0
    dest_node: int = 0
    dest_aux: int = 0
    orig_net: int = 0
    orig_node: int = 0
    orig_aux: int = 0
    cost: int = 0
    status_flags: int = 0
    attribute_flags: int = 0
    reserved: bytes = b"\0" * 6

    def pack(self) -> bytes:
        return RECORD.pack(*(getattr(self, f.name) for f in fields(self)))

    @staticmethod
    def unpack(data: bytes) -> "BaseRecord":
        return BaseRecord(*RECORD.unpack(data))


def make_record(from_name=b"", subject=b"", to_name=b"", entry_date=(1, 1, 24),
                entry_time=(0, 0, 0), origin_date=(1, 1, 24), origin_time=(0, 0, 0),
                **numbers) -> BaseRecord:
    """A record with its text fields blank-padded and dates given as tuples."""
    return BaseRecord(from_name=padded(from_name, 34), entry_date=bytes(entry_date),
                      entry_time=bytes(entry_time), origin_date=bytes(origin_date),
                      origin_time=bytes(origin_time), subject=padded(subject, 71),
                      to_name=padded(to_name, 34), **numbers)


def pack_record(**kw) -> bytes:
    return make_record(**kw).pack()


# ---------------------------------------------------------------- boards

def board_suffix(board: int) -> str:
    """"007" for board 7: the last three digits, without sign."""
    return ("00" + str(abs(board)))[-3:]


def index_name(base_dir, board: int) -> str:
    return os.path.join(base_dir, "MData." + board_suffix(board))


def text_name(base_dir, board: int) -> str:
    return os.path.join(base_dir, "MBase." + board_suffix(board))


def _read_ci(directory, name) -> bytes:
    """A file of the base found in any case; empty when missing."""
    try:
        for entry in os.listdir(directory):
            if entry.upper() == name.upper():
                with open(os.path.join(directory, entry), "rb") as f:
                    return f.read()
    except FileNotFoundError:
        pass
    return b""


def read_board(base_dir, board: int):
    """(records, text bytes, index length) of one board; empty when missing.
    A partial record at the end is left out (the length shows it)."""
    index = _read_ci(base_dir, "MData." + board_suffix(board))
    text = _read_ci(base_dir, "MBase." + board_suffix(board))
    records = [BaseRecord.unpack(index[i:i + RECORD_SIZE])
               for i in range(0, len(index) - RECORD_SIZE + 1, RECORD_SIZE)]
    return records, text, len(index)


def read_records(base_dir, board: int) -> list:
    """The records of a board; an index that is not whole records raises."""
    path = index_name(base_dir, board)
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        data = f.read()
    if len(data) % RECORD_SIZE:
        raise ValueError(f"{path}: {len(data)} bytes is not a whole number of records")
    return [BaseRecord.unpack(data[i:i + RECORD_SIZE]) for i in range(0, len(data), RECORD_SIZE)]


def record_text(rec: BaseRecord, mbase: bytes) -> bytes:
    """The text of a record within the bytes of MBase (cut at its end)."""
    start = rec.text_start - 1
    return mbase[start:start + rec.text_length]


def read_text(base_dir, board: int, rec: BaseRecord) -> bytes:
    """The text of a record; one that runs past MBase's end raises."""
    with open(text_name(base_dir, board), "rb") as f:
        f.seek(rec.text_start - 1)
        text = f.read(rec.text_length)
    if len(text) != rec.text_length:
        raise ValueError(f"board {board}: text at {rec.text_start} runs past MBase's end")
    return text


def write_board(base_dir, board: int, records, text: bytes) -> None:
    """MData and MBase of a board, written whole (records as bytes)."""
    with open(index_name(base_dir, board), "wb") as f:
        f.write(b"".join(records))
    with open(text_name(base_dir, board), "wb") as f:
        f.write(text)


def append_message(base_dir, board: int, record: BaseRecord, text: bytes) -> int:
    """Append as the board program does: text to MBase, then the record to
    MData. Returns the new record's number (from 1)."""
    with open(text_name(base_dir, board), "ab") as f:
        record.text_start = f.tell() + 1
        f.write(text)
    record.text_length = len(text)
    with open(index_name(base_dir, board), "ab") as f:
        number = f.tell() // RECORD_SIZE + 1
        f.write(record.pack())
    return number
