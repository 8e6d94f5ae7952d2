#!/usr/bin/env python3
"""kestrove.exe under Wine, black-box: render, profiles, printers list/add, print to a loopback
listener and serve with a captured job. Where a Linux build is given (KESTROVE_LINUX_BUILD), the
Windows program's output is compared with the Linux program's, pixels and bytes.

Run by ctest in the Windows build with KESTROVE_EXE and KESTROVE_WINE set. The tests of usage events
posted by kestrove.exe need the test token that scripts/test-windows configures; after a plain
scripts/build-windows they skip."""
import fcntl
import glob
import http.server
import json
import os
import pty
import re
import select
import signal
import socket
import struct
import subprocess
import tempfile
import termios
import threading
import time
import unittest
import urllib.request
import xml.etree.ElementTree as ElementTree
import zipfile
import zlib

EXE = os.environ.get("KESTROVE_EXE", "")
# The analytics token of the programs the tests run (kestrove.exe); the zip's program has its own.
BUILD_TOKEN = os.environ.get("KESTROVE_BUILD_TOKEN", "")
# The same program built with a manifest without the UTF-8 code page, as Windows before 10 1903 runs it.
LEGACY_CODE_PAGE_EXE = os.environ.get("KESTROVE_LEGACY_CODE_PAGE_EXE", "")
needs_build_token = unittest.skipUnless(BUILD_TOKEN, "kestrove.exe posts usage events only with the test token "
                                                     "that scripts/test-windows configures")
WINE = os.environ.get("KESTROVE_WINE", "")
LINUX_BUILD = os.environ.get("KESTROVE_LINUX_BUILD", "")
LINUX_EXE = os.path.join(LINUX_BUILD, "kestrove") if LINUX_BUILD else ""
RECEIPT_WRITER = os.path.join(LINUX_BUILD, "bench", "receipt_bench") if LINUX_BUILD else ""
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STREAMS = os.path.join(SOURCE_DIR, "tests", "app", "features", "render", "streams")

BASE_ENV = {
    "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
    "HOME": os.environ.get("HOME", "/tmp"),
    "DO_NOT_TRACK": "1",
    "BROWSER": "none",
    "KESTROVE_TELEMETRY_ENDPOINT": "http://127.0.0.1:9/i/v0/e/",
}
for name in ("WINEPREFIX", "WINEDEBUG", "SUITE_RUN_MARK"):
    if name in os.environ:
        BASE_ENV[name] = os.environ[name]


def run(program, args, cwd, env=None, stdin=None, timeout=120):
    """Runs the Windows program (through Wine) or a Linux one; returns (code, stdout, stderr)."""
    command = [WINE, program] + args if program == EXE else [program] + args
    environment = dict(BASE_ENV)
    environment.update(env or {})
    done = subprocess.run(command, cwd=cwd, env=environment, input=stdin, capture_output=True, timeout=timeout)
    return done.returncode, done.stdout, done.stderr


