#include "cli/output.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include <edgeview/bmp/Bmp.h>
#include "cli/output_journal.h"

namespace edgeview::cli {
namespace {

bool fail(std::string& error, const std::string& message) {
    error = message;
    return false;
}

std::string reason(int code) {
    return std::strerror(code);
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Temporary and backup names start with the file's name, shortened so that the suffix still
// fits a directory entry. Only the name counts: files are made relative to their directory.
std::string namePrefix(const std::string& name) {
    std::string prefix = ".";
    prefix.append(name, 0, 200).append(".");
    return prefix;
}

std::string randomLetters(int count) {
    static std::mt19937_64 generator{std::random_device{}()};
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uniform_int_distribution<int> pick(0, sizeof kLetters - 2);
    std::string letters;
    for (int i = 0; i < count; ++i)
        letters += kLetters[pick(generator)];
    return letters;
}

// A directory outputs are renamed into, open for the whole call: every name is made,
// renamed and removed relative to it, so a path the system accepts never grows too long.
struct Directory {
    std::string path;
    int fd = -1;
    struct stat status {};
    bool readable = false;  // opened for reading, as locking and flushing need
    bool locked = false;
};

class Directories {
  public:
    Directories() = default;
    Directories(const Directories&) = delete;
    Directories& operator=(const Directories&) = delete;
    ~Directories() {
        for (const Directory& directory : list_)
            close(directory.fd);  // also releases the lock
    }

    // The index of the directory at path, opened once per directory; -1 with errno set.
    int open(const std::string& path) {
        list_.reserve(list_.size() + 1);
        bool readable = true;
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 && errno == EACCES) {
            // Searchable but not readable: usable, but it can be neither locked nor flushed.
            readable = false;
            fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        if (fd < 0) return -1;
        struct stat status {};
        if (fstat(fd, &status) != 0) {
            const int code = errno;
            close(fd);
            errno = code;
            return -1;
        }
        for (std::size_t i = 0; i < list_.size(); ++i)
            if (list_[i].status.st_dev == status.st_dev &&
                list_[i].status.st_ino == status.st_ino) {
                close(fd);
                return static_cast<int>(i);
            }
        list_.push_back({path, fd, status, readable, false});
        return static_cast<int>(list_.size() - 1);
    }

    Directory& operator[](int index) { return list_[static_cast<std::size_t>(index)]; }

    // Takes the lock of each directory named, in one order for every process (device, then
    // inode) so that two runs never wait for each other's second directory.
    void lock(std::vector<int> indices) {
        std::sort(indices.begin(), indices.end(), [this](int a, int b) {
            const struct stat& x = (*this)[a].status;
            const struct stat& y = (*this)[b].status;
            return std::pair(x.st_dev, x.st_ino) < std::pair(y.st_dev, y.st_ino);
        });
        for (int index : indices) {
            Directory& directory = (*this)[index];
            if (directory.locked) continue;
            // Where the file system has no such locks the run goes on without.
            while (directory.readable && flock(directory.fd, LOCK_EX) != 0 && errno == EINTR) {
            }
            directory.locked = true;
        }
    }

    void unlockAll() {
        for (Directory& directory : list_) {
            if (directory.locked && directory.readable) flock(directory.fd, LOCK_UN);
            directory.locked = false;
        }
    }

  private:
    std::vector<Directory> list_;
};

enum class Kind {
    NewFile,  // nothing at the path: a temporary renamed into place
    Replace,  // a regular file (perhaps behind links): a temporary renamed onto it
    Direct,   // a character device or FIFO: opened and written
    Stdout,   // "-"
};

struct Plan {
    const Output* output = nullptr;
    Kind kind = Kind::NewFile;
    std::string target;  // the path written or renamed onto, links resolved
    int directory = -1;  // NewFile and Replace: target's directory, and its name there
    std::string name;
    struct stat existing {};
    // The temporary, the backup of a replaced file (a hard link to it, or the name it is
    // moved aside to, reserved by an empty file until then) and what happened to them.
    JournalEntry* entry = nullptr;
};

bool placeInDirectory(Plan& plan, Directories& directories, std::string& error) {
    plan.name = nameOf(plan.target);
    plan.directory = directories.open(directoryOf(plan.target));
    if (plan.directory < 0)
        return fail(error,
                    plan.output->path + ": Failed to open an optput file. (" + reason(errno) + ")");
    return true;
}

// Decides how one output is written; refuses what must not be replaced.
bool planOutput(const Output& output, Plan& plan, Directories& directories, std::string& error) {
    const std::string& path = output.path;
    JournalEntry* entry = plan.entry;
    plan = Plan{};
    plan.output = &output;
    plan.entry = entry;
    if (path == "-") {
        plan.kind = Kind::Stdout;
        return true;
    }
    if (path.empty() || path.back() == '/') return fail(error, "'" + path + "' is not a file name");
    struct stat link {};
    if (lstat(path.c_str(), &link) != 0) {
        if (errno != ENOENT) return fail(error, path + ": " + reason(errno));
        plan.kind = Kind::NewFile;
        plan.target = path;
        return placeInDirectory(plan, directories, error);
    }
    struct stat file = link;
    const bool isLink = S_ISLNK(link.st_mode);
    if (isLink && stat(path.c_str(), &file) != 0) {
        if (errno == ENOENT)
            return fail(error, path + ": is a symbolic link to a missing file (not followed)");
        return fail(error, path + ": " + reason(errno));
    }
    if (S_ISDIR(file.st_mode)) return fail(error, path + ": is a directory");
    if (S_ISCHR(file.st_mode) || S_ISFIFO(file.st_mode)) {
        plan.kind = Kind::Direct;
        plan.target = path;
        return true;
    }
    if (!S_ISREG(file.st_mode))
        return fail(error, path + ": is neither a regular file nor a character device or FIFO");
    plan.kind = Kind::Replace;
    plan.existing = file;
    plan.target = path;
    if (isLink) {
        // The file the link names is replaced, in its own directory.
        char* resolved = realpath(path.c_str(), nullptr);
        if (resolved == nullptr)
            return fail(error,
                        path + ": the file the link names cannot be told (" + reason(errno) + ")");
        plan.target = resolved;
        std::free(resolved);
    }
    if (!placeInDirectory(plan, directories, error)) return false;
    const Directory& directory = directories[plan.directory];
    // The file as found in its directory is the one replaced (and rechecked before the
    // rename): another run may have replaced it since the path was looked at.
    struct stat check {};
    if (fstatat(directory.fd, plan.name.c_str(), &check, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(check.st_mode))
        return fail(error, path + ": the file the link names cannot be told");
    plan.existing = check;
    file = check;
    // In a sticky directory (/tmp) only the file's or the directory's owner may replace it;
    // refused here, that never gets as far as a rename that fails.
    const uid_t user = geteuid();
    if ((directory.status.st_mode & S_ISVTX) != 0 && user != 0 && user != file.st_uid &&
        user != directory.status.st_uid)
        return fail(error, path + ": belongs to another user in a sticky directory; not replaced");
    return true;
}

bool planAll(const std::vector<Output>& outputs, std::vector<Plan>& plans, Directories& directories,
             std::string& error) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (!planOutput(outputs[i], plans[i], directories, error)) return false;
        for (std::size_t j = 0; j < i; ++j) {
            const bool sameFile = plans[i].kind == Kind::Replace &&
                                  plans[j].kind == Kind::Replace &&
                                  plans[i].existing.st_dev == plans[j].existing.st_dev &&
                                  plans[i].existing.st_ino == plans[j].existing.st_ino;
            if (plans[i].kind != Kind::Direct && (sameFile || (plans[i].kind == plans[j].kind &&
                                                               plans[i].target == plans[j].target)))
                return fail(error, outputs[i].path + ": named twice among the outputs");
        }
    }
    return true;
}

bool renamedInto(const Plan& plan) {
    return plan.kind == Kind::NewFile || plan.kind == Kind::Replace;
}

mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// An exclusive temporary beside the target with the bytes, flushed to disk, with the
// permission bits the final file should have.
bool writeTemporary(Plan& plan, Directories& directories, std::string& error) {
    const std::string& path = plan.output->path;
    const int directory = directories[plan.directory].fd;
    const std::string prefix = namePrefix(plan.name);
    int fd = -1;
    int code = 0;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        const std::string name = prefix + randomLetters(6);
        SignalBlock block;
        fd = openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
        code = errno;
        if (fd >= 0)
            copyName(plan.entry->temporary, name);
        else if (code != EEXIST)
            break;
    }
    if (fd < 0)
        return fail(error, path + ": Failed to open an optput file. (" + reason(code) + ")");
    bool written = writeOutputTo(fd, *plan.output);
    if (written) {
        // Owner and bits after the write (a write may clear set-id bits), before the flush.
        mode_t mode = 0666 & ~currentUmask();
        if (plan.kind == Kind::Replace) {
            // Keeping the owner needs privileges; without it the set-id bits are dropped.
            const bool owned = fchown(fd, plan.existing.st_uid, plan.existing.st_gid) == 0;
            mode = plan.existing.st_mode & (owned ? 07777 : 0777);
        }
        written = fchmod(fd, mode) == 0 && fsync(fd) == 0;
    }
    code = errno;
    if (close(fd) != 0 && written) {
        written = false;
        code = errno;
    }
    if (!written) return fail(error, path + ": Failed to write the output file: " + reason(code));
    return true;
}

// A hard link to the file being replaced; where none can be made, a reserved name to move
// the file aside to.
bool prepareBackup(Plan& plan, Directories& directories, std::string& error) {
    const int directory = directories[plan.directory].fd;
    const std::string prefix = namePrefix(plan.name) + "old-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = prefix + randomLetters(8);
        SignalBlock block;
        if (linkat(directory, plan.name.c_str(), directory, name.c_str(), 0) == 0) {
            copyName(plan.entry->backup, name);
            return true;
        }
        if (errno != EEXIST) break;
    }
    int fd = -1;
    int code = 0;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        const std::string name = prefix + randomLetters(8);
        SignalBlock block;
        fd = openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
        code = errno;
        if (fd >= 0) {
            copyName(plan.entry->backup, name);
            plan.entry->movedAside = true;
        } else if (code != EEXIST) {
            break;
        }
    }
    if (fd < 0)
        return fail(error, plan.output->path +
                               ": cannot keep the old file while replacing it: " + reason(code));
    close(fd);
    return true;
}

