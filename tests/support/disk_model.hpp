// A disk as ext2, ext4 and a tmpfs take writes, for the seam's disk and the
// unbatched tool's played disk: room is whole blocks, and a write goes in
// folio by folio of the file's page cache, each folio's part of the write
// whole, or not at all where a block it needs cannot be had (the write then
// returns what went in before that folio, or fails with ENOSPC where
// nothing did). A write goes into the folio that holds its first byte
// where there is one (the last page of what was written before); a new one
// is as large as the rest of the write allows, up to 2 MiB, in powers of
// two of pages, aligned to its size, on ext2 and ext4; a page on a tmpfs.
// So on a 1 KiB-block disk with 7 free blocks one write of 8 KiB at the
// start of a file goes in not at all, where two of 4 KiB put in the first.
// Room taken ahead (fallocate) is all of its blocks or none; a hole punched
// past the end and a file cut shorter give back the blocks they free whole.
// A header: the unbatched tool is also built on its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>

namespace testing_support {

class BlockDisk {
public:
    static constexpr std::size_t page_bytes = 4096;

    // `max_folio_pages`: the largest folio of a new write, in pages (512
    // for ext2 and ext4, 1 for a tmpfs).
    BlockDisk(std::size_t free_blocks, std::size_t block_bytes, std::uint64_t max_folio_pages = 512)
        : free_(free_blocks), block_(block_bytes), max_folio_pages_(max_folio_pages) {}

    std::size_t block_bytes() const { return block_; }
    std::size_t free_blocks() const { return free_; }
    bool holds(int file) const { return blocks_.count(file) != 0; }

    // A file on the disk that already holds `bytes` (their blocks are not
    // free room).
    void add(int file, std::uint64_t bytes) {
        std::set<std::uint64_t>& held = blocks_[file];
        for (std::uint64_t b = 0; b * block_ < bytes; ++b) held.insert(b);
    }
    void forget(int file) {
        blocks_.erase(file);
        folios_.erase(file);
    }

    // The bytes of a write of `count` at `offset` that go in.
    std::size_t write(int file, std::uint64_t offset, std::size_t count) {
        std::set<std::uint64_t>& held = blocks_[file];
        std::map<std::uint64_t, std::uint64_t>& folios = folios_[file];  // first page -> pages
        std::size_t done = 0;
        while (done < count) {
            const std::uint64_t at = offset + done;
            const std::uint64_t page = at / page_bytes;
            std::uint64_t first = page;
            std::uint64_t pages = 1;
            const bool cached = folio_holding(folios, page, first, pages);
            if (!cached) new_folio(folios, page, count - done, first, pages);
            const std::uint64_t folio_end = (first + pages) * page_bytes;
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(folio_end - at, count - done));
            std::size_t needed = 0;
            for (std::uint64_t b = at / block_; b * block_ < at + piece; ++b) needed += held.count(b) == 0;
            if (needed > free_) break;
            for (std::uint64_t b = at / block_; b * block_ < at + piece; ++b) held.insert(b);
            free_ -= needed;
            if (!cached) folios[first] = pages;
            done += piece;
        }
        return done;
    }

    // Room for [offset, offset + length): every block of it, or none.
    bool reserve(int file, std::uint64_t offset, std::uint64_t length) {
        std::set<std::uint64_t>& held = blocks_[file];
        std::size_t needed = 0;
        for (std::uint64_t b = offset / block_; b * block_ < offset + length; ++b) needed += held.count(b) == 0;
        if (needed > free_) return false;
        for (std::uint64_t b = offset / block_; b * block_ < offset + length; ++b) held.insert(b);
        free_ -= needed;
        return true;
    }

    // Another program takes every free block; how many it took.
    std::size_t take_all() {
        const std::size_t taken = free_;
        free_ = 0;
        return taken;
    }

    // The blocks wholly inside [offset, offset + length) go back.
    void punch(int file, std::uint64_t offset, std::uint64_t length) {
        give_back(file, (offset + block_ - 1) / block_, (offset + length) / block_);
    }
    // The file cut to `length`: the blocks past it go back, and its page
    // cache past it goes.
    void cut(int file, std::uint64_t length) {
        give_back(file, (length + block_ - 1) / block_, UINT64_MAX);
        std::map<std::uint64_t, std::uint64_t>& folios = folios_[file];
        folios.erase(folios.lower_bound((length + page_bytes - 1) / page_bytes), folios.end());
    }

private:
    static bool folio_holding(const std::map<std::uint64_t, std::uint64_t>& folios, std::uint64_t page,
                              std::uint64_t& first, std::uint64_t& pages) {
        auto it = folios.upper_bound(page);
        if (it == folios.begin()) return false;
        --it;
        if (page >= it->first + it->second) return false;
        first = it->first;
        pages = it->second;
        return true;
    }

    // The folio a write of `left` bytes at `page` gets where the page cache
    // has none: the largest power of two of pages that the write fills (of
    // what is left of its 2 MiB chunk), aligned to its size, and clear of
    // the folios there are.
    void new_folio(const std::map<std::uint64_t, std::uint64_t>& folios, std::uint64_t page, std::size_t left,
                   std::uint64_t& first, std::uint64_t& pages) const {
        pages = 1;
        while (pages * 2 <= max_folio_pages_ && pages * 2 * page_bytes <= left) pages *= 2;
        while (pages > 1 && (page % pages != 0 || overlaps(folios, page, pages))) pages /= 2;
        first = page;
    }
    static bool overlaps(const std::map<std::uint64_t, std::uint64_t>& folios, std::uint64_t page, std::uint64_t pages) {
        const auto it = folios.lower_bound(page);
        return it != folios.end() && it->first < page + pages;
    }

    void give_back(int file, std::uint64_t from_block, std::uint64_t to_block) {
        std::set<std::uint64_t>& held = blocks_[file];
        for (auto it = held.lower_bound(from_block); it != held.end() && *it < to_block;) {
            it = held.erase(it);
            ++free_;
        }
    }

    std::size_t free_;
    std::size_t block_;
    std::uint64_t max_folio_pages_;
    std::map<int, std::set<std::uint64_t>> blocks_;  // the blocks each file holds
    std::map<int, std::map<std::uint64_t, std::uint64_t>> folios_;  // each file's page cache
};

}  // namespace testing_support
