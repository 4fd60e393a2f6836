#!/usr/bin/env python3
"""Checks that no subsystem reaches one above it.

The layers, lowest first: the shell's services; the engine and the basic
services; the converters; the race, the menu scene and the setup wizard; the
race view, the front end and the paint shop; the program's top. A library may
link and include its own layer and those below, never one above, and the
links between libraries must not form a cycle (a cycle of static libraries
links only by luck of the order). Two libraries of one layer may also be
kept apart (the front end and the paint shop: the menus reach the paint
shop only through what the program's top installs).

Inside the front end the screens sit above what they share (the context
below them, the race bridge, the menu data, the car stage) and the host
that looks the current screen up sits above the screens: a shared file
includes no screen and not the host, and a screen includes no other screen
and not the host.

Usage: check-layers.py SOURCE_ROOT LINK_GRAPH_FILE
"""
import pathlib
import re
import sys

LAYERS = {
    'sdl': 0,
    'engine': 1, 'render': 1, 'audio': 1, 'assets': 1, 'console': 1, 'disc': 1,
    'model': 2, 'convert': 2,
    'race': 3, 'menuscene': 3, 'setup': 3,
    'decals': 4,
    'raceview': 5, 'frontend': 5, 'paintshop': 5,
    'app': 6,
}
# Libraries of one layer that must not reach each other, either way.
APART = [('frontend', 'paintshop')]
# The front end's screens, by the stem of their files (a screen's header and
# its sources may include each other), and its host.
FRONTEND_SCREENS = {
    'main_menu': 'main menu',
    'options_screen': 'options', 'options_menu': 'options',
    'track_menu': 'track menu',
    'player_count_weather': 'player count and weather',
    'car_select': 'car select', 'car_select_draw': 'car select',
    'data_screen': 'data screen',
    'controller_config': 'controller configuration',
    'results_screen': 'results',
}
FRONTEND_HOST = {'menus'}
SUB_TO_LIBRARY = {s: ('brackwind_shell' if s == 'sdl' else f'brackwind_{s}') for s in LAYERS}
LIBRARY_TO_SUB = {lib: s for s, lib in SUB_TO_LIBRARY.items()}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.M)
FRONTEND_INCLUDE = re.compile(r'^\s*#\s*include\s+"frontend/([a-z_0-9]+)\.h"', re.M)


def read_links(path):
    links = {}
    for line in pathlib.Path(path).read_text().splitlines():
        if not line.strip():
            continue
        head, _, rest = line.partition(':')
        sub = head.split()[0]
        links[sub] = [LIBRARY_TO_SUB[t] for t in rest.split() if t in LIBRARY_TO_SUB and LIBRARY_TO_SUB[t] != sub]
    return links


def layer_faults(root, links):
    faults = []
    for sub, deps in sorted(links.items()):
        if sub not in LAYERS:
            faults.append(f'{sub}: a subsystem with no layer (add it to the layer table)')
            continue
        for dep in deps:
            if LAYERS[dep] > LAYERS[sub]:
                faults.append(f'{SUB_TO_LIBRARY[sub]} links {SUB_TO_LIBRARY[dep]}, a layer above it')
            elif (sub, dep) in APART or (dep, sub) in APART:
                faults.append(f'{SUB_TO_LIBRARY[sub]} links {SUB_TO_LIBRARY[dep]}, which it must not reach')
    for path in sorted((pathlib.Path(root) / 'src').rglob('*')):
        if path.suffix not in ('.h', '.hpp', '.cpp', '.c'):
            continue
        sub = path.relative_to(pathlib.Path(root) / 'src').parts[0]
        if sub not in LAYERS:
            continue
        text = path.read_text(errors='replace')
        for dep in set(INCLUDE.findall(text)):
            if dep in LAYERS and LAYERS[dep] > LAYERS[sub]:
                faults.append(f'{path.relative_to(root)} includes {dep}/, a layer above {sub}')
            elif (sub, dep) in APART or (dep, sub) in APART:
                faults.append(f'{path.relative_to(root)} includes {dep}/, which {sub} must not reach')
        if sub == 'frontend':
            faults += frontend_faults(path.relative_to(root), path.stem, FRONTEND_INCLUDE.findall(text))
    return faults


def frontend_faults(name, stem, included):
    """A front-end file reaching a screen or the host from below them."""
    faults = []
    screen = FRONTEND_SCREENS.get(stem)
    for dep in sorted(set(included)):
        if dep in FRONTEND_HOST and stem not in FRONTEND_HOST:
            faults.append(f'{name} includes the menus host frontend/{dep}.h')
        elif dep in FRONTEND_SCREENS and stem not in FRONTEND_HOST and FRONTEND_SCREENS[dep] != screen:
            what = f'the {screen} screen' if screen else 'a file the screens share'
            faults.append(f'{name}, {what}, includes the {FRONTEND_SCREENS[dep]} screen frontend/{dep}.h')
    return faults


def cycle(links):
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for dep in links.get(node, []):
            if state.get(dep) == 1:
                return stack[stack.index(dep):] + [dep]
            if dep not in state:
                found = visit(dep)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(links):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    links = read_links(argv[2])
    faults = layer_faults(argv[1], links)
    loop = cycle(links)
    if loop:
        faults.append('the libraries link in a cycle: ' + ' -> '.join(loop))
    for fault in faults:
        print(fault)
    if not faults:
        print(f'{len(links)} subsystem libraries: none reaches a layer above it, and their links form no cycle')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
