#!/usr/bin/env python3
"""servicesim: the firmware update service, the JSON-RPC registration endpoint and the update
repository of the tool, simulated over HTTP on 127.0.0.1 for tests, benchmarks and the demo.

It speaks the real envelopes (its own code, independent of the tool's), answers per device
serial as configured, misbehaves on request and records every request it decoded. See
README.md beside this file for the configuration and the control interface.
"""

import argparse
import base64
import copy
import hashlib
import http.server
import io
import json
import os
import secrets
import signal
import socket
import struct
import sys
import threading
import time
import urllib.parse

from cryptography.hazmat.primitives import padding, serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

CHUNK = 1 << 20
# The update service's own requests, whose concurrency is recorded.
SERVICE_KINDS = ("update", "file", "confirm")
ENVELOPE_FILLER = 80
ENVELOPE_MIN = 112
# Joins the hex text of the installation identifier and the session number in the session
# text; the tool uses the same character.
SESSION_SEPARATOR = ":"
PLATFORMS = ("l", "w64", "w32")
SIGNATURE_MODES = ("good", "none", "bad", "wrong_key", "malformed")
# Linux's option and message type for the kernel's receive time of socket data (not every Python
# names them).
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)


class ConfigError(Exception):
    pass



def _sha256_latin1(text):
    return hashlib.sha256(text.encode("latin-1")).digest()


def key_a(install_id):
    h = install_id.hex()
    return _sha256_latin1(h + h[1:7])


def key_b(install_id):
    h = install_id.hex()
    return _sha256_latin1(h + h[2:6])


def key_c(install_id):
    h = install_id.hex()
    return _sha256_latin1(h + h[3:5])


def session_text(install_id, number):
    return install_id.hex() + SESSION_SEPARATOR + str(number)


def session_key(install_id, number):
    return _sha256_latin1(session_text(install_id, number))


