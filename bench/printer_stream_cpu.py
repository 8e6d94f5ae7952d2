#!/usr/bin/env python3
# CPU of `serve` with 50 open printer-list event streams over 20 s (loopback only).
# Usage: bench/printer_stream_cpu.py BINARY CONFIG_DIR
import socket, subprocess, sys, time, re, os
binary = sys.argv[1]
config = sys.argv[2]  # a directory holding printers.toml
env = dict(os.environ, DO_NOT_TRACK="1", KESTROVE_CONFIG_DIR=config, KESTROVE_TELEMETRY_ENDPOINT="http://127.0.0.1:9/",
           ASAN_OPTIONS="detect_leaks=0")
p = subprocess.Popen([binary, "serve", "--web-listen", "127.0.0.1:0", "--no-open", "--no-web-app", "--config", config + "/printers.toml"],
                     stderr=subprocess.PIPE, env=env)
err = b""
while b"Ctrl+C" not in err:
    err += p.stderr.read1(4096)
port = int(re.search(rb"API: +http://127.0.0.1:(\d+)", err).group(1))
socks = []
for i in range(50):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /api/printers/list/events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
    socks.append(s)
def cpu():
    f = open(f"/proc/{p.pid}/stat").read().split(")")[1].split()
    return (int(f[11]) + int(f[12])) / os.sysconf("SC_CLK_TCK")
time.sleep(2)
c0 = cpu(); time.sleep(20); c1 = cpu()
print(binary, "CPU s over 20 s with 50 subscribers:", round(c1 - c0, 2))
p.kill()
