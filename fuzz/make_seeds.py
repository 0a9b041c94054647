#!/usr/bin/env python3
"""Writes the seed corpora of fuzz/corpus/ from peers the code under test did
not write: property lists from plistlib, wire messages from protoc --encode of
their text form, keychain bodies packed here from the documented layout, URL
texts, secure-file headers sealed with Python's hmac and cryptography, and
wrapped keystores and documents packed from their documented layouts, PNG
images packed here with zlib, JPEG images from libjpeg-turbo's cjpeg
(libjpeg-turbo-progs), check-in answer queries built with urllib and base64,
pasteboard files and drag records from plistlib, and example gateway and policy files written here. Run again after changing a seed (naming
corpora writes only those); the output is deterministic.

Seed names: "ok-" must be accepted by the reader, "bad-" must be refused,
"edge-" may go either way (the corpus test holds them to that)."""

import base64
import datetime
import hashlib
import hmac
import math
import plistlib
import shutil
import struct
import subprocess
import sys
import urllib.parse
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"


def binary_date_plist(seconds_since_2001):
    """A binary property list whose root is one date: libplist's own layout,
    since plistlib writes no date outside datetime's range."""
    body = b"bplist00" + b"\x33" + struct.pack(">d", seconds_since_2001)
    table = len(body)
    trailer = struct.pack(">6xBBQQQ", 1, 1, 1, 0, table)
    return body + bytes([8]) + trailer


def doubled_lists(levels):
    """Lists each holding the one below twice (plistlib writes a list once)."""
    below = ["x"]
    for _ in range(levels):
        below = [below, below]
    return below


def packed_plist(objects):
    """A binary property list of OBJECTS (each given whole, marker included,
    referring to others by one-byte numbers), object 0 on top: for forms no
    writer makes."""
    body = b"bplist00"
    offsets = []
    for obj in objects:
        offsets.append(len(body))
        body += obj
    assert len(body) < 256 and len(objects) < 256
    trailer = struct.pack(">6xBBQQQ", 1, 1, len(objects), 0, len(body))
    return body + bytes(offsets) + trailer


def doubled_lists_beside(levels, obj):
    """A list holding lists that each hold the one below twice, and OBJECT."""
    objects = [bytes([0xA2, 1, levels + 2])]
    for i in range(levels):
        below = i + 2
        objects.append(bytes([0xA2, below, below]))
    objects.append(b"\x51x")
    objects.append(obj)
    return packed_plist(objects)


