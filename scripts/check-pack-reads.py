#!/usr/bin/env python3
"""Checks, in the built program, that every file a pack gives is read
through the one read path.

A pack's file (an imported pack's or a mod's) is outside input: it is opened
without blocking, refused unless it is a regular file, read up to what its
kind may hold, charged to the load's budget, and its JSON parsed under a
bound on nesting, all in src/sdl/pack_file.cpp. Code that opens a file or
parses JSON another way goes around all of that. This check reads the
compiled objects of the program (its libraries and its executable), not the
text: whatever spelling, alias or macro a reader used, what it calls is in
the object's relocations, and the line tables (with their inlining chains)
say which source file and line made each call, also inside a batch of files
compiled as one.

It fails on any reference, from a file of src/ not named below, to:
- the C library's opens and mappings (open, openat, fopen, freopen, mmap and
  their 64-bit and fortified forms),
- SDL's file opens (SDL_IOFromFile, SDL_LoadFile, SDL_LoadWAV, SDL_LoadBMP),
- the decoders' own file opens (FLAC's, zlib's, bzip2's, FFmpeg's; FFmpeg's
  demuxer opens the file itself unless the file gives it its own I/O),
- the standard file streams that read (basic_ifstream, basic_fstream, a
  basic_filebuf opened other than by a basic_ofstream),
- the JSON library's parse (parse, accept, sax_parse, the binary formats'
  from_*, operator>>, its parser and binary reader).

Readers are handed a pack's file as the read path's entry (PackEntry), never
its path; an entry is made from a folder of the disk only by PackTreeRoot
(and the asset store's PackFileAt over it). Those makers lend a read like a
whole-file helper does (LENDING below): every function that calls one must
be named, so that only the code that built or checked a tree, or holds it
for its readers, turns a path into an entry.

The files that may, each with why, are in NAMED_FILES: files, never folders
or prefixes, and in each the functions that open (so that a new reader
added to a named file is still found). A named function that no longer
opens fails the check too, so that the list only holds what is needed. A
named file's helper that reads any path it is given (LENDING) is followed:
its callers elsewhere must be named as well.

What the objects cannot show: the mode of an open (a file opened only to be
written is named like a read), and a call through a pointer the code
computes (an open whose address is kept in a table is found, the object
named). Code in a section of its own (an inline function, a template's
instance) is told by binutils under the file that was compiled (a batch's,
or the source that included the header): a read there is found in that
file, or, in a batch, in the callers of the function that holds it.

Usage: check-pack-reads.py [--named LIST.json] SOURCE_ROOT OBJECT_LIST...
Each OBJECT_LIST is a file naming one object file a line (as the build
writes them), or an object file itself. Exit status 0 when every read goes
through the read path, 1 when one does not, 2 when the check cannot run (an
object missing: build the program first). --named replaces the program's
list with one read from a JSON file (the check's own test uses it).
"""
import concurrent.futures
import functools
import json
import os
import pathlib
import re
import subprocess
import sys

