#pragma once

// The writer of temporaries and renames behind file_output.h (internal): the directories
// renamed into and their locks, the plan of each output and its recheck, the steps of the
// transaction. One call's journal (file_output_journal.h) records what each step made.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <edgeview/imageio/file_output.h>
#include <edgeview/imageio/file_output_journal.h>

namespace edgeview::imageio {

bool fail(std::string& error, const std::string& message);
std::string reason(int code);
std::string directoryOf(const std::string& path);
std::string nameOf(const std::string& path);
// Temporary and backup names start with the file's name, shortened so that the suffix still
// fits a directory entry. Only the name counts: files are made relative to their directory.
std::string namePrefix(const std::string& name);
std::string randomLetters(int count);
// The output's bytes, then its rows, through short writes and interruptions, with the
// write-back to disk started part by part when asked (a regular file); false with errno set.
bool writeOutputTo(int fd, const FileOutput& output, bool startWriteBack = false);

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
    const FileOutput* output = nullptr;
    Kind kind = Kind::NewFile;
    std::string target;  // the path written or renamed onto, links resolved
    int directory = -1;  // NewFile and Replace: target's directory, and its name there
    std::string name;
    struct stat existing {};
    // The temporary, the backup of a replaced file (a hard link to it, or the name it is
    // moved aside to, reserved by an empty file until then) and what happened to them.
    JournalEntry* entry = nullptr;
    int fd = -1;  // the temporary, written and not yet flushed
};

// Each missing directory of the path made, recorded in the journal (parents first).
bool makeDirectories(const std::string& directory, Journal& journal, std::string& error);

// Decides how every output is written, refusing what must not be replaced and a file named
// twice.
bool planAll(const std::vector<FileOutput>& outputs, std::vector<Plan>& plans,
             Directories& directories, std::string& error);
bool renamedInto(const Plan& plan);
// An exclusive temporary beside the target, empty, left open in plan.fd. Changes the journal:
// only on the thread that made the call's guard.
bool createTemporary(Plan& plan, Directories& directories, std::string& error);
// The temporaries of every output renamed into place, filled side by side on the runtime's
// threads: each with its bytes and the permission bits the final file should have (a new
// file's from newFileMode), its write-back to disk started, so that the files of a run go to
// disk together rather than one flush after another. Touches no journal entry. A failure
// names the first output in order that failed, with errno set.
bool fillTemporaries(std::vector<Plan>& plans, mode_t newFileMode, std::string& error);
// The bits a new file gets: 0666 less the umask (read once, on one thread: reading it sets it).
mode_t newFileMode();
// Flushes the temporary to disk and closes it.
bool flushTemporary(Plan& plan, std::string& error);
// Closes what writeTemporary left open (after a failure).
void closeTemporaries(std::vector<Plan>& plans) noexcept;
// A hard link to the file being replaced; where none can be made, a reserved name to move
// the file aside to.
bool prepareBackup(Plan& plan, Directories& directories, std::string& error);
bool writeDirect(const Plan& plan, std::string& error);
// Just before the renames: each target is still what was planned for it.
bool recheck(const Plan& plan, Directories& directories, std::string& error);
bool renameIntoPlace(Plan& plan, Directories& directories, std::string& error);

}  // namespace edgeview::imageio
