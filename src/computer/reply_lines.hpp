#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace qor::computer {

// What a read of the driver's reply stream gave.
enum class ReplyRead {
  lines,     // one or more complete lines
  ended,     // the stream ended or a read failed
  too_long,  // a line (ended or not) is longer than the limit
};

// Reads the driver's output as lines of at most `max_line` bytes: "\n" ends a line and is dropped
// with one "\r" just before it; a last line without "\n" still counts. A longer line is never
// held whole: the reader stops with too_long once it has seen more than the limit.
class ReplyLineReader {
 public:
  ReplyLineReader(std::unique_ptr<boost::asio::posix::stream_descriptor> stream,
                  std::size_t max_line);

  // Every complete line buffered so far, as views that stay valid until the next call.
  boost::asio::awaitable<ReplyRead> next_lines(std::vector<std::string_view>& lines);

 private:
  boost::asio::awaitable<void> read_more();

  std::unique_ptr<boost::asio::posix::stream_descriptor> stream_;
  std::vector<char> buffer_;
  std::size_t size_ = 0;   // bytes held
  std::size_t start_ = 0;  // first byte of the current line
  std::size_t scan_ = 0;   // bytes before this one hold no newline
  std::size_t max_line_;
  bool eof_ = false;
};

}  // namespace qor::computer
