// Writes a Whisper model in the ggml file format with random weights (fixed seed), for tests and
// benchmarks: no real model weights are available on the build machines.
//
//   make_ggml_model --out FILE [--preset minimal|tiny] [--seed N] [--ftype f16|f32] [--sentence TEXT]
//
// --preset minimal  one encoder and one decoder layer of width 64 (a few MB; for unit tests).
// --preset tiny     the dimensions of the real "tiny" multilingual model (4+4 layers of width 384).
// --sentence TEXT   wires the decoder so that the model answers exactly TEXT for any audio and any
//                   language: token embeddings of the sentence's pieces are one-hot directions, the
//                   first decoder layer's feed-forward network maps the task token (and the
//                   no-timestamps token) to the first piece and each piece to the next, the last
//                   piece to end-of-text; every attention output and every later feed-forward output
//                   is zero, so neither the audio nor the prompt changes the path. TEXT is cut into
//                   UTF-8 characters (one token each), so it may hold at most width−3 characters
//                   (61 for minimal, 381 for tiny) and at most 200. Without --sentence the output is
//                   whatever the random weights produce: one or a
//                   few tokens, since end-of-text is made the likeliest token after the first.
//
// The file layout follows whisper.cpp's loader: magic "ggml", eleven int32 hyper-parameters, the mel
// filter bank, the vocabulary (length-prefixed strings), then tensors, each as n_dims, name length,
// type, the dimensions (innermost first), the name and the raw data.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

struct Dims {
  int32_t n_vocab = 51865;
  int32_t n_audio_ctx = 1500;
  int32_t n_audio_state = 64;
  int32_t n_audio_head = 2;
  int32_t n_audio_layer = 1;
  int32_t n_text_ctx = 448;
  int32_t n_text_state = 64;
  int32_t n_text_head = 2;
  int32_t n_text_layer = 1;
  int32_t n_mels = 80;
};

constexpr uint32_t kMagic = 0x67676d6c;
constexpr int32_t kTypeF32 = 0;
constexpr int32_t kTypeF16 = 1;
constexpr int32_t kTextTokens = 50257;  // ids below end-of-text in a multilingual vocabulary

uint16_t to_half(float f) {
  uint32_t x;
  std::memcpy(&x, &f, 4);
  const uint32_t sign = (x >> 16) & 0x8000u;
  int32_t exp = static_cast<int32_t>((x >> 23) & 0xff) - 127 + 15;
  uint32_t mant = x & 0x7fffffu;
  if (exp <= 0) {
    if (exp < -10) return static_cast<uint16_t>(sign);
    mant = (mant | 0x800000u) >> (1 - exp);
    return static_cast<uint16_t>(sign | ((mant + 0x1000u) >> 13));
  }
  if (exp >= 31) return static_cast<uint16_t>(sign | 0x7c00u);
  uint32_t h = sign | (static_cast<uint32_t>(exp) << 10) | (mant >> 13);
  if (mant & 0x1000u) ++h;  // round half up; carries into the exponent correctly
  return static_cast<uint16_t>(h);
}

class Writer {
 public:
  Writer(std::ofstream& out, bool f16, uint32_t seed) : out_(out), f16_(f16), rng_(seed) {}

  void i32(int32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void u32(uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void f32(float v) { out_.write(reinterpret_cast<const char*>(&v), 4); }

  std::vector<float> random(std::size_t n, float scale) {
    std::normal_distribution<float> dist(0.0f, scale);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng_);
    return v;
  }

  // `big` tensors use the model's weight type; the rest are always 32-bit floats.
  void tensor(const std::string& name, std::vector<int32_t> ne, const std::vector<float>& data, bool big) {
    const bool half = big && f16_;
    i32(static_cast<int32_t>(ne.size()));
    i32(static_cast<int32_t>(name.size()));
    i32(half ? kTypeF16 : kTypeF32);
    for (int32_t d : ne) i32(d);
    out_.write(name.data(), static_cast<std::streamsize>(name.size()));
    if (half) {
      std::vector<uint16_t> h(data.size());
      for (std::size_t i = 0; i < data.size(); ++i) h[i] = to_half(data[i]);
      out_.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size() * 2));
    } else {
      out_.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * 4));
    }
  }

 private:
  std::ofstream& out_;
  bool f16_;
  std::mt19937 rng_;
};

