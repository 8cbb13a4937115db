// Room on a disk taken for the run before a hand-over writes into it, so
// that no other program (and no shrinking of the disk) can take it between
// the decision to reorder and the writes.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace rt {

// True when the file system of the file at `fd` has room for `bytes` with
// much to spare: room that taking `bytes` cannot bring near its end. Only
// there is room taken ahead (reserve_room): near a full disk, room taken
// and given back is not always the room it was (a file system may keep
// some of it for the file that had it), so a run there writes in the
// unbatched order instead, as the unbatched tool wrote.
bool room_is_ample(int fd, std::uint64_t bytes);

// Takes room for `bytes` from offset `at` of the file at `fd`, its length
// unchanged (fallocate, FALLOC_FL_KEEP_SIZE). True when all of it is the
// file's now; false where the file system cannot or the disk has not that
// much room, and then what the attempt took is given back.
bool reserve_room(int fd, off_t at, off_t bytes);

// Gives back room that reserve_room took and nothing has written: the part
// past the file's end (punched out, so the file's bytes stay as they are).
void give_back_room(int fd, off_t at, off_t bytes);

}  // namespace rt
