/*
 * Runs once at start-up and decides whether this process goes on or ends in favour of an instance
 * already running. The platform gets this start's arguments and answers with a role; only the
 * first instance, or one whose role could not be determined, returns to the caller.
 */
#include "framework/core/plugins/builtin_plugins.hpp"

#include <cstdio>
#include <cstdlib>

#include "framework/core/app/application.hpp"
#include "framework/core/app/plugin_support.hpp"

namespace qor::fw {

PluginDefinition single_instance_plugin(std::vector<std::string> args,
                                        SecondInstanceCallback on_second_instance) {
  return plugin_of(
      "single-instance", {},
      [args = std::move(args), on_second_instance](const ApplicationHandle& app) -> Result<void> {
        // Set before the role is acquired, so that the handler is in place by the time this
        // process can be the first instance.
        set_second_instance_handler(app, on_second_instance);
        const auto role =
            app.platform().acquire_single_instance(framework_context(app).identifier, args);
        if (!role) {
          std::fprintf(stderr, "single instance unavailable, running without handover: %s\n",
                       role.error().c_str());
          std::fflush(stderr);
          // A failed acquisition counts as success here, so the program still starts.
          return {};
        }
        switch (*role) {
          case InstanceRole::first:
            return {};
          case InstanceRole::handed_over:
            // Our arguments went to the running instance: this one has nothing to do.
            std::fflush(nullptr);
            // _Exit runs no destructors or atexit handlers and may leave stdio buffers unwritten,
            // hence the flush before it. Status 0 stands for a completed handover, 1 for the two
            // refusals below.
            std::_Exit(0);
          case InstanceRole::turned_away:
            // A second instance would share the running one's profile: this one ends instead.
            std::fprintf(stderr, "the running instance did not take this start's arguments\n");
            std::fflush(nullptr);
            std::_Exit(1);
          case InstanceRole::not_responding: {
            const auto& product = framework_context(app).name;
            std::fprintf(stderr, "%s is running but not responding; close it and start %s again\n",
                         product.c_str(), product.c_str());
            std::fflush(nullptr);
            std::_Exit(1);
          }
        }
        return {};
      });
}

}  // namespace qor::fw
