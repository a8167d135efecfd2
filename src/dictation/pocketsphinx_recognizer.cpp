/*
 * Recognizes US English speech with Pocketsphinx on a worker thread and reports it through the
 * registered handlers. The order of use is make, add handlers, compile, start, then stop;
 * compiling creates the decoder that starting needs. The worker reads audio in blocks, feeds the
 * decoder and sends changed hypotheses, a result at the end of each spoken stretch, and a
 * completion when the audio ends or fails. The decoder has no lock, so it belongs to the worker
 * from start until stop has joined it.
 */
#include "src/dictation/pocketsphinx_recognizer.hpp"

#include <jsgf.h>
#include <pocketsphinx.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/core/text/excerpt.hpp"
#include "src/dictation/microphone_source.hpp"

namespace qor::dictation {
namespace {

// An empty locale counts as US English; "en-US" matches after lowering, "en-GB" does not.
bool is_us_english(std::string locale) {
  std::transform(locale.begin(), locale.end(), locale.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return locale.empty() || locale == "en" || locale == "en-us";
}

class PocketsphinxRecognizer final : public SpeechRecognizer {
 public:
  explicit PocketsphinxRecognizer(PocketsphinxOptions options) : options_(std::move(options)) {}
  ~PocketsphinxRecognizer() override {
    // The worker must be joined before the decoder it uses is freed, and destroying a joinable
    // std::thread would end the process.
    stop();
    if (decoder_) ps_free(decoder_);
  }
  PocketsphinxRecognizer(const PocketsphinxRecognizer&) = delete;
  PocketsphinxRecognizer& operator=(const PocketsphinxRecognizer&) = delete;

  fw::Result<void> add_handlers(SpeechHandlers handlers) override {
    std::lock_guard lock(handlers_mutex_);
    handlers_ = std::move(handlers);
    return {};
  }

  fw::Result<RecognitionStatus> compile_constraints() override {
    const auto dir = options_.model_dir;
    // Dither keeps voice-activity detection working on digitally silent input; the fixed seed
    // keeps decoding repeatable.
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", (dir / "en-us").c_str(),
                                   "-dict", (dir / "cmudict-en-us.dict").c_str(), "-dither", "yes",
                                   "-seed", "1", "-logfn", "/dev/null", nullptr);
    if (!config) return RecognitionStatus::grammar_compilation_failure;
    // Without a grammar the decoder searches with the general language model; with one,
    // use_grammar sets the search after ps_init.
    if (options_.jsgf_grammar.empty()) {
      cmd_ln_set_str_r(config, "-lm", (dir / "en-us.lm.bin").c_str());
    }
    decoder_ = ps_init(config);
    // The decoder keeps its own reference to the configuration, so this one is released whether or
    // not ps_init succeeded.
    cmd_ln_free_r(config);
    if (!decoder_) return RecognitionStatus::grammar_compilation_failure;
    if (!options_.jsgf_grammar.empty() && !use_grammar(options_.jsgf_grammar)) {
      return RecognitionStatus::grammar_compilation_failure;
    }
    return RecognitionStatus::success;
  }

  fw::Result<void> start() override {
    if (!decoder_) return fw::fail("recognizer is not compiled");
    // The thread stays joinable after recognition has ended by itself, so stop must be called
    // before another start.
    if (worker_.joinable()) return fw::fail("recognition already started");
    auto audio = options_.open_audio ? options_.open_audio() : open_microphone();
    if (!audio) return fw::fail(audio.error());
    if (ps_start_utt(decoder_) < 0) return fw::fail("decoder refused to start an utterance");
    // Cleared before the thread exists; a flag left from an earlier stop would make the worker
    // quit at once.
    stop_requested_ = false;
    worker_ = std::thread([this, source = std::move(*audio)] { recognize(*source); });
    return {};
  }

  // Handlers run under the same mutex, so this waits for a running one, and none is called after
  // it returns. A handler must not call this itself, as the mutex is not recursive.
  void remove_handlers() override {
    std::lock_guard lock(handlers_mutex_);
    handlers_ = {};
  }

  // The worker sees the flag between blocks, so the join can last as long as one read. It must not
  // be called from a handler, since the worker would be joining itself.
  void stop() override {
    stop_requested_ = true;
    if (worker_.joinable()) worker_.join();
  }

 private:
  // Builds the search from the grammar's public rule. Not ps_set_jsgf_string: that one never
  // frees the parsed grammar.
  bool use_grammar(const std::string& text) {
    jsgf_t* grammar = jsgf_parse_string(text.c_str(), nullptr);
    if (!grammar) return false;
    bool used = false;
    if (jsgf_rule_t* rule = jsgf_get_public_rule(grammar)) {
      const float language_weight = cmd_ln_float32_r(ps_get_config(decoder_), "-lw");
      if (fsg_model_t* fsg =
              jsgf_build_fsg(grammar, rule, ps_get_logmath(decoder_), language_weight)) {
        // The decoder takes its own reference to the model, so ours is freed whether or not it was
        // accepted.
        used = ps_set_fsg(decoder_, "phrases", fsg) >= 0 && ps_set_search(decoder_, "phrases") >= 0;
        fsg_model_free(fsg);
      }
    }
    jsgf_grammar_free(grammar);
    return used;
  }

  // Runs on the worker until the audio ends, fails or a stop is requested.
  void recognize(AudioSource& source) {
    std::vector<std::int16_t> block(AudioSource::kSampleRate / 10);
    bool in_utterance = false;
    std::string last_hypothesis;
    while (!stop_requested_) {
      auto read = source.read(block);
      if (!read) {
        // A failed read drops the words of an unfinished utterance and reports just the
        // completion.
        ps_end_utt(decoder_);
        complete(RecognitionStatus::microphone_unavailable);
        return;
      }
      if (*read == 0) {
        ps_end_utt(decoder_);
        // Audio that ends in mid-speech still gives its last words as a result, before the
        // completion.
        if (in_utterance) report_result();
        complete(RecognitionStatus::success);
        return;
      }
      // The two FALSE flags mean that the search runs now and that this block is not a whole
      // utterance.
      ps_process_raw(decoder_, block.data(), *read, FALSE, FALSE);
      if (ps_get_in_speech(decoder_)) {
        in_utterance = true;
        const char* hypothesis = ps_get_hyp(decoder_, nullptr);
        // The hypothesis is asked for after each speech block but sent when its text has changed.
        if (hypothesis && last_hypothesis != hypothesis) {
          last_hypothesis = hypothesis;
          with_handlers([&](SpeechHandlers& h) {
            if (h.hypothesis) h.hypothesis(last_hypothesis);
          });
        }
      } else if (in_utterance) {
        // Speech has turned to silence: the utterance is ended first so that the hypothesis read
        // is the final one, then a new one is opened for the next blocks.
        ps_end_utt(decoder_);
        report_result();
        in_utterance = false;
        last_hypothesis.clear();
        ps_start_utt(decoder_);
      }
    }
    // A requested stop sends neither a result nor a completion.
    ps_end_utt(decoder_);
  }

  // Pocketsphinx has no calibrated confidence; a decoded utterance counts as medium.
  void report_result() {
    const char* text = ps_get_hyp(decoder_, nullptr);
    if (!text) return;
    // The text belongs to the decoder, so it is copied before being passed on.
    const std::string result(text);
    with_handlers([&](SpeechHandlers& h) {
      if (h.result) h.result(result, RecognitionConfidence::medium);
    });
  }

  void complete(RecognitionStatus status) {
    with_handlers([&](SpeechHandlers& h) {
      if (h.completed) h.completed(status);
    });
  }

  template <class F>
  void with_handlers(F&& call) {
    std::lock_guard lock(handlers_mutex_);
    call(handlers_);
  }

  PocketsphinxOptions options_;
  ps_decoder_t* decoder_ = nullptr;
  std::mutex handlers_mutex_;
  SpeechHandlers handlers_;
  std::atomic<bool> stop_requested_{false};
  std::thread worker_;
};

}  // namespace

fw::Result<std::unique_ptr<SpeechRecognizer>> make_pocketsphinx_recognizer(
    const std::string& locale, PocketsphinxOptions options) {
  if (!is_us_english(locale)) {
    return fw::fail("speech recognition is not available for " + fw::excerpt(locale));
  }
  const auto& dir = options.model_dir;
  // With an error code, a path that cannot be checked counts as missing and does not throw.
  std::error_code ignored;
  for (const auto* part : {"en-us", "en-us.lm.bin", "cmudict-en-us.dict"}) {
    if (!std::filesystem::exists(dir / part, ignored)) {
      return fw::fail("speech model not installed: " + (dir / part).string());
    }
  }
  return std::unique_ptr<SpeechRecognizer>(
      std::make_unique<PocketsphinxRecognizer>(std::move(options)));
}

}  // namespace qor::dictation
