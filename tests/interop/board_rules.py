"""What the board should hold after an import, and what a stored message
should look like after an export, worked out independently from the
board's rules so the interop test can compare truvel's files with them."""

import re
import struct
from dataclasses import dataclass

import board_base as bb
import msg_file as mf

CR, LF, CTRL_A, SOFT_CR = b"\r", b"\n", b"\x01", b"\x8d"
NETMAIL_TEXT_LIMIT = 16384          # text bytes after the header
ECHO_FILE_LIMIT = 16384             # whole file bytes
HIGH_WATER_SUBJECT = b"ConfMail High Water Mark Stored Here"
MONTHS = [b"Jan", b"Feb", b"Mar", b"Apr", b"May", b"Jun", b"Jul", b"Aug",
          b"Sep", b"Oct", b"Nov", b"Dec"]
MONTH_DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
WEEKDAYS = [b"Sun", b"Mon", b"Tue", b"Wed", b"Thu", b"Fri", b"Sat"]


@dataclass
class Settings:
    our_net: int
    our_node: int
    sysop_name: bytes
    sysop_alias: bytes


# ---------------------------------------------------------------- dates

def numeric_value(text: bytes) -> int:
    """The number a text starts with (after blanks), rounded half to even."""
    m = re.match(rb" *([+-]?\d+(?:\.\d*)?)", text)
    return round(float(m.group(1))) if m else 0


def fit_byte(value: int, is_year: bool) -> int:
    if 0 <= value <= 255:
        return value
    return value % 100 if is_year and value >= 256 else 0


def pack_fields(text: bytes) -> bytes:
    return bytes(fit_byte(numeric_value(part), False)
                 for part in (text[0:2], text[3:5], text[-2:] if len(text) >= 2 else text))


def parse_message_date(field: bytes):
    end = field.find(b"\0")
    text = field if end <= 0 else field[:end]
    words = text.replace(b"\0", b" ").replace(b"\t", b" ").split()[:11]
    words += [b""] * (11 - len(words))
    k = 1 if words[0] in WEEKDAYS else 0
    day_w, month_w, year_w, time_w = words[k:k + 4]
    month = MONTHS.index(month_w) + 1 if month_w in MONTHS else numeric_value(month_w)
    day = max(numeric_value(day_w), 1)
    year = numeric_value(year_w)
    time = pack_fields(time_w + b":00" if k else time_w)
    return bytes([fit_byte(month, False), fit_byte(day, False), fit_byte(year, True)]), time


def full_year(year_byte: int) -> int:
    if year_byte >= 100:
        return 1900 + year_byte
    return 2000 + year_byte if year_byte < 80 else 1900 + year_byte


def message_date_text(date: bytes, time: bytes) -> bytes:
    month, day, year = date
    y = full_year(year)
    leap = y % 4 == 0 and (y % 100 != 0 or y % 400 == 0)
    n = day + sum(MONTH_DAYS[:month - 1]) + (1 if leap and month > 2 else 0)
    n += sum(366 if (v % 4 == 0 and (v % 100 != 0 or v % 400 == 0)) else 365
             for v in range(1989, y))
    weekday = WEEKDAYS[(n % 7 - 1) % 7]
    return (weekday + b" " + b"%02d" % day + b" " + MONTHS[month - 1] + b" "
            + (b"%02d" % (year % 100)) + b" " + b"%02d:%02d" % (time[0], time[1]) + b"\0")


# ---------------------------------------------------------------- import

def convert_text(text: bytes, echo: bool) -> bytes:
    """The base form of a stored text (default options: SEEN-BY and ^A
    lines dropped from echomail, PATH part kept)."""
    path_tail = b""
    if echo:
        i = text.find(CR + LF + CTRL_A + b"PATH: ")
        if i >= 0:
            path_tail = CR + text[i + 2:]
        i = text.find(CR + b"PATH: ")
        if i >= 0:
            path_tail = text[i:]
        for pattern in (CR + LF + b"SEEN-BY: ", CR + b"SEEN-BY: ",
                        CR + LF + CTRL_A + b"SEEN-BY: ", CR + CTRL_A + b"SEEN-BY: "):
            i = text.find(pattern)
            if i >= 0:
                text = text[:i]
        while CTRL_A in text:
            i = text.index(CTRL_A)
            j = text.find(CR, i)
            if j < 0:
                raise ValueError("test data must not hold a ^A without a CR after it")
            text = text[:i] + text[j + 1:]
    text = text.replace(LF, b"").replace(SOFT_CR, b"")
    text = text + path_tail
    return text.rstrip(b" ")[:32767]


def name_field(field: bytes, width: int, take: int) -> bytes:
    return bb.padded(mf.cstring(field[:take]), width)


