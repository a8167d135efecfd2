// One exported entry and one hidden function, as a feature module has.
extern "C" __attribute__((visibility("default"))) int qor_loadable_answer() {
  return 42;
}

extern "C" int qor_loadable_hidden() {
  return 7;
}
