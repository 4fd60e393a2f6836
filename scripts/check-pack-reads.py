#!/usr/bin/env python3
"""Checks that every file a pack gives is read through the one read path.

A pack's file (an imported pack's or a mod's) is outside input: it is opened
without blocking, refused unless it is a regular file, read up to what its
kind may hold, charged to the load's budget, and its JSON parsed under a
bound on nesting, all in src/sdl/pack_file.cpp. A reader that opens a file
or parses JSON another way goes around all of that, so this check fails on
any file of src/ that does, unless it is listed below as a module that reads
no pack data (the program's own settings, saves and logs, the importer's
reading of the originals, the tree's own bookkeeping), with the reason.

Usage: check-pack-reads.py SOURCE_ROOT
"""
import pathlib
import re
import sys

# What opens a file or parses JSON.
OPENS = [
    (re.compile(r'\b(?:std::)?(?:ifstream|fstream)\b'), 'a file stream'),
    (re.compile(r'\bfopen\s*\('), 'fopen'),
    (re.compile(r'\bSDL_IOFromFile\s*\('), 'SDL_IOFromFile'),
    (re.compile(r'\bSDL_LoadFile\s*\('), 'SDL_LoadFile'),
    (re.compile(r'\bLoadFileBytes\s*\('), 'LoadFileBytes'),
    (re.compile(r'\bReadWholeFile\s*\('), 'ReadWholeFile'),
    (re.compile(r'(?<![\w.>])::open\s*\('), 'open()'),
    (re.compile(r'\b\w*(?:json|Json|JSON)\w*::(?:parse|accept|from_\w+)\s*\('), 'a JSON parse'),
    (re.compile(r'\bordered_json\b'), 'ordered_json'),
]

# Files and folders that read no pack data, each with why. A folder ends in "/".
OWN_FILES = {
    'src/sdl/pack_file.cpp': 'the read path itself',
    'src/sdl/pack_file.h': 'the read path itself',
    'src/sdl/file_system.cpp': 'defines the plain whole-file read the program\'s own files use',
    'src/sdl/file_system.h': 'declares the plain whole-file read',
    'src/sdl/durable_file.cpp': 'the saves\' durable writer and bounded reader',
    'src/sdl/durable_file.h': 'the saves\' durable writer and bounded reader',
    'src/sdl/settings.cpp': 'the player\'s settings',
    'src/sdl/log.cpp': 'the game log',
    'src/sdl/debug_log.cpp': 'the debug log',
    'src/sdl/run_script.cpp': 'a run script given on the command line',
    'src/sdl/discord_presence.cpp': 'frames from the chat client\'s socket',
    'src/sdl/performance_overlay.cpp': 'the process\'s own figures under /proc',
    'src/sdl/game_paths.cpp': 'the storage folders',
    'src/sdl/portable.cpp': 'the portable marker file',
    'src/sdl/png_io.cpp': 'saves pictures; reads a stream the caller opened',
    'src/sdl/controller_pak': 'the controller pak store (saves)',
    'src/sdl/pak_': 'the controller pak store (saves)',
    'src/sdl/ghost_': 'the controller pak store (saves)',
    'src/sdl/note_': 'the controller pak store (saves)',
    'src/sdl/json_integer.h': 'names the JSON library\'s types in its templates',
    'src/app/mod_start_mark.cpp': 'the program\'s own start mark',
    'src/app/message_box.cpp': 'the process\'s own children under /proc',
    'src/engine/engine_config.cpp': 'the race engine\'s configuration, a file of the player\'s',
    'src/audio/ear_engine.cpp': 'the sound engine\'s configuration in the player\'s settings folder',
    'src/engine/pod_archive.cpp': 'the original disc\'s archives, which the importer reads',
    'src/app/settings_writer.cpp': 'the player\'s settings',
    'src/assets/import_state.cpp': 'the import\'s own bookkeeping',
    'src/assets/import_assembly.cpp': 'the import\'s own bookkeeping',
    'src/assets/import_depfile.cpp': 'the import\'s own bookkeeping',
    'src/assets/pack_install.cpp': 'the import\'s own bookkeeping',
    'src/assets/tree_record.cpp': 'the layered tree\'s own record',
    'src/assets/layered_tree.cpp': 'the layered tree\'s own stamp',
    'src/convert/': 'the importer reads the originals and writes packs',
    'src/disc/': 'the importer reads the disc images',
    'src/setup/': 'the setup wizard reads the originals it finds',
    'src/console/': 'the console\'s own images, built by the importer',
}

LINE_COMMENT = re.compile(r'//[^\n]*')
BLOCK_COMMENT = re.compile(r'/\*.*?\*/', re.S)
# A file opened only to be written is no read.
WRITE_MODE = re.compile(r'(?:fopen|SDL_IOFromFile)\s*\([^;]*?,\s*"[rb]*[wa][^"]*"')
# A single call that opens a pack's file without reading it (the door's
# check that an entry can be opened) says so on its line, with the reason.
NOT_A_READ = re.compile(r'//\s*not a pack read: \S')
INCLUDE = re.compile(r'^\s*#\s*include\b')
STRING = re.compile(r'"(?:\\.|[^"\\\n])*"')


def own(relative):
    for name in OWN_FILES:
        if relative == name or (not name.endswith(('.cpp', '.h')) and relative.startswith(name)):
            return True
    return False


def strip(text):
    # Comments and strings can say "fopen(" without calling it; keep the
    # line breaks so that the numbers stay right.
    blank = lambda m: re.sub(r'[^\n]', ' ', m.group(0))
    text = BLOCK_COMMENT.sub(blank, text)
    text = STRING.sub(blank, text)
    return LINE_COMMENT.sub(blank, text)


def faults(root):
    root = pathlib.Path(root)
    found = []
    for path in sorted((root / 'src').rglob('*')):
        if path.suffix not in ('.h', '.hpp', '.cpp', '.c'):
            continue
        relative = path.relative_to(root).as_posix()
        if own(relative):
            continue
        raw = path.read_text(errors='replace')
        rawLines = raw.splitlines()
        text = strip(raw)
        for number, line in enumerate(text.splitlines(), 1):
            if INCLUDE.match(line) or WRITE_MODE.search(rawLines[number - 1]) or NOT_A_READ.search(rawLines[number - 1]):
                continue
            for pattern, what in OPENS:
                if pattern.search(line):
                    found.append(f'{relative}:{number}: reads with {what}, not through the pack read path')
                    break
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    found = faults(sys.argv[1])
    for fault in found:
        print(fault)
    if found:
        print(f'{len(found)} reads go around the pack read path (src/sdl/pack_file.h); '
              'a module that reads no pack data is listed in scripts/check-pack-reads.py with its reason')
        return 1
    print('every pack file is read through the pack read path')
    return 0


if __name__ == '__main__':
    sys.exit(main())
