/*
 * Compares the built-in configuration, package data, icons and assembled context with fixed values
 * and with the icon files in the source tree. Small local decoders for base64 and byte order read
 * the update key and the image headers, so these checks do not lean on the code under test. The
 * context tests at the end build contexts of their own, because one passes in a page and the other
 * gives up its pointer. A new version, icon or plugin setting has to be entered here as well.
 */
#include "config/app_config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "build_settings.hpp"
#include "config/app_context.hpp"
#include "config/window_icon.hpp"

namespace qor::config {
namespace {

// A file that cannot be opened gives an empty vector rather than an error, so it is the size
// checks and comparisons in the tests that report it. Binary mode keeps line-ending bytes
// unchanged.
std::vector<std::uint8_t> read_file(const std::string& relative) {
  std::ifstream in(std::string(QOR_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts at the highest byte and works down: for the bytes 40, 0, 0, 0 the zeros come first and
// the result is 40. A size above 4 would overflow the result. Reading past the end makes at()
// throw, which fails the test.
std::uint32_t little_endian(const std::vector<std::uint8_t>& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = value * 256 + bytes.at(at + static_cast<std::size_t>(i));
  return value;
}

// The highest byte comes first, as PNG and icns store their numbers: 0, 0, 1, 0 gives 256.
std::uint32_t big_endian(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value * 256 + bytes.at(at + i);
  return value;
}

std::string base64_decode(std::string_view text) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const auto value = kAlphabet.find(c);
    // Line breaks count as invalid too, so callers must strip them. The text returned here holds
    // no newline and is not 42 bytes long, so both uses in the key test fail on it.
    if (value == std::string_view::npos) return "<invalid base64>";
    // Each character adds 6 bits, and a byte is taken from the top once 8 are there. For "QQ=="
    // both characters are 16: the buffer becomes 16 x 64 + 16 = 1040 with 12 bits, and shifting
    // right by 4 gives 65, the letter A. The 4 bits left over are padding and are dropped at the
    // "=". Older bits simply shift out of the unsigned buffer.
    buffer = buffer << 6 | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

TEST(AppConfig, HoldsTheProgramsFixedValues) {
  const auto config = make_app_config();
  // Ends the test on failure, since the lines below dereference the result.
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->identifier, settings::kIdentifier);
  EXPECT_EQ(config->product_name, "QOR");
  EXPECT_EQ(config->version, "0.2.46");
  EXPECT_FALSE(config->main_binary_name.has_value());
  EXPECT_FALSE(config->schema.has_value());

  EXPECT_TRUE(config->app.windows.empty());
  EXPECT_FALSE(config->app.security.csp.has_value());
  EXPECT_FALSE(config->app.security.dev_csp.has_value());
  EXPECT_TRUE(config->app.security.headers.empty());
  EXPECT_TRUE(config->app.security.capabilities.empty());
  EXPECT_FALSE(config->app.tray_icon.has_value());
  EXPECT_TRUE(config->app.with_global_api);

  // The href is the parsed form, with a slash for the empty path, and the port is available as a
  // number.
  EXPECT_EQ(config->build.dev_url.href, "http://localhost:5173/");
  EXPECT_EQ(config->build.dev_url.port, 5173);
  EXPECT_EQ(config->build.frontend_dist, std::filesystem::path("./splash"));

  EXPECT_EQ(config->bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                            "icons/128x128@2x.png",
                                                            "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(config->bundle.webview_install_mode, WebviewInstallMode::kSystemRuntime);
}

TEST(AppConfig, ConfiguresOnlyDeepLinkAndUpdater) {
  const auto config = make_app_config();
  ASSERT_TRUE(config.has_value()) << config.error();
  ASSERT_EQ(config->plugin_config.size(), 2u);
  EXPECT_EQ(fw::json_to_string_compact(config->plugin_config.at("deep-link")),
            R"({"desktop":{"schemes":["qor"]}})");

  const auto& updater = config->plugin_config.at("updater");
  // The placeholders in double braces must still be unexpanded, both in the configuration and in
  // what update_endpoint returns.
  const std::string endpoint =
      std::string(settings::kServiceOrigin) +
      "/api/desktop/latest?target={{target}}&arch={{arch}}&current={{current_version}}";
  EXPECT_EQ(updater, (fw::JsonValue{{"endpoints", fw::JsonValue::array({endpoint})},
                                    {"pubkey", std::string(settings::kUpdaterPublicKey)}}));
  // Pins the order of the serialized members: endpoints has to be written before pubkey.
  EXPECT_TRUE(fw::json_to_string_compact(updater).starts_with(R"({"endpoints":[")"));
  EXPECT_EQ(update_endpoint(), endpoint);
}

// The key is a minisign public-key file in base64: a comment line naming the key id, and a line
// holding "Ed", that key id (little endian) and a 32-byte Ed25519 key.
TEST(AppConfig, UpdaterKeyIsAMinisignPublicKey) {
  const std::string_view encoded = settings::kUpdaterPublicKey;
  // The length follows from the file's layout. The comment line has 39 characters of prefix, 16
  // hex digits and a newline; the key line has 56 characters for 42 bytes and a newline. That
  // makes 113 bytes, or 38 groups of 4 characters.
  EXPECT_EQ(encoded.size(), 152u);
  const std::string file = base64_decode(encoded);
  const auto newline = file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const std::string comment = file.substr(0, newline);
  const std::string key_line = file.substr(newline + 1);
  constexpr std::string_view kCommentPrefix = "untrusted comment: minisign public key ";
  ASSERT_TRUE(comment.starts_with(kCommentPrefix)) << comment;
  ASSERT_TRUE(key_line.ends_with('\n'));

  // The newline is cut off first because base64_decode would reject it.
  const std::string key = base64_decode(key_line.substr(0, key_line.size() - 1));
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
  std::string key_id;
  // Bytes 2 to 9 hold the key id with its lowest byte first, while the comment prints the highest
  // first, so the loop runs backwards.
  for (int i = 9; i >= 2; --i) {
    char hex[3];
    // Without the cast, a byte of 0x80 or more could be negative and widen to FFFFFF80, of which
    // the buffer would keep only "FF".
    std::snprintf(hex, sizeof hex, "%02X",
                  static_cast<unsigned char>(key[static_cast<std::size_t>(i)]));
    key_id += hex;
  }
  EXPECT_EQ(comment.substr(kCommentPrefix.size()), key_id);
}

TEST(PackageInfo, DescribesTheProgram) {
  const auto info = make_package_info();
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->name, "QOR");
  EXPECT_EQ(info->version, (Version{0, 2, 46, "", ""}));
  EXPECT_EQ(info->authors, "ZARVON");
  EXPECT_EQ(info->description,
            "QOR \u2014 " + std::string(settings::kProductTagline) + " (desktop)");
  EXPECT_EQ(info->build_name, "qor-desktop");
  // Configuration and package data each hold the version, one as text and one as numbers, and the
  // two must not drift apart.
  EXPECT_EQ(parse_version(make_app_config()->version), info->version);
}

TEST(ParseVersion, FollowsSemanticVersioning) {
  struct Case {
    const char* text;
    std::optional<Version> version;
  };
  // The largest 64-bit number is accepted and one more is refused instead of wrapping to 0. Only
  // the first hyphen starts the pre-release part, so "alpha-1" stays whole. A leading zero is
  // refused in the three numbers and in a numeric pre-release part such as "01". Empty parts, as
  // in "a..b" or after a final "-" or "+", are refused too.
  const Case cases[] = {
      {"0.2.46", Version{0, 2, 46, "", ""}},
      {"1.0.0-rc.1+build.5", Version{1, 0, 0, "rc.1", "build.5"}},
      {"1.0.0+20240101", Version{1, 0, 0, "", "20240101"}},
      {"1.0.0-alpha-1", Version{1, 0, 0, "alpha-1", ""}},
      {"18446744073709551615.0.0", Version{18446744073709551615ULL, 0, 0, "", ""}},
      {"18446744073709551616.0.0", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.3-01", std::nullopt},
      {"1.2.3-a..b", std::nullopt},
      {"1.2.3+", std::nullopt},
      {"1.2.3+b_c", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto version = parse_version(c.text);
    if (!c.version) {
      EXPECT_FALSE(version.has_value());
      continue;
    }
    ASSERT_TRUE(version.has_value()) << version.error();
    EXPECT_EQ(*version, *c.version);
  }
}

// The compiled icon is the first image of icons/icon.ico, a 16 x 16 32-bit bitmap stored bottom-up
// in BGRA order.
TEST(DefaultWindowIcon, IsTheSixteenPixelImageOfTheIconFile) {
  const auto icon = default_window_icon();
  EXPECT_EQ(icon.width, 16u);
  EXPECT_EQ(icon.height, 16u);
  ASSERT_EQ(icon.rgba.size(), 1024u);

  const auto ico = read_file("icons/icon.ico");
  // A 6-byte header and one 16-byte directory entry make 22 bytes, which covers the direct
  // indexing below and the image offset stored at byte 18.
  ASSERT_GE(ico.size(), 22u);
  EXPECT_EQ(little_endian(ico, 2, 2), 1u);  // an icon, not a cursor
  EXPECT_EQ(ico[6], 16);
  EXPECT_EQ(ico[7], 16);
  const std::size_t offset = little_endian(ico, 18, 4);
  EXPECT_EQ(little_endian(ico, offset, 4), 40u);       // bitmap header size
  EXPECT_EQ(little_endian(ico, offset + 14, 2), 32u);  // bits per pixel
  const std::size_t pixels = offset + 40;
  std::vector<std::uint8_t> rgba;
  // The last stored row is the top of the picture, so reading starts there. For row 15, column 0
  // the position is pixels + (15 x 16 + 0) x 4 = pixels + 960. Swapping the first and third byte
  // of each pixel turns BGRA into RGBA, the order of the compiled icon.
  for (int row = 15; row >= 0; --row) {
    for (std::size_t column = 0; column < 16; ++column) {
      const std::size_t at = pixels + (static_cast<std::size_t>(row) * 16 + column) * 4;
      rgba.insert(rgba.end(), {ico.at(at + 2), ico.at(at + 1), ico.at(at), ico.at(at + 3)});
    }
  }
  EXPECT_TRUE(std::equal(rgba.begin(), rgba.end(), icon.rgba.begin(), icon.rgba.end()));
}

TEST(DefaultWindowIcon, BundleIconsExistWithTheirSizes) {
  struct Case {
    const char* path;
    std::uint32_t side;  // 0: not a PNG
  };
  const Case cases[] = {{"icons/32x32.png", 32},
                        {"icons/128x128.png", 128},
                        {"icons/128x128@2x.png", 256},
                        {"icons/icon.icns", 0},
                        {"icons/icon.ico", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto bytes = read_file(c.path);
    ASSERT_GT(bytes.size(), 24u);
    // The icns and ico files are checked only for length in this loop, as the header positions
    // below apply to PNG.
    if (c.side == 0) continue;
    EXPECT_EQ(std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    // The 8-byte signature is followed by the first chunk's length and type, 4 bytes each, which
    // puts the width at 16, the height at 20 and the color type at 25. The "@2x" file must hold
    // 256 pixels a side, twice its nominal 128.
    EXPECT_EQ(big_endian(bytes, 16), c.side);
    EXPECT_EQ(big_endian(bytes, 20), c.side);
    EXPECT_EQ(bytes[25], 6);  // RGBA
  }
  const auto icns = read_file("icons/icon.icns");
  EXPECT_EQ(std::memcmp(icns.data(), "icns", 4), 0);
  // The length stored in the header counts the whole file including the header, so a truncated
  // file fails here.
  EXPECT_EQ(big_endian(icns, 4), icns.size());

  // The PNG files are also the windows' icon, compiled in as the package installs them.
  const auto compiled = window_icon_files();
  ASSERT_EQ(compiled.size(), 3u);
  // Relies on the first three rows of cases being the PNG files in the same order as
  // window_icon_files returns them.
  for (std::size_t i = 0; i < compiled.size(); ++i) {
    const auto file = read_file(cases[i].path);
    EXPECT_TRUE(std::ranges::equal(compiled[i], file)) << cases[i].path;
  }
}

TEST(AppContext, AssemblesEveryPart) {
  const std::uint8_t page[] = {1, 2, 3};
  const auto context = build_app_context(fw::EmbeddedPages({{"/index.html", page}}));
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(context->configuration.identifier, settings::kIdentifier);
  EXPECT_EQ(context->package_info.build_name, "qor-desktop");
  EXPECT_FALSE(context->application_icon.has_value());
  EXPECT_FALSE(context->tray_icon.has_value());
  ASSERT_TRUE(context->default_window_icon.has_value());
  // Used in place: the context points at the program's data.
  EXPECT_EQ(context->default_window_icon->rgba.data(), default_window_icon().rgba.data());
  EXPECT_EQ(context->page_pattern, PagePattern::kPlain);
  EXPECT_EQ(context->pages.table().size(), 1u);
  EXPECT_EQ(context->access.acl_manifests().size(), 25u);

  ASSERT_TRUE(context->global_api_scripts.has_value());
  std::vector<std::string_view> names;
  for (const auto& script : *context->global_api_scripts) names.push_back(script.global_name);
  // Comparing vectors pins the order of the scripts as well as their names.
  EXPECT_EQ(names, (std::vector<std::string_view>{"", "deepLink", "globalShortcut", "log",
                                                  "notification", "opener", "process", "updater"}));
}

TEST(AppContext, FrameworkContextCarriesIdentifierIconPagesAndCheck) {
  auto built = build_app_context(fw::EmbeddedPages{});
  ASSERT_TRUE(built.has_value()) << built.error();
  auto context = std::make_shared<const AppContext>(std::move(*built));
  const auto framework = framework_context_of(context);
  EXPECT_EQ(framework.identifier, settings::kIdentifier);
  ASSERT_TRUE(framework.default_window_icon.has_value());
  EXPECT_EQ(framework.default_window_icon->width, 16u);
  EXPECT_EQ(framework.default_window_icon->height, 16u);
  // Compares the pixels by value, so the framework's icon may be a copy, unlike the context's own
  // icon in the test above.
  EXPECT_TRUE(std::equal(framework.default_window_icon->rgba.begin(),
                         framework.default_window_icon->rgba.end(),
                         context->default_window_icon->rgba.begin()));
  EXPECT_TRUE(framework.page_api_script.empty());
  ASSERT_TRUE(framework.access_check);

  // The check outlives the caller's handle on the context.
  const auto check = framework.access_check;
  // This drops the test's own share, so the calls below work only if the check holds one itself.
  // They also show that it decides by the real table: version is granted to local pages in
  // callout, exit to nobody.
  context.reset();
  EXPECT_TRUE(check("plugin:app|version", fw::CallerOrigin::local_page(), "callout").allowed);
  EXPECT_FALSE(check("plugin:process|exit", fw::CallerOrigin::local_page(), "main").allowed);
}

}  // namespace
}  // namespace qor::config
