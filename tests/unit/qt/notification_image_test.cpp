// Images a page sends with a notification, as the desktop notifications decode them: hostile PNGs
// made here, small in bytes and large in pixels.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QtEndian>
#include <cstring>
#include <string>

#include "framework/qt/desktop_notifications.hpp"

namespace qor::fw::qt {
namespace {

// A PNG chunk is the data's length, a four-letter type, the data and a checksum. The length counts
// the data alone, while the checksum covers type and data, which is why those two are joined
// first. Both numbers are big-endian. An IEND chunk with no data is thus 12 bytes long with length
// 0.
void append_chunk(std::string& png, const char* type, const std::string& data) {
  quint32 length = qToBigEndian(static_cast<quint32>(data.size()));
  png.append(reinterpret_cast<const char*>(&length), 4);
  const std::string body = std::string(type, 4) + data;
  png += body;
  quint32 crc = qToBigEndian(static_cast<quint32>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  png.append(reinterpret_cast<const char*>(&crc), 4);
}

// The 13 bytes of IHDR: width at 0, height at 4, bits per sample at 8, colour type at 9. The last
// three stay zero, which means the standard compression and filtering and no interlacing.
std::string png_header(std::uint32_t width, std::uint32_t height, int bits) {
  std::string header(13, '\0');
  const quint32 big_width = qToBigEndian(width);
  const quint32 big_height = qToBigEndian(height);
  std::memcpy(header.data(), &big_width, 4);
  std::memcpy(header.data() + 4, &big_height, 4);
  header[8] = static_cast<char>(bits);
  header[9] = 6;  // RGBA
  return header;
}

// A PNG that says what it holds and holds nothing: its data is an empty zlib stream.
std::string empty_png(std::uint32_t width, std::uint32_t height) {
  std::string png = "\x89PNG\r\n\x1a\n";
  append_chunk(png, "IHDR", png_header(width, height, 8));
  // The length is given because the data holds zero bytes, at the first of which a plain C string
  // would end.
  append_chunk(png, "IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
  append_chunk(png, "IEND", "");
  return png;
}

// A transparent RGBA PNG of `bits` per sample: its rows of zeros deflate to almost nothing.
std::string transparent_png(std::uint32_t width, std::uint32_t height, int bits) {
  // One filter byte, then four samples per pixel: 4096 pixels at 16 bits make 1 + 4096 * 4 * 2 =
  // 32769 bytes. The same row is fed to deflate `height` times, so the full picture is never in
  // memory.
  std::string row(1 + std::size_t(width) * 4 * std::size_t(bits / 8), '\0');
  std::string compressed;
  z_stream stream{};
  deflateInit(&stream, Z_BEST_COMPRESSION);
  std::string out(1 << 16, '\0');
  for (std::uint32_t y = 0; y < height; ++y) {
    stream.next_in = reinterpret_cast<Bytef*>(row.data());
    stream.avail_in = static_cast<uInt>(row.size());
    // Only the last row finishes the stream; finishing earlier would leave the later rows out.
    const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      deflate(&stream, flush);
      // A completely filled output buffer may mean that more is waiting, so deflate runs again
      // until it leaves some room.
      compressed.append(out.data(), out.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  std::string png = "\x89PNG\r\n\x1a\n";
  append_chunk(png, "IHDR", png_header(width, height, bits));
  append_chunk(png, "IDAT", compressed);
  append_chunk(png, "IEND", "");
  return png;
}

TEST(NotificationImage, ALargeImageIsRefusedFromItsHeaderAndOthersAreDecodedSmall) {
  struct Case {
    std::uint32_t width, height;
    std::string png;
    std::string decoded;  // "W x H", or the error
  };
  // The limit of 4194304 is 2048 * 2048, so that size still passes and one more column does not.
  // The empty PNGs have no pixels to decode, so their error has to come from the header. Decoding
  // to at most 256 keeps the proportions, 600 x 300 becoming 256 x 128, and does not enlarge 100 x
  // 50.
  const std::vector<Case> cases = {
      {4096, 4096, transparent_png(4096, 4096, 16),
       "an image of 4096 x 4096 pixels, more than 4194304"},
      {2049, 2048, empty_png(2049, 2048), "an image of 2049 x 2048 pixels, more than 4194304"},
      {100000, 100000, empty_png(100000, 100000),
       "an image of 100000 x 100000 pixels, more than 4194304"},
      {2048, 2048, transparent_png(2048, 2048, 16), "256 x 256"},
      {600, 300, transparent_png(600, 300, 8), "256 x 128"},
      {100, 50, transparent_png(100, 50, 8), "100 x 50"},
  };
  for (const auto& c : cases) {
    const auto& png = c.png;
    // The size can be read even for images that are refused below; the pixel limit belongs to
    // decoding.
    const auto size = notification_image_size(png);
    ASSERT_TRUE(size) << c.width << " x " << c.height << ": " << size.error();
    EXPECT_EQ(size->width, c.width);
    EXPECT_EQ(size->height, c.height);
    const auto image = decode_notification_image(png, 256);
    const auto decoded = image
                             ? std::to_string(image->width) + " x " + std::to_string(image->height)
                             : image.error();
    EXPECT_EQ(decoded, c.decoded) << c.width << " x " << c.height;
    if (image) {
      // Four bytes per pixel, also where the source had 16 bits per sample.
      EXPECT_EQ(image->rgba.size(), std::size_t(image->width) * image->height * 4);
    }
  }
  // The 16-bit one of 16 megapixels is a small file.
  EXPECT_LT(cases.front().png.size(), 200'000u);
}

TEST(NotificationImage, OnlyPngAndJpegAreRead) {
  EXPECT_EQ(notification_image_size("GIF89a....").error(), "not a PNG or JPEG image");
  // The signature is right but no header follows, which gives a different error from an unknown
  // format.
  EXPECT_EQ(notification_image_size("\x89PNG\r\n\x1a\nbroken").error(), "not a readable image");
}

}  // namespace
}  // namespace qor::fw::qt
