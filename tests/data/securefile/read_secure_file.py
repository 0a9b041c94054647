#!/usr/bin/env python3
"""An independent reader of the secure-file block format, written from the
format alone: validates every block of a file (header, level-1 and level-2
tables, every cipher block) and prints the logical size and the SHA-256 of
the logical content, or "invalid <reason>".

usage: read_secure_file.py PATH BASENAME HMACKEY_HEX GCMKEY_HEX CBCKEY_HEX
"""
import hashlib
import hmac
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

B = 4096
VERSION = b"FPENC1" + bytes([0x00, 0x78, 0x0D, 0x78, 0x0A, 0x78, 0x0D, 0x0A, 0x78, 0x78]) + b"_" * 16


def kind(b):
    if b == 0:
        return "header"
    if b <= 30:
        return "cipher"
    if b <= 3900:
        return "ivac" if (b - 31) % 129 == 0 else "cipher"
    if b <= 1060732:
        r = (b - 3901) % 16513
        if r == 0:
            return "hmac"
        return "ivac" if (r - 1) % 129 == 0 else "cipher"
    return None


def main(path, base, hk, gk, ck):
    hk, gk, ck = bytes.fromhex(hk), bytes.fromhex(gk), bytes.fromhex(ck)
    mac = lambda b: hmac.new(hk, b, hashlib.sha256).digest()
    data = open(path, "rb").read()
    if len(data) % B or not data:
        return "invalid size"
    header = data[:B]
    if header[32:64] != VERSION or mac(header[32:]) != header[:32]:
        return "invalid header"
    if mac(base.encode("utf-8")) != header[96:128]:
        return "invalid name"
    dec = Cipher(algorithms.AES(ck), modes.CBC(header[64:80])).decryptor()
    size = int(dec.update(header[80:96]) + dec.finalize())
    gcm = AESGCM(gk)
    plain = bytearray()
    hmac_block = ivac_block = None
    k = j = e = 0
    for b in range(1, len(data) // B):
        block = data[b * B:(b + 1) * B]
        t = kind(b)
        if t == "hmac":
            if mac(block) != header[2048 + 32 * k:2048 + 32 * (k + 1)]:
                return "invalid hmac block %d" % b
            hmac_block, ivac_block, k, j = block, None, k + 1, 0
        elif t == "ivac":
            table = hmac_block if hmac_block is not None else header[1088:]
            if mac(block) != table[32 * j:32 * (j + 1)]:
                return "invalid ivac block %d" % b
            ivac_block, j, e = block, j + 1, 0
        elif t == "cipher":
            entries = ivac_block if ivac_block is not None else header[128:]
            entry = entries[32 * e:32 * (e + 1)]
            try:
                plain += gcm.decrypt(entry[:16], block + entry[16:], None)
            except InvalidTag:
                return "invalid cipher block %d" % b
            e += 1
        else:
            return "invalid kind %d" % b
    return "%d %s" % (size, hashlib.sha256(bytes(plain[:size])).hexdigest())


if __name__ == "__main__":
    print(main(*sys.argv[1:6]))
