"""The board's message base: MData.NNN (177-byte records) and MBase.NNN (texts).

Record layout (little-endian; text fields blank-padded):
    0 fromName 34 | 34 entryDate 3 | 37 entryTime 3 | 40 originDate 3
   43 originTime 3 | 46 subject 71 | 117 textLength 2 | 119 textStart 4 (from 1)
  123 toName 34 | 157 destNet 2 | 159 destNode 2 | 161 destAux 1 | 162 origNet 2
  164 origNode 2 | 166 origAux 1 | 167 cost 2 | 169 statusFlags 1
  170 attributeFlags 1 | 171 reserved 6
"""

import os
import struct
from dataclasses import dataclass, fields

RECORD_SIZE = 177
RECORD = struct.Struct("<34s3s3s3s3s71shi34shhBhhBhBB6s")
assert RECORD.size == RECORD_SIZE

# statusFlags
KILLED, NET_PENDING, NETWORK, PRIVATE, ECHO_PENDING = 0x01, 0x02, 0x04, 0x08, 0x20
# attributeFlags
A_KILL_SENT, A_SENT, A_FILE_ATTACHED, A_CRASH = 0x01, 0x02, 0x04, 0x08
A_RETURN_RECEIPT_REQUEST, A_AUDIT_REQUEST, A_IS_RETURN_RECEIPT, A_FILE_REQUEST = 0x10, 0x20, 0x40, 0x80


@dataclass
class BaseRecord:
    from_name: bytes = b" " * 34
    entry_date: bytes = b"\0\0\0"
    entry_time: bytes = b"\0\0\0"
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


def padded(text: bytes, width: int) -> bytes:
    return text[:width].ljust(width, b" ")


def index_name(base_dir, board: int) -> str:
    return os.path.join(base_dir, f"MData.{board % 1000:03d}")


def text_name(base_dir, board: int) -> str:
    return os.path.join(base_dir, f"MBase.{board % 1000:03d}")


def read_records(base_dir, board: int) -> list:
    path = index_name(base_dir, board)
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        data = f.read()
    if len(data) % RECORD_SIZE:
        raise ValueError(f"{path}: {len(data)} bytes is not a whole number of records")
    return [BaseRecord.unpack(data[i:i + RECORD_SIZE]) for i in range(0, len(data), RECORD_SIZE)]


def read_text(base_dir, board: int, record: BaseRecord) -> bytes:
    with open(text_name(base_dir, board), "rb") as f:
        f.seek(record.text_start - 1)
        text = f.read(record.text_length)
    if len(text) != record.text_length:
        raise ValueError(f"board {board}: text at {record.text_start} runs past MBase's end")
    return text


def append_message(base_dir, board: int, record: BaseRecord, text: bytes) -> int:
    """Append as the board program does: text to MBase, then the record to
    MData.  Returns the new record's number (from 1)."""
    with open(text_name(base_dir, board), "ab") as f:
        record.text_start = f.tell() + 1
        f.write(text)
    record.text_length = len(text)
    with open(index_name(base_dir, board), "ab") as f:
        number = f.tell() // RECORD_SIZE + 1
        f.write(record.pack())
    return number
