/*
 * Records from the default PulseAudio device as an AudioSource, or reports failure in a build
 * without PulseAudio. The opener hands the stream to the source object, which frees it when
 * destroyed.
 */
#include "src/dictation/microphone_source.hpp"

#ifdef QOR_DICTATION_WITH_PULSE
#include <pulse/error.h>
#include <pulse/simple.h>
#endif

#include <string>

namespace qor::dictation {

#ifdef QOR_DICTATION_WITH_PULSE
namespace {

// Blocks of 100 ms keep a stop request waiting at most that long.
class PulseMicrophone final : public AudioSource {
 public:
  explicit PulseMicrophone(pa_simple* stream) : stream_(stream) {}
  ~PulseMicrophone() override { pa_simple_free(stream_); }
  PulseMicrophone(const PulseMicrophone&) = delete;
  PulseMicrophone& operator=(const PulseMicrophone&) = delete;

  fw::Result<std::size_t> read(std::span<std::int16_t> samples) override {
    // At 16000 samples a second, a tenth is 1600 samples or 3200 bytes; a smaller span lowers the
    // count.
    const std::size_t count = std::min<std::size_t>(samples.size(), kSampleRate / 10);
    int error = 0;
    // The length is in bytes, not samples. The call blocks until all of them are there, so the
    // full count can be returned on success.
    if (pa_simple_read(stream_, samples.data(), count * sizeof(std::int16_t), &error) < 0) {
      return fw::fail(std::string("microphone read failed: ") + pa_strerror(error));
    }
    return count;
  }

 private:
  pa_simple* stream_;
};

}  // namespace

fw::Result<std::unique_ptr<AudioSource>> open_microphone() {
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_S16LE;
  spec.rate = AudioSource::kSampleRate;
  spec.channels = 1;
  int error = 0;
  pa_simple* stream = pa_simple_new(nullptr, "QOR", PA_STREAM_RECORD, nullptr, "dictation", &spec,
                                    nullptr, nullptr, &error);
  // On failure there is no stream to free, and the reason is in `error`.
  if (!stream) return fw::fail(std::string("microphone unavailable: ") + pa_strerror(error));
  return std::unique_ptr<AudioSource>(std::make_unique<PulseMicrophone>(stream));
}
#else
fw::Result<std::unique_ptr<AudioSource>> open_microphone() {
  return fw::fail("microphone unavailable: this build has no audio capture");
}
#endif

}  // namespace qor::dictation
