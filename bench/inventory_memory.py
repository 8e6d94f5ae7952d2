#!/usr/bin/env python3
"""Memory of reading a large printer inventory: `printers list` once, and N concurrent
GET /api/printers/list on `serve` (peak and idle resident memory afterwards).

    bench/inventory_memory.py build/bench/kestrove [--printers 200000] [--requests 6]

The inventory holds network printers on a closed loopback port (each is tried twice and found
unavailable); nothing leaves the machine.
"""
import argparse
import json
import os
import re
import subprocess
import tempfile
import threading
import time
import urllib.request


def status_mb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) // 1024
    return -1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kestrove")
    parser.add_argument("--printers", type=int, default=200000)
    parser.add_argument("--requests", type=int, default=6)
    args = parser.parse_args()
    work = tempfile.mkdtemp()
    config = os.path.join(work, "printers.toml")
    with open(config, "w") as f:
        for i in range(args.printers):
            f.write(f'[p{i:06d}]\ntransport = "network"\nhost = "127.0.0.1"\nport = 9\n\n')
    env = dict(os.environ, DO_NOT_TRACK="1", KESTROVE_CONFIG_DIR=os.path.join(work, "config"))
    print(f"inventory: {args.printers} printers, {os.path.getsize(config) / 1e6:.1f} MB")

    started = time.time()
    cli = subprocess.run(["/usr/bin/time", "-f", "%M", args.kestrove, "printers", "list", "--config", config],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, text=True)
    print(f"printers list: {time.time() - started:.1f} s, peak {int(cli.stderr.split()[-1]) // 1024} MB")

    serve = subprocess.Popen([args.kestrove, "serve", "--web-listen", "127.0.0.1:0", "--no-open", "--no-web-app",
                              "--config", config], stderr=subprocess.PIPE, env=env)
    banner = b""
    while b"Press Ctrl" not in banner:
        banner += serve.stderr.readline()
    port = int(re.search(rb"API: +http://127.0.0.1:(\d+)", banner).group(1))
    listed = []

    def get():
        body = urllib.request.urlopen(f"http://127.0.0.1:{port}/api/printers/list", timeout=600).read()
        listed.append(len(json.loads(body)["printers"]))

    threads = [threading.Thread(target=get) for _ in range(args.requests)]
    started = time.time()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(f"{args.requests} x GET /api/printers/list: {time.time() - started:.1f} s, {listed[:1]} printers each, "
          f"peak {status_mb(serve.pid, 'VmHWM')} MB")
    time.sleep(3)
    print(f"serve idle afterwards: {status_mb(serve.pid, 'VmRSS')} MB")
    serve.send_signal(2)
    serve.wait()


if __name__ == "__main__":
    main()
