#!/usr/bin/env python3
"""The scan's stop and its live trees through ondra-cli, run by hand: starts a scan of a
path (default "/"), sends cancel_disk_scan after some seconds, and prints the time from the
cancel to the final event and to the answer, and the largest live-tree event (bytes of its
line). Goals: the answer within 1 s, no event above 150 KB.

    bench/disk_scan/cancel.py build-bench/bin/ondra-cli [path] [seconds before the cancel]
"""
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

cli = sys.argv[1]
path = sys.argv[2] if len(sys.argv) > 2 else "/"
wait = float(sys.argv[3]) if len(sys.argv) > 3 else 8.0

data = tempfile.mkdtemp(prefix="ondra-cancel-bench-")
child = subprocess.Popen([cli], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=dict(os.environ, LOCALAPPDATA=data))
seen = {"events": 0, "trees": 0, "largest": 0, "final_at": None, "answered_at": None, "answer_bytes": 0}


def read():
    for line in child.stdout:
        message = json.loads(line)
        if "event" in message:
            seen["events"] += 1
            payload = message.get("payload", {})
            if "partialResult" in payload:
                seen["trees"] += 1
                seen["largest"] = max(seen["largest"], len(line))
            if payload.get("currentPath") in ("Varredura cancelada", "Varredura concluída"):
                seen["final_at"] = time.monotonic()
        elif message.get("id") == 1:
            seen["answered_at"] = time.monotonic()
            seen["answer_bytes"] = len(line)
            return


reader = threading.Thread(target=read)
reader.start()
child.stdin.write((json.dumps({"id": 1, "cmd": "start_disk_scan", "args": {"path": path, "maxDepth": 64}}) + "\n").encode())
child.stdin.flush()
time.sleep(wait)
cancel_at = time.monotonic()
child.stdin.write(b'{"id": 2, "cmd": "cancel_disk_scan", "args": {}}\n')
child.stdin.flush()
reader.join(timeout=600)
child.stdin.close()
child.wait(timeout=60)


def since_cancel(instant):
    return None if instant is None else round(instant - cancel_at, 3)


print(json.dumps({
    "events": seen["events"],
    "liveTrees": seen["trees"],
    "largestLiveTreeEventBytes": seen["largest"],
    "cancelToFinalEventS": since_cancel(seen["final_at"]),
    "cancelToAnswerS": since_cancel(seen["answered_at"]),
    "answerBytes": seen["answer_bytes"],
}))
