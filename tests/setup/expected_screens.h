/*
 * Holds complete wizard screens as plain text, 80 columns by 25 rows, for comparison with a dumped
 * screen. They share one layout: a title, a rule of 80 dashes, a page frame with 70 by 15 cells
 * inside, two rows for buttons joined below it, and three closing rows for link, build and keys.
 * Text keeps two columns free on each side, which leaves 66 for wrapping. The title and the
 * closing link and build rows are repeated in each constant, so a change to one of them must be
 * made in all. The strings carry no colour or cursor, so they do not show which control has the
 * focus.
 */
#pragma once
// Whole screens of the wizard as the sessions expect them (see screen_dump.h
// for the characters that stand for frames and shading).

namespace brackwind::test {

// The text begins right after the opening parenthesis, so the blank before the title is its first
// character, and the last row ends with a newline that belongs to the string too. The first
// sentence breaks after 65 characters, because " ROM" would bring it to 69 and the limit is 66.
// The two choices are buttons inside the page, which is why both button rows below the frame are
// empty. Space toggles the checkbox, shown here unticked. The same page lies under kQuitQuestion,
// so a change to its wording must be made in both.
inline constexpr const char* kFindGameFiles = R"screen( Brackwind Setup
--------------------------------------------------------------------------------
    +-------------------- Step 1 of 3: Find game files --------------------+
    |                                                                      |
    |  Choose how to find your Hale Vavaz disc source and Hexfield Vavaz   |
    |  ROM images.                                                         |
    |                                                                      |
    |  Search a folder automatically, or enter the file paths yourself.    |
    |                                                                      |
    |                                                                      |
    |                 < Search directory for assets ... >                  |
    |                                                                      |
    |                                                                      |
    |                        < Specify paths ... >                         |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    |  [ ] Portable installation (assets and settings beside the app)      |
    +----------------------------------------------------------------------+
    |                                                                      |
    |                                                                      |
    +----------------------------------------------------------------------+
                       https://brackwind.example
                      v0.0.3 | Built 2026-11-11T08:00:07Z
 <Up/Down=Choose>  <Enter=Open>  <Space=Toggle>  <Esc=Quit>
)screen";

// The page after a path was refused. The message takes the row directly under the field it
// concerns, and the path stays in place to be corrected. The Search button and its Enter key are
// still shown, so a refused path does not remove them. The note lower down warns that a new search
// replaces the selection, in contrast to answering Yes in kSearchQuestion, which keeps the images
// already found. Rows end at their last visible character, with no blanks behind it; an editor
// that adds or strips blanks inside the frame would break the comparison.
inline constexpr const char* kSearchDirectory = R"screen( Brackwind Setup
--------------------------------------------------------------------------------
    +-------------------- Search directory for assets ---------------------+
    |                                                                      |
    |  Choose a folder to search, including its subfolders.                |
    |  Type or paste a path, or browse. ~ means your home folder.          |
    |                                                                      |
    |  Directory:                                                          |
    |  ~/Downloads                              < Browse... >  < Clear >   |
    |  Directory not found.                                                |
    |                                                                      |
    |                                                                      |
    |  A new search replaces the current file selection.                   |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    +----------------------------------------------------------------------+
    |                         < Back >  < Search >                         |
    |                                                                      |
    +----------------------------------------------------------------------+
                       https://brackwind.example
                      v0.0.3 | Built 2026-11-11T08:00:07Z
 <Tab=Next Field>  <Enter=Search>  <Esc=Back>
)screen";

