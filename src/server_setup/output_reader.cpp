/*
 * Moves installer output from a pipe into the shared status. The coroutine awaits a batch of raw
 * lines and has it cleaned without holding the lock; add_output_lines then merges it under
 * status_lock, provided its run is still the current one. Strings pushed out of the window return
 * through `spare` to hold lines of the next batch.
 */
#include "src/server_setup/output_reader.hpp"

#include <string_view>
#include <vector>

#include "framework/core/async/line_reader.hpp"

namespace qor::server_setup {

void add_output_lines(SetupState& state, std::uint64_t run, OutputLines lines,
                      std::vector<std::string>& evicted) {
  std::lock_guard lock(state.status_lock);
  if (state.run != run) return;
  auto& status = state.status;
  if (!status.code) status.code = std::move(lines.first_code);
  for (auto& line : lines.kept) {
    status.lines.push_back(std::move(line));
    if (status.lines.size() > kMaxOutputLines) {
      evicted.push_back(std::move(status.lines.front()));
      status.lines.pop_front();
    }
  }
}

boost::asio::awaitable<void> installer_output_reader(
    std::unique_ptr<boost::asio::posix::stream_descriptor> pipe, std::shared_ptr<SetupState> state,
    std::uint64_t run) {
  fw::LineReader reader(std::move(pipe), kMaxOutputLineBytes);
  std::vector<std::string_view> raw;
  std::vector<std::string> spare;  // strings of lines that fell out, reused for new ones
  while (co_await reader.next_lines(raw) == fw::LinesRead::lines) {
    OutputLines lines = collect_output_lines(raw, kMaxOutputLines, spare);
    // Saved before `lines` is moved away; the good lines ahead of the bad one are still added.
    const bool stopped = lines.stopped;
    add_output_lines(*state, run, std::move(lines), spare);
    if (stopped) co_return;
  }
}

}  // namespace qor::server_setup
