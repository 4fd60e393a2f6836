#pragma once
// The setup wizard: seven text-mode screens that find the user's disc source
// and cartridge images (by path, by browsing or by a directory search) and
// run the import, with a browse dialog and a message dialog above them.
// Everything runs on the caller's thread except the search and the import,
// which run on one worker thread at a time.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "setup/setup_fields.h"
#include "setup/setup_paths.h"
#include "setup/text_screen.h"
#include "setup/wizard_types.h"

namespace brackwind {

enum class SetupScreen : int32_t {
  kImportRequired = 0,
  kFindGameFiles = 1,
  kGameFiles = 2,
  kSearchDirectory = 3,
  kSearchResults = 4,
  kImport = 5,
  kDone = 6,
};

enum class SetupResult : int32_t { kRunning = 0, kQuit = 1, kFinished = 2 };

// The project's web address on the wizard's screens.
inline constexpr std::string_view kSetupProjectUrl = "https://brackwind.example";

class SetupWizard {
 public:
  explicit SetupWizard(WizardServices services);
  // Cancels a running worker and waits for its next progress report.
  ~SetupWizard();
  SetupWizard(const SetupWizard&) = delete;
  SetupWizard& operator=(const SetupWizard&) = delete;

  void HandleEvent(const SetupEvent& event);
  // Takes the worker's progress and, once it has finished, its outcome.
  void PollWorker();
  void Render(TextScreen& screen, double seconds);
  SetupResult Result() const { return result_; }

  SetupScreen Screen() const { return screen_; }
  std::string FieldText(int32_t id) const;
  const std::filesystem::path& LastDirectory() const { return lastDirectory_; }
  bool PortableChosen() const { return services_.portableInUse; }
  // The selection of the focused path field of the topmost layer.
  std::string SelectedText() const;
  // The focused field of the topmost layer, if any.
  std::optional<int32_t> FocusedField() const;
  bool BrowseOpen() const { return browseOpen_; }
  bool MessageOpen() const { return message_.open; }
  // True while a worker thread exists.
  bool WorkerRunning() const { return worker_.joinable(); }

  static std::optional<std::vector<BrowserEntry>> ListDirectory(const std::filesystem::path& directory,
                                                                std::span<const std::string_view> extensions,
                                                                bool directoriesOnly) {
    return ListBrowserDirectory(directory, extensions, directoriesOnly);
  }

  // What the worker and the wizard share.
  struct ImportState {
    std::mutex mutex;
    std::string text;
    double fraction = 0.0;
    bool finished = false;
    std::optional<std::string> result;
    std::atomic<bool> cancel{false};
    WizardSearchResult search;
  };

 private:
  struct FocusSlot {
    int32_t id = 0;
    bool valid = false;
  };
  struct MessageDialog {
    std::vector<std::vector<char32_t>> lines;
    bool yesNo = false;
    bool open = false;
  };
  struct BrowseState {
    int32_t target = 0;
    std::filesystem::path directory;
    std::vector<BrowserEntry> entries;
    int32_t selected = 0;
    int32_t top = 0;
    bool allFiles = false;
    std::string typeAhead;
    uint64_t typeAheadTime = 0;
    uint64_t lastClickTime = 0;
    int32_t lastClicked = -1;
    bool thumbDragging = false;
  };
  enum class Layer { kScreen, kBrowse, kMessage };

  // Screens and navigation.
  std::vector<SetupField> BuildScreenFields() const;
  std::vector<SetupField> LayerFields() const;
  Layer TopLayer() const;
  FocusSlot& LayerSlot();
  const FocusSlot& LayerSlot() const;
  const SetupField* Focused(const std::vector<SetupField>& fields) const;
  void Activate(int32_t id);
  void ShowScreen(SetupScreen screen);
  void HandleEscape();
  void ActivateDefault();
  void ShowMessage(const std::vector<std::string>& lines, bool yesNo);
  std::vector<SetupField> BuildMessageButtons() const;
  void FocusFirstField();
  void FocusScreenField(int32_t id);
  void CycleFocus(bool backwards);
  void MoveFocusVertical(bool up);
  bool CanProceed() const;
  void UseFoundFiles();
  void HandlePointer(const SetupEvent& event);
  void DrawScreenContents(TextScreen& screen, std::string& hint) const;
  void DrawMessage(TextScreen& screen) const;
  void DrawProgressBar(TextScreen& screen, int32_t row) const;

  // Fields.
  PathFieldState& FieldState(int32_t id);
  const PathFieldState& FieldState(int32_t id) const;
  void AddPathField(std::vector<SetupField>& fields, int32_t id, std::string label, int32_t row) const;
  void SetFieldPath(int32_t id, const std::filesystem::path& path);
  void ClearField(int32_t id);
  void EditText(int32_t id, const SetupEvent& event);
  void ValidateField(int32_t id, bool forced);
  void DrawField(TextScreen& screen, const SetupField& field, bool focused, bool topLayer) const;
  std::filesystem::path FieldPath(int32_t id) const;

  // The browse dialog.
  void OpenBrowseDialog(int32_t target);
  void BrowseTo(const std::filesystem::path& directory);
  void OpenBrowseSelection();
  void UseBrowseDirectory();
  void CloseBrowseDialog();
  void ListKey(SetupKey key);
  void SelectBrowseEntry(int32_t index);
  void TypeAhead(const std::string& text, uint64_t timeMs);
  void BrowsePointer(const SetupEvent& event, int32_t column, int32_t row);
  std::vector<SetupField> BrowseDialog() const;
  void DrawBrowse(TextScreen& screen, const std::vector<SetupField>& fields, bool focusable) const;
  void DrawList(TextScreen& screen, const SetupField& field) const;

  // Workers.
  void StartImport();
  void StartSearch();
  void CancelWorker();
  void JoinStrayWorker();

  bool linkHovered_ = false;
  bool linkPressed_ = false;
  WizardServices services_;
  SetupScreen screen_ = SetupScreen::kFindGameFiles;
  SetupResult result_ = SetupResult::kRunning;
  std::array<PathFieldState, 5> fields_;  // disc, ROM 1 to 3, search directory
  WizardSearchResult search_;
  // What the searches before this one found: a search of another directory
  // adds to it and never takes it away, until the found files are used.
  WizardSearchResult searchKept_;
  bool searchFinished_ = false;
  BrowseState browse_;
  bool browseOpen_ = false;
  MessageDialog message_;
  FocusSlot screenFocus_;
  FocusSlot browseFocus_;
  FocusSlot messageFocus_;
  std::filesystem::path lastDirectory_;
  std::shared_ptr<ImportState> state_;
  std::thread worker_;
  bool workerIsSearch_ = false;
  std::string progressText_;
  double progressFraction_ = 0.0;
  std::optional<std::string> importError_;
  int32_t dragField_ = 0;
  bool dragging_ = false;
  bool blink_ = false;
};

}  // namespace brackwind
