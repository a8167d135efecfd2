#include "framework/core/plugins/builtin_plugins.hpp"
#include "framework/core/plugins/plugin_support.hpp"

namespace qor::fw {

// Native images held for a page (for menu and tray icons, which pages do not build here).
PluginDefinition image_group_plugin() {
  return unsupported_group_plugin("image", {"from_bytes", "from_path", "new", "rgba", "size"});
}

}  // namespace qor::fw