std::vector<std::string> utf8_chars(const std::string& s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    out.push_back(s.substr(i, len));
    i += len;
  }
  return out;
}

// Special token ids of a multilingual vocabulary, as whisper.cpp derives them.
struct Specials {
  int32_t eot, transcribe, no_timestamps;
};
Specials specials(const Dims& d) {
  const int32_t dt = (d.n_vocab - 51765 - 1) - 98;
  return {50257, 50358 + dt, 50362 + dt};
}

void write_block(Writer& w, const std::string& prefix, int32_t n, bool cross, bool silent_outputs,
                 const std::vector<float>* mlp0, const std::vector<float>* mlp0_bias,
                 const std::vector<float>* mlp2) {
  const float s = 1.0f / std::sqrt(static_cast<float>(n));
  const std::vector<float> ones(n, 1.0f), zeros(n, 0.0f);
  auto attn = [&](const std::string& p) {
    w.tensor(p + "_ln.weight", {n}, ones, false);
    w.tensor(p + "_ln.bias", {n}, zeros, false);
    w.tensor(p + ".query.weight", {n, n}, w.random(n * n, s), true);
    w.tensor(p + ".query.bias", {n}, zeros, false);
    w.tensor(p + ".key.weight", {n, n}, w.random(n * n, s), true);
    w.tensor(p + ".value.weight", {n, n}, w.random(n * n, s), true);
    w.tensor(p + ".value.bias", {n}, zeros, false);
    w.tensor(p + ".out.weight", {n, n}, silent_outputs ? std::vector<float>(n * n, 0.0f) : w.random(n * n, s), true);
    w.tensor(p + ".out.bias", {n}, zeros, false);
  };
  attn(prefix + ".attn");
  if (cross) attn(prefix + ".cross_attn");
  w.tensor(prefix + ".mlp_ln.weight", {n}, ones, false);
  w.tensor(prefix + ".mlp_ln.bias", {n}, zeros, false);
  w.tensor(prefix + ".mlp.0.weight", {n, 4 * n}, mlp0 ? *mlp0 : w.random(4 * n * n, s), true);
  w.tensor(prefix + ".mlp.0.bias", {4 * n}, mlp0_bias ? *mlp0_bias : std::vector<float>(4 * n, 0.0f), false);
  w.tensor(prefix + ".mlp.2.weight", {4 * n, n},
           mlp2 ? *mlp2 : silent_outputs ? std::vector<float>(4 * n * n, 0.0f) : w.random(4 * n * n, s / 2), true);
  w.tensor(prefix + ".mlp.2.bias", {n}, zeros, false);
}

