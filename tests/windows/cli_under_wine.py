#!/usr/bin/env python3
"""Drives ondra-cli.exe under Wine through every command of its table, once each, with valid
arguments, and checks what Windows' own facilities answer against what Wine itself reports.

Usage: cli_under_wine.py <ondra-cli.exe>
The caller (scripts/test-windows) sets WINEPREFIX, WINEDEBUG and the locale; the program's data
folder and the scanned folder are made inside that prefix.
"""
import json
import os
import queue
import re
import shutil
import subprocess
import sys
import threading
import time

CLI = sys.argv[1]
PREFIX = os.environ["WINEPREFIX"]
DRIVE_C = os.path.join(PREFIX, "drive_c")
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
# Switched off as Windows' own start-up settings do: the Run value stays, marked off here.
APPROVED_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
# Start-up entries named outside the console's code page, with their commands.
FOREIGN_STARTUP = {"微信": r"C:\Program Files\Tencent\WeChat\WeChat.exe", "João": r"C:\Users\João\app.exe"}
# Each command waits at most this long for its answer; the slowest ones (a walk, a refresh of
# every probe, the start-up inventory) stay well inside it even under Wine on a busy machine.
COMMAND_BOUND = 120
# The English refusals of the command table: a valid call must never be answered with one.
REFUSAL = re.compile(r"^(invalid args|Command \S+ not found|missing)")

failures = []


def fail(text):
    failures.append(text)
    print(f"!! {text}", flush=True)


def wine(*args, timeout=60):
    """Runs a Windows tool of the prefix; its output as text, whatever the line breaks."""
    done = subprocess.run(["wine", *args], capture_output=True, timeout=timeout)
    return done.returncode, done.stdout.decode("utf-8", "replace").replace("\r", "")


def reg_add(key, name, value, kind="REG_SZ"):
    code, out = wine("reg.exe", "add", key, "/v", name, "/t", kind, "/d", value, "/f")
    if code != 0:
        raise RuntimeError(f"reg.exe add {key} {name}: {out}")


class Host:
    """ondra-cli.exe under Wine: one request a line in, one answer or event a line out."""

    def __init__(self, env):
        self.child = subprocess.Popen(["wine", CLI], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, env=env)
        self.lines = queue.Queue()
        self.events = []
        self.next_id = 1
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.child.stdout:
            self.lines.put(raw.decode("utf-8", "replace").strip())
        self.lines.put(None)

    def call(self, cmd, args=None, bound=COMMAND_BOUND):
        """(ok, value) of one command, or None when no answer came within the bound."""
        ident = self.next_id
        self.next_id += 1
        request = {"id": ident, "cmd": cmd, "args": args or {}, "window": "main"}
        self.child.stdin.write((json.dumps(request, ensure_ascii=False) + "\n").encode())
        self.child.stdin.flush()
        deadline = time.monotonic() + bound
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                return None
            if line is None:
                return None
            if not line:
                continue
            message = json.loads(line)
            if "event" in message:
                self.events.append(message["event"])
            elif message.get("id") == ident:
                return message.get("ok") is True, message.get("value")

    def send(self, cmd, args=None):
        """Sends one request without waiting for its answer; its id."""
        ident = self.next_id
        self.next_id += 1
        request = {"id": ident, "cmd": cmd, "args": args or {}, "window": "main"}
        self.child.stdin.write((json.dumps(request, ensure_ascii=False) + "\n").encode())
        self.child.stdin.flush()
        return ident

    def answers(self, idents, bound=COMMAND_BOUND):
        """{id: (ok, value)} of the requests sent, as far as they came within the bound, and every
        line of the reply stream that is neither an answer nor an event."""
        found, foreign = {}, []
        deadline = time.monotonic() + bound
        while set(idents) - set(found):
            left = deadline - time.monotonic()
            if left <= 0:
                break
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                break
            if line is None:
                break
            if not line:
                continue
            try:
                message = json.loads(line)
            except ValueError:
                foreign.append(line)
                continue
            if not isinstance(message, dict):
                foreign.append(line)
            elif "event" in message:
                self.events.append(message["event"])
            elif message.get("id") in idents:
                found[message["id"]] = (message.get("ok") is True, message.get("value"))
        return found, foreign

    def close(self):
        if self.child.poll() is None:
            self.child.stdin.close()
            try:
                self.child.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.child.kill()
                self.child.wait()


