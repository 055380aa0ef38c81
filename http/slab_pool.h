// Memory for objects of one size in blocks of their own, each given back to the system once the
// last object in it is freed. The connections live here: in the allocator's heap they would sit
// between pieces that are never freed (asio keeps each socket's reactor state for reuse), so the
// memory a crowd of connections took could not come back after it left.
#pragma once
#include <cstddef>
#include <mutex>
#include <new>

namespace aerolyn {

class SlabPool {
public:
    static constexpr std::size_t SlabBytes = std::size_t{64} << 10;

    explicit SlabPool(std::size_t object_size);
    SlabPool(const SlabPool&) = delete;
    SlabPool& operator=(const SlabPool&) = delete;

    void* allocate();
    void deallocate(void* p) noexcept;
    // Blocks mapped now (for the tests).
    std::size_t slabs() const;

    // The one pool for objects of this size, made at first use and kept to the end.
    template <std::size_t Size>
    static SlabPool& of_size() {
        static SlabPool& pool = *new SlabPool(Size);
        return pool;
    }

private:
    struct Slab;
    void unlink(Slab* s) noexcept;

    const std::size_t size_, per_slab_;
    mutable std::mutex mutex_;
    Slab* partial_ = nullptr;  // slabs with room
    Slab* spare_ = nullptr;    // one empty slab kept, so a single connection coming and going maps nothing
    std::size_t slabs_ = 0;
};

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool slabs_in_use = false;  // AddressSanitizer's own heap catches a use after free
#else
inline constexpr bool slabs_in_use = true;
#endif

// allocate_shared's allocator: one object at a time from the pool for its size.
template <class T>
struct SlabAllocator {
    using value_type = T;
    SlabAllocator() = default;
    template <class U>
    SlabAllocator(const SlabAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        static_assert(alignof(T) <= alignof(std::max_align_t));
        if (n != 1 || !slabs_in_use) return static_cast<T*>(::operator new(n * sizeof(T)));
        return static_cast<T*>(SlabPool::of_size<sizeof(T)>().allocate());
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n != 1 || !slabs_in_use) return ::operator delete(p);
        SlabPool::of_size<sizeof(T)>().deallocate(p);
    }
    template <class U>
    bool operator==(const SlabAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace aerolyn
