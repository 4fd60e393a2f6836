#pragma once
// The race engine's only way out of an impossible state.

namespace brackwind {

// Handler that shows and logs a fatal engine message and ends the process; it
// must not return. The race session installs the program's own (which also
// tears the race down); without one, the default below is used.
using FatalErrorHandler = void (*)(const char* message);
void SetFatalErrorHandler(FatalErrorHandler handler);

// The last message handed to FatalError (null before the first).
extern const char* fatalMessage;

// Remembers the message and ends the game through the installed handler. The
// default handler logs the message at critical priority, shows an error box
// titled "Brackwind" when SDL's video is running (never without a display, so
// that an unattended run cannot block), logs "Exiting game with code 1." and
// exits with status 1.
[[noreturn]] void FatalError(const char* message);

}  // namespace brackwind
