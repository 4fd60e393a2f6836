#pragma once
// Searches a folder tree for the disc source and the cartridge images: a
// walk that collects candidates by name alone, then a check of the sorted
// candidates with the wizard's services, reporting after every step.
#include <filesystem>
#include <functional>
#include <string>

#include "setup/wizard_types.h"

namespace brackwind {

using SearchProgress = std::function<bool(const WizardSearchResult&, const std::string& text, double fraction)>;

// Exceptions of the services and of the standard library pass to the caller.
// A false answer from `progress` returns what was found so far.
WizardSearchResult SearchWizardDirectory(const std::filesystem::path& folder, const WizardServices& services,
                                         const SearchProgress& progress);

}  // namespace brackwind