def expected_record(msg: mf.StoredMessage, echo: bool, settings: Settings) -> bb.BaseRecord:
    """Every field but the entry date and time and the text position."""
    header_attr = msg.attribute
    flags = bb.NETWORK
    if not echo and header_attr & 0x0001:
        flags |= bb.PRIVATE
    attr = 0
    for header_bit, base_bit in ((7, 0), (3, 1), (4, 2), (1, 3), (12, 4), (14, 5), (13, 6), (11, 7)):
        if header_attr >> header_bit & 1:
            attr |= 1 << base_bit
    to_name = name_field(msg.to_field, 34, 34)
    r = to_name.strip(b" ").upper()
    if r == b"SYSOP" or r == settings.sysop_alias.upper():
        to_name = bb.padded(settings.sysop_name, 34)
    origin_date, origin_time = parse_message_date(msg.date_field)
    return bb.BaseRecord(
        from_name=name_field(msg.from_field, 34, 34),
        origin_date=origin_date, origin_time=origin_time,
        subject=name_field(msg.subject_field, 71, 63),
        to_name=to_name,
        dest_net=msg.dest_net, dest_node=msg.dest_node,
        orig_net=msg.orig_net, orig_node=msg.orig_node, cost=msg.cost,
        status_flags=flags, attribute_flags=attr)


@dataclass
class ImportFate:
    imported: bool
    stays_as: str | None          # the name the file has after the run, None if deleted
    text: bytes = b""
    record: bb.BaseRecord | None = None


def import_fate(msg: mf.StoredMessage, echo: bool, settings: Settings) -> ImportFate:
    size = len(msg.raw)
    bak = msg.name[:-3] + "BAK"
    if not echo:
        if size <= 190:
            return ImportFate(False, msg.name)
        cut = size - 190 > NETMAIL_TEXT_LIMIT
        text = msg.raw[190:190 + NETMAIL_TEXT_LIMIT] + b"\0"
        if (msg.dest_node, msg.dest_net) != (settings.our_node, settings.our_net) \
                or text.startswith(b"AREA:"):
            return ImportFate(False, msg.name)
    else:
        if size <= 192:
            return ImportFate(False, None)
        cut = size > ECHO_FILE_LIMIT
        text = msg.raw[190:ECHO_FILE_LIMIT]
        if msg.subject_field[:36] == HIGH_WATER_SUBJECT:
            return ImportFate(False, None)
        if msg.attribute & 0x0100:            # written here, waiting for the packer
            return ImportFate(False, msg.name)
    return ImportFate(True, bak if cut else None, convert_text(text, echo),
                      expected_record(msg, echo, settings))


# ---------------------------------------------------------------- export

def exported_attribute(record: bb.BaseRecord, echo: bool, allow_private_echo=False) -> int:
    attr = 0x0100 | 0x0080
    for base_bit, header_bit in ((1, 3), (2, 4), (3, 1), (4, 12), (5, 14), (6, 13)):
        if record.attribute_flags >> base_bit & 1:
            attr |= 1 << header_bit
    if record.status_flags & bb.PRIVATE:
        attr |= 0x0001
    if echo:
        if not allow_private_echo:
            attr &= ~0x0001
        attr &= ~0x0080
    return attr


def exported_text(base_text: bytes) -> bytes:
    text = base_text + CR
    while CR + LF in text:
        text = text.replace(CR + LF, CR, 1)
    return text + b"\0"


def expected_msg(record: bb.BaseRecord, base_text: bytes, echo: bool) -> bytes:
    def field(value: bytes, width: int) -> bytes:
        return value.ljust(width, b"\0")
    date = message_date_text(record.entry_date, record.entry_time).ljust(20, b" ")
    header = (field(record.from_name.rstrip(b" "), 36) + field(record.to_name.rstrip(b" "), 36)
              + field(record.subject.rstrip(b" ")[:62], 63) + b"\0" * 9 + date
              + b"\0\0")
    header += struct.pack("<5h", record.dest_node, record.orig_node, record.cost,
                          record.orig_net, record.dest_net)
    header += b"\0" * 6 + bytes([record.orig_aux, record.dest_aux]) + b"\0\0"
    header += struct.pack("<H", exported_attribute(record, echo)) + b"\0\0"
    assert len(header) == 190
    return header + exported_text(base_text)


def record_after_export(record: bb.BaseRecord, echo: bool) -> tuple:
    status = record.status_flags & ~bb.NET_PENDING
    if echo:
        status &= ~bb.ECHO_PENDING
    if record.attribute_flags & bb.A_KILL_SENT:
        status |= bb.KILLED
    return status, record.attribute_flags | bb.A_SENT