# The read path itself, and the files that read no pack data: each file
# with why, and the functions in it that open or parse. A file is named
# whole or not at all, never a folder or a prefix of names.
NAMED_FILES = {
    'src/sdl/pack_file.cpp': ('the read path itself', ['Open', 'Parse']),
    # The program's own files.
    'src/sdl/file_system.cpp': ('the plain whole-file read of the program\'s own files and of the originals',
                                ['LoadFileBytes']),
    'src/sdl/durable_file.cpp': ('the durable writer and bounded reader of the player\'s settings and saves',
                                 ['OpenRetrying']),
    'src/sdl/settings.cpp': ('the player\'s settings and the import\'s own records, as settings files',
                             ['LoadIni', 'LoadSettingsFile']),
    'src/sdl/portable.cpp': ('the settings a portable installation moves', ['MigratePortable', 'SameFileBytes']),
    'src/sdl/controller_pak.cpp': ('the controller pak\'s notes (saves)', ['NoteLeftCause', 'UnreadableCause', 'ListNotes']),
    'src/sdl/ghost_pair.cpp': ('a ghost\'s note and frames (saves), and the store\'s own record of what it made',
                                ['SettlePair', 'PayloadOf', 'ReadLedger', 'FileDigest', 'PlanPairSave']),
    'src/sdl/pak_exchange.cpp': ('a controller pak image the player names on the command line',
                                 ['ImportPakImage', 'ListingFaultSentence']),
    'src/sdl/discord_presence.cpp': ('frames from the chat client\'s socket', ['JudgeDiscordFrame']),
    'src/sdl/game_paths.cpp': ('the desktop\'s folder settings', ['ReadFirstLine']),
    'src/sdl/performance_overlay.cpp': ('the process\'s own figures under /proc', ['ProcessPrivateBytes']),
    'src/sdl/png_io.cpp': ('writes a screenshot or a saved paint (opened for writing); reads back a picture the '
                           'importer wrote', ['SavePng', 'LoadPngFile']),
    'src/sdl/run_script.cpp': ('a run script named on the command line', ['ReadRunScript']),
    'src/app/message_box.cpp': ('the process\'s own children under /proc', ['ChildrenOf']),
    'src/app/mod_start_mark.cpp': ('the program\'s own start mark', ['LeaveModStartMark', 'FindModStartMark']),
    'src/app/refusal_words.cpp': ('whether the player may open an imported file or the folders on its way, to say '
                                  'why it cannot be read; reads nothing', ['UnreadableWhy']),
    'src/audio/ear_engine.cpp': ('the sound engine\'s configuration in the player\'s settings folder',
                                 ['EarReadConfigFile']),
    'src/engine/engine_config.cpp': ('the race engine\'s configuration, a file of the player\'s',
                                     ['SaveConfig', 'LoadConfig', 'LoadByKind']),
    'src/engine/offset_anchor.cpp': ('reserves address space; maps no file', ['MmapReserve']),
    # The import's own records, kept beside the packs it installs.
    'src/assets/import_assembly.cpp': ('the import\'s own records', ['ReadJsonObject', 'FilesHaveSameContents',
                                                                      'WriteImportLayout']),
    'src/assets/import_state.cpp': ('the import\'s own records', ['CheckImportNaming', 'FindChangedImportFile',
                                                                   'RecordImportVersion', 'ListStaleImports']),
    'src/assets/pack_install.cpp': ('the import\'s own journal', ['ReadJournal']),
    'src/assets/mod_door.cpp': ('the door\'s check that an entry can be opened; reads nothing but the mod\'s '
                                'description, through the read path', ['Readable', 'DefaultFileAt',
                                                                       'CheckModAtDoor']),
    'src/assets/tree_record.cpp': ('makes the entry of the tree\'s record, which it reads through the read '
                                   'path (the durable writer writes it)', ['ReadTreeRecord']),
    # Where a folder of the disk becomes the read path's entry (PackTreeRoot,
    # PackFileAt): the code that built or checked the tree, or holds it for
    # the readers it hands entries to. Every reader below takes an entry.
    'src/assets/asset_store.cpp': ('the asset store\'s own walk of a pack (alias lists, the intro movie\'s copies)',
                                   ['PackFileAt']),
    'src/assets/pack_directories.cpp': ('a pack\'s folder the pack directories resolved',
                                        ['ReadCartridgeRegion']),
    'src/assets/pack_metadata.cpp': ('the metadata of the packs the pack directories resolved, and the import\'s '
                                     'read-back of the models it rewrote', ['RewriteGltfTextures', 'ReadPackBytes',
                                                                              'ReadPackMetadata']),
    'src/app/game_pass.cpp': ('the pass makes its tree\'s entry once, from the tree the layered tree built',
                              ['ChooseAssets']),
    'src/app/title_screen.cpp': ('a second tree the layered tree built for another region\'s title',
                                 ['LoadTitleScreen']),
    'src/frontend/menu_data.cpp': ('a tree the layered tree built to borrow a cartridge\'s cars', ['AddPcOnlyCars']),
    'src/frontend/car_stage.cpp': ('the painted car the car select wrote into the cache', ['LoadCustomDecalModel']),
    'src/paintshop/paint_shop_preview.cpp': ('the painted copy the preview wrote into its own folder',
                                             ['RebuildIfDue']),
    'src/raceview/car_models.cpp': ('the painted car the car select wrote into the cache', ['CarOptions']),
    # The importer, reading the player's originals.
    'src/engine/pod_archive.cpp': ('the importer reads the originals and the files it wrote itself', ['LoadPod']),
    'src/convert/attract_demo.cpp': ('the importer reads the originals and the files it wrote itself', ['WriteAttractDemo']),
    'src/convert/cartridge_fonts.cpp': ('the importer reads the originals and the files it wrote itself', ['ConvertGlyphTables', 'ConvertFonts']),
    'src/convert/cartridge_media.cpp': ('the importer reads the originals and the files it wrote itself', ['ConvertRomSounds', 'ConvertLights']),
    'src/convert/cartridge_texts.cpp': ('the importer reads the originals and the files it wrote itself', ['ReadStringTable']),
    'src/convert/cartridge_textures.cpp': ('the importer reads the originals and the files it wrote itself', ['ConvertTextures']),
    'src/convert/ghost_recordings.cpp': ('the importer reads the originals and the files it wrote itself', ['ConvertGhostRecordings']),
    'src/convert/import_files.cpp': ('the importer\'s checked write (opened for writing)', ['WriteFileChecked']),
    'src/convert/texture_png.cpp': ('the importer reads back the pictures it wrote itself',
                                    ['SaveRgbaPng', 'ReadIndexedPng']),
    'src/convert/intro_media.cpp': ('the importer reads the originals and the files it wrote itself', ['ConvertLegalImage']),
    'src/convert/pc_models.cpp': ('the importer reads the originals and the files it wrote itself', ['ConvertDiscTracks', 'ConvertModelToGltf']),
    'src/convert/pc_textures.cpp': ('the importer reads the originals and the files it wrote itself', ['ConvertPcTexture', 'ConvertSkies', 'ConvertIconFile']),
    'src/convert/pod_conversion.cpp': ('the importer reads the originals and the files it wrote itself',
                                       ['ConvertPodArchive']),
    'src/convert/rom_image.cpp': ('the importer reads the cartridge image the player gave', ['ProbeRomImage']),
    'src/convert/rom_import.cpp': ('the importer reads the cartridge image the player gave', ['ImportRom']),
    'src/convert/string_library.cpp': ('the importer reads the originals and the files it wrote itself', ['ConvertStringLibrary']),
    'src/convert/tool_process.cpp': ('the digest of an original the importer checks', ['Sha256FileHex']),
    'src/disc/alcohol_mds.cpp': ('the importer reads the disc image the player gave', ['ReadAlcoholMds']),
    'src/disc/blindwrite.cpp': ('the importer reads the disc image the player gave', ['ReadWholeDescriptor']),
    'src/disc/clone_cd.cpp': ('the importer reads the disc image the player gave', ['ReadCloneCd']),
    'src/disc/disc_image.cpp': ('the importer reads the disc image the player gave', ['ReadBareBin']),
    'src/disc/disc_juggler.cpp': ('the importer reads the disc image the player gave', ['ReadDiscJugglerCdi']),
    'src/disc/isz_decoder.cpp': ('the importer reads the disc image the player gave', ['Open']),
    'src/disc/nero_nrg.cpp': ('the importer reads the disc image the player gave', ['ReadNeroNrg']),
    'src/disc/pdi_decoder.cpp': ('the importer reads the disc image the player gave', ['DecodePdi']),
    'src/disc/plain_images.cpp': ('the importer reads the disc image the player gave', ['FindWavePcmData', 'ReadCueSheet', 'ProbeIsoDataTrack',
                                                     'ReadTrackFolder', 'SplitRawBin']),
    'src/disc/sector_reader.cpp': ('the importer reads the disc image the player gave', ['ReadSectors']),
    'src/setup/zip_scanner.cpp': ('the setup wizard reads an archive of originals the player points to',
                                  ['ArchiveFile']),
}
NAMED = {file: {name: reason for name in names} for file, (reason, names) in NAMED_FILES.items()}
# Named files' helpers that read whatever path their caller gives them: a
# call to one of them from elsewhere is a read like any other, and its
# caller must be named too.
LENDING = {
    'src/sdl/pack_file.cpp': {'PackTreeRoot'},
    'src/sdl/png_io.cpp': {'LoadPngFile'},
    'src/assets/asset_store.cpp': {'PackFileAt'},
    'src/sdl/file_system.cpp': {'LoadFileBytes'},
    'src/sdl/durable_file.cpp': {'ReadWholeFile'},
    'src/sdl/settings.cpp': {'LoadIni'},
}
# What a lending helper gives its caller, where it is not a whole-file read:
# the makers of the read path's entries turn any folder into a pack's.
LENDS_AS = {
    'PackTreeRoot': 'the read path\'s entry of any folder it is given',
    'PackFileAt': 'the read path\'s entry of any file it is given',
    'LoadPngFile': 'a picture read from any path, outside the read path',
}

