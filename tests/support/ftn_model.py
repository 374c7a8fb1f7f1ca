"""What the board holds after an import and what a stored message looks
like after an export, worked out independently of truvel's code so the
tests can compare its files with them. Every rule here was checked against
a real run of truvel on small cases (including the odd ones: control lines
without a CR, date texts with exponents, damaged packed dates).
"""

import datetime
import math
import re
from dataclasses import dataclass

from ftn_layouts import (
    A_KILL_SENT, A_SENT, HEADER_SIZE, M_KILL_SENT, M_LOCAL, M_PRIVATE,
    RECORD_TO_HEADER_ATTR, ST_ECHO_PENDING, ST_KILLED, ST_NET_PENDING, ST_NETWORK,
    ST_PRIVATE, BaseRecord, StoredMessage, cstring, field, pack_header, padded)

CR, LF, CTRL_A, SOFT_CR = b"\r", b"\n", b"\x01", b"\x8d"
NET_TEXT_LIMIT = 16384          # netmail: text bytes after the header taken
ECHO_FILE_LIMIT = 16384         # echomail: whole-file bytes taken
ECHO_NEAR_EMPTY = 192           # echomail files this size or less are deleted
STORED_TEXT_LIMIT = 32767       # textLength is 16-bit signed
HIGH_WATER_SUBJECT = b"ConfMail High Water Mark Stored Here"
MONTHS = [b"Jan", b"Feb", b"Mar", b"Apr", b"May", b"Jun", b"Jul", b"Aug",
          b"Sep", b"Oct", b"Nov", b"Dec"]
WEEKDAYS = [b"Sun", b"Mon", b"Tue", b"Wed", b"Thu", b"Fri", b"Sat"]


@dataclass
class Settings:
    our_net: int
    our_node: int
    sysop_name: bytes
    sysop_alias: bytes
    our_zone: int = 0               # 0 or below: not known, INTL not compared


# ---------------------------------------------------------------- numbers and dates

def numeric_value(text: bytes) -> float:
    """The number a text starts with (after blanks): sign, digits, a
    fraction, an exponent (e or d) when digits follow it; 0 without digits."""
    m = re.match(rb" *([+-]?)(\d*)", text)
    number, any_digit, i = m.group(1) + m.group(2), bool(m.group(2)), m.end()
    f = re.match(rb"\.(\d*)", text[i:])
    if f and (f.group(1) or any_digit):
        any_digit = any_digit or bool(f.group(1))
        number += f.group(0)
        i += f.end()
    if not any_digit:
        return 0.0
    e = re.match(rb"[eEdD]([+-]?\d+)", text[i:])
    if e:
        number += b"e" + e.group(1)
    return float(number)           # inf when too large, as strtod gives


def pack_byte(value: float) -> int:
    """A value from outside as one byte (half to even); outside 0..255 is 0."""
    if not math.isfinite(value):
        return 0
    r = round(value)
    return r if 0 <= r <= 255 else 0


def pack_year(value: float) -> int:
    """A year byte: 256 or more keeps its last two digits."""
    if math.isfinite(value) and round(value) >= 256:
        return round(value) % 100
    return pack_byte(value)


def pack_fields(text: bytes) -> bytes:
    """Characters 1-2, 4-5 and the last two of a text ("HH:MM:SS")."""
    return bytes(pack_byte(numeric_value(part))
                 for part in (text[0:2], text[3:5], text[-2:] if len(text) >= 2 else text))


MONTH_DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
ISO_DATE = re.compile(rb"(\d{4})-(\d\d)-(\d\d)[ T](\d\d):(\d\d)(?::(\d\d))?(?:Z|[+-]\d\d(?::?\d\d)?)? *")


def leap_year(year: int) -> bool:
    return (year % 4 == 0 and year % 100 != 0) or year % 400 == 0


