#!/usr/bin/python3
# A small HTTP/2 server over TLS on 127.0.0.1 for the transfer tests (Qt 5 has no HTTP/2
# server of its own). Serves "/zeph2/<path>" from a folder, with Range, and can misbehave the
# way real servers do: send GOAWAY in the middle of a run, reset one stream after part of its
# body, let one stream stall while the others flow, or let the whole connection go silent. Runs on Debian's python3-h2.
#
# A client that does not take h2 is answered over HTTP/1.1 (stream 0 in the log), plainly.
# Prints "port <n>" once it listens, then one line per request:
#   request <connection> <stream> <path> <range or ->
# and "open <n>" whenever the number of streams open at once reaches a new high.
import argparse
import os
import select
import socket
import ssl
import sys
import threading
import time

import h2.config
import h2.connection
import h2.events
import h2.exceptions

parser = argparse.ArgumentParser()
parser.add_argument("--root", required=True)
parser.add_argument("--cert", required=True)
parser.add_argument("--key", required=True)
parser.add_argument("--goaway-after", type=int, default=0,
                    help="after this many answers on the first connection: GOAWAY, then close")
parser.add_argument("--silence-after", type=int, default=0,
                    help="after this many answers on the first connection: nothing more is sent on it")
parser.add_argument("--gather", type=int, default=0,
                    help="after the first answer on a connection, answer nothing until this many "
                         "streams are open (or 10 s passed): shows how many the client keeps in flight")
parser.add_argument("--reset", default="", help="path whose first answer is reset after half its body")
parser.add_argument("--stall", default="", help="path whose first answer stops after half its body")
parser.add_argument("--chunk", type=int, default=4096, help="most bytes of a stream per turn")
parser.add_argument("--bomb", default="",
                    help="path answered with an HPACK bomb: one 4 KB header repeated, each repeat "
                         "two bytes on the wire, about 200 MB decoded")
parser.add_argument("--informational", default="",
                    help="path answered with 103 header blocks, one per turn, for ever")
args = parser.parse_args()

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(args.cert, args.key)
context.set_alpn_protocols(["h2", "http/1.1"])

listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(64)
listener.setblocking(False)


output = threading.Lock()


def say(line):
    with output:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def read_file(path, wanted):
    """The status, headers and body for path and a Range header value ("-" for none)."""
    name = path[len("/zeph2/"):] if path.startswith("/zeph2/") else None
    full = os.path.join(args.root, name) if name else ""
    if not name or ".." in name.split("/") or not os.path.isfile(full):
        return "404", [], b""
    with open(full, "rb") as f:
        data = f.read()
    status, extra = "200", [("etag", '"%x"' % os.stat(full).st_mtime_ns)]
    if wanted.startswith("bytes=") and wanted.endswith("-"):
        first = int(wanted[6:-1])
        if first < len(data):
            extra.append(("content-range", "bytes %d-%d/%d" % (first, len(data) - 1, len(data))))
            data, status = data[first:], "206"
    return status, extra, data


def serve_http1(sock, serial):
    """Plain HTTP/1.1 with keep-alive, for clients that did not take h2."""
    reader = sock.makefile("rb")
    try:
        while True:
            line = reader.readline()
            if not line:
                return
            path = line.split()[1].decode()
            wanted = "-"
            while True:
                header = reader.readline()
                if header in (b"\r\n", b"\n", b""):
                    break
                name, _, value = header.decode().partition(":")
                if name.strip().lower() == "range":
                    wanted = value.strip()
            say("request %d 0 %s %s" % (serial, path, wanted))
            status, extra, data = read_file(path, wanted)
            head = "HTTP/1.1 %s X\r\ncontent-length: %d\r\n" % (status, len(data))
            head += "".join("%s: %s\r\n" % header for header in extra) + "\r\n"
            sock.sendall(head.encode() + data)
    except (OSError, ssl.SSLError, IndexError):
        pass
    finally:
        sock.close()


say("port %d" % listener.getsockname()[1])

faults_left = {"reset": args.reset, "stall": args.stall}
highest_open = 0
connection_serial = 0


class Stream:
    def __init__(self, body, headers):
        self.body = body
        self.headers = headers
        self.sent = 0
        self.stop_at = len(body)  # bytes sent before the fault, or the whole body
        self.fault = ""
        self.headers_sent = False


