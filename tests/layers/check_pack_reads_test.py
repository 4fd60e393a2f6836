#!/usr/bin/env python3
"""Runs the check of pack reads on objects built from planted readers and
from clean code, each as the plain build and as the sanitizer build builds
them, and fails (by its exit status) unless, on both builds, the check finds
every planted reader by its file, function and kind and fails by its own
exit status, gives both builds the same findings, passes the clean code with
0, fails on named calls that are no longer made, and refuses objects
without line tables.

Usage: check_pack_reads_test.py CHECK FIXTURE_ROOT PLAIN_PLANTED PLAIN_CLEAN
       SANITIZED_PLANTED SANITIZED_CLEAN BARE_CLEAN
"""
import os
import re
import subprocess
import sys

# (file, function, what the check says it reads with)
PLANTED = [
    ('src/planted/open_unqualified.cpp', 'OpenUnqualified', 'open'),
    ('src/planted/open_at.cpp', 'OpenBeside', 'openat'),
    ('src/planted/map_file.cpp', 'MapFile', 'mmap'),
    ('src/planted/stdio_opens.cpp', 'OpenLarge', 'fopen64'),
    ('src/planted/stdio_opens.cpp', 'Reopen', 'freopen'),
    ('src/planted/file_streams.cpp', 'OpenBuffer', 'std::basic_filebuf::open'),
    ('src/planted/file_streams.cpp', 'FirstByte', 'std::basic_ifstream'),
    ('src/planted/sdl_loads.cpp', 'LoadSoundByName', 'SDL_LoadWAV'),
    ('src/planted/sdl_loads.cpp', 'LoadPictureByName', 'SDL_LoadBMP'),
    ('src/planted/decoder_path.cpp', 'OpenMovieByName', 'avformat_open_input'),
    ('src/planted/json_parses.cpp', 'ParseAliased', 'the JSON library\'s parse'),
    ('src/planted/json_parses.cpp', 'ParseStream', 'the JSON library\'s parse'),
    ('src/planted/text_tricks.cpp', 'OpenAfterCommentMark', 'fopen'),
    ('src/planted/text_tricks.cpp', 'OpenUnderAssets', 'fopen'),
    # The template's code lies in a header outside the sources: the read is
    # its caller's.
    ('src/planted/template_wrapper.cpp', 'OpenThroughWrapper', 'fopen'),
    # A named file's function that nobody named.
    ('src/planted/named_file.cpp', 'ReadRecordBack', 'fopen'),
    # Functions named for one call (the read path's entry of a tree), each
    # with a read of another kind.
    ('src/planted/named_readers.cpp', 'LoadTitleScreen', 'fopen'),
    ('src/planted/named_readers.cpp', 'ReadCartridgeRegion', 'ReadAnyFile (of src/lend/whole_read.cpp'),
    ('src/planted/named_readers.cpp', 'LinkTree', 'std::filesystem::copy_file'),
    ('src/planted/named_readers.cpp', 'CopyAside', 'SDL_CopyFile'),
    ('src/planted/named_readers.cpp', 'OpenStorage', 'SDL\'s storage'),
    ('src/planted/named_readers.cpp', 'LoadPicture', 'png_image_begin_read_from_file'),
    ('src/planted/named_readers.cpp', 'ProbeMovie', 'avformat_open_input'),
    # The same readers where nobody named anything.
    ('src/planted/outside_readers.cpp', 'CopyOutside', 'std::filesystem::copy_file'),
    ('src/planted/outside_readers.cpp', 'CopyWithSdl', 'SDL_CopyFile'),
    ('src/planted/outside_readers.cpp', 'ReadThroughStorage', 'SDL\'s storage'),
    ('src/planted/outside_readers.cpp', 'ReadPictureByName', 'png_image_begin_read_from_file'),
    ('src/planted/outside_readers.cpp', 'ReadSegment', 'ReadAnyFile (of src/lend/whole_read.cpp'),
    # One I/O context covers the function that makes it, not its file.
    ('src/planted/movie_decoder.cpp', 'ProbeSecondMovie', 'avformat_open_input'),
    # Helpers that read any path they are given are followed to their
    # callers: directly, through a named helper that passes its path on, and
    # a file's local helpers, called out of line and inlined.
    ('src/planted/borrowed_reads.cpp', 'BorrowedRead', 'ReadAnyFile (of src/lend/whole_read.cpp'),
    ('src/planted/borrowed_reads.cpp', 'BorrowedStamp', 'ReadFirstLine (of src/lend/whole_read.cpp'),
    ('src/planted/borrowed_reads.cpp', 'BorrowedSettings', 'LoadSettingsFile (of src/lend/whole_read.cpp'),
    ('src/planted/borrowed_reads.cpp', 'ReadBothLocally', 'ReadLocal (of src/planted/borrowed_reads.cpp'),
    ('src/planted/borrowed_reads.cpp', 'ReadInlinedOnce', 'ReadInlined (of src/planted/borrowed_reads.cpp'),
]
FINDING = re.compile(r'^(src/[^:]+):\d+: (\S+) reads with (.*), not through the pack read path$')