# C names whose reference is an open or a mapping of a file.
C_OPENS = {
    'open': 'open', 'open64': 'open', '__open_2': 'open', '__open64_2': 'open',
    'openat': 'openat', 'openat64': 'openat', '__openat_2': 'openat', '__openat64_2': 'openat',
    'creat': 'creat', 'creat64': 'creat',
    'fopen': 'fopen', 'fopen64': 'fopen64', 'freopen': 'freopen', 'freopen64': 'freopen64',
    'mmap': 'mmap', 'mmap64': 'mmap',
    'SDL_IOFromFile': 'SDL_IOFromFile', 'SDL_LoadFile': 'SDL_LoadFile',
    'SDL_LoadWAV': 'SDL_LoadWAV', 'SDL_LoadBMP': 'SDL_LoadBMP',
    'FLAC__stream_decoder_init_file': 'FLAC\'s file open',
    'FLAC__stream_decoder_init_ogg_file': 'FLAC\'s file open',
    'FLAC__stream_decoder_init_FILE': 'FLAC\'s file open',
    'FLAC__stream_decoder_init_ogg_FILE': 'FLAC\'s file open',
    'gzopen': 'gzopen', 'gzopen64': 'gzopen', 'gzdopen': 'gzdopen',
    'BZ2_bzopen': 'BZ2_bzopen', 'BZ2_bzdopen': 'BZ2_bzdopen', 'BZ2_bzReadOpen': 'BZ2_bzReadOpen',
    'avio_open': 'avio_open', 'avio_open2': 'avio_open2',
    'png_init_io': 'png_init_io',
}
# FFmpeg's demuxer opens what it is given by name unless the caller hands
# it its own I/O context: a file that opens a demuxer and never makes one
# gives it a path.
DEMUXER_OPEN = 'avformat_open_input'
OWN_IO = 'avio_alloc_context'

