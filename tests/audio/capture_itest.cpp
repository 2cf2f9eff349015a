/*
 * Runs capture and playback against real sound servers instead of fakes. The main test synthesizes
 * speech, plays it into a null sink, records that sink's monitor and compares length and loudness
 * with a reference made from the same file. Others point PULSE_SERVER at a server without sources
 * or at a missing socket to see the start fail or fall back. The machine needs espeak-ng, sox,
 * paplay and pulseaudio, and a running server whose default source is the monitor of the null sink
 * orevani_null.
 */
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "audio/capture.h"
#include "audio/devices.h"
#include "audio/miniaudio_input.h"
#include "audio/sound_player.h"
#include "core/logging.h"
#include "testing/log_capture.h"
#include "testing/mock_http_server.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace orevani::audio {
namespace {

using namespace std::chrono_literals;

// Remembers when each event came (real time).
class TimedSink final : public EventSink {
 public:
  // Called by the capture while the test thread reads the list, hence the lock. Events with other
  // names are dropped but still answered with true.
  bool emit(std::string_view name, const Json& payload) override {
    std::lock_guard lock(mutex);
    if (name == "audio-level") levels.emplace_back(std::chrono::steady_clock::now(), payload.get<double>());
    return true;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return levels.size();
  }
  // Whether a level of (digital) silence came after `t`.
  bool quiet_since(std::chrono::steady_clock::time_point t) {
    std::lock_guard lock(mutex);
    for (const auto& [at, level] : levels)
      if (at > t && level < 1e-4) return true;
    return false;
  }
  // Public because the recording test walks through levels itself and must hold this lock while it
  // does.
  std::mutex mutex;
  std::vector<std::pair<std::chrono::steady_clock::time_point, double>> levels;
};

std::vector<float> read_f32(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  // The division drops trailing bytes that do not fill a float: 10 bytes give 2 values. A file
  // that cannot be opened gives an empty vector.
  std::vector<float> v(bytes.size() / sizeof(float));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
  return v;
}

// The stretch from the first to the last sample louder than `floor`.
std::pair<std::size_t, std::size_t> loud_span(const std::vector<float>& v, float floor = 0.01f) {
  // The result is half open, and quiet samples between loud ones belong to it: {0, 0.5, 0, -0.2,
  // 0} gives {1, 4}. With nothing above the floor it stays {size, 0}, so first < last has to be
  // checked before the two are subtracted.
  std::size_t first = v.size(), last = 0;
  for (std::size_t i = 0; i < v.size(); ++i)
    if (std::fabs(v[i]) > floor) {
      first = std::min(first, i);
      last = i + 1;
    }
  return {first, last};
}

double rms(const std::vector<float>& v, std::size_t from, std::size_t to) {
  // Covers [from, to) and needs from < to, since the sum is divided by the length. {0.6, -0.8}
  // gives sqrt(1.0 / 2), about 0.707. The sum is a double so that thousands of small squares do
  // not lose precision.
  double s = 0;
  for (std::size_t i = from; i < to; ++i) s += static_cast<double>(v[i]) * v[i];
  return std::sqrt(s / static_cast<double>(to - from));
}

// A second sound server of our own with no sink and no source, reached through PULSE_SERVER.
class SourcelessPulse {
 public:
  SourcelessPulse() {
    runtime_ = dir_ / "pulse";
    // The directory and the socket path must be ready before the fork, because the child and
    // ready() both use them.
    std::filesystem::create_directories(runtime_);
    socket_ = (runtime_ / "native").string();
    pid_ = fork();
    if (pid_ == 0) {
      setenv("PULSE_RUNTIME_PATH", runtime_.c_str(), 1);
      unsetenv("DBUS_SESSION_BUS_ADDRESS");  // the session's own server holds the bus name
      const std::string module = "module-native-protocol-unix socket=" + socket_;
      // With -n the server skips its default script and loads just the socket module given by -L,
      // which is why it has neither sink nor source. The idle time of -1 keeps it running while no
      // client is connected.
      execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
             "--use-pid-file=no", "--log-target=stderr", "-L", module.c_str(), static_cast<char*>(nullptr));
      // Reached only if the exec fails. _exit ends the child without running the exit handlers and
      // flushing the stdio buffers it inherited from the test process.
      _exit(127);
    }
    // Waits at most 200 times 25 ms, 5 seconds in all, and gives up silently; the test asks
    // ready() for the outcome.
    for (int i = 0; i < 200 && !std::filesystem::exists(socket_); ++i) std::this_thread::sleep_for(25ms);
  }
  ~SourcelessPulse() {
    // The test for a positive pid matters: after a failed fork pid_ is -1, and kill(-1) would
    // signal every process the user may signal. Waiting for the child ends it before dir_ is
    // destroyed.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return std::filesystem::exists(socket_); }
  std::string server() const { return "unix:" + socket_; }

 private:
  test::TempDir dir_;
  std::filesystem::path runtime_;
  std::string socket_;
  pid_t pid_ = -1;
};

TEST(PulseCapture, ServerWithoutAnySourceEndsTheStartWithNoMicrophone) {
  SourcelessPulse pulse;
  ASSERT_TRUE(pulse.ready());
  // Has to be set before the input is made, as that is when the backend is chosen.
  test::ScopedEnv server("PULSE_SERVER", pulse.server());
  std::string backend;
  auto input = make_miniaudio_input(&backend);
  ASSERT_TRUE(input.has_value()) << input.error();
  EXPECT_EQ(backend, "PulseAudio");
  EXPECT_FALSE((*input)->default_input_device().has_value());
  CaptureEnvironment env;
  env.input = *input;
  auto started = start_audio_capture(std::move(env), "unused.onnx");
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message(), "マイクが検出されません");
}

