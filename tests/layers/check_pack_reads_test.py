#!/usr/bin/env python3
"""Runs the check of pack reads on objects built from planted readers and
from clean code, and fails (by its exit status) unless the check finds
every planted reader by its file, function and kind, fails by its own exit
status, passes the clean code with 0, and fails on a named function that
no longer opens anything.

Usage: check_pack_reads_test.py CHECK FIXTURE_ROOT PLANTED_LIST CLEAN_LIST
"""
import os
import subprocess
import sys

# (file, function, what the check says it reads with)
PLANTED = [
    ('src/planted/open_unqualified.cpp', 'OpenUnqualified', 'reads with open,'),
    ('src/planted/open_at.cpp', 'OpenBeside', 'reads with openat,'),
    ('src/planted/map_file.cpp', 'MapFile', 'reads with mmap,'),
    ('src/planted/stdio_opens.cpp', 'OpenLarge', 'reads with fopen64,'),
    ('src/planted/stdio_opens.cpp', 'Reopen', 'reads with freopen,'),
    ('src/planted/file_streams.cpp', 'OpenBuffer', 'reads with std::basic_filebuf::open,'),
    ('src/planted/file_streams.cpp', 'FirstByte', 'reads with a file stream (basic_ifstream),'),
    ('src/planted/sdl_loads.cpp', 'LoadSoundByName', 'reads with SDL_LoadWAV,'),
    ('src/planted/sdl_loads.cpp', 'LoadPictureByName', 'reads with SDL_LoadBMP,'),
    ('src/planted/decoder_path.cpp', 'OpenMovieByName', 'demuxer given a path'),
    ('src/planted/json_parses.cpp', 'ParseAliased', 'reads with the JSON library\'s parse,'),
    ('src/planted/json_parses.cpp', 'ParseStream', 'reads with the JSON library\'s parse,'),
    ('src/planted/text_tricks.cpp', 'OpenAfterCommentMark', 'reads with fopen,'),
    ('src/planted/text_tricks.cpp', 'OpenUnderAssets', 'reads with fopen,'),
    # The template's instance has a section of its own, whose lines binutils
    # tell as the including file's: the read is found there, by the caller's
    # name or the template's.
    ('src/planted/template_wrapper.cpp', ('OpenThroughWrapper', 'OpenThroughTemplate'), 'reads with fopen,'),
    # A named file is named with the functions that may open: a new reader
    # in it is found.
    ('src/planted/named_file.cpp', 'ReadRecordBack', 'reads with fopen,'),
    ('src/planted/borrowed_read.cpp', 'BorrowedRead', 'reads with ReadAnyFile (of src/lend/whole_read.cpp'),
]


def run(check, root, named, *lists):
    out = subprocess.run([sys.executable, check, '--named', os.path.join(root, named), root, *lists],
                         capture_output=True, text=True, check=False)
    return out.returncode, out.stdout + out.stderr


def main():
    check, root, planted, clean = sys.argv[1:5]
    failures = []

    status, text = run(check, root, 'named_planted.json', planted)
    lines = text.splitlines()
    for file, function, what in PLANTED:
        names = function if isinstance(function, tuple) else (function,)
        if not any(line.startswith(file + ':') and any(f': {name} ' in line for name in names) and what in line
                   for line in lines):
            failures.append(f'planted reader not found: {function} in {file} ({what})')
    if not any('table_pointer.cpp.o: refers to fopen (fopen) from its table' in line for line in lines):
        failures.append('the open kept in a table was not found')
    if any('lend/whole_read.cpp' in line.split(':')[0] or ': WriteRecord ' in line for line in lines):
        failures.append('a named function was reported')
    if status != 1:
        failures.append(f'planted readers: exit status {status}, not 1')

    status, text = run(check, root, 'named.json', clean)
    if status != 0:
        failures.append(f'clean code: exit status {status}, not 0:\n{text}')

    status, text = run(check, root, 'named_stale.json', clean)
    for stale in ('OwnRecordSize is named as a function', 'WriteNote is named as a function',
                  'ReadNothing is named as a helper'):
        if stale not in text:
            failures.append(f'a stale name was not reported: {stale}')
    if status != 1:
        failures.append(f'stale names: exit status {status}, not 1')

    status, text = run(check, root, 'named.json', os.path.join(root, 'no-such-object.o'))
    if status != 2:
        failures.append(f'a missing object: exit status {status}, not 2')

    if failures:
        print('\n'.join(failures))
        print('--- the check said, on the planted readers:')
        print('\n'.join(lines))
        return 1
    print(f'the check found all {len(PLANTED) + 1} planted readers, passed clean code and refused stale names')
    return 0


if __name__ == '__main__':
    sys.exit(main())