JSON_PARSE = re.compile(
    r'\bnlohmann::[\w:]*?(?:basic_json::(?:parse|accept|sax_parse|from_cbor|from_msgpack|from_ubjson|from_bson|from_bjdata)'
    r'|detail::parser::\w+|detail::binary_reader::\w+|operator>>|operator""_json)$')
STREAM = re.compile(r'\bstd::(?:basic_ifstream|basic_fstream)(?:::|$)')
FILEBUF_OPEN = re.compile(r'\bstd::basic_filebuf::open$')
WRITE_STREAM = re.compile(r'basic_ofstream')

OPERATORS = [('operator>>', '\x01'), ('operator<<', '\x02'), ('operator<=>', '\x03'), ('operator->', '\x04'),
             ('operator<=', '\x05'), ('operator>=', '\x06'), ('operator<', '\x07'), ('operator>', '\x08'),
             ('operator()', '\x0e')]


@functools.lru_cache(maxsize=None)
def bare(name):
    """The qualified name of a demangled symbol without template arguments,
    parameters or return type: "std::basic_filebuf::open"."""
    for spelled, mark in OPERATORS:
        name = name.replace(spelled, mark)
    out = []
    depth = 0
    for ch in name:
        if ch in '<(':
            depth += 1
        elif ch in '>)':
            depth = max(0, depth - 1)
        elif depth == 0:
            out.append(ch)
    text = re.sub(r'\s+(?:const|volatile)\b|\s*&+$', '', ''.join(out).strip())
    # The return type, when there is one, comes first.
    text = text.split(' ')[-1] if ' ' in text and not text.endswith('_json') else text
    for spelled, mark in OPERATORS:
        text = text.replace(mark, spelled)
    return text


NOT_A_CALL = ('typeinfo for ', 'typeinfo name for ', 'vtable for ', 'VTT for ', 'construction vtable for ')


@functools.lru_cache(maxsize=None)
def short_name(function):
    """The name of the function (the one that holds it, for a lambda)
    without its scope: "LoadFileBytes"."""
    name = (function or '?').replace('(anonymous namespace)', '{anonymous}')
    name = re.sub(r'(?:\s+(?:const|volatile|&&|&))+$', '', name)
    name = bare(name)
    parts = [p for p in name.split('::') if p and not p.startswith('{') and p != 'operator()']
    return parts[-1] if parts else name


