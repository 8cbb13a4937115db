// The lookup in the conversion table: the table is opened on a channel and
// each pair's entry read at its position (table/format.hpp).
#pragma once

#include <cstdint>

#include "rt/files/channels.hpp"
#include "table/format.hpp"

namespace table {

// Opens the table for byte access on `channel`; a missing table is created
// empty, so every lookup then yields 0.
void open(rt::Channels& channels, int channel, rt::Site site);

// The entries of every pair that can be looked up, read in one read at the
// first lookup of a run. The table does not change while a run reads it, so
// each entry is what its own read would give: 0 past the end of a short
// table, and a failing read fails at the first lookup.
class PairEntries {
public:
    // The entries, indexed by pair_index; read at the first call.
    const char* load(rt::Channels& channels, int channel, rt::Site site) {
        if (!loaded_) {
            channels.read_at(channel, position(first_lead, 0), entries_, site);
            loaded_ = true;
        }
        return entries_;
    }

    // The entries once they are read, else null.
    const char* loaded() const { return loaded_ ? entries_ : nullptr; }

    // Where the run may write the table itself (two of its files are one),
    // each lookup reads its own entry.
    char look_up(rt::Channels& channels, int channel, unsigned lead, unsigned second, rt::Site site) {
        if (channels.reads_exactly()) {
            char entry[1] = {' '};
            channels.read_at(channel, position(lead, second), entry, site);
            return entry[0];
        }
        return load(channels, channel, site)[pair_index(lead, second)];
    }

private:
    char entries_[pair_entries];  // filled by the one read, zero past the end of the file
    bool loaded_ = false;
};

}  // namespace table
