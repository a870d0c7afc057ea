#!/usr/bin/env python3
"""No native source includes a header of a layer its own layer does not link.

Reads the layer table that the build writes (build/native/layers.txt: per
layer its rank, the folders or file stems of native/ it owns, and the layers
it links to) and every source and header of native/ outside tests/ and
tools/. Prints each include that reaches a layer the including file's layer
does not link, and exits non-zero when there is one.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCE_ENDINGS = ('.cpp', '.h', '.hpp', '.c', '.in')


def read_table(path):
    owners = {}  # folder or file stem -> layer
    links = {}  # layer -> the layers it links to
    with open(path) as table:
        for line in table:
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            owned, _, below = line.partition(':')
            layer, _rank, *places = owned.split()
            links[layer] = set(below.split())
            for place in places:
                owners[place] = layer
    return owners, links


def owner_of(path, owners):
    """The layer of a path under native/: its file stem's, else its nearest folder's."""
    stem = os.path.splitext(path)[0]
    if stem in owners:
        return owners[stem]
    folder = os.path.dirname(path)
    while folder:
        if folder in owners:
            return owners[folder]
        folder = os.path.dirname(folder)
    return None


def upward_includes(root, owners, links):
    found = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in ('tests', 'tools'))
        for name in sorted(files):
            if not name.endswith(SOURCE_ENDINGS):
                continue
            path = os.path.relpath(os.path.join(folder, name), root)
            layer = owner_of(path, owners)
            if layer is None:
                continue
            with open(os.path.join(root, path), errors='replace') as source:
                text = source.read()
            for number, line in enumerate(text.splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = owner_of(match.group(1), owners)
                if target is None or target == layer or target in links[layer]:
                    continue
                found.append(f'native/{path}:{number}: includes "{match.group(1)}" of layer {target}, '
                             f'which {layer} does not link')
    return found


def main(argv):
    if len(argv) != 3:
        print('usage: check-layer-includes.py <layers.txt> <native folder>', file=sys.stderr)
        return 2
    owners, links = read_table(argv[1])
    found = upward_includes(argv[2], owners, links)
    for line in found:
        print(line)
    if found:
        print(f'{len(found)} include(s) reach a layer that is not linked: a lower layer takes an interface or a '
              'callback from the higher one instead of including it.')
        return 1
    print(f'every include stays within the layers it links ({len(links)} layers)')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
