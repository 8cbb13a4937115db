// The conversion table file: a flat array of bytes, no header. The entry
// for the pair (lead L, second S) is the byte at 1-based position
// L x 256 + S, one byte before offset L x 256 + S. A byte 0 means unmapped.
#pragma once

#include <cstdint>
#include <string_view>

#include "rt/channels.hpp"

namespace table {

inline constexpr std::string_view file_name = "zoprant.bin";

// Lead bytes above this open a pair.
inline constexpr unsigned highest_single = 193;

constexpr std::int32_t position(unsigned lead, unsigned second) {
    return static_cast<std::int32_t>(lead * 256 + second);
}

// Opens the table for byte access on `channel`; a missing table is created
// empty, so every lookup then yields 0.
void open(rt::Channels& channels, int channel, rt::Site site);

// The replacement byte for (lead, second); 0 past the end of a short table.
inline char look_up(rt::Channels& channels, int channel, unsigned lead, unsigned second, rt::Site site) {
    char entry[1] = {' '};
    channels.read_at(channel, position(lead, second), entry, site);
    return entry[0];
}

// The entries of every pair that can be looked up (positions 49,664 to
// 65,535), read in one read at the first lookup of a run. The table does
// not change while a run reads it, so each entry is what its own read would
// give: 0 past the end of a short table, and a failing read fails at the
// first lookup.
class PairEntries {
public:
    static constexpr unsigned first_lead = highest_single + 1;
    static constexpr std::size_t count = (256 - first_lead) * 256;

    // The entries, indexed by (lead - first_lead) x 256 + second.
    const char* load(rt::Channels& channels, int channel, rt::Site site) {
        if (!loaded_) {
            channels.read_at(channel, position(first_lead, 0), entries_, site);
            loaded_ = true;
        }
        return entries_;
    }

    // The entries once they are read, else null.
    const char* loaded() const { return loaded_ ? entries_ : nullptr; }

    char look_up(rt::Channels& channels, int channel, unsigned lead, unsigned second, rt::Site site) {
        return load(channels, channel, site)[(lead - first_lead) * 256 + second];
    }

private:
    char entries_[count] = {};
    bool loaded_ = false;
};

}  // namespace table
