// Feeds arbitrary bytes to the setup wizard as paths typed into its fields:
// the first byte picks the field (and a few edits after the typing), the
// rest is the text, typed after "~/" so that what the validation looks at
// lies under this run's own home folder. Each field is validated, edited,
// drawn, and its text taken through the settings' path forms and back, as
// the wizard's host stores and reloads it.
#include <SDL3/SDL_log.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "sdl/game_paths.h"
#include "setup/fake_services.h"
#include "setup/setup_fields.h"
#include "setup/setup_paths.h"
#include "setup/setup_wizard.h"
#include "setup/text_screen.h"
#include "support/fuzz_scratch.h"

namespace {

namespace fs = std::filesystem;

brackwind::SetupEvent WizardKey(brackwind::SetupKey key, bool shift = false) {
  brackwind::SetupEvent event;
  event.key = key;
  event.shift = shift;
  return event;
}

// The home folder: a disc folder, a cue sheet, a cartridge image and a file
// of neither kind, for typed paths to find.
fs::path Home() {
  const fs::path home = brackwind::test::FuzzScratchDirectory("wizard-paths");
  brackwind::test::WriteFile(home / "disc" / "HaleRally.pod", "POD");
  brackwind::test::WriteFile(home / "disc.cue", "FILE \"disc.bin\" BINARY\n");
  brackwind::test::WriteFile(home / "usa.z64", "USA!");
  brackwind::test::WriteFile(home / "notes.txt", "x");
  return home;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path home = [] {
    SDL_SetLogPriorities(SDL_LOG_PRIORITY_CRITICAL);
    return Home();
  }();
  static brackwind::test::FakeCounters counters;
  if (size < 1 || size > 4096) {
    return 0;
  }
  const uint8_t choice = data[0];
  const std::string typed = "~/" + std::string(reinterpret_cast<const char*>(data + 1), size - 1);

  brackwind::WizardServices services = brackwind::test::FakeServices(counters, home / "extracted");
  services.homeDirectory = home;
  brackwind::SetupWizard wizard(std::move(services));
  brackwind::SetupEvent paths;
  paths.kind = brackwind::SetupEventKind::kAccelerator;
  paths.accelerator = 'p';
  wizard.HandleEvent(paths);
  for (int tab = 0; tab < choice % 5; ++tab) wizard.HandleEvent(WizardKey(brackwind::SetupKey::kTab));
  wizard.HandleEvent(WizardKey(brackwind::SetupKey::kSelectAll));
  brackwind::SetupEvent text;
  text.kind = brackwind::SetupEventKind::kText;
  text.text = typed;
  wizard.HandleEvent(text);
  brackwind::TextScreen screen;
  wizard.Render(screen, 0.5);
  if ((choice & 0x08) != 0) {
    wizard.HandleEvent(WizardKey(brackwind::SetupKey::kWordLeft, true));
    wizard.HandleEvent(WizardKey(brackwind::SetupKey::kDeleteWordLeft));
    wizard.HandleEvent(WizardKey(brackwind::SetupKey::kHome));
    wizard.HandleEvent(WizardKey(brackwind::SetupKey::kDelete));
  }
  if ((choice & 0x10) != 0) {
    wizard.HandleEvent(WizardKey(brackwind::SetupKey::kEnd));
    wizard.HandleEvent(WizardKey(brackwind::SetupKey::kBackspace));
    wizard.HandleEvent(WizardKey(brackwind::SetupKey::kWordRight));
  }
  wizard.Render(screen, 1.0);
  // Stored relative to a portable folder and to the home folder, then
  // read back, as the host does with each field's text.
  const fs::path base = home / "portable";
  for (int32_t id : {brackwind::field_id::kDisc, brackwind::field_id::kRom1, brackwind::field_id::kRom1 + 1,
                     brackwind::field_id::kRom1 + 2, brackwind::field_id::kSearchDirectory}) {
    const std::string field = wizard.FieldText(id);
    if (field.empty()) continue;
    const fs::path stored = brackwind::RelativizeSettingPath(brackwind::ExpandHomePath(field, home), base, home);
    (void)brackwind::ResolveSettingPath(stored, base, home);
    (void)brackwind::HomeRelativePath(brackwind::Utf8ToPath(field), home);
  }
  return 0;
}
