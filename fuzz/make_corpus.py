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
    # Transfers out: every send is answered by what follows, up to an end of
    # answer (op 11). Sources by bits 0-1: 0, 1, 1024 or 3000 bytes; bit 2
    # shows the dialog.
    def answers(*parts):
        return END.join(b"".join(raw(r) for r in part) for part in parts)
    acks = lambda code, total: [[packet(code, b"\x00", total, s, cls=1)] for s in range(1, total + 1)]
    seeds["call-download"] = script(0, []) + call(5, bytes([2])) + answers(*acks(9, 2))
    seeds["call-download-blocks"] = script(1, []) + call(5, bytes([3])) + answers(*acks(9, 4))
    seeds["call-download-refused"] = script(0, []) + call(5, bytes([3])) + answers(
        [packet(9, b"\x00", 4, 1, cls=1)], [packet(9, b"\x03", 4, 2, cls=1)])
    seeds["call-download-resend"] = script(0, []) + call(5, bytes([3])) + answers(
        [packet(9, b"\x00", 4, 1, cls=1)], [packet(9, b"\x02", 4, 2, cls=1, attempt=1)])
    seeds["call-download-dialog"] = script(0, []) + call(5, bytes([6])) + answers(*acks(9, 2))
    seeds["call-download-cancel"] = (script(0, []) + call(5, bytes([7])) + answers(*acks(9, 2)[:1]) +
                                     bytes([10, 0]) + END + bytes([10, 1]))
    seeds["call-batch-dialog"] = script(0, []) + call(6, bytes([0x12])) + answers(*(acks(9, 2) * 3))
    seeds["call-download-encrypted"] = script(0, []) + call(7, bytes([3])) + answers(*acks(9, 4))
    seeds["call-firmware"] = script(0, []) + call(8, bytes([3])) + answers(*acks(23, 3)) + raw(
        packet(23, b"\x00", 3, 3))
    seeds["call-firmware-dialog"] = script(0, []) + call(8, bytes([6])) + answers(*acks(23, 1))
    seeds["call-firmware-link-error"] = (script(0, []) + call(8, bytes([3])) + answers(*acks(23, 1)) +
                                         END + bytes([6]) + struct.pack("<HB", 2503, 23))
    # Messages out: a record of the texts and the data, its packets acknowledged.
    seeds["call-message-send"] = (script(0, []) + call(9, bytes([0]) + struct.pack("<H", 5) + b"hello") +
                                  raw(packet(22, b"\x00", cls=1)))
    seeds["call-message-send-long"] = (script(0, []) + call(9, bytes([0]) + struct.pack("<H", 2000) +
                                       b"m" * 2000) + answers(*acks(22, 2)))
    seeds["call-scan-send-refused"] = (script(0, []) + call(10, bytes([1]) + struct.pack("<H", 3) + b"123") +
                                       raw(packet(22, b"\x01", cls=1, attempt=3)))
    seeds["call-upload-dialog-cancel"] = (script(0, []) + call(13) + raw(message(8, [b"F" * 1024, b"G"], [1])[0]) +
                                          bytes([10, 1]))
    seeds["call-identity"] = (script(0, []) + call(11) + raw(packet(16, b"\x01\x02")) + call(12) +
                              raw(packet(17, bytes(range(160)))) + call(14) + raw(packet(21, bytes(9))) +
                              call(15, bytes([1])) + raw(packet(1, bytes(12))))
    # Time passes: an upload with a gap is given up on by the watchdog.
    seeds["time-watchdog"] = (script(0, []) + call(1) + b"".join(raw(r) for r in message(8, [b"a" * 1024, b"b" * 1024, b"c"], [1, 3])) +
                              bytes([8]) + struct.pack("<H", 31000))
    seeds["time-channel-gap"] = (script(0, message(161, [b"C" * 1024, b"D"], [2])) + bytes([8]) +
                                 struct.pack("<H", 30001) + call(2, bytes([2])))
    # WiFi (config bit 3): an accepted terminal, a second one, broadcasts, a close mid-call.
    seeds["wifi-message"] = script(8, [packet(22, bytes(43) + b"from wifi")]) + call(3, bytes([0]))
    seeds["wifi-broadcast-receive"] = script(8, message(176, [b"B" * 1024, b"E"], [1, 2])) + call(2, bytes([10]))
    seeds["wifi-broadcast-send"] = (script(8, []) + bytes([9, 2]) + call(4, bytes([10]) + struct.pack("<H", 4) + b"all!") +
                                    raw(packet(176, b"\x00", cls=1)))
    seeds["wifi-close-mid-download"] = (script(8, []) + call(5, bytes([3])) + answers(*acks(9, 4)[:2]) +
                                        bytes([9, 1]))
    seeds["wifi-channel-send"] = (script(8, []) + call(4, bytes([3]) + struct.pack("<H", 2) + b"hi") +
                                  raw(packet(162, b"\x00", cls=1)) + raw(packet(162, b"reply")))
    return seeds


