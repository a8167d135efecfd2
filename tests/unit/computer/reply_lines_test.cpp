/*
 * Pushes bytes through a real pipe to check how the reply reader splits lines and where it gives
 * up. A thread writes while a coroutine collects batches of lines until the reader reports
 * something else; the lines and that last result are then compared with a table of cases.
 */
#include "src/computer/reply_lines.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <thread>

#include "driver_fixture.hpp"

namespace qor::computer {
namespace {

using testing::run_task;

struct Outcome {
  std::vector<std::string> lines;
  ReplyRead last;
};

// Writes `bytes` into a real pipe (then closes it unless `keep_open`) and reads it back with the
// given limit until the reader reports something other than lines.
Outcome read_back(fw::TaskPool& pool, std::string bytes, std::size_t limit, bool keep_open) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // The big cases are larger than a default pipe holds, so a write blocks until the reader drains
  // it; writing first and reading afterwards on one thread would hang.
  std::thread writer([&] {
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t n = ::write(fds[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (!keep_open) ::close(fds[1]);
  });
  auto stream = std::make_unique<boost::asio::posix::stream_descriptor>(pool.executor(), fds[0]);
  auto outcome =
      run_task(pool, [](auto stream, std::size_t limit) -> boost::asio::awaitable<Outcome> {
        ReplyLineReader reader(std::move(stream), limit);
        Outcome out;
        std::vector<std::string_view> lines;
        while ((out.last = co_await reader.next_lines(lines)) == ReplyRead::lines) {
          // Copies each view, because the outcome outlives the reader.
          for (const auto line : lines) out.lines.emplace_back(line);
        }
        co_return out;
      }(std::move(stream), limit));
  writer.join();
  // Closed only after the read is over, so a keep_open case cannot finish through end of file.
  if (keep_open) ::close(fds[1]);
  return outcome;
}

// The limit counts a line without its ending: with limit 8, "12345678\r\n" passes and "123456789"
// is too long. Lines completed before the long one are still delivered.
TEST(ReplyLines, SplitsLinesAndStopsPastTheLimit) {
  const std::string big(200'000, 'b');
  const struct {
    std::string bytes;
    std::size_t limit;
    bool keep_open;  // the writer never ends its line
    std::vector<std::string> lines;
    ReplyRead last;
  } cases[] = {
      {"a\nb\r\n\nc\rd\nlast", 8, false, {"a", "b", "", "c\rd", "last"}, ReplyRead::ended},
      {"", 8, false, {}, ReplyRead::ended},
      {"12345678\r\n12345678", 8, false, {"12345678", "12345678"}, ReplyRead::ended},
      {"ok\n123456789\nnever", 8, false, {"ok"}, ReplyRead::too_long},
      {"ok\n123456789", 8, false, {"ok"}, ReplyRead::too_long},
      {big + "\n", big.size(), false, {big}, ReplyRead::ended},
      {big + "\n", big.size() - 1, false, {}, ReplyRead::too_long},
      {"x\n" + big, 1000, true, {"x"}, ReplyRead::too_long},
  };
  ::signal(SIGPIPE, SIG_IGN);  // the reader may go before the writer has written everything
  fw::TaskPool pool(2);
  for (const auto& c : cases) {
    const auto outcome = read_back(pool, c.bytes, c.limit, c.keep_open);
    EXPECT_EQ(outcome.lines, c.lines) << c.bytes.substr(0, 20);
    EXPECT_EQ(outcome.last, c.last) << c.bytes.substr(0, 20);
  }
}

}  // namespace
}  // namespace qor::computer
