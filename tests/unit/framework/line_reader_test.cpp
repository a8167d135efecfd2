/*
 * Feeds bytes through real pipes into a LineReader and compares the lines that come out. A thread
 * writes while a coroutine on a task pool reads, because a pipe holds only a limited amount and a
 * long text would block a writer with no reader. The first group cuts lines that are too long and
 * must give the same result through next_line and next_lines. The second group refuses such lines
 * and also checks why the reading stopped.
 */
#include "framework/core/async/line_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/async/task_pool.hpp"
#include "support/all_lines.hpp"
#include "support/run_on_pool.hpp"

namespace qor::fw {
namespace {

using namespace std::chrono_literals;

using qor::testing::all_lines;
using qor::testing::run_on;

struct LineCase {
  const char* name;
  std::vector<std::string> writes;  // written one after the other, with a pause between
  std::size_t max_line;
  std::vector<std::string> lines;
};

// Takes the reader by value, so it lives in the coroutine for as long as the reading lasts. The
// batch holds views that own nothing, so the lines are copied into strings before the next call.
asio::awaitable<std::vector<std::string>> all_lines_at_once(LineReader reader) {
  std::vector<std::string> lines;
  std::vector<std::string_view> batch;
  while (co_await reader.next_lines(batch) == LinesRead::lines)
    lines.insert(lines.end(), batch.begin(), batch.end());
  co_return lines;
}

// Feeds a case's writes through a pipe and reads them line by line or many lines at a time.
class LineReaderTest : public ::testing::Test {
 protected:
  std::vector<std::string> read(const LineCase& c, bool at_once) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    std::thread writer([&c, fd = ends[1]] {
      for (const auto& chunk : c.writes) {
        std::size_t done = 0;
        // write may take only part of a chunk when the pipe is nearly full, so it goes on from
        // where the last call stopped.
        while (done < chunk.size()) {
          const ssize_t n = ::write(fd, chunk.data() + done, chunk.size() - done);
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
        // The pause makes it likely that each chunk arrives in a read of its own, which the cases
        // with a line or a CRLF split across writes are about.
        std::this_thread::sleep_for(2ms);
      }
      ::close(fd);
    });
    // The descriptor takes over the read end and closes it; the writer closes the other end, and
    // that is how the reader learns of the end.
    LineReader reader(std::make_unique<asio::posix::stream_descriptor>(pool_.executor(), ends[0]),
                      c.max_line);
    auto lines = at_once ? run_on(pool_, all_lines_at_once(std::move(reader)))
                         : run_on(pool_, all_lines(std::move(reader)));
    writer.join();
    return lines;
  }
  TaskPool pool_{2};
};

TEST_F(LineReaderTest, SplitsLines) {
  // More than a Linux pipe holds by default (64 KiB), so this line can't arrive in one piece.
  const std::size_t big = 200000;
  // With a limit of 4, "abcdefghij" gives "abcd", "efgh", "ij". In "abc\xc3\xa9d" a cut after four
  // bytes would fall inside the two-byte character, so it falls after "abc". The CR of a CRLF
  // doesn't count towards the limit, even if it arrives before its LF.
  const LineCase cases[] = {
      {"newlines", {"a\nb\n"}, 1 << 20, {"a", "b"}},
      {"CRLF", {"a\r\nb\r\n"}, 1 << 20, {"a", "b"}},
      {"lone CR stays", {"a\rb\n"}, 1 << 20, {"a\rb"}},
      {"only one CR before LF is removed", {"a\r\r\n"}, 1 << 20, {"a\r"}},
      {"last line without newline", {"a\nlast"}, 1 << 20, {"a", "last"}},
      {"last line ending in CR", {"a\r"}, 1 << 20, {"a\r"}},
      {"empty lines", {"a\n\n\nb\n"}, 1 << 20, {"a", "", "", "b"}},
      {"nothing", {}, 1 << 20, {}},
      {"line split across writes", {"par", "tial\r", "\nnext\n"}, 1 << 20, {"partial", "next"}},
      {"long line cut", {"abcdefghij\n"}, 4, {"abcd", "efgh", "ij"}},
      {"line of exactly max_line", {"abcd\nefgh\r\n"}, 4, {"abcd", "efgh"}},
      {"line of exactly max_line split before its CRLF", {"abcd", "\r", "\n"}, 4, {"abcd"}},
      {"cut never splits a UTF-8 character",
       {"abc\xc3\xa9"
        "d\n"},
       4,
       {"abc",
        "\xc3\xa9"
        "d"}},
      {"long last line cut", {"abcdefghij"}, 4, {"abcd", "efgh", "ij"}},
      {"line longer than a pipe's buffer",
       {std::string(big, 'x') + "\nend\n"},
       1 << 20,
       {std::string(big, 'x'), "end"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c, false), c.lines) << c.name << " (next_line)";
    EXPECT_EQ(read(c, true), c.lines) << c.name << " (next_lines)";
  }
}

struct Refused {
  std::vector<std::string> lines;
  LinesRead last;
};

// Writes `bytes` into a real pipe (then closes it unless `keep_open`) and reads it back with the
// given limit, refusing long lines, until the reader reports something other than lines.
Refused read_refusing(TaskPool& pool, std::string bytes, std::size_t limit, bool keep_open) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::thread writer([&] {
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t n = ::write(fds[1], rest.data(), rest.size());
      // Once the reader has refused a line and gone, write fails with EPIPE and the thread ends
      // here instead of filling a pipe nobody reads.
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (!keep_open) ::close(fds[1]);
  });
  auto stream = std::make_unique<asio::posix::stream_descriptor>(pool.executor(), fds[0]);
  // Stream and limit are parameters and not captures: parameters are kept in the coroutine's
  // frame, captures only in the temporary lambda object.
  auto outcome = run_on(pool, [](auto stream, std::size_t limit) -> asio::awaitable<Refused> {
    LineReader reader(std::move(stream), limit, LongLines::refuse);
    Refused out;
    std::vector<std::string_view> lines;
    while ((out.last = co_await reader.next_lines(lines)) == LinesRead::lines) {
      for (const auto line : lines) out.lines.emplace_back(line);
    }
    co_return out;
  }(std::move(stream), limit));
  writer.join();
  // Only after the join, because the writer uses this descriptor until then.
  if (keep_open) ::close(fds[1]);
  return outcome;
}

TEST(LineReaderRefusing, SplitsLinesAndStopsPastTheLimit) {
  const std::string big(200'000, 'b');
  const struct {
    std::string bytes;
    std::size_t limit;
    bool keep_open;  // the writer never ends its line
    std::vector<std::string> lines;
    // Tells ended from too_long. With limit 8, "12345678\r\n" passes, as the line ending isn't
    // counted, while nine characters are refused even if the input ends there. Lines before the
    // long one are still delivered; "never" after it is not.
    LinesRead last;
  } cases[] = {
      {"a\nb\r\n\nc\rd\nlast", 8, false, {"a", "b", "", "c\rd", "last"}, LinesRead::ended},
      {"", 8, false, {}, LinesRead::ended},
      {"12345678\r\n12345678", 8, false, {"12345678", "12345678"}, LinesRead::ended},
      {"ok\n123456789\nnever", 8, false, {"ok"}, LinesRead::too_long},
      {"ok\n123456789", 8, false, {"ok"}, LinesRead::too_long},
      {big + "\n", big.size(), false, {big}, LinesRead::ended},
      {big + "\n", big.size() - 1, false, {}, LinesRead::too_long},
      {"x\n" + big, 1000, true, {"x"}, LinesRead::too_long},
  };
  ::signal(SIGPIPE, SIG_IGN);  // the reader may go before the writer has written everything
  TaskPool pool(2);
  for (const auto& c : cases) {
    const auto outcome = read_refusing(pool, c.bytes, c.limit, c.keep_open);
    EXPECT_EQ(outcome.lines, c.lines) << c.bytes.substr(0, 20);
    EXPECT_EQ(outcome.last, c.last) << c.bytes.substr(0, 20);
  }
}

}  // namespace
}  // namespace qor::fw
