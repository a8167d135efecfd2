#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "framework/core/base/result.hpp"

namespace qor::dictation {

// 16 kHz mono signed 16-bit samples, read in blocks.
class AudioSource {
 public:
  static constexpr int kSampleRate = 16000;

  virtual ~AudioSource() = default;
  // Fills part of `samples`, blocking until some are there; 0 means the audio has ended.
  virtual fw::Result<std::size_t> read(std::span<std::int16_t> samples) = 0;
};

using AudioSourceOpener = std::function<fw::Result<std::unique_ptr<AudioSource>>()>;

}  // namespace qor::dictation