def png_pixels(data):
    """Width, height, colour type, bit depth and the unfiltered rows of a non-interlaced PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert interlace == 0
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    bpp = max(1, channels * depth // 8)
    stride = (width * channels * depth + 7) // 8
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = row[i - bpp] if i >= bpp else 0
            up = previous[i]
            corner = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append(bytes(row))
        previous = row
    return width, height, colour, depth, b"".join(rows)


@unittest.skipUnless(EXE and WINE, "KESTROVE_EXE and KESTROVE_WINE name the program and the Wine runner")
class WindowsProgram(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kestrove-wine-")
        self.env = {"KESTROVE_CONFIG_DIR": os.path.join(self.dir, "config")}

    def run_exe(self, *args, **kw):
        env = dict(self.env)
        env.update(kw.pop("env", {}))
        return run(EXE, list(args), self.dir, env=env, **kw)

    def run_linux(self, *args, **kw):
        env = dict(self.env)
        env["KESTROVE_CONFIG_DIR"] = os.path.join(self.dir, "linux-config")
        env.update(kw.pop("env", {}))
        return run(LINUX_EXE, list(args), self.dir, env=env, **kw)

    def write(self, name, data):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def test_version_and_usage_errors(self):
        code, out, _ = self.run_exe("--version")
        self.assertEqual(code, 0)
        self.assertEqual(out, b"kestrove 0.5.0\n")
        code, _, err = self.run_exe("render", "--no-such-option")
        self.assertEqual(code, 2)
        self.assertIn(b"--no-such-option", err)

    @unittest.skipUnless(LINUX_BUILD, "KESTROVE_LINUX_BUILD names a Linux build to compare with")
    def test_bench_receipt_renders_to_the_linux_pixels(self):
        subprocess.run([RECEIPT_WRITER], env={"KESTROVE_WRITE_RECEIPT": os.path.join(self.dir, "receipt.bin")},
                       check=True, timeout=60)
        for options in ([], ["--scale", "3"], ["--no-antialias"]):
            with self.subTest(options=options):
                code, _, err = self.run_exe("render", "receipt.bin", "-o", "windows.png", *options)
                self.assertEqual(code, 0, err)
                code, _, err = self.run_linux("render", "receipt.bin", "-o", "linux.png", *options)
                self.assertEqual(code, 0, err)
                windows, linux = png_pixels(self.read("windows.png")), png_pixels(self.read("linux.png"))
                self.assertEqual(windows[:4], linux[:4])
                self.assertTrue(windows[4] == linux[4], "the pixels differ")

    def test_png_to_standard_output_is_the_file_byte_for_byte(self):
        with open(os.path.join(STREAMS, "qr.hex"), "rb") as f:
            self.write("qr.hex", f.read())
        code, _, err = self.run_exe("render", "qr.hex", "-o", "file.png")
        self.assertEqual(code, 0, err)
        code, out, err = self.run_exe("render", "qr.hex", "-o", "-")
        self.assertEqual(code, 0, err)
        self.assertEqual(out, self.read("file.png"))  # no CR put before LF

    def test_render_from_standard_input_and_a_refused_stream(self):
        code, out, err = self.run_exe("render", "-", "--format", "hex", "-o", "-", stdin=b"1b 40 48 69 0a")
        self.assertEqual(code, 0, err)
        self.assertEqual(out[:8], b"\x89PNG\r\n\x1a\n")
        code, _, err = self.run_exe("render", "missing.bin", "-o", "x.png")
        self.assertEqual(code, 1)
        self.assertTrue(err.startswith(b"error: "), err)

    def test_release_zip_unpacks_to_a_program_that_runs(self):
        version = self.run_exe("--version")[1].decode().split()[1]
        archive = os.path.join(os.path.dirname(EXE), "kestrove-%s-windows-x64.zip" % version)
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(sorted(z.namelist()), ["NOTICE.txt", "README.txt", "kestrove.exe"])
            z.extractall(os.path.join(self.dir, "unpacked"))
        unpacked = os.path.join(self.dir, "unpacked")
        with open(os.path.join(unpacked, "kestrove.exe"), "rb") as f, \
                open(os.path.join(os.path.dirname(EXE), "release", "kestrove.exe"), "rb") as g:
            self.assertEqual(f.read(), g.read())
        build = os.path.dirname(EXE)
        with open(os.path.join(unpacked, "README.txt"), "rb") as f, \
                open(os.path.join(build, "generated", "README.txt"), "rb") as g:
            self.assertEqual(f.read(), g.read())
        # The notices of what the zip's program is built from, with CRLF line ends.
        with open(os.path.join(unpacked, "NOTICE.txt"), "rb") as f, open(os.path.join(build, "NOTICE"), "rb") as g:
            notices, built = f.read(), g.read()
        self.assertEqual(notices, built.replace(b"\n", b"\r\n"))
        self.assertTrue(notices.startswith(b"kestrove %s: notices of the works it includes\r\n" % version.encode()))
        # What the static link takes besides the program's own libraries: the C++ run time,
        # MinGW-w64's C run time and threads, zlib; the libraries built from Debian's sources.
        for part in (b"g++-mingw-w64-x86-64-posix", b"mingw-w64-x86-64-dev", b"libz-mingw-w64-dev",
                     b"libboost1.81-dev", b"nlohmann-json3-dev", b"libtomlplusplus-dev", b"libstb-dev", b"libfmt-dev",
                     b"fonts-noto-mono"):
            self.assertRegex(notices, rb"\r\nDebian package " + re.escape(part) + rb" [^\r\n]*\r\n")
        for part in (b"utf8proc", b"qr-code-generator"):
            self.assertRegex(notices, rb"\r\nDebian source package " + re.escape(part) + rb" [^\r\n]*\r\n")
        for part in (b"preact", b"preact-iso", b"@tanstack/virtual-core", b"daisyui", b"tailwindcss"):
            self.assertRegex(notices, rb"\r\nnpm package " + re.escape(part) + rb" [^\r\n]*\r\n")
        self.assertIn(b"winpthreads", notices)
        code, out, err = run(WINE, [os.path.join(unpacked, "kestrove.exe"), "--version"], self.dir, env=self.env)
        self.assertEqual((code, out), (0, b"kestrove %s\n" % version.encode()), err)

    def test_the_notices_name_every_library_the_zips_program_links(self):
        build = os.path.dirname(EXE)
        archives = set()
        with open(os.path.join(build, "release", "kestrove.map"), encoding="utf-8", errors="replace") as f:
            for line in f:
                match = re.match(r"^(/\S+?\.a)\(", line)
                if match:
                    archives.add(os.path.normpath(match.group(1)))
        with open(os.path.join(build, "NOTICE.txt"), "rb") as f:
            notices = f.read().decode("utf-8")
        self.assertGreater(len(archives), 10)
        for archive in sorted(archives):
            with self.subTest(archive=archive):
                done = subprocess.run(["dpkg-query", "-S", archive], capture_output=True, text=True)
                if done.returncode == 0:
                    package = done.stdout.split(":")[0]
                else:  # built from a Debian source package: its record beside the library
                    package = None
                    for record in glob.glob(os.path.join(archive.rsplit("/lib/", 1)[0], "share", "doc", "*", "files")):
                        with open(record, encoding="utf-8") as f:
                            if archive in f.read().split():
                                package = os.path.basename(os.path.dirname(record))
                    self.assertIsNotNone(package, "no package owns " + archive)
                self.assertRegex(notices, r"\r\nDebian (source )?package %s [^\r\n]*\b%s\b" % (
                    re.escape(package), re.escape(os.path.basename(archive))))

    # Wine maps C: and Z: only; Q: is a drive that is not there.
    MISSING_DRIVE_DIR = "Q:\\kestrove\\out"
    # The system's number for a missing drive's path: path not found, or invalid drive.
    MISSING_DRIVE_ERROR = re.compile(rb": [^\r\n]+ \(os error (3|15)\)\n$")

    def skip_unless_q_is_missing(self):
        prefix = os.environ.get("WINEPREFIX") or os.path.join(os.path.dirname(EXE), "wine")
        if os.path.lexists(os.path.join(prefix, "dosdevices", "q:")):
            self.skipTest("Wine maps Q: in this prefix")

    def test_output_directory_on_a_missing_drive_is_the_systems_error(self):
        self.skip_unless_q_is_missing()
        self.write("job.bin", b"\x1b@hi\n")
        code, _, err = self.run_exe("render", "job.bin", "--output-dir", self.MISSING_DRIVE_DIR)
        self.assertEqual(code, 1, err)
        self.assertIn(b"error: could not create output directory Q:\\kestrove\\out: ", err)
        self.assertRegex(err, self.MISSING_DRIVE_ERROR)

    def test_configuration_directory_on_a_missing_drive_is_the_systems_error(self):
        self.skip_unless_q_is_missing()
        env = {"KESTROVE_CONFIG_DIR": self.MISSING_DRIVE_DIR}
        code, _, err = self.run_exe(*self.add_args("9100"), env=env)
        self.assertEqual(code, 1, err)
        self.assertIn(b"could not create printer configuration directory Q:\\kestrove\\out: ", err)
        self.assertRegex(err, self.MISSING_DRIVE_ERROR)
        code, _, err = self.run_exe("telemetry", "off", env=env)
        self.assertEqual(code, 1, err)
        self.assertIn(b"could not write usage data settings to Q:\\kestrove\\out\\telemetry.toml: ", err)
        self.assertRegex(err, self.MISSING_DRIVE_ERROR)

    def test_file_errors_carry_windows_codes(self):
        # A name Windows refuses is no missing file: ERROR_INVALID_NAME.
        code, _, err = self.run_exe("render", "a<b.bin", "-o", "x.png")
        self.assertEqual(code, 1, err)
        self.assertIn(b"error: could not read ESC/POS input a<b.bin: ", err)
        self.assertTrue(err.endswith(b" (os error 123)\n"), err)
        # A file where a folder should be: the system's "already exists", not an errno value
        # ("Not a directory (os error 20)", where 20 is ERROR_BAD_UNIT).
        self.write("job.bin", b"\x1b@hi\n")
        code, _, err = self.run_exe("render", "job.bin", "--output-dir", "job.bin\\sheets")
        self.assertEqual(code, 1, err)
        self.assertIn(b"error: could not create output directory job.bin\\sheets: ", err)
        self.assertTrue(err.endswith(b" (os error 183)\n"), err)
        # Nested folders are made one level at a time.
        code, _, err = self.run_exe("render", "job.bin", "--output-dir", "one\\two\\three")
        self.assertEqual(code, 0, err)
        self.assertEqual(sorted(os.listdir(os.path.join(self.dir, "one", "two", "three"))),
                         ["manifest.json", "sheet-001.png"])

    def test_profiles_answer_as_on_linux(self):
        cases = [["profiles", "list"], ["profiles", "get", "REFERENCE"], ["profiles", "get", "REFERENCE", "--json"],
                 ["profiles", "get", "NO-SUCH-PROFILE"], ["render", "--help"]]
        for args in cases:
            with self.subTest(args=args):
                code, out, err = self.run_exe(*args)
                if LINUX_BUILD:
                    self.assertEqual((code, out, err), self.run_linux(*args))
                else:
                    self.assertIn(code, (0, 1))

    @staticmethod
    def add_args(port):
        return ["--non-interactive", "printers", "add", "front", "--transport", "network", "--host", "127.0.0.1",
                "--port", port, "--profile", "REFERENCE"]

    def test_printers_add_and_list_with_a_config_directory(self):
        code, out, err = self.run_exe(*self.add_args("9100"))
        self.assertEqual(code, 0, err)
        inventory = os.path.join(self.dir, "config", "printers.toml")
        self.assertTrue(os.path.isfile(inventory), "printers.toml was not written in KESTROVE_CONFIG_DIR")
        code, listed, err = self.run_exe("printers", "list")
        self.assertEqual(code, 0, err)
        self.assertIn(b"front", listed)
        # A second add of the same name is refused, and the file keeps one table.
        code, _, err = self.run_exe(*self.add_args("9101"))
        self.assertEqual(code, 1, err)
        if LINUX_BUILD:
            self.assertEqual(self.run_linux(*self.add_args("9100"))[0], 0)
            with open(inventory, "rb") as f, open(os.path.join(self.dir, "linux-config", "printers.toml"), "rb") as g:
                self.assertEqual(f.read(), g.read())

    def test_print_to_a_loopback_listener_sends_every_byte(self):
        payload = bytes(range(256)) * 300 + b"\x1b@\r\n\x1a"
        self.write("job.bin", payload)
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(60)
        received = bytearray()

        def accept():
            conn, _ = listener.accept()
            with conn:
                while chunk := conn.recv(65536):
                    received.extend(chunk)

        thread = threading.Thread(target=accept)
        thread.start()
        port = listener.getsockname()[1]
        code, _, err = self.run_exe("print", "job.bin", "--network", f"127.0.0.1:{port}")
        thread.join(60)
        listener.close()
        self.assertEqual(code, 0, err)
        self.assertEqual(bytes(received), payload)

    def test_serve_captures_a_job_and_shows_its_sheet(self):
        command = [WINE, EXE, "serve", "--listen", "127.0.0.1:0", "--web-listen", "127.0.0.1:0", "--no-open",
                   "--no-web-app", "--idle-timeout", "1"]
        env = dict(BASE_ENV)
        env.update(self.env)
        child = subprocess.Popen(command, cwd=self.dir, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            banner = self.read_banner(child)
            web_port = int(re.search(r"API: +http://127\.0\.0\.1:(\d+)/api", banner).group(1))
            printer_port = int(re.search(r"Virtual IP printer: 127\.0\.0\.1:(\d+) ", banner).group(1))
            base = f"http://127.0.0.1:{web_port}"
            self.assertEqual(urllib.request.urlopen(base + "/health", timeout=30).read(), b"ok")
            with socket.create_connection(("127.0.0.1", printer_port), timeout=30) as s:
                s.sendall(b"\x1b@Hello from Wine\n\x1dV\x00")
            job = self.wait_for(lambda: self.current_job(base))
            sheet = urllib.request.urlopen(f"{base}/api/jobs/{job['id']}/sheets/1", timeout=30)
            self.assertEqual(sheet.headers["Content-Type"], "image/png")
            width, height, *_ = png_pixels(sheet.read())
            self.assertGreater(width, 0)
            self.assertGreater(height, 0)
            # Wine hands SIGINT to the program as the console's Ctrl+C.
            child.send_signal(signal.SIGINT)
            self.assertEqual(child.wait(60), 0)
        finally:
            if child.poll() is None:
                child.kill()
            child.communicate(timeout=60)

    @staticmethod
    def read_banner(child, limit=90):
        """Standard error up to serve's last start-up line, which it writes once both listeners are up."""
        text, found = bytearray(), threading.Event()

        def pump():
            while line := child.stderr.readline():
                text.extend(line)
                if b"Press Ctrl+C to stop." in line:
                    found.set()
                    return

        threading.Thread(target=pump, daemon=True).start()
        if not found.wait(limit):
            raise AssertionError(f"serve did not start: {bytes(text)!r}")
        return text.decode()

    @needs_build_token
    def test_usage_event_is_posted_by_a_detached_copy(self):
        received, posted = [], threading.Event()

        class Collector(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                received.append((self.headers.get("Content-Type"), body))
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()
                posted.set()

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Collector)
        thread = threading.Thread(target=server.serve_forever)
        thread.start()
        installation_id = "0b7c6a52-5d1e-4c8e-9d6f-2a3b4c5d6e7f"
        os.makedirs(self.env["KESTROVE_CONFIG_DIR"])
        with open(os.path.join(self.env["KESTROVE_CONFIG_DIR"], "telemetry.toml"), "w") as f:
            f.write(f'enabled = true\ninstallation_id = "{installation_id}"\ndecided_at = "2026-01-01T00:00:00Z"\n')
        try:
            endpoint = f"http://127.0.0.1:{server.server_address[1]}/i/v0/e/"
            code, _, err = self.run_exe("profiles", "list", env={"DO_NOT_TRACK": "0",
                                                               "KESTROVE_TELEMETRY_ENDPOINT": endpoint})
            self.assertEqual(code, 0, err)
            # The command has ended; its copy posts the event on its own.
            self.assertTrue(posted.wait(60), "no usage event arrived")
            content_type, body = received[0]
            self.assertEqual(content_type, "application/json")
            event = json.loads(body)
            self.assertEqual(event["event"], "kestrove_cli_command")
            self.assertEqual(event["distinct_id"], installation_id)
            self.assertEqual(event["properties"]["command"], "profiles list")
        finally:
            server.shutdown()
            server.server_close()
            thread.join(60)

    @staticmethod
    def current_job(base):
        body = json.loads(urllib.request.urlopen(base + "/api/jobs/current", timeout=5).read())
        job = body.get("job") if isinstance(body, dict) else None
        if not job:
            raise LookupError("no job yet")
        return job

    @staticmethod
    def wait_for(probe, limit=90):
        deadline = time.monotonic() + limit
        while True:
            try:
                return probe()
            except Exception:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)


