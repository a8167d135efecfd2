// The updater against a real local HTTPS update service, with bundles signed by Debian's minisign.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

#include "framework/core/base/log.hpp"
#include "framework/core/updater/bundle_install.hpp"
#include "framework/core/updater/held_folder.hpp"
#include "framework/core/updater/minisign_verify.hpp"
#include "framework/core/updater/update_flow.hpp"
#include "framework/core/updater/update_leftovers.hpp"
#include "framework/core/updater/update_session.hpp"
#include "support/test_env.hpp"

// POSIX leaves the declaration of environ to the program; both spawn helpers pass it on so that
// children run with this process's environment.
extern char** environ;

namespace qor::fw::updater {
namespace {

namespace fs = std::filesystem;
using qor::testing::TempDir;

const fs::path kPeerDir = UPDATE_SERVICE_DIR;

// A file that cannot be opened reads as an empty string, the same as an empty file. Binary mode
// keeps archive bytes unchanged.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of its statement, so the data is in the file before
// the next step or a child process reads it. Rewriting an existing file keeps its mode and its
// inode, so descriptors opened earlier see the new contents.
void write_file(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Runs a program with arguments (no shell) and answers its wait status and its output (standard
// output and error).
std::pair<int, std::string> run_for_status(std::vector<std::string> argv) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both pipe ends are close-on-exec, but descriptors made by dup2 are not, so the child keeps the
  // pipe just as its standard output and error.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  // These pointers lead into argv's own strings, so argv must not change until the spawn is done.
  // It is taken by value because the exec interface wants writable text.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  // The parent's write end is closed by now; were it open, read would wait for ever instead of
  // answering 0 when the child ends. Reading comes before waiting, since a child whose output
  // fills the pipe would otherwise block and never exit.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(out[0]);
  // A program that could not be started leaves -1, for which WIFEXITED is false, so run reports it
  // as failed.
  int status = -1;
  if (spawned == 0) ::waitpid(pid, &status, 0);
  return {status, text};
}

// As run_for_status; fails the test on a non-zero exit.
std::string run(std::vector<std::string> argv) {
  // The name is copied first because argv is moved away on the next line and the failure message
  // still needs it.
  const auto program = argv[0];
  auto [status, text] = run_for_status(std::move(argv));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program << " failed";
  return text;
}

// Turns three bytes at a time into four characters of six bits each and pads the rest. "Ma" gives
// "TWE="; a lone "M" (0x4D) becomes 0x4D0000, whose top two groups are 19 and 16, so the result is
// "TQ==". Empty input gives empty text.
std::string base64_of(const std::string& data) {
  static constexpr char kTable[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap round to a huge number for inputs
  // shorter than two bytes.
  for (; i + 2 < data.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                       (static_cast<unsigned char>(data[i + 1]) << 8) |
                       static_cast<unsigned char>(data[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kTable[(v >> shift) & 63];
  }
  // The loop stops at a multiple of three, so nought, one or two bytes remain; with none left
  // neither branch runs and no padding is added.
  if (i + 1 == data.size()) {
    const unsigned v = static_cast<unsigned char>(data[i]) << 16;
    out += kTable[(v >> 18) & 63];
    out += kTable[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                       (static_cast<unsigned char>(data[i + 1]) << 8);
    out += kTable[(v >> 18) & 63];
    out += kTable[(v >> 12) & 63];
    out += kTable[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

struct KeyPair {
  fs::path pub;
  fs::path sec;
  // The setting is Base64 of the whole public key file, comment line included, and not just of the
  // key line inside it.
  std::string pubkey_setting() const { return base64_of(read_file(pub)); }
};

KeyPair make_key_pair(const fs::path& folder) {
  fs::create_directories(folder);
  KeyPair keys{folder / "minisign.pub", folder / "minisign.key"};
  // -W makes a secret key without a password. Otherwise minisign would ask for one, and its
  // standard input here is /dev/null. -f lets it overwrite existing key files.
  run({"minisign", "-G", "-W", "-f", "-p", keys.pub, "-s", keys.sec});
  return keys;
}

// The label of a release of the test program for this test's platform.
std::string label(const std::string& version) {
  // Two places are compared with this text: the trusted comment of the signature and the marker
  // file in the bundle's tree. For version 0.3.0 it reads "qor 0.3.0 linux-x86_64".
  return "qor " + version + " linux-x86_64";
}

// The signature file of `file` as minisign writes it, with `comment` as its trusted comment.
std::string sign(const fs::path& file, const KeyPair& keys, bool legacy = false,
                 const std::string& comment = label("0.3.0")) {
  const auto out = file.string() + ".minisig";
  std::vector<std::string> argv{"minisign", "-S", "-s", keys.sec, "-m",
                                file,       "-x", out,  "-t",     comment};
  // Goes in right after "minisign -S". With -l minisign signs the file itself instead of its hash,
  // which is the older of the two formats the updater has to accept.
  if (legacy) argv.insert(argv.begin() + 2, "-l");
  run(argv);
  return read_file(out);
}

// Reads by explicit offset, with the length gathered so far as the next position. The descriptor's
// own position stays where it was, so the same descriptor can be read again, or handed to the
// installer, without rewinding.
std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(out.size()))) > 0;) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Root passes every permission check. This gives up, for the calling thread, the capabilities that
// let it, so that folders without their owner's rights behave as they do for any user; they come
// back with the object. For a user it changes nothing.
class WithoutPermissionOverride {
 public:
  WithoutPermissionOverride() {
    ::syscall(SYS_capget, &header_, saved_);
    // The reduction is made in a copy; saved_ keeps the full sets for the destructor.
    __user_cap_data_struct reduced[_LINUX_CAPABILITY_U32S_3];
    std::copy(std::begin(saved_), std::end(saved_), std::begin(reduced));
    // Element 0 covers capabilities 0 to 31, and the three named here are bits 1 to 3, so the mask
    // clears 0xE. Just the effective set loses them: they stay in the permitted set, which is what
    // allows the destructor to raise them again.
    reduced[0].effective &=
        ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
    ::syscall(SYS_capset, &header_, reduced);
  }
  // With a copy, the first of the two to be destroyed would bring the capabilities back while the
  // other still counts on their absence.
  WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
  WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;
  ~WithoutPermissionOverride() { ::syscall(SYS_capset, &header_, saved_); }

 private:
  // Process id 0 means the calling thread. Version 3 of the interface spreads the 64 capability
  // bits over two data elements, hence the arrays.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[_LINUX_CAPABILITY_U32S_3] = {};
};

// The update service as a child process; it runs until its standard input closes.
class ServicePeer {
 public:
  explicit ServicePeer(const fs::path& root) {
    int in[2], out[2];
    // Leaving early keeps port_ at 0, which SetUp turns into a failed test with a clear message.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The argument vector needs writable text, so each argument lives in a named string that lasts
    // until the spawn has returned.
    std::string python = "/usr/bin/python3", script = kPeerDir / "update_service.py",
                root_arg = "--root", root_text = root.string();
    char* argv[] = {python.data(), script.data(), root_arg.data(), root_text.data(), nullptr};
    posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // Nothing is written here. The service sees the end of its input once this last write end is
    // closed, so the descriptor is held for as long as the service should run.
    input_ = in[1];
    // Reads one byte at a time up to the first newline, so the constructor returns once the
    // service has announced its port and tests can connect at once. A service that dies first
    // closes the pipe, which ends the loop with an incomplete line.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    // "listening " is ten characters long, so "listening 40123" yields 40123. Any other line
    // leaves the port at 0, the value that means the service did not start.
    if (line.starts_with("listening ")) port_ = std::stoi(line.substr(10));
  }
  // The input is closed and SIGTERM sent before waiting, so the wait does not depend on the
  // service noticing one of them alone. waitpid collects the child so that it does not stay behind
  // as a zombie.
  ~ServicePeer() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  std::string origin() const { return "https://qor.localhost:" + std::to_string(port_); }

 private:
  // The negative start values mean there is nothing to close or kill, which matters when the
  // constructor gives up before the spawn.
  pid_t pid_ = -1;
  int input_ = -1;
  int port_ = 0;
};

// Every file, link and folder under a tree with its kind, mode and contents.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Maps each relative path to its mode in decimal, file type bits included, followed by the
  // contents of regular files. A file of mode 0644 holding "0.2.46" becomes "33188:0.2.46". Two
  // equal maps therefore mean the same names, kinds, modes and file bytes. A root that does not
  // exist gives an empty map.
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  // The iterator does not descend into linked folders, and lstat describes a link itself, so a
  // link is one entry here and what it leads to is not followed.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    std::string value = std::to_string(info.st_mode);
    if (S_ISREG(info.st_mode)) value += ":" + read_file(entry.path());
    out[fs::relative(entry.path(), root).string()] = value;
  }
  // The root is looked at with stat, not lstat: the install is normally a link, and "." must
  // describe the tree it leads to. That makes a linked install and a plain folder comparable.
  struct stat info {};
  ::stat(root.c_str(), &info);
  out["."] = std::to_string(info.st_mode);
  return out;
}

// Gives each test a fresh 0.2.46 install and settings that point at one shared update service. A
// test steers the service through files in service_root(): latest.json is the answer to a check,
// latest.status forces an HTTP status and bundles lie under files/. Afterwards snapshot() shows
// whether the install changed and leftovers() whether anything stayed beside it.
class UpdateServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = new Shared();
    shared_->keys = make_key_pair(shared_->dir.path() / "keys");
    shared_->other_keys = make_key_pair(shared_->dir.path() / "other-keys");
    shared_->service = std::make_unique<ServicePeer>(shared_->dir.path() / "service");
  }
  static void TearDownTestSuite() {
    // Deleting the shared state also ends the service process and removes its folder.
    delete shared_;
    shared_ = nullptr;
  }

  void SetUp() override {
    // A failed assertion here keeps the test body from running, so no test goes on with port 0.
    ASSERT_NE(shared_->service->port(), 0) << "the update service did not start";
    // The service's folder is shared by the suite, so an answer, a forced status or a request log
    // from an earlier test would otherwise steer or confuse this one.
    for (const char* name : {"latest.json", "latest.status", "requests.log"}) {
      fs::remove(service_root() / name);
    }
    // Installed as the README says: a link to a folder of the release beside it.
    install_root_ = dir_.path() / "installs" / "qor";
    const auto tree = install_root_.parent_path() / "qor-0.2.46";
    write_file(tree / "bin" / "qor", "#!/bin/sh\necho 0.2.46\n");
    fs::permissions(tree / "bin" / "qor", fs::perms(0755));
    write_file(tree / "share" / "qor" / "version.txt", "0.2.46");
    // An install with this marker may update itself. The packaged_install case removes it and
    // expects to be sent to the package manager.
    write_file(tree / kUserBundleMarker, "");
    // The target is relative, and tests compare it as the plain name "qor-0.2.46" to see that the
    // link was not switched.
    fs::create_directory_symlink("qor-0.2.46", install_root_);
    settings_.product = "qor";
    settings_.endpoint = origin() +
                         "/api/desktop/latest?target={{target}}&arch={{arch}}"
                         "&current={{current_version}}";
    settings_.pubkey = shared_->keys.pubkey_setting();
    settings_.current_version = "0.2.46";
    settings_.arch = "x86_64";
    settings_.fetch.ca_file = service_root() / "cert.pem";
    settings_.download_parent = dir_.path() / "cache" / "updates";
    // Short, so that the cases with a stalled server finish quickly.
    settings_.download_limits.stall_timeout = std::chrono::seconds(2);
  }

  static fs::path service_root() { return shared_->dir.path() / "service"; }
  static std::string origin() { return shared_->service->origin(); }
  // Built from install_root_ at each call, so a test that points install_root_ elsewhere gets the
  // matching layout from then on.
  InstallLayout layout() const { return InstallLayout{install_root_, "bin/qor"}; }
  // Where the replaced tree can be reached after an install, until remove_previous_tree clears it.
  fs::path previous() const { return install_root_.parent_path() / ".qor.previous"; }

  // The install as earlier releases unpacked it: the folder itself, where the link was.
  void make_install_a_folder() {
    // The tree is resolved while the link still exists; after the removal its path could no longer
    // be found through install_root_.
    const auto tree = fs::canonical(install_root_);
    fs::remove(install_root_);
    fs::rename(tree, install_root_);
  }

  // A bundle of `kind` served as /files/NAME; answers its path.
  fs::path make_bundle(const std::string& name, const std::string& kind,
                       const std::string& version = "0.3.0") {
    const auto path = service_root() / "files" / name;
    run({"/usr/bin/python3", (kPeerDir / "make_bundle.py").string(), kind, path.string(), version});
    return path;
  }

  UpdateRelease release_for(const fs::path& bundle, const std::string& signature,
                            const std::string& version = "0.3.0") const {
    // The signature travels as Base64 of the whole signature file. An empty signature stays an
    // empty text, which the empty_signature case relies on.
    return UpdateRelease{version, "notes", "2026-01-01T00:00:00Z",
                         origin() + "/files/" + bundle.filename().string(), base64_of(signature)};
  }

  // The update as the program does it, in a process of its own: downloads /files/NAME with its
  // signature into `cache`, installs into `root`; `prefix` runs it under another program. Answers
  // the wait status and the output.
  std::pair<int, std::string> run_installer(const fs::path& root, const fs::path& cache,
                                            const std::string& name, const std::string& signature,
                                            std::vector<std::string> prefix = {}) const {
    fs::create_directories(cache);
    // The installer takes its arguments by position, ending with the offered and the running
    // version. Whatever stands in prefix becomes the program that is started, with the installer
    // as its arguments; an empty prefix starts the installer directly.
    prefix.insert(prefix.end(), {UPDATE_INSTALLER_PATH, origin() + "/files/" + name,
                                 base64_of(signature), settings_.pubkey, settings_.fetch.ca_file,
                                 cache.string(), root.string(), "0.3.0", "0.2.46"});
    return run_for_status(prefix);
  }

  // What is beside the install but the install itself (its name and the tree it leads to).
  std::vector<fs::path> leftovers() const {
    std::vector<fs::path> found;
    // The download folder does not exist before the first download, and iterating over a missing
    // folder would throw.
    if (fs::exists(settings_.download_parent)) {
      for (const auto& entry : fs::directory_iterator(settings_.download_parent)) {
        found.push_back(entry.path());
      }
    }
    // With an error code a dangling install link gives an empty path instead of an exception. Then
    // just the link's own name is passed over, and every tree beside it is reported.
    std::error_code error;
    const auto tree = fs::canonical(install_root_, error);
    for (const auto& entry : fs::directory_iterator(install_root_.parent_path())) {
      // The replaced tree and its .qor.previous name count as left over too, which is why
      // successful installs call remove_previous_tree before they compare.
      if (entry.path() != install_root_ && entry.path() != tree) found.push_back(entry.path());
    }
    return found;
  }

  // One service and two key pairs for the whole suite: starting them takes a while.
 public:
  // Members are destroyed in reverse order, so the service ends before dir removes the folder it
  // works in.
  struct Shared {
    TempDir dir;
    KeyPair keys;
    KeyPair other_keys;
    std::unique_ptr<ServicePeer> service;
  };
  // Public because a row of the refusal table, a lambda outside the fixture, reads the keys
  // through it. That lambda runs inside a test; while the table is being built this pointer is
  // still null.
  static inline Shared* shared_ = nullptr;

 protected:
  TempDir dir_;
  fs::path install_root_;
  UpdaterSettings settings_;
};

TEST_F(UpdateServiceTest, NoContentMeansNoUpdateAndThePlaceholdersAreFilled) {
  const auto update = check_for_update(settings_);
  ASSERT_TRUE(update) << update.error();
  // Two layers of answer: the outer one says the check worked, the inner one is empty because
  // there is nothing to offer.
  EXPECT_FALSE(*update);
  EXPECT_EQ(read_file(service_root() / "requests.log"),
            "/api/desktop/latest?target=linux&arch=x86_64&current=0.2.46\n");
}

TEST_F(UpdateServiceTest, OffersOnlyANewerVersion) {
  // The running version is 0.2.46. By semantic versioning a release candidate of 0.2.47 is later,
  // one of 0.2.46 is earlier, and text after a plus sign does not count, so 0.2.46+other is the
  // same version and is not offered.
  for (const auto& [version, offered] :
       std::vector<std::pair<std::string, bool>>{{"0.3.0", true},
                                                 {"0.2.47-rc.1", true},
                                                 {"0.2.46", false},
                                                 {"0.2.46+other", false},
                                                 {"0.2.45", false},
                                                 {"0.2.46-rc.1", false}}) {
    // The service fills {{origin}} in its answer, as the address compared below shows. The
    // signature "s" could not verify anything, but a check does not look at it; that happens with
    // the download.
    write_file(
        service_root() / "latest.json",
        R"({"version":")" + version +
            R"(","notes":"n","pub_date":"2026-01-01T00:00:00Z",)"
            R"("platforms":{"linux-x86_64":{"url":"{{origin}}/files/b.tar.gz","signature":"s"}}})");
    const auto update = check_for_update(settings_);
    ASSERT_TRUE(update) << update.error();
    EXPECT_EQ(update->has_value(), offered) << version;
    if (offered) {
      EXPECT_EQ((*update)->url, origin() + "/files/b.tar.gz");
    }
  }
}

TEST_F(UpdateServiceTest, CheckErrorsAreClear) {
  // A forced status wins over latest.json, so it has to be removed before the next answers can be
  // tried.
  write_file(service_root() / "latest.status", "503");
  auto update = check_for_update(settings_);
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error(), "update check failed: the server answered status 503");
  fs::remove(service_root() / "latest.status");