TEST(PulseCapture, WithoutASoundServerCaptureFallsBackToAlsa) {
  test::TempDir dir;
  // No socket exists at this path, so PulseAudio cannot be reached and the next backend gets its
  // turn.
  test::ScopedEnv server("PULSE_SERVER", "unix:" + (dir / "nothing-here").string());
  std::string backend;
  auto input = make_miniaudio_input(&backend);
  ASSERT_TRUE(input.has_value()) << input.error();
  EXPECT_EQ(backend, "ALSA");
  // Whatever ALSA finds here (a machine without sound cards finds nothing), asking never crashes.
  (void)(*input)->default_input_device();
}

TEST(PulseCapture, ListsTheNullSinkMonitorAsDefault) {
  auto input = make_miniaudio_input();
  ASSERT_TRUE(input.has_value()) << input.error();
  auto list = list_input_devices(**input);
  ASSERT_TRUE(list.has_value()) << list.error().message();
  // Counting to the end of the list also catches a second device marked as default, which stopping
  // at the first would miss.
  int defaults = 0;
  for (const auto& d : *list) {
    if (d.is_default) {
      ++defaults;
      EXPECT_NE(d.name.find("OrevaniNull"), std::string::npos) << d.name;
    }
  }
  EXPECT_EQ(defaults, 1);
}

