#include "framework/core/async/line_reader.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>

#include "framework/core/text/utf8.hpp"

namespace qor::fw {
namespace {

namespace asio = boost::asio;

constexpr std::size_t kReadChunk = 64 * 1024;

// Length of a piece of at most `limit` bytes from `text`, shortened so that it does not end inside
// a UTF-8 sequence (unless the bytes there are not UTF-8 at all).
std::size_t piece_length(std::string_view text, std::size_t limit) {
  std::size_t cut = limit;
  for (int back = 0; back < 3 && cut > 1 && is_utf8_continuation(text[cut]); ++back) --cut;
  return is_utf8_continuation(text[cut]) ? limit : cut;
}

}  // namespace

LineReader::LineReader(std::unique_ptr<asio::posix::stream_descriptor> stream, std::size_t max_line,
                       LongLines long_lines)
    : stream_(std::move(stream)),
      buffer_(std::make_unique_for_overwrite<char[]>(2 * kReadChunk)),
      capacity_(2 * kReadChunk),
      max_line_(std::max<std::size_t>(max_line, 1)),
      long_lines_(long_lines) {}

LineReader::Take LineReader::take_line(std::string_view& line) {
  const std::string_view buffered(buffer_.get(), size_);
  const auto newline = buffered.find('\n', scan_);
  if (newline != std::string_view::npos) {
    std::size_t end = newline;
    if (end > start_ && buffered[end - 1] == '\r') --end;
    if (end - start_ <= max_line_) {
      line = buffered.substr(start_, end - start_);
      start_ = scan_ = newline + 1;
      return Take::line;
    }
  } else {
    scan_ = buffered.size();
  }
  // Without a newline in sight, one byte more than max_line may still be the "\r" of a "\r\n".
  const std::size_t pending = buffered.size() - start_;
  const std::size_t surely_in_line = at_end() || pending == 0 ? pending : pending - 1;
  if (newline != std::string_view::npos || surely_in_line > max_line_) {
    if (long_lines_ == LongLines::refuse) return Take::too_long;
    const auto rest = buffered.substr(start_);
    line = rest.substr(0, piece_length(rest, max_line_));
    start_ += line.size();
    scan_ = start_;
    return Take::line;
  }
  if (at_end() && pending > 0) {
    line = buffered.substr(start_);
    start_ = scan_ = buffered.size();
    return Take::line;
  }
  return Take::need_more;
}

asio::awaitable<void> LineReader::read_more() {
  const std::size_t pending = size_ - start_;
  if (start_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + start_, pending);
    scan_ -= start_;
    size_ = pending;
    start_ = 0;
  }
  if (capacity_ - size_ < kReadChunk) {
    // What is held here is at most a line within the limit and a "\r", so the buffer never grows
    // past the limit and two reads.
    capacity_ = std::max(size_ + kReadChunk, std::min(2 * capacity_, max_line_ + 2 * kReadChunk));
    auto grown = std::make_unique_for_overwrite<char[]>(capacity_);
    std::memcpy(grown.get(), buffer_.get(), size_);
    buffer_ = std::move(grown);
  }
  auto [error, n] = co_await stream_->async_read_some(
      asio::buffer(buffer_.get() + size_, capacity_ - size_), asio::as_tuple(asio::use_awaitable));
  size_ += n;
  if (error) eof_ = true;
}

asio::awaitable<std::optional<std::string>> LineReader::next_line() {
  while (true) {
    std::string_view line;
    const Take taken = take_line(line);
    if (taken == Take::line) co_return std::string(line);
    if (taken == Take::too_long || at_end()) co_return std::nullopt;
    co_await read_more();
  }
}

asio::awaitable<LinesRead> LineReader::next_lines(std::vector<std::string_view>& lines) {
  lines.clear();
  while (true) {
    // Short lines in a tight loop; take_line deals with the rest.
    const char* bytes = buffer_.get();
    while (const void* found = std::memchr(bytes + scan_, '\n', size_ - scan_)) {
      const auto newline = static_cast<std::size_t>(static_cast<const char*>(found) - bytes);
      std::size_t end = newline;
      if (end > start_ && bytes[end - 1] == '\r') --end;
      if (end - start_ > max_line_) break;
      lines.emplace_back(bytes + start_, end - start_);
      start_ = scan_ = newline + 1;
    }
    std::string_view line;
    Take taken;
    while ((taken = take_line(line)) == Take::line) lines.push_back(line);
    if (!lines.empty()) co_return LinesRead::lines;
    if (taken == Take::too_long) co_return LinesRead::too_long;
    if (at_end()) co_return LinesRead::ended;
    co_await read_more();
  }
}

}  // namespace qor::fw
