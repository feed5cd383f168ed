// Settings of the C library's memory allocator, made once at start-up.
#pragma once

namespace roriv::platform {

// Large blocks (big strings, file contents, process output) get pages of their own that go back
// to the system when the block is freed, and the heap keeps some free room at its top before
// giving it back. Without this, the allocator's adaptive rule soon serves blocks of many
// megabytes from the heap, where a freed one stays resident while the heap above it is in use:
// a string doubled in a loop then leaves holes as large as the result, and peak memory grows
// by that much. Call before anything is allocated on other threads.
void TuneAllocator();

}  // namespace roriv::platform