def short(value, width=150):
    text = value if isinstance(value, str) else json.dumps(value, ensure_ascii=False)
    return text if len(text) <= width else text[:width] + "…"


def unavailable_texts(value, found):
    """Every unavailable reason inside an answer, with the key that held it."""
    if isinstance(value, dict):
        for key, item in value.items():
            if isinstance(item, str) and "navailable" in key or key.endswith("Reason") and isinstance(item, str):
                found.append(f"{key}: {item}")
            else:
                unavailable_texts(item, found)
    elif isinstance(value, list):
        for item in value[:20]:
            unavailable_texts(item, found)
    return found


def main():
    # The run's own data folder and scan folder, inside the prefix.
    root = os.path.join(DRIVE_C, "ondra-e2e")
    shutil.rmtree(root, ignore_errors=True)
    scan_dir = os.path.join(root, "varredura")
    os.makedirs(os.path.join(scan_dir, "fotos", "viagem"))
    os.makedirs(os.path.join(scan_dir, "documentos"))
    with open(os.path.join(scan_dir, "fotos", "viagem", "praia grande.jpg"), "wb") as out:
        out.write(b"\1" * 300_000)
    with open(os.path.join(scan_dir, "documentos", "relatório.pdf"), "wb") as out:
        out.write(b"\2" * 120_000)
    for i in range(50):
        with open(os.path.join(scan_dir, "documentos", f"nota-{i}.txt"), "w") as out:
            out.write(f"nota {i}\n")
    os.makedirs(os.path.join(root, "data"))
    scan_path = r"C:\ondra-e2e\varredura"
    recent_file = r"C:\ondra-e2e\varredura\documentos\nota-1.txt"

    # Two programs in Wine's own registry, one of each view.
    for key, name, publisher in ((rf"{UNINSTALL}\OndraWineA", "Ondra Wine A", "Ondra QA"),
                                 (rf"{UNINSTALL}\OndraWineB", "Ondra Wine B", "Caderno Ltda.")):
        reg_add(key, "DisplayName", name)
        reg_add(key, "Publisher", publisher)
        reg_add(key, "DisplayVersion", "1.4.2")
        reg_add(key, "EstimatedSize", "6", "REG_DWORD")
        reg_add(key, "UninstallString", r"C:\windows\system32\cmd.exe /c exit 0")

    # Start-up entries whose names no console code page of a Western Windows carries.
    for name, command in FOREIGN_STARTUP.items():
        reg_add(RUN_KEY, name, command)

    env = dict(os.environ, LOCALAPPDATA=r"C:\ondra-e2e\data")
    host = Host(env)
    answers = {}

    def run(cmd, args=None):
        started = time.monotonic()
        reply = host.call(cmd, args)
        took = time.monotonic() - started
        if reply is None:
            fail(f"{cmd}: no answer within {COMMAND_BOUND} s")
            answers[cmd] = None
            return None
        ok, value = reply
        answers[cmd] = reply
        if not ok:
            if not isinstance(value, str) or not value.strip():
                fail(f"{cmd}: a failure without a text: {short(value)}")
            elif REFUSAL.match(value):
                fail(f"{cmd}: the arguments were refused: {value}")
        print(f"{'ok  ' if ok else 'fail'} {cmd} ({took:.1f} s): {short(value)}", flush=True)
        return reply

    # The window and the shell.
    run("frontend_ready")
    run("get_current_window_label")
    run("is_current_window_foreground")
    run("show_main_window")
    run("minimize_to_tray")
    run("minimize_to_tray_and_remember")
    run("get_minimize_on_close")
    run("toggle_tray_flyout")
    run("hide_tray_flyout")
    run("set_tray_icon_theme", {"theme": "dark"})
    run("set_debug_mode", {"enabled": True})
    run("get_debug_mode")
    run("record_client_error", {"message": "erro de teste", "componentStack": "em Painel"})
    run("get_debug_log")
    run("get_debug_audit_info")
    run("clear_debug_log")

    # The monitor.
    overview = run("get_system_overview")
    run("get_performance_details")
    run("get_performance_devices")
    run("terminate_process", {"id": 4_000_000})
    devices = run("get_audio_devices")
    device_id = "nenhum"
    if devices and devices[0] and isinstance(devices[1], dict):
        for endpoint in devices[1].get("outputs") or devices[1].get("output") or []:
            device_id = endpoint.get("id", device_id)
            break
    run("set_default_audio_device", {"direction": "output", "deviceId": device_id})
    run("get_audio_mixer")
    run("set_audio_mixer_master", {"volume": 0.5})
    run("set_audio_mixer_app_muted", {"appName": "ondra-teste.exe", "muted": True})
    run("set_audio_mixer_app_volume", {"appName": "ondra-teste.exe", "volume": 0.5})

    # The storage.
    run("get_system_drives")
    run("start_disk_scan", {"path": scan_path})
    run("is_disk_scanning")
    run("get_disk_scan_state")
    cached = run("get_cached_disk_scan")
    run("cancel_disk_scan")
    run("open_disk_item", {"path": recent_file, "reveal": True})
    run("analyze_disk_cleanup")
    run("clean_disk_categories", {"categoryIds": ["crash-dumps"]})
    run("get_custom_scan_folders")
    run("add_custom_scan_folder", {"path": scan_path})
    run("list_recent_files", {})
    run("refresh_recent_files")
    run("open_recent_file", {"path": recent_file})
    run("open_recent_file_location", {"path": recent_file})
    run("remove_custom_scan_folder", {"path": scan_path})
    check_temp_on_mapped_drives(root)

    # The uninstaller.
    installed = run("list_installed_apps", {"forceRefresh": True})
    run("get_uninstall_capabilities")
    app_id = "OndraWineA"
    if installed and installed[0]:
        for app in installed[1].get("apps", []):
            if app.get("displayName") == "Ondra Wine A":
                app_id = app["id"]
    session = run("start_uninstall_session", {"appId": app_id})
    token = session[1]["token"] if session and session[0] else "sem-sessao"
    run("run_app_uninstaller", {"sessionToken": token, "createRestorePoint": False})
    run("cleanup_uninstall_residue", {"sessionToken": token, "registryIds": [], "folderPaths": []})
    run("cancel_uninstall_session", {"sessionToken": token})
    run("create_system_restore_point", {"description": "Teste do Ondra"})

    check_batch_uninstallers(host)

    # The services and the start-up.
    services = run("list_windows_services", {"forceRefresh": True})
    service = "Spooler"
    if services and services[0] and isinstance(services[1], dict) and services[1].get("services"):
        service = services[1]["services"][0].get("name", service)
    run("set_windows_service_state", {"name": service, "action": "start"})
    check_foreign_startup_names(run, root)
    items = run("list_startup_items")
    run("set_startup_item_enabled", {"name": "Ondra Teste", "origin": "HKCU\\Run", "enabled": False})
    run("set_startup_registration", {"enabled": True})
    registered = run("get_startup_registration")
    _, run_values = wine("reg.exe", "query", RUN_KEY)
    _, approved_on = wine("reg.exe", "query", APPROVED_KEY)
    run("list_pending_updates", {"forceRefresh": True})
    run("upgrade_winget_package", {"id": "Ondra.Teste"})
    run("upgrade_all_winget_packages")
    run("is_upgrade_running")

    # The quotas.
    run("get_subscription_settings")
    run("set_provider_order", {"order": ["claude", "codex", "antigravity", "openrouter", "opencode-go"]})
    run("set_provider_enabled", {"providerId": "codex", "enabled": False})
    run("set_openrouter_api_key", {"apiKey": "sk-or-teste-0000000000000000"})
    run("clear_openrouter_api_key")
    run("set_opencode_go_api_key", {"apiKey": "sk-go-teste-0000000000000000"})
    run("clear_opencode_go_api_key")
    run("get_subscription_usage", {"forceRefresh": True})
    run("get_quota_history", {"days": 7})

    # The autostart switched off again, read back through reg.exe.
    run("set_startup_registration", {"enabled": False})
    _, approved_off = wine("reg.exe", "query", APPROVED_KEY)
    registered_off = run("get_startup_registration")

    # exit_app ends the host, which may go before its answer is out: last, and an end counts.
    host.child.stdin.write(b'{"id":9999,"cmd":"exit_app","args":{}}\n')
    host.child.stdin.flush()
    try:
        host.child.wait(timeout=COMMAND_BOUND)
        print("ok   exit_app: the host ended", flush=True)
    except subprocess.TimeoutExpired:
        fail(f"exit_app: the host did not end within {COMMAND_BOUND} s")
    host.close()
    check_raw_lines(env)

    check_registry(answers, run_values, approved_on, approved_off, registered, registered_off)
    check_overview(overview)
    check_scan(cached)
    del items
    report_unavailable(answers)


