#pragma once

#include <string>
#include <string_view>

namespace qor::fw::qt {

// A large page call or answer passes through several fresh buffers of a megabyte or more, in this
// process and in the web engine's. glibc gives such blocks back to the system as soon as they are
// freed, so every message faults its pages in anew, and where page faults are dear (virtual
// machines) that is most of the message's time. These settings keep freed blocks of up to
// kMmapThreshold for reuse, and the heap's free top up to kTrimThreshold, so memory stays at its
// high-water mark instead of going round the kernel for every message.
inline constexpr long kMmapThreshold = 16L << 20;
inline constexpr long kTrimThreshold = 16L << 20;

// GLIBC_TUNABLES as the web engine's processes should inherit it: `current` with the two malloc
// settings added, unless it sets either of them already (the user's choice stands).
std::string tunables_keeping_freed_memory(std::string_view current);

// Applies the settings to this process and to the processes it starts from now on, unless the
// user's GLIBC_TUNABLES sets them.
void keep_freed_memory_for_large_messages();

// The same settings keep what a closed window freed (its page, its channel, its widgets) in the
// heap for good when it lies below memory still in use. These hand the heap's free pages back to
// the system.
void give_back_freed_memory();

// Main thread only, with the application created: gives freed memory back 2 s from now, when the
// objects deleted later have gone, and again 15 s after that; a call in the meantime starts over.
void give_back_freed_memory_soon();

}  // namespace qor::fw::qt