// A question box drawn over the results page. Its width comes from the longest line: 57
// characters, two blanks on each side and two borders make 63. Of the 70 columns inside the frame
// 7 are left over, split into 3 on the left and 4 on the right. The box hides the result rows
// beneath it, so just the tick for the disc image can still be read. The page's three buttons stay
// visible, but the key row lists the keys of the question alone, and Esc counts as No.
inline constexpr const char* kSearchQuestion = R"screen( Brackwind Setup
--------------------------------------------------------------------------------
    +------------------------ Asset search results ------------------------+
    |                                                                      |
    |  Search complete                                                     |
    |                                                                      |
    |                                                                      |
    |    [X] Hale Vavaz disc image                                         |
    |                                                                      |
    |   +-------------------------------------------------------------+    |
    |   |  Not every image was found. Extra ROM images are optional.  |    |
    |   |  Search another directory too? Yes keeps the images found.  |    |
    |   |    No returns to the setup fields with the images found.    |    |
    |   |                                                             |    |
    |   |                       < Yes >  < No >                       |    |
    |   +-------------------------------------------------------------+    |
    |                                                                      |
    |                                                                      |
    +----------------------------------------------------------------------+
    |           < Back >  < Search again >  < Use found files >            |
    |                                                                      |
    +----------------------------------------------------------------------+
                       https://brackwind.example
                      v0.0.3 | Built 2026-11-11T08:00:07Z
 <Alt+Y=Yes>  <Alt+N=No>  <Esc=No>
)screen";

// The fields as filled in with a disc source and one ROM image. Each field takes three rows, for
// label, path and message, so four fields need 12; with the blank row, the requirement and another
// blank row they fill the 15 rows of the page exactly. There is no room for a further field or a
// message of two rows. The ROM field names the release it detected, while the message row of the
// disc field is blank. Two ROM fields are empty and Next is still offered, in line with the
// requirement of at least one.
inline constexpr const char* kGameFilesFound = R"screen( Brackwind Setup
--------------------------------------------------------------------------------
    +---------------------- Step 1 of 3: Game files -----------------------+
    |                                                                      |
    |  Required: Hale Vavaz disc image/directory and at least one ROM.     |
    |                                                                      |
    |  Hale Vavaz disc image or directory:                                 |
    |  ~/tree/disc/game.cue                     < Browse... >  < Clear >   |
    |                                                                      |
    |  ROM image 1:                                                        |
    |  ~/tree/roms/usa.z64                      < Browse... >  < Clear >   |
    |  USA ROM image detected.                                             |
    |  ROM image 2:                                                        |
    |                                           < Browse... >  < Clear >   |
    |                                                                      |
    |  ROM image 3:                                                        |
    |                                           < Browse... >  < Clear >   |
    |                                                                      |
    +----------------------------------------------------------------------+
    |                          < Back >  < Next >                          |
    |                                                                      |
    +----------------------------------------------------------------------+
                       https://brackwind.example
                      v0.0.3 | Built 2026-11-11T08:00:07Z
 <Tab=Next Field>  <Alt+Letter=Choose>  <Enter=Next>  <Esc=Back>
)screen";

// The import at a quarter of its way. The bar is 66 columns wide: a quarter is 16.5, rounded down
// to 16 filled cells that appear here as blanks, and the other 50 cells hold the colons and the
// label. The label of 3 characters starts after 31 cells, which puts it in the middle of the whole
// bar and not of the filled part. A different percentage therefore moves the edge of the colons
// but not the middle of the label. Back is drawn among the buttons, yet the key row offers just
// Esc, which cancels.
inline constexpr const char* kImportRunning = R"screen( Brackwind Setup
--------------------------------------------------------------------------------
    +------------------------ Step 2 of 3: Import -------------------------+
    |                                                                      |
    |  Importing the game data. This takes a few minutes.                  |
    |                                                                      |
    |                                                                      |
    |  Converting step 1                                                   |
    |                                                                      |
    |                  :::::::::::::::25%::::::::::::::::::::::::::::::::  |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    +----------------------------------------------------------------------+
    |                         < Back >  < Cancel >                         |
    |                                                                      |
    +----------------------------------------------------------------------+
                       https://brackwind.example
                      v0.0.3 | Built 2026-11-11T08:00:07Z
 <Esc=Cancel>
)screen";

// The same page after a failure. The reason stands on its own row under the general sentence, and
// both the step text and the bar are gone. The title and the two buttons are those of
// kImportRunning, so the body and the key row are what tell the two states apart. Esc has changed
// its meaning from Cancel to Back, and Enter now goes back as well, which leads the user to the
// earlier page to choose other files.
inline constexpr const char* kImportFailed = R"screen( Brackwind Setup
--------------------------------------------------------------------------------
    +------------------------ Step 2 of 3: Import -------------------------+
    |                                                                      |
    |  The import failed.                                                  |
    |  The disc cannot be read.                                            |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    +----------------------------------------------------------------------+
    |                         < Back >  < Cancel >                         |
    |                                                                      |
    +----------------------------------------------------------------------+
                       https://brackwind.example
                      v0.0.3 | Built 2026-11-11T08:00:07Z
 <Enter=Back>  <Esc=Back>
)screen";