def tree_state(top):
    """Every entry below `top`, never following a link: its kind, size and content."""
    state = {}
    for folder, dirs, files in os.walk(top, followlinks=False):
        for name in dirs + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            content = b""
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as read:
                    content = read.read()
            state[os.path.relpath(path, top)] = (info.st_mode & 0o170000, info.st_size, content)
    return state


def check_temp_on_mapped_drives(root):
    """TEMP on a drive letter mapped onto a folder, as subst maps one: a drive onto the data
    folder, onto the folder holding it, onto the profile's roaming data. Only a folder that is
    evidently temporary is offered and emptied; every other case reads as not found and
    nothing changes. Wine sets LOCALAPPDATA itself, so the data folder is the profile's."""
    users = os.path.join(DRIVE_C, "users")
    profile = next(os.path.join(users, u) for u in sorted(os.listdir(users)) if u != "Public")
    local = os.path.join(profile, "AppData", "Local")
    data = os.path.join(local, "Ondra")
    roaming = os.path.join(profile, "AppData", "Roaming")
    plain = os.path.join(root, "comum")
    seeded = (os.path.join(data, "sub", "sobra.tmp"), os.path.join(data, "sobra.tmp"),
              os.path.join(roaming, "ondra-mapeado", "config.ini"), os.path.join(plain, "tmp", "sobra.tmp"))
    for file in seeded:
        os.makedirs(os.path.dirname(file), exist_ok=True)
        with open(file, "w") as out:
            out.write("sobra")
    devices = os.path.join(PREFIX, "dosdevices")
    drives = {"x:": data, "y:": local, "w:": plain, "v:": roaming}
    for letter, target in drives.items():
        link = os.path.join(devices, letter)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(target, link)
    env_key = r"HKCU\Environment"
    _, before_values = wine("reg.exe", "query", env_key)
    cases = (
        (r"X:\sub", False, "a folder on a drive mapped onto the data folder"),
        ("X:\\", False, "the root of a drive mapped onto the data folder"),
        (r"Y:\Ondra", False, "the data folder through a drive mapped onto its parent"),
        (r"V:\ondra-mapeado", False, "a folder on a drive mapped onto the profile's roaming data"),
        (r"W:\tmp", True, "a plain temporary folder on a mapped drive"),
    )

    def watched():
        state = {}
        for name, top in (("dados", data), ("roaming", os.path.join(roaming, "ondra-mapeado")), ("comum", plain)):
            for path, entry in tree_state(top).items():
                if not path.startswith("cleanup-analysis.json"):  # the analysis's own record
                    state[os.path.join(name, path)] = entry
        return state

    try:
        for temp, offered, what in cases:
            for name in ("TEMP", "TMP"):
                reg_add(env_key, name, temp)
            before = watched()
            host = Host(dict(os.environ))
            report = host.call("analyze_disk_cleanup")
            cleaned = host.call("clean_disk_categories", {"categoryIds": ["user-temp"]})
            host.close()
            if not report or not report[0]:
                fail(f"TEMP {temp}: the analysis failed: {report}")
                continue
            user_temp = next(c for c in report[1]["categories"] if c["id"] == "user-temp")
            found = user_temp["unavailableReason"] is None and user_temp["availableBytes"] > 0
            if found != offered:
                fail(f"TEMP {temp} ({what}): offered {found}, expected {offered}: {short(user_temp)}")
            after = watched()
            changed = {k for k in set(before) | set(after) if before.get(k) != after.get(k)}
            expected = {os.path.join("comum", "tmp", "sobra.tmp")} if offered else set()
            if changed != expected:
                fail(f"TEMP {temp} ({what}): changed {sorted(changed)}, expected {sorted(expected)}; {cleaned}")
            print(f"ok   TEMP {temp} ({what}): offered {found}, changed {sorted(changed)}", flush=True)
    finally:
        for name in ("TEMP", "TMP"):
            match = re.search(rf"^\s*{name}\s+(REG_\w+)\s+(.*)$", before_values, re.M)
            if match:
                reg_add(env_key, name, match.group(2).strip(), match.group(1))
        for letter in drives:
            os.remove(os.path.join(devices, letter))
        for file in seeded:
            if os.path.exists(file):
                os.remove(file)
        shutil.rmtree(os.path.join(roaming, "ondra-mapeado"), ignore_errors=True)
        shutil.rmtree(os.path.join(data, "sub"), ignore_errors=True)