int usage() {
  std::cerr << "usage: make_ggml_model --out FILE [--preset minimal|tiny] [--seed N] [--ftype f16|f32] "
               "[--sentence TEXT]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out_path, preset = "minimal", sentence;
  uint32_t seed = 1234;
  bool f16 = true, wired = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string v = argv[++i];
    if (a == "--out") out_path = v;
    else if (a == "--preset") preset = v;
    else if (a == "--seed") seed = static_cast<uint32_t>(std::stoul(v));
    else if (a == "--ftype") f16 = v != "f32";
    else if (a == "--sentence") sentence = v, wired = true;
    else return usage();
  }
  if (out_path.empty()) return usage();

  Dims d;
  if (preset == "tiny") {
    d.n_audio_state = d.n_text_state = 384;
    d.n_audio_head = d.n_text_head = 6;
    d.n_audio_layer = d.n_text_layer = 4;
  } else if (preset != "minimal") {
    return usage();
  }

  const auto pieces = utf8_chars(sentence);
  const int32_t n = d.n_text_state;
  if (wired && (pieces.empty() || static_cast<int32_t>(pieces.size()) > std::min(n - 3, 200))) {
    std::cerr << "make_ggml_model: the sentence must hold 1.." << std::min(n - 3, 200) << " characters\n";
    return 2;
  }

  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  if (!out) {
    std::cerr << "make_ggml_model: cannot write " << out_path << "\n";
    return 1;
  }
  Writer w(out, f16, seed);

  w.u32(kMagic);
  for (int32_t v : {d.n_vocab, d.n_audio_ctx, d.n_audio_state, d.n_audio_head, d.n_audio_layer, d.n_text_ctx,
                    d.n_text_state, d.n_text_head, d.n_text_layer, d.n_mels, f16 ? 1 : 0})
    w.i32(v);

  // Mel filter bank: triangular filters spread over the 201 FFT bins.
  const int32_t n_fft = 201;
  w.i32(d.n_mels);
  w.i32(n_fft);
  for (int32_t m = 0; m < d.n_mels; ++m) {
    const float centre = (m + 1) * static_cast<float>(n_fft - 1) / (d.n_mels + 1);
    const float width = static_cast<float>(n_fft) / d.n_mels + 1.0f;
    for (int32_t k = 0; k < n_fft; ++k) w.f32(std::max(0.0f, 1.0f - std::fabs(k - centre) / width) * 0.02f);
  }

  // Vocabulary: ids 0..50256 are text tokens; whisper.cpp names the special tokens after them itself.
  // Sentence pieces take ids 1000.., and each piece is written a second time at 2000.. so that the
  // text→id lookups used for suppressing tokens land on the copy, never on the wired id.
  const Specials sp = specials(d);
  std::map<int32_t, std::string> vocab;
  vocab[220] = " ";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    vocab[1000 + static_cast<int32_t>(i)] = pieces[i];
    vocab[2000 + static_cast<int32_t>(i)] = pieces[i];
  }
  w.i32(kTextTokens);
  for (int32_t id = 0; id < kTextTokens; ++id) {
    auto it = vocab.find(id);
    const std::string word = it != vocab.end() ? it->second : "t" + std::to_string(id) + " ";
    w.u32(static_cast<uint32_t>(word.size()));
    out.write(word.data(), static_cast<std::streamsize>(word.size()));
  }

  // Encoder.
  const int32_t na = d.n_audio_state;
  const float sa = 1.0f / std::sqrt(static_cast<float>(na));
  {
    std::vector<float> pe(static_cast<std::size_t>(na) * d.n_audio_ctx);
    for (int32_t p = 0; p < d.n_audio_ctx; ++p)
      for (int32_t k = 0; k < na; ++k)
        pe[static_cast<std::size_t>(p) * na + k] = std::sin(p / std::pow(10000.0f, (k & ~1) / static_cast<float>(na)) + (k & 1) * 1.5708f);
    w.tensor("encoder.positional_embedding", {na, d.n_audio_ctx}, pe, false);
  }
  w.tensor("encoder.conv1.weight", {3, d.n_mels, na}, w.random(3 * d.n_mels * na, 1.0f / std::sqrt(3.0f * d.n_mels)), true);
  w.tensor("encoder.conv1.bias", {1, na}, std::vector<float>(na, 0.0f), false);
  w.tensor("encoder.conv2.weight", {3, na, na}, w.random(3 * na * na, sa / std::sqrt(3.0f)), true);
  w.tensor("encoder.conv2.bias", {1, na}, std::vector<float>(na, 0.0f), false);
  w.tensor("encoder.ln_post.weight", {na}, std::vector<float>(na, 1.0f), false);
  w.tensor("encoder.ln_post.bias", {na}, std::vector<float>(na, 0.0f), false);
  for (int32_t l = 0; l < d.n_audio_layer; ++l)
    write_block(w, "encoder.blocks." + std::to_string(l), na, false, false, nullptr, nullptr, nullptr);

  // Decoder.
  const std::size_t vocab_rows = static_cast<std::size_t>(d.n_vocab);
  std::vector<float> te, pe, mlp0, mlp0_bias, mlp2;
  std::vector<float> ln_bias(n, 0.0f);
  if (!wired) {
    // Random, except that end-of-text owns dimension 0 and the final layer norm's bias points
    // along it: after one token the decoder stops, so a run takes one decoding pass, not a
    // 224-token loop of repetitions with every temperature fallback.
    te = w.random(vocab_rows * n, 0.5f);
    for (std::size_t id = 0; id < vocab_rows; ++id) te[id * n] = 0.0f;
    te[static_cast<std::size_t>(sp.eot) * n] = 4.0f;
    ln_bias[0] = 16.0f;
    pe = w.random(static_cast<std::size_t>(n) * d.n_text_ctx, 0.1f);
  } else {
    // Directions: 0 = the task token, 1 = no-timestamps, 2+i = piece i, 2+len = end-of-text.
    const float a = 4.0f;
    te = w.random(vocab_rows * n, 0.01f);
    pe.assign(static_cast<std::size_t>(n) * d.n_text_ctx, 0.0f);
    auto one_hot = [&](int32_t id, int32_t dim) {
      for (int32_t k = 0; k < n; ++k) te[static_cast<std::size_t>(id) * n + k] = k == dim ? a : 0.0f;
    };
    const auto len = static_cast<int32_t>(pieces.size());
    one_hot(sp.transcribe, 0);
    one_hot(sp.no_timestamps, 1);
    for (int32_t i = 0; i < len; ++i) one_hot(1000 + i, 2 + i);
    one_hot(sp.eot, 2 + len);

    // After the layer norm a one-hot input reads about sqrt(n) on its own dimension and about
    // -1/sqrt(n) elsewhere, so a hidden unit with bias -sqrt(n)/2 fires only for its source token.
    const float root = std::sqrt(static_cast<float>(n));
    const float gain = 10.0f * a / (root / 2.0f);
    mlp0.assign(static_cast<std::size_t>(4) * n * n, 0.0f);
    mlp0_bias.assign(static_cast<std::size_t>(4) * n, -root / 2.0f);
    mlp2.assign(static_cast<std::size_t>(4) * n * n, 0.0f);
    int32_t unit = 0;
    auto link = [&](int32_t from_dim, int32_t to_dim) {
      mlp0[static_cast<std::size_t>(unit) * n + from_dim] = 1.0f;
      mlp2[static_cast<std::size_t>(to_dim) * 4 * n + unit] = gain;
      ++unit;
    };
    link(0, 2);
    link(1, 2);
    for (int32_t i = 0; i < len; ++i) link(2 + i, 3 + i);
  }
  w.tensor("decoder.positional_embedding", {n, d.n_text_ctx}, pe, false);
  w.tensor("decoder.token_embedding.weight", {n, d.n_vocab}, te, true);
  w.tensor("decoder.ln.weight", {n}, std::vector<float>(n, 1.0f), false);
  w.tensor("decoder.ln.bias", {n}, ln_bias, false);
  for (int32_t l = 0; l < d.n_text_layer; ++l) {
    const bool first = l == 0;
    write_block(w, "decoder.blocks." + std::to_string(l), n, true, wired, wired && first ? &mlp0 : nullptr,
                wired && first ? &mlp0_bias : nullptr, wired && first ? &mlp2 : nullptr);
  }

  out.close();
  if (!out) {
    std::cerr << "make_ggml_model: write failed for " << out_path << "\n";
    return 1;
  }
  return 0;
}
