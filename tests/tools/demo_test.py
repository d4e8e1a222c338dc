#!/usr/bin/env python3
"""Self-test of tools/demo/demo.py, which scripts/demo starts: its help names only what a user
may give, a failed build shows the build's own output, and its exit code says whether every
simulated device ended as the demo expects of it."""

import collections
import contextlib
import importlib.util
import io
import os
import resource
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.join(HERE, "..", "..", "tools", "demo", "demo.py")

spec = importlib.util.spec_from_file_location("demo", DEMO)
demo = importlib.util.module_from_spec(spec)
spec.loader.exec_module(demo)


def run_demo(*arguments, env=None):
    return subprocess.run([sys.executable, DEMO, *arguments], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, env=env, timeout=120)


class DemoTest(unittest.TestCase):
    def test_help_lists_only_the_options_a_user_gives_and_builds_nothing(self):
        done = run_demo("--help", env=dict(os.environ, TAVRINE_BUILD_DIR="/nonexistent/build"))
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertIn("--devices N", done.stdout)
        self.assertIn("--limit N", done.stdout)
        self.assertIn("--kind {mixed,legacy,ulvar,cindral}", done.stdout)
        for internal in ("--tavrine", "--devsim", "--servicesim", "required"):
            self.assertNotIn(internal, done.stdout)
        self.assertNotIn("building", done.stdout)

    def test_bad_options_are_refused_before_building(self):
        for arguments in (["--devices", "5"], ["--limit", "-1"], ["--devices", "many"], ["--kind", "netip"]):
            with self.subTest(arguments=arguments):
                done = run_demo(*arguments, env=dict(os.environ, TAVRINE_BUILD_DIR="/nonexistent/build"))
                self.assertEqual(done.returncode, 2, done.stdout)
                self.assertNotIn("building", done.stdout)

    def configure_build(self, work, cmake_lists, files=None):
        """A build folder in work configured from the given CMakeLists.txt and source files
        (name: (text, mode)), in place of the project's own."""
        source, build = os.path.join(work, "source"), os.path.join(work, "build")
        os.mkdir(source)
        for name, (text, mode) in (files or {}).items():
            with open(os.path.join(source, name), "w") as f:
                f.write(text)
            os.chmod(os.path.join(source, name), mode)
        with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.25)\nproject(fake NONE)\n" + cmake_lists)
        configured = subprocess.run(["cmake", "-S", source, "-B", build, "-G", "Ninja"],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(configured.returncode, 0, configured.stdout)
        return build

    def run_demo_on_build(self, cmake_lists, files=None):
        """The demo on a build folder configured as configure_build does."""
        with tempfile.TemporaryDirectory() as work:
            build = self.configure_build(work, cmake_lists, files)
            return run_demo("--devices", "12", env=dict(os.environ, TAVRINE_BUILD_DIR=build))

    def test_a_failed_build_prints_its_errors_and_the_demo_fails(self):
        done = self.run_demo_on_build(
            "add_custom_target(tavrine COMMAND ${CMAKE_COMMAND} -E echo "
            "main.cpp:7:1: error: unknown type name widget_t COMMAND ${CMAKE_COMMAND} -E false)\n"
            "add_custom_target(devsim)\n")
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn("main.cpp:7:1: error: unknown type name widget_t", done.stdout)
        self.assertIn("demo: the build failed", done.stdout)

    def test_a_simulator_that_cannot_start_is_named_and_the_demo_fails_without_a_traceback(self):
        # A devsim that refuses to start, as one whose port is taken does.
        refusing = "#!/bin/sh\necho 'devsim: cannot listen on 127.0.0.1:34567: Address in use' >&2\nexit 1\n"
        done = self.run_demo_on_build(
            "add_custom_target(tavrine)\n"
            "add_custom_target(devsim COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/devsim "
            "${CMAKE_BINARY_DIR}/tools/devsim/devsim)\n",
            {"devsim": (refusing, 0o755)})
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn("devsim: cannot listen on 127.0.0.1:34567: Address in use", done.stdout)
        self.assertIn("demo: devsim did not start", done.stdout)
        self.assertNotIn("Traceback", done.stdout)

    def test_the_build_shows_its_progress_while_it_runs(self):
        # Twenty steps, then one that waits for the test: the progress of the first ones must be
        # shown while it waits (ninja counts a step when it ends). ninja is told its step lines'
        # form whatever the caller's NINJA_STATUS says.
        steps = 20
        cmake_lists = "".join(
            "add_custom_command(OUTPUT step%d COMMAND ${CMAKE_COMMAND} -E touch step%d)\n" % (i, i)
            for i in range(steps))
        cmake_lists += ("add_custom_command(OUTPUT waited COMMAND sh -c \"read line < ${CMAKE_SOURCE_DIR}/go\" "
                        "COMMAND ${CMAKE_COMMAND} -E touch waited DEPENDS %s VERBATIM)\n"
                        "add_custom_target(tavrine DEPENDS waited)\nadd_custom_target(devsim)\n"
                        % " ".join("step%d" % i for i in range(steps)))
        # The first step, then the first of each further tenth: the last the twenty give is 19 of 21.
        waiting_line = "demo: built 19 of 21 steps (90%)"
        with tempfile.TemporaryDirectory() as work:
            build = self.configure_build(work, cmake_lists)
            go = os.path.join(work, "source", "go")
            os.mkfifo(go)
            demo_run = subprocess.Popen([sys.executable, DEMO, "--devices", "12"], stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT,
                                        env=dict(os.environ, TAVRINE_BUILD_DIR=build, NINJA_STATUS="%e "))
            # Opened for reading and writing, the pipe does not wait for the step to open it; what
            # is written stays in it, the test holding it open, until the step reads it.
            release = os.open(go, os.O_RDWR)
            try:
                lines = demo.StartLines(demo_run, "the demo's build")
                before = []
                while waiting_line not in before:
                    # Long against the work: a progress held back until the build ends never comes.
                    before.append(lines.next(timeout=300))
                os.write(release, b"go\n")
                rest = lines.pending
                while True:
                    chunk = os.read(demo_run.stdout.fileno(), 4096)
                    if not chunk:
                        break
                    rest += chunk
            finally:
                demo_run.kill()
                demo_run.wait()
                demo_run.stdout.close()
                os.close(release)
        after = rest.decode(errors="replace").splitlines()
        self.assertEqual(before[0], "demo: building the tool and the simulated devices (the first time takes a few "
                                    "minutes)", before)
        shown = [line for line in before + after if line.startswith("demo: built")]
        self.assertEqual(shown, ["demo: built %d of 21 steps (%d%%)" % (n, n * 100 // 21)
                                 for n in (1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21)], "\n".join(before + after))
        # The last once the waiting step ended, and the demo goes on after the build.
        self.assertIn("demo: built 21 of 21 steps (100%)", after)
        self.assertNotIn("the build failed", rest.decode(errors="replace"))

    def test_on_a_terminal_the_build_progress_is_one_line_rewritten_at_every_step(self):
        class Terminal(io.StringIO):
            def isatty(self):
                return True

        out = Terminal()
        progress = demo.BuildProgress(out)
        for line in ["-- configuring\n", "[1/4] Building a.o\n", "warning: unused x\n", "[2/4] Building b.o\n",
                     "[3/4] Linking\n", "[4/4] Copying\n"]:
            progress.line(line)
        progress.end()
        self.assertEqual(out.getvalue(),
                         "".join("\r\033[Kdemo: built %d of 4 steps (%d%%)" % (n, n * 25) for n in range(1, 5)) + "\n")
        # A build with nothing to do shows nothing, and ends no line.
        out = Terminal()
        progress = demo.BuildProgress(out)
        progress.line("ninja: no work to do.\n")
        progress.end()
        self.assertEqual(out.getvalue(), "")

    def test_a_simulator_s_start_lines_are_read_one_by_one_and_one_that_never_comes_fails_in_time(self):
        # Both lines in one write: the second must not wait for more output.
        talking = subprocess.Popen(["sh", "-c", "printf 'listening 1\\nready\\n'; exec sleep 30"],
                                   stdout=subprocess.PIPE)
        silent = subprocess.Popen(["sleep", "30"], stdout=subprocess.PIPE)
        try:
            lines = demo.StartLines(talking, "talker")
            self.assertEqual(lines.next(timeout=60), "listening 1")
            self.assertEqual(lines.next(timeout=0.5), "ready")
            started = time.monotonic()
            with self.assertRaisesRegex(demo.DidNotStart, "silent did not start within 0.3 s"):
                demo.StartLines(silent, "silent").next(timeout=0.3)
            self.assertLess(time.monotonic() - started, 10)
        finally:
            for p in (talking, silent):
                p.kill()
                p.wait()
                p.stdout.close()

    def test_exit_code_says_whether_every_device_ended_as_expected(self):
        devices = demo.plan(12, ["127.0.0."])
        expected_rows = []
        reasons = {"current": "updates not found", "denied": "denied by the update service",
                   "wrong_password": "Error 2: Incorrect login or password when connecting to 127.0.0.10",
                   "silent": "Error 3: Error requesting system data (no answer within 45 s)",
                   "drop_upload": "Failed to upgrade: Error 0"}
        for d in devices:
            state = demo.EXPECTED[d["role"]][0]
            expected_rows.append((d["name"], d["address"], d["hardware"], state, reasons.get(d["role"], "")))

        def changed(index, state, reason):
            rows = list(expected_rows)
            rows[index] = rows[index][:3] + (state, reason)
            return rows

        first_update = next(i for i, d in enumerate(devices) if d["role"] == "update")
        silent = next(i for i, d in enumerate(devices) if d["role"] == "silent")
        cases = [
            ("all as expected", expected_rows, 2, True, ""),
            ("a device to update failed", changed(first_update, "failed", "Failed to upgrade: Error 0"), 2, False,
             devices[first_update]["name"]),
            ("the silent device was updated", changed(silent, "updated", ""), 2, False, devices[silent]["name"]),
            ("the silent device failed for another reason", changed(silent, "failed", "Error 2: Incorrect login"), 2,
             False, devices[silent]["name"]),
            ("the tool reported success although devices failed", expected_rows, 0, False, "exited with 0"),
            ("the tool ended with a usage error", expected_rows, 1, False, "exited with 1"),
        ]
        for name, rows, code, ok, said in cases:
            with self.subTest(name):
                out = io.StringIO()
                with contextlib.redirect_stdout(out):
                    self.assertEqual(demo.judge(rows, devices, code), ok)
                self.assertIn(said, out.getvalue())

    def test_a_fleet_larger_than_one_address_block_gets_valid_distinct_addresses(self):
        for count in (12, 250, 251, 2000):
            with self.subTest(count=count):
                devices = demo.plan(count, demo.address_blocks(count))
                addresses = [d["address"] for d in devices]
                self.assertEqual(len(set(addresses)), count)
                for a in addresses:
                    octets = [int(o) for o in a.split(".")]
                    self.assertEqual(len(octets), 4, a)
                    self.assertEqual(octets[0], 127, a)
                    self.assertTrue(all(1 <= o <= 250 for o in octets[1:]), a)
                self.assertEqual([d["role"] for d in devices[-3:]], ["wrong_password", "silent", "drop_upload"])

    def test_a_fleet_of_one_kind_offers_every_device_to_update_firmware_of_that_kind(self):
        for kind in demo.KIND_CHOICES:
            with self.subTest(kind=kind):
                devices = demo.plan(60, ["127.0.0."], kind)
                kinds = collections.Counter(d["sdk"] for d in devices if d["role"] == "update")
                if kind == "mixed":
                    self.assertEqual(set(kinds), {"legacy", "ulvar", "cindral"})
                else:
                    self.assertEqual(set(kinds), {kind})
                # The faulty devices fail before a back-end is chosen; the others are offered nothing.
                for d in devices:
                    if d["role"] in ("wrong_password", "silent", "drop_upload"):
                        self.assertEqual(d["sdk"], "legacy", d)
                    elif d["role"] in ("current", "denied"):
                        self.assertEqual(d["sdk"], "-", d)

    def test_a_fleet_is_spread_over_as_many_simulators_as_the_open_files_need(self):
        per_device, reserve = demo.DESCRIPTORS_PER_DEVICE, demo.DESCRIPTORS_PER_SIMULATOR
        cases = [
            # (devices, hard limit of open files, devsim processes expected; None: refused)
            (12, 1024, 1),
            (36, 20000, 1),
            # One process would need 30,064 open files under a limit of 20,000.
            (10000, 20000, 2),
            (demo.MAX_DEVICES, 20000, 10),
            (demo.MAX_DEVICES, resource.RLIM_INFINITY, 1),
            # Exactly what one process may open, and one device more.
            (100, reserve + 100 * per_device, 1),
            (101, reserve + 100 * per_device, 2),
            (demo.MAX_SIMULATORS * 100, reserve + 100 * per_device, demo.MAX_SIMULATORS),
            (demo.MAX_SIMULATORS * 100 + 1, reserve + 100 * per_device, None),
            # Not even one device per process.
            (12, reserve + per_device - 1, None),
        ]
        for count, hard_limit, processes in cases:
            with self.subTest(count=count, hard_limit=hard_limit):
                sizes = demo.split_fleet(count, hard_limit)
                refusal = demo.fleet_refusal(count, hard_limit)
                if processes is None:
                    self.assertIsNone(sizes)
                    self.assertIn("at most %d devices work here" % demo.largest_fleet(hard_limit), refusal)
                    self.assertIn("ulimit -Hn", refusal)
                    self.assertLess(demo.largest_fleet(hard_limit), count)
                    continue
                self.assertIsNone(refusal)
                self.assertEqual(len(sizes), processes)
                self.assertEqual(sum(sizes), count)
                self.assertLessEqual(max(sizes) - min(sizes), 1)
                if hard_limit != resource.RLIM_INFINITY:
                    self.assertLessEqual(max(sizes) * per_device + reserve, hard_limit)
                self.assertGreaterEqual(demo.largest_fleet(hard_limit), count)

    def test_a_fleet_beyond_the_open_files_is_refused_before_building_with_the_largest_that_works(self):
        hard_limit = 1000
        largest = demo.largest_fleet(hard_limit)

        def lower_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (hard_limit, hard_limit))

        done = subprocess.run([sys.executable, DEMO, "--devices", str(largest + 1)], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=120, preexec_fn=lower_limit,
                              env=dict(os.environ, TAVRINE_BUILD_DIR="/nonexistent/build"))
        self.assertEqual(done.returncode, 2, done.stdout)
        self.assertIn("at most %d devices work here" % largest, done.stdout)
        self.assertIn("(ulimit -Hn) is %d" % hard_limit, done.stdout)
        self.assertNotIn("building", done.stdout)

    def test_a_fleet_beyond_the_address_blocks_is_refused_before_building(self):
        done = run_demo("--devices", str(demo.MAX_DEVICES + 1),
                        env=dict(os.environ, TAVRINE_BUILD_DIR="/nonexistent/build"))
        self.assertEqual(done.returncode, 2, done.stdout)
        self.assertNotIn("building", done.stdout)

    def test_a_device_given_up_for_its_silence_is_told_apart_as_starved_simulator_or_early_tool(self):
        reason = "Failed to upgrade: no answer within 5 s after the upload"
        cases = [
            # (reason, devsim's upload record, expected quiet seconds, words expected in the note)
            ("starved before any progress", reason, {"progress_ms": [], "closed_ms": 5300}, 5.3,
             "simulator was starved"),
            ("starved between progress messages", reason, {"progress_ms": [20, 40], "closed_ms": 5100}, 5.06,
             "simulator was starved"),
            # Woken after the tool left, it sends its overdue message just before it sees the close.
            ("starved, the overdue message sent as the tool left", reason,
             {"progress_ms": [23, 44, 6050], "closed_ms": 6051}, 6.006, "simulator was starved"),
            ("kept reporting, the tool left", reason,
             {"progress_ms": [20, 40, 600, 1200, 1800, 2000], "closed_ms": 2400}, 0.6, "the tool gave up early"),
            ("link still open", reason, {"progress_ms": [20], "closed_ms": None}, None, ""),
            ("no upload recorded", reason, None, None, ""),
            ("another failure", "Failed to upgrade: the connection to the device was closed at 40%",
             {"progress_ms": [], "closed_ms": 9000}, 9.0, ""),
        ]
        for name, text, upload, quiet, words in cases:
            with self.subTest(name):
                got = demo.longest_quiet(upload)
                if quiet is None:
                    self.assertIsNone(got)
                else:
                    self.assertAlmostEqual(got, quiet)
                note = demo.silence_note(text, got)
                if words:
                    self.assertIn(words, note)
                else:
                    self.assertEqual(note, "")

        devices = demo.plan(12, ["127.0.0."])
        first_update = next(i for i, d in enumerate(devices) if d["role"] == "update")
        rows = [(d["name"], d["address"], d["hardware"], "failed" if i == first_update else demo.EXPECTED[d["role"]][0],
                 reason if i == first_update else "") for i, d in enumerate(devices)]
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            self.assertFalse(demo.judge(rows, devices, 2, {devices[first_update]["name"]: 5.3}))
        self.assertIn("sent nothing for 5.3 s before the tool left", out.getvalue())


BUILD = os.environ.get("TAVRINE_DEMO_BUILD_DIR")


@unittest.skipUnless(BUILD, "TAVRINE_DEMO_BUILD_DIR names no build with the tool and devsim")
class DemoRunTest(unittest.TestCase):
    """The whole demo against the build the tests run from."""

    def test_every_device_ends_as_expected_whatever_the_users_language(self):
        # The second run's hard limit of open files lets a devsim process serve 6 devices: its
        # fleet is spread over two of them, as a large one is.
        two_simulators = demo.DESCRIPTORS_PER_SIMULATOR + 6 * demo.DESCRIPTORS_PER_DEVICE
        for lang, hard_limit in (("ru_RU.UTF-8", None), ("C.UTF-8", two_simulators)):
            with self.subTest(lang=lang, hard_limit=hard_limit):
                env = dict(os.environ, TAVRINE_BUILD_DIR=BUILD, LANG=lang, LANGUAGE="")
                env.pop("LC_ALL", None)
                env.pop("LC_MESSAGES", None)

                def limit_open_files():
                    if hard_limit is not None:
                        resource.setrlimit(resource.RLIMIT_NOFILE, (hard_limit, hard_limit))

                done = subprocess.run([sys.executable, DEMO, "--devices", "12", "--limit", "0"],
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env,
                                      timeout=400, preexec_fn=limit_open_files)
                self.assertEqual(done.returncode, 0, done.stdout)
                self.assertIn("demo: every device ended as expected", done.stdout)
                self.assertEqual("(2 simulator processes)" in done.stdout, hard_limit is not None, done.stdout)

    def test_thousands_of_sdk_devices_at_once_end_as_expected_also_under_a_low_limit_of_open_files(self):
        # Every device to update is flashed through the device SDK, all at once: their logins and
        # upgrade starts return together, and the SDK reports on many of them before what the
        # call returned has reached the tool's back-ends. Under a limit of 1,024 open files the
        # tool takes them in turns, and the simulated devices are spread over several processes.
        for hard_limit in (None, 1024):
            with self.subTest(hard_limit=hard_limit):
                def limit_open_files():
                    if hard_limit is not None:
                        resource.setrlimit(resource.RLIMIT_NOFILE, (hard_limit, hard_limit))

                done = subprocess.run([sys.executable, DEMO, "--devices", "2000", "--limit", "0", "--kind", "ulvar"],
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                      env=dict(os.environ, TAVRINE_BUILD_DIR=BUILD), timeout=800,
                                      preexec_fn=limit_open_files)
                self.assertEqual(done.returncode, 0, done.stdout[-20000:])
                self.assertIn("demo: every device ended as expected", done.stdout)
                self.assertIn("every device to update by ulvar", done.stdout)


if __name__ == "__main__":
    unittest.main()