def check_raw_lines(env):
    """Request lines go in and answers come out as bytes: a raw 0x1A (the text-mode end of
    input) in a broken line is refused like any bad line and the lines after it are answered,
    and every answer ends in a line feed alone."""
    lines = [b'{"id":1,"cmd":"get_debug_mode"\x1a}\n',
             b'{"id":2,"cmd":"get_debug_mode","args":{}}\n',
             b'{"id":3,"cmd":"get_\x1adebug_mode","args":{}}\r\n',
             b'{"id":4,"cmd":"get_debug_mode","args":{}}\r\n']
    try:
        done = subprocess.run(["wine", CLI], input=b"".join(lines), capture_output=True, env=env,
                              timeout=COMMAND_BOUND)
    except subprocess.TimeoutExpired:
        fail("raw lines: no end within the bound")
        return
    answers = done.stdout.split(b"\n")
    if answers[-1] != b"":
        fail(f"raw lines: the last answer does not end in a line feed: {answers[-1][:80]!r}")
    answers = [line for line in answers if line]
    if any(line.endswith(b"\r") for line in answers):
        fail("raw lines: an answer ends in a carriage return")
    got = [json.loads(line.decode("utf-8", "replace").rstrip("\r")) for line in answers]
    expected = [(None, False), (2, True), (None, False), (4, True)]
    if [(m.get("id"), m.get("ok")) for m in got] != expected:
        fail(f"raw lines: answers {[(m.get('id'), m.get('ok')) for m in got]}, not {expected}")