TEST(PulseCapture, RecordsWhatIsPlayedIntoTheNullSink) {
  test::TempDir dir;
  const auto wav = dir / "speech.wav";
  const auto ref = dir / "speech.f32";
  ASSERT_EQ(std::system(("espeak-ng -s 150 -w '" + wav.string() +
                         "' 'Dictation test. The microphone hears what the null sink plays.'")
                            .c_str()),
            0);
  // 16 kHz mono 32-bit float is the format the capture replies with, so sample counts and RMS
  // values compare directly.
  ASSERT_EQ(std::system(("sox '" + wav.string() + "' -r 16000 -c 1 -e floating-point -b 32 -t raw '" + ref.string() + "'")
                            .c_str()),
            0);
  const auto expected = read_f32(ref);

  log::Capture logs;
  auto input = make_miniaudio_input();
  ASSERT_TRUE(input.has_value()) << input.error();
  auto sink = std::make_shared<TimedSink>();
  auto handle = start_audio_capture(CaptureEnvironment{*input, sink, real_clock(), {}}, "unused.onnx");
  ASSERT_TRUE(handle.has_value()) << handle.error().message();
  auto [stx, srx] = silence_channel();
  // Auto-stop is off, so pauses in the speech are not classified and the model path is not used.
  ASSERT_TRUE(handle->send(CaptureCommand::Start{std::move(stx), 3, false}));
  // A level event comes from a captured chunk: the sound server delivers before anything plays.
  ASSERT_TRUE(test::eventually([&] { return sink->count() > 0; })) << "no audio arrived";
  ASSERT_EQ(std::system(("paplay --device=orevani_null '" + wav.string() + "'").c_str()), 0);
  // paplay returns once the sink has played everything; a silent chunk captured after that
  // shows that the speech has come through and the capture is past it.
  const auto played = std::chrono::steady_clock::now();
  ASSERT_TRUE(test::eventually([&] { return sink->quiet_since(played); })) << "the speech never ended";
  auto [rtx, rrx] = reply_channel();
  ASSERT_TRUE(handle->send(CaptureCommand::Stop{std::move(rtx)}));
  RealClock clock;
  auto reply = rrx.recv_for(clock, 5000ms);
  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(reply->has_value()) << reply->error().text;
  const auto& got = **reply;
  EXPECT_TRUE(logs.contains("録音開始 ("));

  // The recording has silence of unknown length before and after the speech, so only the loud
  // spans are compared.
  const auto [ef, el] = loud_span(expected);
  const auto [gf, gl] = loud_span(got);
  ASSERT_LT(gf, gl) << "nothing was heard";
  const double want_len = static_cast<double>(el - ef), got_len = static_cast<double>(gl - gf);
  // Three percent of a span of 48000 samples, for example, would allow 1440 samples, or 90 ms,
  // either way.
  EXPECT_NEAR(got_len, want_len, want_len * 0.03) << "length of the heard speech";
  const double want_rms = rms(expected, ef, el), got_rms = rms(got, gf, gl);
  std::printf("heard %.0f of %.0f samples of speech, RMS %.4f of %.4f\n", got_len, want_len, got_rms, want_rms);
  EXPECT_NEAR(got_rms, want_rms, want_rms * 0.05) << "loudness of the heard speech";

  // The handle is still alive and the capture may still emit, so the list is locked for the rest
  // of the test.
  std::lock_guard lock(sink->mutex);
  ASSERT_GT(sink->levels.size(), 10u);
  for (std::size_t i = 1; i < sink->levels.size(); ++i) {
    const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(sink->levels[i].first - sink->levels[i - 1].first);
    // Levels are due at most every 50 ms. The times here are taken in the sink, slightly after the
    // capture's own, so 1 ms of jitter is allowed.
    EXPECT_GE(gap.count(), 49000) << "event " << i;
  }
  for (const auto& [t, level] : sink->levels) {
    EXPECT_GE(level, 0.0);
    EXPECT_LE(level, 1.0);
  }
}

TEST(PulsePlayback, PlaysTheBundledSoundsAndReportsAMissingFile) {
  auto player = make_miniaudio_player(real_clock());
  for (const char* name : {"start", "stop", "complete"}) {
    auto r = player->play_file(std::string(OREVANI_SOURCE_DIR) + "/resources/sounds/" + name + ".mp3");
    EXPECT_TRUE(r.has_value()) << name << ": " << r.error();
  }
  auto missing = player->play_file("/nowhere/start.mp3");
  ASSERT_FALSE(missing.has_value());
  // The error is the bare system text, without the path.
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace orevani::audio
