#!/usr/bin/env python3
"""Load on `kestrove serve`, loopback only, bounded in count and time.

Sends JOBS receipts (default 1000) from CLIENTS concurrent connections (default 50) to the
virtual IP printer, one job per connection, while HTTP clients poll GET /api/status. Reports
jobs per second (first send to the last job counted by jobs_processed) and status requests
per second, and fails when a job is lost or a request fails.

    bench/serve_load.py [--kestrove build/bench/kestrove] [--receipt FILE] [--jobs N] [--clients N]

Other scenarios (--scenario), each reporting serve's peak RSS (VmHWM) and its RSS once idle:

    big-render     JOBS (default 6) jobs of 45 x ESC d 255, one after another (serve's defaults)
    capture-flood  CLIENTS (default 200) senders of 17 MiB at once, beside 20 small receipts
                   that must all be rendered
    prints         CLIENTS (default 50) concurrent 8 MiB POST /api/print to loopback printers;
                   every one must be answered 200
    mixed-http     CLIENTS (default 8) clients of each kind at once, JOBS (default 25) requests
                   each: well-behaved (keep-alive GET /api/status and small prints), slow (head
                   and body trickled in small pieces), half-closed (shutdown(SHUT_WR) after the
                   request), chunked (chunks of 1 byte to 300 KiB, 65,524 among them) and
                   over-long (8 MiB + 1 written whole before reading, by length or chunked);
                   every request must get its own answer (200, or 413 for the over-long)
    large-answer   a 400 KB text job, then CLIENTS (default 40) connections that ask for its
                   /api/jobs/current and never read, held 8 s; again with Accept-Encoding: gzip.
                   Reports the answer's size with and without gzip, the RSS while they wait and
                   the RSS once a small job has replaced it (its answer not asked for)
    large-input    a job of 16,777,187 bytes (four GS v 0 pictures, serve --scale 1), then CLIENTS
                   (default 40) connections that ask for its /api/jobs/{id}/input and never read,
                   held 8 s; checks one download byte for byte. Reports the RSS while they wait

Capture scenarios, each reporting jobs stored whole, render failures, serve's peak RSS, the
small receipts' delay (sent to seen stored) and serve's CPU seconds:

    large-senders  CLIENTS (default 9) senders of a 4 MiB GS v 0 logo at RATE bytes/s (default
                   1,000,000) at once, beside 3 senders of small receipts (one every 0.5 s)
    slow-text      a 400 KB text receipt sent at 100 KB/s, beside 8 logo senders at 1 MB/s
    heavy-renders  JOBS (default 20, at most 1,200) jobs of GS ! 0x77 and "WWWWWW" LF x 1,700
                   (11,905 bytes), then a small receipt
    many-commands  JOBS (default 20) jobs of 256 KiB of ESC $ 0 0 and letters (about 213,000
                   commands on one line each), then a small receipt
    silent-places  1,030 connections that send nothing, then a small receipt (serve's
                   descriptor limit raised so that it has its 1,024 places)
    tiny-idle      serve --idle-timeout 0.000001 with 4 silent connections for 3 s, then a receipt
    pausing-senders  ten 13 MB logo senders at 1.2 MB/s and twelve point-of-sale senders of
                   100-800 KB at 100-500 KB/s, each pausing once or twice for 1-3 s (idle
                   time-out 20 s), beside the small-receipt senders
    serial-38400   a 150 KB text job at 3,840 B/s beside ten 13 MB senders at 1.2 MB/s
    serial-19200   a 108 KB logo at 2,000 B/s beside sixteen 9.4 MB senders at 1.2 MB/s
    holders-large  eight connections send 17 MB each and then 8 KB/s without closing; then a
                   1 MB logo, which must be stored (within 90 s)
    holders-small  eight connections send 70 KB each and then one byte every 5 s; then a 108 KB
                   job, which must be stored (within 60 s)
    nul-places     1,030 connections that each send one NUL every 15 s (idle time-out 20 s),
                   then a small receipt

Each capture scenario runs serve with TMPDIR in a folder of its own and reports the spool files
serve holds open after a last receipt replaced the stored job, and the entries that folder
holds after serve is ended with kill -9.
"""
import argparse
import gzip
import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEADLINE_S = 240  # the whole run, whatever happens


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def default_receipt():
    # A small receipt when no fixture file is given: text lines, a cut.
    out = b"\x1b@\x1ba\x01\x1d!\x11KESTROVE COFFEE\n\x1d!\x00\x1ba\x00"
    for i in range(40):
        out += b"Item %d flat white\t%d.50\n" % (i, 3 + i % 7)
    return out + b"\n\n\x1dVB\x00"


def get_status(port, timeout=5.0):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("GET", "/api/status")
        res = conn.getresponse()
        body = res.read()
        return res.status, body
    finally:
        conn.close()