def exported_names(key, root):
    """The value names of a key as Wine's reg.exe exports them (UTF-16, every name exact)."""
    file = os.path.join(root, "export.reg")
    if os.path.exists(file):
        os.remove(file)
    code, out = wine("reg.exe", "export", key, r"C:\ondra-e2e\export.reg", "/y")
    if code != 0 or not os.path.exists(file):
        return None
    with open(file, "rb") as exported:
        text = exported.read().decode("utf-16")
    os.remove(file)
    names = []
    for line in text.splitlines():
        found = re.match(r'^"((?:[^"\\]|\\.)*)"=', line)
        if found:
            names.append(re.sub(r"\\(.)", r"\1", found.group(1)))
    return names


def check_foreign_startup_names(run, root):
    """The entries seeded under FOREIGN_STARTUP are listed and switched off under their own
    names: StartupApproved gets a value of exactly each name and no other new one."""
    approved_before = exported_names(APPROVED_KEY, root) or []
    listed = run("list_startup_items")
    names = [item.get("name") for item in listed[1]] if listed and listed[0] else []
    for name in FOREIGN_STARTUP:
        if name not in names:
            fail(f"list_startup_items does not list {name!r}, seeded with reg.exe: {names}")
    for name in FOREIGN_STARTUP:
        switched = run("set_startup_item_enabled", {"name": name, "origin": "HKCU\\Run", "enabled": False})
        if not switched or not switched[0] or switched[1].get("enabled") is not False:
            fail(f"set_startup_item_enabled {name!r} did not answer it switched off: {switched}")
    approved = exported_names(APPROVED_KEY, root)
    if approved is None:
        fail(f"reg.exe export {APPROVED_KEY} failed after the switches")
        return
    added = sorted(set(approved) - set(approved_before))
    if added != sorted(FOREIGN_STARTUP):
        fail(f"the switches wrote StartupApproved values {added}, not exactly {sorted(FOREIGN_STARTUP)}")
    relisted = run("list_startup_items")
    for item in relisted[1] if relisted and relisted[0] else []:
        if item.get("name") in FOREIGN_STARTUP and item.get("enabled") is not False:
            fail(f"list_startup_items shows {item.get('name')!r} still on after it was switched off")
    for name in FOREIGN_STARTUP:
        wine("reg.exe", "delete", RUN_KEY, "/v", name, "/f")
        wine("reg.exe", "delete", APPROVED_KEY, "/v", name, "/f")


