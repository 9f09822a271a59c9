// How edgetool writes its output files, run as a program: devices, FIFOs, links, standard
// output, permissions, failures part way, and all or none for several files.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <edgeview/bmp/Bmp.h>
#include "tests/bmp_test_files.h"

namespace edgeview {
namespace {

using testing::Bytes;
using testing::entries;
using testing::readFile;
using testing::ScratchDir;
using testing::text;

// Used as both user id and group id: becomeNobody switches to it, and the hard-link test gives it
// a directory. On Linux this number is by convention the unprivileged nobody account; no account
// lookup is made.
constexpr uid_t kNobody = 65534;

struct ToolRun {
    int status = -1;  // exit status; -1 when the program did not exit
    std::string out;
    std::string err;
};

// Reads a descriptor from its beginning to the end of its data. The rewind matters for memory
// files: their writer was forked with the same open file and so moved the shared offset to the
// end, and without it nothing would be read. On a pipe lseek just fails, which is ignored, so one
// function serves both.
std::string contents(int fd) {
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    // Ends at end of file (0) and on an error (-1) alike, returning what was read so far.
    // Appending by count keeps the zero bytes that image data contains.
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// Runs edgetool with args; standard output through a pipe, standard error into memory.
// inChild runs in the child just before exec: system calls only (the test may have threads).
ToolRun edgetool(const std::vector<std::string>& args,
                 const std::function<void()>& inChild = nullptr) {
    // The first word is both the path given to execv, which does not search PATH, and the
    // program's argv[0]. The vectors are completed before the fork, since allocating memory in the
    // child could deadlock if another thread held the heap lock.
    std::vector<std::string> words = {EDGETOOL_PATH};
    words.insert(words.end(), args.begin(), args.end());
    // Holds pointers into words, so words must not be changed from here until execv.
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps the original descriptors out of the program; dup2 does not copy that
    // flag, so the duplicates on 1 and 2 survive. If no pipe can be made, the default result has
    // status -1, which none of the tests expects.
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    // A memory file rather than a second pipe: the parent drains standard output first, and a
    // program blocked on a full error pipe in the meantime would hang both sides.
    const int err = memfd_create("edgetool-stderr", MFD_CLOEXEC);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // Runs after the redirections. What it sets (umask, user, limits, ignored signals, working
        // directory) carries over the exec, while the test process itself stays unchanged.
        if (inChild) inChild();
        execv(argv[0], argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and the flushing of stdio
        // buffers that the child inherited from the test process.
        _exit(127);
    }
    // The parent's copy of the write end has to go, or the read below would never see end of file.
    close(out[1]);
    ToolRun run;
    // Drained before waitpid: a program with more output than the pipe holds blocks until someone
    // reads, and would then never exit.
    run.out = contents(out[0]);
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Death by a signal gives -1, so a crash cannot pass for the ordinary failure status 1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = contents(err);
    close(err);
    return run;
}

// Creates or truncates the file. A failed ASSERT returns from this helper only; the calling test
// records the failure and goes on. The mode of a new file depends on the umask, so tests that
// compare permissions call chmod afterwards.
void writeText(const std::string& path, const std::string& content) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
}

// Uses lstat, so a link is reported as a link and not as its target. A path that cannot be
// examined gives 0, which matches none of the S_IS... checks. The value holds type and
// permissions; callers mask with 07777 for the latter.
mode_t modeOf(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

// A 24-bit input in the scratch directory and the file `convert` makes of it (same depth,
// bottom-up), encoded here independently of the command.
struct Input {
    std::string path;
    std::string expected;
};

// The default width of 5 makes rows of 15 bytes, which BMP pads to 16, so the padding is part of
// the comparison. The checks are EXPECT because ASSERT cannot be used in a function that returns a
// value; after a failure the input is still returned.
Input colourInput(const ScratchDir& dir, int width = 5, int height = 4) {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    // A repeatable pattern that differs from byte to byte: 3, 10, 17 and so on, wrapping after 255
    // (i = 36) to 6 (i = 37).
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<unsigned char>(i * 7 + 3);
    Input input{dir.file("in.bmp"), {}};
    Bmp writer;
    EXPECT_TRUE(writer.write(input.path.c_str(), width, height, 3, rgb.data()));
    std::vector<std::uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(encodeBmp(width, height, 3, rgb.data(), bytes, error)) << error;
    input.expected.assign(bytes.begin(), bytes.end());
    return input;
}

// Outputs that are not regular files: each stays what it was.
TEST(EdgetoolOutputs, SpecialPathsAreWrittenDirectlyOrRefused) {
    ScratchDir dir;
    const Input input = colourInput(dir);
    // The path is made by a function, not stored, because several cases create the same out.bmp in
    // different forms: each must be prepared only after the case before it has been cleared away.
    struct Case {
        const char* name;
        std::function<std::string()> prepare;  // makes the output path, returns it
        int status;
        std::string message;  // in standard error; empty: standard error is empty
        std::function<void(const std::string&)> check;
    };
    // Renaming a finished temporary over the device would leave a regular file there, which this
    // check would show.
    const auto isCharDevice = [](const std::string& path) {
        EXPECT_TRUE(S_ISCHR(modeOf(path))) << path << " is no longer a device";
    };
    // /dev/full can be opened but fails writes with "No space left on device", so that case
    // reaches the error path of writing, not of opening.
    const Case cases[] = {
        {"/dev/null", [] { return std::string("/dev/null"); }, 0, "", isCharDevice},
        {"/dev/full", [] { return std::string("/dev/full"); }, 1,
         "edgetool convert: /dev/full: Failed to write the output file: No space left on device\n",
         isCharDevice},
        {"a directory",
         [&] {
             std::filesystem::create_directory(dir.file("out.bmp"));
             return dir.file("out.bmp");
         },
         1, dir.file("out.bmp") + ": is a directory",
         [](const std::string& path) { EXPECT_TRUE(entries(path).empty()); }},
        {"a link to a directory",
         [&] {
             // The link's target is relative, so it is resolved from the directory the link is in,
             // not from the working directory.
             std::filesystem::create_directory(dir.file("real"));
             std::filesystem::create_directory_symlink("real", dir.file("out.bmp"));
             return dir.file("out.bmp");
         },
         1, ": is a directory",
         [&](const std::string& path) {
             EXPECT_TRUE(S_ISLNK(modeOf(path)));
             EXPECT_TRUE(entries(dir.file("real")).empty());
         }},
        {"a link to nothing",
         [&] {
             std::filesystem::create_symlink("missing.bmp", dir.file("out.bmp"));
             return dir.file("out.bmp");
         },
         1, ": is a symbolic link to a missing file (not followed)",
         [&](const std::string& path) {
             EXPECT_TRUE(S_ISLNK(modeOf(path)));
             EXPECT_FALSE(std::filesystem::exists(dir.file("missing.bmp")));
         }},
        {"an empty name", [] { return std::string(); }, 1, "'' is not a file name",
         [](const std::string&) {}},
        {"a missing directory", [&] { return dir.file("no/such/out.bmp"); }, 1,
         "Failed to open an optput file. (No such file or directory)",
         [&](const std::string&) { EXPECT_FALSE(std::filesystem::exists(dir.file("no"))); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.prepare();
        // Taken after prepare, so that the list includes what the case itself created.
        const std::vector<std::string> before = entries(dir.file(""));
        const ToolRun run = edgetool({"convert", input.path, path});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        if (c.message.empty())
            EXPECT_EQ(run.err, "");
        else
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Must come before the clean-up below, which deletes the things it inspects.
        c.check(path);
        EXPECT_EQ(entries(dir.file("")), before);  // no temporary left
        // Leaves only the input for the next case. remove_all deletes a link itself and does not
        // follow it.
        for (const std::string& name : entries(dir.file("")))
            if (name != "in.bmp") std::filesystem::remove_all(dir.file(name));
    }
}

TEST(EdgetoolOutputs, DashAndDevStdoutWriteTheFileToStandardOutput) {
    ScratchDir dir;
    const Input input = colourInput(dir);
    for (const char* out : {"-", "/dev/stdout"}) {
        SCOPED_TRACE(out);
        const ToolRun run = edgetool({"convert", input.path, out});
        EXPECT_EQ(run.status, 0) << run.err;
        // Equality, not a search: any progress text mixed into standard output would spoil the
        // image and fail here.
        EXPECT_EQ(run.out, input.expected);
        EXPECT_EQ(entries(dir.file("")), std::vector<std::string>{"in.bmp"});
    }
}

TEST(EdgetoolOutputs, AFifoIsWrittenForItsReaderAndStaysAFifo) {
    ScratchDir dir;
    const Input input = colourInput(dir);
    const std::string fifo = dir.file("out.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader is a child process that copies what it reads into memory they share.
    const int received = memfd_create("fifo-received", 0);
    ASSERT_GE(received, 0);
    // The reader has to exist before the command runs, because opening a FIFO for writing normally
    // blocks until someone opens it for reading.
    const pid_t reader = fork();
    if (reader == 0) {
        // Blocks until a writer appears. If the open fails, the loop is skipped and the child
        // still exits with 0; the comparison of the received bytes then reports the failure.
        const int fd = open(fifo.c_str(), O_RDONLY);
        char buffer[4096];
        for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;)
            if (write(received, buffer, static_cast<std::size_t>(n)) != n) _exit(1);
        _exit(0);
    }
    const ToolRun run = edgetool({"convert", input.path, fifo});
    // Should the command not have opened the FIFO, this lets the reader go.
    const int unblock = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0) close(unblock);
    int status = 0;
    // Only after the reader has exited is everything it read sure to be in the shared memory.
    waitpid(reader, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(contents(received), input.expected);
    close(received);
    EXPECT_TRUE(S_ISFIFO(modeOf(fifo)));
    EXPECT_EQ(entries(dir.file("")), (std::vector<std::string>{"in.bmp", "out.bmp"}));
}

TEST(EdgetoolOutputs, ALinkIsFollowedAndStaysALink) {
    ScratchDir dir;
    const Input input = colourInput(dir);
    std::filesystem::create_directory(dir.file("real"));
    writeText(dir.file("real/target.bmp"), "old");
    // 0640 differs from the 0644 that a new file gets under the common umask 022, so permissions
    // that were not carried over would show.
    ASSERT_EQ(chmod(dir.file("real/target.bmp").c_str(), 0640), 0);
    std::filesystem::create_symlink("real/target.bmp", dir.file("link.bmp"));
    const ToolRun run = edgetool({"convert", input.path, dir.file("link.bmp")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(S_ISLNK(modeOf(dir.file("link.bmp"))));
    // The link text itself is compared, so replacing it with an absolute path to the same file
    // would fail too.
    EXPECT_EQ(std::filesystem::read_symlink(dir.file("link.bmp")), "real/target.bmp");
    EXPECT_EQ(text(dir.file("real/target.bmp")), input.expected);
    EXPECT_EQ(modeOf(dir.file("real/target.bmp")) & 07777, 0640u);
    // Both directories are listed, since a temporary could be left beside the link or beside its
    // target.
    EXPECT_EQ(entries(dir.file("")), (std::vector<std::string>{"in.bmp", "link.bmp", "real"}));
    EXPECT_EQ(entries(dir.file("real")), std::vector<std::string>{"target.bmp"});
}

TEST(EdgetoolOutputs, ReplacedFilesKeepTheirPermissionsAndNewOnesFollowTheUmask) {
    ScratchDir dir;
    const Input input = colourInput(dir);
    const std::string old = dir.file("old.bmp");
    writeText(old, "old");
    // 0604 is an unusual mode that common umasks do not produce, so it can hardly appear by
    // chance.
    ASSERT_EQ(chmod(old.c_str(), 0604), 0);
    struct stat before {};
    ASSERT_EQ(stat(old.c_str(), &before), 0);
    EXPECT_EQ(edgetool({"convert", input.path, old}).status, 0);
    struct stat after {};
    ASSERT_EQ(stat(old.c_str(), &after), 0);
    EXPECT_EQ(text(old), input.expected);
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    // Old and new file exist side by side until the rename, so their inode numbers must differ;
    // the same number would mean the old file was overwritten in place.
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed into place

    const std::string fresh = dir.file("new.bmp");
    // A new file asks for 0666, and the umask 027 clears group write and all bits for others:
    // 0640. The umask is set in the child only.
    EXPECT_EQ(edgetool({"convert", input.path, fresh}, [] { umask(027); }).status, 0);
    EXPECT_EQ(modeOf(fresh) & 07777, 0640u);
    EXPECT_EQ(entries(dir.file("")), (std::vector<std::string>{"in.bmp", "new.bmp", "old.bmp"}));
}

// A link prepared where an old version put its temporary (OUT.partial-PID) sends nothing
// to the file it names.
TEST(EdgetoolOutputs, APreparedLinkAtAGuessableTemporaryNameIsLeftAlone) {
    ScratchDir dir;
    const Input input = colourInput(dir);
    const std::string victim = dir.file("victim");
    writeText(victim, "precious");
    const std::string out = dir.file("out.bmp");
    const std::string prefix = out + ".partial-";
    // The link is made in the child because exec keeps the process id, so getpid here gives the
    // very number the program will have. The prefix is built beforehand, leaving only formatting
    // into a local buffer and the system call.
    const ToolRun run = edgetool({"convert", input.path, out}, [&] {
        char name[4096];
        std::snprintf(name, sizeof name, "%s%ld", prefix.c_str(), static_cast<long>(getpid()));
        symlink(victim.c_str(), name);
    });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(text(victim), "precious");
    EXPECT_EQ(text(out), input.expected);
    const std::vector<std::string> names = entries(dir.file(""));
    // In name order: in.bmp, out.bmp, the prepared link, victim. The assertion also guards the
    // index 2 used below.
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[2].rfind("out.bmp.partial-", 0), 0u);
    EXPECT_TRUE(S_ISLNK(modeOf(dir.file(names[2]))));
    EXPECT_EQ(std::filesystem::read_symlink(dir.file(names[2])), victim);
}

// Drops root so that permissions bind (the directory must stay readable for the input).
void becomeNobody() {
    // A test run without root is already bound by permissions and keeps its own user.
    if (geteuid() != 0) return;
    // Groups go first and the user last: after setuid the process has no privilege left to change
    // its groups. Status 126 keeps a failed switch apart from the failure status 1 that the tests
    // look for.
    setgroups(0, nullptr);
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
}

TEST(EdgetoolOutputs, AReadOnlyDirectoryIsAFailureThatChangesNothing) {
    ScratchDir dir;
    const Input input = colourInput(dir);
    const std::string locked = dir.file("locked");
    std::filesystem::create_directory(locked);
    writeText(locked + "/out.bmp", "old");
    ASSERT_EQ(chmod((locked + "/out.bmp").c_str(), 0666), 0);  // the file itself is writable
    // Without write permission on the directory no temporary can be created and nothing renamed in
    // it. As the old file is writable, this also shows that the command does not fall back to
    // overwriting it in place.
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"convert", input.path, locked + "/out.bmp"},
          std::vector<std::string>{"gradient", input.path, "--out", locked}}) {
        SCOPED_TRACE(args[0]);
        const ToolRun run = edgetool(args, becomeNobody);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
        EXPECT_EQ(text(locked + "/out.bmp"), "old");
        EXPECT_EQ(entries(locked), std::vector<std::string>{"out.bmp"});
    }
    // Gives write permission back, so that the contents can be deleted when the test does not run
    // as root.
    chmod(locked.c_str(), 0755);
}

// In a sticky directory only the owner may replace a file; refused before any writing.
TEST(EdgetoolOutputs, AnotherUsersFileInAStickyDirectoryIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own a file the test user does not";
    ScratchDir dir;
    const Input input = colourInput(dir);
    const std::string shared = dir.file("shared");
    std::filesystem::create_directory(shared);
    // The directory is open to everyone and the file below is writable by everyone, so the sticky
    // bit alone stands in the way of replacing it.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    writeText(shared + "/out.bmp", "root's");
    ASSERT_EQ(chmod((shared + "/out.bmp").c_str(), 0666), 0);
    const ToolRun run = edgetool({"convert", input.path, shared + "/out.bmp"}, becomeNobody);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("belongs to another user in a sticky directory"), std::string::npos)
        << run.err;
    EXPECT_EQ(text(shared + "/out.bmp"), "root's");
    EXPECT_EQ(entries(shared), std::vector<std::string>{"out.bmp"});
}

// A full disk, as a file-size limit: the write fails part way.
void limitFileSize() {
    // By default SIGXFSZ kills the process that exceeds the limit. Ignored, which lasts across
    // exec, it lets the write fail with "File too large", so the program's own clean-up runs.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
}

TEST(EdgetoolOutputs, AFullDiskLeavesNoTemporaryAndTheOldFiles) {
    ScratchDir dir;
    // 64 x 64 x 3 = 12288 bytes of pixels, well over the limit of 4096; the default 5 x 4 image
    // would fit.
    const Input input = colourInput(dir, 64, 64);
    const std::string old = dir.file("out.bmp");
    writeText(old, "old");
    ToolRun run = edgetool({"convert", input.path, old}, limitFileSize);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("out.bmp: Failed to write the output file: File too large"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(text(old), "old");
    EXPECT_EQ(entries(dir.file("")), (std::vector<std::string>{"in.bmp", "out.bmp"}));

    // A directory made for the outputs goes again with them.
    run = edgetool({"gradient", input.path, "--out", dir.file("made/here")}, limitFileSize);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    EXPECT_EQ(entries(dir.file("")), (std::vector<std::string>{"in.bmp", "out.bmp"}));
}

// In name order, as the listing it is compared with.
const std::vector<std::string> kGradientFiles = {"dx.bmp", "dy.bmp", "edges.bmp", "magnitude.bmp"};

// The views of faint noise differ in size as PNG files: under a file-size limit between the
// largest and the next every other view fits, and the largest fails with the views before it
// written and open. The old set stays as it was, the new view stays missing, nothing is left.
TEST(EdgetoolOutputs, AViewTooLargeAfterTheOthersAreWrittenLeavesTheOldSet) {
    ScratchDir dir;
    std::vector<unsigned char> pixels(256 * 256);
    // A fixed seed makes the noise the same in each run. The 32-bit product wraps by design, and
    // the upper bits are used because the low bits of such a generator repeat quickly. The first
    // state is 1015568748; shifted by 16 that is 15496, remainder 1 by 3, so the first pixel is
    // 128. The pixels stay within 127 to 129.
    std::uint32_t state = 1;
    for (unsigned char& pixel : pixels) {
        state = state * 1664525u + 1013904223u;
        pixel = static_cast<unsigned char>(127 + (state >> 16) % 3);
    }
    const std::string in = dir.file("in.bmp");
    Bmp writer;
    ASSERT_TRUE(writer.write(in.c_str(), 256, -256, 1, pixels.data()));
    const std::string probe = dir.file("probe");
    // A first run without a limit measures the views, so the test does not depend on fixed
    // compressed sizes.
    ToolRun run = edgetool({"laplacian", in, "--out", probe, "--format", "png"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::pair<std::uintmax_t, std::string>> sizes;
    for (const std::string& name : entries(probe))
        sizes.emplace_back(std::filesystem::file_size(probe + "/" + name), name);
    // Sorting through reverse iterators puts the largest first.
    std::sort(sizes.rbegin(), sizes.rend());
    ASSERT_EQ(sizes.size(), 3u);
    // Demands a gap of over a tenth, so that the midpoint lies clearly between the two. With sizes
    // of 12000 and 10000, say, 12000 exceeds 11000 and the limit becomes 11000: the second view
    // fits, the largest does not.
    ASSERT_GT(sizes[0].first, sizes[1].first * 11 / 10) << "the views are too alike in size";
    const rlim_t limit = (sizes[0].first + sizes[1].first) / 2;
    const std::string largest = sizes[0].second;

    const std::string out = dir.file("out");
    std::filesystem::create_directory(out);
    // The largest view and one other are there from before; the third is new.
    const std::vector<std::string> old = {largest, sizes[2].second};
    for (std::size_t i = 0; i < old.size(); ++i) {
        writeText(out + "/" + old[i], "old " + old[i]);
        // Different modes for the two files, so that a restored file with the wrong permissions is
        // noticed.
        ASSERT_EQ(chmod((out + "/" + old[i]).c_str(), i == 0 ? 0600 : 0640), 0);
    }
    run = edgetool({"laplacian", in, "--out", out, "--format", "png"}, [limit] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit lowered{limit, limit};
        setrlimit(RLIMIT_FSIZE, &lowered);
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("edgetool laplacian: " + out + "/" + largest +
                           ": Failed to write the output file: File too large"),
              std::string::npos)
        << run.err;
    std::vector<std::string> expected = old;
    // The old names are in order of size, while the listing is compared by name.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(out), expected);
    for (std::size_t i = 0; i < old.size(); ++i) {
        EXPECT_EQ(text(out + "/" + old[i]), "old " + old[i]);
        EXPECT_EQ(modeOf(out + "/" + old[i]) & 07777, i == 0 ? 0600u : 0640u);
    }
}

TEST(EdgetoolOutputs, GradientMakesAMissingDirectory) {
    ScratchDir dir;
    const Input input = colourInput(dir);
    const ToolRun run = edgetool({"gradient", input.path, "--out", dir.file("a/b")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(entries(dir.file("a/b")), kGradientFiles);
    Bmp written;
    EXPECT_TRUE(written.read(dir.file("a/b/dx.bmp").c_str())) << written.lastError;
}

// An empty --out would put the files into the working directory.
TEST(EdgetoolOutputs, AnEmptyOutputDirectoryIsAUsageError) {
    ScratchDir dir;
    const Input input = colourInput(dir);
    // Built before the fork, so the child only has to call chdir. With the scratch directory as
    // working directory, files written there by mistake would show in the listing below.
    const std::string workingDirectory = dir.file("");
    for (const char* command : {"laplacian", "gradient"}) {
        SCOPED_TRACE(command);
        const ToolRun run = edgetool({command, input.path, "--out", ""},
                                     [&] { (void)chdir(workingDirectory.c_str()); });
        // Usage errors give 2, unlike the 1 of a failed write.
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("--out needs a directory"), std::string::npos) << run.err;
        EXPECT_EQ(entries(dir.file("")), std::vector<std::string>{"in.bmp"});
    }
}

// One output that cannot be written: none is, and the files that were there stay.
TEST(EdgetoolOutputs, GradientWritesAllFourOrNone) {
    ScratchDir dir;
    const Input input = colourInput(dir);
    const std::string out = dir.file("out");
    // Creates out and, inside it, a directory with the name of one of the four outputs, which
    // therefore cannot be replaced by a file.
    std::filesystem::create_directories(out + "/magnitude.bmp");
    writeText(out + "/dx.bmp", "old dx");
    const ToolRun run = edgetool({"gradient", input.path, "--out", out});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(out + "/magnitude.bmp: is a directory"), std::string::npos) << run.err;
    EXPECT_EQ(text(out + "/dx.bmp"), "old dx");
    // dy.bmp and edges.bmp, which nothing prevents from being written, must be absent as well.
    EXPECT_EQ(entries(out), (std::vector<std::string>{"dx.bmp", "magnitude.bmp"}));
}

// The last rename fails (an immutable file cannot be moved): the files renamed before it
// are put back, the old one as the very same file.
TEST(EdgetoolOutputs, ARenameFailingPartWayPutsBackWhatWasRenamed) {
    ScratchDir dir;
    const Input input = colourInput(dir);
    const std::string out = dir.file("out");
    std::filesystem::create_directory(out);
    writeText(out + "/dx.bmp", "old dx");
    ASSERT_EQ(chmod((out + "/dx.bmp").c_str(), 0640), 0);
    writeText(out + "/magnitude.bmp", "old magnitude");
    struct stat before {};
    ASSERT_EQ(stat((out + "/dx.bmp").c_str(), &before), 0);
    const int fd = open((out + "/magnitude.bmp").c_str(), O_RDONLY);
    int flags = 0;
    if (fd < 0 || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) GTEST_SKIP() << "no file flags here";
    // Adds the one flag and keeps the others, so that writing back flags later restores the exact
    // earlier state.
    int immutable = flags | FS_IMMUTABLE_FL;
    if (ioctl(fd, FS_IOC_SETFLAGS, &immutable) != 0) {
        close(fd);
        GTEST_SKIP() << "cannot make a file immutable here (needs root): " << std::strerror(errno);
    }

    const ToolRun run = edgetool({"gradient", input.path, "--out", out});
    // Restored before the checks: a failing ASSERT leaves the test at once, and a file still
    // immutable could not be deleted with the scratch directory.
    ioctl(fd, FS_IOC_SETFLAGS, &flags);
    close(fd);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("magnitude.bmp: cannot move the old file aside"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("could not"), std::string::npos) << run.err;
    struct stat after {};
    ASSERT_EQ(stat((out + "/dx.bmp").c_str(), &after), 0);
    // The same inode number shows that the old file itself was put back and not a copy of its
    // contents.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(text(out + "/dx.bmp"), "old dx");
    EXPECT_EQ(text(out + "/magnitude.bmp"), "old magnitude");
    EXPECT_EQ(entries(out), (std::vector<std::string>{"dx.bmp", "magnitude.bmp"}));
}

// Where no hard link to the old file can be made (here: another user's file that the user
// may not write, protected_hardlinks), the old file is moved aside for the rename.
TEST(EdgetoolOutputs, AFileThatCannotBeLinkedIsStillReplaced) {
    if (geteuid() != 0 || text("/proc/sys/fs/protected_hardlinks") != "1\n")
        GTEST_SKIP() << "needs root and fs.protected_hardlinks = 1";
    ScratchDir dir;
    const Input input = colourInput(dir);
    const std::string own = dir.file("own");
    std::filesystem::create_directory(own);
    // As owner of the directory, nobody may rename files in it, even root's. The file stays root's
    // with mode 0644, readable but not writable for nobody, which is what makes the kernel refuse
    // the hard link.
    ASSERT_EQ(chown(own.c_str(), kNobody, kNobody), 0);
    writeText(own + "/out.bmp", "root's");
    ASSERT_EQ(chmod((own + "/out.bmp").c_str(), 0644), 0);
    const ToolRun run = edgetool({"convert", input.path, own + "/out.bmp"}, becomeNobody);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(text(own + "/out.bmp"), input.expected);
    EXPECT_EQ(modeOf(own + "/out.bmp") & 07777, 0644u);
    // The old file that was moved aside must be gone once the new one is in place.
    EXPECT_EQ(entries(own), std::vector<std::string>{"out.bmp"});
}

}  // namespace
}  // namespace edgeview
