// Races of our own code that run through GLib, GObject, GIO and GTK: our callback, called by
// the library, writes a value that another thread of ours writes too, with nothing between them.
// Under ThreadSanitizer with the project's suppressions each one must still be reported (the
// library sits in one of the two stacks, and a suppression by library name would hide it); the
// "none" case does the same work with the writes ordered and must stay clean, so the library
// internals it goes through are covered by the suppressions.
//
// Usage: callback_race glib|gobject|gio|gtk|none

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include <gio/gio.h>
#include <glib-object.h>
#include <gtk/gtk.h>

// The value both sides write (seen from outside, so the writes stay).
extern int shared_value;
int shared_value = 0;

namespace {

// Orders the two writes in real time only: relaxed atomics give ThreadSanitizer no
// happens-before edge, so the writes stay unordered for it.
std::atomic<bool> callback_wrote{false};
// The "none" case orders them for real.
std::mutex order;
bool ordered = false;

[[gnu::noinline]] void write_in_callback() {
  if (ordered) {
    std::lock_guard lock(order);
    shared_value = 1;
  } else {
    shared_value = 1;
  }
  callback_wrote.store(true, std::memory_order_relaxed);
}

// Waits (at most ten seconds) until the callback has written, then writes too.
[[gnu::noinline]] bool write_after_the_callback() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!callback_wrote.load(std::memory_order_relaxed)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  if (ordered) {
    std::lock_guard lock(order);
    shared_value = 2;
  } else {
    shared_value = 2;
  }
  return true;
}

// Called from the main loop's dispatch (GLib).
gboolean on_idle(gpointer loop) {
  write_in_callback();
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

bool through_main_loop() {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GSource* idle = g_idle_source_new();
  g_source_set_callback(idle, on_idle, loop, nullptr);
  g_source_attach(idle, context);
  g_source_unref(idle);
  bool wrote = false;
  std::thread other([&] { wrote = write_after_the_callback(); });
  g_main_loop_run(loop);
  other.join();
  g_main_loop_unref(loop);
  g_main_context_unref(context);
  return wrote;
}

// Called from a signal emission's marshaller (GObject).
void on_notify(GObject*, GParamSpec*, gpointer) { write_in_callback(); }

bool through_signal() {
  bool wrote = false;
  std::thread other([&] { wrote = write_after_the_callback(); });
  GObject* object = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
  GParamSpec* level_property = g_param_spec_int("level", nullptr, nullptr, 0, 10, 0, G_PARAM_READWRITE);
  g_signal_connect(object, "notify", G_CALLBACK(on_notify), nullptr);
  g_signal_emit_by_name(object, "notify", level_property);
  other.join();
  g_param_spec_unref(level_property);
  g_object_unref(object);
  return wrote;
}

// Called on GIO's worker thread, which GLib's thread pool started.
void in_task_thread(GTask* task, gpointer, gpointer, GCancellable*) {
  write_in_callback();
  g_task_return_boolean(task, TRUE);
}

bool through_task_thread() {
  bool wrote = false;
  std::thread other([&] { wrote = write_after_the_callback(); });
  GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
  g_task_run_in_thread_sync(task, in_task_thread);
  other.join();
  g_object_unref(task);
  return wrote;
}

// Called by GTK's tree model walk (no display needed).
gboolean on_row(GtkTreeModel*, GtkTreePath*, GtkTreeIter*, gpointer) {
  write_in_callback();
  return TRUE;
}

bool through_gtk() {
  GtkListStore* store = gtk_list_store_new(1, G_TYPE_INT);
  gtk_list_store_insert_with_values(store, nullptr, -1, 0, 7, -1);
  bool wrote = false;
  std::thread other([&] { wrote = write_after_the_callback(); });
  gtk_tree_model_foreach(GTK_TREE_MODEL(store), on_row, nullptr);
  other.join();
  g_object_unref(store);
  return wrote;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view which = argc > 1 ? argv[1] : "";
  bool wrote = false;
  if (which == "none") {
    ordered = true;
    wrote = through_main_loop();
    for (auto* step : {through_signal, through_task_thread, through_gtk}) {
      callback_wrote = false;
      wrote = step() && wrote;
    }
  } else if (which == "glib") {
    wrote = through_main_loop();
  } else if (which == "gobject") {
    wrote = through_signal();
  } else if (which == "gio") {
    wrote = through_task_thread();
  } else if (which == "gtk") {
    wrote = through_gtk();
  } else {
    std::fprintf(stderr, "usage: %s glib|gobject|gio|gtk|none\n", argv[0]);
    return 2;
  }
  if (!wrote) {
    std::fprintf(stderr, "the callback never ran\n");
    return 3;
  }
  return shared_value == 2 ? 0 : 4;
}
