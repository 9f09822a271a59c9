// Each output's plan and its recheck, and the steps that write, back up and rename it.
#include <edgeview/imageio/file_output_steps.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fcntl.h>

#include <edgeview/runtime/bands.h>

namespace edgeview::imageio {
namespace {

bool placeInDirectory(Plan& plan, Directories& directories, std::string& error) {
    plan.name = nameOf(plan.target);
    plan.directory = directories.open(directoryOf(plan.target));
    if (plan.directory < 0)
        return fail(error,
                    plan.output->path + ": Failed to open an optput file. (" + reason(errno) + ")");
    return true;
}

// Decides how one output is written; refuses what must not be replaced.
bool planOutput(const FileOutput& output, Plan& plan, Directories& directories,
                std::string& error) {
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
    if (S_ISDIR(file.st_mode)) {
        errno = EISDIR;
        return fail(error, path + ": is a directory");
    }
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

}  // namespace

bool planAll(const std::vector<FileOutput>& outputs, std::vector<Plan>& plans,
             Directories& directories, std::string& error) {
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

namespace {

mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Creates a new file named prefix + `letters` random letters in directory, never one that
// exists, and keeps its name in into (and sets *flag) with signals blocked, so a handler sees
// the journal entry whole; the descriptor, or -1 with code saying why.
int createUnique(int directory, const std::string& prefix, int letters, char (&into)[NAME_MAX + 1],
                 int& code, bool* flag = nullptr) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = prefix + randomLetters(letters);
        SignalBlock block;
        const int fd = openat(directory, name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        code = errno;
        if (fd >= 0) {
            copyName(into, name);
            if (flag != nullptr) *flag = true;
            return fd;
        }
        if (code != EEXIST) break;
    }
    return -1;
}

}  // namespace

bool createTemporary(Plan& plan, Directories& directories, std::string& error) {
    int code = 0;
    const int fd = createUnique(directories[plan.directory].fd, namePrefix(plan.name), 6,
                                plan.entry->temporary, code);
    if (fd < 0)
        return fail(error,
                    plan.output->path + ": Failed to open an optput file. (" + reason(code) + ")");
    plan.fd = fd;
    return true;
}

mode_t newFileMode() {
    return 0666 & ~currentUmask();
}

namespace {

// Below this many bytes in all, a set is written on the calling thread: handing small files
// to other threads costs more than it saves.
constexpr std::uint64_t kMinParallelBytes = std::uint64_t{4} << 20;

// One temporary's contents, owner and bits; 0 or the errno value of the failure.
int fillTemporary(const Plan& plan, mode_t newMode) {
    const int fd = plan.fd;
    if (!writeOutputTo(fd, *plan.output, true)) return errno;
    // Owner and bits after the write (a write may clear set-id bits), before the flush.
    mode_t mode = newMode;
    if (plan.kind == Kind::Replace) {
        // Keeping the owner needs privileges; without it the set-id bits are dropped.
        const bool owned = fchown(fd, plan.existing.st_uid, plan.existing.st_gid) == 0;
        mode = plan.existing.st_mode & (owned ? 07777 : 0777);
    }
    return fchmod(fd, mode) == 0 ? 0 : errno;
}

}  // namespace

bool fillTemporaries(std::vector<Plan>& plans, mode_t newFileMode, std::string& error) {
    std::vector<const Plan*> filled;
    for (const Plan& plan : plans)
        if (plan.fd >= 0) filled.push_back(&plan);
    // Copying into the page cache (and starting the write-back) is most of a large file's
    // time; each file on a thread of its own, the first failure in order reported as one
    // thread's run would.
    std::uint64_t total = 0;
    for (const Plan* plan : filled)
        total += plan->output->bytes.size() +
                 static_cast<std::uint64_t>(plan->output->rows.elementCount()) +
                 static_cast<std::uint64_t>(plan->output->rowPadding) *
                     static_cast<std::uint64_t>(plan->output->rows.height);
    const int count = static_cast<int>(filled.size());
    const bands::Split split = total >= kMinParallelBytes ? bands::split(count, 1) : bands::Split{};
    std::vector<int> codes(filled.size(), 0);
    bands::forEachBand(count, split, [&](int first, int last) {
        for (int i = first; i < last; ++i)
            codes[static_cast<std::size_t>(i)] =
                fillTemporary(*filled[static_cast<std::size_t>(i)], newFileMode);
    });
    for (std::size_t i = 0; i < filled.size(); ++i)
        if (codes[i] != 0) {
            errno = codes[i];
            return fail(error, filled[i]->output->path +
                                   ": Failed to write the output file: " + reason(codes[i]));
        }
    return true;
}

bool flushTemporary(Plan& plan, std::string& error) {
    const int fd = std::exchange(plan.fd, -1);
    if (fd < 0) return true;
    bool written = fsync(fd) == 0;
    int code = errno;
    if (close(fd) != 0 && written) {
        written = false;
        code = errno;
    }
    if (!written)
        return fail(error,
                    plan.output->path + ": Failed to write the output file: " + reason(code));
    return true;
}

void closeTemporaries(std::vector<Plan>& plans) noexcept {
    for (Plan& plan : plans)
        if (plan.fd >= 0) close(std::exchange(plan.fd, -1));
}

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
    int code = 0;
    const int fd =
        createUnique(directory, prefix, 8, plan.entry->backup, code, &plan.entry->movedAside);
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

namespace {

// Renames onto a name that must not exist; where the file system cannot promise that, a
// plain rename (the name was checked just before).
int renameNoReplace(int directory, const char* from, const char* to) {
    if (renameat2(directory, from, directory, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    return renameat(directory, from, directory, to);
}

}  // namespace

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

}  // namespace edgeview::imageio