// The last page, with a single key: Enter finishes. Back is still drawn, but the key row lists no
// Esc, unlike the other screens here. The greeting is centred by itself: its 21 characters leave
// 49 of the 70 columns, 24 on the left and 25 on the right. The instruction below it starts at the
// usual text margin instead. The blank rows matter as much as the text, since moving a line up or
// down by one row changes the string.
inline constexpr const char* kDone = R"screen( Brackwind Setup
--------------------------------------------------------------------------------
    +------------------------- Step 3 of 3: Done --------------------------+
    |                                                                      |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    |                        Enjoy Hexfield Vavaz!                         |
    |                                                                      |
    |                                                                      |
    |  Press Finish to start the game.                                     |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    +----------------------------------------------------------------------+
    |                         < Back >  < Finish >                         |
    |                                                                      |
    +----------------------------------------------------------------------+
                       https://brackwind.example
                      v0.0.3 | Built 2026-11-11T08:00:07Z
 <Enter=Finish>
)screen";

// A notice shown ahead of the numbered steps, so its title has no "Step" in it. The first
// paragraph breaks before "again." because the row already holds 63 characters and the word with
// its blank would make 70, over the limit of 66. Enter starts the setup, while Quit can be reached
// by Alt+Q or Esc. The buttons have names of their own here in place of Back and Next, and the key
// row repeats these names, so renaming a button means changing both rows.
inline constexpr const char* kImportRequired = R"screen( Brackwind Setup
--------------------------------------------------------------------------------
    +-------------------------- Import required ---------------------------+
    |                                                                      |
    |  The imported data is from an older version and must be imported     |
    |  again.                                                              |
    |                                                                      |
    |  Start setup to select your Hale Vavaz disc source and at least one  |
    |  Hexfield Vavaz ROM image.                                           |
    |                                                                      |
    |  You can also quit and run setup later.                              |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    |                                                                      |
    +----------------------------------------------------------------------+
    |                      < Start setup >  < Quit >                       |
    |                                                                      |
    +----------------------------------------------------------------------+
                       https://brackwind.example
                      v0.0.3 | Built 2026-11-11T08:00:07Z
 <Enter=Start setup>  <Alt+Q=Quit>  <Esc=Quit>
)screen";

// The page of kFindGameFiles with a question over it. The longest line has 39 characters, so the
// box is 39 + 4 + 2 = 45 wide, with 12 columns free on its left and 13 on its right. Its six rows
// cover both choices of the page, while the introduction above and the checkbox below remain
// visible and must match the other constant. Esc has a different effect in the two screens: on the
// page it means Quit, but here it answers No. The key row shows this change, as it lists just the
// keys of the question.
inline constexpr const char* kQuitQuestion = R"screen( Brackwind Setup
--------------------------------------------------------------------------------
    +-------------------- Step 1 of 3: Find game files --------------------+
    |                                                                      |
    |  Choose how to find your Hale Vavaz disc source and Hexfield Vavaz   |
    |  ROM images.                                                         |
    |                                                                      |
    |  Search a folder automatically, or enter the file paths yourself.    |
    |                                                                      |
    |                                                                      |
    |            +-------------------------------------------+             |
    |            |                   Quit?                   |             |
    |            |  The game cannot start without its data.  |             |
    |            |                                           |             |
    |            |              < Yes >  < No >              |             |
    |            +-------------------------------------------+             |
    |                                                                      |
    |  [ ] Portable installation (assets and settings beside the app)      |
    +----------------------------------------------------------------------+
    |                                                                      |
    |                                                                      |
    +----------------------------------------------------------------------+
                       https://brackwind.example
                      v0.0.3 | Built 2026-11-11T08:00:07Z
 <Alt+Y=Yes>  <Alt+N=No>  <Esc=No>
)screen";

}  // namespace brackwind::test
