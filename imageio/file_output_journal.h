#pragma once

// What one writeFiles call has made so far, kept so that a signal can take it back with
// system calls alone: each name is recorded (with the signals blocked) in the same step that
// makes the file, and each rename as it happens.
#include <limits.h>
#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace edgeview::imageio {

// One output written through a temporary. Names are relative to directory.
struct JournalEntry {
    int directory = -1;
    char target[NAME_MAX + 1] = {};
    char temporary[NAME_MAX + 1] = {};  // empty: none, or renamed to target
    char backup[NAME_MAX + 1] = {};     // empty: none, or renamed back to target
    bool replacing = false;             // an old file was at target
    bool movedAside = false;            // backup is a reserved name the old file moves to
    bool oldMoved = false;              // the old file was renamed to backup
    bool renamed = false;               // the temporary is at target
    // What rollBack could not do (errno values; 0: done or nothing to do).
    int undoError = 0;
    int temporaryError = 0;
    int backupError = 0;

    // The old file can be found at backup only: that name must be kept or renamed back.
    bool oldOnlyAtBackup() const {
        return replacing && backup[0] != '\0' && (movedAside ? oldMoved : renamed);
    }
};

struct Journal {
    std::vector<JournalEntry> entries;
    std::vector<std::string> madeDirectories;  // parents first
    bool committed = false;                    // every rename done: the new set stands
};

// Copies a file name into an entry; false when it does not fit a directory entry.
bool copyName(char (&to)[NAME_MAX + 1], const std::string& from);

// Blocks, on this thread, the signals that end a run while a file and its record change
// together.
class SignalBlock {
  public:
    SignalBlock();
    ~SignalBlock();
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

  private:
    sigset_t previous_;
};

// While it lives, SIGINT, SIGTERM, SIGHUP and SIGPIPE (those not ignored) roll the journal
// back, remove the directories it made and end the process with the signal's default action.
// A signal that reaches another thread is passed on to the one that made the guard. One at a
// time per process.
class JournalGuard {
  public:
    explicit JournalGuard(Journal& journal);
    ~JournalGuard();
    JournalGuard(const JournalGuard&) = delete;
    JournalGuard& operator=(const JournalGuard&) = delete;

  private:
    struct sigaction previous_[4];
    bool installed_[4] = {};
};

// Takes back what the journal records: unless committed, the renames (last first; a replaced
// file is renamed back from its backup); then the temporaries and the backups that are not
// the only copy of an old file. What cannot be done is recorded in each entry. System calls
// only, so that a signal handler can run it.
void rollBack(Journal& journal);

// Removes the directories made for the outputs, last first (those that are not empty stay).
void removeMadeDirectories(const Journal& journal);

}  // namespace edgeview::imageio