@functools.lru_cache(maxsize=None)
def kind_of(symbol):
    """What calling `symbol` (demangled) stands for, or None. A stream's
    type information, tables and destructor open nothing: its constructor
    or open does, and is found."""
    if symbol in C_OPENS:
        return C_OPENS[symbol]
    if symbol.startswith(NOT_A_CALL):
        return None
    name = bare(symbol)
    if '::~' in name:
        return None
    if STREAM.search(name):
        return 'a file stream (' + name.split('::')[1] + ')'
    if FILEBUF_OPEN.search(name):
        return 'std::basic_filebuf::open'
    if JSON_PARSE.search(name):
        return 'the JSON library\'s parse'
    return None


RELOC_SECTION = re.compile(r'^RELOCATION RECORDS FOR \[(.*)\]:$')
RELOC = re.compile(r'^([0-9a-f]+) R_\w+\s+(.*?)(?:[-+]0x[0-9a-f]+)?$')


class Reference:
    """A call or use of `target` in `section` at `offset`; once placed,
    `chain` holds (function, file, line) from the innermost inlined frame
    out to the function the code belongs to."""

    def __init__(self, section, offset, target):
        self.section = section
        self.offset = offset
        self.target = target
        self.chain = None

    @property
    def function(self):
        return self.chain[-1][0] if self.chain else None

    def frames(self, root):
        """The frames that are files of src/, innermost first: (file, line,
        the function that line belongs to)."""
        out = []
        for function, file, line in self.chain or []:
            relative = project_file(file, root)
            if relative:
                out.append((relative, line, function))
        return out

    def unplaced(self):
        # No line tables: an object built without them cannot be checked.
        return bool(self.chain) and all(file in ('??', '') for _, file, _ in self.chain)


ADDEND = re.compile(r'[-+]0x[0-9a-f]+$')


def relocations(obj, keep):
    """The relocations of the object (its code's calls and its tables'
    pointers, symbols demangled) whose target `keep` takes."""
    out = subprocess.run(['objdump', '-r', '-C', obj], capture_output=True, text=True, check=False)
    if out.returncode != 0:
        raise RuntimeError(f'objdump failed on {obj}: {out.stderr.strip()}')
    refs = []
    section = None
    for line in out.stdout.splitlines():
        if line.startswith('RELOCATION RECORDS FOR ['):
            section = line[len('RELOCATION RECORDS FOR ['):-2]
            continue
        parts = line.split(None, 2)
        if section is None or len(parts) != 3 or not parts[1].startswith('R_'):
            continue
        target = ADDEND.sub('', parts[2])
        if keep(target):
            refs.append(Reference(section, int(parts[0], 16), target))
    return refs


def may_read(target, lent):
    """A cheap first look: whether `target` may be an open, a parse, a
    named helper that reads, or what tells how a demuxer opens."""
    return (target in C_OPENS or target in (DEMUXER_OPEN, OWN_IO) or 'fstream' in target or 'filebuf' in target
            or ('nlohmann' in target and any(word in target for word in JSON_WORDS))
            or any(name in target for name in lent))


JSON_WORDS = ('parse', 'accept', 'from_', 'operator>>', 'binary_reader', '_json')


SYMBOL = re.compile(r'^([0-9a-f]+) [ lgu!][ w][ C][ W][ Ii][ dD][ F] (\S+)\t([0-9a-f]+) (?:\.hidden )?(.*)$')


def functions(obj):
    """The functions of the object by section: [(start, end, name)]."""
    out = subprocess.run(['objdump', '-t', '-C', obj], capture_output=True, text=True, check=False)
    if out.returncode != 0:
        raise RuntimeError(f'objdump failed on {obj}: {out.stderr.strip()}')
    table = {}
    for line in out.stdout.splitlines():
        m = SYMBOL.match(line)
        if m and line[23:24] == 'F':
            start = int(m.group(1), 16)
            table.setdefault(m.group(2), []).append((start, start + int(m.group(3), 16), m.group(4)))
    return table


def function_at(table, section, offset):
    for start, end, name in table.get(section, ()):
        if start <= offset < end:
            return name
    return None


def is_code(section):
    return section == '.text' or section.startswith('.text.')


