#!/usr/bin/env python3
"""Checks the include rules of the source tree against its table of rooms (src/rooms.ini).

A room is a folder of src/ (the longest folder named in the table that holds the file). A file
may include any header of its own room; a header of another room only when the table lets its
room use that one, and only one of that room's public headers. The rooms' includes must form no
cycle. Every broken rule is printed as "file:line: rule", and the run then fails.

    check_rooms.py [--rules FILE] SOURCE_ROOT

The rules default to SOURCE_ROOT/rooms.ini. Exit status: 0 when every rule holds, 1 when one is
broken, 2 when the table cannot be read.
"""

import argparse
import configparser
import os
import re
import sys
from dataclasses import dataclass, field

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = (".hpp", ".cpp")


class TableError(Exception):
    pass


@dataclass
class Room:
    name: str
    uses: set
    public: object  # "*" for every header of the room, else a set of paths below the room's folder


@dataclass
class Include:
    source: str  # the including file, relative to the source root
    line: int
    target: str  # the included file, relative to the source root
    written: str  # as the directive writes it


@dataclass
class Report:
    root: str
    broken: list = field(default_factory=list)

    def at(self, path, line, text):
        self.broken.append(f"{os.path.join(self.root, path)}:{line}: {text}")


def read_rooms(path):
    table = configparser.ConfigParser(interpolation=None, inline_comment_prefixes=("#",))
    try:
        with open(path, encoding="utf-8") as file:
            table.read_file(file)
    except (OSError, configparser.Error) as error:
        raise TableError(f"{path}: {error}") from error
    rooms = {}
    for name in table.sections():
        unknown = set(table[name]) - {"uses", "public"}
        if unknown:
            raise TableError(f"{path}: [{name}] has unknown keys: {', '.join(sorted(unknown))}")
        public = table[name].get("public", "").split()
        rooms[name] = Room(name, set(table[name].get("uses", "").split()), "*" if public == ["*"] else set(public))
    for room in rooms.values():
        for used in sorted(room.uses - rooms.keys()):
            raise TableError(f"{path}: [{room.name}] uses {used}, which is no room of the table")
    return rooms


def room_of(path, rooms):
    """The room holding the file: the longest room whose folder is a prefix of its path."""
    best = None
    for name in rooms:
        if path.startswith(name + "/") and (best is None or len(name) > len(best)):
            best = name
    return best


def source_files(root):
    found = []
    for folder, folders, files in os.walk(root):
        folders.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                found.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return found


def resolve(root, source, written, quoted):
    """The included file relative to the root, or None for a header from outside the tree."""
    candidates = [written]
    if quoted:  # a quoted include may also name a file beside the one that includes it
        candidates.append(os.path.normpath(os.path.join(os.path.dirname(source), written)).replace(os.sep, "/"))
    for candidate in candidates:
        if not candidate.startswith("../") and os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def includes_of(root, source):
    with open(os.path.join(root, source), encoding="utf-8", errors="replace") as file:
        for number, text in enumerate(file, start=1):
            match = INCLUDE.match(text)
            if not match:
                continue
            target = resolve(root, source, match.group(2), match.group(1) == '"')
            if target is not None:
                yield Include(source, number, target, match.group(2))


def check_include(include, rooms, report):
    """Notes a broken rule of one include; answers the rooms it joins when they differ."""
    source_room = room_of(include.source, rooms)
    target_room = room_of(include.target, rooms)
    if source_room is None or target_room is None or source_room == target_room:
        return None
    room = rooms[target_room]
    if target_room not in rooms[source_room].uses:
        report.at(include.source, include.line, f"{source_room} may not include {target_room} ({include.written})")
    elif room.public != "*" and include.target[len(target_room) + 1 :] not in room.public:
        report.at(include.source, include.line, f"{include.written} is not one of {target_room}'s public headers")
    return source_room, target_room


def check_public_lists(root, rooms, rules_path, report):
    for room in rooms.values():
        if room.public == "*":
            continue
        for header in sorted(room.public):
            if not os.path.isfile(os.path.join(root, room.name, header)):
                report.broken.append(f"{rules_path}: {room.name} lists {header} as public, but there is no such file")


def strongly_connected(graph):
    """Tarjan's components of the room graph, each as a sorted list of rooms."""
    index, low, on_stack, stack, components = {}, {}, set(), [], []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for next_node in sorted(graph.get(node, ())):
            if next_node not in index:
                visit(next_node)
                low[node] = min(low[node], low[next_node])
            elif next_node in on_stack:
                low[node] = min(low[node], index[next_node])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            components.append(sorted(component))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return components


def cycle_through(start, members, graph):
    """One cycle from `start` back to it, staying within the component."""
    path, seen = [start], {start}

    def walk(node):
        for next_node in sorted(graph.get(node, ())):
            if next_node == start:
                return True
            if next_node in members and next_node not in seen:
                seen.add(next_node)
                path.append(next_node)
                if walk(next_node):
                    return True
                path.pop()
        return False

    walk(start)
    return path + [start]


def check_cycles(graph, first_include, report):
    for component in strongly_connected(graph):
        if len(component) < 2:
            continue
        members = set(component)
        cycle = cycle_through(component[0], members, graph)
        lines = ["rooms include each other in a cycle: " + " -> ".join(cycle)]
        # Every include between the rooms of the cycle, since any of them may be the one to undo.
        for source_room, target_room in sorted((a, b) for a in component for b in graph.get(a, ()) if b in members):
            include = first_include[(source_room, target_room)]
            where = os.path.join(report.root, include.source)
            lines.append(f"  {where}:{include.line}: {source_room} -> {target_room} ({include.written})")
        report.broken.append("\n".join(lines))


def check(root, rules_path):
    rooms = read_rooms(rules_path)
    report = Report(root)
    check_public_lists(root, rooms, rules_path, report)
    graph, first_include = {}, {}
    files = source_files(root)
    for source in files:
        if room_of(source, rooms) is None:
            report.at(source, 1, "the file is in no room of the table")
            continue
        for include in includes_of(root, source):
            joined = check_include(include, rooms, report)
            if joined:
                graph.setdefault(joined[0], set()).add(joined[1])
                first_include.setdefault(joined, include)
    check_cycles(graph, first_include, report)
    return report, len(files), len(rooms)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rules", help="the table of rooms (SOURCE_ROOT/rooms.ini by default)")
    parser.add_argument("root", help="the source root")
    arguments = parser.parse_args()
    rules_path = arguments.rules or os.path.join(arguments.root, "rooms.ini")
    try:
        report, files, rooms = check(arguments.root, rules_path)
    except TableError as error:
        print(error, file=sys.stderr)
        return 2
    for line in report.broken:
        print(line)
    if report.broken:
        print(f"{len(report.broken)} include rule(s) broken; the rooms and their rules are in {rules_path}")
        return 1
    print(f"include rules hold: {files} files in {rooms} rooms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
