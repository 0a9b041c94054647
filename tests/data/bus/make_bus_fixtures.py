#!/usr/bin/env python3
"""Bus-key fixtures computed with Python's `cryptography`, independently of the
SDK and of the reference client app: both are checked against these bytes.

Writes bus_key_fixtures.json next to this script. Every input is fixed, so the
output is reproducible: python3 make_bus_fixtures.py
"""
import hashlib
import hmac
import json
import os

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

HOST_SCALAR = int("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721", 16)
CLIENT_SCALAR = int("6b9d3dad2e1b8c1c05b19875b6659f4de23c3b667bf297ba9aa47740787137d8", 16)
SALT = bytes(range(0x20, 0x40))
DIGEST = hashlib.sha256(b"host app executable").digest()
APP_KEY = bytes(range(0xA0, 0xC0))
IV = bytes(range(0x40, 0x60))


def compressed(key):
    return key.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.CompressedPoint)


def bundle(key, plaintext):
    sealed = AESGCM(key).encrypt(IV, plaintext, None)  # ciphertext || tag
    return IV + sealed[-16:] + sealed[:-16]


host = ec.derive_private_key(HOST_SCALAR, ec.SECP256R1())
client = ec.derive_private_key(CLIENT_SCALAR, ec.SECP256R1())
secret = host.exchange(ec.ECDH(), client.public_key())
assert secret == client.exchange(ec.ECDH(), host.public_key())
intermediate = PBKDF2HMAC(algorithm=hashes.SHA1(), length=32, salt=SALT, iterations=1).derive(secret)
verified = hmac.new(intermediate, DIGEST, hashlib.sha256).digest()
verified_no_digest = hmac.new(intermediate, b"", hashlib.sha256).digest()

fixtures = {
    "hostScalar": "%064x" % HOST_SCALAR,
    "hostPublicKey": compressed(host).hex(),
    "clientScalar": "%064x" % CLIENT_SCALAR,
    "clientPublicKey": compressed(client).hex(),
    "salt": SALT.hex(),
    "executableDigest": DIGEST.hex(),
    "sharedSecret": secret.hex(),
    "busKey": intermediate.hex(),
    "busKeyVerified": verified.hex(),
    "busKeyVerifiedWithoutDigest": verified_no_digest.hex(),
    "appKey": APP_KEY.hex(),
    "sealedAppKey": bundle(intermediate, APP_KEY).hex(),
    "sealedAppKeyVerified": bundle(verified, APP_KEY).hex(),
}
assert len(bytes.fromhex(fixtures["sealedAppKey"])) == 80
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "bus_key_fixtures.json"), "w") as out:
    json.dump(fixtures, out, indent=2, sort_keys=True)
    out.write("\n")
