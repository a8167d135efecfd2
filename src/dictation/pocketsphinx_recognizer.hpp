#pragma once

#include <filesystem>
#include <string>

#include "src/dictation/audio_source.hpp"
#include "src/dictation/speech_recognizer.hpp"

namespace qor::dictation {

struct PocketsphinxOptions {
  // Debian's pocketsphinx-en-us: acoustic model "en-us", "en-us.lm.bin", "cmudict-en-us.dict".
  std::filesystem::path model_dir = "/usr/share/pocketsphinx/model/en-us";
  // A JSGF grammar in place of the dictation language model, for fixed phrases.
  std::string jsgf_grammar;
  AudioSourceOpener open_audio;  // the microphone when unset
};

// Recognises US English only (the one model installed); the empty tag means it too.
fw::Result<std::unique_ptr<SpeechRecognizer>> make_pocketsphinx_recognizer(
    const std::string& locale, PocketsphinxOptions options = {});

}  // namespace qor::dictation
