#pragma once

#include "platform/save_dialog.h"

namespace orevani::shell {

// The save dialog through GtkFileChooserNative: the desktop portal's dialog where one runs,
// GTK's own otherwise. Shown on the main thread, which also gives the answer.
class GtkSaveDialog final : public platform::SaveDialog {
 protected:
  void open(const platform::SaveDialogRequest& request, Done done) override;
};

}  // namespace orevani::shell