def run(check, root, named, *lists):
    out = subprocess.run([sys.executable, check, '--named', os.path.join(root, named), root, *lists],
                         capture_output=True, text=True, check=False)
    return out.returncode, out.stdout + out.stderr


def findings(text):
    """The findings as (file, function, what), without line numbers."""
    return {m.groups() for m in map(FINDING.match, text.splitlines()) if m}


def check_build(check, root, build, planted, clean, failures):
    """The planted readers, the clean code and the stale names on one
    build's objects; returns the findings on the planted readers."""
    before = len(failures)
    status, text = run(check, root, 'named_planted.json', planted)
    found = findings(text)
    for file, function, what in PLANTED:
        if not any(f == file and name == function and said.startswith(what) for f, name, said in found):
            failures.append(f'{build}: planted reader not found: {function} in {file} ({what})')
    expected = {(file, function) for file, function, _ in PLANTED}
    for file, function, what in sorted(found - {f for f in found if (f[0], f[1]) in expected}):
        failures.append(f'{build}: a reader nobody planted was reported: {function} in {file} ({what})')
    if not re.search(r'planted\S*: refers to fopen \(fopen\) from its table', text):
        failures.append(f'{build}: the open kept in a table was not found')
    if status != 1:
        failures.append(f'{build}: planted readers: exit status {status}, not 1')
    if len(failures) > before:
        failures.append(f'--- the check said, on the {build} build\'s planted readers:\n{text}')

    status, text = run(check, root, 'named.json', clean)
    if status != 0:
        failures.append(f'{build}: clean code: exit status {status}, not 0:\n{text}')

    status, text = run(check, root, 'named_stale.json', clean)
    for stale in ('ReadAnyFile is named as calling open ', 'OwnRecordSize is named as calling LoadSettingsFile ',
                  'WriteNote is named as calling std::basic_filebuf::open '):
        if stale not in text:
            failures.append(f'{build}: a stale name was not reported: {stale}')
    if status != 1:
        failures.append(f'{build}: stale names: exit status {status}, not 1')
    return found


def main():
    check, root, plain_planted, plain_clean, sanitized_planted, sanitized_clean, bare_clean = sys.argv[1:8]
    failures = []
    plain = check_build(check, root, 'plain', plain_planted, plain_clean, failures)
    sanitized = check_build(check, root, 'sanitized', sanitized_planted, sanitized_clean, failures)
    for only, build in ((plain - sanitized, 'plain'), (sanitized - plain, 'sanitized')):
        for file, function, what in sorted(only):
            failures.append(f'only the {build} build has: {function} in {file} reads with {what}')

    status, text = run(check, root, 'named.json', bare_clean)
    if status != 2 or 'no line tables' not in text:
        failures.append(f'objects without line tables: exit status {status}, not 2:\n{text}')
    status, text = run(check, root, 'named.json', os.path.join(root, 'no-such-object.o'))
    if status != 2:
        failures.append(f'a missing object: exit status {status}, not 2')

    if failures:
        print('\n'.join(failures))
        return 1
    print(f'on the plain and the sanitizer build the check found all {len(PLANTED) + 1} planted readers alike, '
          'passed clean code, refused stale names and objects without line tables')
    return 0


if __name__ == '__main__':
    sys.exit(main())
