#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.h"

namespace orevani::platform {

struct SaveDialogRequest {
  std::string suggested_name;
  std::string filter_name;
  std::vector<std::string> extensions;  // without the leading dot
};

// The system's save-file dialog. `choose` blocks the calling thread (never the main one) until
// the user closes the dialog: the chosen path, or none when cancelled.
class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  virtual TextResult<std::optional<std::filesystem::path>> choose(const SaveDialogRequest& request) = 0;
};

}  // namespace orevani::platform
