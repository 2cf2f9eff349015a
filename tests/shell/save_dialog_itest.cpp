#include <gtk/gtk.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "shell/save_dialog.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace orevani {
namespace {

using Answer = TextResult<std::optional<std::filesystem::path>>;

// Runs the main loop until the dialog the other thread asked for is shown. A dialog answered
// before may still be on screen for a moment: each one found is marked and never taken again.
GtkWidget* wait_for_dialog() {
  constexpr const char* kTaken = "orevani-test-taken";
  GtkWidget* found = nullptr;
  test::eventually(
      [&] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l; l = l->next) {
          if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
              !g_object_get_data(G_OBJECT(l->data), kTaken))
            found = GTK_WIDGET(l->data);
        }
        g_list_free(all);
        return found != nullptr;
      },
      std::chrono::seconds(60));
  if (found) g_object_set_data(G_OBJECT(found), kTaken, GINT_TO_POINTER(1));
  return found;
}

// Runs the main loop until the other thread has its answer. A loaded machine under a sanitizer
// can take seconds; the answer is only taken once it is there (taking it earlier would wait on a
// loop nobody runs).
Answer wait_for_answer(std::future<Answer>& answer) {
  const bool ready = test::eventually(
      [&] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      },
      std::chrono::seconds(60));
  if (!ready) return std::unexpected(std::string("no answer within 60 s"));
  return answer.get();
}

TEST(GtkSaveDialog, TheUsersChoiceReachesTheWaitingThread) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  g_setenv("GTK_USE_PORTAL", "0", TRUE);  // GTK's own dialog, which the test can drive
  test::TempDir dir;
  shell::GtkSaveDialog dialog;

  for (bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "saved" : "cancelled");
    auto answer = std::async(std::launch::async, [&] { return dialog.choose({"dictionary.csv", "CSV", {"csv"}}); });
    GtkWidget* shown = wait_for_dialog();
    ASSERT_NE(shown, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(shown);
    gchar* suggested = gtk_file_chooser_get_current_name(chooser);
    EXPECT_STREQ(suggested, "dictionary.csv");
    g_free(suggested);
    GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
    ASSERT_NE(filter, nullptr);
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "CSV");

    gtk_file_chooser_set_current_folder(chooser, dir.path().c_str());
    gtk_file_chooser_set_current_name(chooser, "words.csv");
    gtk_dialog_response(GTK_DIALOG(shown), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    auto got = wait_for_answer(answer);
    ASSERT_TRUE(got.has_value()) << got.error();
    if (accept) EXPECT_EQ(*got, std::optional<std::filesystem::path>(dir / "words.csv"));
    else EXPECT_EQ(*got, std::nullopt);
  }
  // Asked on the main thread (the one running the loop), it refuses instead of waiting on itself.
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  EXPECT_FALSE(dialog.choose({"a.csv", "CSV", {"csv"}}).has_value());
  g_main_context_release(nullptr);
}

}  // namespace
}  // namespace orevani
