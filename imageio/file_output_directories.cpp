// The helpers of the file writer and the directories it makes.
#include <edgeview/imageio/file_output_steps.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace edgeview::imageio {

// Overwrites whatever error held and returns false, so a caller can report and leave in one
// statement.
bool fail(std::string& error, const std::string& message) {
    error = message;
    return false;
}

std::string reason(int code) {
    return std::strerror(code);
}

std::string directoryOf(const std::string& path) {
    // "a" gives ".", "/a" gives "/" and "x/y/a" gives "x/y". The root is a case of its own because
    // substr(0, 0) would be empty.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string namePrefix(const std::string& name) {
    std::string prefix = ".";
    // At most 1 + 200 + 1 = 202 bytes; the longest suffix, "old-" and 8 letters, makes 214, which
    // fits NAME_MAX (255 on Linux).
    prefix.append(name, 0, 200).append(".");
    return prefix;
}

std::string randomLetters(int count) {
    // Per thread: calls for different directories may run side by side.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // sizeof counts the closing null: 62 letters make 63, so the last index picked is 61.
    std::uniform_int_distribution<int> pick(0, sizeof kLetters - 2);
    std::string letters;
    for (int i = 0; i < count; ++i)
        letters += kLetters[pick(generator)];
    return letters;
}

bool makeDirectories(const std::string& directory, Journal& journal, std::string& error) {
    struct stat status {};
    if (stat(directory.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) return true;
        return fail(error, directory + ": exists and is not a directory");
    }
    journal.madeDirectories.reserve(std::count(directory.begin(), directory.end(), '/') + 1);
    // Searching from end + 1 skips a leading slash: "/a/b" tries "/a", then "/a/b", and npos ends
    // the loop after the whole path.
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
        // A directory that is already there, perhaps made by another process just now, is passed
        // over unrecorded, so a rollback does not remove it.
        if (code == EEXIST) {
            if (stat(prefix.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) continue;
            code = ENOTDIR;
        }
        return fail(error, directory + ": cannot create the directory: " + reason(code));
    }
    return true;
}

}  // namespace edgeview::imageio
