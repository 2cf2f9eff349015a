#include "vad/silero.h"

#include <glib.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "vad/ort.h"

namespace orevani::vad {

namespace {
constexpr int kGraphOptimisationLevel = 3;
constexpr std::int64_t kStateShape[] = {2, 1, 64};

// Owns the values a run needs and releases them whatever happens.
struct Values {
  explicit Values(const ort::Api& a) : api(a) {}
  ~Values() {
    for (auto* v : items)
      if (v) api.ReleaseValue(v);
  }
  const ort::Api& api;
  std::vector<ort::OrtValue*> items;
};
}  // namespace

struct SileroDetector::Session {
  const ort::Runtime* rt = nullptr;
  ort::OrtSession* session = nullptr;
  ~Session() {
    if (session) rt->api.ReleaseSession(session);
  }
};

SileroDetector::SileroDetector(std::unique_ptr<Session> s) : session_(std::move(s)) {}
SileroDetector::~SileroDetector() = default;

TextResult<std::unique_ptr<SileroDetector>> load_silero_vad(const std::string& path) {
  if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr))
    return std::unexpected(std::string("VADモデルパスがUTF-8に変換できません"));
  auto fail = [](const std::string& why) {
    return std::unexpected("Silero VADモデルの読み込みに失敗: " + why);
  };
  auto rt = ort::runtime();
  if (!rt) return fail(rt.error());
  const ort::Api& api = (*rt)->api;

  ort::OrtSessionOptions* opts = nullptr;
  if (auto e = api.take_error(api.CreateSessionOptions(&opts)); !e.empty()) return fail(e);
  std::string error = api.take_error(api.SetSessionGraphOptimizationLevel(opts, kGraphOptimisationLevel));
  if (error.empty()) error = api.take_error(api.SetIntraOpNumThreads(opts, 1));
  if (error.empty()) error = api.take_error(api.SetInterOpNumThreads(opts, 1));
  struct stat st{};
  if (error.empty() && ::stat(path.c_str(), &st) != 0) error = fmt::format("File at `{}` does not exist", path);
  auto session = std::make_unique<SileroDetector::Session>();
  session->rt = *rt;
  if (error.empty()) error = api.take_error(api.CreateSession((*rt)->env, path.c_str(), opts, &session->session));
  api.ReleaseSessionOptions(opts);
  if (!error.empty()) return fail(error);
  return std::unique_ptr<SileroDetector>(new SileroDetector(std::move(session)));
}

TextResult<float> SileroDetector::infer(std::span<const float> frame) {
  const ort::Runtime& rt = *session_->rt;
  const ort::Api& api = rt.api;
  std::copy(frame.begin(), frame.end(), input_.begin());
  // The runtime reads the states while it writes the new ones elsewhere; copies keep ours intact
  // when the run fails.
  std::array<float, 128> h = h_;
  std::array<float, 128> c = c_;
  std::int64_t sr = sample_rate_;

  Values in(api);
  in.items.assign(4, nullptr);
  const std::int64_t input_shape[] = {1, static_cast<std::int64_t>(kFrameSamples)};
  const std::int64_t sr_shape[] = {1};
  std::string e =
      api.take_error(api.CreateTensorWithDataAsOrtValue(rt.cpu, input_.data(), sizeof(input_), input_shape, 2,
                                                        ort::kFloat, &in.items[0]));
  if (e.empty())
    e = api.take_error(api.CreateTensorWithDataAsOrtValue(rt.cpu, &sr, sizeof(sr), sr_shape, 1, ort::kInt64, &in.items[1]));
  if (e.empty())
    e = api.take_error(
        api.CreateTensorWithDataAsOrtValue(rt.cpu, h.data(), sizeof(h), kStateShape, 3, ort::kFloat, &in.items[2]));
  if (e.empty())
    e = api.take_error(
        api.CreateTensorWithDataAsOrtValue(rt.cpu, c.data(), sizeof(c), kStateShape, 3, ort::kFloat, &in.items[3]));
  if (!e.empty()) return std::unexpected(e);

  static const char* const kInputs[] = {"input", "sr", "h", "c"};
  static const char* const kOutputs[] = {"output", "hn", "cn"};
  Values out(api);
  out.items.assign(3, nullptr);
  e = api.take_error(api.Run(session_->session, nullptr, kInputs, in.items.data(), 4, kOutputs, 3, out.items.data()));
  if (!e.empty()) return std::unexpected(e);

  // Each output must be a float tensor of the expected size.
  auto read = [&](std::size_t i, std::size_t want, bool at_least) -> TextResult<const float*> {
    ort::OrtValue* v = out.items[i];
    if (!v) return std::unexpected(fmt::format("output `{}` is missing", kOutputs[i]));
    int is_tensor = 0;
    if (auto err = api.take_error(api.IsTensor(v, &is_tensor)); !err.empty()) return std::unexpected(err);
    if (!is_tensor) return std::unexpected(fmt::format("output `{}` is not a tensor", kOutputs[i]));
    ort::OrtTensorTypeAndShapeInfo* info = nullptr;
    if (auto err = api.take_error(api.GetTensorTypeAndShape(v, &info)); !err.empty()) return std::unexpected(err);
    int type = 0;
    std::size_t count = 0;
    std::string err = api.take_error(api.GetTensorElementType(info, &type));
    if (err.empty()) err = api.take_error(api.GetTensorShapeElementCount(info, &count));
    api.ReleaseTensorTypeAndShapeInfo(info);
    if (!err.empty()) return std::unexpected(err);
    if (type != ort::kFloat) return std::unexpected(fmt::format("output `{}` is not a float tensor", kOutputs[i]));
    if (at_least ? count < want : count != want)
      return std::unexpected(fmt::format("output `{}` holds {} values, expected {}", kOutputs[i], count, want));
    void* data = nullptr;
    if (auto er = api.take_error(api.GetTensorMutableData(v, &data)); !er.empty()) return std::unexpected(er);
    return static_cast<const float*>(data);
  };
  auto prob = read(0, 1, true);
  if (!prob) return std::unexpected(prob.error());
  auto hn = read(1, 128, false);
  if (!hn) return std::unexpected(hn.error());
  auto cn = read(2, 128, false);
  if (!cn) return std::unexpected(cn.error());
  std::copy(*hn, *hn + 128, h_.begin());
  std::copy(*cn, *cn + 128, c_.begin());
  return (*prob)[0];
}

TextResult<bool> SileroDetector::compute(std::span<const float> frame) {
  if (frame.size() != kFrameSamples)
    return std::unexpected(fmt::format("フレームサイズが不正です: expected {}, got {}", kFrameSamples, frame.size()));
  auto p = infer(frame);
  if (!p) return std::unexpected("VAD推論エラー: " + p.error());
  last_probability_ = *p;
  return hysteresis_.update(*p);
}

void SileroDetector::reset() {
  h_.fill(0.0f);
  c_.fill(0.0f);
  hysteresis_.reset();
}

}  // namespace orevani::vad