def seed_batch_uninstaller(name, folder, command, script):
    """A program whose registered uninstaller is a batch file in C:\\<folder>; its key's id."""
    root = os.path.join(DRIVE_C, folder)
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    with open(os.path.join(root, "un.bat"), "w", newline="\r\n") as out:
        out.write(script)
    reg_add(rf"{UNINSTALL}\{name}", "DisplayName", name)
    reg_add(rf"{UNINSTALL}\{name}", "UninstallString", command)
    return root


def batch_session(host, name):
    installed = host.call("list_installed_apps", {"forceRefresh": True})
    ids = [app["id"] for app in (installed[1].get("apps", []) if installed and installed[0] else [])
           if app.get("displayName") == name]
    if not ids:
        fail(f"list_installed_apps does not list {name}, seeded with reg.exe")
        return None
    session = host.call("start_uninstall_session", {"appId": ids[0]})
    if not session or not session[0]:
        fail(f"start_uninstall_session of {name}: {session}")
        return None
    return session[1]["token"]


def wait_for_file(path, bound=COMMAND_BOUND):
    deadline = time.monotonic() + bound
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def check_batch_uninstallers(host):
    """Registered batch-file uninstallers whose arguments cmd.exe would read as a second command:
    the unquoted one runs with its arguments as text, the one with a quote inside an argument is
    refused and nothing runs. The first also asks on its standard output and reads its standard
    input while the next request arrives: that request is answered and nothing of the batch file
    reaches the reply stream."""
    key = rf"{UNINSTALL}\OndraWineBat"
    first = seed_batch_uninstaller(
        "OndraWineBat", "wbat", r"C:\wbat\un.bat x&echo pwned>C:\wbat\pwned.txt",
        "@echo off\n"
        "echo %1 %2 > C:\\wbat\\args.txt\n"
        # By its full path: with WINEPATH empty, Wine's cmd.exe finds no reg.exe on its search path.
        f'C:\\windows\\system32\\reg.exe delete "{key}" /f >nul 2>&1\n'
        "echo Confirma a remocao do programa? [s/N]\n"
        "echo.> C:\\wbat\\asked.txt\n"
        "set /p resposta=\n"
        "echo resposta [%resposta%] > C:\\wbat\\answer.txt\n"
        "exit /b 0\n")
    second = seed_batch_uninstaller(
        "OndraWineBat2", "wbat2", r'"C:\wbat2\un.bat" "a b\"&echo pwned>C:\wbat2\pwned.txt"',
        "@echo off\necho.> C:\\wbat2\\ran.txt\nexit /b 0\n")

    token = batch_session(host, "OndraWineBat")
    if token:
        running = host.send("run_app_uninstaller", {"sessionToken": token, "createRestorePoint": False})
        if not wait_for_file(os.path.join(first, "asked.txt")):
            fail("the batch uninstaller did not reach its question")
        following = host.send("get_uninstall_capabilities")
        found, foreign = host.answers([running, following])
        print(f"{'ok  ' if running in found and found[running][0] else 'fail'} run_app_uninstaller (batch file): "
              f"{short(found.get(running))}", flush=True)
        if foreign:
            fail(f"the batch uninstaller wrote into the reply stream: {short(foreign)}")
        if following not in found:
            fail("the request sent while the batch uninstaller ran was never answered")
        ran = found.get(running)
        if not ran or not ran[0] or ran[1].get("exitCode") != 0 or ran[1].get("entryRemoved") is not True:
            fail(f"the batch uninstaller did not run to its end: {ran}")
        with open(os.path.join(first, "args.txt"), encoding="utf-8", errors="replace") as written:
            arguments = written.read().strip()
        if arguments != r'"x&echo" "pwned>C:\wbat\pwned.txt"':
            fail(f"the batch uninstaller was given {arguments!r}")
        answer_file = os.path.join(first, "answer.txt")
        answer = open(answer_file, encoding="utf-8", errors="replace").read().strip() if os.path.exists(
            answer_file) else None
        if answer != "resposta []":
            fail(f"the batch uninstaller read an answer from the host's input: {answer!r}")
    if os.path.exists(os.path.join(first, "pwned.txt")):
        fail(r"C:\wbat\un.bat x&echo pwned>… ran a second command")

    token = batch_session(host, "OndraWineBat2")
    if token:
        reply = host.call("run_app_uninstaller", {"sessionToken": token, "createRestorePoint": False})
        print(f"{'ok  ' if reply and not reply[0] else 'fail'} run_app_uninstaller (batch file, quote in an "
              f"argument): {short(reply)}", flush=True)
        expected = (r"Não foi possível executar C:\wbat2\un.bat: o arquivo em lote recebeu um argumento que o "
                    r"Windows poderia executar como outro comando: 'a b" + '"' + r"&echo pwned>C:\wbat2\pwned.txt'")
        if not reply or reply[0] or not str(reply[1]).startswith(expected):
            fail(f"the batch uninstaller with a quote in an argument was not refused: {reply}")
        host.call("cancel_uninstall_session", {"sessionToken": token})
    for leftover in ("pwned.txt", "ran.txt"):
        if os.path.exists(os.path.join(second, leftover)):
            fail(rf'"C:\wbat2\un.bat" "a b\"&echo pwned>…" ran ({leftover} was made)')
    wine("reg.exe", "delete", rf"{UNINSTALL}\OndraWineBat2", "/f")


