#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace vastrel {

// Storage handed out in pieces from large blocks and given back only all at once, when the
// arena goes. For the many small things that live as long as their capture: one bump of a
// pointer instead of an allocation each, no bookkeeping bytes between them, and blocks large
// enough for the system to back them with huge pages, so that first touching a million frames
// does not fault page by page.
class cArena {
public:
    cArena() = default;
    cArena(const cArena&) = delete;
    cArena& operator=(const cArena&) = delete;

    // Room for `bytes` bytes at a multiple of `alignment` (a power of two, at most 2 MiB).
    void* allocate(std::size_t bytes, std::size_t alignment) {
        std::size_t at = (m_used + alignment - 1) & ~(alignment - 1);
        if (m_blocks.empty() || at + bytes > m_blockSize) {
            addBlock(bytes);
            at = 0;
        }
        m_used = at + bytes;
        return m_blocks.back().get() + at;
    }

private:
    struct FreeBlock {
        void operator()(std::byte* block) const;
    };

    void addBlock(std::size_t atLeast);

    std::vector<std::unique_ptr<std::byte, FreeBlock>> m_blocks;
    std::size_t m_blockSize = 0;
    std::size_t m_used = 0;
};

} // namespace vastrel
