/*
 * Opens a WAVE file and serves its samples as an audio source. The opener checks the RIFF header,
 * then walks the chunks until it meets the sample data, skipping those it does not know. It hands
 * the open stream, positioned at the first sample, to the source together with the data size, and
 * the source counts that size down to know where the samples end.
 */
#include "src/dictation/wav_file_source.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <fstream>
#include <string>

namespace qor::dictation {
namespace {

static_assert(std::endian::native == std::endian::little, "WAVE samples are read in place");

std::uint32_t le32(const char* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return v;
}
std::uint16_t le16(const char* p) {
  std::uint16_t v = 0;
  std::memcpy(&v, p, 2);
  return v;
}

class WavFileSource final : public AudioSource {
 public:
  WavFileSource(std::ifstream file, std::uint32_t data_bytes)
      : file_(std::move(file)), remaining_(data_bytes) {}

  fw::Result<std::size_t> read(std::span<std::int16_t> samples) override {
    // Whole samples only: with 5 bytes left this reads 2 samples and ignores the odd byte.
    const std::size_t count = std::min<std::size_t>(samples.size(), remaining_ / 2);
    if (count == 0) return std::size_t{0};
    file_.read(reinterpret_cast<char*>(samples.data()),
               static_cast<std::streamsize>(count * sizeof(std::int16_t)));
    const auto got = static_cast<std::size_t>(file_.gcount()) / sizeof(std::int16_t);
    // A short read means the file ends before its declared size, so the count drops to zero and
    // later reads report the end.
    remaining_ = got < count ? 0 : remaining_ - static_cast<std::uint32_t>(got * 2);
    return got;
  }

 private:
  std::ifstream file_;
  std::uint32_t remaining_;
};

}  // namespace

fw::Result<std::unique_ptr<AudioSource>> open_wav_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return fw::fail("cannot open " + path.string());
  std::array<char, 12> riff{};
  if (!file.read(riff.data(), riff.size()) || std::memcmp(riff.data(), "RIFF", 4) != 0 ||
      std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
    return fw::fail(path.string() + " is not a WAVE file");
  }
  bool format_ok = false;
  // Ends at the data chunk, or with an error once no full chunk header can be read.
  for (;;) {
    std::array<char, 8> chunk{};
    if (!file.read(chunk.data(), chunk.size())) return fw::fail(path.string() + " has no data");
    const std::uint32_t size = le32(chunk.data() + 4);
    if (std::memcmp(chunk.data(), "fmt ", 4) == 0) {
      std::array<char, 16> fmt{};
      if (size < fmt.size() || !file.read(fmt.data(), fmt.size())) {
        return fw::fail(path.string() + " has a short format chunk");
      }
      format_ok = le16(fmt.data()) == 1 && le16(fmt.data() + 2) == 1 &&
                  le32(fmt.data() + 4) == AudioSource::kSampleRate && le16(fmt.data() + 14) == 16;
      // Skips any format extension, plus the pad byte that follows an odd-sized chunk: size 18
      // skips 2 bytes, size 17 skips 1 and the pad.
      file.seekg(size - fmt.size() + (size & 1), std::ios::cur);
    } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
      // Also reached when no format chunk came before the data.
      if (!format_ok) return fw::fail(path.string() + " is not 16 kHz mono 16-bit PCM");
      return std::unique_ptr<AudioSource>(std::make_unique<WavFileSource>(std::move(file), size));
    } else {
      file.seekg(size + (size & 1), std::ios::cur);
    }
  }
}

}  // namespace qor::dictation