  // Valid JSON whose one platform is not this one: an error, and not the same as having no update.
  write_file(service_root() / "latest.json",
             R"({"version":"1.0.0","platforms":{"linux-riscv64":{}}})");
  update = check_for_update(settings_);
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error(), "update check failed: the update has nothing for linux-x86_64");

  write_file(service_root() / "latest.json", "not json");
  update = check_for_update(settings_);
  ASSERT_FALSE(update);
  EXPECT_TRUE(
      update.error().starts_with("update check failed: the update answer is not valid JSON"));

  // The port belongs to the running service, so the refusal is about the scheme and not about a
  // missing server.
  settings_.endpoint = "http://qor.localhost:" + std::to_string(shared_->service->port()) + "/x";
  update = check_for_update(settings_);
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error(), "update check failed: refused a non-HTTPS address");

  // The service refuses a query whose placeholders were left unfilled.
  settings_.endpoint = origin() + "/api/desktop/latest?target={{target}}&arch={{arch}}&current=x";
  update = check_for_update(settings_);
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error(), "update check failed: the server answered status 400");
}

TEST_F(UpdateServiceTest, TheCheckAnswerIsSizeCapped) {
  // 70 * 1024 is 71680 bytes, past the cap of 65536. The answer also lacks "platforms", but the
  // size must be what is reported, since text past the cap is not to be parsed.
  write_file(service_root() / "latest.json",
             R"({"version":"1.0.0","notes":")" + std::string(70 * 1024, 'x') + R"("})");
  const auto update = check_for_update(settings_);
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error(), "update check failed: the answer is larger than 65536 bytes");
}

