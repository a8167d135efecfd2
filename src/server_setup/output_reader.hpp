#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "src/server_setup/output_text.hpp"
#include "src/server_setup/setup_state.hpp"

namespace qor::server_setup {

// The status keeps the newest this many output lines of a run.
inline constexpr std::size_t kMaxOutputLines = 160;
// A longer line is taken as several lines of at most this many bytes, so that one endless line
// cannot exhaust memory.
inline constexpr std::size_t kMaxOutputLineBytes = 64 * 1024;

// Appends kept lines of run `run` to the status, oldest first, keeping the newest 160, and takes
// their first pairing code while the run has none. Lines of an earlier run are dropped. The
// strings of the lines that fall out go to `evicted`, for reuse.
void add_output_lines(SetupState& state, std::uint64_t run, OutputLines lines,
                      std::vector<std::string>& evicted);

// Reads one pipe of the installer of run `run` into the status: every line cleaned, trimmed and
// kept unless empty. Ends at the end of the stream, at a read error and at the first line that is
// not UTF-8. The lines read at once go in under one hold of the status lock.
boost::asio::awaitable<void> installer_output_reader(
    std::unique_ptr<boost::asio::posix::stream_descriptor> pipe, std::shared_ptr<SetupState> state,
    std::uint64_t run);

}  // namespace qor::server_setup
