#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"

namespace orevani::platform {

struct SaveDialogRequest {
  std::string suggested_name;
  std::string filter_name;
  std::vector<std::string> extensions;  // without the leading dot
};

// The system's save-file dialog. `show` returns at once; `done` runs once, when the user closes
// the dialog, with the chosen path (none when cancelled), on whichever thread the dialog answers
// from. Nobody's thread waits on the user meanwhile.
class SaveDialog {
 public:
  using Answer = TextResult<std::optional<std::filesystem::path>>;
  using Done = std::function<void(Answer)>;

  // Answered at once, while a dialog is open, to a request for another one.
  static constexpr std::string_view kAlreadyOpen = "a save dialog is already open";

  virtual ~SaveDialog() = default;

  // One dialog at a time: a second one would leave the user two answers to give for one screen.
  void show(const SaveDialogRequest& request, Done done) {
    if (open_->exchange(true)) {
      done(std::unexpected(std::string(kAlreadyOpen)));
      return;
    }
    open(request, [is_open = open_, done = std::move(done)](Answer answer) {
      is_open->store(false);
      done(std::move(answer));
    });
  }

 protected:
  // Shows the dialog; `done` runs exactly once, also when the dialog goes without an answer.
  virtual void open(const SaveDialogRequest& request, Done done) = 0;

 private:
  // Shared with the answer, which may come after this object is gone.
  std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace orevani::platform
