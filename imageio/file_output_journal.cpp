/*
 * Undoes a half-finished set of outputs when a signal ends the run. A guard publishes the journal
 * and its thread in two atomics, then installs the handler; the handler passes a signal on to that
 * thread, which rolls back, removes the directories made and lets the signal end the process. Code
 * that changes a file and its record together holds a SignalBlock, so the handler on that thread
 * finds the two in step.
 */
#include <edgeview/imageio/file_output_journal.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace edgeview::imageio {
namespace {

// The guard's previous_ and installed_ arrays are indexed in this order and have four slots, so a
// signal added here needs them and both loops changed too.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

std::atomic<Journal*> activeJournal{nullptr};
std::atomic<pid_t> writerThread{0};
static_assert(std::atomic<Journal*>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "read from a signal handler");

pid_t currentThread() {
    // The kernel's thread id, which tgkill needs; a pthread_t would not do.
    return static_cast<pid_t>(syscall(SYS_gettid));
}

sigset_t endingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kSignals)
        sigaddset(&set, signal);
    return set;
}

void onEndingSignal(int signal) {
    const int savedErrno = errno;
    // The journal changes only on the writing thread, with these signals blocked: a signal
    // delivered to another thread waits there until the journal is consistent.
    const pid_t writer = writerThread.load();
    if (writer != 0 && writer != currentThread()) {
        syscall(SYS_tgkill, getpid(), writer, signal);
        errno = savedErrno;
        return;
    }
    // Files go first: rmdir removes a directory only once it is empty.
    if (Journal* journal = activeJournal.load()) {
        rollBack(*journal);
        removeMadeDirectories(*journal);
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    // A signal is blocked while its own handler runs, so without this raise would leave it pending
    // instead of ending the process here.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    errno = savedErrno;
}

}  // namespace

bool copyName(char (&to)[NAME_MAX + 1], const std::string& from) {
    // A name of exactly NAME_MAX bytes still fits, as the array has one more for the null.
    if (from.empty() || from.size() > NAME_MAX) return false;
    std::memcpy(to, from.c_str(), from.size() + 1);
    return true;
}

SignalBlock::SignalBlock() {
    const sigset_t set = endingSignals();
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

SignalBlock::~SignalBlock() {
    // Restores the earlier mask rather than unblocking, so an inner block leaves an outer one in
    // force.
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

JournalGuard::JournalGuard(Journal& journal) {
    // Both are stored before any handler is installed, so the first signal handled finds them set.
    writerThread.store(currentThread());
    activeJournal.store(&journal);
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    action.sa_mask = endingSignals();
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 4; ++i) {
        // A signal the process was told to ignore (nohup, a shell's background job) stays so.
        if (sigaction(kSignals[i], nullptr, &previous_[i]) != 0 ||
            previous_[i].sa_handler == SIG_IGN)
            continue;
        installed_[i] = sigaction(kSignals[i], &action, nullptr) == 0;
    }
}

JournalGuard::~JournalGuard() {
    {
        SignalBlock block;
        for (int i = 0; i < 4; ++i)
            if (installed_[i]) sigaction(kSignals[i], &previous_[i], nullptr);
        activeJournal.store(nullptr);
        writerThread.store(0);
    }
    // A signal that came in meanwhile is taken now, with its previous action.
}

void rollBack(Journal& journal) {
    std::vector<JournalEntry>& entries = journal.entries;
    if (!journal.committed) {
        for (std::size_t i = entries.size(); i-- > 0;) {
            JournalEntry& entry = entries[i];
            // The rename puts the old file over the new one in one step. Clearing backup then
            // keeps the second loop from looking for it; after a failure the name stays, and that
            // loop spares it as the only copy.
            if (entry.oldOnlyAtBackup()) {
                if (renameat(entry.directory, entry.backup, entry.directory, entry.target) == 0) {
                    entry.backup[0] = '\0';
                    entry.oldMoved = false;
                    entry.renamed = false;
                    entry.undoError = 0;
                } else {
                    entry.undoError = errno;
                }
            } else if (entry.renamed && !entry.replacing) {
                // Nothing was at target before, so undoing means deleting. A file already gone
                // counts as done.
                if (unlinkat(entry.directory, entry.target, 0) == 0 || errno == ENOENT) {
                    entry.renamed = false;
                    entry.undoError = 0;
                } else {
                    entry.undoError = errno;
                }
            }
        }
    }
    for (JournalEntry& entry : entries) {
        if (entry.temporary[0] != '\0') {
            if (unlinkat(entry.directory, entry.temporary, 0) == 0 || errno == ENOENT) {
                entry.temporary[0] = '\0';
                entry.temporaryError = 0;
            } else {
                entry.temporaryError = errno;
            }
        }
        // Once committed the old file is no longer wanted, wherever it is.
        if (entry.backup[0] != '\0' && (journal.committed || !entry.oldOnlyAtBackup())) {
            // Before a commit this is just a spare hard link or an empty reserved name: with
            // movedAside and oldMoved false, the old file is still at target.
            if (unlinkat(entry.directory, entry.backup, 0) == 0 || errno == ENOENT) {
                entry.backup[0] = '\0';
                entry.backupError = 0;
            } else {
                entry.backupError = errno;
            }
        }
    }
}

void removeMadeDirectories(const Journal& journal) {
    // Parents were recorded first, so going backwards removes "/a/b" before "/a".
    for (std::size_t i = journal.madeDirectories.size(); i-- > 0;)
        rmdir(journal.madeDirectories[i].c_str());
}

}  // namespace edgeview::imageio
