/*
 * Looks up the dictation module's exported function and wraps it as a recognizer factory.
 */
#include "src/dictation/recognizer_module.hpp"

#include "framework/core/async/module_loader.hpp"

namespace qor::dictation {
namespace {

fw::Result<RecognizerEntry*> load_entry() {
  auto path = fw::module_path(kDictationModule);
  if (!path) return fw::fail(path.error());
  auto entry = fw::load_module_symbol(*path, kRecognizerEntrySymbol);
  if (!entry) return fw::fail(entry.error());
  // Nothing checks this cast at run time, so the module's function must have exactly the
  // RecognizerEntry type.
  return reinterpret_cast<RecognizerEntry*>(*entry);
}

// The module's path is fixed, so it is tried once.
const fw::Result<RecognizerEntry*>& module_entry() {
  // Concurrent first callers wait for a single load. A failure is kept as well, so later calls
  // report the same error without retrying.
  static const auto entry = load_entry();
  return entry;
}

}  // namespace

RecognizerFactory module_recognizer_factory() {
  return [](const std::string& locale) -> fw::Result<std::unique_ptr<SpeechRecognizer>> {
    const auto& entry = module_entry();
    if (!entry) {
      return fw::fail(
          "speech recognition is not available: the dictation module could not be "
          "loaded: " +
          entry.error());
    }
    return (*entry)(locale);
  };
}

}  // namespace qor::dictation