bool writeDirect(const Plan& plan, std::string& error) {
    const std::string& path = plan.output->path;
    int fd = STDOUT_FILENO;
    if (plan.kind == Kind::Stdout) {
        std::fflush(stdout);
    } else {
        // No O_CREAT and no O_TRUNC: whatever took the device's place is never made or cut.
        fd = open(plan.target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return fail(error, path + ": Failed to open an optput file. (" + reason(errno) + ")");
        struct stat opened {};
        if (fstat(fd, &opened) != 0 || !(S_ISCHR(opened.st_mode) || S_ISFIFO(opened.st_mode))) {
            close(fd);
            return fail(error, path + ": changed while the outputs were written; not written");
        }
    }
    bool written = writeOutputTo(fd, *plan.output);
    int code = errno;
    if (fd != STDOUT_FILENO && close(fd) != 0 && written) {
        written = false;
        code = errno;
    }
    if (!written) return fail(error, path + ": Failed to write the output file: " + reason(code));
    return true;
}

// Just before the renames: each target is still what was planned for it.
bool recheck(const Plan& plan, Directories& directories, std::string& error) {
    if (!renamedInto(plan)) return true;
    const std::string& path = plan.output->path;
    struct stat now {};
    const int found =
        fstatat(directories[plan.directory].fd, plan.name.c_str(), &now, AT_SYMLINK_NOFOLLOW);
    if (plan.kind == Kind::NewFile) {
        if (found == 0 || errno != ENOENT)
            return fail(error, path + ": appeared while the outputs were written; not replaced");
    } else if (found != 0 || !S_ISREG(now.st_mode) || now.st_dev != plan.existing.st_dev ||
               now.st_ino != plan.existing.st_ino) {
        return fail(error, path + ": changed while the outputs were written; not replaced");
    }
    return true;
}

// Renames onto a name that must not exist; where the file system cannot promise that, a
// plain rename (the name was checked just before).
int renameNoReplace(int directory, const char* from, const char* to) {
    if (renameat2(directory, from, directory, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    return renameat(directory, from, directory, to);
}

bool renameIntoPlace(Plan& plan, Directories& directories, std::string& error) {
    const std::string& path = plan.output->path;
    const int directory = directories[plan.directory].fd;
    JournalEntry& entry = *plan.entry;
    int code = 0;
    if (plan.kind == Kind::Replace && entry.movedAside) {
        SignalBlock block;
        if (renameat(directory, entry.target, directory, entry.backup) == 0)
            entry.oldMoved = true;
        else
            code = errno;
    }
    if (code != 0) return fail(error, path + ": cannot move the old file aside: " + reason(code));
    {
        SignalBlock block;
        const int renamed = plan.kind == Kind::NewFile
                                ? renameNoReplace(directory, entry.temporary, entry.target)
                                : renameat(directory, entry.temporary, directory, entry.target);
        if (renamed == 0) {
            entry.renamed = true;
            entry.temporary[0] = '\0';
        } else {
            code = errno;
        }
    }
    if (code != 0)
        return fail(error, path + ": cannot rename the finished file into place: " + reason(code));
    return true;
}

bool makeDirectories(const std::string& directory, Journal& journal, std::string& error) {
    struct stat status {};
    if (stat(directory.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) return true;
        return fail(error, directory + ": exists and is not a directory");
    }
    journal.madeDirectories.reserve(std::count(directory.begin(), directory.end(), '/') + 1);
    for (std::size_t end = 0; end != std::string::npos;) {
        end = directory.find('/', end + 1);
        const std::string prefix = directory.substr(0, end);
        int code = 0;
        {
            SignalBlock block;
            if (mkdir(prefix.c_str(), 0777) == 0)
                journal.madeDirectories.push_back(prefix);
            else
                code = errno;
        }
        if (code == 0) continue;
        if (code == EEXIST) {
            if (stat(prefix.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) continue;
            code = ENOTDIR;
        }
        return fail(error, directory + ": cannot create the directory: " + reason(code));
    }
    return true;
}

// One call's state: the journal, the directories and the signal handlers. Unless finished,
// it takes back everything on the way out, also when an exception passes.
class Run {
  public:
    explicit Run(std::size_t outputs) : guard_(journal_) { journal_.entries.resize(outputs); }
    ~Run() {
        if (!finished_) takeBack();
    }

    Journal& journal() { return journal_; }
    Directories& directories() { return directories_; }

    // Puts back what was renamed and removes what this call made; error says what could not
    // be done and which files are left where.
    bool abandon(const std::vector<Plan>& plans, std::string& error) {
        takeBack();
        for (const Plan& plan : plans) {
            const JournalEntry& entry = *plan.entry;
            if (entry.undoError == 0) continue;
            const std::string& path = plan.output->path;
            if (entry.replacing)
                error += "; " + path + " could not be put back (" + reason(entry.undoError) +
                         "), the old file is kept as " + pathIn(plan.directory, entry.backup);
            else
                error += "; " + path + " could not be removed again: " + reason(entry.undoError);
        }
        // Files a directory refuses to remove (append-only, say), named with it.
        std::vector<int> reported;
        for (const Plan& plan : plans) {
            if (plan.directory < 0 ||
                std::find(reported.begin(), reported.end(), plan.directory) != reported.end())
                continue;
            reported.push_back(plan.directory);
            std::string names;
            int code = 0;
            for (const Plan& other : plans) {
                if (other.directory != plan.directory) continue;
                const JournalEntry& entry = *other.entry;
                for (const auto& [left, failure] :
                     {std::pair{entry.temporary, entry.temporaryError},
                      std::pair{entry.backup, entry.backupError}}) {
                    if (failure == 0 || left[0] == '\0') continue;
                    names += (names.empty() ? "" : ", ") + std::string(left);
                    code = failure;
                }
            }
            if (!names.empty())
                error += "; " + directories_[plan.directory].path +
                         " refuses to remove this run's files (" + reason(code) +
                         "), left there: " + names;
        }
        return false;
    }

    // Every rename done: the old files go, the renames are flushed to disk.
    void commit(const std::vector<Plan>& plans) {
        {
            SignalBlock block;
            journal_.committed = true;
            rollBack(journal_);
        }
        finished_ = true;
        std::vector<int> flushed;
        for (const Plan& plan : plans) {
            if (!renamedInto(plan) ||
                std::find(flushed.begin(), flushed.end(), plan.directory) != flushed.end())
                continue;
            flushed.push_back(plan.directory);
            const Directory& directory = directories_[plan.directory];
            // Best effort: some file systems refuse it, the renames are done either way.
            if (directory.readable) fsync(directory.fd);
        }
    }

  private:
    void takeBack() {
        finished_ = true;
        SignalBlock block;
        rollBack(journal_);
        removeMadeDirectories(journal_);
    }

    std::string pathIn(int directory, const char* name) {
        const std::string& path = directories_[directory].path;
        return (path == "/" ? "/" : path + "/") + name;
    }

    // Declared in this order so that the handlers go first, the directories last.
    Journal journal_;
    Directories directories_;
    JournalGuard guard_;
    bool finished_ = false;
};

bool writeAllOrNothing(const std::vector<Output>& outputs, std::vector<Plan>& plans, Run& run,
                       std::string& error) {
    Directories& directories = run.directories();
    // Planned once to find the directories, then again under their locks: a run that
    // finished meanwhile has left its whole set, which this one then replaces.
    for (int attempt = 0;; ++attempt) {
        if (!planAll(outputs, plans, directories, error)) return false;
        std::vector<int> used;
        bool allLocked = true;
        for (const Plan& plan : plans) {
            if (!renamedInto(plan)) continue;
            used.push_back(plan.directory);
            allLocked = allLocked && directories[plan.directory].locked;
        }
        if (allLocked) break;
        if (attempt == 3)
            return fail(error, "the output directories changed while the outputs were written");
        directories.unlockAll();
        directories.lock(used);
    }
    for (std::size_t i = 0; i < plans.size(); ++i) {
        Plan& plan = plans[i];
        plan.entry = &run.journal().entries[i];
        if (!renamedInto(plan)) continue;
        SignalBlock block;
        plan.entry->directory = directories[plan.directory].fd;
        plan.entry->replacing = plan.kind == Kind::Replace;
        if (!copyName(plan.entry->target, plan.name))
            return fail(error, plan.output->path + ": " + reason(ENAMETOOLONG));
    }
    for (Plan& plan : plans)
        if (renamedInto(plan) && !writeTemporary(plan, directories, error)) return false;
    for (Plan& plan : plans)
        if (plan.kind == Kind::Replace && !prepareBackup(plan, directories, error)) return false;
    // What is written directly cannot be taken back: only once every file is complete and
    // every path still as planned. Opening a FIFO waits for its reader, so the paths are
    // checked once more after it.
    for (const Plan& plan : plans)
        if (!recheck(plan, directories, error)) return false;
    for (Plan& plan : plans)
        if ((plan.kind == Kind::Direct || plan.kind == Kind::Stdout) && !writeDirect(plan, error))
            return false;
    for (const Plan& plan : plans)
        if (!recheck(plan, directories, error)) return false;
    for (Plan& plan : plans)
        if (renamedInto(plan) && !renameIntoPlace(plan, directories, error)) return false;
    return true;
}

}  // namespace

bool writeOutputs(const std::vector<Output>& outputs, std::string& error,
                  const std::string& createDirectory) {
    Run run(outputs.size());
    std::vector<Plan> plans(outputs.size());
    for (std::size_t i = 0; i < plans.size(); ++i)
        plans[i].entry = &run.journal().entries[i];
    if ((!createDirectory.empty() && !makeDirectories(createDirectory, run.journal(), error)) ||
        !writeAllOrNothing(outputs, plans, run, error))
        return run.abandon(plans, error);
    run.commit(plans);
    return true;
}

bool bmpOutput(const std::string& path, int width, int height, int channels,
               const unsigned char* pixels, std::vector<Output>& outputs, std::string& error) {
    Output output;
    output.path = path;
    if (!encodeBmp(width, height, channels, pixels, output.bytes, error)) {
        error = path + ": " + error;
        return false;
    }
    outputs.push_back(std::move(output));
    return true;
}

}  // namespace edgeview::cli
