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
the object's relocations (or, for a call the assembler resolved inside the
object, its disassembly), and the line tables (with their inlining chains)
say which source line made each call, also inside a batch of files compiled
as one.

A read is a call, from a file of src/, to:
- the C library's opens and mappings (open, openat, fopen, freopen, mmap and
  their 64-bit and fortified forms),
- SDL's file opens and copies (SDL_IOFromFile, SDL_LoadFile, SDL_LoadWAV,
  SDL_LoadBMP, SDL_CopyFile) and its storage, which reads any file below the
  folder it opens,
- the decoders' own file opens (FLAC's, zlib's, bzip2's, libpng's, FFmpeg's),
  and FFmpeg's demuxer opened by a function that hands it no I/O context of
  its own (it then opens the name it is given),
- the standard library's copies (std::filesystem::copy_file, copy) and the
  file streams that read (basic_ifstream, basic_fstream, a basic_filebuf
  opened other than by a basic_ofstream),
- the JSON library's parse (parse, accept, sax_parse, the binary formats'
  from_*, operator>>, its parser and binary reader),
- PackTreeRoot, the read path's maker of entries: it turns any folder it is
  given into a pack's,
- and a function of src/ that makes a read (named below) and takes a path
  or a name of one (a path, a string, a view or a C string): it reads
  whatever path its caller hands it, so each call to it is a read in turn,
  followed up to a function that takes none. The read path's own functions
  (src/sdl/pack_file.cpp) and a call named as made "without reading" (an
  open to lock, sync or write, whose mode the objects do not show) are not
  followed.

A read is allowed only where NAMED_FILES names the call: the file, the
function that makes it and what it calls, with the reason. A name covers
that call only: a read of another kind added to a named function is found.
The function that holds a call is told by the line that made it, looked up
among the definitions of the source file, so that the answer does not
depend on what the optimiser inlined or cloned (GCC's "[clone .isra.0]",
".constprop", ".part" copies are their function): the plain build and the
sanitizer build give the same one. A named call that is no longer made
fails the check too, so that the list holds only what is needed.

