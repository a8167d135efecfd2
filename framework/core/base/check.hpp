#pragma once

// QOR_CHECK(condition, what): a contract of the code around it (which thread may call, what may
// block). Builds with checks (QOR_CHECKS: the test build, Debug and sanitizer builds) stop at a
// broken one: a line on standard error and in the log, then abort. Without checks the condition is
// not evaluated.
#ifndef QOR_CHECKS
#define QOR_CHECKS 0
#endif

namespace qor::fw {

inline constexpr bool kChecksOn = QOR_CHECKS != 0;

// Logs "check failed: <what> (<condition>, <file>:<line>)" and aborts.
[[noreturn]] void check_failed(const char* condition, const char* what, const char* file, int line);

}  // namespace qor::fw

#if QOR_CHECKS
#define QOR_CHECK(condition, what)                     \
  (static_cast<bool>(condition) ? static_cast<void>(0) \
                                : ::qor::fw::check_failed(#condition, what, __FILE__, __LINE__))
#else
#define QOR_CHECK(condition, what) static_cast<void>(sizeof(static_cast<bool>(condition)))
#endif
