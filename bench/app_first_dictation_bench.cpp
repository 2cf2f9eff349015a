// Stop → history row of the first dictation after start against the next ones, with the parts the
// application runs on: run inside scripts/test-env (a private X display, D-Bus, PulseAudio whose
// default microphone is the monitor of a null sink).
//
//   scripts/test-env build/bench/app_first_dictation_bench [--app] [--runs N] [--record-ms MS]
//                                                          [--pause-ms MS] [--settle-ms MS]
//
// Every run is a fresh process. Without --app it is this program again (with --child), started as
// the executable starts: the same process preparation, `run_setup` with the real microphone
// (miniaudio on PulseAudio), the real sound player, the X11 key tap, clipboard, keyboard and
// foreground window, libsecret and libnotify, the default settings but for offline transcription
// with a generated model of Whisper Tiny's dimensions. Only the GTK windows are left out: the
// window host resolves resources from the source tree and does nothing else, and the events go to
// a sink that notes their times. With --app it is the executable itself, windows and page
// included, with a data folder of its own (the settings and the model put there first), driven by
// the toggle hotkey through XTest (xdotool); its log, read from its standard output, tells when the
// recording started and when the history row was written. A test window (paste_target) has the
// focus and receives every paste.
//
// Each process waits --settle-ms (default 2000) after its start-up, then dictates three times in a
// row as a user does: `toggle_recording` from a message worker (as the widget sends it) or the
// hotkey, speech played into the null sink while --record-ms (default 4500) pass, the same again
// to stop; the time from that stop to the history row ("transcription-complete" or the log line,
// both right after the row is written) and to the text in the test window; then --pause-ms
// (default 1500) of quiet. Reports min/median/max of the first dictation and of the warm ones
// (second and third), and the ratio of the medians.
//
// Whisper's four compute threads wait for each other at every step of the graph: on a machine
// busy with other work each of those waits costs a time slice, and a transcription takes ten to
// thirty times as long as it does alone. Figures taken there say nothing; `chrt -r 1` in front of
// scripts/test-env gives the run the processors it needs.
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/command_list.h"
#include "app/environment.h"
#include "app/setup.h"
#include "app/shutdown.h"
#include "audio/miniaudio_input.h"
#include "audio/sound_player.h"
#include "bench_database.h"
#include "commands/app_context.h"
#include "core/event_names.h"
#include "core/logging.h"
#include "core/memory.h"
#include "platform/linux/libnotify_notifier.h"
#include "platform/linux/libsecret_store.h"
#include "platform/linux/linux_process_supervisor.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_foreground_window.h"
#include "platform/linux/x11_global_shortcut.h"
#include "platform/linux/x11_key_tap.h"
#include "platform/linux/x11_keyboard.h"
#include "platform/linux/xdg_autostart.h"
#include "speech/speech.h"
#include "vad/ort_path.h"

extern "C" int blas_thread_shutdown_(void) __attribute__((weak));
extern char** environ;

using namespace orevani;
using Steady = std::chrono::steady_clock;

