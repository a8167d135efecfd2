/*
 * Sends synthesised speech through the dictation plugin and a Pocketsphinx recognizer, then checks
 * the events that come out. A phrase is spoken by espeak-ng, converted by sox and served as the
 * recognizer's audio, with the first read held back until the start event. The spoken tests skip
 * when the model or either program is missing. Others check how a recognizer is refused and when
 * dictation reports itself available. Tests that install a recognizer factory of their own put the
 * default one back afterwards. Without Pocketsphinx in the build, a skipped test and one
 * availability check remain.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "src/dictation/dictation_payloads.hpp"
#include "src/dictation/dictation_session.hpp"
#include "src/dictation/wav_file_source.hpp"
#include "tests/unit/dictation/dictation_test_app.hpp"

#ifdef QOR_DICTATION_WITH_POCKETSPHINX
#include "src/dictation/pocketsphinx_recognizer.hpp"
#endif

namespace qor::dictation::testing {
namespace {

#ifdef QOR_DICTATION_WITH_POCKETSPHINX

// The exact-match test speaks these three phrases, so a change here must be made in its list as
// well.
constexpr const char* kGrammar =
    "#JSGF V1.0;\ngrammar phrases;\npublic <phrase> = open the door | good morning | "
    "turn on the light;\n";

bool program_on_path(const std::string& name) {
  // The name goes into the shell command unquoted, so pass plain program names only. `command -v`
  // exits with 0 when the shell finds the program.
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Holds the first read until the session is stored, so a short file cannot end before it.
class GatedSource final : public AudioSource {
 public:
  GatedSource(std::unique_ptr<AudioSource> inner, std::shared_future<void> gate)
      : inner_(std::move(inner)), gate_(std::move(gate)) {}
  fw::Result<std::size_t> read(std::span<std::int16_t> samples) override {
    // Bounded, so a start event that never comes delays the reading thread by 30 s instead of
    // hanging it. Once the gate is open, later reads pass without waiting.
    gate_.wait_for(kWait);
    return inner_->read(samples);
  }

 private:
  std::unique_ptr<AudioSource> inner_;
  std::shared_future<void> gate_;
};

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "qor-dictation-XXXXXX");
    path = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    // The overload with an error code does not throw on a failed removal, which would end the
    // program from a destructor.
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

TEST(PocketsphinxRecognizer, RefusesOtherLanguagesAndMissingModels) {
  struct Case {
    const char* locale;
    std::filesystem::path model_dir;
    const char* error_start;
  };
  // The German case expects the language error whether or not the default model is installed, so
  // the language has to be checked before the model folder. Only the start of each message is
  // compared, as the second goes on with a path inside the folder.
  const Case cases[] = {
      {"de-DE", PocketsphinxOptions{}.model_dir, "speech recognition is not available for de-DE"},
      {"en-US", "/nonexistent/model", "speech model not installed: /nonexistent/model/"},
  };
  for (const auto& c : cases) {
    PocketsphinxOptions options;
    options.model_dir = c.model_dir;
    auto made = make_pocketsphinx_recognizer(c.locale, options);
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().starts_with(c.error_start)) << made.error();
  }
}

// Speaks `phrase` into a 16 kHz mono WAVE with silence around it and runs one dictation session
// over it through the plugin; answers the events seen up to "dictation://end".
std::vector<SeenEvent> dictate_spoken_phrase(const std::string& phrase,
                                             const std::string& grammar) {
  // Declared before the application, so it is destroyed after it and the audio file outlasts the
  // session.
  TempDir dir;
  const auto spoken = dir.path / "spoken.wav";
  const auto speech = dir.path / "speech.wav";
  // The phrase stands in single quotes in the shell command, so it must not contain an apostrophe.
  EXPECT_EQ(std::system(("espeak-ng -s 140 -w '" + spoken.string() + "' '" + phrase + "'").c_str()),
            0);
  // Pocketsphinx wants 16 kHz mono; silence around the phrase ends the utterance. Without dither
  // (-D, -R) the file is the same on every run, and so is what is recognised.
  EXPECT_EQ(
      std::system(("sox -R -D '" + spoken.string() + "' -r 16000 -c 1 -b 16 -e signed-integer '" +
                   speech.string() + "' pad 0.5 1.5")
                      .c_str()),
      0);

  DictationApp app;
  auto started = std::make_shared<std::promise<void>>();
  // A shared future can be copied, so the factory, the audio opener and the source can each hold
  // the same gate.
  std::shared_future<void> gate = started->get_future().share();
  // A promise can be set only once, so this application may run just one session: a second start
  // event would make `set_value` throw.
  app.handle.listen(kStartEvent, [started](const fw::JsonValue&) { started->set_value(); });
  set_recognizer_factory([speech, gate, grammar](const std::string& locale) {
    PocketsphinxOptions options;
    options.jsgf_grammar = grammar;
    options.open_audio = [speech, gate]() -> fw::Result<std::unique_ptr<AudioSource>> {
      auto file = open_wav_file(speech);
      if (!file) return fw::fail(file.error());
      return std::unique_ptr<AudioSource>(std::make_unique<GatedSource>(std::move(*file), gate));
    };
    return make_pocketsphinx_recognizer(locale, options);
  });

  EXPECT_EQ(app.call("dictation_start"), "null");
  // The whole recording has to be decoded first, so this wait gets 120 s rather than the usual 30
  // s.
  const bool ended = app.wait_for_event(kEndEvent, std::chrono::seconds(120));
  // Restored on the timeout path as well, so later tests do not inherit a factory bound to this
  // recording.
  set_recognizer_factory(default_recognizer_factory());
  EXPECT_TRUE(ended);
  return app.events();
}

// Skipping in `SetUp` also keeps the test body from running, so the bodies can rely on the model
// and both programs.
class PocketsphinxAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(PocketsphinxOptions{}.model_dir)) {
      GTEST_SKIP() << "pocketsphinx-en-us model not installed";
    }
    if (!program_on_path("espeak-ng") || !program_on_path("sox")) {
      GTEST_SKIP() << "espeak-ng and sox are needed to make the speech";
    }
  }
};

bool has_error(const std::vector<SeenEvent>& events) {
  return std::any_of(events.begin(), events.end(),
                     [](const SeenEvent& e) { return e.first == kErrorEvent; });
}

TEST_F(PocketsphinxAudio, GrammarRecognisesTheSpokenPhraseExactly) {
  for (const std::string phrase : {"open the door", "good morning", "turn on the light"}) {
    const auto events = dictate_spoken_phrase(phrase, kGrammar);
    // Start, one result and end make three; partial results may add more. As an assertion it also
    // protects `front()` and `back()` from an empty list.
    ASSERT_GE(events.size(), 3u) << phrase;
    EXPECT_EQ(events.front(), (SeenEvent{kStartEvent, "null"}));
    EXPECT_EQ(events.back(), (SeenEvent{kEndEvent, "null"}));
    // Built with the plugin's own serializer and compared as a name and payload pair, so a partial
    // with the same text does not add to the count.
    const SeenEvent result{kResultEvent, serialize_dictation_text(phrase)};
    EXPECT_EQ(std::count(events.begin(), events.end(), result), 1)
        << ::testing::PrintToString(events);
    EXPECT_FALSE(has_error(events));
  }
}

// With an empty grammar the recognised words are not fixed in advance, so the test asks only for
// one result whose text is not empty.
TEST_F(PocketsphinxAudio, LanguageModelDictationGivesSomeText) {
  const auto events = dictate_spoken_phrase("good morning everyone", "");
  ASSERT_GE(events.size(), 3u) << ::testing::PrintToString(events);
  EXPECT_EQ(events.front(), (SeenEvent{kStartEvent, "null"}));
  EXPECT_EQ(events.back(), (SeenEvent{kEndEvent, "null"}));
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const SeenEvent& e) {
    return e.first == kResultEvent && e.second != R"({"text":""})";
  })) << ::testing::PrintToString(events);
  EXPECT_FALSE(has_error(events));
}

TEST(PocketsphinxRecognizer, IsAvailableWhenTheModelIsInstalled) {
  DictationApp app;
  set_recognizer_factory(
      [](const std::string& locale) { return make_pocketsphinx_recognizer(locale); });
  // The expected answer follows the machine, so the test checks something with or without the
  // model.
  const bool model = std::filesystem::exists(PocketsphinxOptions{}.model_dir);
  EXPECT_EQ(app.call("dictation_available"), model ? "true" : "false");
  set_recognizer_factory(default_recognizer_factory());
}

TEST(DefaultRecognizer, IsUnavailableWhenItsModuleCannotBeLoaded) {
  // The test program has no lib/qor beside its folder, so the module cannot be found.
  DictationApp app;
  set_recognizer_factory(default_recognizer_factory());
  EXPECT_EQ(app.call("dictation_available"), "false");
  const auto made = make_speech_recognizer("");
  ASSERT_FALSE(made);
  // Only the opening words and the module's path are compared, which leaves the wording of the
  // load error open.
  EXPECT_TRUE(made.error().starts_with(
      "speech recognition is not available: the dictation module could not be loaded: "))
      << made.error();
  EXPECT_NE(made.error().find("lib/qor/qor_dictation_module.so"), std::string::npos)
      << made.error();
}

#else

// Makes the missing library show up as a skipped test with its reason, rather than as tests that
// silently vanish.
TEST(PocketsphinxAudio, NeedsPocketsphinx) {
  GTEST_SKIP() << "built without pocketsphinx (libpocketsphinx-dev, libsphinxbase-dev)";
}

TEST(DefaultRecognizer, IsUnavailableWithoutPocketsphinx) {
  DictationApp app;
  set_recognizer_factory(default_recognizer_factory());
  EXPECT_EQ(app.call("dictation_available"), "false");
}

#endif

}  // namespace
}  // namespace qor::dictation::testing