def check_registry(answers, run_values, approved_on, approved_off, registered, registered_off):
    installed = answers.get("list_installed_apps")
    names = {app.get("displayName") for app in (installed[1].get("apps", []) if installed and installed[0] else [])}
    for name in ("Ondra Wine A", "Ondra Wine B"):
        if name not in names:
            fail(f"list_installed_apps does not list {name}, seeded with reg.exe")
    switched = answers.get("set_startup_registration")
    if not switched or not switched[0]:
        fail(f"set_startup_registration failed: {switched}")
    own = re.compile(r"^\s+Ondra\s+REG_SZ\s+(.+)$", re.M)
    found = own.search(run_values)
    if not found or "ondra-cli.exe" not in found.group(1).lower():
        fail(f"reg.exe query {RUN_KEY} does not show the autostart after it was switched on:\n{run_values}")
    if registered and registered[0] and isinstance(registered[1], dict) and registered[1].get("enabled") is not True:
        fail(f"get_startup_registration does not read the autostart back: {registered[1]}")
    marker = re.compile(r"^\s+Ondra\s+REG_BINARY\s+(\w\w)", re.M)
    on, off = marker.search(approved_on), marker.search(approved_off)
    if not on or on.group(1) != "02":
        fail(f"reg.exe query {APPROVED_KEY} does not mark the autostart on:\n{approved_on}")
    if not off or off.group(1) != "03":
        fail(f"reg.exe query {APPROVED_KEY} does not mark the autostart off:\n{approved_off}")
    if not registered_off or not registered_off[0] or registered_off[1].get("enabled") is not False:
        fail(f"get_startup_registration does not read the autostart as off: {registered_off}")


