#!/usr/bin/env python3
"""The layering of the tree, read from the sources: the object library's core includes nothing of its
item level, the embedded server reaches nothing of the object library but what both link from
servershared/, and servershared/ itself includes nothing of either. Each offending line is printed with
its place; the exit status is the number of rules broken."""
import os
import re
import sys

ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..')
QUOTED = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
ANY = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')


def sources(folder):
    for base, _, names in os.walk(os.path.join(ROOT, folder)):
        for name in sorted(names):
            if name.endswith(('.h', '.cpp', '.c')):
                yield os.path.join(base, name)


# The project's own headers come with quotes, the platform's in angle brackets; `brackets` takes both,
# for a header of the project included as if it were the platform's.
def includes(path, brackets=False):
    with open(path, encoding='utf-8', errors='replace') as f:
        for number, line in enumerate(f, 1):
            m = (ANY if brackets else QUOTED).match(line)
            if m:
                yield number, m.group(1)


def headers_of(folder):
    return {os.path.basename(p) for p in sources(folder) if p.endswith('.h')}


def report(rule, path, number, text):
    print('%s: %s:%d: %s' % (rule, os.path.relpath(path, ROOT), number, text))


def core_below_items():
    broken = 0
    items = headers_of('knapi32/items')
    for path in sources('knapi32/core'):
        for number, name in includes(path):
            if name.startswith('items/') or ('/' not in name and name in items and
                                             not os.path.exists(os.path.join(os.path.dirname(path), name))):
                report('core includes the item level', path, number, name)
                broken += 1
    return broken


def server_apart_from_library():
    broken = 0
    library = headers_of('knapi32') - headers_of('servershared') - headers_of('platform/rariz32')
    for path in sources('platform/rariz32'):
        for number, name in includes(path, brackets=True):
            if name.startswith(('knapi32/', 'core/', 'items/', 'formats/')) or os.path.basename(name) in library:
                report('the server includes the object library', path, number, name)
                broken += 1
    with open(os.path.join(ROOT, 'platform/rariz32/CMakeLists.txt'), encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            if 'knapi32/' in line.split('#', 1)[0]:
                report('the server builds from the object library', os.path.join(ROOT, 'platform/rariz32/CMakeLists.txt'),
                       number, line.strip())
                broken += 1
    return broken


def shared_stands_alone():
    broken = 0
    own = headers_of('servershared')
    library = headers_of('knapi32')
    for path in sources('servershared'):
        for number, name in includes(path):
            if '/' in name or (name in library and name not in own):
                report('servershared includes the object library', path, number, name)
                broken += 1
    return broken


if __name__ == '__main__':
    broken = core_below_items() + server_apart_from_library() + shared_stands_alone()
    print('%d layering faults' % broken)
    sys.exit(min(broken, 100))
