/*
 * Holds the program's current recognizer factory in one mutex-guarded slot and makes recognizers
 * through whichever factory is set when asked.
 */
#include <mutex>

#include "src/dictation/speech_recognizer.hpp"

#ifdef QOR_DICTATION_WITH_POCKETSPHINX
#include "src/dictation/recognizer_module.hpp"
#endif

namespace qor::dictation {
namespace {

struct FactorySlot {
  std::mutex mutex;
  RecognizerFactory factory = default_recognizer_factory();
};

FactorySlot& factory_slot() {
  static FactorySlot slot;
  return slot;
}

}  // namespace

RecognizerFactory default_recognizer_factory() {
#ifdef QOR_DICTATION_WITH_POCKETSPHINX
  return module_recognizer_factory();
#else
  return [](const std::string&) -> fw::Result<std::unique_ptr<SpeechRecognizer>> {
    return fw::fail("speech recognition is not available in this build");
  };
#endif
}

// Affects later calls only. The factory must not be empty, since calling an empty std::function
// throws.
void set_recognizer_factory(RecognizerFactory factory) {
  auto& slot = factory_slot();
  std::lock_guard lock(slot.mutex);
  slot.factory = std::move(factory);
}

fw::Result<std::unique_ptr<SpeechRecognizer>> make_speech_recognizer(const std::string& locale) {
  RecognizerFactory factory;
  {
    auto& slot = factory_slot();
    std::lock_guard lock(slot.mutex);
    // Copied so that the call below runs without the lock: a slow factory blocks nobody, and one
    // that sets the factory does not deadlock.
    factory = slot.factory;
  }
  return factory(locale);
}

}  // namespace qor::dictation