def place(obj, refs):
    """Fills in each code reference's chain of inlined frames from the
    object's line tables (addr2line, one run per section)."""
    by_section = {}
    for ref in refs:
        if ref.chain is None and is_code(ref.section):
            by_section.setdefault(ref.section, []).append(ref)
    for section, items in by_section.items():
        out = subprocess.run(['addr2line', '-e', obj, '-j', section, '-a', '-i', '-f', '-C']
                             + [hex(r.offset) for r in items], capture_output=True, text=True, check=False)
        if out.returncode != 0:
            raise RuntimeError(f'addr2line failed on {obj}: {out.stderr.strip()}')
        groups = []
        for line in out.stdout.splitlines():
            if re.fullmatch(r'0x[0-9a-f]+', line):
                groups.append([])
            elif groups:
                groups[-1].append(line)
        for ref, lines in zip(items, groups):
            chain = []
            for function, where in zip(lines[0::2], lines[1::2]):
                file, _, line = where.partition(':')
                number = re.match(r'\d*', line).group(0)
                chain.append((function, file, int(number) if number else 0))
            ref.chain = chain


@functools.lru_cache(maxsize=None)
def project_file(path, root):
    """The checkout-relative name of a source file of src/, or None. The
    line tables name a file as the compiler was handed it, under a build
    folder's name when the build mapped the checkout to "." (a batch
    includes its files by their full names)."""
    parts = pathlib.PurePath(os.path.normpath(path)).parts
    for i, part in enumerate(parts):
        if part == 'src':
            relative = '/'.join(parts[i:])
            if os.path.isfile(os.path.join(root, relative)):
                return relative
    return None


def read_objects(lists):
    objects = []
    for item in lists:
        if item.endswith('.o'):
            objects.append(item)
            continue
        with open(item, encoding='utf-8') as f:
            objects.extend(line.strip() for line in f if line.strip())
    return objects


def writes_only(ref):
    # A file buffer opened by an output file stream writes.
    return bare(ref.target) == 'std::basic_filebuf::open' and any(
        'basic_ofstream' in function for function, _, _ in ref.chain or [])


def check(root, objects, named, lending):
    """(faults, the named functions that were needed)."""
    root = os.path.abspath(root)
    faults = set()
    used = set()
    lent = {name for names in lending.values() for name in names}
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        found = list(pool.map(lambda obj: relocations(obj, lambda t: may_read(t, lent)), objects))
    all_refs = {}
    for obj, refs in zip(objects, found):
        table = None
        for ref in refs:
            if is_code(ref.section) and kind_of(ref.target):
                table = table or functions(obj)
                home = function_at(table, ref.section, ref.offset)
                if home and kind_of(home):
                    # The library's own insides: their callers are found by
                    # their calls to the library's parse or stream.
                    ref.chain = [(home, '<library>', 0)]
        all_refs[obj] = refs

    def report(where, what):
        file, line, function = where
        name = short_name(function)
        if name in named.get(file, {}):
            used.add((file, name))
            return
        faults.add((file, line, f'{name} reads with {what}, not through the pack read path'))

    # Functions that open a file or parse for their caller: a library's
    # template instantiated in the object (keyed by its bare name), and a
    # helper of a named file that reads whatever path it is given (keyed by
    # its short name, with its file).
    carriers = {}
    # The named helpers that read the path they are given, where they are
    # defined: name -> (file, what).
    openers = {}
    for obj in objects:
        for section, entries in functions(obj).items():
            if not is_code(section):
                continue
            for _, _, function in entries:
                name = short_name(function)
                for file, names in lending.items():
                    if name in names and function.startswith('brackwind::'):
                        lent_as = LENDS_AS.get(name, 'a whole-file read of any path')
                        openers[name] = (file, f'{name} (of {file}, {lent_as})')
                        used.add((file, name, 'lends'))

    def what_of(ref):
        what = kind_of(ref.target) or carriers.get(bare(ref.target))
        if what:
            return what
        opener = openers.get(short_name(ref.target))
        return opener[1] if opener else None

    changed = True
    scanned = set()
    while changed:
        changed = False
        # The calls to functions found to carry a read, in every object.
        fresh = set(carriers) - scanned
        if fresh:
            scanned |= fresh
            shorts = {name.split('::')[-1] for name in fresh}
            with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
                more = list(pool.map(lambda obj: relocations(
                    obj, lambda t: any(x in t for x in shorts) and bare(t) in fresh and not may_read(t, lent)),
                    objects))
            for obj, refs in zip(objects, more):
                all_refs[obj].extend(refs)
        for obj, refs in all_refs.items():
            wanted = [r for r in refs if r.chain is None and is_code(r.section)
                      and (kind_of(r.target) or r.target in (DEMUXER_OPEN, OWN_IO)
                           or bare(r.target) in carriers or short_name(r.target) in openers)]
            place(obj, wanted)
            for ref in wanted:
                what = what_of(ref)
                if not what or writes_only(ref) or not ref.function or ref.unplaced():
                    continue
                frames = ref.frames(root)
                if not frames:
                    if bare(ref.function) not in carriers and not kind_of(ref.function):
                        carriers[bare(ref.function)] = what
                        changed = True
                    continue
    for obj, refs in all_refs.items():
        demuxers = {}
        own_io = set()
        for ref in refs:
            if ref.chain is None:
                what = kind_of(ref.target)
                if what and not is_code(ref.section) and not ref.section.startswith('.debug'):
                    faults.add((obj, 0, f'refers to {ref.target} ({what}) from its table {ref.section}; '
                                'no source file can be named'))
                continue
            if ref.unplaced() and what_of(ref):
                faults.add((obj, 0, f'calls {ref.target} where no line table says which file: '
                            'the check needs objects built with line tables (-g1 or more)'))
                continue
            frames = ref.frames(root)
            if not frames:
                continue
            if ref.target == DEMUXER_OPEN:
                demuxers.setdefault(frames[0][0], frames[0])
                continue
            if ref.target == OWN_IO:
                own_io.add(frames[0][0])
                continue
            what = what_of(ref)
            if not what or writes_only(ref):
                continue
            opener = openers.get(short_name(ref.target))
            if opener and opener[0] == frames[0][0]:
                continue  # a helper's call to another of its own file
            streams = [m.group(1) for function, _, _ in ref.chain
                       for m in [re.search(r'(basic_i?fstream)', function)] if m]
            if streams:
                what = f'a file stream ({streams[0]})'
            report(frames[0], what)
        for file, where in demuxers.items():
            if file not in own_io:
                report(where, 'FFmpeg\'s demuxer given a path (no I/O context of its own)')
    return sorted(faults, key=lambda f: (str(f[0]), f[1], f[2])), used


