/*
 * Checks two text functions with tables of input and expected output. clean_output_line reduces a
 * raw terminal line to the text that would remain visible, and parse_pairing_code finds a pairing
 * code in a line and gives it in upper case. Neither needs a fixture, as the tests pass a string
 * and compare what comes back.
 */
#include "src/server_setup/output_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qor::server_setup {
namespace {

struct CleanCase {
  const char* name;
  std::string line;
  std::string cleaned;
};

// A carriage return discards the text before it, except inside an escape sequence, where it is
// swallowed with the rest: "ab\x1b[3\r1mcd" gives "abcd". A sequence that never ends takes the
// remainder of the line with it. Some literals are split after \x07 because a hex escape takes all
// hex digits that follow, so "\x07c" would be read as one character.
const CleanCase kCleanCases[] = {
    {"plain text stays", "Installing qor 1.2", "Installing qor 1.2"},
    {"empty stays empty", "", ""},
    {"progress overwrite keeps the last part", "Progress 10%\rProgress 20%", "Progress 20%"},
    {"carriage returns at the end leave nothing", "Progress 10%\r\r", ""},
    {"colours are dropped", "\x1b[32mDone\x1b[0m", "Done"},
    {"control sequence with parameters", "a\x1b[1;31;40mb\x1b[2Kc", "abc"},
    {"control sequence without a letter drops the rest", "keep\x1b[12;3", "keep"},
    {"window title ended by BEL", "\x1b]0;QOR setup\x07Hello", "Hello"},
    {"title ended by ESC and backslash", "\x1b]0;title\x1b\\after", "after"},
    {"title ended by ESC drops the next character whatever it is",
     "\x1b]2;t\x1b"
     "xyz",
     "yz"},
    {"title ended by ESC drops a whole multi-byte character", "\x1b]2;t\x1b\xc3\xa9z", "z"},
    {"title ended by ESC at the very end", "a\x1b]0;t\x1b", "a"},
    {"unterminated title drops the rest", "a\x1b]0;title without end", "a"},
    {"escape before another character drops only the escape", "\x1b(Bxyz", "(Bxyz"},
    {"escape at the very end is dropped", "text\x1b", "text"},
    {"escape before a carriage return: the return still empties", "abc\x1b\rdef", "def"},
    {"escape before an escape starts a new sequence", "\x1b\x1b[31mred", "red"},
    {"carriage return inside a control sequence does not empty", "ab\x1b[3\r1mcd", "abcd"},
    {"carriage return inside a title does not empty",
     "ab\x1b]0;x\ry\x07"
     "cd",
     "abcd"},
    {"other control characters stay",
     "a\tb\x07"
     "c\x08",
     "a\tb\x07"
     "c\x08"},
    {"multi-byte text stays", "caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
    {"multi-byte characters inside a sequence are dropped", "\x1b[\xc3\xa9m!", "!"},
};

TEST(CleanOutputLine, FollowsTheTerminalRules) {
  for (const auto& c : kCleanCases) {
    EXPECT_EQ(clean_output_line(c.line), c.cleaned) << c.name;
  }
}

struct CodeCase {
  const char* name;
  std::string line;
  std::optional<std::string> code;
};

// A code is four letters or digits, a dash and four more, right after the marker. In the row with
// two markers, the nine characters after the first are "bad link?", which do not fit, and the
// search does not go on to the valid code behind the second. A longer text is cut, not refused:
// "abcd-12345" gives "ABCD-1234".
const CodeCase kCodeCases[] = {
    {"lower case becomes upper case", "Open https://x/link?code=abcd-1234 now", "ABCD-1234"},
    {"digits and letters mixed", "link?code=A1b2-C3d4", "A1B2-C3D4"},
    {"tenth character is ignored", "link?code=abcd-12345", "ABCD-1234"},
    {"too short", "link?code=ABCD-12", std::nullopt},
    {"no dash", "link?code=ABCD_1234", std::nullopt},
    {"dash in the wrong place", "link?code=ABC-D1234", std::nullopt},
    {"non-ASCII letter", "link?code=ABC\xc3\xa9-1234", std::nullopt},
    {"only the first marker counts", "link?code=bad link?code=abcd-1234", std::nullopt},
    {"no marker", "code=abcd-1234", std::nullopt},
    {"marker at the very end", "link?code=", std::nullopt},
};

TEST(ParsePairingCode, TakesNineCharactersAfterTheFirstMarker) {
  // The name goes into the failure message, since one loop runs all the rows.
  for (const auto& c : kCodeCases) {
    EXPECT_EQ(parse_pairing_code(c.line), c.code) << c.name;
  }
}

}  // namespace
}  // namespace qor::server_setup