END = bytes([11])  # end of answer (receive script op 11)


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


def db_call(selector, action, numbers, texts):
    return bytes([selector, action]) + bytes(numbers) + b"".join(t + b"\0" for t in texts)


def package_seeds():
    seeds = {
        "decrypt-exact": bytes([0, 0]) + bytes(range(64)),
        "decrypt-short-buffer": bytes([0, 1]) + b"0123456789",
        "decrypt-no-buffer": bytes([0, 2]) + b"abc",
        "decrypt-empty": bytes([0, 0]),
    }
    files = db_call(0, 0, [0, 0], [b"LIST1", b"a", b"\\DATA\\A.TXT", b"", b""])
    seeds["files-insert"] = bytes([1]) + files
    seeds["files-delete-where"] = bytes([1]) + files + db_call(0, 1, [0, 0], [b"LIST1", b"a", b"", b"pName,pSource", b""])
    seeds["files-update-set"] = bytes([1]) + files + db_call(0, 2, [1, 0], [b"LIST1", b"b", b"\\NEW", b"pName", b"pDest,nOverwrite"])
    seeds["files-unknown-names"] = bytes([1]) + db_call(0, 1, [0, 0], [b"x", b"", b"", b"pName,,nope, pDest", b""])
    package = db_call(1, 0, [1, 1, 1, 1], [b"DEPLOY1", b"PKG1", b"a", b"b", b"c", b"LIST1", b"", b""])
    seeds["package-insert"] = bytes([1]) + files + package
    seeds["package-update"] = bytes([1]) + files + package + db_call(1, 2, [0, 1, 0, 0], [b"DEPLOY1", b"PKG2", b"", b"b", b"", b"", b"pDeployName", b"pPackageName,nFW,pFWPath"])
    seeds["package-delete"] = bytes([1]) + files + package + db_call(1, 1, [0, 0, 0, 0], [b"DEPLOY1", b"", b"", b"", b"", b"", b"pDeployName", b""])
    deploy = db_call(2, 0, [1, 2], [b"20260101120000", b"DEPLOY1", b"PKG1", b"SITE", b"DEV1", b"20260101130000", b"20260101140000", b"", b""])
    seeds["deploy-insert"] = bytes([1]) + files + package + deploy
    seeds["deploy-update"] = bytes([1]) + deploy + db_call(2, 2, [3, 3], [b"20260101120000", b"DEPLOY1", b"", b"", b"", b"", b"", b"pSetTime,pDeployName", b"nDeployStatus,nUpgradeStatus"])
    seeds["deploy-abort"] = bytes([1]) + deploy + db_call(3, 1, [], [b"20260101120000", b"DEPLOY1", b"SITE", b"pSetTime,pSiteName", b""])
    seeds["quotes-in-values"] = bytes([1]) + db_call(0, 0, [0, 0], [b"it's \"x\"; DROP TABLE FilesList;--", b"a", b"'", b"", b""]) + db_call(0, 1, [0, 0], [b"it's", b"", b"", b"pName", b""])
    seeds["bad-action"] = bytes([1]) + db_call(0, 7, [0, 0], [b"A", b"", b"", b"", b""])
    return seeds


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
    write(os.path.join(HERE, "corpus", "package"), package_seeds())
    with open(os.path.join(HERE, "receive.dict"), "w") as f:
        f.write(dictionary())
    with open(os.path.join(HERE, "convert.dict"), "w") as f:
        f.write('# Record end, separators and width-list items.\n'
                'crlf="\\x0d\\x0a"\nsemicolon=";"\ncomma=","\nwidth="10,"\nnine="999999999"\n')
    with open(os.path.join(HERE, "package.dict"), "w") as f:
        f.write("# The names the where and set lists take, and their separator.\n")
        for name in ["pName", "pSource", "pDest", "nOverwrite", "nProject", "pDeployName", "pPackageName",
                     "pProjectPath", "nFW", "pFWPath", "nProgram", "pProgramPath", "nFileList",
                     "pFileListName", "pSetTime", "pSiteName", "pDevice", "pDeployTime", "nDeployStatus",
                     "pUpgradeTime", "nUpgradeStatus"]:
            f.write('%s="%s"\n' % (name, name))
        f.write('comma=","\nquote="\'"\n')


if __name__ == "__main__":
    main()