namespace {

const std::string kSentence = "こんにちは、今日は良い天気ですね。";
const std::string kTargetTitle = "Orevani First Dictation";

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The test window writes what it holds to its file: polled until it holds `expected`, at most 10 s.
bool text_arrives(const std::filesystem::path& file, const std::string& expected) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (read_text(file) != expected) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

// The shell without windows: every call succeeds, resources come from the source tree.
class BenchWindowHost final : public platform::WindowHost {
 public:
  TextResult<void> create_main_window() override { return {}; }
  TextResult<void> create_widget_window() override { return {}; }
  bool has_window(std::string_view) const override { return true; }
  void show_main_window() override {}
  void hide_main_window() override {}
  void hide_window(std::string_view) override {}
  TextResult<void> show_window(std::string_view) override { return {}; }
  TextResult<void> move_window(std::string_view, int, int) override { return {}; }
  TextResult<void> set_always_on_top(std::string_view) override { return {}; }
  TextResult<std::vector<platform::Monitor>> monitors() override {
    return std::vector<platform::Monitor>{{0, 0, 1280, 800, 1.0}};
  }
  TextResult<std::optional<platform::Monitor>> primary_monitor() override {
    return std::optional<platform::Monitor>(platform::Monitor{0, 0, 1280, 800, 1.0});
  }
  TextResult<void> init_tray() override { return {}; }
  TextResult<bool> set_tray_menu(const platform::Menu&, platform::MenuHandler) override { return true; }
  TextResult<void> popup_menu(std::string_view, const platform::Menu&, platform::MenuHandler) override { return {}; }
  void request_exit(int) override {}
  void set_activation_policy(platform::ActivationPolicy) override {}
  TextResult<std::filesystem::path> resource_path(std::string_view relative) override {
    return std::filesystem::path(OREVANI_SOURCE_DIR) / relative;
  }
};

// Notes the state changes and the time of each history row.
class TimingSink final : public EventSink {
 public:
  bool emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    if (event == event_names::kRecordingStateChanged && payload.is_string()) state_ = payload.get<std::string>();
    if (event == event_names::kTranscriptionComplete) {
      row_at_ = Steady::now();
      text_ = payload.is_string() ? payload.get<std::string>() : std::string();
    }
    if (event == event_names::kTranscriptionError) error_ = payload.dump();
    cv_.notify_all();
    return true;
  }
  void reset_row() {
    std::lock_guard lock(mutex_);
    row_at_.reset();
    error_.reset();
  }
  bool wait_state(const std::string& state, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return state_ == state; });
  }
  std::string state() {
    std::lock_guard lock(mutex_);
    return state_;
  }
  // The row's time and text; none on an error or after `limit`.
  std::optional<std::pair<Steady::time_point, std::string>> wait_row(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return row_at_.has_value() || error_.has_value(); });
    if (error_) std::fprintf(stderr, "transcription-error: %s\n", error_->c_str());
    if (!row_at_) return std::nullopt;
    return std::make_pair(*row_at_, text_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string state_ = "idle";
  std::optional<Steady::time_point> row_at_;
  std::optional<std::string> error_;
  std::string text_;
};

pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