TEST_F(UpdateServiceTest, DownloadsWithProgressVerifiesAndInstalls) {
  // The second round updates what the first one installed, from 0.3.0 to 0.4.0. The different
  // version makes the check of version.txt prove that the second install really happened.
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    const std::string version = legacy ? "0.4.0" : "0.3.0";
    const auto bundle = make_bundle("good.tar.gz", "good", version);
    const auto signature = sign(bundle, shared_->keys, legacy, label(version));
    std::optional<std::uint64_t> declared;
    std::uint64_t chunks = 0;
    int finished = 0;
    // The declared length, the sum of the chunks and the file size must agree, and finished must
    // be called exactly once. For a 5000 byte bundle whose chunks are 4096 and 904, all three say
    // 5000.
    ProgressSink progress{.started = [&](auto length) { declared = length; },
                          .chunk = [&](std::uint64_t n) { chunks += n; },
                          .finished = [&] { ++finished; }};
    const auto done = download_and_install(release_for(bundle, signature, version), settings_,
                                           layout(), progress);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(declared, fs::file_size(bundle));
    EXPECT_EQ(chunks, fs::file_size(bundle));
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(read_file(install_root_ / "share" / "qor" / "version.txt"), version);
    // The old tree stays reachable after the swap; it goes with remove_previous_tree, the call the
    // next program start makes.
    EXPECT_TRUE(fs::exists(previous() / "bin" / "qor"));
    EXPECT_TRUE(fs::is_empty(settings_.download_parent));
    remove_previous_tree(layout());
    EXPECT_EQ(leftovers(), std::vector<fs::path>{});
  }
}

TEST_F(UpdateServiceTest, AThrowingProgressSinkOrAStopEndsTheDownloadWithItsReason) {
  const auto bundle = make_bundle("stopped.tar.gz", "good");
  const auto signature = sign(bundle, shared_->keys);
  {
    SCOPED_TRACE("throwing sink");
    // Told of the start from inside the transfer's own callback.
    ProgressSink progress{
        .started = [](std::optional<std::uint64_t>) { throw std::runtime_error("sink broke"); }};
    // The exception is thrown while libcurl's C code is on the stack, which it must not cross. It
    // has to be caught inside the callback and come back as an error that carries its text.
    const auto done = download_verified(release_for(bundle, signature), settings_, progress);
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find("the download could not be stored: sink broke"), std::string::npos)
        << done.error();
  }
  {
    SCOPED_TRACE("stop requested");
    // A copy, so that the permanent stop request does not reach into the rest of the test.
    auto settings = settings_;
    // Answers true from the first time it is asked, so the transfer ends before it can complete.
    settings.fetch.stop_requested = [] { return true; };
    const auto done = download_verified(release_for(bundle, signature), settings, {});
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find("the transfer was stopped: the program is ending"),
              std::string::npos)
        << done.error();
  }
  // Both endings have to clean up the download folder, although neither reached the verification.
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(UpdateServiceTest, TheDownloadIsWrittenPrivatelyAndKeptSealedOnceWritten) {
  const auto bundle = make_bundle("private.tar.gz", "good");
  const auto signature = sign(bundle, shared_->keys);
  std::vector<fs::perms> folders;
  // Looks from inside the transfer, since the folder is already gone when download_verified
  // returns.
  ProgressSink progress{.started = [&](std::optional<std::uint64_t>) {
    for (const auto& entry : fs::directory_iterator(settings_.download_parent)) {
      folders.push_back(entry.status().permissions());
    }
  }};
  const auto downloaded = download_verified(release_for(bundle, signature), settings_, progress);
  ASSERT_TRUE(downloaded) << downloaded.error();
  // Exactly one folder, open to its owner alone while the data is still unverified.
  EXPECT_EQ(folders, std::vector<fs::perms>{fs::perms(0700)});
  // Nothing is left under a name on the disk; from here on the bundle is reachable through the
  // descriptor only.
  EXPECT_TRUE(fs::is_empty(settings_.download_parent));
  EXPECT_EQ(read_all(downloaded->fd()), read_file(bundle));
  // Neither through its descriptor nor opened anew can the verified copy be written.
  EXPECT_LT(::pwrite(downloaded->fd(), "x", 1, 0), 0);
  // Opening this path opens the same file anew, so the access mode of the first descriptor does
  // not carry over.
  const auto path = "/proc/self/fd/" + std::to_string(downloaded->fd());
  const int reopened = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  // The opening may be refused, which is just as good. If it succeeds, writing and truncating must
  // still fail, because seals belong to the file and hold for every descriptor on it.
  if (reopened >= 0) {
    EXPECT_LT(::write(reopened, "x", 1), 0);
    EXPECT_LT(::ftruncate(reopened, 0), 0);
    ::close(reopened);
  }
  EXPECT_EQ(read_all(downloaded->fd()), read_file(bundle));
}

TEST(MinisignKeyTest, ReadsTheConfiguredKeyOfTheProject) {
  // The key text that a default build carries.
  const auto key = parse_minisign_public_key(
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzFCMTRBRjJDNkE4Q0EyMgpSV1FpeXFqRzhrcXh3"
      "Zjd6RWR6eVdJamdGMDdKSzFnanhSVXMvcW1oeE9HM1ZpeEpjUmt2c2diaQo=");
  ASSERT_TRUE(key) << key.error();
  // The first and the last byte of the eight-byte key id, which pins both where the id begins in
  // the decoded key and its byte order.
  EXPECT_EQ(key->key_id[0], 0x22);
  EXPECT_EQ(key->key_id[7], 0xC1);
}

// ---- refused updates: nothing installed, nothing of the download left ----

enum class Route {
  // Chooses the address the release offers. kFile keeps the one release_for made; for the others
  // the test body puts its own in its place.
  kFile,
  kHttp,
  kRedirectToHttp,
  kNotFound,
  kServerError,
  kEndless,
  kOverlong,
  kStall,
  kNoServer
};

// One way an update can go wrong and the text its error must contain. Rows name their fields with
// designated initializers, which C++ accepts in declaration order only, so moving a field here
// breaks rows of the table.
struct Refusal {
  const char* name;
  const char* kind = "good";  // bundle kind
  // Runs before the bundle is signed, so the signature fits the changed bytes and the refusal has
  // to come from a later check.
  std::function<void(std::string& bundle)> before_signing = {};
  // Runs after signing and may change the bundle, the signature text or both, so they no longer
  // belong together.
  std::function<void(std::string& bundle, std::string& signature)> spoil = {};
  Route route = Route::kFile;
  // Changes the settings or the install right before the first snapshot, so its own changes do not
  // count as traces of the update.
  std::function<void(UpdaterSettings&, const fs::path& install_root)> setup = {};
  // A part of the expected message, searched for anywhere in the error.
  const char* error;
  bool other_key = false;
  bool legacy = false;
  // The version the bundle's tree is made for, the trusted comment it is signed with (empty: the
  // offered release's label) and the version the service offers.
  const char* bundle_version = "0.3.0";
  const char* comment = "";
  const char* offered = "0.3.0";
};

// Lines of a signature file: 0 untrusted comment, 1 signature, 2 trusted comment, 3 global.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

