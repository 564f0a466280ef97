"""Lists the groups of the end-to-end tests, for CMake to register: each
TestCase class of each test_*.py module here, read from the source, not
imported, so that a module that needs what this machine lacks is listed
all the same.  Two class attributes say where a group runs:

    places: what a build must be for the group to run there ("native",
        "arm64"); without it, the group runs wherever its module does.
    idle: True when the group runs no countdown, and so needs no core of
        its own.

Prints CMake: e2e_modules, e2e_<module> (its groups), and for each group
e2e_<module>_<group>_places and e2e_<module>_<group>_idle."""

import ast
import os
import sys


def literal(node, default):
    try:
        return ast.literal_eval(node)
    except ValueError:
        return default


def groups(path):
    """(name, places, idle) of each TestCase class in the module at `path`."""
    with open(path) as f:
        tree = ast.parse(f.read(), path)
    found = []
    for node in tree.body:
        if not isinstance(node, ast.ClassDef):
            continue
        bases = [b.attr if isinstance(b, ast.Attribute) else getattr(b, "id", "")
                 for b in node.bases]
        if "TestCase" not in bases:
            continue
        settings = {"places": (), "idle": False}
        for statement in node.body:
            if isinstance(statement, ast.Assign):
                for target in statement.targets:
                    if isinstance(target, ast.Name) and target.id in settings:
                        settings[target.id] = literal(statement.value, settings[target.id])
        found.append((node.name, tuple(settings["places"]), bool(settings["idle"])))
    return found


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    modules = sorted(name[5:-3] for name in os.listdir(folder)
                     if name.startswith("test_") and name.endswith(".py"))
    print("set(e2e_modules %s)" % " ".join(modules))
    for module in modules:
        found = groups(os.path.join(folder, "test_%s.py" % module))
        print("set(e2e_%s %s)" % (module, " ".join(name for name, _, _ in found)))
        for name, places, idle in found:
            print('set(e2e_%s_%s_places "%s")' % (module, name, ";".join(places)))
            print("set(e2e_%s_%s_idle %d)" % (module, name, idle))


if __name__ == "__main__":
    main()
