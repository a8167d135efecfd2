/*
 * Probes the processor on first use and keeps the kernels it can run in a list whose front is the
 * codec's default.
 */
#include "framework/core/text/base64_kernels.hpp"

#include <vector>

#include "framework/core/text/base64_x86.hpp"

namespace qor::fw {
namespace {

// Taking zero bytes leaves the whole input to the codec's own loops.
std::size_t encode_nothing(const std::uint8_t*, std::size_t, char*) {
  return 0;
}

std::size_t decode_nothing(const char*, std::size_t, std::uint8_t*) {
  return 0;
}

std::vector<const Base64Kernel*> supported_kernels() {
  std::vector<const Base64Kernel*> kernels;
#if QOR_BASE64_X86
  __builtin_cpu_init();
  // The kernel also uses AVX-512F, which needs no check of its own because AVX512BW implies it.
  if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi")) {
    kernels.push_back(&kBase64Avx512Vbmi);
  }
  if (__builtin_cpu_supports("avx2")) kernels.push_back(&kBase64Avx2);
  if (__builtin_cpu_supports("ssse3")) kernels.push_back(&kBase64Ssse3);
#endif
  // Added unconditionally, so front() in base64_kernel() has an element on any processor.
  kernels.push_back(&kBase64Scalar);
  return kernels;
}

}  // namespace

const Base64Kernel kBase64Scalar{"scalar", encode_nothing, decode_nothing};

std::span<const Base64Kernel* const> base64_kernels() {
  // Static and never changed afterwards, so the returned span stays valid.
  static const std::vector<const Base64Kernel*> kernels = supported_kernels();
  return kernels;
}

const Base64Kernel& base64_kernel() {
  static const Base64Kernel& fastest = *base64_kernels().front();
  return fastest;
}

}  // namespace qor::fw