std::string decode_line(const std::string& line) {
  std::string out;
  unsigned value = 0;
  int bits = 0;
  // Each character adds six bits, and a byte is taken whenever eight are there. For "TQ==" the
  // values 19 and 16 make 1232 in twelve bits; shifted right by four that is 77, "M". The four
  // bits left over are padding and are dropped.
  for (char c : line) {
    const auto at =
        std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
            .find(c);
    // Stops at the first character outside the alphabet, which includes the '=' padding.
    if (at == std::string_view::npos) break;
    // Older bits are pushed out at the top of the unsigned value, which does no harm since just
    // the lowest eight are taken after the shift.
    value = (value << 6) | static_cast<unsigned>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

// Changes the decoded bytes of one line of the signature file.
std::function<void(std::string&, std::string&)> change_line(
    int index, std::function<void(std::string&)> edit) {
  // The index and the edit are captured by value because the returned function lives on in the
  // test table, long after this call.
  return [index, edit](std::string&, std::string& signature) {
    auto lines = lines_of(signature);
    auto raw = decode_line(lines[index]);
    edit(raw);
    // Encoded again after the edit, so the line remains proper Base64 and the refusal comes from
    // the changed bytes, not from unreadable text.
    lines[index] = base64_of(raw);
    signature = join(lines);
  };
}

void flip(std::string& bytes, std::size_t at) {
  // XOR with 1 is certain to change the byte, whatever its value. The position must lie inside the
  // text.
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
}

class RefusedUpdateTest : public UpdateServiceTest,
                          public ::testing::WithParamInterface<Refusal> {};

// The order is what gives each case its meaning: build, change, sign, spoil, choose the address,
// set up, take the snapshot, and then run the update once. A step moved across the signing or the
// snapshot would test something else.
TEST_P(RefusedUpdateTest, RefusesAndLeavesNoTrace) {
  const auto& c = GetParam();
  const auto bundle = make_bundle(std::string(c.name) + ".tar.gz", c.kind, c.bundle_version);
  if (c.before_signing) {
    std::string bytes = read_file(bundle);
    c.before_signing(bytes);
    write_file(bundle, bytes);
  }
  // An empty comment in the row stands for the label of the offered version, which is what a
  // correct release would carry.
  std::string signature = sign(bundle, c.other_key ? shared_->other_keys : shared_->keys, c.legacy,
                               *c.comment ? c.comment : label(c.offered));
  std::string bytes = read_file(bundle);
  if (c.spoil) c.spoil(bytes, signature);
  // The file is served from this path, so the spoiled bytes are the ones that get downloaded.
  write_file(bundle, bytes);
  auto release = release_for(bundle, signature, c.offered);
  const auto name = bundle.filename().string();
  const auto port = std::to_string(shared_->service->port());
  switch (c.route) {
    case Route::kFile:
      break;
    case Route::kHttp:
      release.url = "http://qor.localhost:" + port + "/files/" + name;
      break;
    case Route::kRedirectToHttp:
      // The first address is HTTPS and passes; the refusal has to happen when the redirect is
      // looked at.
      release.url = origin() + "/redirect?to=http://qor.localhost:" + port + "/files/" + name;
      break;
    case Route::kNotFound:
      release.url = origin() + "/files/missing.tar.gz";
      break;
    case Route::kServerError:
      release.url = origin() + "/status/500";
      break;
    case Route::kEndless:
      release.url = origin() + "/endless/64";
      break;
    case Route::kOverlong:
      release.url = origin() + "/overlong/" + name;
      break;
    case Route::kStall:
      release.url = origin() + "/stall";
      break;
    case Route::kNoServer:
      // The name is the usual one but the port is 1, where no connection is expected to succeed.
      release.url = "https://qor.localhost:1/files/" + name;
      break;
  }
  // 1 << 20 is the 1048576 named in the body_larger_than_cap row. It is set before setup runs, so
  // the row with a cap of 100 bytes can still lower it.
  settings_.download_limits.max_bytes = 1 << 20;
  if (c.setup) c.setup(settings_, install_root_);
  const auto before = snapshot(install_root_);

  const auto done = download_and_install(release, settings_, layout(), {});

  ASSERT_FALSE(done) << "installed although it should refuse";
  EXPECT_NE(done.error().find(c.error), std::string::npos) << done.error();
  // Names, modes and contents must all be as before, so a partly written install fails here even
  // if the program still starts.
  EXPECT_EQ(snapshot(install_root_), before);
  EXPECT_EQ(leftovers(), std::vector<fs::path>{});
  // This path lies outside the test's own folder, where neither snapshot nor leftovers would
  // notice a file written through an absolute name.
  EXPECT_FALSE(fs::exists("/tmp/qor-absolute-escape.txt"));
  // One case leaves the install folder read-only; without its write right the temporary folder
  // could not be emptied afterwards.
  fs::permissions(install_root_, fs::perms(0755));
}

// GoogleTest takes letters, digits and underscores in these names and wants them unique, so rows
// are named that way. The same name is used for the bundle file.
std::string name_of(const ::testing::TestParamInfo<Refusal>& info) {
  return info.param.name;
}

// The decoded signature line holds two bytes of algorithm, eight of key id and 64 of signature.
// Byte 1 is therefore the algorithm, byte 2 begins the key id, and 40 and 73 lie in the signature,
// 73 being its last byte. Changing the key id reads as another key, while a change further back
// reads as a signature that does not match.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedUpdateTest,
    ::testing::Values(
        Refusal{.name = "bundle_byte_changed",
                .spoil = [](std::string& b, std::string&) { flip(b, b.size() / 2); },
                .error = "signature does not match the download"},
        Refusal{.name = "bundle_byte_changed_legacy",
                .spoil = [](std::string& b, std::string&) { flip(b, 20); },
                .error = "signature does not match the download",
                .legacy = true},
        Refusal{.name = "bundle_extended",
                .spoil = [](std::string& b, std::string&) { b += '\0'; },
                .error = "signature does not match the download"},
        Refusal{.name = "signature_byte_changed",
                .spoil = change_line(1, [](std::string& raw) { flip(raw, 40); }),
                .error = "signature does not match the download"},
        Refusal{.name = "signature_byte_changed_legacy",
                .spoil = change_line(1, [](std::string& raw) { flip(raw, 73); }),
                .error = "signature does not match the download",
                .legacy = true},
        Refusal{.name = "trusted_comment_changed",
                .spoil =
                    [](std::string&, std::string& s) {
                      auto lines = lines_of(s);
                      // Changes the readable comment but not the signature over it on the next
                      // line, so the bundle's own signature still fits and just the comment fails.
                      lines[2] += "!";
                      s = join(lines);
                    },
                .error = "trusted comment is not signed"},
        Refusal{.name = "trusted_comment_signature_changed",
                .spoil = change_line(3, [](std::string& raw) { flip(raw, 5); }),
                .error = "trusted comment is not signed"},
        Refusal{.name = "another_key", .error = "signed with another key", .other_key = true},
        Refusal{.name = "wrong_key_id",
                .spoil = change_line(1, [](std::string& raw) { flip(raw, 2); }),
                .error = "signed with another key"},
        Refusal{.name = "another_key_with_our_key_id",
                .spoil =
                    [](std::string&, std::string& s) {
                      // Our key id on another key's signature: only the signature check can tell.
                      const auto ours =
                          decode_line(lines_of(read_file(UpdateServiceTest::shared_->keys.pub))[1]);
                      // Bytes 2 to 9 are the key id in the public key line as in the signature
                      // line, so the same range is copied across. The signature text is passed
                      // twice because change_line's function ignores its first argument.
                      change_line(1, [&](std::string& raw) { raw.replace(2, 8, ours, 2, 8); })(s,
                                                                                               s);
                    },
                .error = "signature does not match the download",
                .other_key = true},
        Refusal{.name = "truncated_signature",
                .spoil = [](std::string&, std::string& s) { s.resize(s.size() / 2); },
                .error = "not a minisign signature file"},
        Refusal{.name = "signature_line_short",
                .spoil = change_line(1, [](std::string& raw) { raw.pop_back(); }),
                .error = "signature line is malformed"},
        Refusal{.name = "empty_signature",
                .spoil = [](std::string&, std::string& s) { s.clear(); },
                .error = "the signature is empty"},
        Refusal{.name = "unknown_algorithm",
                .spoil = change_line(1, [](std::string& raw) { raw[1] = 'X'; }),
                .error = "unknown algorithm"},
        Refusal{.name = "http_url", .route = Route::kHttp, .error = "not HTTPS"},
        Refusal{.name = "redirect_to_http",
                .route = Route::kRedirectToHttp,
                .error = "redirected to an address that is not HTTPS"},
        Refusal{.name = "not_found",
                .route = Route::kNotFound,
                .error = "the server answered status 404"},
        Refusal{.name = "server_error",
                .route = Route::kServerError,
                .error = "the server answered status 500"},
        Refusal{.name = "body_larger_than_cap",
                .route = Route::kEndless,
                .error = "larger than 1048576 bytes"},
        Refusal{
            .name = "declared_larger_than_cap",
            .setup = [](UpdaterSettings& s, const fs::path&) { s.download_limits.max_bytes = 100; },
            .error = "larger than 100 bytes"},
        Refusal{.name = "body_longer_than_declared",
                .route = Route::kOverlong,
                .error = "update refused"},
        Refusal{
            .name = "stalled_server", .route = Route::kStall, .error = "did not answer in time"},
        Refusal{.name = "no_server", .route = Route::kNoServer, .error = "update download failed"},
        Refusal{.name = "dot_dot_name", .kind = "dotdot", .error = "a name outside its tree"},
        Refusal{.name = "absolute_name", .kind = "absolute", .error = "a name outside its tree"},
        Refusal{.name = "symlink_out", .kind = "symlink_out", .error = "a link out of its tree"},
        Refusal{.name = "symlink_absolute",
                .kind = "symlink_absolute",
                .error = "a link out of its tree"},
        Refusal{.name = "hardlink_out", .kind = "hardlink_out", .error = "a link out of its tree"},
        Refusal{.name = "device_node", .kind = "device", .error = "a special file"},
        Refusal{.name = "fifo", .kind = "fifo", .error = "a special file"},
        Refusal{.name = "program_not_executable",
                .kind = "no_exec",
                .error = "does not hold the program"},
        Refusal{.name = "no_program", .kind = "no_program", .error = "does not hold the program"},
        Refusal{.name = "not_an_archive",
                .before_signing = [](std::string& b) { b = "plain text, signed"; },
                .error = "not a .tar.gz bundle"},
        Refusal{.name = "read_only_install_folder",
                .setup = [](UpdaterSettings&,
                            const fs::path& root) { fs::permissions(root, fs::perms(0555)); },
                .error = "update it through the package manager"},
        Refusal{.name = "others_write_the_install_folder",
                .setup = [](UpdaterSettings&,
                            const fs::path& root) { fs::permissions(root, fs::perms(0757)); },
                .error = "the install cannot be updated in place: other users can write to "},
        Refusal{.name = "packaged_install",
                .setup = [](UpdaterSettings&,
                            const fs::path& root) { fs::remove(root / kUserBundleMarker); },
                .error = "update it through the package manager"},
        Refusal{.name = "configured_key_not_base64",
                .setup = [](UpdaterSettings& s, const fs::path&) { s.pubkey = "not a key!"; },
                .error = "the update key is not Base64 text"},
        // An older release, genuinely signed, offered as a newer version.
        Refusal{.name = "replayed_older_release",
                .error = "trusted comment is \"qor 0.2.40 linux-x86_64\", not "
                         "\"qor 0.2.99 linux-x86_64\"",
                .bundle_version = "0.2.40",
                .comment = "qor 0.2.40 linux-x86_64",
                .offered = "0.2.99"},
        Refusal{.name = "comment_names_another_platform",
                .error = "trusted comment is \"qor 0.3.0 linux-aarch64\"",
                .comment = "qor 0.3.0 linux-aarch64"},
        Refusal{.name = "comment_without_platform",
                .error = "trusted comment is \"qor 0.3.0\", not \"qor 0.3.0 linux-x86_64\"",
                .comment = "qor 0.3.0"},
        Refusal{.name = "comment_of_another_program",
                .error = "trusted comment is \"qor-helper 0.3.0 linux-x86_64\"",
                .comment = "qor-helper 0.3.0 linux-x86_64"},
        Refusal{.name = "tree_of_another_version",
                .error = "the update bundle's tree is labelled \"qor 0.2.40 linux-x86_64\", not "
                         "\"qor 0.3.0 linux-x86_64\"",
                .bundle_version = "0.2.40"},
        Refusal{.name = "tree_without_label",
                .kind = "no_marker",
                .error = "the update bundle does not hold its label (.user-bundle)"},
        Refusal{.name = "offered_version_not_newer",
                .error = "update refused: version 0.2.40 is not newer than the running 0.2.46",
                .bundle_version = "0.2.40",
                .offered = "0.2.40"},
        Refusal{.name = "link_chain_out",
                .kind = "link_chain",
                .error = "a link out of its tree: esc1"},
        Refusal{.name = "link_chain_named_first",
                .kind = "link_chain_named_first",
                .error = "a link out of its tree: share/out"},
        Refusal{.name = "hardlink_through_links",
                .kind = "hardlink_through_links",
                .error = "a link out of its tree: ./stolen"},
        Refusal{.name = "hardlink_to_a_link",
                .kind = "hardlink_to_a_link",
                .error = "a link out of its tree: ./up"}),
    name_of);

// ---- what an install leaves ----

std::string entry(mode_t mode, const std::string& content = "") {
  // Writes an expected value in the form snapshot produces: a folder of mode 0755 is "16877", and
  // a regular file has a colon and its contents after the mode.
  return std::to_string(mode) + (S_ISREG(mode) ? ":" + content : "");
}

TEST_F(UpdateServiceTest, InstalledEntriesKeepNoSetuidSetgidStickyOrSharedWriteBits) {
  const auto bundle = make_bundle("modes.tar.gz", "special_modes");
  const auto done = download_and_install(release_for(bundle, sign(bundle, shared_->keys)),
                                         settings_, layout(), {});
  ASSERT_TRUE(done) << done.error();
  const std::string program = "#!/bin/sh\necho 0.3.0\n";
  // Execute bits stay, while setuid, setgid, sticky and the write bits of group and others are
  // gone. Since whole maps are compared, an extra entry in the tree, such as a forgotten owner
  // record, fails as well.
  const std::map<std::string, std::string> expected{
      {".", entry(S_IFDIR | 0755)},
      {".user-bundle", entry(S_IFREG | 0644, "qor 0.3.0 linux-x86_64\n")},
      {"bin", entry(S_IFDIR | 0755)},
      {"bin/qor", entry(S_IFREG | 0755, program)},
      {"bin/qor-setuid", entry(S_IFREG | 0755, program)},
      {"share", entry(S_IFDIR | 0755)},
      {"share/qor", entry(S_IFDIR | 0755)},
      {"share/qor/version.txt", entry(S_IFREG | 0644, "0.3.0")},
      {"share/qor/setgid-tool", entry(S_IFREG | 0755, program)},
      {"share/qor/everyone-writes", entry(S_IFREG | 0644, "w")},
      {"share/scratch", entry(S_IFDIR | 0755)},
      {"share/shared", entry(S_IFDIR | 0755)}};
  EXPECT_EQ(snapshot(install_root_), expected);
  EXPECT_TRUE(fs::is_empty(settings_.download_parent));
}

TEST_F(UpdateServiceTest, LinksThatLandInsideTheTreeAreInstalled) {
  const auto bundle = make_bundle("inside.tar.gz", "program_symlink");
  const auto done = download_and_install(release_for(bundle, sign(bundle, shared_->keys)),
                                         settings_, layout(), {});
  ASSERT_TRUE(done) << done.error();
  // The link's own text is compared, so it must have been installed as the bundle had it, still
  // relative.
  EXPECT_EQ(fs::read_symlink(install_root_ / "bin" / "qor-link"), "qor");
  EXPECT_TRUE(fs::is_empty(settings_.download_parent));
}

TEST_F(UpdateServiceTest, TheStallLimitEndsADownloadOnTime) {
  settings_.download_limits.stall_timeout = std::chrono::seconds(2);
  // The signature can be empty because the server sends nothing: the transfer ends before there is
  // anything to verify.
  auto release = release_for(make_bundle("unused.tar.gz", "good"), "");
  release.url = origin() + "/stall";
  const auto started = std::chrono::steady_clock::now();
  const auto done = download_verified(release, settings_, {});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("did not answer in time"), std::string::npos) << done.error();
  // The limit must not strike early either, or a slow but working server would be cut off.
  EXPECT_GE(took, std::chrono::seconds(2));
  // libcurl's own low-speed check, which averages over several seconds, ends it after about 9 s.
  EXPECT_LT(took, std::chrono::milliseconds(4500));
}

