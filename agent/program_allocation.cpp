#include "program_allocation.hpp"

#include <cstdlib>
#include <new>

#include "system/memory_reserve.hpp"

namespace lirvano {
namespace {

// Never destroyed: operator new is still called while other static objects are destroyed.
union neverDestroyed {
    constexpr neverDestroyed() : reserve(std::malloc, std::free) {}
    ~neverDestroyed() {}
    memoryReserve reserve;
};
constinit neverDestroyed program;
constinit memoryReserve& programReserve = program.reserve;

void* allocateOrThrow(std::size_t bytes) {
    if (bytes == 0) bytes = 1;
    for (;;) {
        if (void* memory = programReserve.allocate(bytes)) return memory;
        const std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

}  // namespace

bool holdMemoryReserve() noexcept { return programReserve.hold(); }

}  // namespace lirvano

// Every form that pairs with free() is replaced, so that a sanitizer sees matching pairs;
// the aligned forms stay the library's, new and delete alike.
void* operator new(std::size_t bytes) { return lirvano::allocateOrThrow(bytes); }
void* operator new[](std::size_t bytes) { return lirvano::allocateOrThrow(bytes); }

void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    try {
        return lirvano::allocateOrThrow(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t bytes, const std::nothrow_t& tag) noexcept { return ::operator new(bytes, tag); }

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
