#!/usr/bin/env python3
"""Self-test of tools/servicesim: starts it on 127.0.0.1 and talks to it as the tool's clients
do, with envelope and key code of its own, so a fault in the simulator's crypto shows here."""

import base64
import hashlib
import http.client
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

HERE = os.path.dirname(os.path.abspath(__file__))
SERVICESIM = os.path.join(HERE, "..", "..", "tools", "servicesim", "servicesim.py")

INSTALL_ID = bytes.fromhex("0123456789abcdef")
INSTALL_KEY = bytes(range(32))
NONCE = 18446744073709551557  # near 2^64, to catch a signed or 32-bit reading


def seal(data, key):
    iv = os.urandom(16)
    padder = padding.PKCS7(128).padder()
    padded = padder.update(data) + padder.finalize()
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return enc.update(padded) + enc.finalize() + iv + os.urandom(80)


def unseal(envelope, key):
    assert len(envelope) >= 112 and len(envelope) % 16 == 0, len(envelope)
    ciphertext, iv = envelope[:-96], envelope[-96:-80]
    dec = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
    padded = dec.update(ciphertext) + dec.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    return unpadder.update(padded) + unpadder.finalize()


def sealed_against(data, key, other):
    """Sealed with key, such that deciphering with other finds no valid padding. The envelope has no
    check of its own, so about 1 in 256 envelopes of another key deciphers to some bytes."""
    while True:
        envelope = seal(data, key)
        try:
            unseal(envelope, other)
        except ValueError:
            return envelope


def derive(tail_of_hex):
    h = INSTALL_ID.hex()
    return hashlib.sha256((h + tail_of_hex(h)).encode("latin-1")).digest()


KEY_A = derive(lambda h: h[1:7])
KEY_B = derive(lambda h: h[2:6])
KEY_C = derive(lambda h: h[3:5])
SESSION_KEY = hashlib.sha256(f"{INSTALL_ID.hex()}:{NONCE}".encode("latin-1")).digest()


def token(text=None, key=INSTALL_KEY):
    text = text if text is not None else f"{INSTALL_ID.hex()}:{NONCE}"
    return seal(text.encode("latin-1"), key).hex()


def device_json(version="V1.00.R01.00000001.10"):
    return json.dumps({"version": 3, "app": {"hash": "d41d8cd98f00b204e9800998ecf8427e"},
                       "device": {"type": 1, "hardware": "HW-A", "version": version,
                                  "build_date": "2021-06-01 12:00:00", "mac": "00:12:00:00:00:01",
                                  "address": "127.0.0.1", "port": 34567},
                       "request": {"flags": 0}}, indent=4).encode("utf-8")


def update_path(serial, description=None):
    description = device_json() if description is None else description
    return "/update/%s/%s/%s/" % (token(), seal(serial.encode("latin-1"), KEY_A).hex(),
                                  seal(description, KEY_C).hex())


def file_path(serial, version):
    return "/file/%s/%s/%s" % (token(), seal(serial.encode("latin-1"), KEY_A).hex(),
                               seal(version.encode("latin-1"), KEY_B).hex())


def confirm_path(serial):
    return "/confirm/%s/%s/" % (token(), seal(serial.encode("latin-1"), KEY_A).hex())


class ServicesimTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.fw_file = os.urandom(70000)
        with open(os.path.join(cls.dir.name, "fw_b.bin"), "wb") as f:
            f.write(cls.fw_file)
        config = {
            "installation": {"id": INSTALL_ID.hex(), "key": INSTALL_KEY.hex()},
            # fw_c: an answer of several pieces (servicesim enciphers 1 MiB a piece).
            "firmware": {"fw_a": {"size": 1 << 20, "seed": 3}, "fw_b": {"path": "fw_b.bin"},
                         "fw_c": {"size": (3 << 20) + 5, "seed": 4}},
            "devices": {
                "SN-PENDING": {"status": "pending", "firmware": [
                    {"file": "fw_a", "type": 2, "sdk_type": "ulvar"}, {"file": "fw_b"}]},
                "SN-UPDATED": {"status": "updated"},
                "SN-NOBIND": {"status": "no_binding"},
                "SN-DENIED": {"status": "denied"},
                "SN-ERROR": {"status": "pending", "faults": {"update": {"body": "E:11"}}},
                "SN-HTTP": {"status": "pending", "faults": {"any": {"http_status": 503}}},
                "SN-DROP": {"status": "pending", "faults": {"update": {"drop": True}}},
                "SN-CUT": {"status": "pending", "faults": {"file": {"truncate_at": 1000}}},
                "SN-NOCONFIRM": {"status": "pending", "confirm_text": "NO"},
            },
            "repo": {
                "public_key_out": "repo_key.hex",
                "builds": [
                    {"platform": "l", "revision": 1970, "time": "02.03.2024 10:20:30",
                     "file": {"size": 60000, "seed": 1},
                     "changelog": [{"message": "faster", "important": True, "since_rev": 1965}]},
                    {"platform": "l", "revision": 1950, "file": {"size": 52000}},
                    {"platform": "w64", "revision": 1980, "file": {"size": 52000}},
                    {"platform": "w64", "revision": 1975, "file": {"size": 52000}, "signed_as": 1950},
                ],
            },
        }
        path = os.path.join(cls.dir.name, "config.json")
        with open(path, "w") as f:
            json.dump(config, f)
        cls.proc = subprocess.Popen([sys.executable, SERVICESIM, "--config", path, "--port", "0",
                                     "--watch-stdin"],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = cls.proc.stdout.readline().split()
        assert line and line[0] == "listening", line
        host, port = line[1].rsplit(":", 1)
        assert host == "127.0.0.1"
        cls.port = int(port)
        with open(os.path.join(cls.dir.name, "repo_key.hex")) as f:
            cls.public_key = Ed25519PublicKey.from_public_bytes(bytes.fromhex(f.read().strip()))
        cls.info = cls.control("info")

    @classmethod
    def tearDownClass(cls):
        cls.proc.stdin.close()  # --watch-stdin: the simulator ends with its standard input
        cls.proc.wait(timeout=60)
        cls.proc.stdout.close()
        cls.dir.cleanup()

    def setUp(self):
        self.control("reset")

    @classmethod
    def request(cls, path, method="GET", body=None, headers=None, timeout=60):
        conn = http.client.HTTPConnection("127.0.0.1", cls.port, timeout=timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            reply = conn.getresponse()
            return reply.status, reply.read()
        finally:
            conn.close()

    @classmethod
    def control(cls, op, body=None):
        status, data = cls.request("/_control/" + op, "POST", json.dumps(body or {}))
        answer = json.loads(data)
        assert status == 200 and answer["ok"], (op, answer)
        return answer

    def wait_for_requests(self, count):
        """The simulator's records once it has recorded count requests, waiting up to 60 s."""
        deadline = time.monotonic() + 60
        while len(records := self.control("requests")["requests"]) < count:
            if time.monotonic() > deadline:
                self.fail(f"{len(records)} request(s) recorded in 60 s, not {count}")
            time.sleep(0.01)
        return records

    def md5_of(self, fid):
        return self.info["firmware"][fid]["md5"]

    def update(self, serial, description=None):
        status, body = self.request(update_path(serial, description))
        self.assertEqual(status, 200)
        self.assertGreater(len(body), 15)
        return json.loads(unseal(bytes.fromhex(body.decode("ascii")), KEY_B))

    def test_update_query_answers_each_status(self):
        cases = [
            ("SN-PENDING", {"resp": "pending", "updates": [
                {"firmware": self.md5_of("fw_a"), "type": 2, "sdk_type": "ulvar"},
                {"firmware": self.md5_of("fw_b"), "type": 1, "sdk_type": "legacy"}]}),
            ("SN-UPDATED", {"resp": "updated", "updates": []}),
            ("SN-NOBIND", {"resp": "no_binding", "updates": []}),
            ("SN-DENIED", {"resp": "denied", "updates": []}),
        ]
        for serial, expected in cases:
            with self.subTest(serial=serial):
                self.assertEqual(self.update(serial), expected)
        self.assertEqual(self.md5_of("fw_b"), hashlib.md5(self.fw_file).hexdigest())

    def test_update_query_is_recorded_with_its_decoded_elements(self):
        self.update("SN-PENDING")
        self.update("SN-UPDATED", description=b"")  # a device of another kind sends nothing
        records = self.control("requests")["requests"]
        self.assertEqual([r["kind"] for r in records], ["update", "update"])
        first, second = records
        self.assertEqual(first["serial"], "SN-PENDING")
        self.assertEqual(first["nonce"], str(NONCE))
        self.assertEqual(first["installation"], INSTALL_ID.hex())
        self.assertEqual(first["device"]["device"]["version"], "V1.00.R01.00000001.10")
        self.assertEqual(first["answer"]["resp"], "pending")
        self.assertEqual(second["device"], "")

    def test_records_note_when_a_request_arrived_and_when_its_answer_was_written(self):
        self.control("device", {"serial": "SN-SLOW", "behaviour": {
            "status": "updated", "faults": {"update": {"delay_ms": 50}}}})
        before = time.time()
        self.update("SN-SLOW")
        self.update("SN-PENDING")
        slow, quick = self.control("requests")["requests"]
        for r in (slow, quick):
            self.assertLessEqual(before, r["arrived"])
            self.assertLessEqual(r["arrived"], r["time"])
            self.assertLessEqual(r["time"], r["answered"])
        # The held answer is written after its hold.
        self.assertGreaterEqual(slow["answered"] - slow["arrived"], 0.05)

    def test_a_request_arrives_when_its_bytes_do_not_when_servicesim_gets_to_read_it(self):
        # Two queries in one write: the second waits in the socket while the first is held.
        self.control("device", {"serial": "SN-SLOW", "behaviour": {
            "status": "updated", "faults": {"update": {"delay_ms": 100}}}})
        both = b"".join(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path.encode("ascii")
                        for path in (update_path("SN-SLOW"), update_path("SN-PENDING")))
        with socket.create_connection(("127.0.0.1", self.port), timeout=60) as conn:
            conn.sendall(both)
            answers = conn.makefile("rb")
            for _ in range(2):
                length = 0
                for line in iter(answers.readline, b"\r\n"):
                    name, _, value = line.decode("latin-1").partition(":")
                    if name.lower() == "content-length":
                        length = int(value)
                self.assertGreater(len(answers.read(length)), 15)
        slow, quick = self.control("requests")["requests"]
        self.assertLess(quick["arrived"], slow["answered"])
        self.assertGreaterEqual(quick["read"], slow["answered"])
        for r in (slow, quick):
            self.assertLessEqual(r["arrived"], r["read"])

    def test_records_count_the_service_requests_on_the_wire_with_each(self):
        self.control("device", {"serial": "SN-SILENT", "behaviour": {
            "status": "updated", "faults": {"update": {"silent": True}}}})
        # One after another: each alone on the wire.
        self.update("SN-PENDING")
        self.update("SN-UPDATED")
        # Beside one that waits for its answer: two.
        waiting = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        waiting.request("GET", update_path("SN-SILENT"))
        self.wait_for_requests(3)
        status, _ = self.request(confirm_path("SN-PENDING"))
        self.assertEqual(status, 200)
        # A request its client gave up on is no longer on the wire.
        waiting.close()
        self.update("SN-DENIED")
        records = self.control("requests")["requests"]
        self.assertEqual([r["concurrent"] for r in records], [1, 1, 1, 2, 1])

    def test_bad_requests_get_short_error_bodies(self):
        serial_el = seal(b"SN-PENDING", KEY_A).hex()
        desc_el = seal(device_json(), KEY_C).hex()
        other_installation = token(f"{'ff' * 8}:{NONCE}")
        cases = [
            ("/update/%s/%s/" % (token(), serial_el), b"E:1"),
            ("/update/%s/%s/%s/" % (token(key=os.urandom(32)), serial_el, desc_el), b"E:6"),
            ("/update/%s/%s/%s/" % (other_installation, serial_el, desc_el), b"E:6"),
            ("/update/%s/%s/%s/" % (token(), sealed_against(b"SN-PENDING", KEY_B, KEY_A).hex(), desc_el), b"E:2"),
            ("/update/%s/zz/%s/" % (token(), desc_el), b"E:2"),
            (update_path("SN-UNKNOWN"), b"E:9"),
            (update_path("SN-ERROR"), b"E:11"),
            (file_path("SN-PENDING", "0" * 32), b"E:12"),
        ]
        for path, expected in cases:
            with self.subTest(expected=expected, path=path[:40]):
                self.assertEqual(self.request(path), (200, expected))

    def test_configured_http_status_and_dropped_answer(self):
        self.assertEqual(self.request(confirm_path("SN-HTTP"))[0], 503)
        with self.assertRaises((http.client.HTTPException, ConnectionError)):
            self.request(update_path("SN-DROP"))

    def test_file_answer_is_an_envelope_under_the_session_key(self):
        for fid in ("fw_a", "fw_c", "fw_b"):
            with self.subTest(fid=fid):
                status, body = self.request(file_path("SN-PENDING", self.md5_of(fid)))
                self.assertEqual(status, 200)
                self.assertEqual(hashlib.md5(unseal(body, SESSION_KEY)).hexdigest(), self.md5_of(fid))
        record = self.control("requests")["requests"][-1]
        self.assertEqual((record["kind"], record["version"]), ("file", self.md5_of("fw_b")))

    def test_truncated_file_answer_closes_early(self):
        with self.assertRaises(http.client.IncompleteRead):
            self.request(file_path("SN-CUT", self.md5_of("fw_a")))

    def test_file_enciphered_in_advance_is_served_for_its_session(self):
        md5 = self.md5_of("fw_b")
        self.assertEqual(self.request("/_plain/%s/%d" % (md5, NONCE))[0], 404)
        size = self.control("encipher", {"firmware": "fw_b", "nonce": str(NONCE)})["size"]
        status, ready = self.request("/_plain/%s/%d" % (md5, NONCE))
        self.assertEqual((status, len(ready)), (200, size))
        self.assertEqual(unseal(ready, SESSION_KEY), self.fw_file)
        status, body = self.request(file_path("SN-PENDING", md5))
        self.assertEqual((status, body), (200, ready))

    def test_plain_download_serves_the_same_bytes(self):
        status, body = self.request("/_plain/" + self.md5_of("fw_b"))
        self.assertEqual((status, body), (200, self.fw_file))
        self.assertEqual(self.request("/_plain/" + "0" * 32)[0], 404)

    def test_confirmation_answers_the_configured_text(self):
        for serial, expected in (("SN-PENDING", b"OK"), ("SN-NOCONFIRM", b"NO")):
            with self.subTest(serial=serial):
                status, body = self.request(confirm_path(serial))
                self.assertEqual(status, 200)
                self.assertEqual(unseal(bytes.fromhex(body.decode("ascii")), KEY_A), expected)

    def test_behaviour_set_at_run_time_and_undone_by_reset(self):
        self.control("device", {"serial": "SN-NEW", "behaviour": {
            "status": "pending", "firmware": [{"firmware": "custom", "sdk_type": None}],
            "faults": {"update": {"delay_ms": 50}}}})
        self.assertEqual(self.update("SN-NEW"), {"resp": "pending", "updates": [
            {"firmware": "custom", "type": 1, "sdk_type": None}]})
        self.control("device", {"serial": "SN-PENDING", "behaviour": {
            "answer": {"resp": "pending", "updates": [{"firmware": "x"}]}}})
        self.assertEqual(self.update("SN-PENDING"), {"resp": "pending", "updates": [{"firmware": "x"}]})
        self.control("reset")
        self.assertEqual(self.request(update_path("SN-NEW")), (200, b"E:9"))
        self.assertEqual(self.control("requests")["requests"][0]["serial"], "SN-NEW")

    def test_silent_answer_ends_when_released(self):
        self.control("device", {"serial": "SN-SILENT", "behaviour": {
            "status": "updated", "faults": {"update": {"silent": True}}}})
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=0.5)
        conn.request("GET", update_path("SN-SILENT"))
        with self.assertRaises(TimeoutError):
            conn.getresponse()
        conn.close()
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        conn.request("GET", update_path("SN-SILENT"))
        # Only a request that has arrived is released.
        self.wait_for_requests(2)
        self.control("release")
        with self.assertRaises((http.client.HTTPException, ConnectionError)):
            conn.getresponse()
        conn.close()

    def test_held_answer_is_given_when_released(self):
        self.control("device", {"serial": "SN-HELD", "behaviour": {
            "status": "updated", "faults": {"update": {"hold": True}}}})
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        conn.request("GET", update_path("SN-HELD"))
        self.assertNotIn("answered", self.wait_for_requests(1)[0])
        self.control("release")
        reply = conn.getresponse()
        self.assertEqual(reply.status, 200)
        self.assertEqual(json.loads(unseal(bytes.fromhex(reply.read().decode("ascii")), KEY_B)),
                         {"resp": "updated", "updates": []})
        conn.close()

    def test_dripped_answer_arrives_one_byte_at_a_time(self):
        self.control("device", {"serial": "SN-DRIP", "behaviour": {
            "status": "updated", "faults": {"update": {"drip_ms": 5}}}})
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        conn.request("GET", update_path("SN-DRIP"))
        reply = conn.getresponse()
        started = time.monotonic()
        first = reply.read(1)
        body = first + reply.read()
        conn.close()
        # Some hundreds of bytes, each 5 ms after the one before.
        self.assertGreater(time.monotonic() - started, 0.005 * (len(body) - 2))
        self.assertEqual(json.loads(unseal(bytes.fromhex(body.decode("ascii")), KEY_B)),
                         {"resp": "updated", "updates": []})

    def test_flood_sends_filler_under_the_announced_length(self):
        for announce, header in ((1 << 40, str(1 << 40)), (None, None), (3000, "3000")):
            with self.subTest(announce=announce):
                self.control("device", {"serial": "SN-FLOOD", "behaviour": {
                    "status": "updated", "faults": {"update": {"flood": 3000, "announce": announce}}}})
                conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
                conn.request("GET", update_path("SN-FLOOD"))
                reply = conn.getresponse()
                self.assertEqual(reply.getheader("Content-Length"), header)
                self.assertEqual(reply.read(3000), b"x" * 3000)
                if announce is None:  # the closed connection ends the body
                    self.assertEqual(reply.read(), b"")
                self.control("release")
                conn.close()

    def test_flood_in_chunks_ends_with_the_last_chunk_or_never(self):
        self.control("device", {"serial": "SN-FLOOD", "behaviour": {
            "status": "updated", "faults": {"update": {"flood": 3000, "chunked": True}}}})
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        conn.request("GET", update_path("SN-FLOOD"))
        reply = conn.getresponse()
        self.assertIsNone(reply.getheader("Content-Length"))
        self.assertEqual(reply.getheader("Transfer-Encoding"), "chunked")
        self.assertEqual(reply.read(), b"x" * 3000)
        conn.close()
        for chunked in (True, False):
            with self.subTest(chunked=chunked):
                self.control("device", {"serial": "SN-FLOOD", "behaviour": {
                    "status": "updated", "faults": {"update": {"flood": -1, "chunked": chunked}}}})
                conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
                conn.request("GET", update_path("SN-FLOOD"))
                reply = conn.getresponse()
                self.assertIsNone(reply.getheader("Content-Length"))
                # Far more than any one chunk, and still no end.
                self.assertEqual(reply.read(5 << 20), b"x" * (5 << 20))
                conn.close()

    def check(self, platform, revision):
        status, body = self.request("/repo/check/%s/%d/" % (platform, revision))
        self.assertEqual(status, 200)
        return json.loads(body)

    def download(self, platform, revision):
        return self.request("/repo/file/%s/%d/" % (platform, revision))

    def test_repository_offers_a_newer_signed_build(self):
        answer = self.check("l", 1964)
        self.assertEqual(answer["latest"], 1970)
        self.assertEqual(answer["time"], "02.03.2024 10:20:30")
        self.assertEqual(list(answer["changelog"].values()),
                         [{"message": "faster", "important": True, "since_rev": 1965}])
        status, build = self.download("l", 1970)
        self.assertEqual((status, len(build)), (200, 60000))
        self.public_key.verify(base64.b64decode(answer["signature"]), struct.pack("<I", 1970) + build)
        self.assertEqual(self.check("l", 1970), {})
        self.assertEqual(self.check("w64", 1964)["latest"], 1980)
        self.assertEqual(self.check("w32", 1964), {})

    def test_repository_signature_modes(self):
        _, build = self.download("l", 1970)
        for mode in ("bad", "wrong_key"):
            with self.subTest(mode=mode):
                self.control("build", {"platform": "l", "revision": 1970, "signature": mode})
                signature = base64.b64decode(self.check("l", 1964)["signature"])
                with self.assertRaises(InvalidSignature):
                    self.public_key.verify(signature, struct.pack("<I", 1970) + build)
        self.control("build", {"platform": "l", "revision": 1970, "signature": "none"})
        self.assertNotIn("signature", self.check("l", 1964))
        self.control("build", {"platform": "l", "revision": 1970, "signature": "malformed"})
        with self.assertRaises(ValueError):
            base64.b64decode(self.check("l", 1964)["signature"], validate=True)

    def test_signature_binds_the_build_number_it_was_made_for(self):
        self.control("repo", {"offer": 1975})
        signature = base64.b64decode(self.check("w64", 1964)["signature"])
        _, build = self.download("w64", 1975)
        self.public_key.verify(signature, struct.pack("<I", 1950) + build)
        with self.assertRaises(InvalidSignature):
            self.public_key.verify(signature, struct.pack("<I", 1975) + build)

    def test_repository_can_offer_a_lower_build_and_fail_downloads(self):
        self.control("repo", {"offer": 1950})
        self.assertEqual(self.check("l", 1964)["latest"], 1950)
        cases = [({"short": 51199}, 200, 51199), ({"http_status": 500}, 500, 5)]
        for fault, status, size in cases:
            with self.subTest(fault=fault):
                self.control("build", {"platform": "l", "revision": 1950, "download": fault})
                got_status, body = self.download("l", 1950)
                self.assertEqual((got_status, len(body)), (status, size))
        self.control("build", {"platform": "l", "revision": 1950, "download": {"truncate_at": 100}})
        with self.assertRaises(http.client.IncompleteRead):
            self.download("l", 1950)

    def rpc(self, method, params, rid=1):
        body = json.dumps({"jsonrpc": "2.0", "id": rid, "method": method, "params": params})
        status, data = self.request("/inrpcapi/", "POST", body, {"Content-Type": "application/json"})
        self.assertEqual(status, 200)
        return json.loads(data)

    def test_json_rpc_registration_methods(self):
        self.assertEqual(self.rpc("register_new_device", ["a", "b"], 7),
                         {"jsonrpc": "2.0", "id": 7, "result": True})
        result = self.rpc("register_cloud_mac", ["cam", 1, "aa:bb:cc:dd:ee:ff", "127.0.0.1"])["result"]
        self.assertEqual((result["result"], result["operator_mac"], result["operator_ip"]),
                         (True, "aa:bb:cc:dd:ee:ff", "127.0.0.1"))
        self.assertRegex(result["date"], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
        self.assertEqual(self.rpc("no_such_method", [])["error"]["code"], -32601)
        self.control("rpc", {"method": "register_new_device", "answer": {"result": False}})
        self.assertFalse(self.rpc("register_new_device", ["a", "b"])["result"])
        records = [r for r in self.control("requests")["requests"] if r["kind"] == "rpc"]
        self.assertEqual(records[0]["method"], "register_new_device")
        self.assertEqual(records[0]["params"], ["a", "b"])
        self.assertEqual(records[0]["content_type"], "application/json")

    def test_control_refuses_unknown_firmware_and_requests(self):
        status, data = self.request("/_control/device", "POST", json.dumps(
            {"serial": "X", "behaviour": {"firmware": [{"file": "nope"}]}}))
        self.assertEqual((status, json.loads(data)["ok"]), (400, False))
        self.assertEqual(self.request("/_control/nothing", "POST", "{}")[0], 404)


if __name__ == "__main__":
    unittest.main()