// ---- the offer between the page's commands ----

class UpdateSessionTest : public UpdateServiceTest {
 protected:
  // Publishes the bundle as the answer to the next check, so that a session finds it the way the
  // program does and not through a hand-made release.
  void offer(const fs::path& bundle, const std::string& signature) {
    write_file(service_root() / "latest.json",
               R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"{{origin}}/files/)" +
                   bundle.filename().string() + R"(","signature":")" + base64_of(signature) +
                   R"("}}})");
  }
};

TEST_F(UpdateSessionTest, AFailedCheckDropsTheEarlierOffer) {
  const auto bundle = make_bundle("session.tar.gz", "good");
  offer(bundle, sign(bundle, shared_->keys));
  UpdateSession session(settings_, layout());
  const auto before = snapshot(install_root_);
  auto offered = session.check();
  // The message tells a check that failed from one that worked but had no offer; error() may be
  // called only in the first case.
  ASSERT_TRUE(offered && *offered) << (offered ? "no offer" : offered.error());

  // latest.json still holds the good offer, so a session that kept the earlier one would be able
  // to go on.
  write_file(service_root() / "latest.status", "503");
  ASSERT_FALSE(session.check());
  const auto download = session.download({});
  ASSERT_FALSE(download);
  EXPECT_EQ(download.error(), "there is no update to download: check for one first");
  // The combined step must refuse as well, not just the separate download.
  EXPECT_FALSE(session.download_and_install({}));
  EXPECT_EQ(snapshot(install_root_), before);
  EXPECT_EQ(leftovers(), std::vector<fs::path>{});
}

TEST_F(UpdateSessionTest, AFailedCheckDropsTheDownloadOfTheEarlierOffer) {
  const auto bundle = make_bundle("session.tar.gz", "good");
  offer(bundle, sign(bundle, shared_->keys));
  UpdateSession session(settings_, layout());
  const auto before = snapshot(install_root_);
  // The download is complete and verified when the second check fails, so the session has to drop
  // the stored bundle in addition to the offer.
  ASSERT_TRUE(session.check());
  const auto download = session.download({});
  ASSERT_TRUE(download) << download.error();

  write_file(service_root() / "latest.status", "503");
  ASSERT_FALSE(session.check());
  const auto install = session.install();
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error(), "there is no downloaded update to install: download it first");
  EXPECT_EQ(snapshot(install_root_), before);
  // Compared while the session still exists, so the clean-up cannot be left to its destructor.
  EXPECT_EQ(leftovers(), std::vector<fs::path>{});
}

TEST_F(UpdateSessionTest, ACheckThatFindsNothingDropsTheEarlierOffer) {
  const auto bundle = make_bundle("session.tar.gz", "good");
  offer(bundle, sign(bundle, shared_->keys));
  UpdateSession session(settings_, layout());
  ASSERT_TRUE(session.check());
  // Without latest.json the service answers that there is no update. That is a successful check,
  // and it has to clear the offer just as a failed one does.
  fs::remove(service_root() / "latest.json");
  const auto none = session.check();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  EXPECT_EQ(session.download({}).error(), "there is no update to download: check for one first");
  EXPECT_EQ(leftovers(), std::vector<fs::path>{});
}

TEST_F(UpdateSessionTest, AWriteIntoTheDownloadedFileBeforeTheInstallChangesNothing) {
  const auto bundle = make_bundle("session.tar.gz", "good");
  offer(bundle, sign(bundle, shared_->keys));
  // Another tree with the same label, never signed: bin/qor-link tells it apart.
  const auto unchecked = read_file(make_bundle("unchecked.tar.gz", "program_symlink"));
  // Another program opens the file while it is written, and writes into it after the check.
  fs::path file;
  int writer = -1;
  // Finds the file by its place in the download folder and opens it with write access during the
  // transfer. This descriptor keeps working even if the file's name is removed later.
  ProgressSink progress{.started = [&](std::optional<std::uint64_t>) {
    for (const auto& folder : fs::directory_iterator(settings_.download_parent)) {
      file = folder.path() / "update.tar.gz";
    }
    writer = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  }};
  UpdateSession session(settings_, layout());
  ASSERT_TRUE(session.check());
  const auto download = session.download(progress);
  ASSERT_TRUE(download) << download.error();
  ASSERT_GE(writer, 0);
  // The download has been verified by now. Replacing the contents of the file on disk must not
  // matter, because the install has to use the copy that was checked.
  ASSERT_EQ(::ftruncate(writer, 0), 0);
  ASSERT_EQ(::pwrite(writer, unchecked.data(), unchecked.size(), 0),
            static_cast<ssize_t>(unchecked.size()));
  ::close(writer);
  // Covers the other way in, by name, in case the file is still there.
  if (fs::exists(file)) write_file(file, unchecked);

  const auto installed = session.install();
  ASSERT_TRUE(installed) << installed.error();
  // The label and the version of the two trees are the same, so this link is what reveals the
  // wrong one.
  EXPECT_FALSE(fs::is_symlink(install_root_ / "bin" / "qor-link")) << "the unchecked tree went in";
  EXPECT_EQ(read_file(install_root_ / "share" / "qor" / "version.txt"), "0.3.0");
  EXPECT_TRUE(fs::is_empty(settings_.download_parent));
}

// ---- an install killed part way, then the next start ----

struct KillPoint {
  const char* name;
  std::vector<std::string> killer;  // the command the installer runs under, which kills it
  // Decides what the test expects after the kill: the new tree and 0.3.0, or the old tree and
  // 0.2.46.
  bool swapped;                     // whether the new tree is in place when it dies
  bool folder_install = false;      // the install is a folder, not a link (earlier releases)
};

// Kills the installer at the nth call of `syscall`, before it runs.
std::vector<std::string> killed_at_call(const std::string& syscall, int nth) {
  // The nth call is answered with EIO in place of being carried out, and the kill comes with it,
  // so that step has not happened. -f follows the installer's threads and children, and the trace
  // goes to /dev/null so it does not mix with the output. strace ends itself by the signal that
  // ended its child, which lets the test see SIGKILL.
  return {"strace",
          "-f",
          "-qq",
          "-o",
          "/dev/null",
          "-e",
          "trace=" + syscall,
          "-e",
          "inject=" + syscall + ":error=EIO:signal=KILL:when=" + std::to_string(nth)};
}

// Kills the installer at a moment tests/peers/update_service/kill_at_call.cpp names: "unpack", or
// "FUNCTION:N:before" / "FUNCTION:N:after".
std::vector<std::string> killed_at(const std::string& moment) {
  // An AddressSanitizer build wants its runtime first; the preloaded library comes before it.
  const char* asan_options = std::getenv("ASAN_OPTIONS");
  // The last setting of an option wins, so the extra one is put after what the environment already
  // asks for. The variable may be unset, and a null pointer must not be added to a string.
  return {"env", std::string("LD_PRELOAD=") + KILL_AT_CALL_PATH, "QOR_KILL_AT=" + moment,
          std::string("ASAN_OPTIONS=") + (asan_options ? asan_options : "") +
              ":verify_asan_link_order=0"};
}