class Connection:
    def __init__(self, sock):
        global connection_serial
        connection_serial += 1
        self.serial = connection_serial
        self.sock = sock
        self.h2 = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False))
        self.h2.initiate_connection()
        self.streams = {}
        self.answered = 0
        self.going_away = False
        self.silent = False
        self.closed = False
        self.gathering_since = None if args.gather else 0.0

    def request(self, stream_id, headers):
        global highest_open
        headers = {k.decode() if isinstance(k, bytes) else k: v.decode() if isinstance(v, bytes) else v
                   for k, v in headers}
        path = headers.get(":path", "")
        wanted = headers.get("range", "-")
        say("request %d %d %s %s" % (self.serial, stream_id, path, wanted))
        status, extra, data = read_file(path, wanted)
        if status == "404":
            self.streams[stream_id] = Stream(b"", [(":status", "404"), ("content-length", "0")])
        else:
            stream = Stream(data, [(":status", status), ("content-length", str(len(data)))] + extra)
            for fault in ("reset", "stall"):
                if faults_left[fault] and path == "/zeph2/" + faults_left[fault]:
                    faults_left[fault] = ""
                    stream.fault = fault
                    stream.stop_at = len(data) // 2
            for fault in ("bomb", "informational"):
                if getattr(args, fault) and path == "/zeph2/" + getattr(args, fault):
                    stream.fault = fault
            self.streams[stream_id] = stream
        highest = len(self.streams)
        if highest > highest_open:
            highest_open = highest
            say("open %d" % highest)

    def pump(self):
        if self.silent:
            return
        if self.gathering_since != 0.0 and self.answered >= 1:
            if self.gathering_since is None:
                self.gathering_since = time.monotonic()
            if len(self.streams) < args.gather and time.monotonic() - self.gathering_since < 10:
                return
            self.gathering_since = 0.0
        for stream_id, stream in list(self.streams.items()):
            if stream.fault == "informational":
                self.h2.send_headers(stream_id, [(":status", "103"), ("link", "</zeph2/x>; rel=preload")])
                continue
            if stream.fault == "bomb" and not stream.headers_sent:
                filler = ("x-filler", "b" * 4000)
                self.h2.send_headers(stream_id, [(":status", "200")] + [filler] * 50000)
                stream.headers_sent = True
                continue
            if stream.fault == "bomb":
                continue
            if not stream.headers_sent:
                self.h2.send_headers(stream_id, stream.headers, end_stream=not stream.body)
                stream.headers_sent = True
                if not stream.body:
                    self.done(stream_id)
                    continue
            while stream.sent < stream.stop_at:
                room = min(self.h2.local_flow_control_window(stream_id), self.h2.max_outbound_frame_size,
                           args.chunk, stream.stop_at - stream.sent)
                if room <= 0:
                    break
                self.h2.send_data(stream_id, stream.body[stream.sent:stream.sent + room])
                stream.sent += room
                break  # one piece per stream and turn: the streams share the connection
            if stream.sent < stream.stop_at:
                continue
            if stream.fault == "stall":
                continue  # the stream stays open and silent; the others go on
            if stream.fault == "reset":
                # INTERNAL_ERROR, as a server that fails in the middle of an answer sends it;
                # NO_ERROR would say the answer was complete (RFC 9113, 8.1).
                self.h2.reset_stream(stream_id, error_code=2)
                del self.streams[stream_id]
                continue
            self.h2.end_stream(stream_id)
            self.done(stream_id)

    def done(self, stream_id):
        del self.streams[stream_id]
        self.answered += 1
        if self.serial == 1 and args.silence_after and self.answered == args.silence_after:
            self.silent = True
        if self.serial == 1 and args.goaway_after and self.answered == args.goaway_after:
            # The streams already started are still answered, the later ones are refused.
            last = max(self.streams.keys(), default=stream_id)
            self.h2.close_connection(last_stream_id=max(last, stream_id))
            self.going_away = True

    def flush(self):
        if self.silent:
            return
        data = self.h2.data_to_send()
        if data:
            self.sock.setblocking(True)
            try:
                self.sock.sendall(data)
            finally:
                self.sock.setblocking(False)

    def receive(self):
        try:
            data = self.sock.recv(65536)
        except ssl.SSLWantReadError:
            return
        if not data:
            self.closed = True
            return
        try:
            events = self.h2.receive_data(data)
        except h2.exceptions.ProtocolError:
            self.closed = True
            return
        for event in events:
            if isinstance(event, h2.events.RequestReceived):
                if self.going_away:
                    self.h2.reset_stream(event.stream_id, error_code=7)  # REFUSED_STREAM
                else:
                    self.request(event.stream_id, event.headers)
            elif isinstance(event, h2.events.StreamReset):
                self.streams.pop(event.stream_id, None)
            elif isinstance(event, h2.events.ConnectionTerminated):
                self.closed = True

    def idle(self):
        if self.gathering_since:
            return False
        return self.silent or all(s.fault == "stall" and s.sent >= s.stop_at for s in self.streams.values())


connections = {}
while True:
    busy = [c for c in connections.values() if not c.idle()]
    readable, _, _ = select.select([listener] + [c.sock for c in connections.values()], [], [],
                                   0 if busy else 0.5)
    for sock in readable:
        if sock is listener:
            try:
                raw, _ = listener.accept()
                raw.setblocking(True)
                tls = context.wrap_socket(raw, server_side=True)
                if tls.selected_alpn_protocol() != "h2":
                    connection_serial += 1
                    threading.Thread(target=serve_http1, args=(tls, connection_serial), daemon=True).start()
                    continue
                tls.setblocking(False)
                connection = Connection(tls)
                connections[tls] = connection
                connection.flush()
            except (OSError, ssl.SSLError):
                pass
            continue
        connections[sock].receive()
    for sock, connection in list(connections.items()):
        if not connection.closed:
            try:
                connection.pump()
                connection.flush()
            except (OSError, ssl.SSLError, h2.exceptions.ProtocolError):
                connection.closed = True
        if connection.going_away and not connection.streams:
            connection.closed = True
        if connection.closed:
            try:
                connection.flush()
                sock.close()
            except (OSError, ssl.SSLError):
                pass
            del connections[sock]
