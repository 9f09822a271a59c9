#include "cli/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <edgeview/bmp/Bmp.h>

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

// Temporary and backup names start with the file's name, shortened so that the suffix
// still fits a directory entry.
std::string namePrefix(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 200) name.resize(200);
    const std::string directory = directoryOf(path);
    return (directory == "/" ? "/" : directory + "/") + "." + name;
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

// The whole buffer, through short writes and interruptions; false with errno set.
bool writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Renames onto a path that must not exist; where the file system cannot promise that, a
// plain rename (the path was checked just before).
bool renameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    return std::rename(from.c_str(), to.c_str()) == 0;
}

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
    struct stat existing {};
    std::string temporary;
    // For a replaced file: a hard link to it, or (movedAside) the name it is renamed to
    // while its successor takes its place, reserved by an empty file until then.
    std::string backup;
    bool movedAside = false;
    bool keepBackup = false;  // the old file lives only at backup now
    bool renamed = false;     // the temporary is at target
};

// Decides how one output is written; refuses what must not be replaced.
bool planOutput(const Output& output, Plan& plan, std::string& error) {
    const std::string& path = output.path;
    plan.output = &output;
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
        return true;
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
        struct stat check {};
        if (stat(plan.target.c_str(), &check) != 0 || check.st_dev != file.st_dev ||
            check.st_ino != file.st_ino)
            return fail(error, path + ": the file the link names cannot be told");
    }
    // In a sticky directory (/tmp) only the file's or the directory's owner may replace it;
    // refused here, that never gets as far as a rename that fails.
    struct stat directory {};
    const uid_t user = geteuid();
    if (stat(directoryOf(plan.target).c_str(), &directory) == 0 &&
        (directory.st_mode & S_ISVTX) != 0 && user != 0 && user != file.st_uid &&
        user != directory.st_uid)
        return fail(error, path + ": belongs to another user in a sticky directory; not replaced");
    return true;
}

mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// An exclusive temporary beside the target with the bytes, flushed to disk, with the
// permission bits the final file should have.
bool writeTemporary(Plan& plan, std::string& error) {
    const std::string& path = plan.output->path;
    std::string name = namePrefix(plan.target) + ".XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(error, path + ": Failed to open an optput file. (" + reason(errno) + ")");
    plan.temporary = name;
    bool written = writeAll(fd, plan.output->bytes);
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
    int code = errno;
    if (close(fd) != 0 && written) {
        written = false;
        code = errno;
    }
    if (!written) return fail(error, path + ": Failed to write the output file: " + reason(code));
    return true;
}

// A hard link to the file being replaced; where none can be made, a reserved name to move
// the file aside to.
bool prepareBackup(Plan& plan, std::string& error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = namePrefix(plan.target) + ".old-" + randomLetters(8);
        if (link(plan.target.c_str(), name.c_str()) == 0) {
            plan.backup = name;
            return true;
        }
        if (errno != EEXIST) break;
    }
    std::string name = namePrefix(plan.target) + ".old-XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(error, plan.output->path +
                               ": cannot keep the old file while replacing it: " + reason(errno));
    close(fd);
    plan.backup = name;
    plan.movedAside = true;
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
    bool written = writeAll(fd, plan.output->bytes);
    int code = errno;
    if (fd != STDOUT_FILENO && close(fd) != 0 && written) {
        written = false;
        code = errno;
    }
    if (!written) return fail(error, path + ": Failed to write the output file: " + reason(code));
    return true;
}

// Just before the renames: each target is still what was planned for it.
bool recheck(const Plan& plan, std::string& error) {
    const std::string& path = plan.output->path;
    struct stat now {};
    if (plan.kind == Kind::NewFile) {
        if (lstat(plan.target.c_str(), &now) == 0 || errno != ENOENT)
            return fail(error, path + ": appeared while the outputs were written; not replaced");
    } else if (plan.kind == Kind::Replace) {
        if (lstat(plan.target.c_str(), &now) != 0 || !S_ISREG(now.st_mode) ||
            now.st_dev != plan.existing.st_dev || now.st_ino != plan.existing.st_ino)
            return fail(error, path + ": changed while the outputs were written; not replaced");
    }
    return true;
}

bool renameIntoPlace(Plan& plan, std::string& error) {
    const std::string& path = plan.output->path;
    if (plan.kind == Kind::NewFile) {
        if (!renameNoReplace(plan.temporary, plan.target))
            return fail(error,
                        path + ": cannot rename the finished file into place: " + reason(errno));
    } else {
        if (plan.movedAside) {
            if (std::rename(plan.target.c_str(), plan.backup.c_str()) != 0)
                return fail(error, path + ": cannot move the old file aside: " + reason(errno));
            plan.keepBackup = true;
        }
        if (std::rename(plan.temporary.c_str(), plan.target.c_str()) != 0) {
            const int code = errno;
            std::string message =
                path + ": cannot rename the finished file into place: " + reason(code);
            if (plan.keepBackup && std::rename(plan.backup.c_str(), plan.target.c_str()) == 0) {
                plan.backup.clear();
                plan.keepBackup = false;
            }
            if (plan.keepBackup) message += "; the old file is kept as " + plan.backup;
            return fail(error, message);
        }
    }
    plan.renamed = true;
    return true;
}