class KilledInstallTest : public UpdateServiceTest,
                          public ::testing::WithParamInterface<KillPoint> {};

TEST_P(KilledInstallTest, TheInstallRunsAtEveryStepAndTheNextStartRemovesWhatWasLeft) {
  const auto& point = GetParam();
  if (point.folder_install) make_install_a_folder();
  const auto bundle = make_bundle("killed.tar.gz", "good");
  const auto signature = sign(bundle, shared_->keys);
  // Gives the wait status alone, since the test cares about how the installer ended and not about
  // what it printed.
  const auto install = [&](const fs::path& root, const fs::path& cache,
                           std::vector<std::string> prefix) {
    return run_installer(root, cache, "killed.tar.gz", signature, std::move(prefix)).first;
  };

  // The tree a finished install leaves, for comparison.
  const auto reference = dir_.path() / "reference" / "qor";
  fs::create_directories(reference.parent_path());
  // The copy follows the install link, so the reference is a plain folder. snapshot reads through
  // a link as well, so the two forms can be compared.
  fs::copy(install_root_, reference, fs::copy_options::recursive);
  // With no prefix the installer runs to its end, which gives the complete new tree to measure the
  // killed runs against.
  ASSERT_EQ(install(reference, dir_.path() / "reference-cache", {}), 0);
  const auto installed = snapshot(reference);
  const auto before = snapshot(install_root_);

  const int status = install(install_root_, settings_.download_parent, point.killer);
  // Death by SIGKILL proves that the kill point was reached. An installer that finished or failed
  // by itself would make the rest of the test meaningless.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  // The name the user starts leads to a whole tree, the old or the new, and it runs. (A tree
  // swapped in still holds the record of the update that made it, until the next start.)
  auto tree = snapshot(install_root_);
  // The record may still lie in a new tree just after the kill. It is not erased in the second
  // comparison, by which time the start must have removed it.
  tree.erase(kOwnerRecord);
  EXPECT_EQ(tree, point.swapped ? installed : before);
  EXPECT_EQ(run({(install_root_ / "bin" / "qor").string()}),
            point.swapped ? "0.3.0\n" : "0.2.46\n");
  // Without something left behind, the clean-up below would pass without having done anything.
  EXPECT_NE(leftovers(), std::vector<fs::path>{}) << "the kill left nothing to clean";

  // The next start, as the program makes it.
  std::vector<std::string> logged;
  // Collects what the clean-up logs, to check at the end that it reported removals and no failure.
  set_log_sink([&](const LogRecord& record) { logged.push_back(record.message); });
  // The same two calls in the same order as at a program start: first the replaced tree, then the
  // working folders and links of the update that was killed.
  remove_previous_tree(layout());
  remove_update_leftovers(layout(), settings_.download_parent);
  set_log_sink(nullptr);
  EXPECT_EQ(snapshot(install_root_), point.swapped ? installed : before);
  EXPECT_EQ(leftovers(), std::vector<fs::path>{});
  for (const auto& line : logged) EXPECT_TRUE(line.starts_with("removed ")) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, KilledInstallTest,
    ::testing::Values(
        KillPoint{"downloaded_not_verified", killed_at_call("memfd_create", 1), false},
        // The unpack folder exists, still empty.
        KillPoint{"unpack_folder_made", killed_at("unpack"), false},
        KillPoint{"part_unpacked", killed_at_call("utimensat", 2), false},
        // A link install: the old tree named as the previous one, a link to the new tree made, the
        // install's link replaced by it.
        KillPoint{"link_previous_not_named", killed_at("symlinkat:1:before"), false},
        KillPoint{"link_new_link_not_made", killed_at("symlinkat:2:before"), false},
        KillPoint{"link_not_switched", killed_at("renameat:1:before"), false},
        KillPoint{"link_switched", killed_at("renameat:1:after"), true},
        // A folder install: a link to the new tree made where the old folder goes, then the two
        // exchanged.
        KillPoint{"folder_link_not_made", killed_at("symlinkat:1:before"), false, true},
        KillPoint{"folder_not_exchanged", killed_at("renameat2:1:before"), false, true},
        KillPoint{"folder_exchanged", killed_at("renameat2:1:after"), true, true}),
    [](const ::testing::TestParamInfo<KillPoint>& info) { return std::string(info.param.name); });

// The owner record of a folder an update works in (held_folder.hpp), naming this test's process
// with `started` as its start time.
std::string record_of_this_process(const std::string& host, const std::string& boot,
                                   const std::string& started) {
  // One line with four fields parted by spaces: host, boot id, process id and start time. The
  // tests vary one field at a time to turn a running owner into one that is elsewhere or gone.
  return host + " " + boot + " " + std::to_string(::getpid()) + " " + started + "\n";
}

TEST_F(UpdateServiceTest, AStartRemovesOnlyWhatUpdatesLeave) {
  const auto parent = install_root_.parent_path();
  // A working folder's name ends in six letters or digits. The names under kept with three or
  // seven of them must be left alone.
  for (const char* name : {".qor.tree-abc123", ".qor.tree-ZZ9zz9"}) {
    write_file(parent / name / "bin" / "qor", "partial");
  }
  // Folders of a bundle that their owner may not change, nor even read.
  write_file(parent / ".qor.tree-ZZ9zz9" / "share" / "locked" / "page.html", "partial");
  fs::create_directories(parent / ".qor.tree-ZZ9zz9" / "share" / "closed" / "inner");
  // The rights are taken away from the inside outwards; once the outer folder is at 0, an ordinary
  // user could not reach the inner ones to change them.
  fs::permissions(parent / ".qor.tree-ZZ9zz9" / "share" / "locked", fs::perms(0555));
  fs::permissions(parent / ".qor.tree-ZZ9zz9" / "share" / "closed", fs::perms(0));
  fs::permissions(parent / ".qor.tree-ZZ9zz9", fs::perms(0));
  write_file(settings_.download_parent / "update-Xy12Ab" / "update.tar.gz", "partial");
  // Where the file system has no locks, what a folder's record says of its owner decides: a
  // program that runs keeps its folder, as does one on another machine (which no lock would tell);
  // one ended, or of an earlier boot, does not.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::string boot;
  std::getline(std::ifstream("/proc/sys/kernel/random/boot_id"), boot);
  const auto stat = read_file("/proc/self/stat");
  // The second field is the program's name in parentheses and may itself hold spaces or
  // parentheses, so counting begins after the last closing one.
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string started;
  // The first field read here is number 3, so the twentieth is number 22, the start time of the
  // process.
  for (int i = 0; i < 20; ++i) fields >> started;
  write_file(parent / ".qor.tree-live01" / ".update-owner",
             record_of_this_process(host, boot, started));
  write_file(parent / ".qor.tree-away01" / ".update-owner",
             record_of_this_process(std::string(host) + "-other", boot, started));
  // Adds a digit to the start time, 12345 becoming 123451: the process id is in use, but by a
  // process other than the one recorded, as after a reused id.
  write_file(settings_.download_parent / "update-Ended1" / ".update-owner",
             record_of_this_process(host, boot, started + "1"));
  // Host, process id and start time all fit, yet a process from another boot cannot be running any
  // more.
  write_file(parent / ".qor.tree-reboot" / ".update-owner",
             record_of_this_process(host, "another-boot", started));
  // The links an update switches the install with go; other links stay, and so does what they name.
  fs::create_symlink(".qor.tree-abc123", parent / ".qor.link-Ab12Cd");
  // Not ours: other names, a file, and a link to a folder that must survive.
  const std::vector<fs::path> kept{parent / ".qor.tree-abc",
                                   parent / ".qor.tree-abc1234",
                                   parent / ".other.tree-abc123",
                                   settings_.download_parent / "keep",
                                   settings_.download_parent / "update-file00",
                                   parent / ".qor.tree-live01",
                                   parent / ".qor.tree-away01"};
  for (const auto& path : kept) write_file(path / "x", "keep");
  // The loop made this a folder like the others. It becomes a plain file, so that a fitting name
  // alone is shown not to be enough for removal.
  fs::remove_all(settings_.download_parent / "update-file00");
  write_file(settings_.download_parent / "update-file00", "a file");
  const auto outside = dir_.path() / "outside";
  write_file(outside / "precious", "keep");
  // A fitting name again, but a link: neither the link nor the folder it leads to may be removed.
  fs::create_directory_symlink(outside, parent / ".qor.tree-link01");
  const auto before = snapshot(install_root_);

  // Root would get through the closed folders whatever the clean-up does, so the rights that allow
  // this are given up first.
  const WithoutPermissionOverride as_a_user;
  // Six entries go and five are counted: the folders. The .qor.link- link is removed without
  // adding to the number.
  EXPECT_EQ(remove_update_leftovers(layout(), settings_.download_parent), 5u);

  EXPECT_EQ(snapshot(install_root_), before);
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_EQ(read_file(outside / "precious"), "keep");
  EXPECT_TRUE(fs::is_symlink(parent / ".qor.tree-link01"));
  for (const auto& gone :
       {parent / ".qor.tree-abc123", parent / ".qor.tree-ZZ9zz9", parent / ".qor.tree-reboot",
        parent / ".qor.link-Ab12Cd", settings_.download_parent / "update-Xy12Ab",
        settings_.download_parent / "update-Ended1"}) {
    // symlink_status looks at the name itself. The link's target is gone as well, so a plain
    // exists would call a link that was left behind missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
  }
}

// ---- the swap: the tree that was checked, where only the user can write ----

