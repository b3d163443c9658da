#pragma once
// Files written under another name beside the file they replace, renamed over it only once they
// are complete.
//
// The part file of a target named <name> is ".<name>.<pid>-<n>.part" in the target's folder
// (pid: the writing process, n: a serial of the process). A name too long for that form within
// the folder's name limit (leaving room for a tool that rewrites the part file through a
// temporary name of its own, as QSaveFile does) keeps its beginning, cut on a UTF-8 character boundary, followed by "~"
// and a hash of the whole name, so every valid target has a part name, always the same one for
// the same target and writer.
//
// A target that is a symbolic link stands for the file the link leads to: the part file is
// written beside that file and renamed over it, and the link stays (resolveSaveTarget). The
// renamed file takes the permissions of the file it replaces.
//
// The process keeps the names of the part files it created and has not committed, so that an end
// that cannot wait for their writers (a termination request whose work does not end) still
// removes them (removeOwnPartFiles).

#include <string>

namespace zfiles {

// The file a save of `target` replaces: target itself, or the end of the chain of symbolic links
// starting at it (relative links resolved against the folder of the link), which need not exist.
// A chain of more than 40 links (a loop) gives target.
std::string resolveSaveTarget(const std::string& target);

// ".<name>" or ".<cut name>~<hash>": the part of every part file name of target before
// ".<pid>-<n>.part".
std::string partFileStem(const std::string& target);

// Creates a new, empty part file of target (mode 0600 until committed) with O_EXCL: nothing that
// exists at a candidate name, a symbolic link included, is opened or touched. The part file's
// path, or an empty string (errno tells why) when the folder takes no new file or target's name
// is longer than the folder's names may be (ENAMETOOLONG: the commit could never succeed).
std::string createPartFile(const std::string& target);

// Gives part the permission bits of the file at target (with no file there, those of a new file:
// 0666 less the process's file-creation mask) and renames it over target. On failure part is
// removed and false returned (errno tells why).
bool commitPartFile(const std::string& part, const std::string& target);

// Removes the part files of target whose writer no longer runs: regular files of target's folder
// named ".<stem>.<pid>-<n>.part" with target's stem, where no process of that pid exists (this
// process's own are kept). Nothing else is removed. The number of files removed.
int removeStalePartFiles(const std::string& target);

// Removes every part file this process created and has not committed, whatever its writer is
// doing: for an end of the process that does not wait for its writers. Async-signal-safe (it
// takes no lock and allocates nothing: unlink() on names kept in a fixed table), so a signal
// handler or a watchdog thread may call it while any other thread is stuck. The number of files
// removed.
int removeOwnPartFiles();

} // namespace zfiles
