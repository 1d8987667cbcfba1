# Runs one forced refresh through ondra-cli and prints the given provider's reason once the
# refresh is ready (the host's own event); the input stays open until then.
import json
import subprocess
import sys

cli, provider = sys.argv[1], sys.argv[2]
host = subprocess.Popen([cli], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
host.stdin.write(json.dumps({"id": 1, "cmd": "get_subscription_usage", "args": {"forceRefresh": True}}) + "\n")
host.stdin.flush()
reason = "no ready report"
for line in host.stdout:
    message = json.loads(line)
    report = message.get("payload")
    if message.get("event") == "ondra://subscription-usage-updated" and report.get("scanStatus") == "ready":
        entry = next(e for e in report["providers"] if e["id"] == provider)
        reason = entry["unavailableReason"]
        break
host.stdin.close()
host.wait(timeout=60)
print(reason)
