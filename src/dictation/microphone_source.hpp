#pragma once

#include "src/dictation/audio_source.hpp"

namespace qor::dictation {

// The default recording device through the PulseAudio simple API; fails when this build has no
// PulseAudio or no server or device answers.
fw::Result<std::unique_ptr<AudioSource>> open_microphone();

}  // namespace qor::dictation