def start_serve(kestrove, tmp, printer_port, web_port, extra=(), idle_timeout="0", preexec=None):
    """serve on the two loopback ports, once it answers /api/status."""
    env = dict(os.environ, DO_NOT_TRACK="1", BROWSER="none", KESTROVE_CONFIG_DIR=os.path.join(tmp, "config"),
               KESTROVE_TELEMETRY_ENDPOINT="http://127.0.0.1:9/")
    server = subprocess.Popen(
        [kestrove, "serve", "--non-interactive", "--no-open", "--no-web-app", "--idle-timeout", idle_timeout, *extra,
         "--listen", f"127.0.0.1:{printer_port}", "--web-listen", f"127.0.0.1:{web_port}"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=open(os.path.join(tmp, "serve.log"), "wb"),
        env=env, preexec_fn=preexec)
    for _ in range(200):
        try:
            if get_status(web_port, 1.0)[0] == 200:
                return server
        except OSError:
            pass
        if server.poll() is not None:
            sys.exit("serve exited: " + open(os.path.join(tmp, "serve.log")).read())
        time.sleep(0.05)
    stop_serve(server)
    sys.exit("serve did not answer /api/status")


def stop_serve(server):
    server.send_signal(signal.SIGTERM)
    try:
        server.wait(timeout=20)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()


def rss_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def memory_figures(pid, jobs_processed_of, target):
    """Peak RSS, then the RSS once serve has counted `target` jobs and been idle for 3 s."""
    deadline = time.monotonic() + 120
    while jobs_processed_of() < target and time.monotonic() < deadline:
        time.sleep(0.1)
    time.sleep(3)
    return {"peak_rss_mib": round(rss_kib(pid, "VmHWM") / 1024, 1), "idle_rss_mib": round(rss_kib(pid, "VmRSS") / 1024, 1)}


def send_job(port, data):
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        s.sendall(data)
        s.shutdown(socket.SHUT_WR)
        while s.recv(65536):
            pass


def jobs_processed(web_port):
    status, body = get_status(web_port)
    return json.loads(body)["jobs_processed"] if status == 200 else -1


def big_render(server, printer_port, web_port, count):
    job = b"\x1b@" + b"\x1bd\xff" * 45 + b"x\n"
    t0 = time.monotonic()
    for _ in range(count):
        send_job(printer_port, job)
    result = memory_figures(server.pid, lambda: jobs_processed(web_port), count)
    result.update({"jobs": count, "jobs_processed": jobs_processed(web_port), "seconds": round(time.monotonic() - t0, 1)})
    return result, result["jobs_processed"] == count


def capture_flood(server, printer_port, web_port, senders):
    flood = b"\x1b@" + b"A" * (17 * 1024 * 1024)
    small = default_receipt()
    failures = []

    def send(data):
        try:
            send_job(printer_port, data)
        except OSError as e:
            failures.append(repr(e))

    threads = [threading.Thread(target=send, args=(flood,)) for _ in range(senders)]
    threads += [threading.Thread(target=send, args=(small,)) for _ in range(20)]
    t0 = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join(DEADLINE_S)
    # Flood jobs fail the input limit and are not counted; the small ones are.
    result = memory_figures(server.pid, lambda: jobs_processed(web_port), 20)
    result.update({"flood_senders": senders, "small_jobs_rendered": jobs_processed(web_port),
                   "send_failures": len(failures), "seconds": round(time.monotonic() - t0, 1)})
    return result, result["small_jobs_rendered"] == 20 and not failures


def run_threads(threads):
    """Starts the threads, waits for them (bounded) and gives the seconds they took."""
    t0 = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join(DEADLINE_S)
    return time.monotonic() - t0


def sink_printer():
    """A loopback printer that reads and drops every connection's bytes."""
    lsock = socket.socket()
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(256)

    def drain(c):
        with c:
            while c.recv(1 << 20):
                pass

    def accept():
        while True:
            try:
                c, _ = lsock.accept()
            except OSError:
                return
            threading.Thread(target=drain, args=(c,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return lsock


def prints(server, web_port, count):
    body = b"\x1b@" + b"B" * (8 * 1024 * 1024 - 2)
    answers, failures = [], []

    def post(i):
        conn = http.client.HTTPConnection("127.0.0.1", web_port, timeout=120)
        try:
            conn.request("POST", f"/api/print?printer=P{i}", body=body, headers={"Content-Type": "application/octet-stream"})
            res = conn.getresponse()
            res.read()
            answers.append(res.status)
        except (OSError, http.client.HTTPException) as e:
            failures.append(repr(e))
        finally:
            conn.close()

    seconds = run_threads([threading.Thread(target=post, args=(i,)) for i in range(count)])
    result = memory_figures(server.pid, lambda: 0, 0)
    ok = sum(1 for a in answers if a == 200)
    result.update({"prints": count, "answered_200": ok, "other_answers": len(answers) - ok, "failures": len(failures),
                   "seconds": round(seconds, 2)})
    if failures:
        print("print failures:", failures[:5], file=sys.stderr)
    return result, ok == count


def read_answer(sock):
    """The status and body of one HTTP answer on a raw socket."""
    res = http.client.HTTPResponse(sock)
    res.begin()
    body = res.read()
    return res.status, body


def chunked_body(data, size):
    out = b""
    for i in range(0, len(data), size):
        piece = data[i:i + size]
        out += b"%x\r\n" % len(piece) + piece + b"\r\n"
    return out + b"0\r\n\r\n"


def print_head(web_port, fields, printer=0):
    return (f"POST /api/print?printer=P{printer} HTTP/1.1\r\nHost: 127.0.0.1:{web_port}\r\n"
            f"Content-Type: application/octet-stream\r\nConnection: close\r\n{fields}\r\n").encode()


def mixed_http(server, web_port, clients, rounds):
    """Every kind of client at once; each request must get its own answer."""
    receipt = default_receipt()
    over = b"\x1b" * (8 * 1024 * 1024 + 1)
    chunk_sizes = [1, 7, 1000, 16380, 32757, 65520, 65524, 262132, 300 * 1024]
    tally, lost, lock = {}, [], threading.Lock()

    def count(kind, status, want):
        with lock:
            if status == want:
                tally[kind] = tally.get(kind, 0) + 1
            else:
                lost.append(f"{kind}: {status}")

    def well_behaved(i):
        conn = http.client.HTTPConnection("127.0.0.1", web_port, timeout=60)
        for r in range(rounds):
            if r % 2:
                conn.request("GET", "/api/status")
            else:
                conn.request("POST", f"/api/print?printer=P{i}", body=receipt, headers={"Content-Type": "application/octet-stream"})
            res = conn.getresponse()
            res.read()
            count("well-behaved", res.status, 200)
        conn.close()

    def slow(i):
        for _ in range(rounds):
            request = print_head(web_port, f"Content-Length: {len(receipt)}\r\n", i) + receipt
            with socket.create_connection(("127.0.0.1", web_port), timeout=60) as s:
                step = max(1, len(request) // 8)
                for at in range(0, len(request), step):
                    s.sendall(request[at:at + step])
                    time.sleep(0.05)
                count("slow", read_answer(s)[0], 200)

    def half_closed(i):
        for _ in range(rounds):
            with socket.create_connection(("127.0.0.1", web_port), timeout=60) as s:
                s.sendall(print_head(web_port, f"Content-Length: {len(receipt)}\r\n", i) + receipt)
                s.shutdown(socket.SHUT_WR)
                count("half-closed", read_answer(s)[0], 200)

    def chunked(i):
        for r in range(rounds):
            size = chunk_sizes[(i + r) % len(chunk_sizes)]
            body = receipt * (1 + 2 * size // len(receipt))
            with socket.create_connection(("127.0.0.1", web_port), timeout=60) as s:
                s.sendall(print_head(web_port, "Transfer-Encoding: chunked\r\n", i) + chunked_body(body, size))
                count("chunked", read_answer(s)[0], 200)

    def over_long(i):
        for r in range(rounds):
            with socket.create_connection(("127.0.0.1", web_port), timeout=60) as s:
                if r % 2:
                    s.sendall(print_head(web_port, "Transfer-Encoding: chunked\r\n") + chunked_body(over, 65524))
                    s.shutdown(socket.SHUT_WR)
                else:
                    s.sendall(print_head(web_port, f"Content-Length: {len(over)}\r\n") + over)
                count("over-long", read_answer(s)[0], 413)

    def guarded(kind_fn, i):
        try:
            kind_fn(i)
        except (OSError, http.client.HTTPException) as e:
            with lock:
                lost.append(f"{kind_fn.__name__}: {e!r}")

    kinds = [well_behaved, slow, half_closed, chunked, over_long]
    seconds = run_threads([threading.Thread(target=guarded, args=(k, i)) for k in kinds for i in range(clients)])
    result = memory_figures(server.pid, lambda: 0, 0)
    result.update({"clients_per_kind": clients, "requests_per_client": rounds, "answered": tally,
                   "lost": len(lost), "seconds": round(seconds, 2)})
    if lost:
        print("lost:", lost[:10], file=sys.stderr)
    return result, not lost and sum(tally.values()) == len(kinds) * clients * rounds


def text_job(size=400 * 1024):
    """A text receipt of `size` bytes or a little more: numbered item lines of 40 characters
    (10,000 lines of 30 dots at 400 KB, within the renderer's 200,000,000 dots)."""
    out, total, n = [b"\x1b@"], 2, 0
    while total < size:
        line = b"%06d Flat white, oat milk       3.50\n" % n
        out.append(line)
        total += len(line)
        n += 1
    return b"".join(out)


def current_job(web_port, headers):
    """The raw answer of GET /api/jobs/current (not decoded), its headers and the seconds it took."""
    t0 = time.monotonic()
    conn = http.client.HTTPConnection("127.0.0.1", web_port, timeout=120)
    try:
        conn.request("GET", "/api/jobs/current", headers=headers)
        res = conn.getresponse()
        return res.read(), dict(res.getheaders()), time.monotonic() - t0
    finally:
        conn.close()


def send_and_wait_stored(printer_port, web_port, job):
    """Sends `job` to a fresh serve and waits (bounded) until it is stored."""
    send_job(printer_port, job)
    deadline = time.monotonic() + 120
    while jobs_processed(web_port) < 1 and time.monotonic() < deadline:
        time.sleep(0.1)


def held_unread_rss_mib(server, web_port, request, clients):
    """Serve's highest RSS while `clients` connections that sent `request` never read, held 8 s."""
    held = []
    for _ in range(clients):
        s = socket.create_connection(("127.0.0.1", web_port), timeout=30)
        s.sendall(request)
        held.append(s)
    peak = 0
    until = time.monotonic() + 8
    while time.monotonic() < until:
        peak = max(peak, rss_kib(server.pid, "VmRSS"))
        time.sleep(0.1)
    for s in held:
        s.close()
    time.sleep(2)
    return round(peak / 1024, 1)


def unread_large_answers(server, printer_port, web_port, clients):
    """Clients that ask for a large current-job answer and never read it: what serve holds for them."""
    job = text_job()
    send_and_wait_stored(printer_port, web_port, job)
    identity, _, identity_s = current_job(web_port, {})
    coded, headers, coded_s = current_job(web_port, {"Accept-Encoding": "gzip"})
    gzip_ok = headers.get("Content-Encoding") == "gzip" and gzip.decompress(coded) == identity
    result = {"job_bytes": len(job), "answer_bytes": len(identity), "answer_gzip_bytes": len(coded),
              "gzip_coded": gzip_ok, "first_answer_s": round(identity_s, 2), "first_gzip_answer_s": round(coded_s, 2),
              "rss_before_mib": round(rss_kib(server.pid, "VmRSS") / 1024, 1), "clients": clients}
    for name, fields in (("identity", ""), ("gzip", "Accept-Encoding: gzip\r\n")):
        request = (f"GET /api/jobs/current HTTP/1.1\r\nHost: 127.0.0.1:{web_port}\r\n{fields}\r\n").encode()
        result[f"held_rss_{name}_mib"] = held_unread_rss_mib(server, web_port, request, clients)
    result["peak_rss_mib"] = round(rss_kib(server.pid, "VmHWM") / 1024, 1)
    result["idle_rss_mib"] = round(rss_kib(server.pid, "VmRSS") / 1024, 1)
    # A small job replaces the large one, and nobody asks for the new answer: what stays.
    send_job(printer_port, small_receipt("replacing the large job"))
    deadline = time.monotonic() + 60
    while jobs_processed(web_port) < 2 and time.monotonic() < deadline:
        time.sleep(0.1)
    time.sleep(2)
    result["idle_after_replaced_rss_mib"] = round(rss_kib(server.pid, "VmRSS") / 1024, 1)
    return result, len(identity) > 0


def picture_job(total=16 * 1024 * 1024):
    """GS v 0 pictures of 576-dot rows (at most 65,535 rows each), `total` bytes or a little less: a
    job as long as the input limit allows that renders at scale 1 in a few seconds."""
    pictures = 4
    rows = (total - 64) // pictures // 72
    head = b"\x1dv0\x00" + bytes([72, 0, rows & 0xFF, rows >> 8])
    picture = head + bytes([0x55, 0xAA]) * (rows * 36)
    return b"\x1b@" + picture * pictures + b"\n"


def unread_large_input(server, printer_port, web_port, clients):
    """Clients that ask for a large job's input download and never read it: what serve holds for them."""
    job = picture_job()
    send_and_wait_stored(printer_port, web_port, job)
    path = f"/api/jobs/{jobs_processed(web_port)}/input"
    conn = http.client.HTTPConnection("127.0.0.1", web_port, timeout=120)
    conn.request("GET", path)
    res = conn.getresponse()
    exact = res.status == 200 and res.read() == job
    conn.close()
    time.sleep(1)
    result = {"job_bytes": len(job), "download_exact": exact, "clients": clients,
              "rss_before_mib": round(rss_kib(server.pid, "VmRSS") / 1024, 1)}
    request = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{web_port}\r\n\r\n".encode()
    result["held_rss_mib"] = held_unread_rss_mib(server, web_port, request, clients)
    result["peak_rss_mib"] = round(rss_kib(server.pid, "VmHWM") / 1024, 1)
    result["idle_rss_mib"] = round(rss_kib(server.pid, "VmRSS") / 1024, 1)
    return result, exact


def run_scenario(args):
    tmp = tempfile.mkdtemp(prefix="kestrove-load-")
    printer_port, web_port = free_port(), free_port()
    config = os.path.join(tmp, "printers.toml")
    sink = None
    count = args.clients if args.scenario != "big-render" else args.jobs
    with open(config, "w") as f:
        if args.scenario in ("prints", "mixed-http"):
            sink = sink_printer()
            for i in range(count):
                f.write(f'[P{i}]\ntransport = "network"\nhost = "127.0.0.1"\nport = {sink.getsockname()[1]}\n')
    extra = ("--scale", "1") if args.scenario == "large-input" else ()
    server = start_serve(args.kestrove, tmp, printer_port, web_port, ("--config", config, *extra))
    try:
        if args.scenario == "big-render":
            result, ok = big_render(server, printer_port, web_port, count)
        elif args.scenario == "capture-flood":
            result, ok = capture_flood(server, printer_port, web_port, count)
        elif args.scenario == "mixed-http":
            result, ok = mixed_http(server, web_port, count, args.jobs)
        elif args.scenario == "large-answer":
            result, ok = unread_large_answers(server, printer_port, web_port, count)
        elif args.scenario == "large-input":
            result, ok = unread_large_input(server, printer_port, web_port, count)
        else:
            result, ok = prints(server, web_port, count)
        result["scenario"] = args.scenario
        print(json.dumps(result, indent=1))
        return 0 if ok else 1
    finally:
        stop_serve(server)
        if sink:
            sink.close()



# ---------------------------------------------------------------- capture scenarios


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def raster_logo(nbytes, fill):
    """GS v 0 of 576-dot rows holding about `nbytes` of raster data, one fill pattern per sender;
    beyond one image's 65,535 rows, several images one after another."""
    out = b"\x1b@"
    rows_left = nbytes // 72
    while rows_left > 0:
        rows = min(rows_left, 60000)
        out += b"\x1dv0\x00" + bytes([72, 0, rows & 0xFF, rows >> 8]) + bytes([fill, fill ^ 0xFF]) * (rows * 36)
        rows_left -= rows
    return out + b"\n"


def small_receipt(tag):
    return b"\x1b@" + b"Receipt %s\n" % tag.encode() + b"Item 1 flat white    3.50\n" * 8 + b"\n\n\x1dVB\x00"


def send_paced(port, data, rate, piece=65536, pauses=()):
    """Sends `data` at about `rate` bytes/s in pieces, stopping for (offset, seconds) of `pauses`
    once the offset is sent, then closes; the time the close was sent."""
    piece = max(1, min(piece, int(rate) // 4 or 1))
    pauses = sorted(pauses)
    with socket.create_connection(("127.0.0.1", port), timeout=120) as s:
        t0 = time.monotonic()
        for at in range(0, len(data), piece):
            s.sendall(data[at:at + piece])
            while pauses and pauses[0][0] <= at + piece:
                time.sleep(pauses[0][1])
                t0 += pauses[0][1]
                pauses.pop(0)
            wait = t0 + (at + piece) / rate - time.monotonic()
            if wait > 0:
                time.sleep(wait)
        s.shutdown(socket.SHUT_WR)
        sent = time.monotonic()
        while s.recv(65536):
            pass
        return sent


class StoredJobs:
    """Follows the store: each job id as it appears and its input, matched against what was sent.
    The store keeps one job, so a job replaced before it is looked at is counted as unseen."""

    def __init__(self, web_port):
        self.web_port, self.seen, self.unseen, self.last = web_port, {}, 0, 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            try:
                n = jobs_processed(self.web_port)
            except OSError:
                n = -1
            for job in range(self.last + 1, n + 1):
                conn = http.client.HTTPConnection("127.0.0.1", self.web_port, timeout=60)
                try:
                    conn.request("GET", f"/api/jobs/{job}/input")
                    res = conn.getresponse()
                    body = res.read()
                    if res.status == 200:
                        self.seen[job] = (time.monotonic(), body)
                    else:
                        self.unseen += 1
                except (OSError, http.client.HTTPException):
                    self.unseen += 1
                finally:
                    conn.close()
            self.last = max(self.last, n)
            time.sleep(0.01)

    def finish(self):
        self.stop.set()
        self.thread.join(30)

    def inputs(self):
        return [body for _, body in self.seen.values()]

    def stored_at(self, data):
        times = [t for t, body in self.seen.values() if body == data]
        return min(times) if times else None


def send_and_go(port, data):
    """Sends a job and closes at once, without waiting for serve to finish with it."""
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        s.sendall(data)
        s.shutdown(socket.SHUT_WR)


def render_failures(tmp):
    with open(os.path.join(tmp, "serve.log"), errors="replace") as f:
        return sum(1 for line in f if line.startswith("warning: could not render captured job"))


def wait_for_jobs(web_port, target, limit_s):
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        if jobs_processed(web_port) >= target:
            return True
        time.sleep(0.05)
    return False


def capture_figures(server, tmp, cpu0, jobs, stored, small_delays):
    result = {"peak_rss_mib": round(rss_kib(server.pid, "VmHWM") / 1024, 1),
              "cpu_seconds": round(cpu_seconds(server.pid) - cpu0, 2),
              "jobs_processed": jobs_processed(server.port_web), "render_failures": render_failures(tmp),
              "jobs_unseen": jobs.unseen}
    result.update(stored)
    if small_delays:
        small_delays.sort()
        result.update({"small_receipts": len(small_delays),
                       "small_delay_median_s": round(small_delays[len(small_delays) // 2], 2),
                       "small_delay_max_s": round(small_delays[-1], 2)})
    return result


def large_senders(server, tmp, printer_port, web_port, senders, rate, extra_job=None):
    """`senders` logo senders at `rate` beside three small-receipt senders; `extra_job` is one more
    (data, rate) sender whose job must be stored whole too."""
    specs = [(raster_logo(4 * 1024 * 1024, 0x11 * (i % 15 + 1)), rate, ()) for i in range(senders)]
    if extra_job:
        specs.append((extra_job[0], extra_job[1], ()))
    return competing_senders(server, tmp, printer_port, web_port, specs)


def competing_senders(server, tmp, printer_port, web_port, specs):
    """Senders of (data, rate, pauses) at once beside three small-receipt senders; every job must
    be stored whole."""
    cpu0 = cpu_seconds(server.pid)
    jobs = StoredJobs(web_port)
    sent_small, failures, lock = {}, [], threading.Lock()
    sending = threading.Event()
    sending.set()

    def big(data, r, pauses):
        try:
            send_paced(printer_port, data, r, pauses=pauses)
        except OSError as e:
            failures.append(repr(e))

    def small(k):
        i = 0
        while sending.is_set():
            data = small_receipt(f"{k}-{i}")
            try:
                t = send_paced(printer_port, data, 1e9)
                with lock:
                    sent_small[data] = t
            except OSError as e:
                failures.append(repr(e))
            i += 1
            time.sleep(0.5)

    big_threads = [threading.Thread(target=big, args=spec) for spec in specs]
    small_threads = [threading.Thread(target=small, args=(k,)) for k in range(3)]
    t0 = time.monotonic()
    for t in big_threads + small_threads:
        t.start()
    for t in big_threads:
        t.join(DEADLINE_S)
    sending.clear()
    for t in small_threads:
        t.join(60)
    sent_s = time.monotonic() - t0
    target = len(big_threads) + len(sent_small)
    wait_for_jobs(web_port, target, 150)
    time.sleep(0.5)
    jobs.finish()
    inputs = jobs.inputs()
    wanted = [spec[0] for spec in specs]
    seen_whole = sum(1 for d in wanted if d in inputs)
    known = set(wanted) | set(sent_small)
    broken = sum(1 for body in inputs if body not in known)
    delays = [jobs.stored_at(d) - t for d, t in sent_small.items() if jobs.stored_at(d) is not None]
    stored = {"large_jobs": len(wanted), "large_jobs_seen_whole": seen_whole, "pieces_seen": broken,
              "jobs_expected": target, "send_failures": len(failures),
              "send_seconds": round(sent_s, 1), "all_stored_seconds": round(time.monotonic() - t0, 1)}
    result = capture_figures(server, tmp, cpu0, jobs, stored, delays)
    # The store keeps one job, so some are replaced before they are seen; but a job cut in
    # pieces adds a job or a render failure, and a lost one is missing from the count.
    exact = result["jobs_processed"] == target and result["render_failures"] == 0 and broken == 0
    result["large_jobs_stored_whole"] = len(wanted) if exact else seen_whole
    return result, exact and not failures


def pausing_senders(server, tmp, printer_port, web_port):
    import random
    rng = random.Random(48)
    specs = []
    for i in range(10):
        data = raster_logo(13_000_000, 0x11 * (i % 15 + 1))
        pauses = [(rng.randrange(len(data)), rng.uniform(1, 3)) for _ in range(rng.randint(1, 2))]
        specs.append((data, 1_200_000, pauses))
    for i in range(12):
        data = raster_logo(rng.randrange(100_000, 800_000), 0x0F + i)
        pauses = [(rng.randrange(len(data)), rng.uniform(1, 3)) for _ in range(rng.randint(1, 2))]
        specs.append((data, rng.randrange(100_000, 500_000), pauses))
    return competing_senders(server, tmp, printer_port, web_port, specs)


def serial_sender(server, tmp, printer_port, web_port, baud):
    if baud == 38400:
        text = b"\x1b@" + b"".join(b"Line %05d of a receipt through a serial bridge\n" % i for i in range(3200))
        slow, bigs, size = (text[:150_000], 3_840, ()), 10, 13_000_000
    else:
        slow, bigs, size = (raster_logo(108_000, 0x3C), 2_000, ()), 16, 9_400_000
    specs = [(raster_logo(size, 0x11 * (i % 15 + 1)), 1_200_000, ()) for i in range(bigs)] + [slow]
    return competing_senders(server, tmp, printer_port, web_port, specs)


def holders(server, tmp, printer_port, web_port, first_bytes, trickle, every_s, job, limit_s):
    """Eight connections send `first_bytes` and then `trickle` every `every_s` without closing;
    then `job` is sent at once and must be stored within `limit_s`."""
    cpu0 = cpu_seconds(server.pid)
    stop = threading.Event()
    failures = []

    def hold(k):
        try:
            with socket.create_connection(("127.0.0.1", printer_port), timeout=120) as s:
                s.sendall(bytes([0x41 + k]) * first_bytes)
                while not stop.wait(every_s):
                    s.sendall(trickle)
        except OSError as e:
            failures.append(repr(e))

    threads = [threading.Thread(target=hold, args=(k,), daemon=True) for k in range(8)]
    for t in threads:
        t.start()
    time.sleep(2)  # the holders' first bytes on their way
    jobs = StoredJobs(web_port)
    t0 = time.monotonic()
    send_and_go(printer_port, job)
    while time.monotonic() - t0 < limit_s and jobs.stored_at(job) is None:
        time.sleep(0.05)
    at = jobs.stored_at(job)
    peak = rss_kib(server.pid, "VmHWM")
    stop.set()
    for t in threads:
        t.join(30)
    jobs.finish()
    stored = {"holders": 8, "holder_first_bytes": first_bytes, "job_bytes": len(job), "job_stored": at is not None,
              "send_failures": len(failures)}
    result = capture_figures(server, tmp, cpu0, jobs, stored, [at - t0] if at else [])
    result["peak_rss_mib"] = round(peak / 1024, 1)  # while the holders held, before their jobs ended
    return result, at is not None


def nul_places(server, tmp, printer_port, web_port, count=1030):
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, count + 256)), hard))
    cpu0 = cpu_seconds(server.pid)
    conns, stop = [], threading.Event()
    for _ in range(count):
        conns.append(socket.create_connection(("127.0.0.1", printer_port), timeout=10))
        conns[-1].setblocking(False)

    def nuls():
        while True:
            for c in conns:
                try:
                    c.send(b"\x00")
                except OSError:
                    pass
            if stop.wait(15):
                return

    sender = threading.Thread(target=nuls, daemon=True)
    sender.start()
    time.sleep(2)  # the first NULs read, every place holding a job in progress
    receipt = small_receipt("behind connections sending NULs")
    jobs = StoredJobs(web_port)
    t0 = time.monotonic()
    threading.Thread(target=lambda: send_and_go(printer_port, receipt), daemon=True).start()
    while time.monotonic() - t0 < 30 and jobs.stored_at(receipt) is None:
        time.sleep(0.05)
    at = jobs.stored_at(receipt)
    stop.set()
    sender.join(5)
    jobs.finish()
    closed = closed_by_serve(conns)
    stored = {"connections": count, "closed_by_serve": closed, "receipt_stored": at is not None}
    result = capture_figures(server, tmp, cpu0, jobs, stored, [at - t0] if at else [])
    return result, at is not None


def slow_text(server, tmp, printer_port, web_port):
    text = b"\x1b@" + b"".join(b"Line %05d of a long text receipt sent slowly..\n" % i for i in range(8200))
    return large_senders(server, tmp, printer_port, web_port, 8, 1_000_000, extra_job=(text[:400_000], 100_000))


def many_commands_job():
    job = b"\x1b@"
    while len(job) < 256 * 1024 - 16:
        job += b"\x1b$\x00\x00" + b"ABCDEFGHIJKL"
    return job + b"\n"


def heavy_renders(server, tmp, printer_port, web_port, count, heavy=None, name="heavy"):
    heavy = heavy or b"\x1b@\x1d!\x77" + b"WWWWWW\n" * 1700
    receipt = small_receipt(f"after the {name} ones")
    cpu0 = cpu_seconds(server.pid)
    jobs = StoredJobs(web_port)
    t0 = time.monotonic()
    for _ in range(count):
        send_and_go(printer_port, heavy)
    time.sleep(0.2)  # the heavy jobs are read and queued first
    sent = time.monotonic()
    send_and_go(printer_port, receipt)
    ok = wait_for_jobs(web_port, count + 1, 200)
    time.sleep(0.5)
    jobs.finish()
    at = jobs.stored_at(receipt)
    stored = {f"{name}_jobs": count, f"{name}_job_bytes": len(heavy), "all_stored": ok,
              "all_stored_seconds": round(time.monotonic() - t0, 1)}
    result = capture_figures(server, tmp, cpu0, jobs, stored, [at - sent] if at else [])
    return result, ok and at is not None


def closed_by_serve(conns):
    """Closes each connection; how many serve had closed before."""
    closed = 0
    for c in conns:
        c.setblocking(False)
        try:
            if c.recv(1) == b"":
                closed += 1
        except BlockingIOError:
            pass
        except OSError:
            closed += 1
        c.close()
    return closed


def silent_places(server, tmp, printer_port, web_port, count=1030):
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, count + 256)), hard))
    cpu0 = cpu_seconds(server.pid)
    silent = []
    for _ in range(count):
        silent.append(socket.create_connection(("127.0.0.1", printer_port), timeout=10))
    time.sleep(2)  # the last of them accepted, the first ones silent for a while
    receipt = small_receipt("behind silent connections")
    jobs = StoredJobs(web_port)
    t0 = time.monotonic()
    threading.Thread(target=lambda: send_and_go(printer_port, receipt), daemon=True).start()
    ok = wait_for_jobs(web_port, 1, 30)
    time.sleep(0.2)
    jobs.finish()
    at = jobs.stored_at(receipt)
    closed = closed_by_serve(silent)
    stored = {"silent_connections": count, "closed_by_serve": closed, "receipt_stored": ok}
    result = capture_figures(server, tmp, cpu0, jobs, stored, [at - t0] if at else [])
    return result, ok


def tiny_idle(server, tmp, printer_port, web_port):
    silent = [socket.create_connection(("127.0.0.1", printer_port), timeout=10) for _ in range(4)]
    time.sleep(0.2)
    cpu0 = cpu_seconds(server.pid)
    time.sleep(3)
    idle_cpu = cpu_seconds(server.pid) - cpu0
    jobs = StoredJobs(web_port)
    receipt = small_receipt("with a tiny idle time-out")
    t0 = time.monotonic()
    send_and_go(printer_port, receipt)
    ok = wait_for_jobs(web_port, 1, 30)
    time.sleep(0.2)
    jobs.finish()
    at = jobs.stored_at(receipt)
    for s in silent:
        s.close()
    result = capture_figures(server, tmp, cpu0, jobs, {"silent_connections": 4, "cpu_seconds_in_3s_silent": round(idle_cpu, 2)},
                             [at - t0] if at else [])
    return result, ok


CAPTURE_SCENARIOS = ["large-senders", "slow-text", "heavy-renders", "many-commands", "silent-places", "tiny-idle",
                     "pausing-senders", "serial-38400", "serial-19200", "holders-large", "holders-small", "nul-places"]


def spool_files(pid, folder):
    count = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}").startswith(folder):
                count += 1
        except OSError:
            pass
    return count