def envelope_size(n):
    """Size of the envelope around n plain bytes: PKCS#7-padded ciphertext, IV, filler."""
    return (n // 16 + 1) * 16 + 16 + ENVELOPE_FILLER


def envelope_chunks(data, key):
    """Yields the envelope of `data` under `key` piece by piece, so that large files are
    enciphered while they are sent instead of being copied whole first. Each piece is a view
    of one reused buffer, valid until the next piece is asked for."""
    iv = secrets.token_bytes(16)
    encryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    view = memoryview(data)
    whole = len(view) - len(view) % 16
    # update_into avoids a fresh bytes object per piece, which costs more than the cipher.
    out = bytearray(CHUNK + 16)
    for start in range(0, whole, CHUNK):
        n = encryptor.update_into(view[start:min(start + CHUNK, whole)], out)
        yield memoryview(out)[:n]
    padder = padding.PKCS7(128).padder()
    tail = padder.update(bytes(view[whole:])) + padder.finalize()
    yield encryptor.update(tail) + encryptor.finalize()
    yield iv + secrets.token_bytes(ENVELOPE_FILLER)


def envelope_encrypt(data, key):
    return b"".join(bytes(piece) for piece in envelope_chunks(data, key))


def envelope_decrypt(envelope, key):
    """The plain bytes, or None when the envelope is short, damaged or under another key."""
    s = len(envelope)
    if s < ENVELOPE_MIN:
        return None
    iv_at = (s // 16 - 6) * 16
    iv = envelope[iv_at:iv_at + 16]
    ciphertext = envelope[:s - 96]
    if len(ciphertext) % 16 or len(iv) != 16:
        return None
    decryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
    try:
        padded = decryptor.update(ciphertext) + decryptor.finalize()
        unpadder = padding.PKCS7(128).unpadder()
        return unpadder.update(padded) + unpadder.finalize()
    except ValueError:
        return None


def envelope_not_for(data, right_key):
    """The envelope of `data` under a random key, chosen so that `right_key` cannot decipher it.
    The envelope has no check of its own besides its padding: about 1 in 256 envelopes made under
    another key decipher to some bytes."""
    while True:
        envelope = envelope_encrypt(data, secrets.token_bytes(32))
        if envelope_decrypt(envelope, right_key) is None:
            return envelope


def hex_element_decrypt(text, key):
    try:
        raw = bytes.fromhex(text)
    except ValueError:
        return None
    return envelope_decrypt(raw, key)



def _hex_bytes(text, size, what):
    try:
        raw = bytes.fromhex(text)
    except (TypeError, ValueError):
        raise ConfigError(f"{what} is not hexadecimal text")
    if len(raw) != size:
        raise ConfigError(f"{what} must hold {size} bytes ({2 * size} hex characters)")
    return raw


def _content(content_source, base_dir, what):
    """Bytes of a firmware file or a build: {"path"}, {"size", "seed"} or {"text"}."""
    if not isinstance(content_source, dict):
        raise ConfigError(f"{what}: expected an object")
    if "path" in content_source:
        path = os.path.join(base_dir, content_source["path"])
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError as e:
            raise ConfigError(f"{what}: cannot read {path}: {e.strerror}")
    if "text" in content_source:
        return str(content_source["text"]).encode("utf-8")
    if "size" in content_source:
        size = int(content_source["size"])
        if size < 0:
            raise ConfigError(f"{what}: negative size")
        return generated_bytes(size, content_source.get("seed", what))
    raise ConfigError(f"{what}: needs \"path\", \"size\" or \"text\"")


def generated_bytes(size, seed):
    """Deterministic bytes that look random (an AES-CTR key stream keyed by the seed): fast
    enough for files of many megabytes."""
    key = hashlib.sha256(str(seed).encode("utf-8")).digest()
    out = bytearray(size + 16)
    n = Cipher(algorithms.AES(key), modes.CTR(bytes(16))).encryptor().update_into(bytes(size), out)
    del out[n:]
    return out


def signed_message(build, data):
    """What a build's signature covers: its number, 4 bytes little-endian, then the file."""
    return struct.pack("<I", build) + bytes(data)


def _load_signing_key(path):
    with open(path, "rb") as f:
        raw = f.read()
    text = raw.strip()
    if len(text) == 64:
        try:
            return Ed25519PrivateKey.from_private_bytes(bytes.fromhex(text.decode("ascii")))
        except ValueError:
            pass
    key = serialization.load_pem_private_key(raw, password=None)
    if not isinstance(key, Ed25519PrivateKey):
        raise ConfigError(f"signing key {path} is not an Ed25519 key")
    return key


def _write_public_key(key, path):
    public = key.public_key()
    if path.endswith(".pem"):
        data = public.public_bytes(serialization.Encoding.PEM,
                                   serialization.PublicFormat.SubjectPublicKeyInfo)
    else:
        raw = public.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        data = (raw.hex() + "\n").encode("ascii")
    with open(path, "wb") as f:
        f.write(data)


class Build:
    def __init__(self, content_source, base_dir):
        if not isinstance(content_source, dict) or "revision" not in content_source:
            raise ConfigError("a build needs an object with \"revision\"")
        self.platform = str(content_source.get("platform", "l"))
        self.revision = int(content_source["revision"])
        what = f"build {self.platform}/{self.revision}"
        self.data = _content(content_source.get("file", {"size": 65536, "seed": what}), base_dir, what)
        self.md5 = hashlib.md5(self.data).hexdigest()
        self.time = str(content_source.get("time", "01.01.2024 00:00:00"))
        changelog = content_source.get("changelog", [])
        if isinstance(changelog, list):
            # Readers walk the object in key order, so keys are zero-padded to keep list order.
            changelog = {f"{i:04d}": entry for i, entry in enumerate(changelog)}
        self.changelog = changelog
        self.signature = _signature_mode(content_source.get("signature", "good"))
        # The build number the signature binds; another one replays a build under a new number.
        self.signed_as = int(content_source.get("signed_as", self.revision))
        self.download = content_source.get("download") or {}
        self.signatures = {}

    def describe(self):
        return {"platform": self.platform, "revision": self.revision, "md5": self.md5,
                "size": len(self.data)}


class Config:
    """The parsed configuration; `initial_behaviour` is the part that the control interface
    changes at run time (on a copy) and that a reset restores."""

    def __init__(self, raw, base_dir):
        inst = raw.get("installation")
        if not isinstance(inst, dict):
            raise ConfigError("\"installation\" with \"id\" and \"key\" is required")
        self.install_id = _hex_bytes(inst.get("id"), 8, "installation id")
        self.install_key = _hex_bytes(inst.get("key"), 32, "installation key")

        self.firmware = {}  # id -> bytes
        self.md5 = {}  # id -> md5 hex
        self.by_md5 = {}  # md5 hex -> bytes
        for fid, content_source in (raw.get("firmware") or {}).items():
            data = _content(content_source, base_dir, f"firmware {fid}")
            self.firmware[fid] = data
            self.md5[fid] = hashlib.md5(data).hexdigest()
            self.by_md5[self.md5[fid]] = data

        repo = raw.get("repo") or {}
        self.builds = [Build(b, base_dir) for b in repo.get("builds", [])]
        seen = set()
        for b in self.builds:
            if b.platform not in PLATFORMS:
                raise ConfigError(f"build {b.revision}: unknown platform \"{b.platform}\"")
            if (b.platform, b.revision) in seen:
                raise ConfigError(f"build {b.platform}/{b.revision} is given twice")
            seen.add((b.platform, b.revision))
        if repo.get("signing_key"):
            path = os.path.join(base_dir, repo["signing_key"])
            try:
                self.signing_key = _load_signing_key(path)
            except (OSError, ValueError) as e:
                raise ConfigError(f"cannot load signing key {path}: {e}")
        else:
            self.signing_key = Ed25519PrivateKey.generate()
        if repo.get("public_key_out"):
            _write_public_key(self.signing_key, os.path.join(base_dir, repo["public_key_out"]))
        other_key = Ed25519PrivateKey.generate()
        for b in self.builds:
            b.signatures = self._signatures(b.signed_as, b.data, other_key)

        self.initial_behaviour = {
            "devices": copy.deepcopy(raw.get("devices") or {}),
            "default_device": copy.deepcopy(raw.get("default_device")),
            "rpc": copy.deepcopy(raw.get("rpc") or {}),
            "repo": {"offer": repo.get("offer"), "check": copy.deepcopy(repo.get("check") or {}),
                     "builds": {(b.platform, b.revision): {"signature": b.signature,
                                                           "download": copy.deepcopy(b.download)}
                                for b in self.builds}},
        }
        for serial, device in self.initial_behaviour["devices"].items():
            self._check_device(serial, device)
        if self.initial_behaviour["default_device"] is not None:
            self._check_device("(default)", self.initial_behaviour["default_device"])

    def _signatures(self, build, data, other_key):
        altered = bytearray(data) or bytearray(1)
        altered[len(altered) // 2] ^= 0x01
        return {
            "good": self.signing_key.sign(signed_message(build, data)),
            "bad": self.signing_key.sign(signed_message(build, altered)),
            "wrong_key": other_key.sign(signed_message(build, data)),
        }

    def _check_device(self, serial, device):
        if not isinstance(device, dict):
            raise ConfigError(f"device {serial}: expected an object")
        if not isinstance(device.get("faults", {}), dict):
            raise ConfigError(f"device {serial}: \"faults\" must be an object")
        for entry in device.get("firmware", []):
            if not isinstance(entry, dict) or not ("file" in entry or "firmware" in entry):
                raise ConfigError(f"device {serial}: a firmware entry needs \"file\" or \"firmware\"")
            if "file" in entry and entry["file"] not in self.firmware:
                raise ConfigError(f"device {serial}: unknown firmware file \"{entry['file']}\"")

    def public_key_raw(self):
        return self.signing_key.public_key().public_bytes(serialization.Encoding.Raw,
                                                          serialization.PublicFormat.Raw)


class State:
    def __init__(self, config):
        self.config = config
        self.lock = threading.Lock()
        self.records = []
        self.seq = 0
        self.behaviour = copy.deepcopy(config.initial_behaviour)
        # Counts releases of silent answers; a request waits for a release after its record.
        self.releases = 0
        self.released = threading.Condition(self.lock)
        self.stopping = threading.Event()
        self.ready = {}  # (md5, session number as text) -> envelope enciphered in advance
        # Handlers of service requests whose answers have not yet begun their last write.
        self.open_service = set()

    def encipher(self, md5, nonce):
        """Enciphers a firmware file for one session number in advance; its answers are then
        sent from memory. Returns the envelope's size."""
        data = self.config.by_md5.get(md5)
        if data is None:
            raise ConfigError(f"no firmware under {md5}")
        envelope = envelope_encrypt(data, session_key(self.config.install_id, int(nonce)))
        with self.lock:
            self.ready[(md5, str(int(nonce)))] = envelope
        return len(envelope)

    def enciphered(self, md5, nonce):
        with self.lock:
            return self.ready.get((md5, nonce))

    def record(self, entry, arrived, read):
        """Keeps the entry; returns the release count the request's silence waits past and the
        record as kept, which answered() completes."""
        with self.lock:
            self.seq += 1
            kept = dict(entry, seq=self.seq, time=time.time(), arrived=arrived, read=read)
            self.records.append(kept)
            return self.releases, kept

    def open_service_request(self, handler):
        """Notes handler's service request as on the wire; returns how many are on the wire with
        it, itself included: those whose answers have not begun their last write and whose
        clients still hold their connections (a client that gave up on a request has closed it)."""
        with self.lock:
            others = sum(1 for h in self.open_service if h is not handler and h.client_connected())
            self.open_service.add(handler)
            return others + 1

    def close_service_request(self, handler):
        with self.lock:
            self.open_service.discard(handler)

    def answered(self, kept, last_write=None):
        """Notes on a kept record when its answer (or the end of the connection) was written:
        last_write, the moment its last bytes went to the socket, when known."""
        with self.lock:
            kept["answered"] = last_write if last_write is not None else time.time()

    def wait_for_release(self, releases):
        with self.lock:
            while self.releases == releases and not self.stopping.is_set():
                self.released.wait(0.2)

    def release_silent(self):
        with self.lock:
            self.releases += 1
            self.released.notify_all()

    def reset(self):
        with self.lock:
            self.behaviour = copy.deepcopy(self.config.initial_behaviour)
            self.records = []
        self.release_silent()

    def device(self, serial):
        with self.lock:
            devices = self.behaviour["devices"]
            found = devices.get(serial, self.behaviour["default_device"])
            return copy.deepcopy(found)


def _fault_for(device, kind):
    faults = (device or {}).get("faults") or {}
    return faults.get(kind) or faults.get("any") or {}



class _StampedReader(io.RawIOBase):
    """The connection's bytes with the kernel's receive time of the latest read, so that a
    request's arrival is the moment it reached servicesim's socket, not the later moment
    servicesim's thread got to run and read it (under load the two lie milliseconds apart, and
    the gap is servicesim's, not its client's). Owns the connection's reader it replaces."""

    received = None

    def __init__(self, replaced, sock):
        super().__init__()
        self._replaced = replaced
        self._sock = sock

    def readable(self):
        return True

    def readinto(self, b):
        n, ancillary, _flags, _address = self._sock.recvmsg_into([b], socket.CMSG_SPACE(16))
        for level, kind, data in ancillary:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(data) >= 16:
                seconds, nanoseconds = struct.unpack("qq", data[:16])
                self.received = seconds + nanoseconds / 1e9
        return n

    def close(self):
        if not self.closed:
            self._replaced.close()
        super().close()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "servicesim"
    sys_version = ""
    _releases = 0

    @property
    def state(self):
        return self.server.state

    def setup(self):
        super().setup()
        # Small answers go out as headers plus body; without this the second write can wait
        # for the peer's delayed acknowledgement.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._stamped = _StampedReader(self.rfile.detach(), self.connection)
        self.rfile = io.BufferedReader(self._stamped)

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("servicesim: " + (fmt % args) + "\n")


    def _send(self, status, body, content_type, fault=None):
        self._send_chunks(status, [body], len(body), content_type, fault)

    def _send_chunks(self, status, chunks, length, content_type, fault=None):
        fault = fault or {}
        if fault.get("short") is not None:
            length = min(length, int(fault["short"]))
            chunks = _cut(chunks, length)
        limit = fault.get("truncate_at")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(length))
        if limit is not None:
            chunks = _cut(chunks, int(limit))
        if length == 0:
            self._answer_ends()
        self.end_headers()
        drip_ms = fault.get("drip_ms")
        sent = 0
        try:
            # A piece may be a view of a buffer that the next one reuses: each is written before
            # the next is asked for, and the last is known by the length.
            for piece in chunks:
                last = sent + len(piece) >= length
                if drip_ms:
                    if self._drip(piece, int(drip_ms), last):
                        return
                else:
                    if last:
                        self._answer_ends()
                    # Before the write: loopback hands the bytes to the client within it, and
                    # servicesim's thread may lose its CPU before it could note the time after.
                    self._last_write = time.time()
                    self.wfile.write(piece)
                sent += len(piece)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
            return
        if limit is not None and int(limit) < length:
            self._drop()

    def _answer_ends(self):
        """The next write ends the answer: from then on the client may have it whole and send its
        next request, so this one is no longer on the wire."""
        self.state.close_service_request(self)

    def client_connected(self):
        """Whether the client still holds the connection (it may be gone while an answer waits)."""
        try:
            return self.connection.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) != b""
        except BlockingIOError:
            return True
        except OSError:
            return False

    def _drip(self, piece, interval_ms, last=False):
        """Sends piece one byte at a time, interval_ms apart; True when servicesim stops meanwhile.
        last: the piece ends the answer."""
        for i in range(len(piece)):
            if last and i == len(piece) - 1:
                self._answer_ends()
            self.wfile.write(bytes(piece[i:i + 1]))
            self.wfile.flush()
            if self.state.stopping.wait(interval_ms / 1000.0):
                self._drop()
                return True
        return False

    def _flood(self, fault):
        """Answers HTTP 200 with `flood` filler bytes under the Content-Length `announce` (default
        the filler's size). Without a length (null) the connection is closed after the filler,
        which ends the body; with a length above the filler's size it is held until a release,
        as a peer that never finishes. With `chunked` the filler goes out in chunks under no
        length and ends with the last chunk. A `flood` of -1 never ends: filler is sent until the
        client goes away or servicesim stops."""
        size = int(fault["flood"])
        endless = size < 0
        chunked = bool(fault.get("chunked"))
        announce = None if chunked or endless else fault.get("announce", size)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif announce is None:
            self.send_header("Connection", "close")
        else:
            self.send_header("Content-Length", str(int(announce)))
        self.end_headers()
        filler = b"x" * CHUNK
        framed = b"%x\r\n" % CHUNK + filler + b"\r\n"
        try:
            sent = 0
            while (endless or sent < size) and not self.state.stopping.is_set():
                piece = CHUNK if endless else min(CHUNK, size - sent)
                if not endless and not chunked and sent + piece == size and announce == size:
                    self._answer_ends()
                if chunked:
                    self.wfile.write(framed if piece == CHUNK else b"%x\r\n" % piece + filler[:piece] + b"\r\n")
                else:
                    self.wfile.write(filler[:piece])
                sent += piece
            if chunked and not endless:
                self._answer_ends()
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
            return
        if endless:
            self._drop()
            return
        if announce is not None and int(announce) > size:
            self.state.wait_for_release(self._releases)
        if not chunked and (announce is None or int(announce) != size):
            self._drop()

    def _drop(self):
        """Ends the connection at once, without (the rest of) an answer."""
        self._answer_ends()
        self.close_connection = True
        try:
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def _record(self, entry):
        if entry.get("kind") in SERVICE_KINDS:
            entry["concurrent"] = self.state.open_service_request(self)
        self._releases, self._kept = self.state.record(entry, self._arrived, self._read)

    def _apply_fault(self, fault):
        """Plays the parts of a fault that replace the answer; True when the answer is done."""
        if fault.get("delay_ms"):
            if self.state.stopping.wait(int(fault["delay_ms"]) / 1000.0):
                self._drop()
                return True
        if fault.get("silent"):
            self.state.wait_for_release(self._releases)
            self._drop()
            return True
        if fault.get("hold"):
            self.state.wait_for_release(self._releases)
            if self.state.stopping.is_set():
                self._drop()
                return True
        if fault.get("drop"):
            self._drop()
            return True
        if fault.get("flood") is not None:
            self._flood(fault)
            return True
        if fault.get("http_status"):
            body = str(fault.get("body", "error")).encode("utf-8")
            self._send(int(fault["http_status"]), body, "text/plain")
            return True
        if "body" in fault:
            self._send(200, str(fault["body"]).encode("utf-8"), "text/plain")
            return True
        return False

    def _read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""


    def parse_request(self):
        # The request line has just been read. It arrived when the kernel received it (the read
        # that ended it); servicesim read it now. A client's own time between an answer and its
        # next request ends at the first, servicesim's own time starts there.
        self._read = time.time()
        self._last_write = None
        received = self._stamped.received if self._stamped is not None else None
        self._arrived = received if received is not None and received <= self._read else self._read
        self._kept = None
        return super().parse_request()

    def do_GET(self):
        self._dispatch()

    def do_POST(self):
        self._dispatch()

    def _dispatch(self):
        body = self._read_body()
        path = urllib.parse.urlsplit(self.path).path
        parts = [p for p in path.split("/") if p]
        head = parts[0] if parts else ""
        try:
            if head == "_control":
                self._control(parts[1:], body)
            elif head == "_plain" and self.command == "GET":
                self._plain(parts[1:])
            elif head == "inrpcapi":
                self._rpc(body)
            elif head == "repo" and self.command == "GET":
                self._repo(parts[1:])
            elif head in SERVICE_KINDS and self.command == "GET":
                self._service(head, parts[1:])
            else:
                self._send(404, b"not found", "text/plain")
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        self._answer_ends()
        if self._kept is not None:
            self.state.answered(self._kept, self._last_write)


    def _service(self, kind, elements):
        cfg = self.state.config
        entry = {"kind": kind, "path": self.path}
        wanted = 3 if kind in ("update", "file") else 2
        if len(elements) != wanted:
            return self._service_error(entry, "E:1", "wrong number of path elements")

        token = hex_element_decrypt(elements[0], cfg.install_key)
        if token is None:
            return self._service_error(entry, "E:6", "token does not decipher")
        try:
            text = token.decode("latin-1")
            h, sep, number = text.rpartition(SESSION_SEPARATOR)
            nonce = int(number) if sep and number.isdigit() else -1
        except ValueError:
            nonce = -1
        if nonce < 0 or h != cfg.install_id.hex():
            return self._service_error(entry, "E:6", "token is not this installation's")
        entry["installation"] = h
        # As text: JSON readers that hold numbers as doubles would round a 64-bit value.
        entry["nonce"] = str(nonce)

        serial = hex_element_decrypt(elements[1], key_a(cfg.install_id))
        if serial is None:
            return self._service_error(entry, "E:2", "serial does not decipher")
        entry["serial"] = serial.decode("latin-1")

        if kind == "update":
            described = hex_element_decrypt(elements[2], key_c(cfg.install_id))
            if described is None:
                return self._service_error(entry, "E:2", "device description does not decipher")
            entry["device"] = _device_description(described)
        elif kind == "file":
            version = hex_element_decrypt(elements[2], key_b(cfg.install_id))
            if version is None:
                return self._service_error(entry, "E:2", "version does not decipher")
            entry["version"] = version.decode("latin-1")

        device = self.state.device(entry["serial"])
        if device is None:
            return self._service_error(entry, "E:9", "device not registered")
        fault = _fault_for(device, kind)
        entry["fault"] = fault
        wrong_key = bool(fault.get("wrong_key"))

        if kind == "update":
            answer = device.get("answer")
            if answer is None:
                answer = self._update_answer(device)
            entry["answer"] = answer
            self._record(entry)
            if self._apply_fault(fault):
                return
            plain = json.dumps(answer).encode("utf-8")
            key = key_b(cfg.install_id)
            sealed = envelope_not_for(plain, key) if wrong_key else envelope_encrypt(plain, key)
            self._send_chunks(200, [sealed.hex().encode("ascii")], 2 * envelope_size(len(plain)), "text/plain", fault)
        elif kind == "file":
            data = cfg.by_md5.get(entry["version"])
            if data is None:
                return self._service_error(entry, "E:12", "no firmware under that name", fault)
            entry["size"] = len(data)
            self._record(entry)
            if self._apply_fault(fault):
                return
            key = session_key(cfg.install_id, nonce)
            ready = envelope_not_for(data, key) if wrong_key else self.state.enciphered(entry["version"], str(nonce))
            if ready is not None:
                view = memoryview(ready)
                self._send_chunks(200, (view[i:i + CHUNK] for i in range(0, len(view), CHUNK)),
                                  len(view), "application/octet-stream", fault)
                return
            self._send_chunks(200, envelope_chunks(data, key), envelope_size(len(data)),
                              "application/octet-stream", fault)
        else:
            text = str(device.get("confirm_text", "OK")).encode("latin-1")
            entry["answer"] = text.decode("latin-1")
            self._record(entry)
            if self._apply_fault(fault):
                return
            key = key_a(cfg.install_id)
            sealed = envelope_not_for(text, key) if wrong_key else envelope_encrypt(text, key)
            self._send_chunks(200, [sealed.hex().encode("ascii")], 2 * envelope_size(len(text)), "text/plain", fault)

    def _service_error(self, entry, code, reason, fault=None):
        entry = dict(entry, error=code, reason=reason)
        self._record(entry)
        if fault and self._apply_fault(fault):
            return
        self._send(200, code.encode("ascii"), "text/plain")

    def _update_answer(self, device):
        cfg = self.state.config
        status = device.get("status", "no_binding")
        updates = []
        if status == "pending":
            for item in device.get("firmware", []):
                name = item.get("firmware")
                if name is None:
                    name = cfg.md5[item["file"]]
                updates.append({"firmware": name, "type": item.get("type", 1),
                                "sdk_type": item.get("sdk_type", "legacy")})
        return {"resp": status, "updates": updates}


    def _plain(self, parts):
        if len(parts) == 2:
            data = self.state.enciphered(parts[0], parts[1])
        else:
            data = self.state.config.by_md5.get(parts[0] if len(parts) == 1 else "")
        self._record({"kind": "plain", "path": self.path, "found": data is not None})
        if data is None:
            return self._send(404, b"not found", "text/plain")
        view = memoryview(data)
        self._send_chunks(200, (view[i:i + CHUNK] for i in range(0, len(view), CHUNK)),
                          len(view), "application/octet-stream")


    def _rpc(self, body):
        entry = {"kind": "rpc", "path": self.path, "http_method": self.command,
                 "content_type": self.headers.get("Content-Type", "")}
        try:
            request = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            request = None
        if not isinstance(request, dict):
            entry["error"] = "parse error"
            entry["body"] = body.decode("utf-8", "replace")
            self._record(entry)
            return self._send_json({"jsonrpc": "2.0", "id": None,
                                    "error": {"code": -32700, "message": "Parse error"}})
        method = request.get("method")
        params = request.get("params", [])
        entry.update(method=method, params=params, id=request.get("id"),
                     jsonrpc=request.get("jsonrpc"))
        self._record(entry)
        with self.state.lock:
            content_source = copy.deepcopy(self.state.behaviour["rpc"].get(method))
        if content_source is None:
            content_source = _default_rpc_answer(method, params)
        if self._apply_fault(content_source):
            return
        reply = {"jsonrpc": "2.0", "id": request.get("id")}
        if "error" in content_source:
            reply["error"] = content_source["error"]
        else:
            reply["result"] = content_source.get("result")
        self._send_json(reply, fault=content_source)

    def _send_json(self, value, status=200, fault=None):
        self._send(status, json.dumps(value).encode("utf-8"), "application/json", fault)


    def _repo(self, parts):
        if len(parts) != 3 or parts[0] not in ("check", "file"):
            self._record({"kind": "repo", "path": self.path, "error": "unknown request"})
            return self._send(404, b"not found", "text/plain")
        what, platform, revision = parts
        try:
            revision = int(revision)
        except ValueError:
            revision = None
        entry = {"kind": "check" if what == "check" else "download", "path": self.path,
                 "platform": platform, "revision": revision}
        with self.state.lock:
            repo = copy.deepcopy(self.state.behaviour["repo"])
        builds = [b for b in self.state.config.builds if b.platform == platform]
        if what == "check":
            chosen = _offered_build(builds, repo["offer"], revision)
            entry["offered"] = chosen.revision if chosen else None
            self._record(entry)
            if self._apply_fault(repo["check"]):
                return
            if chosen is None:
                return self._send(200, b"{}", "application/json", repo["check"])
            answer = {"latest": chosen.revision, "time": chosen.time, "changelog": chosen.changelog}
            mode = repo["builds"][(chosen.platform, chosen.revision)]["signature"]
            if mode == "malformed":
                answer["signature"] = "#not base64#"
            elif mode in chosen.signatures:
                answer["signature"] = base64.b64encode(chosen.signatures[mode]).decode("ascii")
            return self._send_json(answer, fault=repo["check"])

        build = next((b for b in builds if b.revision == revision), None)
        entry["found"] = build is not None
        self._record(entry)
        if build is None:
            return self._send(404, b"not found", "text/plain")
        fault = repo["builds"][(build.platform, build.revision)]["download"] or {}
        if self._apply_fault(fault):
            return
        view = memoryview(build.data)
        self._send_chunks(200, (view[i:i + CHUNK] for i in range(0, len(view), CHUNK)),
                          len(view), "application/octet-stream", fault)


    def _control(self, parts, body):
        op = "/".join(parts)
        try:
            request = json.loads(body.decode("utf-8")) if body else {}
        except (UnicodeDecodeError, ValueError):
            return self._send_json({"ok": False, "error": "body is not JSON"}, 400)
        try:
            answer = self._control_op(op, request)
        except (ConfigError, KeyError, TypeError, ValueError) as e:
            return self._send_json({"ok": False, "error": str(e)}, 400)
        if answer is None:
            return self._send_json({"ok": False, "error": f"unknown control request {op}"}, 404)
        self._send_json(dict({"ok": True}, **answer))
        if op == "stop":
            threading.Thread(target=self.server.stop, daemon=True).start()

    def _control_op(self, op, request):
        state = self.state
        cfg = state.config
        if op == "info":
            with state.lock:
                modes = copy.deepcopy(state.behaviour["repo"]["builds"])
            return {
                "port": self.server.server_address[1],
                "installation": cfg.install_id.hex(),
                "firmware": {fid: {"md5": cfg.md5[fid], "size": len(d)}
                             for fid, d in cfg.firmware.items()},
                "builds": [dict(b.describe(), **modes[(b.platform, b.revision)]) for b in cfg.builds],
                "public_key": cfg.public_key_raw().hex(),
            }
        if op == "encipher":
            md5 = cfg.md5.get(str(request["firmware"]), str(request["firmware"]))
            return {"md5": md5, "size": state.encipher(md5, str(request["nonce"]))}
        if op == "requests":
            with state.lock:
                # Copies: a record still being answered gains its "answered" meanwhile.
                return {"requests": [dict(r) for r in state.records]}
        if op == "requests/clear":
            with state.lock:
                state.records = []
            return {}
        if op == "reset":
            state.reset()
            return {}
        if op == "release":
            state.release_silent()
            return {}
        if op == "stop":
            return {}
        if op == "device":
            serial = str(request["serial"])
            behaviour = request.get("behaviour")
            if behaviour is not None:
                cfg._check_device(serial, behaviour)
            with state.lock:
                if behaviour is None:
                    state.behaviour["devices"].pop(serial, None)
                else:
                    state.behaviour["devices"][serial] = behaviour
            return {}
        if op == "default_device":
            behaviour = request.get("behaviour")
            if behaviour is not None:
                cfg._check_device("(default)", behaviour)
            with state.lock:
                state.behaviour["default_device"] = behaviour
            return {}
        if op == "rpc":
            method = str(request["method"])
            with state.lock:
                if request.get("answer") is None:
                    state.behaviour["rpc"].pop(method, None)
                else:
                    state.behaviour["rpc"][method] = request["answer"]
            return {}
        if op == "repo":
            with state.lock:
                repo = state.behaviour["repo"]
                if "offer" in request:
                    repo["offer"] = request["offer"]
                if "check" in request:
                    repo["check"] = request["check"] or {}
            return {}
        if op == "build":
            key = (str(request.get("platform", "l")), int(request["revision"]))
            with state.lock:
                build = state.behaviour["repo"]["builds"].get(key)
                if build is None:
                    raise ConfigError(f"no build {key[0]}/{key[1]}")
                if "signature" in request:
                    build["signature"] = _signature_mode(request["signature"])
                if "download" in request:
                    build["download"] = request["download"] or {}
            return {}
        return None


def _signature_mode(mode):
    if mode not in SIGNATURE_MODES:
        raise ConfigError(f"signature mode must be one of {', '.join(SIGNATURE_MODES)}")
    return mode


def _cut(chunks, limit):
    sent = 0
    for piece in chunks:
        if sent >= limit:
            return
        piece = piece[:limit - sent]
        sent += len(piece)
        yield piece


def _device_description(raw):
    if not raw:
        return ""
    text = raw.decode("utf-8", "replace")
    try:
        return json.loads(text)
    except ValueError:
        return text


def _offered_build(builds, offer, revision):
    if offer is not None:
        return next((b for b in builds if b.revision == int(offer)), None)
    newer = [b for b in builds if revision is not None and b.revision > revision]
    return max(newer, key=lambda b: b.revision) if newer else None


def _default_rpc_answer(method, params):
    if method == "register_new_device":
        return {"result": True}
    if method == "register_cloud_mac":
        params = params if isinstance(params, list) else []
        return {"result": {
            "result": True,
            "date": time.strftime("%Y-%m-%d %H:%M:%S"),
            "operator_mac": params[2] if len(params) > 2 else "",
            "operator_ip": params[3] if len(params) > 3 else "",
        }}
    return {"error": {"code": -32601, "message": "Method not found"}}


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, port, state, verbose):
        self.state = state
        self.verbose = verbose
        super().__init__(("127.0.0.1", port), Handler)

    def server_bind(self):
        # On the listening socket, so that the kernel stamps a connection's first bytes too,
        # which may come before its handler runs; accepted sockets inherit the option.
        try:
            self.socket.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        except OSError:
            pass
        super().server_bind()

    def stop(self):
        self.state.stopping.set()
        self.shutdown()


