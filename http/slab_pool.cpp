// The slab pool: blocks mapped at their own alignment, so an object's block is its address
// rounded down; free places kept in a list inside each block.
#include "http/slab_pool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace aerolyn {

struct SlabPool::Slab {
    Slab *prev = nullptr, *next = nullptr;
    void* free = nullptr;  // a free place holds the next one
    std::size_t used = 0, fresh = 0;  // places in use; places never used yet, at the end
};

namespace {

constexpr std::size_t header_bytes = (sizeof(void*) * 5 + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

void* map_aligned(std::size_t bytes) {
    // Twice the size, then what lies outside one aligned block is given back.
    void* p = ::mmap(nullptr, 2 * bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = (start + bytes - 1) & ~(bytes - 1);
    if (aligned > start) ::munmap(p, aligned - start);
    if (const std::uintptr_t end = start + 2 * bytes; end > aligned + bytes)
        ::munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
    return reinterpret_cast<void*>(aligned);
}

}  // namespace

SlabPool::SlabPool(std::size_t object_size)
    : size_((std::max(object_size, sizeof(void*)) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
            alignof(std::max_align_t)),
      per_slab_((SlabBytes - header_bytes) / size_) {
    static_assert(sizeof(Slab) <= header_bytes);
}

void* SlabPool::allocate() {
    if (per_slab_ == 0) return ::operator new(size_);
    std::lock_guard lock(mutex_);
    Slab* s = partial_;
    if (!s) {
        if (spare_) {
            s = spare_;
            spare_ = nullptr;
        } else {
            s = new (map_aligned(SlabBytes)) Slab;
            s->fresh = per_slab_;
            ++slabs_;
        }
        s->next = partial_;
        if (partial_) partial_->prev = s;
        partial_ = s;
    }
    void* p;
    if (s->free) {
        p = s->free;
        s->free = *static_cast<void**>(p);
    } else {
        p = reinterpret_cast<char*>(s) + header_bytes + (per_slab_ - s->fresh) * size_;
        --s->fresh;
    }
    if (++s->used == per_slab_) unlink(s);
    return p;
}

void SlabPool::deallocate(void* p) noexcept {
    if (per_slab_ == 0) return ::operator delete(p);
    std::lock_guard lock(mutex_);
    Slab* s = reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(p) & ~(SlabBytes - 1));
    const bool was_full = s->used == per_slab_;
    *static_cast<void**>(p) = s->free;
    s->free = p;
    if (was_full) {
        s->prev = nullptr;
        s->next = partial_;
        if (partial_) partial_->prev = s;
        partial_ = s;
    }
    if (--s->used > 0) return;
    unlink(s);
    if (!spare_) {
        spare_ = s;
        return;
    }
    s->~Slab();
    ::munmap(s, SlabBytes);
    --slabs_;
}

std::size_t SlabPool::slabs() const {
    std::lock_guard lock(mutex_);
    return slabs_;
}

void SlabPool::unlink(Slab* s) noexcept {
    if (s->prev) s->prev->next = s->next;
    else if (partial_ == s) partial_ = s->next;
    if (s->next) s->next->prev = s->prev;
    s->prev = s->next = nullptr;
}

}  // namespace aerolyn
