#include "shell/save_dialog.h"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "shell/shell.h"

namespace orevani::shell {

namespace {

// Owns the answer until it is given: dropped unanswered (the loop ended first), it answers so.
struct Pending {
  platform::SaveDialog::Done done;
  explicit Pending(platform::SaveDialog::Done d) : done(std::move(d)) {}
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() {
    if (done) done(std::unexpected(std::string("the save dialog was closed without an answer")));
  }
  void answer(platform::SaveDialog::Answer a) { std::exchange(done, nullptr)(std::move(a)); }
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::filesystem::path(name);
      g_free(name);
    }
  }
  g_object_unref(dialog);
  pending->answer(std::move(chosen));
}

void show_dialog(const platform::SaveDialogRequest& request, std::unique_ptr<Pending> pending) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, request.filter_name.c_str());
  for (const auto& ext : request.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
  gtk_file_chooser_add_filter(chooser, filter);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void GtkSaveDialog::open(const platform::SaveDialogRequest& request, Done done) {
  // The user takes as long as they like; no thread waits for them.
  auto pending = std::make_shared<std::unique_ptr<Pending>>(std::make_unique<Pending>(std::move(done)));
  post_to_main([request, pending] { show_dialog(request, std::move(*pending)); });
}

}  // namespace orevani::shell