What the objects cannot show: the mode of an open (a file opened only to be
written is named like a read); which file an allowed call opens (a second
call of a named kind in a named function passes); a path handed on inside
a structure rather than as a parameter (the function that takes the
structure is not followed to its callers); and a call through a pointer the
code computes (an open whose address is kept in a table is found, the
object named). Code of a header outside src/ (a library's template) is
followed to the function of src/ that calls or inlines it.

Usage: check-pack-reads.py [--named LIST.json] SOURCE_ROOT OBJECT_LIST...
Each OBJECT_LIST is a file naming one object file a line (as the build
writes them), or an object file itself. Exit status 0 when every read goes
through the read path, 1 when one does not, 2 when the check cannot run (an
object missing: build the program first; an object without line tables:
build with -g1 or more). --named replaces the program's list with one read
from a JSON file (the check's own test uses it).
"""
import bisect
import concurrent.futures
import functools
import json
import os
import pathlib
import re
import struct
import subprocess
import sys
import threading

# The calls that may read, each file with why: for each function, what it
# calls that reads (an open, a parse, a copy, PackTreeRoot, or a function of
# src/ that reads the path it is given). A callee ending in " without
# reading" names an open the objects cannot tell from a read (a lock, a
# folder opened to be synced, a file opened to be written): the function
# that makes it is not followed to its callers. A file is named call by
# call, never as a folder, a prefix of names or a whole function.
IMPORTER = 'the importer reads the originals the player gave and the files it wrote itself'
DISC = 'the importer reads the disc image the player gave'
NAMED_FILES = {
    'src/app/game_pass.cpp': ("the pass hands the data folder it was started with to the tree's builder, the import's records and the start mark, and makes its tree's entry once",
                              {'BuildFrontEnd': ['DecideRefusal'],
                               'ChooseAssets': ['PackTreeRoot', 'ReadCartridgeRegion', 'PrepareAssetSearch'],
                               'FrontEndRequestOf': ['TakeMarkOfToldMod'],
                               'LeaveOutUnfinishedMod': ['FindModStartMark', 'TakeModStartMark'],
                               'RunPass': ['ReadPackMetadata', 'BuildFrontEnd'],
                               'TakeMarkOfLoadedMod': ['FindModStartMark', 'TakeModStartMark'],
                               'TakeMarkOfToldMod': ['FindModStartMark', 'TakeModStartMark']}),
    'src/app/refusal_words.cpp': ("whether the player may open an imported file and the folders on its way, to say why it cannot be read: each is opened and closed, nothing read",
                                  {'UnreadableWhy': ['open without reading']}),
    'src/app/message_box.cpp': ("the process's own children under /proc",
                                {'ChildrenOf': ['std::basic_ifstream']}),
    'src/app/mod_start_mark.cpp': ("the program's own start mark beside the settings",
                                   {'FindModStartMark': ['LoadFileBytes'],
                                    'LeaveModStartMark': ['fopen without reading'],
                                    'TakeModStartMark': ['FindModStartMark']}),
    'src/app/program.cpp': ('the import command hands the importer the originals and the data folder the player named',
                            {'RunProgram': ['ImportAssetImages']}),
    'src/app/refusal_way.cpp': ("places a refused file by the tree's record (the program's own) to name it to the player",
                                {'DecideRefusal': ['LocatePackFile', 'ShowPackPaths'],
                                 'IsPackFile': ['LocatePackFile'], 'WayOfRefusedFiles': ['DecideRefusal']}),
    'src/app/setup_host.cpp': ('the setup wizard hands the importer the originals the player points to, and saves the settings',
                               {'CheckRomPaths': ['ProbeRomImage'], 'IdentifyWizardRom': ['ProbeRomImage'],
                                'MakeHostWizardServices': ['ScanZipForRoms', 'ImportAssetImages', 'CheckDiscSourceAt']}),
    'src/app/startup.cpp': ("the start-up reads the player's settings and the import's own records and journal",
                            {'ChangedFileMessage': ['FindChangedImportFile'],
                             'FindAssets': ['RecoverImport', 'ChangedFileMessage', 'FindImportedAssets'],
                             'RecoverImport': ['RecoverInterruptedImport'], 'RunGame': ['LoadSettingsFile']}),
    'src/app/title_screen.cpp': ("a second tree the layered tree built for another region's title, made the read path's entry",
                                 {'LoadTitleScreen': ['PackTreeRoot', 'ReadCartridgeRegion', 'ListImportedRegions', 'PrepareAssetSearch']}),
    'src/app/top_level_states.cpp': ("places a refused file by the tree's record (the program's own) to name it to the player",
                                     {'BuildGameStates': ['TakeTheWayOf'], 'IsPackFile': ['IsPackFile'],
                                      'RefusalOf': ['WayOfRefusedFiles'], 'TakeTheWayOf': ['DecideRefusal']}),
    'src/assets/asset_store.cpp': ("the asset store's own walk of a pack (alias lists, the intro movie's copies), through the read path's entries",
                                   {'DeduplicateAssets': ['PackFileAt'], 'PackFileAt': ['PackTreeRoot'],
                                    'ReadAssetAliases': ['PackFileAt']}),
    'src/assets/import_assembly.cpp': ("the import's own records",
                                       {'CleanPackTree': ['FilesHaveSameContents'],
                                        'FilesHaveSameContents': ['LoadFileBytes'],
                                        'ReadJsonObject': ['std::basic_ifstream', "the JSON library's parse"],
                                        'WriteImportLayout': ['ReadJsonObject', 'LoadIni']}),
    'src/assets/import_state.cpp': ("the import's own records",
                                    {'AddAliasedFiles': ['ReadAssetAliases'], 'CheckImport': ['CheckImportNaming'],
                                     'CheckImportNaming': ['AddAliasedFiles', 'ReadWholeFile', 'LoadIni'],
                                     'FindChangedImportFile': ['ReadWholeFile', 'CheckImportNaming'],
                                     'FindImportedAssets': ['CheckImport'], 'ListStaleImports': ['LoadIni'],
                                     'RecordImportVersion': ['LoadIni']}),
    'src/assets/layered_tree.cpp': ("the tree's builder: the stamp and record it writes into its own cache, and the packs' alias lists through the read path's entries",
                                    {'BuildTree': ['ReadAssetAliases', 'StampMatches'],
                                     'CurrentRecord': ['ReadTreeRecord'],
                                     'Prepare': ['BuildTree', 'RefreshLayeredAssetTree'],
                                     'PrepareAssetSearch': ['Prepare'],
                                     'RefreshLayeredAssetTree': ['StampMatches', 'ReadTreeRecord', 'RefreshModTree', 'BuildTree'],
                                     'RefreshModTree': ['StampMatches'],
                                     'StampMatches': ['ReadFirstLine', 'CachedTreeRecord']}),
    'src/assets/mod_door.cpp': ("the door's check that an entry can be opened; reads nothing but the mod's description, through the read path",
                                {'CheckAliases': ['DefaultFileAt', 'ReadAssetAliases'],
                                 'CheckDescription': ['PackFileAt'], 'CheckEntry': ['Readable'],
                                 'DefaultFileAt': ['open'], 'ProbeAll': ['Readable', 'ProbeAll'],
                                 'Readable': ['open'], 'Walk': ['CheckEntry', 'ProbeAll']}),
    'src/assets/pack_directories.cpp': ("a pack's folder the pack directories resolved, made the read path's entry; the tree's record to place a file",
                                        {'ListImportedRegions': ['ReadCartridgeRegion'],
                                         'LocatePackFile': ['CachedTreeRecord'],
                                         'ReadCartridgeRegion': ['PackTreeRoot'],
                                         'ShowPackPaths': ['LocatePackFile']}),
    'src/assets/pack_install.cpp': ("the import's own journal and lock",
                                    {'ReadJournal': ['std::basic_ifstream'],
                                     'RecoverInterruptedImport': ['ReadJournal'], 'Run': ['CheckImport']}),
    'src/assets/pack_metadata.cpp': ("the metadata of the packs the pack directories resolved, and the import's read-back of the models it rewrote, through the read path's entries",
                                     {'ParseFile': ['PackFileAt'], 'ReadPackBytes': ['PackFileAt'],
                                      'ReadPackMetadata': ['PackFileAt'],
                                      'RewriteGltfTextures': ['ParseFile', 'ReadPackBytes', 'WriteGltfChecked', 'WriteJsonChecked'],
                                      'WriteGltfChecked': ['ReadPackBytes'],
                                      'WriteJsonChecked': ['WriteGltfChecked'],
                                      'WritePcPackMetadata': ['ReadPackBytes', 'RewriteGltfTextures', 'WriteGltfChecked', 'WriteJsonChecked']}),
    'src/assets/tree_record.cpp': ("makes the entry of the tree's record, which it reads through the read path (the durable writer writes it)",
                                   {'CachedTreeRecord': ['ReadTreeRecord'], 'ReadTreeRecord': ['PackFileAt']}),
    'src/audio/ear_engine.cpp': ("the sound engine's configuration in the player's settings folder",
                                 {'EarReadConfig': ['EarReadConfigFile'], 'EarReadConfigFile': ['fopen']}),
    'src/convert/attract_demo.cpp': (IMPORTER,
                                     {'RecordAttractDemo': ['WriteAttractDemo'],
                                      'WriteAttractDemo': ["the JSON library's parse", 'LoadFileBytes']}),
    'src/convert/cartridge_fonts.cpp': (IMPORTER,
                                        {'ConvertFonts': ['LoadFileBytes', 'ConvertGlyphTables', 'ExportCartridgeTexture'],
                                         'ConvertGlyphTables': ['LoadFileBytes', 'SaveRgbaPng']}),
    'src/convert/cartridge_media.cpp': (IMPORTER,
                                        {'ConvertEffectImages': ['SaveRgbaPng'], 'ConvertLights': ['LoadFileBytes'],
                                         'ConvertRomSounds': ['SDL_LoadWAV', 'LoadFileBytes']}),
    'src/convert/cartridge_texts.cpp': (IMPORTER,
                                        {'CompareReleaseTexts': ['ReadStringTable'],
                                         'ConvertCartridgeStrings': ['ReadStringTable', 'CompareReleaseTexts'],
                                         'ReadStringTable': ["the JSON library's parse", 'LoadFileBytes']}),
    'src/convert/cartridge_textures.cpp': (IMPORTER,
                                           {'ConvertTextures': ['LoadFileBytes', 'ConvertTitleImage', 'SaveRgbaPng'],
                                            'ConvertTitleImage': ['LoadFileBytes', 'SaveRgbaPng'],
                                            'ExportCartridgeTexture': ['SaveRgbaPng']}),
    'src/convert/disc_import.cpp': (IMPORTER,
                                    {'ConvertWhileCopying': ['ConvertStringLibrary', 'ConvertIconFile', 'ConvertPcTexture'],
                                     'CopyDirectoryEntry': ['std::filesystem::copy_file'],
                                     'ImportDisc': ['ImportDiscWithSteps'],
                                     'ImportDiscWithSteps': ['CopyDirectoryEntry', 'ConvertIntroMedia', 'ConvertWhileCopying', 'OpenDiscSource']}),
    'src/convert/disc_source.cpp': (IMPORTER,
                                    {'CheckDiscSourceAt': ['OpenDiscSource'], 'OpenDiscSource': ['OpenImageSource'],
                                     'OpenImageSource': ['OpenDiscImage']}),
    'src/convert/ghost_recordings.cpp': (IMPORTER,
                                         {'ConvertGhostRecordings': ["the JSON library's parse", 'LoadFileBytes']}),
    'src/convert/import_files.cpp': ("the importer's checked write",
                                     {'WriteFileChecked': ['fopen without reading']}),
    'src/convert/intro_media.cpp': (IMPORTER,
                                    {'ConvertIntroMedia': ['ConvertLegalImage', 'Sha256FileHex'],
                                     'ConvertLegalImage': ['std::basic_ifstream']}),
    'src/convert/menu_items.cpp': (IMPORTER,
                                   {'ConvertCarStage': ['SaveIndexedPng']}),
    'src/convert/pack_import.cpp': ('the import copies the cartridge image and the packs it builds, and reads its own records',
                                    {'BuiltInImportConverters': ['ProbeRomImage', 'ImportRom', 'ImportDisc'],
                                     'ConvertAndInstall': ['std::filesystem::copy', 'ImportRomCandidate', 'WriteCartridgeRegion', 'WriteImportLayout', 'DeduplicateAssets', 'WritePcPackMetadata', 'CleanPackTree', 'RecordImportVersion', 'CheckImport'],
                                     'ImportAssetImages': ['ConvertAndInstall', 'ImportAssetImages', 'RecoverInterruptedImport'],
                                     'ImportRomCandidate': ['std::filesystem::copy'],
                                     'WriteCartridgeRegion': ['std::filesystem::copy']}),
    'src/convert/pc_models.cpp': (IMPORTER,
                                  {'ConvertCarModels': ['ConvertModelToGltf'],
                                   'ConvertDiscTracks': ['ConvertModelToGltf', 'WriteTrackPreview'],
                                   'ConvertModelToGltf': ["the JSON library's parse", 'LoadFileBytes', 'SaveRgbaPng', 'SaveIndexedPng'],
                                   'WriteTrackPreview': ['LoadFileBytes']}),
    'src/convert/pc_textures.cpp': (IMPORTER,
                                    {'ConvertIconFile': ['LoadFileBytes', 'ConvertIconImage'],
                                     'ConvertIconImage': ['LoadPngFile', 'SaveRgbaPng'],
                                     'ConvertPcTexture': ['LoadFileBytes', 'LoadPngFile'],
                                     'ConvertSkies': ['LoadFileBytes', 'SaveIndexedPng']}),
    'src/convert/pod_conversion.cpp': (IMPORTER,
                                       {'ConvertPodArchive': ['LoadFileBytes', 'ConvertModelToGltf', 'ReadsBack'],
                                        'ReadsBack': ['PackTreeRoot']}),
    'src/convert/rom_image.cpp': (IMPORTER,
                                  {'ProbeRomImage': ['LoadFileBytes']}),
    'src/convert/rom_import.cpp': (IMPORTER,
                                   {'ConvertCartridgeModel': ['ConvertModelToGltf'],
                                    'ImportRom': ['LoadFileBytes', 'ConvertRomSounds', 'ImportRom', 'ConvertFonts', 'ConvertCartridgeStrings', 'ConvertLights', 'ConvertTextures', 'ConvertEffectImages', 'ConvertCarStage']}),
    'src/convert/string_library.cpp': (IMPORTER,
                                       {'ConvertStringLibrary': ['LoadFileBytes', 'CompareReleaseTexts']}),
    'src/convert/texture_png.cpp': ('the importer reads back the pictures it wrote itself',
                                    {'ReadIndexedPng': ['LoadPngFile'], 'SaveIndexedPng': ['ReadIndexedPng'],
                                     'SaveRgbaPng': ['LoadPngFile']}),
    'src/convert/tool_process.cpp': ('the digest of an original the importer checks',
                                     {'Sha256FileHex': ['std::basic_ifstream']}),
    'src/decals/decal_car.cpp': ("the paint shop writes a painted car (the importer's picture writers)",
                                 {'SaveDecalCar': ['SaveRgbaPng', 'SaveIndexedPng']}),
    'src/decals/decal_notes.cpp': ("the controller pak's notes (saves)",
                                   {'Step': ['NoteLeftCause']}),
    'src/disc/alcohol_mds.cpp': (DISC,
                                 {'ReadAlcoholMds': ['std::basic_ifstream']}),
    'src/disc/blindwrite.cpp': (DISC,
                                {'ReadBlindWrite4': ['ReadWholeDescriptor'],
                                 'ReadBlindWrite5': ['ReadWholeDescriptor'],
                                 'ReadWholeDescriptor': ['std::basic_ifstream']}),
    'src/disc/clone_cd.cpp': (DISC,
                              {'ReadCloneCd': ['std::basic_ifstream']}),
    'src/disc/disc_image.cpp': (DISC,
                                {'OpenDecodedDisc': ['OpenDiscImage'], 'OpenDiscImage': ['ReadDiscImage'],
                                 'ReadBareBin': ['std::basic_ifstream', 'ReadCueSheet', 'ProbeIsoDataTrack'],
                                 'ReadDiscImage': ['DecodePdi', 'ReadDiscJugglerCdi', 'ReadNeroNrg', 'ReadAlcoholMds', 'ReadCloneCd', 'ReadCueSheet', 'ProbeIsoDataTrack', 'ReadBareBin', 'DecodeIsz', 'ReadBlindWrite4', 'ReadBlindWrite5', 'OpenDecodedDisc']}),
    'src/disc/disc_juggler.cpp': (DISC,
                                  {'ReadDiscJugglerCdi': ['std::basic_ifstream']}),
    'src/disc/isz_decoder.cpp': (DISC,
                                 {'DecodeIsz': ['Open', 'DecodeIsz'], 'Open': ['std::basic_ifstream']}),
    'src/disc/nero_nrg.cpp': (DISC,
                              {'ReadNeroNrg': ['std::basic_ifstream']}),
    'src/disc/pdi_decoder.cpp': (DISC,
                                 {'DecodePdi': ['std::basic_ifstream'],
                                  'ReserveFileBlocks': ['open without reading']}),
    'src/disc/plain_images.cpp': (DISC,
                                  {'FindWavePcmData': ['std::basic_ifstream'],
                                   'ProbeIsoDataTrack': ['std::basic_ifstream'],
                                   'ReadCueSheet': ['std::basic_ifstream', 'FindWavePcmData'],
                                   'ReadTrackFolder': ['std::basic_ifstream'],
                                   'SplitRawBin': ['std::basic_ifstream']}),
    'src/disc/sector_reader.cpp': (DISC,
                                   {'ReadSectors': ['std::basic_ifstream']}),
    'src/engine/engine_config.cpp': ("the race engine's configuration, a file of the player's",
                                     {'LoadByKind': ['fopen'], 'LoadConfig': ['fopen'],
                                      'SaveConfig': ['fopen without reading']}),
    'src/engine/ghost_console.cpp': ("a ghost's frames (saves)",
                                     {'LoadGhostFrames': ['ReadSaveContainerOrCopies']}),
    'src/engine/offset_anchor.cpp': ('reserves address space; maps no file',
                                     {'MmapReserve': ['mmap']}),
    'src/frontend/car_select.cpp': ('the car select writes the painted car into the cache',
                                    {'ApplyCustomDecals': ['SaveDecalCar']}),
    'src/frontend/car_stage.cpp': ("the painted car the car select wrote into the cache, made the read path's entry",
                                   {'LoadCustomDecalModel': ['PackTreeRoot']}),
    'src/frontend/data_screen.cpp': ("the controller pak's notes (saves)",
                                     {'ReadRowNote': ['UnreadableCause']}),
    'src/frontend/menu_data.cpp': ("a tree the layered tree built to borrow a cartridge's cars, made the read path's entry",
                                   {'AddPcOnlyCars': ['PackTreeRoot', 'ReadCartridgeRegion', 'PrepareAssetSearch']}),
    'src/frontend/menus.cpp': ("the player's settings; the options menu and the borrowed cars, handed the data folders",
                               {'BuildMenus': ['AddPcOnlyCars', 'OptionsMenu']}),
    'src/frontend/note_dialog.cpp': ("the controller pak's notes (saves)",
                                     {'Step': ['UnreadableCause']}),
    'src/frontend/options_menu.cpp': ("the player's settings, and the regions of the imported packs, read by the region list through the read path's entries",
                                      {'OptionsMenu': ['ListImportedRegions']}),
    'src/frontend/race_flow.cpp': ("the controller pak's notes and a ghost's frames (saves)",
                                   {'LoadGhostNote': ['UnreadableCause', 'LoadGhostFrames']}),
    'src/paintshop/paint_shop_preview.cpp': ("the painted copy the preview wrote into its own folder, made the read path's entry",
                                             {'RebuildIfDue': ['PackTreeRoot', 'SaveDecalCar']}),
    'src/raceview/car_draw.cpp': ("a car's model or the painted car the car select wrote into the cache, made the read path's entry",
                                  {'DrawRaceCar': ['LoadCarDocument']}),
    'src/raceview/car_models.cpp': ("a car's model or the painted car the car select wrote into the cache, made the read path's entry",
                                    {'CarOptions': ['PackTreeRoot'], 'LoadCarDocument': ['CarOptions']}),
    'src/raceview/race_scene.cpp': ("a car's model or the painted car the car select wrote into the cache, made the read path's entry",
                                    {'BuildRace': ['EnsureCar'], 'EnsureCar': ['LoadCarDocument'],
                                     'Measure': ['BuildRace']}),
    'src/sdl/command_line_run.cpp': ('a run script named on the command line, and the portable installation it makes',
                                     {'RunWithCommandLine': ['ReadRunScript', 'MakePortableDistribution']}),
    'src/sdl/controller_pak.cpp': ("the controller pak's notes (saves)",
                                   {'BringInCompanion': ['CompanionFault'], 'CompanionFault': ['NoteLeftCause'],
                                    'HoldCompanion': ['CompanionFault'], 'ListNotes': ['ReadWholeFile'],
                                    'LogFault': ['NoteLeftCause'], 'NotKept': ['CompanionFault'],
                                    'NoteLeftCause': ['open'], 'SavePair': ['CompanionFault'],
                                    'UnreadableCause': ['open', 'NoteLeftCause']}),
    'src/sdl/discord_presence.cpp': ("frames from the chat client's socket",
                                     {'JudgeDiscordFrame': ["the JSON library's parse"],
                                      'Session': ['JudgeDiscordFrame']}),
    'src/sdl/durable_file.cpp': ("the durable writer and bounded reader of the player's settings and saves",
                                 {'Acquire': ['OpenRetrying without reading'],
                                  'CheckSaveTarget': ['SaveTargetFaultOf'], 'CopyFileDurably': ['OpenRetrying'],
                                  'CopyFileToNewName': ['CopyToNewName'], 'CopyFileToNewNameStamped': ['CopyToNewName'],
                                  'CopyToNewName': ['OpenRetrying'], 'KeepFileCopyAside': ['CopyToNewName'],
                                  'KeepReplacedCopy': ['CopyToNewName'], 'OpenRetrying': ['open'],
                                  'ReadCopyRecord': ['OpenRetrying'], 'ReadSaveContainerOrCopies': ['ReadWholeFile'],
                                  'ReadStoreRecord': ['OpenRetrying'], 'ReadWholeFile': ['OpenRetrying'],
                                  'RecordReplacedCopy': ['RegularFileDigest', 'ReadCopyRecord'],
                                  'PruneRecordedCopies': ['ReadCopyRecord', 'RegularFileDigest', 'PruneRecordedCopies'],
                                  'RegularFileDigest': ['OpenRetrying'],
                                  'ReadWholeFileLocked': ['ReadWholeFile'],
                                  'ReplaceFileKeepingCopy': ['KeepReplacedCopy', 'RecordReplacedCopy', 'PruneRecordedCopies'],
                                  'SaveTargetFaultOf': ['OpenRetrying'],
                                  'SyncDirectory': ['OpenRetrying without reading'],
                                  'WriteThroughTemporary': ['OpenRetrying without reading']}),
    'src/sdl/file_system.cpp': ("the plain whole-file read of the program's own files and of the originals",
                                {'LoadFileBytes': ['fopen']}),
    'src/sdl/game_paths.cpp': ("the first line of the file it is handed: its one caller reads the stamp the tree's builder wrote into its own cache",
                               {'ReadFirstLine': ['std::basic_ifstream']}),
    'src/sdl/ghost_pair.cpp': ("a ghost's note and frames (saves), and the store's own record of what it made",
                               {'BringInUnrecorded': ['PayloadOf', 'KeepCompanionAlone'],
                                'CompanionKeptAlready': ['ReadWholeFile'], 'DigestOf': ['ReadWholeFile'],
                                'FindInPlace': ['PayloadOf'], 'FinishKilledSave': ['KeepCompanionAlone', 'DigestOf', 'MadeBy'],
                                'KeepCompanionAlone': ['ReadWholeFile', 'CopyFileToNewName'],
                                'NoteKept': ['PayloadOf'], 'NotesOwnCompanion': ['PayloadOf'],
                                'PayloadOf': ['ReadWholeFile'], 'MadeBy': ['DigestOf'],
                                'ReadLedger': ['ReadStoreRecord'], 'DropStaged': ['NoteKept', 'RemoveMade'],
                                'PlanKeptCopies': ['DigestOf'], 'SettlePair': ['ReadStoreRecord', 'DigestOf'],
                                'PlanPairSave': ['DigestOf'], 'KeepPair': ['CopyFileToNewNameStamped', 'ReadLedger'],
                                'RemoveMade': ['MadeBy'],
                                'MadeAs': ['MadeBy'],
                                'LedgerKeeps': ['ReadLedger', 'MadeBy'],
                                'PrunePairs': ['ReadLedger', 'MadeAs'],
                                'UndoKilledSave': ['RemoveMade'],
                                'UndoPairSave': ['RemoveMade']}),
    'src/sdl/pack_file.cpp': ('the read path itself',
                              {'Open': ['open'], 'Parse': ["the JSON library's parse"]}),
    'src/sdl/pak_command.cpp': ('a controller pak image the player names on the command line',
                                {'RunPakCommand': ['ExportPakImage', 'ImportPakImage']}),
    'src/sdl/pak_exchange.cpp': ('a controller pak image the player names on the command line',
                                 {'ExportPakImage': ['ListNotesToExport', 'ReadNoteToExport'], 'ImportPakImage': ['ReadImageFile'], 'ListNotesToExport': ['ListingFaultSentence'],
                                  'ReadNoteToExport': ['ListingFaultSentence'],
                                  'Left': ['NoteLeftCause'], 'ListingFaultSentence': ['UnreadableNoteCause'],
                                  'Note': ['Left'], 'ReadImageFile': ['ReadWholeFile'],
                                  'UnreadableNoteCause': ['open', 'NoteLeftCause']}),
    'src/sdl/performance_overlay.cpp': ("the process's own figures under /proc",
                                        {'ProcessPrivateBytes': ['fopen']}),
    'src/sdl/png_io.cpp': ('writes a screenshot or a saved paint; reads back a picture the importer wrote',
                           {'LoadPngFile': ['SDL_IOFromFile'], 'SavePng': ['SDL_IOFromFile without reading']}),
    'src/sdl/portable.cpp': ('the settings a portable installation moves',
                             {'CopyTree': ['std::filesystem::copy_file'],
                              'CopyTreeDurably': ['SameOrMissing', 'CopyFileToNewName'],
                              'MakePortableDistribution': ['CopyTree'],
                              'CopyPlanned': ['CopyTreeDurably'], 'FileDigest': ['std::basic_ifstream'],
                              'FitsOver': ['SameOrMissing', 'FileDigest'], 'MigratedSettings': ['LoadIni'],
                              'FinishedMoveRecord': ['ReadStoreRecord'], 'StillCopied': ['FileDigest'],
                              'PlanCopies': ['FitsOver'], 'PlanMigratedSettings': ['MigratedSettings'],
                              'MigratePortable': ['ReadStoreRecord', 'FileDigest', 'CopyPlanned', 'FinishedMoveRecord', 'PlanMigratedSettings'],
                              'SameFileBytes': ['std::basic_ifstream'], 'SameOrMissing': ['SameFileBytes']}),
    'src/sdl/run_script.cpp': ('a run script named on the command line',
                               {'ReadRunScript': ['fopen']}),
    'src/sdl/settings.cpp': ("the player's settings and the import's own records, as settings files",
                             {'LoadIni': ['ReadWholeFile'], 'LoadSettingsFile': ['ReadWholeFile']}),
    'src/setup/zip_scanner.cpp': ('the setup wizard reads an archive of originals the player points to',
                                  {'ArchiveFile': ['std::basic_ifstream'], 'ScanZipForRoms': ['ArchiveFile']}),
}


# ---------------------------------------------------------------------------
# What a call reads with: the primitives.

# C names whose call opens, maps or copies a file by name, by what the
# check calls them.
C_OPENS = {
    'open': 'open', 'open64': 'open', '__open_2': 'open', '__open64_2': 'open',
    'openat': 'openat', 'openat64': 'openat', '__openat_2': 'openat', '__openat64_2': 'openat',
    'creat': 'creat', 'creat64': 'creat',
    'fopen': 'fopen', 'fopen64': 'fopen64', 'freopen': 'freopen', 'freopen64': 'freopen64',
    'mmap': 'mmap', 'mmap64': 'mmap',
    'SDL_IOFromFile': 'SDL_IOFromFile', 'SDL_LoadFile': 'SDL_LoadFile',
    'SDL_LoadWAV': 'SDL_LoadWAV', 'SDL_LoadBMP': 'SDL_LoadBMP', 'SDL_CopyFile': 'SDL_CopyFile',
    # SDL's storage opens a folder and reads any file below it.
    'SDL_OpenFileStorage': 'SDL\'s storage', 'SDL_OpenTitleStorage': 'SDL\'s storage',
    'SDL_OpenUserStorage': 'SDL\'s storage', 'SDL_OpenStorage': 'SDL\'s storage',
    'FLAC__stream_decoder_init_file': 'FLAC\'s file open',
    'FLAC__stream_decoder_init_ogg_file': 'FLAC\'s file open',
    'FLAC__stream_decoder_init_FILE': 'FLAC\'s file open',
    'FLAC__stream_decoder_init_ogg_FILE': 'FLAC\'s file open',
    'gzopen': 'gzopen', 'gzopen64': 'gzopen', 'gzdopen': 'gzdopen',
    'BZ2_bzopen': 'BZ2_bzopen', 'BZ2_bzdopen': 'BZ2_bzdopen', 'BZ2_bzReadOpen': 'BZ2_bzReadOpen',
    'avio_open': 'avio_open', 'avio_open2': 'avio_open2',
    'png_init_io': 'png_init_io', 'png_image_begin_read_from_file': 'png_image_begin_read_from_file',
    'png_image_begin_read_from_stdio': 'png_image_begin_read_from_stdio',
}
# C++ functions (bare qualified names) that open or copy a file by name.
CXX_OPENS = {
    'std::filesystem::copy_file': 'std::filesystem::copy_file',
    'std::filesystem::copy': 'std::filesystem::copy',
    'std::basic_filebuf::open': 'std::basic_filebuf::open',
    'std::basic_ifstream': 'std::basic_ifstream',
    'std::basic_fstream': 'std::basic_fstream',
    # The read path's maker of entries: it turns any folder it is given into
    # a pack's, so a call to it is a read like an open is.
    'brackwind::PackTreeRoot': 'PackTreeRoot',
}
STREAMS = ('std::basic_ifstream', 'std::basic_fstream')
JSON_TOKEN = 'the JSON library\'s parse'
# FFmpeg's demuxer opens what it is given by name unless the caller hands
# it its own I/O context: a demuxer opened by a function that makes no I/O
# context of its own was given a path.
DEMUXER_OPEN = 'avformat_open_input'
OWN_IO = 'avio_alloc_context'
DEMUXER_TOKEN = 'FFmpeg\'s demuxer given a path (no I/O context of its own in the function)'

JSON_PARSE = re.compile(
    r'\bnlohmann::[\w:]*?(?:basic_json::(?:parse|accept|sax_parse|from_cbor|from_msgpack|from_ubjson|from_bson|from_bjdata)'
    r'|detail::parser::\w+|detail::binary_reader::\w+|operator>>|operator""_json)$')

OPERATORS = [('operator>>', '\x01'), ('operator<<', '\x02'), ('operator<=>', '\x03'), ('operator->', '\x04'),
             ('operator<=', '\x05'), ('operator>=', '\x06'), ('operator<', '\x07'), ('operator>', '\x08'),
             ('operator()', '\x0e')]
CLONE = re.compile(r'(?:\s*\[clone [^\]]*\])+$')
NOT_A_CALL = ('typeinfo for ', 'typeinfo name for ', 'vtable for ', 'VTT for ', 'construction vtable for ')


@functools.lru_cache(maxsize=None)
def unclone(symbol):
    """A demangled symbol without GCC's clone suffixes ("[clone .constprop.0]",
    ".isra", ".part", ".cold"): the optimiser's copies are the function."""
    return CLONE.sub('', symbol)


@functools.lru_cache(maxsize=None)
def bare(name):
    """The qualified name of a demangled symbol without template arguments,
    parameters, return type or clone suffix: "std::basic_filebuf::open"."""
    name = unclone(name)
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
    return re.sub(r'::__cxx11::', '::', text)


@functools.lru_cache(maxsize=None)
def short_name(function):
    """The name of the function (the one that holds it, for a lambda)
    without its scope: "LoadFileBytes"."""
    name = (function or '?').replace('(anonymous namespace)', '{anonymous}')
    name = re.sub(r'(?:\s+(?:const|volatile|&&|&))+$', '', unclone(name))
    name = bare(name)
    parts = [p for p in name.split('::') if p and not p.startswith('{') and p != 'operator()']
    return parts[-1] if parts else name


@functools.lru_cache(maxsize=None)
def primitive(symbol):
    """What calling `symbol` (demangled) reads with, or None. A stream's
    type information, tables and destructor open nothing: its constructor
    or open does, and is found."""
    if symbol in C_OPENS:
        return C_OPENS[symbol]
    if symbol.startswith(NOT_A_CALL):
        return None
    name = bare(symbol)
    if '::~' in name:
        return None
    for known, token in CXX_OPENS.items():
        if name == known:
            return token
        if known in STREAMS and name in (known + '::' + known.split('::')[-1], known + '::open'):
            return token
    if JSON_PARSE.search(name):
        return JSON_TOKEN
    return None


def may_read(target):
    """A cheap first look at a relocation's target."""
    return (target in C_OPENS or target in (DEMUXER_OPEN, OWN_IO) or 'fstream' in target or 'filebuf' in target
            or 'copy' in target or 'PackTreeRoot' in target
            or ('nlohmann' in target and any(word in target for word in JSON_WORDS)))


JSON_WORDS = ('parse', 'accept', 'from_', 'operator>>', 'binary_reader', '_json')


# ---------------------------------------------------------------------------
# The objects: relocations, functions, line tables.

class Reference:
    """A call or use of `target` in `section` at `offset` of an object."""

    def __init__(self, obj, section, offset, target):
        self.obj = obj
        self.section = section
        self.offset = offset
        self.target = target
        self.frames = None      # [(file, line)] from the line tables, innermost first
        self.container = None   # the symbol of the function that holds it
        self.home = None        # (file, line) where that function begins


ADDEND = re.compile(r'[-+]0x[0-9a-f]+$')


def run_tool(args):
    out = subprocess.run(args, capture_output=True, text=True, check=False)
    if out.returncode != 0:
        raise RuntimeError(f'{args[0]} failed on {args[-1]}: {out.stderr.strip()}')
    return out.stdout


@functools.lru_cache(maxsize=None)
def relocations(obj):
    """The relocations of the object's code and tables, symbols demangled:
    [(section, offset, target)], debugging sections left out."""
    out = []
    section = None
    for line in run_tool(['objdump', '-r', '-C', obj]).splitlines():
        if line.startswith('RELOCATION RECORDS FOR ['):
            section = line[len('RELOCATION RECORDS FOR ['):-2]
            if section.startswith('.debug') or section.startswith('.eh_frame'):
                section = None
            continue
        parts = line.split(None, 2)
        if section is None or len(parts) != 3 or not parts[1].startswith('R_'):
            continue
        out.append((section, int(parts[0], 16), ADDEND.sub('', parts[2])))
    return out


def references(obj, keep):
    """The object's references whose target `keep` takes."""
    return [Reference(obj, section, offset, target) for section, offset, target in relocations(obj) if keep(target)]


CALL = re.compile(r'^\s*([0-9a-f]+):\s+(?:call|jmp)\w*\s+([0-9a-f]+) <')


@functools.lru_cache(maxsize=None)
def resolved_calls(obj):
    """The calls the assembler resolved inside a section of the object (no
    relocation): [(section, offset, the function called)], from its
    disassembly and its functions' addresses."""
    relocated = {(section, offset) for section, offset, _ in relocations(obj)}
    table = functions(obj)
    out = []
    section = None
    starts = {}
    for line in run_tool(['objdump', '-d', '--no-show-raw-insn', obj]).splitlines():
        if line.startswith('Disassembly of section '):
            section = line[len('Disassembly of section '):-1]
            starts = {start: name for start, _, name, _ in table.get(section, ())}
            continue
        m = CALL.match(line)
        if not m or section is None:
            continue
        offset, target = int(m.group(1), 16), int(m.group(2), 16)
        if (section, offset + 1) in relocated or (section, offset + 2) in relocated or target not in starts:
            continue
        out.append((section, offset, starts[target]))
    return out


def local_calls(obj, symbols):
    """The object's resolved calls to the local functions `symbols` (unclones)."""
    return [Reference(obj, section, offset, target) for section, offset, target in resolved_calls(obj)
            if unclone(target) in symbols]


SYMBOL = re.compile(r'^([0-9a-f]+) ([ lgu!])[ w][ C][ W][ Ii][ dD]F (\S+)\t([0-9a-f]+) (?:\.hidden )?(.*)$')


@functools.lru_cache(maxsize=None)
def functions(obj):
    """The functions of the object by section: {section: [(start, end, name, local)]}."""
    table = {}
    for line in run_tool(['objdump', '-t', '-C', obj]).splitlines():
        m = SYMBOL.match(line)
        if m:
            start = int(m.group(1), 16)
            table.setdefault(m.group(3), []).append((start, start + int(m.group(4), 16), m.group(5),
                                                      m.group(2) == 'l'))
    return table


def function_at(obj, section, offset):
    """(name, start) of the function that holds an offset, or None."""
    for start, end, name, _ in functions(obj).get(section, ()):
        if start <= offset < end:
            return name, start
    return None


def is_code(section):
    return section == '.text' or section.startswith('.text.')


def section_names(obj):
    """The names of an ELF object's sections, read from its header."""
    with open(obj, 'rb') as f:
        data = f.read()
    if data[:4] != b'\x7fELF' or data[4] != 2:
        raise ValueError(f'{obj} is not a 64-bit ELF object')
    order = '<' if data[5] == 1 else '>'
    shoff, = struct.unpack_from(order + 'Q', data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from(order + 'HHH', data, 0x3A)
    def header(i):
        return struct.unpack_from(order + 'IIQQQQIIQQ', data, shoff + i * shentsize)
    strings = header(shstrndx)
    base = strings[4]
    names = []
    for i in range(shnum):
        at = base + header(i)[0]
        names.append(data[at:data.index(b'\0', at)].decode('ascii', 'replace'))
    return names


def without_line_tables(objects):
    """The objects that carry no line table (.debug_line)."""
    def lacks(obj):
        names = section_names(obj)
        return '.debug_line' not in names and any(is_code(n) for n in names)
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        return [obj for obj, missing in zip(objects, pool.map(lacks, objects)) if missing]


class LineTables:
    """One addr2line kept running over a section of an object, so that the
    rounds of the check do not read its debugging information again."""
    SENTINEL = 0xfffffffffff0

    def __init__(self, obj, section):
        self.process = subprocess.Popen(['addr2line', '-e', obj, '-j', section, '-a', '-i'], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.lock = threading.Lock()

    def frames(self, addresses):
        """[(file, line)] for each address, innermost first."""
        with self.lock:
            self.process.stdin.write(''.join(f'{a:#x}\n' for a in addresses) + f'{self.SENTINEL:#x}\n')
            self.process.stdin.flush()
            groups = []
            end = f'0x{self.SENTINEL:016x}'
            while True:
                line = self.process.stdout.readline()
                if not line:
                    raise RuntimeError('addr2line ended early')
                line = line.rstrip('\n')
                if line == end:
                    self.process.stdout.readline()
                    break
                if re.fullmatch(r'0x[0-9a-f]+', line):
                    groups.append([])
                elif groups:
                    file, _, number = line.partition(':')
                    digits = re.match(r'\d*', number).group(0)
                    groups[-1].append((file, int(digits) if digits else 0))
            if len(groups) != len(addresses):
                raise RuntimeError('addr2line answered out of step')
            return groups

    def close(self):
        self.process.stdin.close()
        self.process.wait()


OPEN_TABLES = {}
TABLES_LOCK = threading.Lock()


def line_tables(obj, section):
    with TABLES_LOCK:
        if (obj, section) not in OPEN_TABLES:
            OPEN_TABLES[(obj, section)] = LineTables(obj, section)
        return OPEN_TABLES[(obj, section)]


def close_line_tables():
    with TABLES_LOCK:
        for tables in OPEN_TABLES.values():
            tables.close()
        OPEN_TABLES.clear()


def place(obj, refs):
    """Fills in each code reference's frames (file, line), innermost first,
    from the object's line tables (addr2line, one run per section), the
    function that holds it and where that function begins (the outermost
    frame of its first instruction)."""
    by_section = {}
    for ref in refs:
        if ref.frames is None and is_code(ref.section):
            by_section.setdefault(ref.section, []).append(ref)
    for section, items in by_section.items():
        starts = {}
        for ref in items:
            found = function_at(obj, section, ref.offset)
            ref.container = found[0] if found else None
            if found:
                starts[ref] = found[1]
        addresses = [r.offset for r in items] + sorted(set(starts.values()))
        groups = line_tables(obj, section).frames(addresses)
        by_address = dict(zip(addresses[len(items):], groups[len(items):]))
        for ref, frames in zip(items, groups):
            ref.frames = frames
            begins = by_address.get(starts.get(ref))
            ref.home = begins[-1] if begins else None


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


# ---------------------------------------------------------------------------
# The functions of a source file, by line: the line tables say which line
# made a call, and a line lies in one definition whatever the optimiser
# inlined, so the function that holds a read is the same on every build.

class Definition:
    def __init__(self, file, name, first, last, params):
        self.file = file
        self.name = name
        self.first = first
        self.last = last
        self.params = params

    def takes_a_path(self):
        """Whether a parameter is a path or a name of one: a path, a string
        or view of one, a C string, or a list of them."""
        return bool(PATH_PARAMETER.search(self.params))


PATH_PARAMETER = re.compile(r'\b(?:path|string|string_view|u8string|u8string_view)\b|\bchar\s*(?:const\s*)?\*')
KEYWORDS = {'if', 'for', 'while', 'switch', 'return', 'decltype', 'alignas', 'alignof', 'sizeof', 'noexcept',
            'requires', 'static_assert', '__attribute__', 'throw', 'catch', 'void', 'int', 'bool', 'char'}


def blank_literals(text):
    """The source with its comments, literals and preprocessor lines made
    blanks (lines kept), so that braces in them count for nothing."""
    out = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == '#':
            j = i
            while True:
                j = text.find('\n', j)
                if j < 0:
                    j = n
                    break
                if text[j - 1] != '\\':
                    break
                j += 1
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
            continue
        if c == '\n':
            at_line_start = True
        elif not c.isspace():
            at_line_start = False
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            out.append(' ' * (j - i))
            i = j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
        elif c == '"' or (c == "'" and not (i and text[i - 1].isalnum())):
            raw = re.match(r'R"([^(\s]{0,16})\(', text[i - 1:i + 20]) if c == '"' and i else None
            if raw:
                j = text.find(')' + raw.group(1) + '"', i)
                j = n if j < 0 else j + len(raw.group(1)) + 2
            else:
                j = i + 1
                while j < n and text[j] != c and text[j] != '\n':
                    j += 2 if text[j] == '\\' else 1
                j = min(n, j + 1)
            out.append(c + re.sub(r'[^\n]', ' ', text[i + 1:j - 1]) + (c if j - 1 > i else ''))
            i = j
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def declarator(head):
    """(name, parameters) of a function's head, or None."""
    depth = 0
    i = 0
    while i < len(head):
        m = re.compile(r'operator\s*(?:\(\)|[^\s(]+)|~?[A-Za-z_]\w*').match(head, i)
        if m:
            word = m.group(0)
            after = head[m.end():].lstrip()
            if depth == 0 and after.startswith('(') and word not in KEYWORDS:
                start = head.index('(', m.end())
                level, j = 0, start
                while j < len(head):
                    level += {'(': 1, ')': -1}.get(head[j], 0)
                    if level == 0:
                        break
                    j += 1
                return word.replace(' ', ''), head[start + 1:j]
            i = m.end()
            continue
        ch = head[i]
        if ch == '<':
            depth += 1
        elif ch == '>' and depth:
            depth -= 1
        i += 1
    return None


@functools.lru_cache(maxsize=None)
def definitions(root, file):
    """The functions defined in a source file: [Definition], by line."""
    with open(os.path.join(root, file), encoding='utf-8', errors='replace') as f:
        text = blank_literals(f.read())
    newlines = [m.start() for m in re.finditer('\n', text)]

    def line_of(pos):
        return bisect.bisect_left(newlines, pos) + 1

    found = []
    stack = []          # ('scope' | 'function' | 'other', Definition or None)
    head = 0
    pending = None      # a constructor whose initialiser list is still open
    for m in re.finditer(r'[{};]', text):
        ch, pos = m.group(), m.start()
        inside = next((i for i, (kind, _) in enumerate(stack) if kind != 'scope'), None)
        if inside is not None:
            if ch == '{':
                stack.append(('nested', None))
            elif ch == '}':
                kind, definition = stack.pop()
                if len(stack) == inside:
                    head = pos + 1
                    if kind == 'function':
                        if re.match(r'\s*[,{]', text[pos + 1:pos + 64]):
                            pending = definition     # a member's brace initialiser
                            head = definition.head
                        else:
                            definition.last = line_of(pos)
                            found.append(definition)
            continue
        if ch != '{':
            if ch == '}' and stack:
                stack.pop()
            head = pos + 1
            pending = None
            continue
        text_of_head = text[head:pos]
        if pending is not None:
            stack.append(('function', pending))
            pending = None
            continue
        if re.search(r'\b(?:namespace|extern)\b', text_of_head) and '(' not in text_of_head:
            stack.append(('scope', None))
            head = pos + 1
        elif re.search(r'(?:^|[\s>;])(?:class|struct|union)\s+[\w:]+[^(=]*$', text_of_head):
            stack.append(('scope', None))
            head = pos + 1
        elif '(' in text_of_head and not re.search(r'=\s*$', text_of_head) and declarator(text_of_head):
            name, params = declarator(text_of_head)
            offset = len(text_of_head) - len(text_of_head.lstrip())
            definition = Definition(file, name, line_of(head + offset), 0, params)
            definition.head = head
            stack.append(('function', definition))
        else:
            stack.append(('other', None))
    found.sort(key=lambda d: d.first)
    return found


def definition_at(root, file, line):
    """The function of `file` (checkout-relative) whose text holds `line`."""
    for definition in definitions(root, file):
        if definition.first <= line <= definition.last:
            return definition
    return None


# ---------------------------------------------------------------------------
# The check.

class Findings:
    def __init__(self, named):
        self.named = named
        self.faults = set()
        self.used = set()
        self.carriers = {}   # a library function instantiated in an object -> what it reads with
        self.lenders = {}    # a function of src/ that reads the path it is given -> (its name, its file)
        self.own_io = set()  # the functions that make the demuxer an I/O context of their own
        self.lent_from = {}  # the name of a function that passes its path on -> its file

    def what(self, ref):
        """What the reference's target reads with (a name an exemption uses), or None."""
        target = unclone(ref.target)
        if ref.target == DEMUXER_OPEN:
            return DEMUXER_OPEN
        if target in self.lenders:
            return self.lenders[target][0]
        return primitive(ref.target) or self.carriers.get(target)

    def describe(self, token):
        if token in self.lent_from:
            return f'{token} (of {self.lent_from[token]}, which reads the path it is given)'
        if token == DEMUXER_OPEN:
            return f'{token} (FFmpeg\'s demuxer given a path: no I/O context of its own in the function)'
        return token

    def fault(self, file, line, name, token):
        self.faults.add((file, line, f'{name} reads with {self.describe(token)}, not through the pack read path'))


def sites_of(ref, root):
    """The functions of src/ the reference passes through, innermost first:
    (file, line, Definition). The line tables give the inlined frames (all
    of them with full debugging information, the innermost with line tables
    only); the function that holds the code closes the list."""
    out = []

    def add(file, line):
        relative = project_file(file, root)
        definition = definition_at(root, relative, line) if relative else None
        if definition and (not out or out[-1][2] is not definition):
            out.append((relative, line, definition))

    for file, line in ref.frames or []:
        add(file, line)
    if ref.home:
        add(*ref.home)
    return out


def stream_of(ref, token, root):
    """What a file buffer's open reads with: the stream whose code (inlined,
    in the standard library's header) opened it, None for an output
    stream, which only writes; the buffer's own open where no stream did."""
    if token != 'std::basic_filebuf::open':
        return token
    if ref.container and 'basic_ofstream' in ref.container:
        return None
    for file, line in ref.frames or []:
        if project_file(file, root) is None and os.path.basename(file) == 'fstream':
            kind = stream_class_at(file, line)
            if kind == 'basic_ofstream':
                return None
            if kind in ('basic_ifstream', 'basic_fstream'):
                return 'std::' + kind
    return token


@functools.lru_cache(maxsize=None)
def stream_class_at(header, line):
    try:
        with open(header, encoding='utf-8', errors='replace') as f:
            lines = f.readlines()[:line]
    except OSError:
        return None
    for text in reversed(lines):
        m = re.match(r'\s*class (basic_\w+)\s*$|\s*class (basic_\w+)\s*:', text)
        if m:
            return m.group(1) or m.group(2)
    return None


# A call named as writing (an open whose mode the objects do not show)
# reads nothing for its caller: the function that makes it is not followed.
WRITES = ' without reading'
# The read path itself: its functions are the way to read a pack's file.
READ_PATH = 'src/sdl/pack_file.cpp'


def judge(ref, token, sites, found):
    """Follows a read from the function that makes it out through the
    functions that pass their path on: each must name the call."""
    for file, line, definition in sites:
        calls = found.named.get(file, {}).get(definition.name, {})
        named = next((callee for callee in (token, token + WRITES) if callee in calls), None)
        if named is None:
            found.fault(file, line, definition.name, token)
            return None
        found.used.add((file, definition.name, named))
        if named.endswith(WRITES) or file == READ_PATH or not definition.takes_a_path():
            return None
        token = definition.name
        found.lent_from[token] = file
    # Every function here passes the path it was given on: the one that
    # holds the code lends its read to whoever calls it.
    return (token, sites[-1][0])


def evaluate(refs, root, found):
    """Judges placed references; returns the symbols found to read for their
    callers (library instances and lending functions of src/)."""
    fresh = set()
    for ref in refs:
        token = found.what(ref)
        if not token:
            continue
        if not is_code(ref.section):
            if primitive(ref.target):
                found.faults.add((ref.obj, 0, f'refers to {ref.target} ({token}) from its table {ref.section}; '
                                  'no source file can be named'))
            continue
        if ref.container and primitive(ref.container):
            continue  # the library's own insides: their callers are found
        token = stream_of(ref, token, root)
        if not token:
            continue
        sites = sites_of(ref, root)
        if not sites:
            holder = unclone(ref.container or '')
            if holder and holder not in found.carriers and holder not in found.lenders:
                found.carriers[holder] = token
                fresh.add(holder)
            continue
        if token == DEMUXER_OPEN and (sites[0][0], sites[0][2].name) in found.own_io:
            continue
        if unclone(ref.target) == unclone(ref.container or ''):
            continue  # a lending function calling itself
        lent = judge(ref, token, sites, found)
        holder = unclone(ref.container or '')
        if lent and holder and holder not in found.lenders:
            found.lenders[holder] = lent
            fresh.add(holder)
    return fresh


def place_all(refs, pool):
    by_object = {}
    for ref in refs:
        by_object.setdefault(ref.obj, []).append(ref)
    list(pool.map(lambda item: place(*item), by_object.items()))


def calls_to(objects, symbols, found, pool):
    """The calls, in every object, to functions found to read for their
    callers: by relocation, and inside the object that defines a local one."""
    shorts = {short_name(s) for s in symbols}

    def of(obj):
        refs = references(obj, lambda t: any(s in t for s in shorts) and unclone(t) in symbols)
        local = symbols & local_functions(obj)
        if local:
            refs += local_calls(obj, local)
        return refs

    return [ref for refs in pool.map(of, objects) for ref in refs]


def local_functions(obj):
    return {unclone(name) for entries in functions(obj).values() for _, _, name, is_local in entries if is_local}


def first_look(obj):
    """The object's references that may read: by relocation, and the calls
    the assembler resolved to a local copy of a library's reader (a clone
    the optimiser made, a friend defined in its class)."""
    refs = references(obj, may_read)
    local = {name for name in local_functions(obj) if may_read(bare(name)) and primitive(name)}
    if local:
        refs += local_calls(obj, local)
    return refs


def check(root, objects, named):
    """(faults, stale names)."""
    root = os.path.abspath(root)
    found = Findings(named)
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        refs = [ref for refs in pool.map(first_look, objects) for ref in refs
                if ref.target in (DEMUXER_OPEN, OWN_IO) or primitive(ref.target)]
        place_all(refs, pool)
        for ref in refs:
            if ref.target == OWN_IO:
                sites = sites_of(ref, root)
                if sites:
                    found.own_io.add((sites[0][0], sites[0][2].name))
        fresh = evaluate(refs, root, found)
        while fresh:
            more = calls_to(objects, fresh, found, pool)
            place_all(more, pool)
            fresh = evaluate(more, root, found)
    stale = [f'{file}: {function} is named as calling {callee} ("{reason}"), but it does not any more: '
             'take it off the list'
             for file, functions_ in named.items() for function, calls in functions_.items()
             for callee, reason in calls.items() if (file, function, callee) not in found.used]
    return sorted(found.faults, key=lambda f: (str(f[0]), f[1], f[2])), sorted(stale)


def expand(named_files):
    """{file: {function: {callee: reason}}} from the list's form."""
    out = {}
    for file, (reason, functions_) in named_files.items():
        for function, calls in functions_.items():
            why = reason
            if isinstance(calls, tuple):
                why, calls = calls
            out.setdefault(file, {})[function] = {callee: why for callee in calls}
    return out


def read_named(path):
    """A list in the form of NAMED_FILES from a JSON file:
    {"file": {"reason": "...", "calls": {"Function": ["callee", ...]}}}."""
    with open(path, encoding='utf-8') as f:
        data = json.load(f)
    return expand({file: (entry['reason'], entry['calls']) for file, entry in data.items()})


def read_objects(lists):
    objects = []
    for item in lists:
        if item.endswith('.o'):
            objects.append(item)
            continue
        with open(item, encoding='utf-8') as f:
            objects.extend(line.strip() for line in f if line.strip())
    return objects


def main():
    args = sys.argv[1:]
    named = None
    if len(args) >= 2 and args[0] == '--named':
        named = read_named(args[1])
        args = args[2:]
    if len(args) < 2:
        print(__doc__)
        return 2
    root = args[0]
    try:
        named = named if named is not None else expand(NAMED_FILES)
        objects = read_objects(args[1:])
        missing = [o for o in objects if not os.path.exists(o)]
        if missing:
            print(f'{len(missing)} object files are not built (first: {missing[0]}): build the program first')
            return 2
        if not objects:
            print('no object files were given')
            return 2
        blind = without_line_tables(objects)
        if blind:
            print(f'{len(blind)} objects carry no line tables (first: {blind[0]}): the check names the file and '
                  'function of each read from them; build with -g1 or more')
            return 2
        try:
            faults, stale = check(root, objects, named)
        finally:
            close_line_tables()
    except (OSError, RuntimeError, ValueError, KeyError, struct.error) as error:
        print(f'the check cannot run: {error}')
        return 2
    for file, line, text in faults:
        print(f'{file}:{line}: {text}' if line else f'{file}: {text}')
    for line in stale:
        print(line)
    if faults or stale:
        if faults:
            print(f'{len(faults)} reads go around the pack read path (src/sdl/pack_file.h); '
                  'a call that reads no pack data is named in scripts/check-pack-reads.py with its reason')
        return 1
    print(f'every pack file is read through the pack read path ({len(objects)} objects read)')
    return 0


if __name__ == '__main__':
    sys.exit(main())
