#pragma once
// Giving back to the system the memory the allocator keeps free after a large piece of
// work. The reports' book is read through tens of megabytes of temporary buffers; freed
// among the blocks the book keeps, the allocator may hold on to them for the life of the
// process.
namespace tovra::platform {

// Returns what the allocator holds free to the system, where the allocator allows it.
void give_back_free_memory();

}  // namespace tovra::platform
