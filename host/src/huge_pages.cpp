// The SDK's huge-page allocation, offered to the host's own code, which does not see the SDK's
// internals.
#include "host/huge_pages.h"

#include "sdk_internal/huge_pages.h"

namespace HostMemory {

void* AllocateOnHugePages(std::size_t bytes) { return HugePages::Allocate(bytes); }

}  // namespace HostMemory
