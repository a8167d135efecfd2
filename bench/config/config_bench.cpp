// The cost of one access check, as the framework makes it before every command, and of building
// the whole application context at start-up.
#include <benchmark/benchmark.h>

#include "build_settings.hpp"
#include "config/app_context.hpp"

namespace {

using qor::config::AppContext;
namespace fw = qor::fw;

// The static local is built on the first call and shared by every later one, so the checks all run
// against one context and only the first caller pays for building it.
std::shared_ptr<const AppContext> context() {
  static const auto built = std::make_shared<const AppContext>(
      std::move(*qor::config::build_app_context(fw::EmbeddedPages{})));
  return built;
}

void check(benchmark::State& state, std::string key, fw::CallerOrigin origin, std::string label) {
  // The check is fetched before the loop, and the key, origin and label are built once by the
  // caller, so an iteration times the check alone.
  const auto access_check = qor::config::framework_context_of(context()).access_check;
  // DoNotOptimize keeps the compiler from dropping a call whose result is otherwise unused.
  for (auto _ : state) benchmark::DoNotOptimize(access_check(key, origin, label));
}

void BM_CheckLocalPage(benchmark::State& state) {
  check(state, "plugin:window|is_visible", fw::CallerOrigin::local_page(), "main");
}
BENCHMARK(BM_CheckLocalPage);

void BM_CheckLocalPageRefused(benchmark::State& state) {
  check(state, "plugin:qor-computer|computer_call", fw::CallerOrigin::local_page(), "callout");
}
BENCHMARK(BM_CheckLocalPageRefused);

// Uses the same key as the foreign-page case, so the two differ in origin and label. The address
// has a path, query and fragment, as a real page's would.
void BM_CheckServicePage(benchmark::State& state) {
  check(state, "plugin:qor-computer|computer_call",
        fw::CallerOrigin::remote(std::string(qor::settings::kServiceOrigin) +
                                 "/app?ch=general#msg/general/42"),
        "main");
}
BENCHMARK(BM_CheckServicePage);

void BM_CheckForeignPageRefused(benchmark::State& state) {
  check(state, "plugin:qor-computer|computer_call",
        fw::CallerOrigin::remote("https://evil.test/app?ch=general"), "aux-3");
}
BENCHMARK(BM_CheckForeignPageRefused);

void BM_CheckOpenUrlWithScope(benchmark::State& state) {
  check(state, "plugin:opener|open_url",
        fw::CallerOrigin::remote(std::string(qor::settings::kServiceOrigin) + "/app"), "main");
}
BENCHMARK(BM_CheckOpenUrlWithScope);

// Each iteration builds a fresh context and destroys it again, so the teardown is part of the
// time.
void BM_BuildAppContext(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(qor::config::build_app_context(fw::EmbeddedPages{}));
}
BENCHMARK(BM_BuildAppContext)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