TEST_F(UpdateServiceTest, TheSwapRefusesAFolderPutInTheCheckedOnesPlace) {
  const auto bundle = make_bundle("staged.tar.gz", "good");
  // Someone else's tree, complete and labelled, never checked.
  const auto foreign = dir_.path() / "foreign";
  write_file(foreign / "bin" / "qor", "#!/bin/sh\necho foreign\n");
  fs::permissions(foreign / "bin" / "qor", fs::perms(0755));
  write_file(foreign / kUserBundleMarker, label("0.3.0") + "\n");
  const auto before = snapshot(install_root_);
  // Both rounds put the same foreign tree in the way, once by a link and once as a real folder,
  // since a check for links alone would let the second through.
  for (const bool as_link : {true, false}) {
    SCOPED_TRACE(as_link ? "a link in its place" : "a folder in its place");
    const UniqueFd file(::open(bundle.c_str(), O_RDONLY | O_CLOEXEC));
    auto staged = StagedInstall::unpack(file.get(), layout(), label("0.3.0"));
    ASSERT_TRUE(staged) << staged.error();
    const auto checked = dir_.path() / "checked";
    // The unpacked tree passed its checks under this name; now it is moved aside and something
    // else takes the name before the swap.
    fs::rename(staged->folder(), checked);
    if (as_link) {
      fs::create_directory_symlink(foreign, staged->folder());
    } else {
      fs::copy(foreign, staged->folder(), fs::copy_options::recursive);
    }

    const auto swapped = staged->swap_in();

    ASSERT_FALSE(swapped) << "swapped in a tree that was never checked";
    EXPECT_EQ(swapped.error(), "the unpacked update was replaced before it could be swapped in");
    EXPECT_EQ(fs::read_symlink(install_root_), "qor-0.2.46");
    EXPECT_EQ(snapshot(install_root_), before);
    // A clean-up that followed the link would have emptied the foreign folder.
    EXPECT_EQ(read_file(foreign / "bin" / "qor"), "#!/bin/sh\necho foreign\n");
    // For a link this removes the link and not what it names. Both paths have to be free again for
    // the second round.
    fs::remove_all(staged->folder());
    fs::remove_all(checked);
  }
}

TEST_F(UpdateServiceTest, AnInstallOthersCouldChangeIsNotUpdatedInPlace) {
  const auto bundle = make_bundle("shared.tar.gz", "good");
  const auto signature = sign(bundle, shared_->keys);
  const auto parent = install_root_.parent_path();
  const auto tree = fs::canonical(install_root_);
  // Builds the whole message, including the command it suggests, so the test also pins which of
  // the two folders is named.
  const auto others_write = [](const fs::path& folder) {
    return "the install cannot be updated in place: other users can write to " + folder.string() +
           " (chmod go-w " + folder.string() + " lets it update)";
  };
  struct Case {
    const char* name;
    // Each case opens the folder to others and takes that back itself, so the next case begins
    // with a good install.
    std::function<void()> share;
    std::function<void()> unshare;
    std::string error;
    bool needs_root = false;
  };
  constexpr gid_t kNoGroup = 65534;  // nogroup: nobody's private group
  const std::vector<Case> cases{
      {"a shared group writes the folder holding the install",
       [&] {
         // -1 leaves the owner as it is; just the group changes, which keeps this case apart from
         // the one about another owner.
         ASSERT_EQ(::chown(parent.c_str(), -1, kNoGroup), 0);
         fs::permissions(parent, fs::perms(0775));
       },
       [&] {
         ASSERT_EQ(::chown(parent.c_str(), -1, ::getegid()), 0);
         fs::permissions(parent, fs::perms(0755));
       },
       others_write(parent), true},
      {"others write the install folder", [&] { fs::permissions(tree, fs::perms(0757)); },
       [&] { fs::permissions(tree, fs::perms(0755)); }, others_write(tree)},
      {"another user owns the folder holding the install",
       [&] { ASSERT_EQ(::chown(parent.c_str(), 65534, kNoGroup), 0); },
       [&] { ASSERT_EQ(::chown(parent.c_str(), ::geteuid(), ::getegid()), 0); },
       "the install cannot be updated in place: " + parent.string() + " belongs to another user",
       true}};
  const auto before = snapshot(install_root_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;  // giving a folder away needs root
    c.share();
    // Refused before anything is downloaded, and again where the unpacked tree would be made.
    const auto done = download_and_install(release_for(bundle, signature), settings_, layout(), {});
    const UniqueFd file(::open(bundle.c_str(), O_RDONLY | O_CLOEXEC));
    // Called directly, this skips the early refusal of the whole update, so the check made when
    // unpacking has to give the same answer by itself.
    const auto installed = install_bundle(file.get(), layout(), label("0.3.0"));
    // Undone before the assertions, because a failed one leaves the test at once and the folder
    // would stay shared, or belong to someone else, when it is to be removed.
    c.unshare();
    ASSERT_FALSE(done) << "updated in place";
    EXPECT_EQ(done.error(), c.error);
    ASSERT_FALSE(installed) << "installed in place";
    EXPECT_EQ(installed.error(), c.error);
    EXPECT_EQ(snapshot(install_root_), before);
    EXPECT_EQ(leftovers(), std::vector<fs::path>{});
  }
}

TEST_F(UpdateServiceTest, TheSwapLooksAgainAtTheFoldersItSwaps) {
  const auto bundle = make_bundle("late.tar.gz", "good");
  const auto parent = install_root_.parent_path();
  const UniqueFd file(::open(bundle.c_str(), O_RDONLY | O_CLOEXEC));
  auto staged = StagedInstall::unpack(file.get(), layout(), label("0.3.0"));
  ASSERT_TRUE(staged) << staged.error();
  const auto before = snapshot(install_root_);
  // The folder was in order when the tree was unpacked and is opened to others only now, so the
  // refusal shows that swap_in judges the present state and not the earlier one.
  fs::permissions(parent, fs::perms(0757));
  const auto swapped = staged->swap_in();
  // Put back before the assertions, so that a failure does not leave the folder open.
  fs::permissions(parent, fs::perms(0755));
  ASSERT_FALSE(swapped) << "swapped into a folder others can write to";
  EXPECT_EQ(swapped.error(), "the install cannot be updated in place: other users can write to " +
                                 parent.string() + " (chmod go-w " + parent.string() +
                                 " lets it update)");
  EXPECT_EQ(snapshot(install_root_), before);
}

// The judgement of a folder's group, against user and group databases of the test's making in
// which the user running the test is "ada".
TEST(PrivateGroupTest, OnlyTheOwnersOwnGroupMayWrite) {
  // Replaces the system's accounts, so the outcome does not depend on the machine. Whoever runs
  // the test is "ada" and every other user is "bob".
  const AccountLookup accounts{.user_name = [](uid_t uid) -> std::optional<std::string> {
                                 return uid == ::geteuid() ? "ada" : "bob";
                               },
                               .group = [](gid_t gid) -> std::optional<GroupEntry> {
                                 switch (gid) {
                                   case 1000:
                                     return GroupEntry{"ada", {}};
                                   case 1001:
                                     return GroupEntry{"ada", {"ada"}};
                                   case 1002:
                                     return GroupEntry{"ada", {"ada", "bob"}};
                                   case 1003:
                                     return GroupEntry{"staff", {"ada"}};
                                   default:
                                     // No entry means nobody can say who is in the group, and the
                                     // test expects its write right to be refused.
                                     return std::nullopt;
                                 }
                               }};
  struct Case {
    gid_t group;
    mode_t mode;
    bool accepted;
  };
  // A group's write right is accepted if the group bears the owner's name and has no member but
  // the owner. Without the write bit the group does not matter, as 1003 with 0755 shows; with 0777
  // even a private group does not help.
  for (const auto& c : std::vector<Case>{{1000, 0775, true},   // ada's private group
                                         {1001, 0775, true},   // the same, member listed
                                         {1002, 0775, false},  // bob is in it too
                                         {1003, 0775, false},  // a shared group
                                         {4242, 0775, false},  // a group nobody knows
                                         {1003, 0755, true},   // a shared group that may not write
                                         {1000, 0777, false}}) {  // everyone may write
    struct stat info {};
    // The owner is the user running the test in each row, so ownership never causes the refusal
    // and group and mode decide alone.
    info.st_uid = ::geteuid();
    info.st_gid = c.group;
    info.st_mode = S_IFDIR | c.mode;
    const auto judged = check_only_user_writes(info, "/home/ada/.local/opt", accounts);
    EXPECT_EQ(static_cast<bool>(judged), c.accepted) << "group " << c.group << " mode " << c.mode;
    if (!judged) {
      EXPECT_EQ(judged.error(),
                "the install cannot be updated in place: other users can write to "
                "/home/ada/.local/opt (chmod go-w /home/ada/.local/opt lets it update)");
    }
  }
}

// Runs the installer with every exchange answered as `answer` says ("error=EINVAL": as on a file
// system without one; "retval=0": done, though nothing moved). LeakSanitizer cannot run under
// ptrace.
std::vector<std::string> exchanges_answered(const std::string& answer) {
  // No "when" is given, so the answer applies to each renameat2 call. The prefix ends with
  // strace's options, and run_installer adds the installer after them.
  return {"env",
          "ASAN_OPTIONS=detect_leaks=0",
          "strace",
          "-f",
          "-qq",
          "-o",
          "/dev/null",
          "-e",
          "trace=renameat2",
          "-e",
          "inject=renameat2:" + answer};
}