def iso_date(text: bytes):
    """(packed date, packed time) of a whole text "YYYY-MM-DD HH:MM[:SS]"
    (or T between, then Z or an offset, ignored) in range; else None."""
    m = ISO_DATE.fullmatch(text)
    if not m:
        return None
    year, month, day, hour, minute = (int(g) for g in m.groups()[:5])
    second = int(m.group(6) or 0)
    if not 1 <= month <= 12:
        return None
    last = MONTH_DAYS[month - 1] + (1 if month == 2 and leap_year(year) else 0)
    if not (1 <= day <= last and hour <= 23 and minute <= 59 and second <= 59):
        return None
    return bytes([month, day, year % 100]), bytes([hour, minute, second])


def parse_message_date(date_field: bytes):
    """(packed date, packed time) of a header's dateTime field, in either
    form ("DD Mon YY  HH:MM:SS" or "Www DD Mon YY HH:MM"), or the ISO form."""
    end = date_field.find(b"\0")
    text = date_field if end <= 0 else date_field[:end]
    iso = iso_date(text.replace(b"\0", b" "))
    if iso:
        return iso
    # Words are split at blanks and tabs only; 11 words at most.
    words = [w for w in re.split(rb"[ \t]+", text.replace(b"\0", b" ")) if w][:11]
    words += [b""] * (11 - len(words))
    k = 1 if words[0] in WEEKDAYS else 0
    day_w, month_w, year_w, time_w = words[k:k + 4]
    month = MONTHS.index(month_w) + 1 if month_w in MONTHS else numeric_value(month_w)
    day = max(numeric_value(day_w), 1)
    time = pack_fields(time_w + b":00" if k else time_w)
    return bytes([pack_byte(month), pack_byte(day), pack_year(numeric_value(year_w))]), time


def is_board_date(date: bytes, time: bytes) -> bool:
    """A parsed date the board can show: month 1-12, a day of that month
    (29 in February), year byte 0-199 (100 on: 2000-2099 as old tools
    wrote them), hour 0-23, minute and second 0-59."""
    month, day, yy = date
    if not (1 <= month <= 12 and yy <= 199):
        return False
    last = 29 if month == 2 else MONTH_DAYS[month - 1]
    return 1 <= day <= last and time[0] <= 23 and time[1] <= 59 and time[2] <= 59


def origin_date_time(date_field: bytes, entry_date: bytes, entry_time: bytes):
    """The origin date and time a record gets: the parsed date field, or the
    entry date and time when the field gives no date the board can show."""
    date, time = parse_message_date(date_field)
    return (date, time) if is_board_date(date, time) else (entry_date, entry_time)


def full_year(yy: int) -> int:
    if yy >= 100:
        return 1900 + yy
    return 2000 + yy if yy < 80 else 1900 + yy


def _two_digits(value: int) -> bytes:
    return b"%02d" % (value % 100)


def message_date_text(date, time) -> bytes:
    """The dateTime text an export writes for a packed date and time, NUL
    included. A month outside 1..12 is written as January; a day past the
    month's end counts on into the next (for the weekday); every number
    shows its last two digits."""
    month, day, yy = date
    month = month if 1 <= month <= 12 else 1
    first = datetime.date(full_year(yy), month, 1).toordinal()
    weekday = WEEKDAYS[(first + day - 1) % 7]          # ordinal 7 is a Sunday
    return (weekday + b" " + _two_digits(day) + b" " + MONTHS[month - 1] + b" "
            + _two_digits(yy) + b" " + _two_digits(time[0]) + b":" + _two_digits(time[1]) + b"\0")


# ---------------------------------------------------------------- import

def control_lines(text: bytes, keyword: bytes):
    """The rest of each ^A line beginning with keyword, at the text's start
    or after CR or LF, up to its CR, LF or NUL."""
    return [m.group(1) for m in re.finditer(rb"(?:^|(?<=[\r\n]))\x01" + re.escape(keyword) + rb"([^\r\n\0]*)", text)]


def names_eight_bit_set(text: bytes) -> bool:
    if control_lines(text, b"CODEPAGE:"):
        return True
    for rest in control_lines(text, b"CHRS:"):
        words = (re.split(rb"[ \t]+", rest.strip(b" \t")) + [b"", b""])[:2]
        if not (words[0] in (b"ASCII", b"US-ASCII") or numeric_value(words[1]) == 1):
            return True
    return False


