/*
 * Splits a byte stream into lines inside one growing buffer and hands them out as views without
 * copying. next_lines returns the lines already buffered and calls read_more only when it has
 * none. Throughout, start_ <= scan_ <= size_ holds: the current line begins at start_, and the
 * search for its end resumes at scan_, so no byte of a long line is searched twice while it
 * arrives in pieces.
 */
#include "src/computer/reply_lines.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>

namespace qor::computer {
namespace {

namespace asio = boost::asio;

constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

ReplyLineReader::ReplyLineReader(std::unique_ptr<asio::posix::stream_descriptor> stream,
                                 std::size_t max_line)
    : stream_(std::move(stream)), buffer_(2 * kReadChunk), max_line_(max_line) {}

asio::awaitable<ReplyRead> ReplyLineReader::next_lines(std::vector<std::string_view>& lines) {
  lines.clear();
  for (;;) {
    const char* bytes = buffer_.data();
    bool over = false;
    while (const void* found = std::memchr(bytes + scan_, '\n', size_ - scan_)) {
      const auto newline = static_cast<std::size_t>(static_cast<const char*>(found) - bytes);
      std::size_t end = newline;
      if (end > start_ && bytes[end - 1] == '\r') --end;
      if (end - start_ > max_line_) {
        over = true;
        break;
      }
      lines.emplace_back(bytes + start_, end - start_);
      start_ = scan_ = newline + 1;
    }
    // Lines before an overlong one are delivered first. start_ still points at the long line, so
    // the next call reports too_long.
    if (!lines.empty()) co_return ReplyRead::lines;
    if (over) co_return ReplyRead::too_long;
    scan_ = size_;
    const std::size_t held = size_ - start_;
    // Before the stream ends, one byte past the limit may still be the "\r" of a "\r\n".
    if (held > max_line_ + (eof_ ? 0 : 1)) co_return ReplyRead::too_long;
    if (eof_) {
      if (held == 0) co_return ReplyRead::ended;
      lines.emplace_back(bytes + start_, held);
      // Marks the unfinished last line as consumed; the next call then holds nothing and returns
      // ended.
      start_ = size_;
      co_return ReplyRead::lines;
    }
    co_await read_more();
  }
}

asio::awaitable<void> ReplyLineReader::read_more() {
  const std::size_t held = size_ - start_;
  if (start_ > 0) {
    // Moves the unfinished line to the front, which is what invalidates the views of the previous
    // call.
    std::memmove(buffer_.data(), buffer_.data() + start_, held);
    scan_ -= start_;
    size_ = held;
    start_ = 0;
  }
  // With the initial 131072 bytes and 70000 held, only 61072 are free, so the buffer doubles to
  // 262144 if max_line_ allows it.
  if (buffer_.size() - size_ < kReadChunk) {
    // Grows only while the line in hand is within the limit: at most the limit and two chunks.
    buffer_.resize(
        std::max(size_ + kReadChunk, std::min(2 * buffer_.size(), max_line_ + 2 * kReadChunk)));
  }
  auto [error, n] = co_await stream_->async_read_some(
      asio::buffer(buffer_.data() + size_, buffer_.size() - size_),
      asio::as_tuple(asio::use_awaitable));
  size_ += n;
  if (error) eof_ = true;
}

}  // namespace qor::computer
