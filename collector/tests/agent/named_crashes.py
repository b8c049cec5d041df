#!/usr/bin/env python3
"""Holds a collector's crash groups of one program to what the program recorded of itself.

Each program of tests/fixtures/three_deep writes a truth file before it crashes: its image base, where
its functions start, the return address each of its three calls left and the faulting instruction's
address. Nothing of it comes from a dump. These checks read the collector's API on the admin listener
and compare:

  named_crashes.py named API MODULE TRUST SOURCE RELEASE=TRUTH...
      one group of MODULE, named by Inner (its page titled so), with one dump of each release given;
      each dump's first four frames are Inner, Middle, Outer and main, at the offsets of its release's
      truth file, found by context and then TRUST, in SOURCE at the lines of the null write and of each
      call; and the releases differ at every one of those offsets
  named_crashes.py by-offset API MODULE RELEASE=TRUTH...
      prints the ids of MODULE's groups, one per release given, each named by module, version and
      offset, as they are before their symbols arrive
  named_crashes.py unnamed API MODULE TRUST RELEASE=TRUTH...
      every dump of MODULE is unwound (found by context and then TRUST, at its truth file's offsets) and
      none of its frames is named: what a symbolizer that fails leaves
  named_crashes.py moved API OLD_ID NEW_ID
      the old group's id answers 308 to the new group, on the API and on the page

Every command but moved waits up to --wait seconds (default 30) for the groups to take that shape, and
then fails with what was wrong the last time it looked. Exit code 0 when the check holds, 1 when not.
"""
import argparse
import http.client
import json
import re
import sys
import time
import urllib.parse
import urllib.request

FUNCTIONS = ["Inner", "Middle", "Outer", "main"]
# The comment on the source line each frame must name: the crash itself, then the call in each caller.
LINE_MARKS = ["/* the null write */", "/* Middle calls Inner */", "/* Outer calls Middle */", "/* main calls Outer */"]
# The address each frame's offset is taken from in the truth file: the fault, then the return addresses.
TRUTH_OF_FRAME = ["fault", "Inner_returns_to", "Middle_returns_to", "Outer_returns_to"]


class Mismatch(Exception):
    pass


def get_json(api, path):
    with urllib.request.urlopen(api + path, timeout=10) as answer:
        return json.load(answer)


def read_truth(path):
    values = {}
    ended = False
    with open(path, encoding="ascii") as truth:
        for line in truth:
            line = line.strip()
            if line == "end":
                ended = True
            elif "=" in line:
                name, value = line.split("=", 1)
                values[name] = int(value, 16)
    if not ended:
        raise SystemExit(f"FAILED: {path} does not end with the fault's address: the program did not crash as built")
    return values


def releases_of(pairs):
    truths = {}
    for pair in pairs:
        release, path = pair.split("=", 1)
        truths[release] = read_truth(path)
    return truths


def expected_frames(truth):
    """The offsets of the first four frames from the program's own record, and a check that each
    function's start lies below its frame and no other of the four starts between them."""
    base = truth["base"]
    offsets = [truth[name] - base for name in TRUTH_OF_FRAME]
    starts = {name: truth[name] - base for name in FUNCTIONS}
    for function, offset in zip(FUNCTIONS, offsets):
        if not starts[function] <= offset:
            raise SystemExit(f"FAILED: the truth file puts {function}'s frame at {offset:#x}, before the function")
    return offsets, starts


def source_lines(source):
    with open(source, encoding="utf-8") as text:
        lines = text.read().split("\n")
    found = []
    for mark in LINE_MARKS:
        numbers = [n + 1 for n, line in enumerate(lines) if mark in line]
        if len(numbers) != 1:
            raise SystemExit(f"FAILED: {source} has {len(numbers)} lines marked {mark}")
        found.append(numbers[0])
    return found


def groups_of(api, module):
    return [group for group in get_json(api, "/api/crashes?limit=1000")["groups"] if group.get("module") == module]