TEST_F(UpdateServiceTest, ALinkedInstallSwitchesWithoutAnExchange) {
  make_bundle("renamed.tar.gz", "good");
  const auto signature = sign(service_root() / "files" / "renamed.tar.gz", shared_->keys);
  const auto [status, output] =
      run_installer(install_root_, settings_.download_parent, "renamed.tar.gz", signature,
                    exchanges_answered("error=EINVAL"));
  // The switch of a linked install replaces one link by another with a plain rename, so it
  // succeeds although every exchange fails.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_EQ(read_file(install_root_ / "share" / "qor" / "version.txt"), "0.3.0");
  EXPECT_EQ(read_file(previous() / "share" / "qor" / "version.txt"), "0.2.46");

  // A folder install can become a link only by an exchange: without one it is refused, and after
  // one that did not happen the install is checked to be the old folder still.
  remove_previous_tree(layout());
  // From here on the install is a folder at version 0.3.0, the form that does need an exchange.
  make_install_a_folder();
  const auto before = snapshot(install_root_);
  // With "retval=0" the call reports success but nothing has moved, so the installer must look at
  // the result instead of believing the return value.
  for (const auto& [answer, error] : std::vector<std::pair<std::string, std::string>>{
           {"error=EINVAL", "the install cannot be updated in place: the file system of "},
           {"retval=0", "update not installed: the install changed during the update\n"}}) {
    SCOPED_TRACE(answer);
    const auto [refused, why] =
        run_installer(install_root_, settings_.download_parent, "renamed.tar.gz", signature,
                      exchanges_answered(answer));
    // An ordinary exit with code 1 is a refusal; a crash or a signal would not pass here.
    ASSERT_TRUE(WIFEXITED(refused) && WEXITSTATUS(refused) == 1) << why;
    EXPECT_NE(why.find(error), std::string::npos) << why;
    EXPECT_EQ(snapshot(install_root_), before);
    // The unpacked tree was already beside the install when the exchange failed, so it has to be
    // cleared away.
    EXPECT_EQ(leftovers(), std::vector<fs::path>{});
  }
}

// ---- folders without their owner's rights, full disks and file-size limits ----

TEST_F(UpdateServiceTest, FoldersWithoutTheirOwnersRightsGoWithTheirTree) {
  // Held for the whole test and given back before the fixture removes its folders. As root, the
  // closed folders would not hinder the clean-up and the test would show nothing.
  const WithoutPermissionOverride as_a_user;
  // One bundle has folders without write rights and the other a folder with no rights at all;
  // removing a tree has to cope with both.
  for (const char* kind : {"read_only_folders", "closed_folder"}) {
    SCOPED_TRACE(kind);
    // Unpacked, then refused for the label in its tree.
    const auto bundle = make_bundle(std::string(kind) + ".tar.gz", kind, "0.2.40");
    const auto done = download_and_install(release_for(bundle, sign(bundle, shared_->keys)),
                                           settings_, layout(), {});
    ASSERT_FALSE(done);
    EXPECT_EQ(leftovers(), std::vector<fs::path>{});
  }
  // Installed, then replaced: the tree it replaced goes when the new program starts.
  auto bundle = make_bundle("read_only.tar.gz", "read_only_folders");
  auto done = download_and_install(release_for(bundle, sign(bundle, shared_->keys)), settings_,
                                   layout(), {});
  ASSERT_TRUE(done) << done.error();
  // The bundle's folder mode is kept in the install, which is what makes the removal after the
  // next update difficult.
  EXPECT_EQ(fs::status(install_root_ / "share" / "locked").permissions(), fs::perms(0555));
  bundle = make_bundle("next.tar.gz", "good", "0.4.0");
  done = download_and_install(
      release_for(bundle, sign(bundle, shared_->keys, false, label("0.4.0")), "0.4.0"), settings_,
      layout(), {});
  ASSERT_TRUE(done) << done.error();
  // The read-only folder has moved to the previous tree together with its file, so the removal
  // below really has to deal with it.
  ASSERT_TRUE(fs::exists(previous() / "share" / "locked" / "page.html"));
  remove_previous_tree(layout());
  EXPECT_EQ(leftovers(), std::vector<fs::path>{});
}

TEST_F(UpdateServiceTest, AFullDiskIsAnsweredAsOne) {
  const auto small = dir_.path() / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno)
                 << "): mounting needs root";
  }
  // Takes the mount away however the test ends, also after a failed assertion, and before the
  // fixture removes the folder around it. MNT_DETACH works even while something there is still
  // open.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  const auto bundle = make_bundle("large.tar.gz", "large_file");
  const auto release = release_for(bundle, sign(bundle, shared_->keys));
  {
    SCOPED_TRACE("the download");
    auto settings = settings_;
    settings.download_parent = small / "updates";
    // 8 MiB is above both the device's 1 MiB and the length of the transfer, so the full device is
    // met first and not the size cap.
    settings.download_limits.max_bytes = 8 << 20;
    auto endless = release;
    endless.url = origin() + "/endless/64";
    const auto done = download_verified(endless, settings, {});
    ASSERT_FALSE(done) << "downloaded more than the device holds";
    EXPECT_EQ(done.error(), "update download failed: no space left on the device for the download");
    // The partial download must be gone, or the device would stay full for the next attempt.
    EXPECT_TRUE(fs::is_empty(settings.download_parent));
  }
  {
    SCOPED_TRACE("the unpacked tree");
    fs::create_directories(small / "opt");
    // Copying through the install link puts a plain folder on the small device. The download
    // folder stays outside it, so the bundle arrives whole and just the unpacking runs out of
    // space.
    fs::copy(install_root_, small / "opt" / "qor", fs::copy_options::recursive);
    // layout() and leftovers() read this member, so from here on they speak about the install on
    // the small device.
    install_root_ = small / "opt" / "qor";
    const auto before = snapshot(install_root_);
    const auto done = download_and_install(release, settings_, layout(), {});
    ASSERT_FALSE(done) << "installed more than the device holds";
    EXPECT_EQ(done.error(),
              "update not installed: no space left on the device for the update's file "
              "./share/qor/large.bin");
    EXPECT_EQ(snapshot(install_root_), before);
    EXPECT_EQ(leftovers(), std::vector<fs::path>{});
  }
}

// Whether SIGXFSZ is in a signal mask of /proc/PID/status ("SigIgn:\t0000000000000000").
bool holds_file_size_signal(const std::string& status, const std::string& mask) {
  // Looks for a text such as "SigIgn:", then a tab, and skips two characters past the name to
  // reach the 16 hexadecimal digits.
  const auto at = status.find(mask + ":\t");
  // Counts a missing line as holding the signal, so callers, which expect false, fail instead of
  // passing unnoticed.
  if (at == std::string::npos) return true;
  const auto bits = std::stoull(status.substr(at + mask.size() + 2, 16), nullptr, 16);
  // Signal n is bit n - 1. SIGXFSZ is 25 on x86-64 Linux, so the mask 0000000001000000 has it and
  // gives true.
  return (bits >> (SIGXFSZ - 1)) & 1;
}

TEST_F(UpdateServiceTest, AFileSizeLimitIsAnsweredAndChildrenStartWithTheDefaultSignal) {
  const auto bundle = make_bundle("large.tar.gz", "large_file");
  const auto release = release_for(bundle, sign(bundle, shared_->keys));
  auto endless = release;
  endless.url = origin() + "/endless/64";
  // Well above the file-size limit set below, so that limit is what ends the download.
  settings_.download_limits.max_bytes = 8 << 20;
  const auto before = snapshot(install_root_);
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const auto unlimited = limit;
  // Just the soft limit is lowered. An ordinary process may raise it again up to the hard limit,
  // which the restoring call depends on.
  limit.rlim_cur = 1 << 20;
  // The download (4 MiB) is past 1 MiB; so is the tree's 2 MiB file, from a download of a few KiB.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  // Writing past the limit raises SIGXFSZ, which by default ends the process. The updater has to
  // hold it off during its writes and answer with an error, or the test program itself would die
  // here.
  const auto download = download_verified(endless, settings_, {});
  const auto install = download_and_install(release, settings_, layout(), {});
  // Lifted before the assertions, since a failure would otherwise leave the limit in force for the
  // tests after this one.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &unlimited), 0);

  ASSERT_FALSE(download);
  EXPECT_EQ(download.error(),
            "update download failed: the download is larger than the file-size limit allows");
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error(),
            "update not installed: the update's file ./share/qor/large.bin is larger than the "
            "file-size limit allows");
  EXPECT_EQ(snapshot(install_root_), before);
  EXPECT_EQ(leftovers(), std::vector<fs::path>{});
  // A child started as any library starts one (inheriting this process's dispositions) can still
  // be ended by the limit.
  const auto status = run({"/bin/cat", "/proc/self/status"});
  // Ignored and blocked signals are both passed on through exec, so each mask of the child is
  // checked. A set bit would mean the updater left its own handling in place.
  EXPECT_FALSE(holds_file_size_signal(status, "SigIgn")) << status;
  EXPECT_FALSE(holds_file_size_signal(status, "SigBlk")) << status;
}

// ---- two programs: one's clean-up at start, the other's update in progress ----

TEST_F(UpdateServiceTest, ACleanUpLeavesTheFoldersOfARunningUpdateAlone) {
  const auto bundle = make_bundle("held.tar.gz", "good");
  std::size_t removed_while_downloading = 0;
  bool download_folder_kept = false;
  ProgressSink progress{.started = [&](std::optional<std::uint64_t>) {
    // Runs the clean-up in the middle of the download, as the start of a second program would. The
    // folder carries a fitting name, so what protects it must be the hold its owner has on it.
    removed_while_downloading = remove_update_leftovers(layout(), settings_.download_parent);
    // Looked at straight after the clean-up and inside the callback, because the folder is emptied
    // anyway by the time the download returns.
    download_folder_kept = !fs::is_empty(settings_.download_parent);
  }};
  const auto downloaded =
      download_verified(release_for(bundle, sign(bundle, shared_->keys)), settings_, progress);
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(removed_while_downloading, 0u);
  EXPECT_TRUE(download_folder_kept);

  auto staged = StagedInstall::unpack(downloaded->fd(), layout(), label("0.3.0"));
  ASSERT_TRUE(staged) << staged.error();
  // The same for the second working folder, the unpacked tree, which is held from unpacking until
  // the swap.
  EXPECT_EQ(remove_update_leftovers(layout(), settings_.download_parent), 0u);
  EXPECT_TRUE(fs::exists(staged->folder() / "bin" / "qor"));
  // The swap has to go through after the clean-up, which shows that the staged tree was left
  // usable and not merely present.
  const auto swapped = staged->swap_in();
  ASSERT_TRUE(swapped) << swapped.error();
  EXPECT_EQ(read_file(install_root_ / "share" / "qor" / "version.txt"), "0.3.0");
}

}  // namespace
}  // namespace qor::fw::updater