// Puts a renamed output back as it was; on failure says what is left where.
void undoRename(Plan& plan, std::string& error) {
    const std::string& path = plan.output->path;
    if (plan.kind == Kind::NewFile) {
        if (unlink(plan.target.c_str()) != 0)
            error += "; " + path + " could not be removed again: " + reason(errno);
        return;
    }
    // The backup is the old file itself (a link to it, or the file moved aside).
    if (std::rename(plan.backup.c_str(), plan.target.c_str()) == 0) {
        plan.backup.clear();
        plan.keepBackup = false;
        return;
    }
    error += "; " + path + " could not be put back (" + reason(errno) +
             "), the old file is kept as " + plan.backup;
    plan.keepBackup = true;
}

// Removes every temporary and backup left, and the directories made for the outputs.
void cleanUp(std::vector<Plan>& plans, const std::vector<std::string>& madeDirectories) {
    for (Plan& plan : plans) {
        if (!plan.temporary.empty() && !plan.renamed) unlink(plan.temporary.c_str());
        if (!plan.backup.empty() && !plan.keepBackup) unlink(plan.backup.c_str());
    }
    for (auto it = madeDirectories.rbegin(); it != madeDirectories.rend(); ++it)
        rmdir(it->c_str());
}

// Makes directory and its missing parents, recording each one made.
bool makeDirectories(const std::string& directory, std::vector<std::string>& made,
                     std::string& error) {
    struct stat status {};
    if (stat(directory.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) return true;
        return fail(error, directory + ": exists and is not a directory");
    }
    for (std::size_t end = 0; end != std::string::npos;) {
        end = directory.find('/', end + 1);
        const std::string prefix = directory.substr(0, end);
        if (mkdir(prefix.c_str(), 0777) == 0) {
            made.push_back(prefix);
            continue;
        }
        int code = errno;
        if (code == EEXIST) {
            if (stat(prefix.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) continue;
            code = ENOTDIR;
        }
        return fail(error, directory + ": cannot create the directory: " + reason(code));
    }
    return true;
}

void syncDirectory(const std::string& directory) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);  // best effort: some file systems refuse it, the renames are done either way
    close(fd);
}

bool writeAllOrNothing(std::vector<Plan>& plans, std::string& error) {
    for (Plan& plan : plans)
        if ((plan.kind == Kind::NewFile || plan.kind == Kind::Replace) &&
            !writeTemporary(plan, error))
            return false;
    for (Plan& plan : plans)
        if (plan.kind == Kind::Replace && !prepareBackup(plan, error)) return false;
    // What is written directly cannot be taken back: only once every file is complete and
    // every path still as planned. Opening a FIFO waits for its reader, so the paths are
    // checked once more after it.
    for (const Plan& plan : plans)
        if (!recheck(plan, error)) return false;
    for (Plan& plan : plans)
        if ((plan.kind == Kind::Direct || plan.kind == Kind::Stdout) && !writeDirect(plan, error))
            return false;
    for (const Plan& plan : plans)
        if (!recheck(plan, error)) return false;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        Plan& plan = plans[i];
        if (plan.kind != Kind::NewFile && plan.kind != Kind::Replace) continue;
        if (renameIntoPlace(plan, error)) continue;
        for (std::size_t j = i; j-- > 0;)
            if (plans[j].renamed) undoRename(plans[j], error);
        return false;
    }
    return true;
}

}  // namespace

bool writeOutputs(const std::vector<Output>& outputs, std::string& error,
                  const std::string& createDirectory) {
    std::vector<std::string> madeDirectories;
    std::vector<Plan> plans(outputs.size());
    bool ok = createDirectory.empty() || makeDirectories(createDirectory, madeDirectories, error);
    for (std::size_t i = 0; ok && i < outputs.size(); ++i) {
        ok = planOutput(outputs[i], plans[i], error);
        for (std::size_t j = 0; ok && j < i; ++j) {
            const bool sameFile = plans[i].kind == Kind::Replace &&
                                  plans[j].kind == Kind::Replace &&
                                  plans[i].existing.st_dev == plans[j].existing.st_dev &&
                                  plans[i].existing.st_ino == plans[j].existing.st_ino;
            if (plans[i].kind != Kind::Direct && (sameFile || (plans[i].kind == plans[j].kind &&
                                                               plans[i].target == plans[j].target)))
                ok = fail(error, outputs[i].path + ": named twice among the outputs");
        }
    }
    ok = ok && writeAllOrNothing(plans, error);
    if (ok) {
        for (Plan& plan : plans)
            if (!plan.backup.empty()) unlink(plan.backup.c_str());
        std::vector<std::string> directories;
        for (const Plan& plan : plans)
            if (plan.renamed) directories.push_back(directoryOf(plan.target));
        std::sort(directories.begin(), directories.end());
        directories.erase(std::unique(directories.begin(), directories.end()), directories.end());
        for (const std::string& directory : directories)
            syncDirectory(directory);
        return true;
    }
    cleanUp(plans, madeDirectories);
    return false;
}

bool bmpOutput(const std::string& path, int width, int height, int channels,
               const unsigned char* pixels, std::vector<Output>& outputs, std::string& error) {
    Output output{path, {}};
    if (!encodeBmp(width, height, channels, pixels, output.bytes, error)) {
        error = path + ": " + error;
        return false;
    }
    outputs.push_back(std::move(output));
    return true;
}

}  // namespace edgeview::cli
