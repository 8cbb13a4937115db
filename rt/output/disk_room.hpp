// Room on a disk taken for the run before a hand-over writes into it, so
// that no other program (and no shrinking of the disk) can take it between
// the decision to reorder and the writes.
//
// Room is taken only where it is ample, and ahead of what one hand-over
// needs: a file whose room comes in a few large pieces stays in a few
// pieces on the disk (room taken a hand-over at a time, in two files at
// once, splits both into many). What is taken and not written goes back
// past the file's end before the run ends or goes near the disk's end, so
// that the room the unbatched tool would find there is there.
//
// Where nothing else of the run takes room, ext4 is given the room of a
// large output in one piece for speed alone: it writes into it faster than
// it allocates a write at a time.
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

// True where the file system of the file at `fd` writes a large file
// faster into room taken at once than by allocating as it goes (ext4; ext2
// and ext3 share its mark and refuse to take room, which costs one call).
bool allocates_faster_at_once(int fd);

// Takes room for `bytes` from offset `at` of the file at `fd`, its length
// unchanged (fallocate, FALLOC_FL_KEEP_SIZE). True when all of it is the
// file's now; false where the file system cannot or the disk has not that
// much room, and then what the attempt took is given back.
bool reserve_room(int fd, off_t at, off_t bytes);

// Gives back every block the file at `fd`, `length` bytes long, holds past
// its end: the file is cut at its own length. (A hole punched past the end
// frees nothing on ext4; a cut there frees it on every file system, and
// ext4 drops the file's preallocation with it, which would otherwise keep
// blocks from the run's other files.) `length` -1: the length as fstat
// tells it now.
void give_back_room(int fd, off_t length = -1);

}  // namespace rt
