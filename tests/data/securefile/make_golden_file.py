#!/usr/bin/env python3
"""Writes golden_file.bin: the exact bytes of a small secure file, computed
from the block format alone with Python's hmac, hashlib and cryptography.

The test writes the same file through the C interface with a crypto driver
whose keys are fixed and whose random draws follow the rule below; both must
agree byte for byte (header HMAC, sealed size, name HMAC, IVAC entries and
cipher blocks).
"""
import hashlib
import hmac
import sys
import unicodedata

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

BLOCK = 4096
HMAC_KEY = bytes(range(1, 33))
GCM_KEY = bytes((0x40 + i) & 0xFF for i in range(32))
CBC_KEY = bytes((0x80 + i) & 0xFF for i in range(32))
NAME = "Caf\u00e9 Notes.txt"  # precomposed; the file is bound to its NFD form
SIZE = 10000
VERSION = b"FPENC1" + bytes([0x00, 0x78, 0x0D, 0x78, 0x0A, 0x78, 0x0D, 0x0A, 0x78, 0x78]) + b"_" * 16


def draw(d, length):
    """The test driver's d-th random draw (counting from 0)."""
    return bytes((d * 31 + i * 7 + 1) & 0xFF for i in range(length))


def data():
    return bytes((i * 13 + 5) & 0xFF for i in range(SIZE))


def mac(b):
    return hmac.new(HMAC_KEY, b, hashlib.sha256).digest()


def seal(header, size, d):
    iv = draw(d, 16)
    enc = Cipher(algorithms.AES(CBC_KEY), modes.CBC(iv)).encryptor()
    sealed = enc.update(b"%016d" % size) + enc.finalize()
    header[64:80] = iv
    header[80:96] = sealed
    header[0:32] = mac(bytes(header[32:]))


def main(out):
    base = unicodedata.normalize("NFD", NAME).encode("utf-8")
    header = bytearray(BLOCK)
    header[32:64] = VERSION
    header[96:128] = mac(base)
    seal(header, 0, 0)  # the fresh header of the open (draw 0)

    plain = data()
    blocks = []
    for n in range((SIZE + BLOCK - 1) // BLOCK):
        chunk = plain[n * BLOCK:(n + 1) * BLOCK].ljust(BLOCK, b"\0")
        iv = draw(1 + n, 16)
        sealed = AESGCM(GCM_KEY).encrypt(iv, chunk, None)
        blocks.append(sealed[:BLOCK])
        header[128 + 32 * n:128 + 32 * n + 16] = iv
        header[128 + 32 * n + 16:128 + 32 * (n + 1)] = sealed[BLOCK:]
    seal(header, SIZE, 1 + len(blocks))
    with open(out, "wb") as f:
        f.write(bytes(header) + b"".join(blocks))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "golden_file.bin")
