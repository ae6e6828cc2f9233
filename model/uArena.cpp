#include "model/uArena.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <sys/mman.h>

namespace vastrel {

namespace {

// The size of a huge page on the machines this runs on, and the alignment that lets one back
// a block. Blocks start at one such page and double up to a limit, so a small capture takes
// little and a large one needs few blocks.
constexpr std::size_t hugePage = std::size_t{2} << 20;
constexpr std::size_t largestBlock = std::size_t{64} << 20;

} // namespace

void cArena::FreeBlock::operator()(std::byte* block) const {
    std::free(block);
}

void cArena::addBlock(std::size_t atLeast) {
    std::size_t size = std::clamp(2 * m_blockSize, hugePage, largestBlock);
    size = std::max(size, (atLeast + hugePage - 1) / hugePage * hugePage);
    m_blocks.reserve(m_blocks.size() + 1);
    auto* const block = static_cast<std::byte*>(std::aligned_alloc(hugePage, size));
    if (!block)
        throw std::bad_alloc();
    m_blocks.emplace_back(block);
#ifdef MADV_HUGEPAGE
    // Only advice: where huge pages are off the block simply stays in small pages.
    ::madvise(block, size, MADV_HUGEPAGE);
#endif
    m_blockSize = size;
    m_used = 0;
}

} // namespace vastrel
