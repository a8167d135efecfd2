#include "framework/core/app/plugin_support.hpp"
#include "framework/core/plugins/builtin_plugins.hpp"

namespace qor::fw {

// Native images held for a page (for menu and tray icons, which pages do not build here).
PluginDefinition image_group_plugin() {
  return unsupported_group_plugin("image", {"from_bytes", "from_path", "new", "rgba", "size"});
}

}  // namespace qor::fw