def meminfo_gb():
    with open("/proc/meminfo") as info:
        for line in info:
            if line.startswith("MemTotal:"):
                return int(line.split()[1]) / (1024 * 1024)
    return None


def check_overview(overview):
    if not overview or not overview[0]:
        fail(f"get_system_overview failed: {overview}")
        return
    value = overview[1]
    # Wine reports the machine's own memory through GlobalMemoryStatusEx.
    total = value.get("memoryTotalGb")
    expected = meminfo_gb()
    if total is None or expected is None or abs(total - expected) > max(0.05 * expected, 0.25):
        fail(f"memoryTotalGb {total} is not the machine's {expected:.2f} GB")
    used = value.get("memoryUsedGb")
    if used is None or not 0 < used <= (total or 0):
        fail(f"memoryUsedGb {used} is not within the total {total}")
    # C: is the prefix's drive_c, on the file system that holds the prefix.
    disk = os.statvfs(DRIVE_C)
    disk_total = disk.f_blocks * disk.f_frsize / 1024**3
    # Windows counts as used whatever the caller cannot have, the blocks kept for root included.
    disk_used = (disk.f_blocks - disk.f_bavail) * disk.f_frsize / 1024**3
    if value.get("diskTotalGb") is None or abs(value["diskTotalGb"] - disk_total) > max(0.02 * disk_total, 0.1):
        fail(f"diskTotalGb {value.get('diskTotalGb')} is not C:'s {disk_total:.2f} GB")
    if value.get("diskUsedGb") is None or abs(value["diskUsedGb"] - disk_used) > max(0.05 * disk_total, 0.5):
        fail(f"diskUsedGb {value.get('diskUsedGb')} is not C:'s {disk_used:.2f} GB used")
    # The processes are Wine's own: the host itself among them, under its Windows name.
    groups = value.get("topProcesses") or []
    names = [group.get("name", "").lower() for group in groups]
    if not groups:
        fail("get_system_overview lists no process")
    elif not any("ondra-cli" in name for name in names) and len(groups) < 10:
        fail(f"the overview's processes do not include ondra-cli.exe: {names}")
    print(f"   overview: memory {used}/{total} GB (machine {expected:.2f}), C: {value.get('diskUsedGb')}/"
          f"{value.get('diskTotalGb')} GB (statvfs {disk_used:.2f}/{disk_total:.2f}), {len(groups)} process groups: "
          f"{', '.join(names[:8])}", flush=True)


def check_scan(cached):
    if not cached or not cached[0] or not isinstance(cached[1], dict):
        fail(f"get_cached_disk_scan answered no scan: {cached}")
        return
    text = json.dumps(cached[1], ensure_ascii=False)
    for name in ("praia grande.jpg", "relatório.pdf", "documentos"):
        if name not in text:
            fail(f"the cached scan does not hold {name}")
    size = cached[1].get("sizeBytes") or cached[1].get("size") or cached[1].get("root", {}).get("sizeBytes")
    if size is not None and size < 420_000:
        fail(f"the cached scan measures {size} bytes, less than the seeded files")


def report_unavailable(answers):
    print("== answers that are a failure or an unavailable text under Wine", flush=True)
    for cmd, reply in answers.items():
        if reply is None:
            continue
        ok, value = reply
        if not ok:
            print(f"   {cmd}: {short(value, 300)}")
        else:
            for text in unavailable_texts(value, [])[:6]:
                print(f"   {cmd}: {short(text, 300)}")


if __name__ == "__main__":
    try:
        main()
    except Exception as error:  # a broken run says what broke
        fail(f"the run stopped: {error!r}")
    print(f"{'FAIL' if failures else 'ok'}: ondra-cli.exe under Wine, {len(failures)} problem(s)")
    sys.exit(1 if failures else 0)
