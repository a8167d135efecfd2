/*
 * Builds small WAVE images in memory, writes them to a temporary file and checks what the file
 * source reads back or refuses. The fixture owns that file and removes it after each test.
 */
#include "src/dictation/wav_file_source.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qor::dictation {
namespace {

// Lowest byte first, as RIFF stores numbers: `le(16000, 4)` gives 80 3E 00 00 in hex. `bytes` may
// be at most 4, the width of the value.
std::string le(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  return out;
}

// A RIFF WAVE image with an extra chunk before "data", as sox and espeak-ng may write.
std::string wave(std::uint32_t rate, std::uint16_t channels, const std::vector<std::int16_t>& pcm) {
  // Format 1 is PCM. For 16000 Hz mono this gives 32000 bytes per second and 2 bytes per frame, 16
  // bytes of fields in all.
  std::string fmt = le(1, 2) + le(channels, 2) + le(rate, 4) + le(rate * channels * 2, 4) +
                    le(channels * 2, 2) + le(16, 2);
  std::string data(pcm.size() * 2, '\0');
  std::memcpy(data.data(), pcm.data(), data.size());
  // The extra chunk has an odd length of 3, so a zero byte pads it to an even boundary without
  // being counted. A reader that ignores the padding looks for "data" one byte too early.
  std::string body = "WAVE" + std::string("fmt ") + le(16, 4) + fmt + "LIST" + le(3, 4) + "abc" +
                     std::string(1, '\0') + "data" + le(data.size(), 4) + data;
  // The size leaves out the first 8 bytes: five samples give 4 + 24 + 12 + 18 = 58.
  return "RIFF" + le(body.size(), 4) + body;
}

class WavFile : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove(path); }
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // it is opened for reading.
  void write(const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
  // The process id keeps test programs running side by side from sharing a file.
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("qor-wav-" + std::to_string(::getpid()) + ".wav");
};

TEST_F(WavFile, ReadsSamplesInBlocksToTheEnd) {
  const std::vector<std::int16_t> pcm{1, -2, 300, -32768, 32767};
  write(wave(16000, 1, pcm));
  auto source = open_wav_file(path);
  ASSERT_TRUE(source) << source.error();
  std::vector<std::int16_t> got;
  // Smaller than the five samples and no divisor of them, so the last block is only partly filled;
  // a read of 0 then marks the end.
  std::int16_t block[2];
  for (;;) {
    auto read = (*source)->read(block);
    ASSERT_TRUE(read);
    if (*read == 0) break;
    got.insert(got.end(), block, block + *read);
  }
  EXPECT_EQ(got, pcm);
}

TEST_F(WavFile, RefusesOtherFormats) {
  struct Case {
    std::string bytes;
    const char* error_end;
  };
  // The first two cases each break one property, the rate or the channel count. The AVI header
  // needs its explicit length of 12, or the string would stop at the first zero byte.
  const Case cases[] = {
      {wave(44100, 1, {0}), "is not 16 kHz mono 16-bit PCM"},
      {wave(16000, 2, {0, 0}), "is not 16 kHz mono 16-bit PCM"},
      {std::string("RIFF\0\0\0\0AVI ", 12), "is not a WAVE file"},
      {"", "is not a WAVE file"},
  };
  for (const auto& c : cases) {
    write(c.bytes);
    auto source = open_wav_file(path);
    ASSERT_FALSE(source);
    EXPECT_TRUE(source.error().ends_with(c.error_end)) << source.error();
  }
  EXPECT_FALSE(open_wav_file("/nonexistent/x.wav"));
}

}  // namespace
}  // namespace qor::dictation
