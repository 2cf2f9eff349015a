#pragma once

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace orevani::test {

// A warbling tone in light noise, 16 kHz mono: speech-like enough that the engines do real work.
// Callers keep their own seed and pitches so their figures stay comparable between runs.
inline std::vector<float> warbling_tone(double seconds, unsigned seed, double tone_hz, double wobble_hz) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  std::vector<float> s(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<float>(0.3f * std::sin(2 * M_PI * tone_hz * i / 16000.0) * std::sin(2 * M_PI * wobble_hz * i / 16000.0)) +
           noise(rng);
  return s;
}

}  // namespace orevani::test