def read_named(path):
    """A list of named files in the form of NAMED below, from a JSON file
    {"file": {"reason": "...", "functions": [...], "lends": [...]}}."""
    with open(path, encoding='utf-8') as f:
        data = json.load(f)
    named = {file: {name: entry['reason'] for name in entry['functions']} for file, entry in data.items()}
    lending = {file: set(entry.get('lends', [])) for file, entry in data.items()}
    return named, lending


def main():
    args = sys.argv[1:]
    named, lending = NAMED, LENDING
    if len(args) >= 2 and args[0] == '--named':
        named, lending = read_named(args[1])
        args = args[2:]
    if len(args) < 2:
        print(__doc__)
        return 2
    root = args[0]
    try:
        objects = read_objects(args[1:])
        missing = [o for o in objects if not os.path.exists(o)]
        if missing:
            print(f'{len(missing)} object files are not built (first: {missing[0]}): build the program first')
            return 2
        if not objects:
            print('no object files were given')
            return 2
        faults, used = check(root, objects, named, lending)
    except (OSError, RuntimeError, ValueError, KeyError) as error:
        print(f'the check cannot run: {error}')
        return 2
    for file, line, text in faults:
        print(f'{file}:{line}: {text}' if line else f'{file}: {text}')
    stale = [f'{file}: {name} is named as a function that may open or parse files ("{reason}"), '
             'but it does not any more: take it off the list'
             for file, names in named.items() for name, reason in names.items() if (file, name) not in used]
    stale += [f'{file}: {name} is named as a helper that reads the path it is given, but no object defines it: '
              'take it off the list'
              for file, names in lending.items() for name in names if (file, name, 'lends') not in used]
    for line in sorted(stale):
        print(line)
    if faults or stale:
        if faults:
            print(f'{len(faults)} reads go around the pack read path (src/sdl/pack_file.h); '
                  'a file that reads no pack data is named in scripts/check-pack-reads.py with its reason')
        return 1
    print(f'every pack file is read through the pack read path ({len(objects)} objects read)')
    return 0


if __name__ == '__main__':
    sys.exit(main())
