#!/usr/bin/env python3
"""A stand-in for the gateway's model API, for the interoperability suite.

Listens on 127.0.0.1 at a free port, records every request as one JSON line in LOG (method,
path, headers, the model asked for) and answers the calls the agents make with a short,
valid reply: Responses API and Anthropic Messages streams, Gemini's streamGenerateContent.
Anything else gets a JSON 404, so an unexpected call shows up in the log, not as a hang.

Run: stand_in.py LOG [TEXT]   (prints {"port": N} on stdout once it listens; stops on SIGTERM)
TEXT, when given, is the reply instead of REPLY.
"""

import http.server
import json
import re
import signal
import sys
import threading

REPLY = "larkspan-interop-reply"
reply = REPLY  # what the model answers: REPLY, or the text given on the command line
MAX_BODY = 32 * 1024 * 1024
GEMINI_PATH = re.compile(r"^/v1beta/models/([^/:?]+):([A-Za-z]+)(\?.*)?$")
USAGE_IN, USAGE_OUT = 12, 4


def sse(events):
    """Server-sent events; a pair is (event name or None, data)."""
    out = []
    for name, data in events:
        if name:
            out.append(f"event: {name}\n")
        out.append(f"data: {json.dumps(data)}\n\n")
    return "".join(out).encode()


def responses_stream(model):
    text_part = {"type": "output_text", "text": reply, "annotations": []}
    item = {"id": "msg_interop", "type": "message", "status": "completed", "role": "assistant",
            "content": [text_part]}
    response = {"id": "resp_interop", "object": "response", "created_at": 0, "model": model,
                "status": "in_progress", "output": []}
    done = dict(response, status="completed", output=[item], usage={
        "input_tokens": USAGE_IN, "input_tokens_details": {"cached_tokens": 0},
        "output_tokens": USAGE_OUT, "output_tokens_details": {"reasoning_tokens": 0},
        "total_tokens": USAGE_IN + USAGE_OUT})
    at = {"item_id": item["id"], "output_index": 0, "content_index": 0}
    events = [
        ("response.created", {"type": "response.created", "response": response}),
        ("response.output_item.added", {"type": "response.output_item.added", "output_index": 0,
                                        "item": dict(item, status="in_progress", content=[])}),
        ("response.content_part.added", {"type": "response.content_part.added", **at,
                                         "part": dict(text_part, text="")}),
        ("response.output_text.delta", {"type": "response.output_text.delta", **at,
                                        "delta": reply}),
        ("response.output_text.done", {"type": "response.output_text.done", **at, "text": reply}),
        ("response.content_part.done", {"type": "response.content_part.done", **at,
                                        "part": text_part}),
        ("response.output_item.done", {"type": "response.output_item.done", "output_index": 0,
                                       "item": item}),
        ("response.completed", {"type": "response.completed", "response": done}),
    ]
    return [(name, dict(data, sequence_number=n)) for n, (name, data) in enumerate(events)]


def anthropic_message(model):
    return {"id": "msg_interop", "type": "message", "role": "assistant", "model": model,
            "content": [{"type": "text", "text": reply}], "stop_reason": "end_turn",
            "stop_sequence": None,
            "usage": {"input_tokens": USAGE_IN, "output_tokens": USAGE_OUT}}


def anthropic_stream(model):
    start = dict(anthropic_message(model), content=[], stop_reason=None,
                 usage={"input_tokens": USAGE_IN, "output_tokens": 1})
    return [
        ("message_start", {"type": "message_start", "message": start}),
        ("content_block_start", {"type": "content_block_start", "index": 0,
                                 "content_block": {"type": "text", "text": ""}}),
        ("content_block_delta", {"type": "content_block_delta", "index": 0,
                                 "delta": {"type": "text_delta", "text": reply}}),
        ("content_block_stop", {"type": "content_block_stop", "index": 0}),
        ("message_delta", {"type": "message_delta",
                           "delta": {"stop_reason": "end_turn", "stop_sequence": None},
                           "usage": {"output_tokens": USAGE_OUT}}),
        ("message_stop", {"type": "message_stop"}),
    ]


def gemini_response(model):
    return {"candidates": [{"content": {"role": "model", "parts": [{"text": reply}]},
                            "finishReason": "STOP", "index": 0}],
            "usageMetadata": {"promptTokenCount": USAGE_IN, "candidatesTokenCount": USAGE_OUT,
                              "totalTokenCount": USAGE_IN + USAGE_OUT},
            "modelVersion": model}


def answer(method, path, body):
    """(status, content type, bytes) for one request; `body` is the parsed JSON or None."""
    model = body.get("model", "") if isinstance(body, dict) else ""
    wants_stream = isinstance(body, dict) and body.get("stream") is True
    route = path.split("?", 1)[0]
    if method == "POST" and route == "/v1/responses":
        if wants_stream:
            return 200, "text/event-stream", sse(responses_stream(model))
        return 200, "application/json", json.dumps(responses_stream(model)[-1][1]["response"])
    if method == "POST" and route == "/v1/messages/count_tokens":
        return 200, "application/json", json.dumps({"input_tokens": USAGE_IN})
    if method == "POST" and route == "/v1/messages":
        if wants_stream:
            return 200, "text/event-stream", sse(anthropic_stream(model))
        return 200, "application/json", json.dumps(anthropic_message(model))
    gemini = GEMINI_PATH.match(path)
    if method == "POST" and gemini:
        model, call = gemini.group(1), gemini.group(2)
        if call == "streamGenerateContent":
            return 200, "text/event-stream", sse([(None, gemini_response(model))])
        if call == "generateContent":
            return 200, "application/json", json.dumps(gemini_response(model))
        if call == "countTokens":
            return 200, "application/json", json.dumps({"totalTokens": USAGE_IN})
    return 404, "application/json", json.dumps({"error": {"message": f"no route {path}"}})


def model_of(path, body):
    gemini = GEMINI_PATH.match(path)
    if gemini:
        return gemini.group(1)
    return body.get("model") if isinstance(body, dict) else None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_lock = threading.Lock()
    log_path = ""

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length < 0 or length > MAX_BODY:
            self.send_error(413)
            return
        raw = self.rfile.read(length) if length else b""
        try:
            body = json.loads(raw) if raw else None
        except ValueError:
            body = None
        status, content_type, payload = answer(self.command, self.path, body)
        if isinstance(payload, str):
            payload = payload.encode()
        record = {"method": self.command, "path": self.path, "status": status,
                  "headers": {name.lower(): value for name, value in self.headers.items()},
                  "model": model_of(self.path, body), "stream": content_type == "text/event-stream"}
        with self.log_lock, open(self.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(record) + "\n")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(payload)))
        if content_type == "text/event-stream":
            self.send_header("Cache-Control", "no-cache")
        self.end_headers()
        self.wfile.write(payload)

    do_GET = do_POST = do_PUT = do_DELETE = handle_any

    def log_message(self, format, *args):  # the JSON log is the record; keep stderr quiet
        pass


def main():
    global reply
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: stand_in.py LOG [TEXT]")
    Handler.log_path = sys.argv[1]
    if len(sys.argv) == 3:
        reply = sys.argv[2]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    print(json.dumps({"port": server.server_address[1]}), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
