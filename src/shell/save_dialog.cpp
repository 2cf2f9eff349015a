#include "shell/save_dialog.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "shell/shell.h"

namespace orevani::shell {

namespace {

using Answer = TextResult<std::optional<std::filesystem::path>>;

struct Pending {
  std::promise<Answer> promise;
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
  pending->promise.set_value(std::move(chosen));
  g_object_unref(dialog);
}

void show(const platform::SaveDialogRequest& request, std::unique_ptr<Pending> pending) {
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

TextResult<std::optional<std::filesystem::path>> GtkSaveDialog::choose(const platform::SaveDialogRequest& request) {
  if (g_main_context_is_owner(g_main_context_default()))
    return std::unexpected(std::string("the save dialog cannot wait on the main thread"));
  auto pending = std::make_shared<std::unique_ptr<Pending>>(std::make_unique<Pending>());
  auto answer = (*pending)->promise.get_future();
  post_to_main([request, pending] { show(request, std::move(*pending)); });
  // The user takes as long as they like; a dialog dropped unanswered (the loop ended) breaks the promise.
  answer.wait();
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("the save dialog was closed without an answer"));
  }
}

}  // namespace orevani::shell