def crashes_of(api, group):
    return get_json(api, "/api/crashes/" + group["signature_id"] + "?limit=1000")["crashes"]


def release_counts(group):
    return {entry["release"]: entry["dumps"] for entry in group["releases"]}


def check_frames(crash, module, trust, offsets, starts, named, lines, source):
    stack = crash["stack"]
    where = f"crash {crash['id']} (release {crash['version']})"
    if len(stack) < 4:
        raise Mismatch(f"{where} has {len(stack)} frames: {stack}")
    for depth in range(4):
        frame = stack[depth]
        want_trust = "context" if depth == 0 else trust
        if frame["trust"] != want_trust:
            raise Mismatch(f"{where}: frame {depth} was found by {frame['trust']}, not {want_trust}: {frame}")
        if frame["module"] != module or frame["offset"] != f"{offsets[depth]:#x}":
            raise Mismatch(f"{where}: frame {depth} is {frame['module']}+{frame['offset']}, the program recorded "
                           f"{module}+{offsets[depth]:#x}")
        if not named:
            if frame["function"] is not None or frame["file"] is not None or frame["line"] is not None:
                raise Mismatch(f"{where}: frame {depth} is named without a symbolizer: {frame}")
            continue
        function = FUNCTIONS[depth]
        if frame["function"] != function:
            raise Mismatch(f"{where}: frame {depth} is named {frame['function']}, not {function}: {frame}")
        # No other of the four functions starts between this one's start and the frame: the name the
        # symbolizer gave agrees with the program's own addresses.
        inside = [other for other, start in starts.items() if starts[function] < start <= offsets[depth]]
        if inside:
            raise Mismatch(f"{where}: frame {depth} at {offsets[depth]:#x} lies past the start of {inside}, "
                           f"not in {function}")
        file = frame["file"] or ""
        if not file.replace("\\", "/").endswith(source):
            raise Mismatch(f"{where}: frame {depth} is in the file {frame['file']}, not {source}")
        if frame["line"] != lines[depth]:
            raise Mismatch(f"{where}: frame {depth} ({function}) is at line {frame['line']}, not {lines[depth]}")


def check_named(api, module, trust, source, truths):
    lines = source_lines(source)
    groups = groups_of(api, module)
    if len(groups) != 1:
        raise Mismatch(f"{len(groups)} groups of {module}: {[group['signature'] for group in groups]}")
    group = groups[0]
    signature = f"{module} Inner 0xC0000005"
    if group["function"] != "Inner" or group["signature"] != signature:
        raise Mismatch(f"the group is {group['signature']} with function {group['function']}, not {signature}")
    counts = release_counts(group)
    if counts != {release: 1 for release in truths} or group["dumps"] != len(truths):
        raise Mismatch(f"the group holds {group['dumps']} dumps by release {counts}, not one of each of {sorted(truths)}")
    crashes = crashes_of(api, group)
    if sorted(crash["version"] for crash in crashes) != sorted(truths):
        raise Mismatch(f"the group's dumps are of releases {[crash['version'] for crash in crashes]}")
    with urllib.request.urlopen(api + "/crashes/" + group["signature_id"], timeout=10) as answer:
        page = answer.read().decode("utf-8")
    if "<title>Inner</title>" not in page or "<b>Middle</b>" not in page:
        raise Mismatch("the group's page is not titled Inner, or does not name Middle among its frames")
    # Each release moved every frame: grouped by offset, each would be a group of its own.
    for depth, name in enumerate(TRUTH_OF_FRAME):
        if len({truth[name] - truth["base"] for truth in truths.values()}) != len(truths):
            raise SystemExit(f"FAILED: the releases of {module} share frame {depth}'s offset: they do not differ before it")
    source_tail = source.replace("\\", "/").split("/tests/", 1)[-1]
    for crash in crashes:
        offsets, starts = expected_frames(truths[crash["version"]])
        check_frames(crash, module, trust, offsets, starts, True, lines, source_tail)
    return group, crashes