def main(argv=None):
    parser = argparse.ArgumentParser(description="Simulated update service, JSON-RPC endpoint "
                                                 "and update repository on 127.0.0.1.")
    parser.add_argument("--config", required=True, help="configuration file (JSON)")
    parser.add_argument("--port", type=int, default=None, help="port on 127.0.0.1 (0: any)")
    parser.add_argument("--watch-stdin", action="store_true",
                        help="exit when standard input reaches its end (the parent went away)")
    parser.add_argument("--verbose", action="store_true", help="log every request on stderr")
    args = parser.parse_args(argv)

    try:
        with open(args.config, "rb") as f:
            raw = json.loads(f.read().decode("utf-8"))
        if not isinstance(raw, dict):
            raise ConfigError("the configuration must be a JSON object")
        config = Config(raw, os.path.dirname(os.path.abspath(args.config)))
    except (OSError, ValueError, ConfigError) as e:
        sys.stderr.write(f"servicesim: {e}\n")
        return 2
    except (AttributeError, KeyError, TypeError) as e:
        sys.stderr.write(f"servicesim: malformed configuration ({type(e).__name__}: {e})\n")
        return 2

    port = args.port if args.port is not None else int(raw.get("port", 0))
    try:
        server = Server(port, State(config), args.verbose)
    except OSError as e:
        sys.stderr.write(f"servicesim: cannot listen on 127.0.0.1:{port}: {e.strerror}\n")
        return 2

    def stop_on_signal(_signum, _frame):
        threading.Thread(target=server.stop, daemon=True).start()

    signal.signal(signal.SIGTERM, stop_on_signal)
    signal.signal(signal.SIGINT, stop_on_signal)
    if args.watch_stdin:
        def watch():
            while sys.stdin.buffer.read(4096):
                pass
            server.stop()
        threading.Thread(target=watch, daemon=True).start()

    sys.stdout.write(f"listening 127.0.0.1:{server.server_address[1]}\n")
    sys.stdout.flush()
    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        server.state.stopping.set()
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
