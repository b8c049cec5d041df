"""What the collector benchmarks say over HTTP on loopback, apart from ab's load: a crash upload as the
agent sends it, the admin pages' state change, monitor events of a release, and webhook receivers (one
that keeps each alert with the time it came, and one that accepts and never answers).

Imported by the python pieces of scripts/bench-symbolication and scripts/bench-alerts; run it as a
program to write an upload's form for ab:
    python3 bench_http.py form DUMP CID VERSION OUT   (prints the Content-Type for ab's -T)
    python3 bench_http.py hang PORT                   (a webhook that never answers, until killed)
"""
import http.client
import json
import socket
import sys
import threading
import time

BOUNDARY = "qora-bench-dump-7c3e19"
CONTENT_TYPE = "multipart/form-data; boundary=" + BOUNDARY


def form(dump, cid, version, product="Sample"):
    """The body of a crash upload: the dump's bytes and the fields the agent sends beside them."""
    def field(name, value, filename=None):
        head = '--%s\r\nContent-Disposition: form-data; name="%s"' % (BOUNDARY, name)
        if filename:
            head += '; filename="%s"\r\nContent-Type: application/octet-stream' % filename
        return head.encode() + b"\r\n\r\n" + value + b"\r\n"
    return (field("upload_file_minidump", dump, "crash.dmp") + field("cid", cid.encode()) +
            field("csid", b"1") + field("product", product.encode()) + field("version", version.encode()) +
            ("--%s--\r\n" % BOUNDARY).encode())


def upload(port, body):
    """Posts one crash upload, HTTP/1.0 without waiting for a 100 Continue as the agent does: the status
    and the group the answer names ("stored crash 7 0123456789abcdef")."""
    with socket.create_connection(("127.0.0.1", port), timeout=60) as connection:
        connection.sendall(b"POST /crash_upload HTTP/1.0\r\nContent-Type: " + CONTENT_TYPE.encode() +
                           b"\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
        answer = b""
        while True:
            piece = connection.recv(65536)
            if not piece:
                break
            answer += piece
    if not answer.startswith(b"HTTP/"):
        return 0, ""
    words = answer.partition(b"\r\n\r\n")[2].split()
    return int(answer.split(b" ", 2)[1]), words[-1].decode() if words else ""


def get(port, path):
    """One GET: status and body."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        connection.request("GET", path)
        answer = connection.getresponse()
        return answer.status, answer.read()
    finally:
        connection.close()


def set_state(admin_port, group, state, release):
    """POST /api/crashes/<group>/state as the admin pages send it: the listener's own Origin, JSON."""
    own = "127.0.0.1:%d" % admin_port
    body = json.dumps({"state": state, "release": release})
    connection = http.client.HTTPConnection("127.0.0.1", admin_port, timeout=60)
    try:
        connection.request("POST", "/api/crashes/%s/state" % group, body=body,
                           headers={"Host": own, "Origin": "http://" + own, "Content-Type": "application/json"})
        answer = connection.getresponse()
        return answer.status, answer.read()
    finally:
        connection.close()


def run_in_release(port, cid, csid, release, outcome="monitor_clean"):
    """A whole run of one release: its start and its outcome, as two monitor events."""
    for event in ("monitor_start", outcome):
        status, _ = get(port, "/catalog/qora_monitor_submit.php?cid=%s&csid=%s&event=%s&extra=%s" %
                        (cid, csid, event, release))
        if status != 204:
            raise RuntimeError("monitor event answered %d" % status)


class Receiver:
    """A webhook receiver on loopback: keeps each alert's JSON with the monotonic time it arrived."""

    def __init__(self, port=0):
        self.alerts = []
        self.lock = threading.Condition()
        self.server = socket.create_server(("127.0.0.1", port), backlog=64)
        self.port = self.server.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def url(self):
        return "http://127.0.0.1:%d/hook" % self.port

    def _serve(self):
        while True:
            connection, _ = self.server.accept()
            threading.Thread(target=self._answer, args=(connection,), daemon=True).start()

    def _answer(self, connection):
        with connection:
            data = b""
            while b"\r\n\r\n" not in data:
                piece = connection.recv(65536)
                if not piece:
                    return
                data += piece
            head, _, body = data.partition(b"\r\n\r\n")
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value.strip())
                elif name.strip().lower() == b"expect" and value.strip().lower() == b"100-continue" and not body:
                    connection.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
            while len(body) < length:
                piece = connection.recv(65536)
                if not piece:
                    return
                body += piece
            arrived = time.monotonic()
            connection.sendall(b"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n")
            with self.lock:
                self.alerts.append((json.loads(body[:length]), arrived))
                self.lock.notify_all()

    def wait_for(self, kind, since, timeout=60):
        """The first alert of this kind that arrived after `since` (a time.monotonic()), with its arrival;
        None, None after the timeout."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for alert, arrived in self.alerts:
                    if alert.get("kind") == kind and arrived >= since:
                        return alert, arrived
                left = deadline - time.monotonic()
                if left <= 0:
                    return None, None
                self.lock.wait(left)


class HangingReceiver:
    """A webhook that accepts every connection and never answers, keeping them all open."""

    def __init__(self, port=0):
        self.server = socket.create_server(("127.0.0.1", port), backlog=1024)
        self.port = self.server.getsockname()[1]
        self.held = []
        threading.Thread(target=self._hold, daemon=True).start()

    def url(self):
        return "http://127.0.0.1:%d/hook" % self.port

    def _hold(self):
        while True:
            connection, _ = self.server.accept()
            self.held.append(connection)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "hang":
        HangingReceiver(int(sys.argv[2]))
        while True:
            time.sleep(3600)
    elif len(sys.argv) == 6 and sys.argv[1] == "form":
        with open(sys.argv[2], "rb") as dump, open(sys.argv[5], "wb") as out:
            out.write(form(dump.read(), sys.argv[3], sys.argv[4]))
        print(CONTENT_TYPE)
    else:
        sys.exit(__doc__)
