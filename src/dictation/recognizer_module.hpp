#pragma once

#include <memory>
#include <string>

#include "src/dictation/speech_recognizer.hpp"

namespace qor::dictation {

// Pocketsphinx and PulseAudio (with BLAS, LAPACK and libsndfile behind them) live in the dictation
// module, which the program loads on the first recognizer it makes, not at start.
inline constexpr const char* kDictationModule = "qor_dictation_module";
inline constexpr const char* kRecognizerEntrySymbol = "qor_make_speech_recognizer";
using RecognizerEntry = fw::Result<std::unique_ptr<SpeechRecognizer>>(const std::string& locale);

// Makes recognizers through the module, loading it on the first call; when it cannot be loaded
// every call fails with "speech recognition is not available: the dictation module could not be
// loaded: <reason>".
RecognizerFactory module_recognizer_factory();

}  // namespace qor::dictation
