#include "config/app_version.hpp"

#include <algorithm>
#include <array>

#include "config/app_config.hpp"

namespace qor::config {
namespace {

constexpr auto kVersionText = [] {
  std::array<char, kAppVersion.size()> text{};
  std::copy(kAppVersion.begin(), kAppVersion.end(), text.begin());
  return text;
}();

}  // namespace

std::string_view app_version() {
  return {kVersionText.data(), kVersionText.size()};
}

}  // namespace qor::config
