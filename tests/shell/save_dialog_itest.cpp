#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "shell/save_dialog.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace orevani {
namespace {

using Answer = platform::SaveDialog::Answer;

// Runs the main loop until the dialog asked for is shown. A dialog answered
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

// Runs the main loop until the answer is there. A loaded machine under a sanitizer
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

// Asks for a dialog; the future holds the answer once the user has closed it.
std::future<Answer> ask(shell::GtkSaveDialog& dialog, const platform::SaveDialogRequest& request) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answer = promise->get_future();
  dialog.show(request, [promise](Answer a) { promise->set_value(std::move(a)); });
  return answer;
}

// Asked even on the thread that runs the loop, nothing waits: the dialog shows, and the user's
// choice comes back through the loop.
TEST(GtkSaveDialog, TheUsersChoiceReachesTheCaller) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  g_setenv("GTK_USE_PORTAL", "0", TRUE);  // GTK's own dialog, which the test can drive
  test::TempDir dir;
  shell::GtkSaveDialog dialog;

  for (bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "saved" : "cancelled");
    auto answer = ask(dialog, {"dictionary.csv", "CSV", {"csv"}});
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
}

TEST(GtkSaveDialog, OneDialogAtATime) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  g_setenv("GTK_USE_PORTAL", "0", TRUE);
  shell::GtkSaveDialog dialog;
  auto first = ask(dialog, {"a.csv", "CSV", {"csv"}});
  GtkWidget* shown = wait_for_dialog();
  ASSERT_NE(shown, nullptr);
  auto second = ask(dialog, {"b.csv", "CSV", {"csv"}});
  ASSERT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::ready);  // refused at once
  EXPECT_EQ(second.get(), Answer(std::unexpected(std::string(platform::SaveDialog::kAlreadyOpen))));
  EXPECT_NE(first.wait_for(std::chrono::seconds(0)), std::future_status::ready);

  gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_CANCEL);
  auto got = wait_for_answer(first);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, std::nullopt);
  // Closed, the next one shows.
  auto third = ask(dialog, {"c.csv", "CSV", {"csv"}});
  shown = wait_for_dialog();
  ASSERT_NE(shown, nullptr);
  gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_CANCEL);
  EXPECT_TRUE(wait_for_answer(third).has_value());
}

}  // namespace
}  // namespace orevani