def spool_figures(server, printer_port, web_port, spool):
    """After a last receipt: the spool files serve holds, then what kill -9 leaves in the folder."""
    deadline = time.monotonic() + 60
    while json.loads(get_status(web_port)[1])["virtual_printer"]["state"] == "receiving" and time.monotonic() < deadline:
        time.sleep(0.05)
    receipt = small_receipt("last")
    send_and_go(printer_port, receipt)
    while time.monotonic() < deadline:
        conn = http.client.HTTPConnection("127.0.0.1", web_port, timeout=10)
        try:
            conn.request("GET", f"/api/jobs/{jobs_processed(web_port)}/input")
            if conn.getresponse().read() == receipt:
                break
        finally:
            conn.close()
        time.sleep(0.05)
    deadline = time.monotonic() + 10
    while spool_files(server.pid, spool) and time.monotonic() < deadline:
        time.sleep(0.05)
    held = spool_files(server.pid, spool)
    server.kill()
    server.wait()
    return {"spool_files_after": held, "temporary_entries_after_kill9": len(os.listdir(spool))}


def run_capture_scenario(args):
    tmp = tempfile.mkdtemp(prefix="kestrove-load-")
    printer_port, web_port = free_port(), free_port()
    config = os.path.join(tmp, "printers.toml")
    open(config, "w").close()
    idle = {"tiny-idle": "0.000001", "pausing-senders": "20", "nul-places": "20"}.get(args.scenario, "0")
    preexec = None
    spool = os.path.join(tmp, "spool")
    os.mkdir(spool)
    os.environ["TMPDIR"] = spool
    if args.scenario in ("silent-places", "nul-places"):
        def preexec():
            import resource
            hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    server = start_serve(args.kestrove, tmp, printer_port, web_port, ("--config", config), idle_timeout=idle,
                         preexec=preexec)
    server.port_web = web_port
    try:
        if args.scenario == "large-senders":
            result, ok = large_senders(server, tmp, printer_port, web_port, args.clients, args.rate)
        elif args.scenario == "slow-text":
            result, ok = slow_text(server, tmp, printer_port, web_port)
        elif args.scenario == "heavy-renders":
            result, ok = heavy_renders(server, tmp, printer_port, web_port, args.jobs)
        elif args.scenario == "many-commands":
            result, ok = heavy_renders(server, tmp, printer_port, web_port, args.jobs, many_commands_job(), "slow")
        elif args.scenario == "silent-places":
            result, ok = silent_places(server, tmp, printer_port, web_port)
        elif args.scenario == "pausing-senders":
            result, ok = pausing_senders(server, tmp, printer_port, web_port)
        elif args.scenario.startswith("serial-"):
            result, ok = serial_sender(server, tmp, printer_port, web_port, int(args.scenario[len("serial-"):]))
        elif args.scenario == "holders-large":
            result, ok = holders(server, tmp, printer_port, web_port, 17_000_000, b"\x00" * 8000, 1.0,
                                 raster_logo(1_000_000, 0x5A), 90)
        elif args.scenario == "holders-small":
            job = b"\x1b@" + b"".join(b"A job of 108 KB sent at once, line %05d\n" % i for i in range(2700))
            result, ok = holders(server, tmp, printer_port, web_port, 70_000, b"a", 5.0, job[:108_000], 60)
        elif args.scenario == "nul-places":
            result, ok = nul_places(server, tmp, printer_port, web_port)
        else:
            result, ok = tiny_idle(server, tmp, printer_port, web_port)
        result.update(spool_figures(server, printer_port, web_port, spool))
        result["scenario"] = args.scenario
        print(json.dumps(result, indent=1))
        return 0 if ok else 1
    finally:
        stop_serve(server)

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrove", default=os.path.join(ROOT, "build", "bench", "kestrove"))
    ap.add_argument("--receipt")
    ap.add_argument("--jobs", type=int, default=1000)
    ap.add_argument("--clients", type=int, default=50)
    ap.add_argument("--http-clients", type=int, default=4)
    ap.add_argument("--rate", type=int, default=1_000_000, help="bytes/s of each large sender (large-senders)")
    ap.add_argument("--scenario", choices=["receipts", "big-render", "capture-flood", "prints", "mixed-http",
                                           "large-answer", "large-input"] + CAPTURE_SCENARIOS,
                    default="receipts")
    args = ap.parse_args()
    if args.scenario in CAPTURE_SCENARIOS:
        args.clients = max(1, min(args.clients if args.clients != 50 else 9, 24))
        args.jobs = max(1, min(args.jobs if args.jobs != 1000 else 20, 1200))
        args.rate = max(10_000, min(args.rate, 100_000_000))
        return run_capture_scenario(args)
    if args.scenario != "receipts":
        defaults = {"big-render": (6, 0), "capture-flood": (0, 200), "prints": (0, 50), "mixed-http": (25, 8),
                    "large-answer": (0, 40), "large-input": (0, 40)}[args.scenario]
        args.jobs = max(1, min(args.jobs if args.jobs != 1000 else defaults[0], 50))
        args.clients = max(1, min(args.clients if args.clients != 50 or args.scenario == "prints" else defaults[1], 500))
        if args.scenario == "mixed-http":
            args.clients = min(args.clients, 50)
        return run_scenario(args)
    jobs = max(1, min(args.jobs, 100000))
    clients = max(1, min(args.clients, 500))
    receipt = open(args.receipt, "rb").read() if args.receipt else default_receipt()
    started = time.monotonic()

    printer_port, web_port = free_port(), free_port()
    tmp = tempfile.mkdtemp(prefix="kestrove-load-")
    server = start_serve(args.kestrove, tmp, printer_port, web_port)
    try:
        lock = threading.Lock()
        next_job = [0]
        job_failures = []
        http_ok = [0]
        http_failures = []
        sending = threading.Event()
        sending.set()

        def job_client():
            while time.monotonic() - started < DEADLINE_S:
                with lock:
                    if next_job[0] >= jobs:
                        return
                    next_job[0] += 1
                try:
                    with socket.create_connection(("127.0.0.1", printer_port), timeout=30) as s:
                        s.sendall(receipt)
                        s.shutdown(socket.SHUT_WR)
                        while s.recv(4096):
                            pass
                except OSError as e:
                    with lock:
                        job_failures.append(repr(e))

        def http_client():
            conn = http.client.HTTPConnection("127.0.0.1", web_port, timeout=10)
            while sending.is_set() and time.monotonic() - started < DEADLINE_S:
                try:
                    conn.request("GET", "/api/status")
                    res = conn.getresponse()
                    body = res.read()
                    if res.status == 200 and b"jobs_processed" in body:
                        with lock:
                            http_ok[0] += 1
                    else:
                        with lock:
                            http_failures.append(f"status {res.status}")
                except (OSError, http.client.HTTPException) as e:
                    with lock:
                        http_failures.append(repr(e))
                    conn.close()
                    conn = http.client.HTTPConnection("127.0.0.1", web_port, timeout=10)
            conn.close()

        http_threads = [threading.Thread(target=http_client) for _ in range(args.http_clients)]
        job_threads = [threading.Thread(target=job_client) for _ in range(clients)]
        t0 = time.monotonic()
        for t in http_threads + job_threads:
            t.start()
        for t in job_threads:
            t.join()
        sent_s = time.monotonic() - t0

        # Every job must be counted; wait (bounded) for the last renders.
        processed = 0
        while time.monotonic() - started < DEADLINE_S:
            status, body = get_status(web_port)
            processed = json.loads(body)["jobs_processed"] if status == 200 else processed
            if processed >= jobs - len(job_failures):
                break
            time.sleep(0.02)
        done_s = time.monotonic() - t0
        sending.clear()
        for t in http_threads:
            t.join()

        result = {
            "jobs_sent": next_job[0] - len(job_failures), "job_send_failures": len(job_failures),
            "jobs_processed": processed, "clients": clients, "receipt_bytes": len(receipt),
            "send_seconds": round(sent_s, 3), "all_processed_seconds": round(done_s, 3),
            "jobs_per_second": round(processed / done_s, 1),
            "status_requests": http_ok[0], "status_failures": len(http_failures),
            "status_requests_per_second": round(http_ok[0] / done_s, 1),
        }
        print(json.dumps(result, indent=1))
        if job_failures:
            print("job failures:", job_failures[:5], file=sys.stderr)
        if http_failures:
            print("status failures:", http_failures[:5], file=sys.stderr)
        lost = jobs - processed
        return 0 if lost == 0 and not job_failures and not http_failures else 1
    finally:
        stop_serve(server)


if __name__ == "__main__":
    sys.exit(main())