# Wine's console on a terminal: what Wine shows there, with the escape sequences it draws with and
# its carriage returns taken out.
TERMINAL_CODES = re.compile(rb"\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(\x07|\x1b\\\\)|\x1b[=>()][0-9A-Za-z]?|\r")


class OnItsOwnConsole:
    """kestrove.exe under Wine with its three standard streams on a terminal of the test's own:
    Wine makes it a console with the program alone on it, as Explorer does for a double click."""

    def __init__(self, args, cwd, env, program=EXE):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
        self.child = subprocess.Popen([WINE, program] + list(args), cwd=cwd, env=env, stdin=slave, stdout=slave,
                                      stderr=slave, start_new_session=True)
        os.close(slave)
        self.master = master
        self.raw = bytearray()

    def shown(self):
        return TERMINAL_CODES.sub(b"", bytes(self.raw))

    def read_some(self, limit):
        ready, _, _ = select.select([self.master], [], [], limit)
        if not ready:
            return True
        try:
            data = os.read(self.master, 65536)
        except OSError:  # every end of the terminal is closed
            return False
        self.raw.extend(data)
        return bool(data)

    def wait_for(self, text, limit=90):
        deadline = time.monotonic() + limit
        while text not in self.shown():
            if time.monotonic() > deadline or not self.read_some(0.2):
                raise AssertionError(f"{text!r} did not show: {self.shown()!r}")
        return self.shown()

    def type(self, keys):
        os.write(self.master, keys)

    def wait(self, limit=60):
        deadline = time.monotonic() + limit
        while self.child.poll() is None and time.monotonic() < deadline:
            self.read_some(0.2)
        return self.child.wait(max(0.1, deadline - time.monotonic()))

    def close(self):
        if self.child.poll() is None:
            self.child.kill()
            self.child.wait(60)
        os.close(self.master)