def soft_cr_is_letter(text: bytes) -> bool:
    """0x8D is a letter in a text naming an 8-bit set or holding another
    byte above 0x7F; only in a 7-bit text is it a soft CR."""
    return names_eight_bit_set(text) or any(b > 0x7F and b != 0x8D for b in text)


def convert_text(text: bytes, echo: bool, keep_seen_by=False, keep_ctrl_a=False) -> bytes:
    """The base form of a stored text. Echomail (unless SEEN-BY lines are
    kept) loses its SEEN-BY part and its ^A lines, keeping the PATH part
    once at the end; a ^A line without a CR runs to the text's end. LF goes,
    and soft CR in a 7-bit text."""
    strip = echo and not keep_seen_by
    drop_soft_cr = not soft_cr_is_letter(text)
    path_tail, path_start = b"", -1
    if strip:
        found = [i for i in (text.find(CR + CTRL_A + b"PATH: "), text.find(CR + LF + CTRL_A + b"PATH: ")) if i >= 0]
        if found:
            path_start = min(found)
            path_tail = CR + text[text.index(CTRL_A, path_start):]
        i = text.find(CR + b"PATH: ")
        if i >= 0:
            path_tail, path_start = text[i:], i
        cut = False
        for pattern in (CR + LF + b"SEEN-BY: ", CR + b"SEEN-BY: ",
                        CR + LF + CTRL_A + b"SEEN-BY: ", CR + CTRL_A + b"SEEN-BY: "):
            i = text.find(pattern)
            if i >= 0:
                text, cut = text[:i], True
        if not cut and path_start >= 0:
            text = text[:path_start]
        if not keep_ctrl_a:
            while CTRL_A in text:
                a = text.index(CTRL_A)
                cr = text.find(CR, a)
                text = text[:a] if cr < 0 else text[:a] + text[cr + 1:]
    text = text.replace(LF, b"")
    if drop_soft_cr:
        text = text.replace(SOFT_CR, b"")
    if strip:
        text += path_tail
    return text.rstrip(b" ")[:STORED_TEXT_LIMIT]


def stored_body(file_bytes: bytes, echo: bool) -> bytes:
    """The part of a file that an import converts."""
    if echo:
        return file_bytes[HEADER_SIZE:min(len(file_bytes), ECHO_FILE_LIMIT)]
    return file_bytes[HEADER_SIZE:HEADER_SIZE + NET_TEXT_LIMIT] + b"\0"


def name_field(value: bytes, width: int, take: int) -> bytes:
    """A header name or subject as a record field holds it: the first
    `take` bytes up to a NUL, blank-padded."""
    return padded(cstring(value[:take]), width)


def expected_import(file_bytes: bytes, echo: bool):
    """The (from, subject, text) key that importing this file stores."""
    head = file_bytes[:HEADER_SIZE]
    return (name_field(head[0:36], 34, 34).rstrip(b" "),
            name_field(head[72:144], 71, 63).rstrip(b" "),
            convert_text(stored_body(file_bytes, echo), echo))


