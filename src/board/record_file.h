// SPDX-License-Identifier: Apache-2.0
// The run report's file: the one file the player writes. A production line
// appends the records of a whole shift to one file, perhaps from several
// stations, so every record goes out in one write at the end of the file,
// and one that the disk could not take whole is taken back: a record is in
// the file whole or not at all.
#pragma once

#include <cstddef>

namespace zok {

// Opens `path` for appending, made when it does not exist; "-" is standard
// error. -1 with the reason (strerror's text) when it cannot be opened.
int record_file_open(const char* path, const char** reason);
// True when `path` names the regular file open at `fd`.
bool record_file_is(int fd, const char* path);
// Appends `length` bytes with one write. False with the reason when they
// did not all go out; whatever part of them did is cut off again.
bool record_file_append(int fd, const char* data, std::size_t length, const char** reason);
void record_file_close(int fd);

}  // namespace zok
