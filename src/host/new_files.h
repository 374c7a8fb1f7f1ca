// What a file this process makes owes to the directory it is made in. A
// board's directories are shared by its group (the mail user, the tosser,
// the mailer, the board): in a setgid directory the group may read and
// write whatever we make, whatever the umask, as a shared repository does;
// and a run as root in another user's directory leaves nothing behind
// that its owner could not open. Elsewhere the umask rules.
#pragma once

#include <optional>
#include <string>

namespace truvel::host {

/// What is known of the directory and of this process when a file is made.
struct NewFileFacts {
  unsigned directoryMode = 0;  // st_mode of the directory
  unsigned directoryOwner = 0;
  unsigned directoryGroup = 0;
  unsigned processUser = 0;  // effective uid
  unsigned madeMode = 0;     // permission bits the file got (asked-for mode less the umask)
};

/// What is to be done to the new file: the mode to set and the owner and
/// group to give it, each only where it differs from what it has.
struct NewFileAccess {
  std::optional<unsigned> mode;
  struct Owner {
    unsigned user;
    unsigned group;
  };
  std::optional<Owner> owner;
};

/// Decides: in a setgid directory the group's bits become the owner's; a
/// directory of another user, made in as root, gives its owner and group.
NewFileAccess newFileAccess(const NewFileFacts& facts);

/// Gives the file just made, open on `fd` in the directory `dirFd` /
/// `dirPath` names (as openat takes them: AT_FDCWD and a path, or a
/// directory's descriptor and ""), what newFileAccess decides for it,
/// asked for with `askedMode`. A directory named by path is looked at
/// once a run. Call it before the file is given its name where it gets one
/// later, so that it never appears with the wrong owner. Never fails: a
/// file the host refuses this to keeps what the umask gave it.
void settleNewFile(int fd, int dirFd, const std::string& dirPath, unsigned askedMode = 0666);

/// The directory that would hold `hostPath` ("." for a bare name).
std::string directoryOf(const std::string& hostPath);

}  // namespace truvel::host