def expected_record(msg: StoredMessage, echo: bool, settings: Settings) -> BaseRecord:
    """Every field but the entry date and time and the text position; the
    origin date and time are None where the record takes the entry's."""
    flags = ST_NETWORK
    if not echo and msg.attribute & M_PRIVATE:
        flags |= ST_PRIVATE
    attr = 0
    for rec_bit, head_bit in RECORD_TO_HEADER_ATTR:
        if msg.attribute & head_bit:
            attr |= rec_bit
    to_name = name_field(msg.to_field, 34, 34)
    r = to_name.strip(b" ").upper()
    if r == b"SYSOP" or r == settings.sysop_alias.upper():
        to_name = padded(settings.sysop_name, 34)
    # None: the entry date and time, which only the run knows.
    origin_date, origin_time = origin_date_time(msg.date_field, None, None)
    return BaseRecord(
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
    record: BaseRecord | None = None


def netmail_is_ours(msg: StoredMessage, settings: Settings) -> bool:
    """Our net and node, no point (header or TOPT), our zone when INTL names
    the destination's and ours is known, and no echomail."""
    text = msg.text[:NET_TEXT_LIMIT]            # judged on the text as it is read
    if (msg.dest_node, msg.dest_net) != (settings.our_node, settings.our_net) or text.startswith(b"AREA:"):
        return False
    if msg.dest_point != 0 or any(numeric_value(rest) != 0 for rest in control_lines(text, b"TOPT ")):
        return False
    intl = control_lines(text, b"INTL ")
    if settings.our_zone > 0 and intl:
        m = re.match(rb"[ \t]*(\d+):", intl[0])
        if m and int(m.group(1)) < 2**31 and int(m.group(1)) != settings.our_zone:
            return False
    return True


def import_fate(msg: StoredMessage, echo: bool, settings: Settings) -> ImportFate:
    size = len(msg.raw)
    bak = msg.name[:-3] + "BAK"
    if not echo:
        if size <= HEADER_SIZE:
            return ImportFate(False, msg.name)
        cut = size - HEADER_SIZE > NET_TEXT_LIMIT
        if not netmail_is_ours(msg, settings):
            return ImportFate(False, msg.name)
    else:
        if size <= ECHO_NEAR_EMPTY:
            return ImportFate(False, None)
        cut = size > ECHO_FILE_LIMIT
        if msg.subject_field[:36] == HIGH_WATER_SUBJECT:
            return ImportFate(False, None)
        if msg.attribute & M_LOCAL:            # written here, waiting for the packer
            return ImportFate(False, msg.name)
    return ImportFate(True, bak if cut else None,
                      convert_text(stored_body(msg.raw, echo), echo),
                      expected_record(msg, echo, settings))


# ---------------------------------------------------------------- export

def exported_attribute(rec: BaseRecord, echo: bool, allow_private_echo=False) -> int:
    attr = M_LOCAL | M_KILL_SENT
    for rec_bit, head_bit in RECORD_TO_HEADER_ATTR[1:7]:
        if rec.attribute_flags & rec_bit:
            attr |= head_bit
    if rec.status_flags & ST_PRIVATE:
        attr |= M_PRIVATE
    if echo:
        if not allow_private_echo:
            attr &= ~M_PRIVATE
        attr &= ~M_KILL_SENT
    return attr


def exported_text(base_text: bytes) -> bytes:
    """A CR at the end, every run of LFs after a CR dropped, a NUL."""
    return re.sub(b"\r\n+", b"\r", base_text + CR) + b"\0"


def expected_export(rec: BaseRecord, base_text: bytes, echo: bool,
                    allow_private_echo=False) -> bytes:
    """The bytes of the stored message an export writes for a record."""
    subject = field(rec.subject.rstrip(b" ")[:62], 63, b"\0") + b"\0" * 9
    head = bytearray(pack_header(
        from_name=rec.from_name.rstrip(b" "), to_name=rec.to_name.rstrip(b" "),
        raw_subject=subject, date_time=message_date_text(rec.entry_date, rec.entry_time),
        dest_node=rec.dest_node, orig_node=rec.orig_node, cost=rec.cost,
        orig_net=rec.orig_net, dest_net=rec.dest_net,
        attribute=exported_attribute(rec, echo, allow_private_echo)))
    head[182] = rec.orig_aux
    head[183] = rec.dest_aux
    return bytes(head) + exported_text(base_text)


def record_after_export(rec: BaseRecord, echo: bool) -> tuple:
    """(statusFlags, attributeFlags) of a record once it is exported."""
    status = rec.status_flags & ~ST_NET_PENDING
    if echo:
        status &= ~ST_ECHO_PENDING
    if rec.attribute_flags & A_KILL_SENT:
        status |= ST_KILLED
    return status, rec.attribute_flags | A_SENT
