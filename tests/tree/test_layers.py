#!/usr/bin/python3
"""The workbench's layers: host/CMakeLists.txt lists its folders bottom-up,
and each folder may include and link only itself and the folders listed
before it (and abi/, the records' layout and the service table the protocol names)."""
import os
import re
import sys
import unittest

ROOT = os.environ.get("SOURCE_ROOT") or os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))


def layer_order():
    with open(os.path.join(ROOT, "host/CMakeLists.txt")) as f:
        return re.findall(r"^add_subdirectory\((\w+)\)", f.read(), re.M)


def sources(folder):
    for dirpath, _, names in os.walk(os.path.join(ROOT, "host", folder)):
        for name in names:
            if name.endswith((".h", ".cpp", ".in")):
                yield os.path.join(dirpath, name)


class Layers(unittest.TestCase):
    def test_every_host_folder_is_a_listed_layer(self):
        folders = sorted(d for d in os.listdir(os.path.join(ROOT, "host"))
                         if os.path.isdir(os.path.join(ROOT, "host", d)))
        self.assertEqual(folders, sorted(layer_order()))

    def test_includes_point_down(self):
        order = layer_order()
        wrong = []
        for i, folder in enumerate(order):
            allowed = set(order[:i + 1])
            for path in sources(folder):
                with open(path, encoding="utf-8") as f:
                    for n, line in enumerate(f, 1):
                        m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
                        if not m:
                            continue
                        target = m.group(1)
                        if target.startswith("host/"):
                            if target.split("/")[1] not in allowed:
                                wrong.append(f"{os.path.relpath(path, ROOT)}:{n} includes {target}")
                        elif not target.startswith("abi/") and "/" in target:
                            wrong.append(f"{os.path.relpath(path, ROOT)}:{n} includes {target}")
        self.assertEqual(wrong, [])

    def test_module_folders_include_downwards(self):
        # abi/ stands alone; the gauge builds on it; module/, the DLL's build,
        # on both. A folder named in an include must be one of these.
        allowed = {"abi": {"abi"}, "gauge": {"abi", "gauge", "resources"}, "module": {"abi", "gauge", "module"}}
        wrong = []
        for folder, may in allowed.items():
            for name in sorted(os.listdir(os.path.join(ROOT, folder))):
                if not name.endswith((".h", ".cpp", ".in")):
                    continue
                with open(os.path.join(ROOT, folder, name), encoding="utf-8") as f:
                    for n, line in enumerate(f, 1):
                        m = re.match(r'\s*#\s*include\s+"([^"/]+)/', line)
                        if m and m.group(1) not in may:
                            wrong.append(f"{folder}/{name}:{n} includes {m.group(1)}/")
        self.assertEqual(wrong, [])

    def test_only_a_session_opens_a_module(self):
        # Above panel/, and in the benchmarks, the DLL entry, ModuleInit and
        # the lifecycle routines run only as panel::Session's steps, in the
        # host's order.
        order = layer_order()
        paths = [p for folder in order[order.index("panel") + 1:] for p in sources(folder)]
        paths += [os.path.join(ROOT, "bench", n) for n in os.listdir(os.path.join(ROOT, "bench")) if n.endswith(".cpp")]
        call = re.compile(r"[.>](attach|unload|call_module_init|call_module_deinit|call_lifecycle)\s*\(")
        wrong = []
        for path in paths:
            with open(path, encoding="utf-8") as f:
                for n, line in enumerate(f, 1):
                    if call.search(line.split("//")[0]):
                        wrong.append(f"{os.path.relpath(path, ROOT)}:{n}: {line.strip()}")
        self.assertEqual(wrong, [])

    def test_links_point_down(self):
        order = layer_order()
        targets = {}  # CMake target -> folder
        for folder in order:
            with open(os.path.join(ROOT, "host", folder, "CMakeLists.txt")) as f:
                text = f.read()
            for name in re.findall(r"add_(?:library|executable)\((\w+)", text):
                targets[name] = folder
        self.assertEqual(sorted(set(targets.values())), sorted(order), "one target per folder")
        wrong = []
        for i, folder in enumerate(order):
            with open(os.path.join(ROOT, "host", folder, "CMakeLists.txt")) as f:
                text = f.read()
            for libs in re.findall(r"target_link_libraries\(\w+([^)]*)\)", text):
                for lib in libs.split():
                    if lib in targets and order.index(targets[lib]) >= i:
                        wrong.append(f"host/{folder} links {lib} (host/{targets[lib]})")
        self.assertEqual(wrong, [])

    def test_only_the_sandbox_reaches_the_emulator(self):
        wrong = []
        for folder in layer_order():
            if folder == "emu":
                continue
            for path in sources(folder):
                with open(path, encoding="utf-8") as f:
                    for n, line in enumerate(f, 1):
                        if re.search(r"<unicorn/|\buc_\w+\(|\bUC_[A-Z]", line):
                            wrong.append(f"{os.path.relpath(path, ROOT)}:{n}: {line.strip()}")
        self.assertEqual(wrong, [])


if __name__ == "__main__":
    unittest.main()