void end(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// One fresh process, started as the executable starts: three dictations, printed as
// "RESULT row1 row2 row3 paste1 paste2 paste3" in milliseconds.
int child(const std::filesystem::path& model, const std::filesystem::path& speech,
          const std::filesystem::path& entry_file, int record_ms, int pause_ms, int settle_ms) {
  const auto home = std::filesystem::temp_directory_path() / ("orevani-app-first-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);

  // As the executable's entry prepares its process.
  if (blas_thread_shutdown_) blas_thread_shutdown_();
  mallopt(M_ARENA_MAX, 2);
  prepare_ort_dylib_path();

  AppContext ctx;
  ctx.config = read_environment();
  ctx.paths = std::make_shared<platform::Paths>();
  const auto data = ctx.paths->data_dir();
  if (!data) return 1;
  {
    // What the user chose before this start: offline, the tiny model, Japanese; the rest default.
    auto seeded = bench::open_bench_database(*data, {{"transcription_mode", "\"offline\""},
                                                     {"offline_model", "\"whisper-tiny\""},
                                                     {"transcription_language", "\"ja\""}});
    if (!seeded) return 1;
    const ModelDefinition* def = find_model_definition("whisper-tiny");
    const auto target = model_local_path(models_dir_for(*data), *def);
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(model, target);
  }
  ctx.runtime = std::make_shared<Runtime>();
  ctx.autostart = std::make_shared<platform::XdgAutostart>();
  ctx.secrets = std::make_shared<platform::LibsecretStore>();
  auto dispatcher = make_dispatcher(ctx);
  auto host = std::make_shared<BenchWindowHost>();
  auto events = std::make_shared<TimingSink>();
  ctx.events = events;
  ctx.window_host = host;

  if (auto logs = ctx.paths->log_dir()) log::init(*logs);
  SetupPlatform platform;
  platform.audio_input = [] { return audio::make_miniaudio_input(); };
  platform.sound_player = [](std::shared_ptr<Clock> clock) { return audio::make_miniaudio_player(std::move(clock)); };
  platform.key_tap = [](std::shared_ptr<Clock> clock) {
    return std::make_shared<platform::X11KeyTap>(std::string(), std::move(clock));
  };
  platform.global_shortcut = [] { return std::make_shared<platform::X11GlobalShortcut>(); };
  platform.output_services = [](AppContext& c) {
    c.foreground = std::make_shared<platform::X11ForegroundWindow>();
    c.clipboard = std::make_shared<platform::X11Clipboard>();
    c.keyboard = std::make_shared<platform::X11Keyboard>();
    c.notifier = std::make_shared<platform::LibnotifyNotifier>(c.runtime);
  };
  platform.processes = [] { return std::make_shared<platform::LinuxProcessSupervisor>(); };
  const std::vector<std::string> args{"orevani"};
  if (auto started = run_setup(ctx, *host, args, platform); !started) {
    std::fprintf(stderr, "start-up failed: %s\n", started.error().c_str());
    return 1;
  }
  release_free_memory();
  // The start-up's background work (the database check, the key lookup) runs on meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));

  const auto toggle = [&] {
    ctx.runtime->spawn_message([&dispatcher] {
      (void)dispatcher->invoke("toggle_recording", Json::object(), [](ipc::CommandOutput) {});
    });
  };
  std::vector<double> rows, pastes;
  std::string expected = read_text(entry_file);
  int status = 0;
  for (int i = 0; i < 3 && status == 0; ++i) {
    events->reset_row();
    toggle();
    if (!events->wait_state("recording", std::chrono::seconds(10))) {
      std::fprintf(stderr, "dictation %d: the recording did not start\n", i + 1);
      status = 1;
      break;
    }
    const pid_t voice = spawn({"paplay", speech.string()});
    std::this_thread::sleep_for(std::chrono::milliseconds(record_ms));
    if (events->state() != "recording") {
      std::fprintf(stderr, "dictation %d: the recording stopped on its own\n", i + 1);
      end(voice);
      status = 1;
      break;
    }
    const auto t0 = Steady::now();
    toggle();
    const auto row = events->wait_row(std::chrono::seconds(60));
    end(voice);
    if (!row || row->second != kSentence) {
      std::fprintf(stderr, "dictation %d: no history row with the sentence (%s)\n", i + 1,
                   row ? row->second.c_str() : "none");
      status = 1;
      break;
    }
    rows.push_back(std::chrono::duration<double, std::milli>(row->first - t0).count());
    expected += kSentence;
    if (!text_arrives(entry_file, expected)) {
      std::fprintf(stderr, "dictation %d: the text did not arrive in the test window\n", i + 1);
      status = 1;
      break;
    }
    pastes.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
    if (!events->wait_state("idle", std::chrono::seconds(10))) {
      std::fprintf(stderr, "dictation %d: no return to idle\n", i + 1);
      status = 1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  }
  if (status == 0) {
    std::printf("RESULT %.3f %.3f %.3f %.3f %.3f %.3f\n", rows[0], rows[1], rows[2], pastes[0], pastes[1], pastes[2]);
    std::fflush(stdout);
  }
  on_exit(ctx);
  log::detach_all();
  std::filesystem::remove_all(home);
  return status;
}


// The executable itself, once per run: started with its own data folder (the settings and the
// model put there first), driven by the toggle hotkey through XTest (xdotool), its log read from
// its standard output. The row's time is when the log line written right after the row arrives.
class AppLog {
 public:
  explicit AppLog(int fd) : reader_([this, fd] { read(fd); }) {}
  ~AppLog() { reader_.join(); }
  // Waits for the n-th line holding `needle`; its arrival time, or none after `limit`.
  std::optional<Steady::time_point> wait(const std::string& needle, std::size_t n, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return count(needle) >= n || closed_; });
    std::size_t seen = 0;
    for (const auto& [at, line] : lines_)
      if (line.find(needle) != std::string::npos && ++seen == n) return at;
    return std::nullopt;
  }

 private:
  std::size_t count(const std::string& needle) const {
    std::size_t c = 0;
    for (const auto& l : lines_) c += l.second.find(needle) != std::string::npos;
    return c;
  }
  void read(int fd) {
    FILE* in = fdopen(fd, "r");
    char buf[16384];
    while (in && std::fgets(buf, sizeof buf, in)) {
      const auto at = Steady::now();
      if (std::strncmp(buf, "PHASE ", 6) == 0) std::fputs(buf, stderr);
      std::lock_guard lock(mutex_);
      lines_.emplace_back(at, buf);
      cv_.notify_all();
    }
    if (in) std::fclose(in);
    std::lock_guard lock(mutex_);
    closed_ = true;
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<Steady::time_point, std::string>> lines_;
  bool closed_ = false;
  std::thread reader_;
};

bool run_quietly(std::vector<std::string> args) {
  const pid_t pid = spawn(std::move(args));
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int app_child(const std::filesystem::path& model, const std::filesystem::path& speech,
              const std::filesystem::path& entry_file, int record_ms, int pause_ms, int settle_ms) {
  const auto home = std::filesystem::temp_directory_path() / ("orevani-app-first-" + std::to_string(getpid()));
  std::vector<std::string> env_vars;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.starts_with("HOME=") || v.starts_with("XDG_DATA_HOME=") || v.starts_with("XDG_CONFIG_HOME=") ||
        v.starts_with("XDG_CACHE_HOME="))
      continue;
    env_vars.push_back(v);
  }
  for (const char* d : {"home", "data", "config", "cache"}) std::filesystem::create_directories(home / d);
  env_vars.push_back("HOME=" + (home / "home").string());
  env_vars.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env_vars.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  env_vars.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  const auto data = home / "data" / "com.Orevani.app";
  {
    auto seeded = bench::open_bench_database(data, {{"transcription_mode", "\"offline\""},
                                                    {"offline_model", "\"whisper-tiny\""},
                                                    {"transcription_language", "\"ja\""}});
    if (!seeded) return 1;
    const auto target = model_local_path(models_dir_for(data), *find_model_definition("whisper-tiny"));
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(model, target);
  }
  std::vector<char*> envp;
  for (auto& v : env_vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string exe = OREVANI_APP_EXECUTABLE;
  char* argv[] = {exe.data(), nullptr};
  pid_t app = -1;
  const int spawned = posix_spawn(&app, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) return 1;
  int status = 0;
  {
    AppLog log(out[0]);
    const auto stop_app = [&] {
      kill(app, SIGTERM);
      for (int i = 0; i < 500 && waitpid(app, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      kill(app, SIGKILL);
      waitpid(app, nullptr, 0);
    };
    if (!log.wait("Orevani の初期化が完了しました", 1, std::chrono::seconds(60))) {
      std::fprintf(stderr, "the application did not start\n");
      stop_app();
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
    // The test window has the focus, as the window a user dictates into.
    (void)run_quietly({"xdotool", "search", "--name", "^" + kTargetTitle + "$", "windowactivate", "--sync"});
    std::vector<double> rows, pastes;
    std::string expected = read_text(entry_file);
    const auto hotkey = [] { return run_quietly({"xdotool", "key", "ctrl+shift+space"}); };
    for (int i = 0; i < 3 && status == 0; ++i) {
      if (!hotkey() || !log.wait("状態遷移: Idle → Recording", static_cast<std::size_t>(i + 1), std::chrono::seconds(10))) {
        std::fprintf(stderr, "dictation %d: the recording did not start\n", i + 1);
        status = 1;
        break;
      }
      const pid_t voice = spawn({"paplay", speech.string()});
      std::this_thread::sleep_for(std::chrono::milliseconds(record_ms));
      if (!hotkey()) status = 1;
      const auto t0 = Steady::now();
      const auto row = log.wait("履歴に保存しました", static_cast<std::size_t>(i + 1), std::chrono::seconds(60));
      end(voice);
      if (!row) {
        std::fprintf(stderr, "dictation %d: no history row\n", i + 1);
        status = 1;
        break;
      }
      rows.push_back(std::chrono::duration<double, std::milli>(*row - t0).count());
      expected += kSentence;
      if (!text_arrives(entry_file, expected)) {
        std::fprintf(stderr, "dictation %d: the text did not arrive in the test window\n", i + 1);
        status = 1;
        break;
      }
      pastes.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    if (status == 0) {
      std::printf("RESULT %.3f %.3f %.3f %.3f %.3f %.3f\n", rows[0], rows[1], rows[2], pastes[0], pastes[1],
                  pastes[2]);
      std::fflush(stdout);
    }
    stop_app();
  }
  std::filesystem::remove_all(home);
  return status;
}

struct Stats {
  double min, median, max;
};
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {v.front(), median, v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  int record_ms = 4500;
  int pause_ms = 1500;
  int settle_ms = 2000;
  bool app = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--child" || a == "--app-child") && i + 6 < argc)
      return (a == "--child" ? child : app_child)(argv[i + 1], argv[i + 2], argv[i + 3], std::atoi(argv[i + 4]),
                                                 std::atoi(argv[i + 5]), std::atoi(argv[i + 6]));
    if (a == "--app") app = true;
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--record-ms" && i + 1 < argc) record_ms = std::max(1000, std::atoi(argv[++i]));
    else if (a == "--pause-ms" && i + 1 < argc) pause_ms = std::max(0, std::atoi(argv[++i]));
    else if (a == "--settle-ms" && i + 1 < argc) settle_ms = std::max(0, std::atoi(argv[++i]));
  }
  if (!std::getenv("DISPLAY") || !std::getenv("PULSE_RUNTIME_PATH")) {
    std::fprintf(stderr, "needs an X display and the null-sink microphone: run it inside scripts/test-env\n");
    return 2;
  }

  const auto dir = std::filesystem::temp_directory_path() / ("orevani-app-first-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto model = dir / "ggml-tiny.bin";
  const std::string make = std::string(OREVANI_BENCH_BINARY_DIR) + "/tools/make_ggml_model --preset tiny --out '" +
                           model.string() + "' --sentence '" + kSentence + "'";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "model tool failed\n");
    return 1;
  }
  // Speech for the microphone, longer than any recording: the voice detector hears a speaker
  // and the silence auto-stop stays quiet.
  const auto speech = dir / "speech.wav";
  const std::string say = "espeak-ng -s 130 -w '" + speech.string() +
                          "' 'This is the benchmark speaking into the microphone, one sentence after another, for as "
                          "long as the recording lasts, and a little longer.'";
  if (std::system(say.c_str()) != 0) {
    std::fprintf(stderr, "espeak-ng failed\n");
    return 1;
  }

  const auto entry_file = dir / "entry.txt";
  const pid_t target = spawn({OREVANI_PASTE_TARGET, kTargetTitle, entry_file.string()});
  if (target <= 0) {
    std::fprintf(stderr, "cannot start the test window\n");
    return 1;
  }
  {
    platform::X11ForegroundWindow fg;
    for (int i = 0; i < 1000 && fg.window_title() != kTargetTitle; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fg.window_title() != kTargetTitle) {
      std::fprintf(stderr, "the test window did not get the focus\n");
      end(target);
      return 1;
    }
  }

  std::printf("first dictation after start vs the next ones, the application's parts on X11 and PulseAudio:\n"
              "Whisper Tiny dimensions, recording %d ms, pause %d ms, %d fresh processes\n",
              record_ms, pause_ms, runs);
  std::fflush(stdout);
  std::vector<double> first_row, warm_row, first_paste, warm_paste;
  int status = 0;
  for (int r = 0; r < runs; ++r) {
    const std::string cmd = "'" + std::string(argv[0]) + "' " + (app ? "--app-child" : "--child") + " '" + model.string() + "' '" + speech.string() +
                            "' '" + entry_file.string() + "' " + std::to_string(record_ms) + " " +
                            std::to_string(pause_ms) + " " + std::to_string(settle_ms);
    FILE* pipe = popen(cmd.c_str(), "r");
    double v[6] = {-1, -1, -1, -1, -1, -1};
    bool got = false;
    char line[8192];
    while (pipe && std::fgets(line, sizeof line, pipe)) {
      if (std::strncmp(line, "RESULT ", 7) == 0)
        got = std::sscanf(line + 7, "%lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6;
    }
    const int rc = pipe ? pclose(pipe) : -1;
    if (!got || rc != 0) {
      std::fprintf(stderr, "run %d failed\n", r + 1);
      status = 1;
      break;
    }
    std::printf("run %d: stop -> row %7.1f %7.1f %7.1f ms   stop -> text in window %7.1f %7.1f %7.1f ms\n", r + 1,
                v[0], v[1], v[2], v[3], v[4], v[5]);
    std::fflush(stdout);
    first_row.push_back(v[0]);
    warm_row.insert(warm_row.end(), {v[1], v[2]});
    first_paste.push_back(v[3]);
    warm_paste.insert(warm_paste.end(), {v[4], v[5]});
  }
  end(target);
  std::filesystem::remove_all(dir);
  if (status != 0) return status;

  const auto report = [](const char* what, const std::vector<double>& first, const std::vector<double>& warm) {
    const Stats f = stats(first), w = stats(warm);
    std::printf("%s first: min %7.1f  median %7.1f  max %7.1f ms\n", what, f.min, f.median, f.max);
    std::printf("%s warm:  min %7.1f  median %7.1f  max %7.1f ms\n", what, w.min, w.median, w.max);
    std::printf("%s first / warm (medians): %.2f\n", what, f.median / w.median);
    return f.median / w.median;
  };
  const double ratio = report("stop -> history row   ", first_row, warm_row);
  report("stop -> text in window", first_paste, warm_paste);
  std::printf("goal: first / warm of stop -> history row at most 1.25: %s\n", ratio <= 1.25 ? "met" : "not met");
  return 0;
}
