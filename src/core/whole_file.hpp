// Files read and written whole. A file is replaced through a temporary
// "{name}.tmp-XXXXXX" beside it (beside the final target when its name is a
// symbolic link) that is flushed and renamed over it, so a crash or a failed
// write never leaves a partial file in place; a file made once is linked into
// place without replacing one made meanwhile. The temporaries a killed writer
// leaves behind are removed by remove_stale_temporaries. Every failure names
// the path and the operating system's reason.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// The bytes of the regular file `path`. Fails with a Failure
// "cannot read {what} {path}: {reason}" when it is missing, a folder, not a
// regular file or unreadable; `what` ("tone file", "attachment") may be empty.
std::string read_file_bytes(const std::filesystem::path& path, std::string_view what = "");

// Replaces the file `path` names, following a chain of symbolic links to the
// final target, with `bytes`. The target keeps its mode; a new file gets
// mode 0644. Fails with a Failure and leaves the target as it was.
void replace_file(const std::filesystem::path& path, std::string_view bytes);

// Creates `path` holding `bytes` with `mode`, complete or not at all; false
// (and nothing changed) when something exists at `path` already. Fails with a
// Failure when the file cannot be made.
bool create_file_once(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Removes the temporaries that writers of `path` killed mid-write left
// behind: regular files of this user named exactly "{name}.tmp-" and six
// letters or digits, beside `path` and, when it is a symbolic link, beside
// its final target (with the target's name). Returns the paths removed. Fails
// with a Failure when a folder cannot be listed or a temporary removed.
std::vector<std::filesystem::path> remove_stale_temporaries(const std::filesystem::path& path);

}  // namespace korvane