def plist_seeds():
    everything = {
        "string": "h\u00e9llo \u2603",
        "negative": -1,
        "above-int64": 2**63 + 5,
        "real": 3.25,
        "yes": True,
        "no": False,
        "date": datetime.datetime(2024, 1, 2, 3, 4, 5),
        "data": b"\x00\x01\xfe\xff",
        "array": [1, "two", [3.0], {}],
        "dict": {"nested": {"deeper": []}},
    }
    binary = plistlib.dumps(everything, fmt=plistlib.FMT_BINARY, sort_keys=False)
    archive = {
        "$archiver": "NSKeyedArchiver",
        "$version": 100000,
        "$objects": ["$null", "value"],
        "$top": {"root": plistlib.UID(1)},
    }
    return {
        "ok-all-types.bplist": binary,
        "ok-all-types.xml": plistlib.dumps(everything, fmt=plistlib.FMT_XML, sort_keys=False),
        "ok-keyed-archive.bplist": plistlib.dumps(archive, fmt=plistlib.FMT_BINARY),
        "ok-fractional-date-before-2001.bplist": plistlib.dumps(
            [datetime.datetime(1999, 12, 31, 23, 59, 59, 500000)], fmt=plistlib.FMT_BINARY),
        "ok-string-root.xml": plistlib.dumps("root", fmt=plistlib.FMT_XML),
        "ok-empty-array.bplist": plistlib.dumps([], fmt=plistlib.FMT_BINARY),
        "ok-long-text.bplist": plistlib.dumps({"k" * 40: "\u00e9" * 300}, fmt=plistlib.FMT_BINARY),
        # Stored once, referenced many times: a long string 1000 times, and
        # one list holding the one below twice, twelve levels deep.
        "ok-repeated-long-strings.bplist": plistlib.dumps(["s" * 1024] * 1000, fmt=plistlib.FMT_BINARY),
        "ok-shared-arrays.bplist": plistlib.dumps(doubled_lists(12), fmt=plistlib.FMT_BINARY),
        # UIDs in widths other than 1, 2, 4 or 8 bytes (libplist reads them),
        # alone and beside shared lists; beside them, forms that are refused.
        "ok-odd-width-uids.bplist": packed_plist([b"\xa3\x01\x02\x03", b"\x82\x00\x00\x01",
                                                  b"\x84\x00\x00\x00\x01\x02", b"\x8f" + bytes(15) + b"\x03"]),
        "ok-shared-arrays-beside-a-3-byte-uid.bplist": doubled_lists_beside(12, b"\x82\x00\x00\x01"),
        "bad-shared-arrays-beside-empty-utf16.bplist": doubled_lists_beside(12, b"\x60"),
        "bad-shared-arrays-beside-a-uid-of-2-32.bplist": doubled_lists_beside(12, b"\x87" + bytes([0, 0, 0, 1, 0, 0, 0, 0])),
        "bad-shared-arrays-beside-ascii-ff.bplist": doubled_lists_beside(12, b"\x52a\xff"),
        "edge-integer-limits.xml": plistlib.dumps([2**64 - 1, 2**63, -(2**63)], fmt=plistlib.FMT_XML),
        "edge-non-finite.bplist": plistlib.dumps([math.nan, math.inf, -math.inf], fmt=plistlib.FMT_BINARY),
        "bad-date-nan.bplist": binary_date_plist(math.nan),
        "bad-date-beyond-time-t.bplist": binary_date_plist(1e300),
        "bad-truncated.bplist": binary[: len(binary) // 2],
        "bad-nul-in-key.bplist": plistlib.dumps({"a\x00b": 1}, fmt=plistlib.FMT_BINARY),
        "bad-unclosed.xml": b'<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>a</key>',
        "bad-nested-too-deep.xml": b'<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">'
        + b"<array>" * 600 + b"</array>" * 600 + b"</plist>\n",
    }


def url_seeds():
    texts = {
        "ok-every-part.txt": "https://user:p%40ss@example.com:8443/a/b%20c/file.tar.gz?x=1&y=a+b&z#frag",
        "ok-ipv6-host.txt": "http://[::1]:80/",
        "ok-file.txt": "file:///var/mobile/Containers/Data/Documents/a%2Fb.txt",
        "ok-app-scheme.txt": "lanternway-checkin://callback?token=abc%3D&empty=&flag",
        "ok-mailto.txt": "mailto:someone@example.com",
        "ok-dot-segments.txt": "http://a/b/c/./../../g",
        "ok-utf8-escapes.txt": "http://a/%C3%A9%E2%82%AC?q=%F0%9F%94%91",
        "edge-relative-reference.txt": "../g;x?y#s",
        "edge-empty.txt": "",
        "bad-space.txt": "http://exa mple.com/",
        "bad-escape.txt": "http://a/%zz",
        "bad-port.txt": "http://a:99999999999/",
        "bad-host-with-colons.txt": "//+r:p%40s:e:",
        "bad-bracketed-host-not-an-address.txt": "//[.[]/",
        "ok-host-escaped-bracket.txt": "http://a%5Db/",
        "ok-path-escaped-colon.txt": "a%3Ab",
        "ok-path-decodes-to-scheme-and-authority.txt": "htt%79s://:)///4/#g",
    }
    return {name: text.encode() for name, text in texts.items()}


CONFIGURATIONS = """
app_configurations {
  app { identifier: "com.example.app" }
  configurations {
    type_id: 101 uuid: "c1" name: "clipboard" state: ConfigurationStateApplied
    [lw.wire.clipboard_policy] { policy_type: ClipboardSecureCopy
      whitelist_app_identifiers: "com.example.other" secure_pasteboard_keys: "\\001\\002" }
  }
  configurations {
    type_id: 106 uuid: "c2" state: ConfigurationStatePending
    [lw.wire.passcode_policy] { required: PasscodeRequired minimum_length: 6
      auth_mechanisms: AuthenticationMechanismDevice i_osapis_for_monitoring_device_lock_state: "lock" }
  }
}
"""

TUNNELING = """
type_id: 104 uuid: "t1" state: ConfigurationStateApplied state_message: "ok"
[lw.wire.tunneling_policy] {
  header_lines { header_key: "X-Gateway" header_value: "1" }
  client_cert: "\\060\\202" client_cert_password: "secret"
  rules { domain_regex_pattern: ".*\\\\.example\\\\.com" port: 443 service: "web" tollen_id: 7 service_type: ServiceType2 }
  tollens { id: 7 external_hostname: "gw.example.com" external_port: 8443 protocol_version: 2 }
}
[lw.wire.auth_policy] { policy_type: Authorized checkin_interval_secs: 60
  app_verifications { app_version: "1.0" app_hash: "\\377" } }
"""

REPORTS = """
app_reports {
  app { identifier: "com.example.app" }
  reports { type_id: 100 consolidation_rule: ConsolidationRule1
    [lw.wire.app_version_report] { app_version: "1.0" library_version: "4.2" app_icon: "\\211PNG" } }
  reports { type_id: 102 consolidation_rule: ConsolidationRule3
    [lw.wire.app_analytics_report] {
      sessions { session_duration_secs: 30 session_start_time: 1700000000 timezone_offset: -3600 }
      custom_analytics { type: "open" entries { time: 1 string_value: "a" int_value1: -5 } } } }
}
"""

QUORVANE_REPORT = """
type_id: 103 consolidation_rule: ConsolidationRule2
[lw.wire.app_quorvane_report] { plist: "bplist00" }
[lw.wire.agent_configurations_report] { configurations { type_id: 110 uuid: "m" state: ConfigurationStateError } }
"""

CHECKIN = """
app_key: "k" app_name: "App" app_version: "1.0" lib_version: "4.2" waiting: true
first_time_checkin: false has_encryption_keys: true app_reports: "\\012\\000"
"""

CHECKIN_RESPONSE = 'client_key: "c" ak: "\\001\\002" sk: "\\003" app_configs: "\\012\\000"'


def protoc_encode(message_type, text):
    return subprocess.run(
        ["protoc", "-I", str(ROOT), f"--encode=lw.wire.{message_type}", str(ROOT / "policy/LanternwaySchema.proto")],
        input=text.encode(), capture_output=True, check=True).stdout


def varint(n):
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        out.append(byte | (0x80 if n else 0))
        if not n:
            return bytes(out)


def wire_seeds():
    configurations = protoc_encode("PBLWAppConfigurationsCollection", CONFIGURATIONS)
    tunneling = protoc_encode("PBLWConfiguration", TUNNELING)
    # Fields the schema does not know: a varint 99 and an unregistered
    # extension 120 holding bytes; both stay and are written back.
    unknown = varint(99 << 3) + varint(5) + varint((120 << 3) | 2) + varint(3) + b"abc"
    return {
        "ok-configurations.bin": configurations,
        "ok-configuration-tunneling.bin": tunneling,
        "ok-reports.bin": protoc_encode("PBLWAppReportsCollection", REPORTS),
        "ok-report-quorvane.bin": protoc_encode("PBLWReport", QUORVANE_REPORT),
        "ok-checkin.bin": protoc_encode("PBLWAppCheckin", CHECKIN),
        "ok-checkin-response.bin": protoc_encode("PBLWAppCheckinResponse", CHECKIN_RESPONSE),
        "edge-unknown-fields.bin": tunneling + unknown,
        "edge-empty.bin": b"",
        "bad-truncated.bin": configurations[:-1],
        "bad-groups-nested-too-deep.bin": varint((15 << 3) | 3) * 100 + varint((15 << 3) | 4) * 100,
        # A field that declares almost 2 GiB and holds 80 bytes.
        "bad-declared-length-beyond-input.bin": varint((1 << 3) | 2) + varint(0x7FFFFFF0) + b"x" * 80,
        "bad-nested-declared-length-beyond-input.bin": b"\x0a\x50" + varint((2 << 3) | 2) + varint(0x7FFFFFF0)
        + b"y" * 73,
    }


KEYCHAIN_MAGIC = b"PFKC2\n"


def keychain_item(service, account, group, data, accessibility=1, presence=0, sync=0):
    """One record: four length-prefixed blobs, three flag bytes, then the first
    8 bytes of SHA-256 over the record."""
    def blob(b):
        return struct.pack("<I", len(b)) + b
    record = blob(service) + blob(account) + blob(group) + blob(data) + bytes([accessibility, presence, sync])
    return record + hashlib.sha256(record).digest()[:8]


def keychain_seeds():
    first = keychain_item(b"com.example.keys", b"app", b"com.example.app", b"\x00" * 32)
    second = keychain_item(b"", b"", b"group.example", b"\xff\x00secret", accessibility=7, presence=1, sync=1)
    return {
        "ok-empty.db": KEYCHAIN_MAGIC,
        "ok-two-items.db": KEYCHAIN_MAGIC + first + second,
        "ok-empty-fields.db": KEYCHAIN_MAGIC + keychain_item(b"", b"", b"", b"", accessibility=4),
        "bad-magic.db": b"PFKC1\n" + first,
        "bad-checksum.db": KEYCHAIN_MAGIC + first[:-1] + bytes([first[-1] ^ 1]),
        "bad-damaged-tail.db": KEYCHAIN_MAGIC + first + second[:-3],
        "bad-accessibility.db": KEYCHAIN_MAGIC + keychain_item(b"s", b"a", b"g", b"d", accessibility=0),
        "bad-presence-flag.db": KEYCHAIN_MAGIC + keychain_item(b"s", b"a", b"g", b"d", presence=2),
        "bad-truncated.db": KEYCHAIN_MAGIC + first[:-1],
        "bad-length-past-end.db": KEYCHAIN_MAGIC + struct.pack("<I", 0xFFFFFFFF) + b"s",
    }


def keyed_archive(objects, top=None):
    return plistlib.dumps({"$version": 100000, "$archiver": "NSKeyedArchiver",
                           "$top": top if top is not None else {"root": plistlib.UID(1)},
                           "$objects": ["$null"] + objects}, fmt=plistlib.FMT_BINARY)


def class_entry(*names):
    return {"$classname": names[0], "$classes": list(names) + ["NSObject"]}


def archive_seeds():
    """Keyed archives laid out as the OS writes them: "$null" first, objects
    referring to each other and to their class entries by UID."""
    U = plistlib.UID
    payload = [
        {"$class": U(2), "NS.keys": [U(3), U(4), U(5)], "NS.objects": [U(6), U(7), U(9)]},
        class_entry("NSDictionary"), "brand", "certificates", "expiration", "Quorvane",
        {"$class": U(8), "NS.objects": [U(10), U(10)]}, class_entry("NSMutableArray", "NSArray"),
        {"$class": U(11), "NS.time": 700000000.5}, b"\x30\x82", class_entry("NSDate"),
    ]
    url = [{"$class": U(4), "NS.base": U(2), "NS.relative": U(3)},
           {"$class": U(4), "NS.base": U(0), "NS.relative": U(5)}, "path/x?y=1",
           class_entry("NSURL"), "https://a.example/base/"]
    color = [{"$class": U(2), "NSColorSpace": 2, "UIColorComponentCount": 4, "UIRed": 1.0, "UIGreen": 0.5,
              "UIBlue": 0.0, "UIAlpha": 1.0}, class_entry("UIColor")]
    appkit_color = [{"$class": U(2), "NSColorSpace": 1, "NSRGB": b"0.1 0.2 0.3\x00"}, class_entry("UIColor")]
    scalars = [{"$class": U(2), "NS.objects": [U(3), U(4), U(5), U(6)]}, class_entry("NSArray"),
               True, -(2**63), 2.5, {"$class": U(7)}, class_entry("NSNull")]
    good = keyed_archive(payload)
    return {
        "ok-derived-credential-payload.bplist": keyed_archive(payload, {"Payload": U(1), "root": U(1)}),
        "ok-dictionary.bplist": good,
        "ok-url-relative-to-base.bplist": keyed_archive(url),
        "ok-color.bplist": keyed_archive(color),
        "ok-appkit-color.bplist": keyed_archive(appkit_color),
        "ok-scalars-and-null.bplist": keyed_archive(scalars),
        "ok-mutable-string.bplist": keyed_archive([{"$class": U(2), "NS.string": U(3)},
                                                  class_entry("NSMutableString", "NSString"), "text"]),
        "bad-truncated.bplist": good[: len(good) - 12],
        "bad-cycle.bplist": keyed_archive([{"$class": U(2), "NS.objects": [U(3)]}, class_entry("NSArray"),
                                           {"$class": U(2), "NS.objects": [U(1)]}]),
        "bad-uid-out-of-range.bplist": keyed_archive([{"$class": U(2), "NS.objects": [U(40)]}, class_entry("NSArray")]),
        "bad-no-top.bplist": plistlib.dumps({"$version": 100000, "$archiver": "NSKeyedArchiver",
                                             "$objects": ["$null"]}, fmt=plistlib.FMT_BINARY),
        "bad-objects-not-array.bplist": plistlib.dumps({"$version": 100000, "$archiver": "NSKeyedArchiver",
                                                       "$top": {"root": U(1)}, "$objects": {}},
                                                      fmt=plistlib.FMT_BINARY),
        "bad-class-entry-shape.bplist": keyed_archive([{"$class": U(2)}, {"$classname": ["NSArray"]}]),
        "bad-class-not-allowed.bplist": keyed_archive([{"$class": U(2)}, class_entry("NSKeyedArchiver", "NSCoder")]),
        "bad-wrong-value-kind.bplist": keyed_archive([{"$class": U(2), "NS.time": "soon"}, class_entry("NSDate")]),
        "edge-deep-nesting.bplist": keyed_archive(
            [{"$class": U(1), "NS.objects": [U(k + 2)]} if k else class_entry("NSArray") for k in range(200)] + ["leaf"],
            {"root": U(2)}),
    }


SF_BLOCK = 4096
SF_VERSION = b"FPENC1\x00\x78\x0d\x78\x0a\x78\x0d\x0a\x78\x78" + b"_" * 16
# The fuzz entry's fixed key set: HMAC, GCM and CBC keys, byte i = 5 i + 3.
SF_KEYS = bytes((i * 5 + 3) & 0xFF for i in range(96))


def sealed_header(name, size, iv=bytes(range(16))):
    """A header as a fresh file's open writes it: version, name HMAC, the
    size as sixteen digits under AES-256-CBC, the HMAC over all but itself."""
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    header = bytearray(SF_BLOCK)
    header[32:64] = SF_VERSION
    header[64:80] = iv
    encryptor = Cipher(algorithms.AES(SF_KEYS[64:96]), modes.CBC(iv)).encryptor()
    header[80:96] = encryptor.update(b"%016d" % size) + encryptor.finalize()
    header[96:128] = hmac.new(SF_KEYS[:32], name, "sha256").digest()
    header[0:32] = hmac.new(SF_KEYS[:32], bytes(header[32:]), "sha256").digest()
    return bytes(header)


def header_input(flags, name, header):
    return bytes([flags, len(name)]) + name + header


def header_seeds():
    name = "Cafe\u0301 Notes.txt".encode()
    good = sealed_header(name, 12345)
    flipped = bytearray(good)
    flipped[100] ^= 1
    return {
        "ok-sealed.bin": header_input(0, name, good),
        "ok-empty-file.bin": header_input(0, b"a", sealed_header(b"a", 0)),
        "ok-largest-size.bin": header_input(0, name, sealed_header(name, 4310818816)),
        "bad-size-beyond-limit.bin": header_input(0, name, sealed_header(name, 4310818817)),
        "bad-other-name.bin": header_input(0, b"other", good),
        "bad-name-hmac-flipped.bin": header_input(0, name, bytes(flipped)),
        "bad-zeros.bin": header_input(0, name, bytes(SF_BLOCK)),
        "edge-short.bin": header_input(7, name, good[:200]),
        "edge-aided-garbage.bin": header_input(7, b"x", bytes(range(256)) * 16),
    }


def wrapped_keystore(key_type, sealed):
    body = plistlib.dumps({"kLWWrappedAppKeyTypeKey": key_type, "kLWWrappedCryptoKey": sealed},
                          fmt=plistlib.FMT_BINARY)
    return b"QVKI" + struct.pack("<Q", len(body)) + body


def keystore_seeds():
    """Framed keystores, and keystore lists as the bundle inside carries
    them (read whole only when the framing does not hold)."""
    keys = plistlib.dumps({"hmacKey": bytes(range(32)), "gcmKey": bytes(range(32, 64)),
                           "cbcKey": bytes(range(64, 96))}, fmt=plistlib.FMT_BINARY)
    framed = wrapped_keystore(0, b"\x00" * 60)
    return {
        "ok-shared-key.bin": framed,
        "ok-group-key.bin": wrapped_keystore(1, b"\x01" * 60),
        "edge-keystore-list-inside.bin": b"QVKI" + struct.pack("<Q", len(keys)) + keys,
        "ok-trailing-bytes.bin": framed + b"tail",
        "bad-short.bin": b"QVKI" + b"\x00" * 7,
        "bad-magic.bin": b"QVKJ" + framed[4:],
        "bad-length-past-end.bin": b"QVKI" + struct.pack("<Q", 2**64 - 1) + framed[12:],
        "bad-keystore-list.bin": keys,
    }


def wrapped_document(keystore, name, content, first_flag=0, second_flag=0):
    return (b"QVFE" + bytes([first_flag]) + struct.pack("<Q", len(keystore)) + keystore + bytes([second_flag]) +
            struct.pack("<Q", len(name)) + name + struct.pack("<Q", len(content)) + content)


def document_seeds():
    keystore = wrapped_keystore(0, b"\x00" * 60)
    content = sealed_header(b"report.pdf", 0)
    good = wrapped_document(keystore, "Re\u0301sume\u0301.pdf".encode(), content)
    return {
        "ok-document.bin": good,
        "ok-empty-parts.bin": wrapped_document(b"", b"", b""),
        "ok-name-not-utf8.bin": wrapped_document(keystore, b"\xff\xfe", content),
        "bad-magic.bin": b"QVFF" + good[4:],
        "bad-first-flag.bin": wrapped_document(keystore, b"a", content, first_flag=1),
        "bad-second-flag.bin": wrapped_document(keystore, b"a", content, second_flag=1),
        "bad-keystore-length.bin": b"QVFE\x00" + struct.pack("<Q", 2**63) + keystore,
        "bad-name-length.bin": b"QVFE\x00" + struct.pack("<Q", 0) + b"\x00" + struct.pack("<Q", 2**64 - 1),
        "bad-no-size.bin": good[: 4 + 1 + 8 + len(keystore) + 1 + 8 + 10],
        "bad-empty.bin": b"",
    }


def png(width, height, color_type, rows, interlace=0, bit_depth=8, palette=None):
    """A PNG packed by hand: signature, IHDR, PLTE, IDAT
    (filter byte 0 per row, zlib), IEND, each chunk with its CRC."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, bit_depth, color_type, 0, 0, interlace)
    raw = b"".join(b"\x00" + row for row in rows)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
    if palette:
        out += chunk(b"PLTE", palette)
    return out + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def cjpeg(ppm, *options):
    return subprocess.run(["cjpeg", *options], input=ppm, capture_output=True, check=True).stdout


def image_seeds():
    w, h = 12, 8
    rgb_rows = [bytes((x * 20 + y * 3) & 255 for x in range(w) for _ in range(3)) for y in range(h)]
    rgba_rows = [bytes(v for x in range(w) for v in ((x * 20) & 255, (y * 30) & 255, 90, (x * y * 9) & 255))
                 for y in range(h)]
    gray_rows = [bytes((x * 21 + y) & 255 for x in range(w)) for y in range(h)]
    palette_rows = [bytes((x + y) % 4 for x in range(w)) for y in range(h)]
    rgb = png(w, h, 2, rgb_rows)
    ppm = b"P6\n%d %d\n255\n" % (w, h) + b"".join(rgb_rows)
    pgm = b"P5\n%d %d\n255\n" % (w, h) + b"".join(gray_rows)
    baseline = cjpeg(ppm, "-quality", "85")
    huge = bytearray(rgb)
    huge[16:24] = struct.pack(">II", 100000, 100000)
    cut_jpeg = baseline[: len(baseline) - 30]
    return {
        "ok-rgb.png": rgb,
        "ok-rgba.png": png(w, h, 6, rgba_rows),
        "ok-gray.png": png(w, h, 0, gray_rows),
        "ok-palette.png": png(w, h, 3, palette_rows, palette=bytes([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255])),
        "ok-baseline.jpg": baseline,
        "ok-progressive.jpg": cjpeg(ppm, "-quality", "85", "-progressive"),
        "ok-gray.jpg": cjpeg(pgm, "-grayscale"),
        "bad-png-truncated.png": rgb[: len(rgb) // 2],
        "bad-png-claims-100000-square.png": bytes(huge),
        "bad-jpeg-truncated.jpg": cut_jpeg,
        "bad-jpeg-start-only.jpg": baseline[:3],
        "bad-text.txt": b"neither PNG nor JPEG",
    }


def answer_query(items):
    return urllib.parse.urlencode(items, safe="+/=").encode()


def bus_answer_seeds():
    key = base64.b64encode(bytes(range(33))).decode()
    sealed = [base64.b64encode(bytes([n]) * 80).decode() for n in (1, 2, 3)]
    whole = [("clientPubKey", key), ("ak", sealed[0]), ("sk", sealed[1]), ("fk", sealed[2]),
             ("cfg", base64.b64encode(b"sealed configurations").decode()), ("lat", "bGF0"),
             ("appVerification", "yes"), ("settings", "c=l;r=1")]
    return {
        "ok-whole-answer.txt": answer_query(whole),
        "ok-first-unlock-key-only.txt": answer_query([("clientPubKey", key), ("fk", sealed[2])]),
        "ok-unknown-items.txt": answer_query([("x", "1"), ("clientPubKey", key), ("y", "%zz")]),
        "ok-empty-values.txt": b"clientPubKey=&cfg=&settings=",
        "bad-repeated-key.txt": answer_query([("clientPubKey", key), ("clientPubKey", key)]),
        "bad-short-sealed-key.txt": answer_query([("ak", base64.b64encode(b"short").decode())]),
        "bad-item-without-equals.txt": b"clientPubKey=" + key.encode() + b"&loose",
        "edge-empty.txt": b"",
    }


def pasteboard_seeds():
    item = {"public.utf8-plain-text": b"hello", "public.png": b"\x89PNG"}
    content = {"changeCount": 7, "localOnly": False, "items": [item, {}]}
    return {
        "ok-two-items.bplist": plistlib.dumps(content, fmt=plistlib.FMT_BINARY),
        "ok-expired.bplist": plistlib.dumps(dict(content, expirationDate=datetime.datetime(2001, 1, 1)),
                                            fmt=plistlib.FMT_BINARY),
        "ok-local-only.xml": plistlib.dumps({"changeCount": 0, "localOnly": True, "items": []}),
        "bad-no-items.bplist": plistlib.dumps({"changeCount": 1}, fmt=plistlib.FMT_BINARY),
        "bad-text-value.bplist": plistlib.dumps({"changeCount": 1, "items": [{"t": "text"}]},
                                                fmt=plistlib.FMT_BINARY),
        "bad-change-count-at-limit.bplist": plistlib.dumps({"changeCount": 2**63 - 1, "items": []},
                                                           fmt=plistlib.FMT_BINARY),
        "bad-negative-change-count.bplist": plistlib.dumps({"changeCount": -1, "items": []},
                                                           fmt=plistlib.FMT_BINARY),
        "bad-truncated.bplist": plistlib.dumps(content, fmt=plistlib.FMT_BINARY)[:40],
    }


def drag_request_seeds():
    """Load requests against the fuzz entries' served drag "SESSION-A"."""
    def request(**fields):
        content = {"session": "SESSION-A", "item": 0, "type": "public.utf8-plain-text",
                   "receiver": "com.example.sibling"}
        content.update(fields)
        return plistlib.dumps({k: v for k, v in content.items() if v is not None}, fmt=plistlib.FMT_BINARY)
    return {
        "ok-text-for-all.bplist": request(),
        "ok-team-type-for-the-team.bplist": request(type="com.example.team"),
        "ok-group-data-for-the-group.bplist": request(item=1, type="public.data", receiver="org.other.viewer"),
        "ok-team-type-outside-the-team.bplist": request(type="com.example.team", receiver="org.other.viewer"),
        "ok-own-process-type.bplist": request(type="com.example.mine"),
        "ok-item-out-of-range.bplist": request(item=7),
        "ok-text.xml": plistlib.dumps({"session": "SESSION-A", "item": 0, "type": "public.utf8-plain-text",
                                       "receiver": "org.other.viewer"}),
        "bad-other-session.bplist": request(session="SESSION-B"),
        "bad-receiver-without-a-drop.bplist": request(receiver="org.other.stranger"),
        "bad-no-receiver.bplist": request(receiver=None),
        "bad-array.bplist": plistlib.dumps(["SESSION-A", 0], fmt=plistlib.FMT_BINARY),
        "bad-truncated.bplist": request()[:30],
    }


def drag_answer_seeds():
    def answer(**fields):
        return plistlib.dumps(dict({"type": "public.utf8-plain-text"}, **fields), fmt=plistlib.FMT_BINARY)
    error = {"errorDomain": "NSItemProviderErrorDomain", "errorCode": -1000, "errorInfo": {}}
    return {
        "ok-data.bplist": answer(data=b"for all"),
        "ok-empty-data.bplist": answer(data=b""),
        "ok-data.xml": plistlib.dumps({"type": "public.utf8-plain-text", "data": b"for all"}),
        "ok-data-beside-an-error.bplist": answer(data=b"x", **error),
        "bad-error.bplist": answer(**error),
        "bad-other-error.bplist": answer(errorDomain="NSCocoaErrorDomain", errorCode=4, errorInfo={"k": "v"}),
        "bad-file-without-an-app.bplist": answer(file=b"contents", fileName="note.txt"),
        "bad-data-as-text.bplist": answer(data="for all"),
        "bad-not-a-dictionary.bplist": plistlib.dumps([b"for all"], fmt=plistlib.FMT_BINARY),
        "bad-truncated.bplist": answer(data=b"for all")[:25],
        "bad-empty": b"",
    }


def drag_session_seeds():
    items = [[{"type": "public.utf8-plain-text", "visibility": 0, "item": False},
              {"type": "com.example.team", "visibility": 1, "item": True}],
             [{"type": "public.data", "visibility": 2, "item": False}, {"visibility": 0}, "not a representation"]]
    def session(**fields):
        content = {"sourceApp": "com.example.source", "session": "SESSION-A", "restricted": False,
                   "items": items}
        content.update(fields)
        return plistlib.dumps(content, fmt=plistlib.FMT_BINARY)
    return {
        "ok-two-items.bplist": session(),
        "ok-no-items.bplist": session(items=[]),
        "ok-two-items.xml": plistlib.dumps({"sourceApp": "com.example.source", "session": "SESSION-A",
                                            "items": items}),
        "ok-items-not-a-list.bplist": session(items="none"),
        "bad-restricted.bplist": session(restricted=True),
        "bad-restricted-as-number.bplist": session(restricted=1),
        "bad-array.bplist": plistlib.dumps(items, fmt=plistlib.FMT_BINARY),
        "bad-truncated.bplist": session()[:60],
    }


def extension_request_seeds():
    """Requests for the fuzz entry's extension, with files "0" and "1" handed over beside them."""
    def rep(**fields):
        return dict({"type": "public.file-url", "visibility": 0}, **fields)
    def request(*attachments, **fields):
        content = {"hostApp": "com.example.host",
                   "items": [{"userInfo": {"title": "shared"}, "attachments": list(attachments)}]}
        content.update(fields)
        return plistlib.dumps(content, fmt=plistlib.FMT_BINARY)
    return {
        "ok-two-handed-over-files.bplist": request([rep(fileRef="0", fileName="report.pdf")],
                                                   [rep(fileRef="1", fileName="photo.jpg")]),
        "ok-one-file-named-twice.bplist": request([rep(fileRef="0", fileName="a.txt"),
                                                   rep(type="public.data", fileRef="0", fileName="b.txt")]),
        "ok-references-outside.bplist": request([rep(fileRef="../outside", fileName="x"),
                                                 rep(type="public.data", fileRef="7", fileName="y"),
                                                 rep(type="public.text", fileRef="", fileName="z")]),
        "ok-names-that-climb.bplist": request([rep(fileRef="0", fileName="../../escape"),
                                               rep(type="public.data", fileRef="1", fileName="..")]),
        "ok-inline-file-data-and-list.bplist": request([rep(file=b"inline", fileName="inline.txt"),
                                                        rep(type="public.text", data=b"text"),
                                                        rep(type="public.list", propertyList=plistlib.dumps(
                                                            [1, "two"], fmt=plistlib.FMT_BINARY))]),
        "ok-handed-over.xml": plistlib.dumps({"hostApp": "com.example.host", "items": [
            {"attachments": [[rep(fileRef="1", fileName="notes.txt")]]}]}),
        "ok-no-items.bplist": request(items="none"),
        "bad-array.bplist": plistlib.dumps([{"fileRef": "0"}], fmt=plistlib.FMT_BINARY),
        "bad-truncated.bplist": request([rep(fileRef="0", fileName="report.pdf")])[:40],
        "bad-empty": b"",
    }


def gateway_seeds():
    certificate = bytes.fromhex("3082010a02820101")
    whole = "gatewayHost=127.0.0.1\ngatewayPort=8443\nsitePort=9000\ncertificate=" + certificate.hex() + "\n"
    return {
        "ok-whole-file.txt": whole.encode(),
        "ok-upper-case-hex-no-final-newline.txt": b"certificate=3082ABCD\ngatewayHost=gw.example\ngatewayPort=1",
        "ok-later-line-wins.txt": b"gatewayPort=0\ngatewayHost=gw\ncertificate=00\ngatewayPort=65535\n",
        "bad-certificate-not-hex.txt": b"gatewayHost=gw\ngatewayPort=8443\ncertificate=not hex!\n",
        "bad-certificate-odd-length.txt": b"gatewayHost=gw\ngatewayPort=8443\ncertificate=308\n",
        "bad-port-too-large.txt": b"gatewayHost=gw\ngatewayPort=99999999999999999999\ncertificate=30\n",
        "bad-port-not-a-number.txt": b"gatewayHost=gw\ngatewayPort=-1\ncertificate=30\n",
        "bad-partial-file.txt": b"gatewayHost=gw\ngatewayPort=8443\n",
        "edge-empty.txt": b"",
    }


def policy_seeds():
    every_line = ("# every line the client app reads\n"
                  "auth-message = Authorized by IT\n"
                  "checkin-interval = 30\n"
                  "log-level = Verbose\n"
                  "clipboard = allowed\n"
                  "app-config.serverURL = https://notes.example.com/?a=b\n"
                  "app-config.welcomeText = Gr\u00fc\u00dfe aus Z\u00fcrich\n"
                  "clipboard-share = com.example.notes com.example.tasks\n"
                  "open-in = com.example.tasks\n"
                  "capture-log = org.example.sketchpad\n"
                  "tunnel-gateway-file = run/gateway.txt\n")
    return {
        "ok-every-line.policy": every_line.encode(),
        "ok-comments-blank-lines-crlf.policy": b"# none\r\n\r\n   \r\nauth-message = ok\r\n",
        "ok-lists-add-up.policy": b"open-in = a.b\topen-in.c\nopen-in = e.f\napp-config.k = 1\napp-config.k = 2",
        "bad-unknown-name.policy": b"auth-message = ok\nclipboard-policy = open\n",
        "bad-clipboard-neither.policy": b"clipboard = blocked\nclipboard = open\n",
        "bad-app-config-latin1.policy": b"app-config.city = Z\xfcrich\n",
        "bad-app-config-nul-key.policy": b"app-config.ci\x00ty = Zurich\n",
        "bad-app-config-nul-value.policy": b"app-config.city = Zu\x00rich\n",
        "bad-checkin-interval-too-large.policy": b"checkin-interval = 99999999999\n",
        "bad-not-name-value.policy": b"\n\nopen-in com.example.tasks\n",
        "edge-empty.policy": b"",
    }


def main():
    corpora = {"plist": plist_seeds, "url": url_seeds, "wire": wire_seeds, "keychain": keychain_seeds,
               "archive": archive_seeds, "qvki": keystore_seeds, "qvfe": document_seeds, "sfheader": header_seeds,
               "image": image_seeds, "busanswer": bus_answer_seeds, "pasteboard": pasteboard_seeds,
               "dragrequest": drag_request_seeds, "draganswer": drag_answer_seeds,
               "dragsession": drag_session_seeds, "extensionrequest": extension_request_seeds,
               "gateway": gateway_seeds, "policy": policy_seeds}
    for name in sys.argv[1:] or corpora:
        seeds = corpora[name]()
        folder = CORPUS / name
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        for file_name, content in seeds.items():
            (folder / file_name).write_bytes(content)


if __name__ == "__main__":
    main()
