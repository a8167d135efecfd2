#pragma once

// The x86-64 kernels. Each is compiled for its own instruction set through function attributes, so
// the program still runs on any x86-64 and picks them only where the processor has them.

#include "framework/core/text/base64_kernels.hpp"

#if defined(__x86_64__)
#define QOR_BASE64_X86 1
#else
#define QOR_BASE64_X86 0
#endif

#if QOR_BASE64_X86
namespace qor::fw {

extern const Base64Kernel kBase64Ssse3;
extern const Base64Kernel kBase64Avx2;
extern const Base64Kernel kBase64Avx512Vbmi;

}  // namespace qor::fw
#endif