def check_by_offset(api, module, truths):
    groups = groups_of(api, module)
    by_release = {}
    for group in groups:
        if group["function"] is not None:
            raise Mismatch(f"{group['signature']} is named by a function before its symbols arrived")
        by_release.setdefault(group["module_version"], []).append(group)
    for release, truth in truths.items():
        found = by_release.get(release, [])
        offset = truth["fault"] - truth["base"]
        signature = f"{module} {release} +{offset:#x} 0xC0000005"
        if [group["signature"] for group in found] != [signature]:
            raise Mismatch(f"release {release}'s groups are {[group['signature'] for group in found]}, not {signature}")
    if len(groups) != len(truths):
        raise Mismatch(f"{len(groups)} groups of {module}, not {len(truths)}")
    return groups


def check_unnamed(api, module, trust, truths):
    crashes = [crash for group in groups_of(api, module) for crash in crashes_of(api, group)]
    if sorted(crash["version"] for crash in crashes) != sorted(truths):
        raise Mismatch(f"the dumps of {module} are of releases {[crash['version'] for crash in crashes]}")
    for crash in crashes:
        offsets, starts = expected_frames(truths[crash["version"]])
        check_frames(crash, module, trust, offsets, starts, False, None, None)
    return crashes


def check_moved(api, old_id, new_id):
    host = urllib.parse.urlsplit(api).netloc
    for path, target in ((f"/api/crashes/{old_id}", f"/api/crashes/{new_id}"), (f"/crashes/{old_id}", f"/crashes/{new_id}")):
        connection = http.client.HTTPConnection(host, timeout=10)
        connection.request("GET", path)
        answer = connection.getresponse()
        answer.read()
        location = answer.getheader("Location")
        connection.close()
        if answer.status != 308 or location != target:
            raise Mismatch(f"{path} answered {answer.status} to {location}, not 308 to {target}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("command", choices=["named", "by-offset", "unnamed", "moved"])
    parser.add_argument("api")
    parser.add_argument("rest", nargs="+")
    parser.add_argument("--wait", type=float, default=30)
    options = parser.parse_args()
    api = options.api.rstrip("/")
    rest = options.rest

    if options.command == "moved":
        check_moved(api, rest[0], rest[1])
        print(f"{rest[0]} leads to {rest[1]}")
        return
    if options.command == "named":
        module, trust, source, truths = rest[0], rest[1], rest[2], releases_of(rest[3:])
        attempt = lambda: check_named(api, module, trust, source, truths)
    elif options.command == "by-offset":
        module, truths = rest[0], releases_of(rest[1:])
        attempt = lambda: check_by_offset(api, module, truths)
    else:
        module, trust, truths = rest[0], rest[1], releases_of(rest[2:])
        attempt = lambda: check_unnamed(api, module, trust, truths)

    deadline = time.monotonic() + options.wait
    while True:
        try:
            result = attempt()
            break
        except Mismatch as mismatch:
            if time.monotonic() >= deadline:
                print(f"FAILED after {options.wait:g} s: {mismatch}", file=sys.stderr)
                sys.exit(1)
            time.sleep(0.2)

    if options.command == "by-offset":
        print(" ".join(group["signature_id"] for group in result))
    elif options.command == "named":
        group, crashes = result
        print(f"{group['signature']} ({group['signature_id']}): {release_counts(group)}")
        for crash in crashes:
            print(f"  {crash['version']}: " + " <- ".join(
                f"{frame['function']} {frame['file'].rsplit('/', 1)[-1]}:{frame['line']} "
                f"{frame['module']}+{frame['offset']} {frame['trust']}" for frame in crash["stack"][:4]))
    else:
        print(f"{len(result)} dumps of {rest[0]} unwound, unnamed")


if __name__ == "__main__":
    main()
