#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::fw {

// What becomes of a line longer than the reader's limit.
enum class LongLines {
  split,   // cut into pieces of at most the limit, never inside a UTF-8 sequence
  refuse,  // reading stops with too_long once more than the limit is seen: never held whole
};

// What a read of many lines gave.
enum class LinesRead {
  lines,     // one or more lines
  ended,     // the stream ended or a read failed
  too_long,  // a line (ended or not) is longer than the limit, and long lines are refused
};

// Reads a stream as lines: "\n" ends a line and is dropped with one "\r" just before it; a lone
// "\r" stays in the line. A last line without a newline is still delivered.
class LineReader {
 public:
  explicit LineReader(std::unique_ptr<boost::asio::posix::stream_descriptor> stream,
                      std::size_t max_line = 1 << 20, LongLines long_lines = LongLines::split);
  // The next line, or nothing at the end of the stream, on a read error or at a refused line.
  boost::asio::awaitable<std::optional<std::string>> next_line();
  // Every line buffered so far (at least one) into `lines`, as views into the reader's buffer that
  // stay valid until the next call; with no lines, why not. For readers that take many short
  // lines at once.
  boost::asio::awaitable<LinesRead> next_lines(std::vector<std::string_view>& lines);

 private:
  enum class Take { line, need_more, too_long };
  // The next complete line in the buffer into `line`, or why there is none.
  Take take_line(std::string_view& line);
  boost::asio::awaitable<void> read_more();
  bool at_end() const { return eof_ || !stream_; }

  std::unique_ptr<boost::asio::posix::stream_descriptor> stream_;
  std::unique_ptr<char[]> buffer_;  // read into directly
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;   // bytes held
  std::size_t start_ = 0;  // first unread byte
  std::size_t scan_ = 0;   // bytes before this one hold no newline
  std::size_t max_line_;
  LongLines long_lines_;
  bool eof_ = false;
};

}  // namespace qor::fw