@unittest.skipUnless(EXE and WINE, "KESTROVE_EXE and KESTROVE_WINE name the program and the Wine runner")
class WindowsUser(unittest.TestCase):
    """The program as a Windows user meets it: the download, a double click, keys at a console,
    the browser serve opens, a pipe to another program."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kestrove-wine-user-")
        self.config = os.path.join(self.dir, "config")
        self.env = dict(BASE_ENV)
        self.env["KESTROVE_CONFIG_DIR"] = self.config

    def console(self, *args, env=None, program=EXE):
        environment = dict(self.env)
        environment.update(env or {})
        program = OnItsOwnConsole(args, self.dir, environment, program)
        self.addCleanup(program.close)
        return program

    def consent_given(self):
        os.makedirs(self.config, exist_ok=True)
        with open(os.path.join(self.config, "telemetry.toml"), "w") as f:
            f.write('enabled = true\ninstallation_id = "0b7c6a52-5d1e-4c8e-9d6f-2a3b4c5d6e7f"\n'
                    'decided_at = "2026-01-01T00:00:00Z"\n')

    def version(self):
        return subprocess.run([WINE, EXE, "--version"], env=self.env, capture_output=True,
                              timeout=120).stdout.decode().split()[1]

    def unpacked_program(self):
        archive = os.path.join(os.path.dirname(EXE), "kestrove-%s-windows-x64.zip" % self.version())
        with zipfile.ZipFile(archive) as z:
            z.extractall(os.path.join(self.dir, "unpacked"))
        return os.path.join(self.dir, "unpacked")

    def test_the_download_holds_a_program_without_the_test_token_and_the_windows_readme(self):
        unpacked = self.unpacked_program()
        with open(os.path.join(unpacked, "kestrove.exe"), "rb") as f:
            program = f.read()
        if BUILD_TOKEN:
            with open(EXE, "rb") as f:
                self.assertIn(BUILD_TOKEN.encode(), f.read())  # so the search below can find one
            self.assertNotIn(BUILD_TOKEN.encode(), program)
        # Asked to post in the open, it says it has no token, and posts nothing.
        self.consent_given()
        env = dict(self.env, DO_NOT_TRACK="0", KESTROVE_TELEMETRY_DEBUG="1")
        done = subprocess.run([WINE, os.path.join(unpacked, "kestrove.exe"), "profiles", "get", "REFERENCE"],
                              cwd=self.dir, env=env, capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"telemetry: not sent to http://127.0.0.1:9/i/v0/e/: this build has no analytics token, "
                      b"so nothing is posted\n", done.stderr)

        # Its manifest, as the system reads it from the program's resources: long paths, UTF-8.
        manifest = program[program.index(b"<?xml"):program.index(b"</assembly>") + len(b"</assembly>")]
        identity = ElementTree.fromstring(manifest).find("{urn:schemas-microsoft-com:asm.v1}assemblyIdentity")
        self.assertEqual(identity.get("version"), self.version() + ".0")
        settings = ElementTree.fromstring(manifest).find(
            "{urn:schemas-microsoft-com:asm.v3}application/{urn:schemas-microsoft-com:asm.v3}windowsSettings")
        self.assertEqual(settings.findtext("{http://schemas.microsoft.com/SMI/2016/WindowsSettings}longPathAware"),
                         "true")
        self.assertEqual(settings.findtext("{http://schemas.microsoft.com/SMI/2019/WindowsSettings}activeCodePage"),
                         "UTF-8")

        # Turned on, it says that it sends nothing all the same.
        done = subprocess.run([WINE, os.path.join(unpacked, "kestrove.exe"), "telemetry", "on"], cwd=self.dir,
                              env=dict(self.env, DO_NOT_TRACK=""), capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(done.stdout.endswith(b".\nNote: this build has no analytics token, so it sends no usage data.\n"),
                        done.stdout)
        done = subprocess.run([WINE, os.path.join(unpacked, "kestrove.exe"), "telemetry", "status"], cwd=self.dir,
                              env=dict(self.env, DO_NOT_TRACK=""), capture_output=True, timeout=120)
        self.assertRegex(done.stdout, rb"^Usage data: enabled\n(.*\n){3}"
                                      rb"Note: this build has no analytics token, so it sends no usage data\.\n$")

        with open(os.path.join(unpacked, "README.txt"), "rb") as f:
            readme = f.read()
        title = b"kestrove %s for Windows - The ESC/POS Tools and Workbench\r\n" % self.version().encode()
        self.assertTrue(readme.startswith(title + b"=" * (len(title) - 2) + b"\r\n"), readme[:160])
        self.assertIn(b"This download posts no usage data", readme)
        self.assertEqual(readme.count(b"\n"), readme.count(b"\r\n"), "a line end without CR")
        self.assertTrue(readme.endswith(b"\r\n"))
        for word in (b"scripts/", b"Debian", b"cmake", b"fuzz", b".md"):
            self.assertNotIn(word, readme)
        for name in (b"kestrove.exe", b"NOTICE.txt", b"%APPDATA%\\brindlewax\\kestrove\\config", b"WinUSB",
                     b"0.0.0.0", b"Firewall", b"1903"):
            self.assertIn(name, readme)

    @unittest.skipUnless(LEGACY_CODE_PAGE_EXE, "KESTROVE_LEGACY_CODE_PAGE_EXE names the program without the UTF-8 code page")
    def test_without_the_utf8_code_page_it_names_the_windows_it_needs_before_reading_arguments(self):
        with open(os.path.join(self.dir, "café.bin"), "wb") as f:
            f.write(b"\x1b@Hi\n")
        for args in (["render", "café.bin", "-o", "café.png"], ["--version"], ["--no-such-option"]):
            with self.subTest(args=args):
                done = subprocess.run([WINE, LEGACY_CODE_PAGE_EXE] + args, cwd=self.dir, env=self.env,
                                      capture_output=True, timeout=120)
                self.assertEqual((done.returncode, done.stdout), (1, b""), done.stderr)
                self.assertRegex(done.stderr, rb"^error: the active code page is (?!65001)\d+, not UTF-8: "
                                              rb"kestrove needs Windows 10 version 1903 or later\n$")
        self.assertEqual(sorted(os.listdir(self.dir)), ["café.bin"])
        # The program itself, with its manifest, reads the same name.
        done = subprocess.run([WINE, EXE, "render", "café.bin", "-o", "café.png"], cwd=self.dir, env=self.env,
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_without_arguments_alone_on_its_console_it_says_how_to_run_it_and_waits_for_a_key(self):
        program = self.console()
        shown = program.wait_for(b"Press any key to close this window.")
        self.assertIn(b"Usage: kestrove [OPTIONS] <COMMAND>", shown)
        self.assertIn(b"kestrove is a command-line program: open a command prompt or PowerShell and run it there,",
                      shown)
        # Still open: the window stays until a key comes.
        self.assertIsNone(program.child.poll())
        program.type(b"x")
        self.assertEqual(program.wait(), 2)

    def test_esc_at_the_consent_question_cancels_the_command(self):
        # Wine reports Esc at a terminal as the virtual key alone, without the character 0x1B.
        program = self.console("profiles", "list", env={"DO_NOT_TRACK": ""})
        program.wait_for(b"Share anonymous usage data?")
        program.type(b"\x1b")
        self.assertEqual(program.wait(), 130)
        self.assertFalse(os.path.exists(os.path.join(self.config, "telemetry.toml")))

    def test_the_downloads_consent_question_says_that_it_sends_nothing(self):
        program = self.console("profiles", "list", env={"DO_NOT_TRACK": ""},
                               program=os.path.join(self.unpacked_program(), "kestrove.exe"))
        shown = program.wait_for(b"Share anonymous usage data?")
        self.assertIn(b"Details:       https://", shown)
        self.assertIn(b"Note: this build has no analytics token, so it sends no usage data.", shown)
        self.assertLess(shown.index(b"Details:       https://"), shown.index(b"Note: this build has no analytics token"))
        program.type(b"\x1b")
        self.assertEqual(program.wait(), 130)

    def test_a_wildcard_web_listen_opens_the_loopback_address(self):
        # Wine's default browser (winebrowser) hands the URL to xdg-open on the Unix PATH: a
        # stand-in there records it.
        bin_dir = os.path.join(self.dir, "bin")
        os.makedirs(bin_dir)
        opened = os.path.join(self.dir, "opened")
        with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
            f.write(f"#!/bin/sh\necho \"$1\" > '{opened}.part'\nmv '{opened}.part' '{opened}'\n")
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        env = dict(self.env, PATH=bin_dir + ":" + self.env["PATH"])
        del env["BROWSER"]
        program = OnItsOwnConsole(["serve", "--web-listen", "0.0.0.0:0"], self.dir, env)
        self.addCleanup(program.close)
        shown = program.wait_for(b"Press Ctrl+C to stop.").decode()
        port = re.search(r"Web app: +http://0\.0\.0\.0:(\d+)/", shown).group(1)
        url = f"http://127.0.0.1:{port}/"
        self.assertRegex(shown, r"Open in a browser: +" + re.escape(url))
        deadline = time.monotonic() + 60
        while not os.path.exists(opened) and time.monotonic() < deadline:
            program.read_some(0.1)
        with open(opened) as f:
            self.assertEqual(f.read(), url + "\n")
        # What the browser asks for there is served.
        page = urllib.request.urlopen(url, timeout=30)
        self.assertEqual(page.status, 200)
        self.assertIn("text/html", page.headers["Content-Type"])
        program.child.send_signal(signal.SIGINT)
        self.assertEqual(program.wait(), 0)

    @needs_build_token
    def test_a_pipe_reader_does_not_wait_for_the_usage_event_sender(self):
        # A collector that takes the sender's post and never answers: the sender holds on to it
        # for its two seconds, and then closes.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(90)
        self.addCleanup(listener.close)
        end_of_output = threading.Event()
        seen = {}

        def collect():
            conn, _ = listener.accept()
            with conn:
                seen["request"] = conn.recv(65536)
                conn.settimeout(60)
                while conn.recv(65536):
                    pass
                seen["output_ended_first"] = end_of_output.is_set()

        collector = threading.Thread(target=collect)
        collector.start()
        self.consent_given()
        env = dict(self.env, DO_NOT_TRACK="0",
                   KESTROVE_TELEMETRY_ENDPOINT=f"http://127.0.0.1:{listener.getsockname()[1]}/i/v0/e/")
        # Standard output alone is the pipe: under Wine every process also keeps Wine's own
        # standard error.
        child = subprocess.Popen([WINE, EXE, "profiles", "list"], cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        out = child.stdout.read()
        end_of_output.set()
        self.assertEqual(child.wait(60), 0)
        self.assertIn(b"REFERENCE", out)
        collector.join(90)
        self.assertTrue(seen.get("request", b"").startswith(b"POST /i/v0/e/"), seen)
        self.assertTrue(seen["output_ended_first"], "the pipe stayed open while the sender ran")


if __name__ == "__main__":
    unittest.main(verbosity=2)
