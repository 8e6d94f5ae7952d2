#!/usr/bin/env python3
"""kestrove.exe under Wine, black-box: render, profiles, printers list/add, print to a loopback
listener and serve with a captured job. Where a Linux build is given (KESTROVE_LINUX_BUILD), the
Windows program's output is compared with the Linux program's, pixels and bytes.

Run by ctest in the Windows build with KESTROVE_EXE and KESTROVE_WINE set."""
import http.server
import json
import os
import re
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.request
import zipfile
import zlib

EXE = os.environ.get("KESTROVE_EXE", "")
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
        with open(os.path.join(unpacked, "kestrove.exe"), "rb") as f, open(EXE, "rb") as g:
            self.assertEqual(f.read(), g.read())
        for name, source in (("README.txt", "README.md"), ("NOTICE.txt", "NOTICE")):
            with open(os.path.join(unpacked, name), "rb") as f, open(os.path.join(SOURCE_DIR, source), "rb") as g:
                self.assertEqual(f.read(), g.read())
        code, out, err = run(WINE, [os.path.join(unpacked, "kestrove.exe"), "--version"], self.dir, env=self.env)
        self.assertEqual((code, out), (0, b"kestrove %s\n" % version.encode()), err)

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


if __name__ == "__main__":
    unittest.main(verbosity=2)
