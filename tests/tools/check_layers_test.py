#!/usr/bin/env python3
"""Guards tools/check-layers: on a copy of src/, each kind of violation
planted alone is named, and the copy as it is passes."""

import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECKER = os.path.join(ROOT, "tools", "check-layers")

# (what is planted, file, text appended, what the report must name)
PLANTS = [
    ("an include up the layers", "src/store/chat/room_list.cc", '#include "core/vintalk.h"\n',
     "src/store/chat/room_list.cc:", "includes: src/store/chat may not use core"),
    ("an include up the store's rooms", "src/store/schema/next_id.cc", '#include "store/chat/chat_write.h"\n',
     "src/store/schema/next_id.cc:", "includes: src/store/schema may not use store/chat"),
    ("a frame including another's folder", "src/frames/border.cc", '#include "actions/pause.cc"\n',
     "src/frames/border.cc:", "includes: src/frames may not use actions"),
    ("a header internal to the store, reached through another", "src/core/labels.cc", "", None, None),
    ("SQL outside the store", "src/core/labels.cc",
     'namespace { [[maybe_unused]] const char* kPlant = "SELECT ID_USER FROM USERS WHERE X = 1"; }\n',
     "src/core/labels.cc:", "sql: SQL text outside"),
    ("a chat table named by db", "src/db/dialect.cc",
     'namespace { [[maybe_unused]] const char* kPlant = "SELECT VERSION FROM " "ROOM_VERSION"; }\n',
     "src/db/dialect.cc:", "sql: names the chat's table ROOM_VERSION"),
    ("a catch-all that swallows WouldWait", "src/server/http/log.cc",
     "namespace { [[maybe_unused]] void Plant(void (*f)()) {\n  try {\n    f();\n  } catch (...) {\n  }\n} }\n",
     "src/server/http/log.cc:", "wouldwait: catch (...) swallows db::WouldWait"),
    ("a file not formatted", "src/host/base64url.cc", "namespace {   int  kPlant=1 ; }\n",
     "src/host/base64url.cc:", "format: not as .clang-format makes it"),
]


def copy_tree(target):
    shutil.copytree(os.path.join(ROOT, "src"), os.path.join(target, "src"))
    shutil.copytree(os.path.join(ROOT, "include"), os.path.join(target, "include"))
    shutil.copy(os.path.join(ROOT, ".clang-format"), target)


def run(root):
    return subprocess.run([sys.executable, CHECKER, "--root", root], capture_output=True, text=True)


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="corvalo-check-layers-") as work:
        clean = os.path.join(work, "clean")
        copy_tree(clean)
        result = run(clean)
        if result.returncode != 0:
            failures.append("the copy as it is fails:\n" + result.stdout + result.stderr)
        for index, (what, path, text, where, message) in enumerate(PLANTS):
            root = os.path.join(work, f"plant{index}")
            copy_tree(root)
            if where is None:
                # store/chat/new_event.h made internal: the frames reach it
                # through store/chat/room_events.h.
                header = os.path.join(root, "src/store/chat/new_event.h")
                body = open(header, encoding="utf-8").read()
                open(header, "w", encoding="utf-8").write("// Internal to the store.\n" + body)
                where = "src/frames/message_list.cc:"
                message = ("store/chat/list_page.h -> store/chat/held_room_states.h -> store/chat/room_events.h"
                           " -> store/chat/new_event.h reaches a header internal")
            with open(os.path.join(root, path), "a", encoding="utf-8") as out:
                out.write(text)
            result = run(root)
            named = [line for line in result.stdout.splitlines() if line.startswith(where) and message in line]
            if result.returncode != 1 or not named:
                failures.append(f"{what}: not reported (exit {result.returncode}):\n{result.stdout}{result.stderr}")
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print(f"check_layers_test: the clean copy passes and each of {len(PLANTS)} plants is named")
    return 0


if __name__ == "__main__":
    sys.exit(main())
