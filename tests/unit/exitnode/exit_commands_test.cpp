/*
 * Commands are sent by name through ExitNodeApp::call and checked by their text answer: dumped
 * JSON such as "null" or "true", or "error: " and a message. Where a test needs an open stream,
 * put_entry registers one in the state's table without a socket, so the test can drain the queue
 * itself and see from the weak sender when the table lets go. The cases run from ordinary use
 * through bad data, bad arguments and absent state to a table whose lock was broken by an
 * exception.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "src/exitnode/exit_state.hpp"
#include "tests/peers/exitnode_loopback/loopback_peers.hpp"
#include "tests/unit/exitnode/exitnode_test_app.hpp"

namespace qor::exitnode::testing {
namespace {

using fw::JsonValue;

// A table entry with no socket behind it: the test holds the queue's receiving side.
struct PlainEntry {
  std::shared_ptr<ChunkQueue> queue;
  // Weak, so that holding a PlainEntry does not keep the sending side alive; expired() then tells
  // that the table has dropped the entry.
  std::weak_ptr<ChunkSender> sender;
  std::shared_ptr<StreamConnection> connection;
};

// Takes a slot of window "main", builds a connection that owns it, and registers both under the
// id. Using an id twice replaces the earlier entry, which ends the earlier sender.
PlainEntry put_entry(ExitNodeApp& app, std::uint32_t stream) {
  PlainEntry entry;
  entry.queue = std::make_shared<ChunkQueue>(app.handle.executor());
  auto slot = app.state->reserve("main");
  EXPECT_TRUE(slot);
  entry.connection = std::make_shared<StreamConnection>(app.handle.executor(), kHalfClosedIdleTime,
                                                        std::move(*slot));
  auto sender = std::make_shared<ChunkSender>(entry.queue);
  entry.sender = sender;
  // The local pointer is moved, not copied: a strong reference left here would outlive the removal
  // for as long as this function runs.
  EXPECT_TRUE(app.state->put(stream, StreamEntry{std::move(sender), entry.connection}));
  return entry;
}

// Blocks the test thread until the application's executor has a chunk or the end of the queue. No
// value means the sending side is gone and nothing is queued; an empty string is a real chunk of
// zero bytes.
std::optional<std::string> next_chunk(ExitNodeApp& app, const std::shared_ptr<ChunkQueue>& queue) {
  auto next = boost::asio::co_spawn(app.handle.executor(), queue->next(), boost::asio::use_future);
  auto chunk = next.get();
  if (!chunk) return std::nullopt;
  return std::string(chunk->begin(), chunk->end());
}

// Throws while the table is held, which marks the state as poisoned for every later use. The
// exception itself still reaches the caller.
void poison(ExitState& state) {
  EXPECT_THROW(state.with_streams([](StreamTable&) { throw std::runtime_error("step failed"); }),
               std::runtime_error);
}

TEST(ExitCommands, AvailableAnswersTrueWithoutAnyState) {
  ExitNodeApp app(false);
  EXPECT_EQ(app.call("exit_available"), "true");
}

TEST(ExitCommands, CloseAndResetAnswerNullForUnknownIds) {
  ExitNodeApp app;
  EXPECT_EQ(app.call("exit_close", {{"stream", 9}}), "null");
  EXPECT_EQ(app.call("exit_close", {{"stream", 9}}), "null");
  EXPECT_EQ(app.call("exit_reset"), "null");
}

// The close must end stream 1 alone, so the second sender is checked before the reset ends the
// rest.
TEST(ExitCommands, CloseAndResetEndTheSendingSide) {
  ExitNodeApp app;
  const auto first = put_entry(app, 1);
  const auto second = put_entry(app, 2);
  const auto third = put_entry(app, 3);
  EXPECT_EQ(app.call("exit_close", {{"stream", 1}}), "null");
  EXPECT_TRUE(first.sender.expired());
  EXPECT_FALSE(second.sender.expired());
  EXPECT_EQ(app.call("exit_reset"), "null");
  EXPECT_TRUE(second.sender.expired());
  EXPECT_TRUE(third.sender.expired());
  // Nothing was ever written, so the queue goes straight to its end once its only sender is gone.
  EXPECT_EQ(next_chunk(app, third.queue), std::nullopt);
}

TEST(ExitCommands, WriteQueuesDecodedBytesAndEmptyChunks) {
  ExitNodeApp app;
  const auto entry = put_entry(app, 5);
  EXPECT_EQ(app.call("exit_write", {{"stream", 5}, {"data", "aGk="}}), "null");
  EXPECT_EQ(app.call("exit_write", {{"stream", 5}, {"data", ""}}), "null");
  // "aGk=" decodes to the two bytes "hi". The empty write must come out as a chunk of its own, in
  // call order, and not be mistaken for the end.
  EXPECT_EQ(next_chunk(app, entry.queue), "hi");
  EXPECT_EQ(next_chunk(app, entry.queue), "");
}

TEST(ExitCommands, WriteToAnUnknownIdAnswersNoSuchStream) {
  ExitNodeApp app;
  EXPECT_EQ(app.call("exit_write", {{"stream", 5}, {"data", "aGk="}}), "error: no such stream");
}

TEST(ExitCommands, WriteAfterTheWriterEndedAnswersStreamClosed) {
  ExitNodeApp app;
  const auto entry = put_entry(app, 5);
  // Only the receiving side ends here and the entry stays in the table, hence a different answer
  // from that for an unknown id.
  entry.queue->close_receiving();
  EXPECT_EQ(app.call("exit_write", {{"stream", 5}, {"data", "aGk="}}), "error: stream closed");
}

// Decoding comes before the table: an id that is not open still gets the decoder's message.
TEST(ExitCommands, InvalidDataAnswersTheDecoderMessage) {
  ExitNodeApp app;
  // Offsets count from zero and symbols are given as byte values: the newline (10) follows four
  // good characters, the space (32) follows two. In "aGl=" the "l" (108) has the value 37, binary
  // 100101; with one padding sign its last two bits belong to no byte and must be zero, as they
  // are in "k", 36 or 100100.
  const std::pair<const char*, const char*> cases[] = {
      {"aGk=\n", "Invalid symbol 10, offset 4."},     {"aG k", "Invalid symbol 32, offset 2."},
      {"aGkh0", "Invalid input length: 5"},           {"aGk", "Invalid padding"},
      {"aGl=", "Invalid last symbol 108, offset 2."},
  };
  for (const auto& [data, message] : cases) {
    EXPECT_EQ(app.call("exit_write", {{"stream", 77}, {"data", data}}),
              std::string("error: ") + message);
  }
}

TEST(ExitCommands, BadArgumentsAnswerTheFrameworkError) {
  ExitNodeApp app;
  // Each row has one bad argument, and key names it. 4294967296 and 65536 are one past the largest
  // 32-bit and 16-bit unsigned values, so a silent wrap to 0 would show up here.
  const struct {
    const char* command;
    JsonValue args;
    const char* key;
  } cases[] = {
      {"exit_close", JsonValue::object(), "stream"},
      {"exit_close", {{"stream", "1"}}, "stream"},
      {"exit_close", {{"stream", 1.5}}, "stream"},
      {"exit_close", {{"stream", -1}}, "stream"},
      {"exit_close", {{"stream", 4294967296}}, "stream"},
      {"exit_write", {{"stream", 1}}, "data"},
      {"exit_write", {{"stream", 1}, {"data", 5}}, "data"},
      {"exit_open", {{"stream", 1}, {"host", "127.0.0.1"}, {"port", 65536}}, "port"},
      {"exit_open", {{"stream", 1}, {"host", 1}, {"port", 80}}, "host"},
      {"exit_open", {{"stream", -2}, {"host", "127.0.0.1"}, {"port", 80}}, "stream"},
  };
  for (const auto& c : cases) {
    const auto answer = app.call(c.command, c.args);
    // Only the start is compared; the reason that follows the command's name is left open.
    EXPECT_TRUE(answer.starts_with(std::string("error: invalid args `") + c.key +
                                   "` for command `" + c.command + "`"))
        << answer;
  }
}

TEST(ExitCommands, NamesDifferingInCaseAreNotHandled) {
  ExitNodeApp app;
  EXPECT_EQ(app.call("Exit_Available"), "error: Command Exit_Available not found");
  EXPECT_EQ(app.call("EXIT_CLOSE", {{"stream", 1}}), "error: Command EXIT_CLOSE not found");
}

TEST(ExitCommands, MissingStateAnswersTheFrameworkError) {
  ExitNodeApp app(false);
  // The message is built from the state's type name, so the test does not depend on how the
  // compiler spells it.
  const std::string missing = fw::missing_state_error(typeid(ExitState).name());
  EXPECT_EQ(app.call("exit_close", {{"stream", 1}}), "error: " + missing);
  EXPECT_EQ(app.call("exit_reset"), "error: " + missing);
  EXPECT_EQ(app.call("exit_write", {{"stream", 1}, {"data", ""}}), "error: " + missing);
}

// A finished older connection must not take the registration of a newer one under the same id.
TEST(ExitCommands, AFinishedConnectionRemovesOnlyItsOwnEntry) {
  ExitNodeApp app;
  const auto older = put_entry(app, 3);
  const auto newer = put_entry(app, 3);
  EXPECT_TRUE(older.sender.expired());
  // The id matches but the connection does not, since the second put_entry took over id 3; the
  // call must leave the table as it is.
  remove_exit_stream(app.handle, 3, *older.connection);
  EXPECT_FALSE(newer.sender.expired());
  remove_exit_stream(app.handle, 3, *newer.connection);
  EXPECT_TRUE(newer.sender.expired());
}

TEST(ExitCommands, BrokenLockAnswersPoisonedOrChangesNothing) {
  ExitNodeApp app;
  const auto entry = put_entry(app, 4);
  poison(*app.state);

  EXPECT_EQ(app.call("exit_write", {{"stream", 4}, {"data", "aGk="}}),
            "error: exit state poisoned");
  // Decoding still comes first, so bad data gets the decoder's message even with the lock broken.
  EXPECT_EQ(app.call("exit_write", {{"stream", 4}, {"data", "aGk"}}), "error: Invalid padding");
  EXPECT_EQ(app.call("exit_close", {{"stream", 4}}), "null");
  EXPECT_EQ(app.call("exit_reset"), "null");
  remove_exit_stream(app.handle, 4, *entry.connection);
  // Close, reset and removal had no error to give, but they did not touch the table either: the
  // sender is still held.
  EXPECT_FALSE(entry.sender.expired());
  EXPECT_EQ(app.call("exit_available"), "true");

  // The connection is made, then closed again without being registered.
  PeerListener listener;
  EXPECT_EQ(
      app.call("exit_open", {{"stream", 8}, {"host", "127.0.0.1"}, {"port", listener.port()}}),
      "error: exit state poisoned");
  auto peer = listener.accept();
  ASSERT_TRUE(peer);
  // An empty text, rather than no value, shows that the connection ended in order and that no byte
  // was sent on it.
  EXPECT_EQ(peer->read_to_end(), "");
  EXPECT_TRUE(app.events.of_stream(8).empty());
}

}  // namespace
}  // namespace qor::exitnode::testing
