#pragma once

#include "platform/save_dialog.h"

namespace orevani::shell {

// The save dialog through GtkFileChooserNative: the desktop portal's dialog where one runs,
// GTK's own otherwise. Shown on the main thread; the caller waits on its own thread.
class GtkSaveDialog final : public platform::SaveDialog {
 public:
  TextResult<std::optional<std::filesystem::path>> choose(const platform::SaveDialogRequest& request) override;
};

}  // namespace orevani::shell
