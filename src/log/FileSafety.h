#pragma once

// Opening and replacing files on a machine shared with other users. Every
// file the updater reads, appends to or replaces goes through these, so that
// a FIFO never blocks it, a device never feeds it without end, and a link
// planted by someone else never makes it write where it did not mean to.

#include <cstddef>
#include <string>
#include <sys/types.h>

// What stands at a path that is not a regular file, in words: "a directory",
// "a FIFO", "a character device", "a block device", "a socket", "a symbolic
// link" (only when links are not followed) or "not a regular file".
const char* FileTypeWords(mode_t mode);

// The operator's message for a path refused because it is not a regular
// file: "\"PATH\" is a FIFO, not a regular file".
std::string NotARegularFileMessage(const std::string& path, mode_t mode);

// The outcome of opening a file. fd >= 0 when it opened; otherwise either
// error holds the system's error number, or notRegular is set and mode
// tells what stands there. Never both.
struct OpenedFile {
    int fd = -1;
    int error = 0;
    bool notRegular = false;
    mode_t mode = 0;

    bool Ok() const { return fd >= 0; }
};

// Opens path for reading. The open never waits (a FIFO without a writer
// would block for ever) and what is not a regular file is refused, closed
// again before anything is read. followLinks false refuses a symbolic link
// as the last part of the path (error ELOOP).
OpenedFile OpenRegularForReading(const std::string& path, bool followLinks = true);

// Opens path for appending, creating it (mode 0600) when it is missing.
// Regular files are taken, and character devices (/dev/null is the usual
// way to throw a log away; a write to one never waits here either); a FIFO,
// a directory or a socket is refused. followLinks false refuses a symbolic
// link as the last part of the path (error ELOOP).
OpenedFile OpenForAppending(const std::string& path, bool followLinks);

// Reads what remains of an open file into *text, at most limit bytes. 1;
// 0 when the file holds more than limit bytes (*text then holds the first
// limit of them); minus the system error number on a failed read. The
// descriptor stays open.
int ReadAtMost(int fd, std::size_t limit, std::string* text);

// Replaces path with bytes, never half: a temporary file is created beside
// it under a name nobody can guess or take first (O_CREAT | O_EXCL |
// O_NOFOLLOW, mode 0600), written, flushed to the disk and renamed over
// path; the folder is flushed too. A link planted under any name is never
// followed. 1, or minus the system error number of the step that failed
// (then path is as it was and no temporary file is left); *failedStep,
// when given, names that step ("create", "write", "flush", "rename").
int ReplaceFileWith(const std::string& path, const std::string& bytes, const char** failedStep = nullptr);

// True when path is a symbolic link in a folder other users may write to
// (a world-writable or sticky folder such as /tmp), where anyone could have
// planted it; *folder, when given, gets that folder.
bool IsLinkInSharedFolder(const std::string& path, std::string* folder = nullptr);
