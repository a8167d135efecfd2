#pragma once

#include <filesystem>

#include "src/dictation/audio_source.hpp"

namespace qor::dictation {

// A RIFF WAVE file of 16 kHz mono 16-bit PCM, read to its end.
fw::Result<std::unique_ptr<AudioSource>> open_wav_file(const std::filesystem::path& path);

}  // namespace qor::dictation
