#pragma once

// Runs a piece of a test as another user where the test may switch user (it
// runs as root): a child process takes the uid and gid of "nobody" and runs
// the piece there, the way someone else on a shared machine would. Elsewhere
// the piece runs in this process. Returns whether it ran as another user;
// the piece's own result goes to *ok.

#include <functional>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

inline bool RunAsAnotherUser(const std::function<bool()>& piece, bool* ok)
{
    constexpr uid_t kNobody = 65534;
    if (::geteuid() != 0) {
        *ok = piece();
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        *ok = piece();
        return false;
    }
    if (child == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
        ::_exit(piece() ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        *ok = piece();
        return false;
    }
    *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return true;
}
