#!/usr/bin/env python3
"""Writes the seed corpora and the dictionary of the fuzz targets.

Run from the repository's top folder after changing the script format of a
fuzz target; the files it writes are kept in the repository.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# Every command code a terminal or the transport can name, and how its
# answers come: data (class 0 packets), ack (class 1), or both.
CODES = {1: "data", 2: "listing", 3: "data", 4: "ack", 5: "ack", 6: "ack", 7: "ack",
         8: "file", 9: "ack", 16: "data", 17: "data", 18: "ack", 19: "ack", 20: "ack",
         21: "data", 22: "message", 23: "both", 128: "data", 153: "data",
         160: "both", 161: "channel", 162: "both", 163: "channel", 164: "channel",
         165: "both", 166: "both", 167: "both", 168: "both", 176: "channel"}


def packet(code, payload=b"", total=1, seq=1, cls=0, attempt=0):
    return struct.pack("<HBB4sIIB", 17 + len(payload), cls, code, b"0001", total, seq,
                       attempt) + payload


def raw(data):
    """A raw read of the receive script."""
    return bytes([0]) + struct.pack("<H", len(data)) + data


def script(kind, reads, chunk=None):
    config = kind | (4 if chunk is not None else 0)
    return bytes([config, 0 if chunk is None else chunk - 17]) + b"".join(raw(r) for r in reads)


def call(selector, args=b""):
    """A call of the receive script (op 5)."""
    return bytes([5, selector]) + args


def message(code, parts, order):
    total = len(parts)
    return [packet(code, parts[s - 1], total, s) for s in order]


def receive_seeds():
    seeds = {}
    for code, how in CODES.items():
        name = "code%03d" % code
        if how in ("data", "both"):
            seeds[name + "-data"] = script(0, [packet(code, bytes(range(8)))])
            seeds[name + "-data-serial"] = script(1, [packet(code, bytes(4096))])
        if how in ("ack", "both", "file", "message", "channel"):
            seeds[name + "-ack"] = script(0, [packet(code, b"\x00", cls=1)])
            seeds[name + "-refused"] = script(0, [packet(code, b"\x05", cls=1)])
        if how in ("listing", "file", "message", "channel"):
            parts = [bytes([65 + i]) * (1024 if i < 2 else 100) for i in range(3)]
            seeds[name + "-in-order"] = script(0, message(code, parts, [1, 2, 3]))
            seeds[name + "-out-of-order"] = script(0, message(code, parts, [1, 3, 2]))
            seeds[name + "-gap"] = script(2, message(code, parts, [1, 3]))
            seeds[name + "-no-first"] = script(0, message(code, parts, [2, 3]))
    # Acknowledgements of outgoing blocks with attempts counted by the terminal.
    seeds["code009-block-acks"] = script(0, [packet(9, b"\x00", 3, s, 1) for s in (1, 2, 3)])
    seeds["code023-block-resend"] = script(0, [packet(23, b"\x02", 3, 2, 1, 3)])
    seeds["code022-ack-resend"] = script(0, [packet(22, b"\x01", 2, 2, 1, 1)])
    # Framing: two packets in one read, one split over two reads, small reads.
    both = packet(1, b"ab") + packet(5, b"\x00", cls=1)
    seeds["framing-two-in-one-read"] = script(0, [both])
    seeds["framing-split"] = script(1, [both[:9], both[9:]])
    seeds["framing-chunked"] = script(0, [both * 4], chunk=20)
    seeds["framing-bad-length"] = script(0, [b"\x05\x00" + both])
    # A link error reported for command 153 while a file comes in.
    seeds["link-error"] = (script(0, [packet(8, b"x", 2, 1)]) + bytes([6]) +
                           struct.pack("<HB", 2503, 153))
    # Calls that take what the reads assemble (op 5), then the terminal's answer.
    listing = message(2, [b"L" * 1024, b"M" * 64], [1, 2])
    seeds["call-dirdisk"] = script(0, []) + call(0) + b"".join(raw(r) for r in listing)
    upload = message(8, [b"F" * 1024, b"G" * 1024, b"H" * 9], [1, 3, 2])
    seeds["call-upload"] = script(1, []) + call(1) + b"".join(raw(r) for r in upload)
    seeds["call-upload-refused"] = script(0, []) + call(1) + raw(packet(8, b"\x02", cls=1))
    chan = message(161, [b"C" * 1024, b"D" * 5], [2, 1])
    seeds["call-channel-receive"] = script(0, chan) + call(2, bytes([2]))
    bcast = message(176, [b"B" * 1024, b"E" * 5], [1, 2])
    seeds["call-broadcast-receive"] = script(0, bcast) + call(2, bytes([10]))
    seeds["call-last-channel"] = script(0, [packet(162, b"single")]) + call(2, bytes([0]))
    record = bytes(43) + b"hello"
    seeds["call-message-take"] = (script(0, [packet(22, record)]) + call(3, bytes([0])) +
                                  call(3, bytes([99])))
    seeds["call-channel-send"] = (script(0, []) + call(4, bytes([1]) + struct.pack("<H", 3) + b"abc") +
                                  raw(packet(160, b"\x00", cls=1)))
    # One well-formed packet of the script's own kind (op 7).
    seeds["op-packet"] = bytes([0, 0, 7, 0, 2, 1, 0, 1, 0, 0, 4, 0]) + b"list"
    return seeds


def convert_input(source_sep, target_sep, fields, source_widths, target_widths, source):
    return (bytes([source_sep, target_sep, fields]) + source_widths + b"\0" + target_widths +
            b"\0" + source)


def convert_seeds():
    semi, comma = ord(";"), ord(",")
    return {
        "delimited-to-delimited": convert_input(semi, comma, 3, b"", b"", b"a;b;c\r\nd;e\r\n"),
        "delimited-to-fixed": convert_input(semi, 0, 2, b"", b"3,4", b"a;bbbbbb\r\n"),
        "fixed-to-delimited": convert_input(0, semi, 2, b"5,5", b"", b"ab   cdef \r\n"),
        "fixed-to-fixed": convert_input(0, 0, 2, b"2,2", b"4,1", b"abcd\r\n"),
        "empty-width-item": convert_input(semi, 0, 3, b"", b"5,,3", b"a;b;c\r\n"),
        "number-rules": convert_input(semi, 0, 5, b"", b" 2,+1,3x,x3,-2", b"aaa;bbb;ccc;ddd;eee\r\n"),
        "lone-cr-lf": convert_input(semi, comma, 2, b"", b"", b"a\rb;c\nd\r\nx\r\r\n"),
        "no-final-crlf": convert_input(0, comma, 2, b"1,1", b"", b"ab\r\ncd"),
        "no-fields": convert_input(semi, comma, 0, b"", b"", b"a;b\r\n"),
        "long-items": convert_input(0, 0, 2, b"000000004,        3", b"123456789,1", b"abcdefgh\r\n"),
    }


def dictionary():
    lines = ['# Packet tag, counts and the header bytes 2-7 (class, command, tag) of',
             '# every command code, as data and as acknowledgement.',
             'tag="0001"', 'one="\\x01\\x00\\x00\\x00"', 'two="\\x02\\x00\\x00\\x00"',
             'many="\\xff\\xff\\x00\\x00"', 'header_len="\\x11\\x00"', 'block_len="\\x11\\x04"',
             'large_len="\\x11\\x10"']
    for code in CODES:
        lines.append('data_%d="\\x00\\x%02x0001"' % (code, code))
        lines.append('ack_%d="\\x01\\x%02x0001"' % (code, code))
        lines.append('code_%d="\\x%02x"' % (code, code))
    return "\n".join(lines) + "\n"


def write(folder, seeds):
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def main():
    write(os.path.join(HERE, "corpus", "receive"), receive_seeds())
    write(os.path.join(HERE, "corpus", "convert"), convert_seeds())
    with open(os.path.join(HERE, "receive.dict"), "w") as f:
        f.write(dictionary())
    with open(os.path.join(HERE, "convert.dict"), "w") as f:
        f.write('# Record end, separators and width-list items.\n'
                'crlf="\\x0d\\x0a"\nsemicolon=";"\ncomma=","\nwidth="10,"\nnine="999999999"\n')


if __name__ == "__main__":
    main()
