// The wizard's worker threads: the import and the directory search, one at
// a time, meeting the user-interface thread only through the shared state.
#include <SDL3/SDL_thread.h>

#include <exception>
#include <system_error>

#include "setup/directory_search.h"
#include "setup/setup_wizard.h"

namespace brackwind {

namespace fs = std::filesystem;
using namespace field_id;

void SetupWizard::CancelWorker() {
  if (state_) {
    state_->cancel.store(true);
  }
}

void SetupWizard::JoinStrayWorker() {
  // Screens start a worker only when none runs; should one still run, it is
  // cancelled and joined rather than overwritten (which would end the
  // program).
  if (worker_.joinable()) {
    CancelWorker();
    worker_.join();
  }
  state_.reset();
}

void SetupWizard::StartImport() {
  JoinStrayWorker();
  WizardImport request;
  request.disc = FieldPath(kDisc);
  std::array<fs::path, 3> slots;
  for (int32_t i = 0; i < 3; ++i) {
    const PathFieldState& rom = FieldState(kRom1 + i);
    if (rom.valid && rom.cartridge) {
      fs::path& slot = slots[static_cast<size_t>(*rom.cartridge)];
      if (slot.empty()) {
        slot = FieldPath(kRom1 + i);
      }
    }
  }
  for (size_t k = 0; k < slots.size(); ++k) {
    if (!slots[k].empty()) {
      request.roms.push_back({static_cast<WizardCartridge>(k), slots[k]});
    }
  }
  request.portable = services_.portableInUse;
  importError_.reset();
  progressText_.clear();
  progressFraction_ = 0.0;
  state_ = std::make_shared<ImportState>();
  workerIsSearch_ = false;

  auto state = state_;
  auto runImport = services_.runImport;
  try {
    worker_ = std::thread([state, runImport = std::move(runImport), request = std::move(request)]() mutable {
      const WizardProgress progress = [state](const std::string& text, double fraction) {
        std::lock_guard lock(state->mutex);
        state->text = text;
        state->fraction = fraction;
        return !state->cancel.load();
      };
      std::optional<std::string> error;
      try {
        error = runImport(request, progress);
      } catch (const std::exception& failure) {
        error = failure.what();
      } catch (...) {
        error = "The import failed.";
      }
      // The import calls SDL, whose per-thread data only its own threads
      // free when they end.
      SDL_CleanupTLS();
      std::lock_guard lock(state->mutex);
      state->result = std::move(error);
      state->finished = true;
    });
  } catch (const std::system_error& failure) {
    // No thread: the import fails at once, as an import error the screen
    // shows, rather than ending the program.
    state_.reset();
    importError_ = std::string("The import cannot be started: ") + failure.what();
  }
}

void SetupWizard::StartSearch() {
  JoinStrayWorker();
  searchFinished_ = false;
  // What earlier searches found stays found while this one looks.
  search_ = WizardSearchResult{};
  search_.disc = searchKept_.disc;
  search_.roms = searchKept_.roms;
  progressText_ = "Looking for images";
  progressFraction_ = 0.0;
  for (int32_t id : {kDisc, kRom1, kRom1 + 1, kRom1 + 2}) {
    ClearField(id);
  }
  state_ = std::make_shared<ImportState>();
  workerIsSearch_ = true;
  const fs::path folder = FieldPath(kSearchDirectory);

  auto state = state_;
  try {
    worker_ = std::thread([state, services = services_, folder]() {
      const SearchProgress progress = [state](const WizardSearchResult& result, const std::string& text,
                                              double fraction) {
        std::lock_guard lock(state->mutex);
        state->search = result;
        state->text = text;
        state->fraction = fraction;
        return !state->cancel.load();
      };
      WizardSearchResult result;
      try {
        result = SearchWizardDirectory(folder, services, progress);
      } catch (const std::exception& failure) {
        result = WizardSearchResult{};
        result.error = failure.what();
      } catch (...) {
        result = WizardSearchResult{};
        result.error = "The search failed.";
      }
      std::lock_guard lock(state->mutex);
      state->search = std::move(result);
      state->finished = true;
    });
  } catch (const std::system_error& failure) {
    // No thread: the search ends at once with its error, which the results
    // question then shows.
    state_.reset();
    search_.error = std::string("The search cannot be started: ") + failure.what();
    searchFinished_ = true;
    progressFraction_ = 1.0;
    FocusScreenField(kUseFound);
    ShowMessage({*search_.error, "Not every image was found. Extra ROM images are optional.",
                 "Search another directory too? Yes keeps the images found.",
                 "No returns to the setup fields with the images found."},
                true);
  }
}

}  // namespace brackwind
