// The dictation module's entry: pocketsphinx on the microphone.
#include <type_traits>

#include "src/dictation/pocketsphinx_recognizer.hpp"
#include "src/dictation/recognizer_module.hpp"

// C linkage keeps the name unmangled, so a lookup by kRecognizerEntrySymbol finds it.
extern "C" __attribute__((visibility("default")))
qor::fw::Result<std::unique_ptr<qor::dictation::SpeechRecognizer>>
qor_make_speech_recognizer(const std::string& locale) {
  return qor::dictation::make_pocketsphinx_recognizer(locale);
}

// The loader casts the symbol unchecked, so a changed signature has to fail here.
static_assert(
    std::is_same_v<decltype(qor_make_speech_recognizer), qor::dictation::RecognizerEntry>);
