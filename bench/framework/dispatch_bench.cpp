// Cost of one synchronous command call through the access check and a plugin's handler.
#include <benchmark/benchmark.h>

#include "config/app_context.hpp"
#include "framework/core/app/application.hpp"
#include "framework/core/groups/core_groups.hpp"
#include "framework/testing/fake_platform.hpp"

namespace {

using namespace qor;

// Measures dispatch_command from the call to the answer, with an access check taken from the
// application's own configuration and a handler that resolves before it returns. The handler
// claims only exit_available and returns false for other commands. Both benchmarks share one loop
// and differ only in the caller's origin, so their difference shows what a remote caller costs
// over a local one.
fw::PluginDefinition sync_plugin() {
  return *fw::new_plugin_builder("qor-exitnode")
              .command_handler([](fw::CommandCall& call) {
                if (call.command != "exit_available") return false;
                call.resolver.resolve(true);
                return true;
              })
              .build();
}

void dispatch_sync_command(benchmark::State& state, fw::CallerOrigin origin) {
  auto context = config::build_app_context(fw::EmbeddedPages{});
  auto shared = std::make_shared<const config::AppContext>(std::move(*context));
  fw::ApplicationBuilder builder(fw::core_group_plugins());
  builder.plugin(sync_plugin());
  auto app = std::move(builder).build(config::framework_context_of(shared),
                                      std::make_shared<fw::testing::FakePlatform>(), 1);
  // The application and handle are built once, ahead of the loop, so setup stays out of the
  // timing.
  const auto handle = app->handle();
  bool answered = false;
  for (auto _ : state) {
    fw::dispatch_command(
        handle, "main", origin, "plugin:qor-exitnode|exit_available", fw::JsonValue::object(),
        fw::CommandResolver([&answered](fw::CommandOutcome o) { answered = o.has_value(); }));
    benchmark::DoNotOptimize(answered);
  }
}

void BM_DispatchLocal(benchmark::State& state) {
  dispatch_sync_command(state, fw::CallerOrigin::local_page());
}
void BM_DispatchRemote(benchmark::State& state) {
  // The origin is made from its URL before the loop starts, so that work is not timed either.
  dispatch_sync_command(state, fw::CallerOrigin::remote("https://qorapp.example/app?ch=general"));
}

BENCHMARK(BM_DispatchLocal);
BENCHMARK(BM_DispatchRemote);

}  // namespace

BENCHMARK_MAIN();
