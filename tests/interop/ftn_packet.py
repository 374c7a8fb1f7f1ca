"""FTS-0001 type 2 packets: a writer for the tosser's inbound and a reader
for what the tosser packs into its outbound.

A packet is a 58-byte header, then packed messages (each starting with the
word 2), then a terminating word 0.  Strings in a packed message are
NUL-terminated; the text is kept byte for byte (8-bit, CR line ends, and
whatever kludges, SEEN-BY and PATH lines the caller puts in).
"""

import struct
from dataclasses import dataclass, field

PACKET_HEADER = struct.Struct("<12H2B8s2H20s")   # 58 bytes
MESSAGE_HEAD = struct.Struct("<7H")              # type word + 6 words

# A packed message's attribute word has the bits of a stored message's
# header (nodekit's M_* masks).


@dataclass
class Address:
    zone: int
    net: int
    node: int
    point: int = 0

    def __str__(self):
        text = f"{self.zone}:{self.net}/{self.node}"
        return text + (f".{self.point}" if self.point else "")


@dataclass
class PackedMessage:
    orig_net: int
    orig_node: int
    dest_net: int
    dest_node: int
    attribute: int
    date_time: bytes            # the 19/20-character FTS-0001 date text
    to_name: bytes
    from_name: bytes
    subject: bytes
    text: bytes                 # without the terminating NUL
    cost: int = 0


@dataclass
class Packet:
    orig: Address
    dest: Address
    messages: list = field(default_factory=list)
    password: bytes = b""
    year: int = 2024
    month: int = 0              # 0 = January, as FTS-0001 counts
    day: int = 1
    hour: int = 0
    minute: int = 0
    second: int = 0


def _cstring(value: bytes, limit: int) -> bytes:
    if b"\0" in value:
        raise ValueError("a packed string cannot hold NUL")
    return value[:limit - 1] + b"\0"


def encode_packet(packet: Packet) -> bytes:
    header = PACKET_HEADER.pack(
        packet.orig.node, packet.dest.node,
        packet.year, packet.month, packet.day,
        packet.hour, packet.minute, packet.second,
        0,                      # baud
        2,                      # packet type
        packet.orig.net, packet.dest.net,
        0xFE, 0,                # product code (none registered), serial
        packet.password.ljust(8, b"\0")[:8],
        packet.orig.zone, packet.dest.zone,
        b"\0" * 20)
    body = bytearray(header)
    for m in packet.messages:
        body += MESSAGE_HEAD.pack(2, m.orig_node, m.dest_node, m.orig_net,
                                  m.dest_net, m.attribute, m.cost)
        date = m.date_time[:19].ljust(19, b" ") + b"\0"
        body += date
        body += _cstring(m.to_name, 36)
        body += _cstring(m.from_name, 36)
        body += _cstring(m.subject, 72)
        if b"\0" in m.text:
            raise ValueError("a packed text cannot hold NUL")
        body += m.text + b"\0"
    body += b"\0\0"
    return bytes(body)


def write_packet(path, packet: Packet) -> None:
    with open(path, "wb") as f:
        f.write(encode_packet(packet))


def _take_cstring(data: bytes, pos: int, limit: int):
    end = data.index(b"\0", pos)
    if end - pos >= limit:
        raise ValueError(f"string at {pos} longer than {limit - 1}")
    return data[pos:end], end + 1


def decode_packet(data: bytes) -> Packet:
    if len(data) < PACKET_HEADER.size + 2:
        raise ValueError("packet shorter than its header")
    (orig_node, dest_node, year, month, day, hour, minute, second, _baud,
     ptype, orig_net, dest_net, _prod, _serial, password, orig_zone,
     dest_zone, _fill) = PACKET_HEADER.unpack_from(data, 0)
    if ptype != 2:
        raise ValueError(f"packet type {ptype}")
    packet = Packet(Address(orig_zone, orig_net, orig_node),
                    Address(dest_zone, dest_net, dest_node),
                    password=password.rstrip(b"\0"), year=year, month=month,
                    day=day, hour=hour, minute=minute, second=second)
    pos = PACKET_HEADER.size
    while True:
        (kind,) = struct.unpack_from("<H", data, pos)
        if kind == 0:
            break
        if kind != 2:
            raise ValueError(f"message type {kind} at offset {pos}")
        (_, o_node, d_node, o_net, d_net, attr, cost) = MESSAGE_HEAD.unpack_from(data, pos)
        pos += MESSAGE_HEAD.size
        date, pos = _take_cstring(data, pos, 21)
        to_name, pos = _take_cstring(data, pos, 37)
        from_name, pos = _take_cstring(data, pos, 37)
        subject, pos = _take_cstring(data, pos, 73)
        end = data.index(b"\0", pos)
        text, pos = data[pos:end], end + 1
        packet.messages.append(PackedMessage(o_net, o_node, d_net, d_node, attr,
                                             date, to_name, from_name, subject,
                                             text, cost))
    return packet


def read_packet(path) -> Packet:
    with open(path, "rb") as f:
        return decode_packet(f.read())

