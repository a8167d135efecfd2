/*
 * Checks how a suggested file name becomes a path inside the downloads folder. The suggestion is
 * first reduced to a plain base name, then numbered until the path is neither present on disk nor
 * reported as taken by the caller. The first tests cover the two name functions alone; the fixture
 * then gives each test a real folder under the temporary directory and goes through
 * propose_download_destination.
 */
#include "framework/core/files/download_destination.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace qor::fw {
namespace {

namespace fs = std::filesystem;

struct NameCase {
  std::string suggested;
  std::string expected;
};

TEST(DownloadBaseName, KeepsOnlyAVisibleBaseName) {
  const std::string rtl_override = "\xE2\x80\xAE";  // U+202E
  const std::string isolate = "\xE2\x81\xA6";       // U+2066
  const std::string lrm = "\xE2\x80\x8E";           // U+200E
  const std::string line_separator = "\xE2\x80\xA8";
  // Both slash kinds separate parts, and the last part that is a real name wins: "x.txt/.." gives
  // "x.txt". Control and invisible formatting characters vanish, leading dots and spaces are
  // stripped, and bytes that are not valid UTF-8 each become "_". Percent escapes stay as they
  // are, undecoded. When nothing is left the name is "download". The entry with a NUL passes its
  // length, as the string would otherwise end there.
  const NameCase cases[] = {
      {"report.pdf", "report.pdf"},
      {"../.config/autostart/x.desktop", "x.desktop"},
      {"../new-dir/x.txt", "x.txt"},
      {"/etc/cron.d/evil", "evil"},
      {"..\\..\\windows\\x.bat", "x.bat"},
      {"C:\\Users\\me\\x.exe", "x.exe"},
      {"a/b/", "b"},
      {"x.txt/..", "x.txt"},
      {"..", "download"},
      {"../", "download"},
      {"/", "download"},
      {"", "download"},
      {".bashrc", "bashrc"},
      {" . .hidden ", "hidden"},
      {"...", "download"},
      {"%2e%2e%2fx.txt", "%2e%2e%2fx.txt"},
      {"%252e%252e%252fx.txt", "%252e%252e%252fx.txt"},
      {std::string("a\0b.txt", 7), "ab.txt"},
      {"line\r\nbreak.txt", "linebreak.txt"},
      {"x\n/../y.txt", "y.txt"},
      {"\n", "download"},
      {"tab\there\x7F.txt", "tabhere.txt"},
      {"photo" + rtl_override + "gpj.exe", "photogpj.exe"},
      {isolate + "a" + lrm + "b" + line_separator + ".txt", "ab.txt"},
      {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
      {"bad\xFF\xC0name.txt", "bad__name.txt"},
      {"\xC2\x85next.txt", "next.txt"},  // U+0085, a C1 line break
  };
  for (const auto& [suggested, expected] : cases) {
    EXPECT_EQ(download_base_name(suggested), expected) << "for " << suggested;
  }
}

TEST(DownloadBaseName, LongNamesAreCutInBytesKeepingTheExtension) {
  const auto cut = download_base_name(std::string(300, 'a') + ".tar.gz");
  // Only the last extension survives the cut: ".gz" takes 3 bytes and the rest of the limit is
  // filled from the front of the name.
  EXPECT_EQ(cut, std::string(kMaxDownloadNameBytes - 3, 'a') + ".gz");

  // Two-byte characters are never split.
  std::string accents;
  // 150 characters of two bytes make 300 bytes.
  for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";
  const auto cut_accents = download_base_name(accents + ".txt");
  // The result may stay below the limit, because a last byte that would hold only half a character
  // is left unused.
  EXPECT_LE(cut_accents.size(), kMaxDownloadNameBytes);
  EXPECT_EQ(cut_accents.substr(cut_accents.size() - 4), ".txt");
  // An odd number of bytes before ".txt" would mean a split character.
  EXPECT_EQ((cut_accents.size() - 4) % 2, 0u);

  // An "extension" too long to be one is cut with the rest.
  const auto no_extension = download_base_name("x." + std::string(300, 'b'));
  EXPECT_EQ(no_extension.size(), kMaxDownloadNameBytes);
  EXPECT_EQ(no_extension.substr(0, 2), "x.");
}

TEST(DownloadBaseName, NumberedNamesGoBeforeTheExtension) {
  EXPECT_EQ(numbered_download_name("report.pdf", 1), "report (1).pdf");
  EXPECT_EQ(numbered_download_name("archive", 12), "archive (12)");
  // The number goes before the last dot only, so ".tar" counts as part of the name.
  EXPECT_EQ(numbered_download_name("x.tar.gz", 2), "x.tar (2).gz");
}

class DownloadDestination : public testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs and different tests out of each other's folders.
    root_ =
        fs::temp_directory_path() / ("qor-download-test-" + std::to_string(getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "Downloads");
    // Proposed paths have links in the folder resolved, so the expected ones must be canonical
    // too, or they would differ wherever the temporary directory is itself reached by a link.
    downloads_ = fs::canonical(root_ / "Downloads");
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  // Reserved entries are full paths, not bare names, because the predicate is asked about the
  // whole candidate path.
  Result<std::string> propose(std::string_view suggested,
                              const std::set<std::string>& reserved = {}) {
    return propose_download_destination(
        downloads_.string(), suggested,
        [&](const std::string& path) { return reserved.contains(path); });
  }

  fs::path root_;
  fs::path downloads_;
};

TEST_F(DownloadDestination, EscapingNamesLandDirectlyInDownloads) {
  for (const auto* name :
       {"../.config/autostart/x.desktop", "../new-dir/y.txt", "/tmp/z.txt", "..\\w.txt"}) {
    const auto proposed = propose(name);
    ASSERT_TRUE(proposed) << proposed.error();
    EXPECT_EQ(fs::path(*proposed).parent_path(), downloads_) << name;
  }
  // A directory part in the suggestion must not be created as a side effect either.
  EXPECT_FALSE(fs::exists(root_ / "new-dir"));
}

TEST_F(DownloadDestination, AnExistingFileGetsTheNextFreeNumber) {
  write(downloads_ / "a.txt", "first");
  write(downloads_ / "a (1).txt", "second");
  const auto proposed = propose("a.txt");
  ASSERT_TRUE(proposed) << proposed.error();
  EXPECT_EQ(*proposed, (downloads_ / "a (2).txt").string());
}

TEST_F(DownloadDestination, LinksInDownloadsAreNeverWrittenThrough) {
  fs::create_directories(root_ / "outside");
  // A check that follows links would call this name free, and writing to it would then create the
  // file in "outside". The link itself has to count as taken.
  fs::create_symlink(root_ / "outside" / "target.txt", downloads_ / "target.txt");  // dangling
  fs::create_directory_symlink(root_ / "outside", downloads_ / "dir");
  const auto to_dangling = propose("target.txt");
  ASSERT_TRUE(to_dangling) << to_dangling.error();
  EXPECT_EQ(*to_dangling, (downloads_ / "target (1).txt").string());
  // The "dir" part is dropped with the rest of the path, so the linked folder is never entered.
  const auto into_linked_dir = propose("dir/x.txt");
  ASSERT_TRUE(into_linked_dir) << into_linked_dir.error();
  EXPECT_EQ(*into_linked_dir, (downloads_ / "x.txt").string());
  const auto named_like_link = propose("dir");
  ASSERT_TRUE(named_like_link) << named_like_link.error();
  EXPECT_EQ(*named_like_link, (downloads_ / "dir (1)").string());
}

TEST_F(DownloadDestination, ADownloadsFolderReachedByALinkResolvesToItsTarget) {
  fs::create_directory_symlink(downloads_, root_ / "linked");
  // A null predicate means that no names are reserved.
  const auto proposed = propose_download_destination((root_ / "linked").string(), "a.txt", nullptr);
  ASSERT_TRUE(proposed) << proposed.error();
  EXPECT_EQ(*proposed, (downloads_ / "a.txt").string());
}

TEST_F(DownloadDestination, NamesOfDownloadsStillRunningAreNotProposedAgain) {
  // No such file exists on disk; the reserved set alone pushes the proposal to number 1.
  const auto proposed = propose("a.txt", {(downloads_ / "a.txt").string()});
  ASSERT_TRUE(proposed) << proposed.error();
  EXPECT_EQ(*proposed, (downloads_ / "a (1).txt").string());
}

TEST_F(DownloadDestination, AMissingFolderIsCreatedAndAFileInItsPlaceRefused) {
  // Both "new" and the folder inside it are missing, so parents have to be created as well.
  const auto created =
      propose_download_destination((root_ / "new" / "Downloads").string(), "a", nullptr);
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(fs::is_directory(root_ / "new" / "Downloads"));

  write(root_ / "file", "x");
  EXPECT_FALSE(propose_download_destination((root_ / "file").string(), "a", nullptr));
}

TEST_F(DownloadDestination, EveryNameTakenIsRefused) {
  std::set<std::string> all;
  all.insert((downloads_ / "a").string());
  // The bound is inclusive: together with the bare name this takes every candidate up to the
  // highest number, and the call must fail instead of reusing one.
  for (unsigned n = 1; n <= kMaxDownloadNumber; ++n) {
    all.insert((downloads_ / numbered_download_name("a", n)).string());
  }
  EXPECT_FALSE(propose("a", all));
}

}  // namespace
}  // namespace qor::fw
