// edgetool and the viewer under faults, run as programs: two runs into one directory,
// signals part way through the writing, memory running out, paths at the system's limit,
// and the small things (threads beyond the CPUs, "--", a directory that refuses cleanup).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <edgeview/bmp/Bmp.h>
#include <edgeview/imageio/ImageFile.h>
#include "tests/bmp_test_files.h"

namespace edgeview {
namespace {

using testing::Bytes;
using testing::entries;
using testing::kSanitized;
using testing::readFile;
using testing::ScratchDir;
using testing::text;
using Clock = std::chrono::steady_clock;

struct Child {
    pid_t pid = -1;
    int err = -1;  // standard error, kept in memory
};

struct Finished {
    bool exited = false;
    int status = -1;  // the exit status, or the signal that ended it
    std::string err;
};

std::string contents(int fd) {
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// Starts program with args, standard output to /dev/null; inChild runs just before exec
// (system calls only: the test may have threads).
Child start(const std::string& program, const std::vector<std::string>& args,
            const std::function<void()>& inChild = nullptr) {
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    Child child;
    child.err = memfd_create("stderr", MFD_CLOEXEC);
    child.pid = fork();
    if (child.pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(child.err, STDERR_FILENO);
        // The test runner's dispositions are not the program's.
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            ::signal(signal, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (inChild) inChild();
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

Finished finish(Child& child) {
    int status = 0;
    waitpid(child.pid, &status, 0);
    Finished done;
    done.exited = WIFEXITED(status);
    done.status = done.exited ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    done.err = contents(child.err);
    close(child.err);
    return done;
}

Finished edgetool(const std::vector<std::string>& args,
                  const std::function<void()>& inChild = nullptr) {
    Child child = start(EDGETOOL_PATH, args, inChild);
    return finish(child);
}

// A gray BMP whose rows all differ from those of another seed, so that each of gradient's
// four files tells which input it came from.
std::string grayInput(const ScratchDir& dir, const std::string& name, int width, int height,
                      int seed) {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>((i % width) * (seed + 1) + (i / width) * seed * 3);
    Bmp writer;
    EXPECT_TRUE(writer.write(dir.file(name).c_str(), width, -height, 1, pixels.data()));
    return dir.file(name);
}

const std::vector<std::string> kGradientFiles = {"dx.bmp", "dy.bmp", "edges.bmp", "magnitude.bmp"};

// The contents of the four gradient files in a directory.
std::vector<std::string> gradientSet(const std::string& directory) {
    std::vector<std::string> set;
    for (const std::string& name : kGradientFiles) {
        // A FIFO is never opened here: that would wait for a writer.
        struct stat status {};
        const std::string path = directory + "/" + name;
        const bool fifo = lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
        set.push_back(fifo ? "(fifo)" : text(path));
    }
    return set;
}

TEST(EdgetoolFaults, ARunWaitsForTheDirectorysLock) {
    ScratchDir dir;
    const std::string in = grayInput(dir, "in.bmp", 16, 16, 1);
    const std::string out = dir.file("out");
    std::filesystem::create_directory(out);
    const int held = open(out.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    Child child = start(EDGETOOL_PATH, {"gradient", in, "--out", out});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(entries(out).empty()) << "the outputs were renamed while the lock was held";
    EXPECT_EQ(waitpid(child.pid, nullptr, WNOHANG), 0);
    flock(held, LOCK_UN);
    close(held);
    const Finished done = finish(child);
    EXPECT_TRUE(done.exited && done.status == 0) << done.err;
    EXPECT_EQ(entries(out), kGradientFiles);
}

// Two runs of different inputs into one directory at once: both succeed and the set left is
// wholly one run's.
TEST(EdgetoolFaults, TwoRunsIntoOneDirectoryLeaveOneWholeSet) {
    ScratchDir dir;
    const std::string a = grayInput(dir, "a.bmp", 48, 40, 1);
    const std::string b = grayInput(dir, "b.bmp", 48, 40, 2);
    const std::string out = dir.file("out");
    ASSERT_EQ(edgetool({"gradient", a, "--out", dir.file("a")}).status, 0);
    ASSERT_EQ(edgetool({"gradient", b, "--out", dir.file("b")}).status, 0);
    const std::vector<std::string> setA = gradientSet(dir.file("a"));
    const std::vector<std::string> setB = gradientSet(dir.file("b"));
    for (std::size_t i = 0; i < setA.size(); ++i)
        ASSERT_NE(setA[i], setB[i]) << kGradientFiles[i];
    const auto deadline = Clock::now() + std::chrono::seconds(6);
    for (int round = 0; round < 25 && Clock::now() < deadline; ++round) {
        Child first = start(EDGETOOL_PATH, {"gradient", a, "--out", out});
        Child second = start(EDGETOOL_PATH, {"gradient", b, "--out", out});
        const Finished one = finish(first);
        const Finished two = finish(second);
        ASSERT_TRUE(one.exited && one.status == 0) << "round " << round << ": " << one.err;
        ASSERT_TRUE(two.exited && two.status == 0) << "round " << round << ": " << two.err;
        ASSERT_EQ(entries(out), kGradientFiles) << "round " << round;
        const std::vector<std::string> set = gradientSet(out);
        ASSERT_TRUE(set == setA || set == setB) << "round " << round << ": a mixed set";
    }
}

// Which calls a rename may be made with; not every architecture has the older two.
bool isRename(std::uint64_t call) {
#ifdef SYS_rename
    if (call == SYS_rename) return true;
#endif
#ifdef SYS_renameat
    if (call == SYS_renameat) return true;
#endif
    return call == SYS_renameat2;
}

// The lock is held at every rename into the directory, whatever the timing: the run is traced
// and stopped as it enters each rename, and the test then tries to take the lock itself. For a
// new set and for one that replaces it.
TEST(EdgetoolFaults, TheDirectorysLockIsHeldAtEveryRename) {
    ScratchDir dir;
    const std::string in = grayInput(dir, "in.bmp", 48, 40, 1);
    const std::string out = dir.file("out");
    std::filesystem::create_directory(out);
    for (const char* set : {"a new set", "a replaced set"}) {
        SCOPED_TRACE(set);
        Child child = start(EDGETOOL_PATH, {"gradient", in, "--out", out}, [] {
            if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
        });
        int status = 0;
        ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 126) {
            close(child.err);
            GTEST_SKIP() << "this system does not let a process be traced";
        }
        ASSERT_TRUE(WIFSTOPPED(status)) << "not stopped at its start";
        ASSERT_EQ(ptrace(PTRACE_SETOPTIONS, child.pid, nullptr,
                         PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL),
                  0);
        std::size_t renames = 0;
        int pass = 0;  // a signal for the run, passed on
        // Once every file is renamed the run goes on untraced (the leak checker of sanitizer
        // builds traces the process itself at its exit).
        while (renames < kGradientFiles.size()) {
            ASSERT_EQ(ptrace(PTRACE_SYSCALL, child.pid, nullptr, pass), 0);
            pass = 0;
            ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
            if (!WIFSTOPPED(status)) break;
            if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
                pass = WSTOPSIG(status);
                continue;
            }
            __ptrace_syscall_info call{};
            ASSERT_GT(ptrace(PTRACE_GET_SYSCALL_INFO, child.pid, sizeof call, &call), 0);
            if (call.op != PTRACE_SYSCALL_INFO_ENTRY || !isRename(call.entry.nr)) continue;
            ++renames;
            const int probe = open(out.c_str(), O_RDONLY | O_DIRECTORY);
            ASSERT_GE(probe, 0);
            EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0)
                << "rename " << renames << " with the lock free";
            close(probe);
        }
        ASSERT_EQ(renames, kGradientFiles.size());
        ASSERT_EQ(ptrace(PTRACE_DETACH, child.pid, nullptr, pass), 0);
        const Finished done = finish(child);
        EXPECT_TRUE(done.exited && done.status == 0) << done.err;
        EXPECT_EQ(entries(out), kGradientFiles);
    }
}

// The old set stays or the new one is complete, nothing else is left, and the process ends
// by the signal.
void expectOldOrNew(const std::string& out, const std::vector<std::string>& oldSet,
                    const Finished& done, int signal, const std::string& moment) {
    SCOPED_TRACE(std::string(strsignal(signal)) + ", " + moment);
    std::vector<std::string> expected = kGradientFiles;
    EXPECT_EQ(entries(out), expected) << done.err;
    const std::vector<std::string> set = gradientSet(out);
    if (set == oldSet) {
        EXPECT_FALSE(done.exited);
        EXPECT_EQ(done.status, signal);
        return;
    }
    for (std::size_t i = 0; i < set.size(); ++i)
        EXPECT_EQ(set[i].substr(0, 2), "BM") << kGradientFiles[i] << " is neither old nor new";
    EXPECT_TRUE(done.exited ? done.status == 0 : done.status == signal);
}

// True once the process has ended (a zombie not yet waited for, or gone).
bool processEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const std::size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

// Waits (bounded) until the directory holds at least count names or, when a process is
// given, until that process has ended: on a busy machine a fast run can write and rename
// its whole set between two looks, and that run must still be judged, not timed out.
bool waitForEntries(const std::string& directory, std::size_t count, pid_t orEnded = 0) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (entries(directory).size() < count) {
        if (orEnded != 0 && processEnded(orEnded)) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

void writeOldSet(const std::string& out, std::vector<std::string>& oldSet) {
    std::filesystem::remove_all(out);
    std::filesystem::create_directory(out);
    oldSet.clear();
    for (const std::string& name : kGradientFiles) {
        const std::string content = "old " + name;
        std::FILE* file = std::fopen((out + "/" + name).c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
        oldSet.push_back(content);
    }
}

TEST(EdgetoolFaults, ASignalLeavesTheOldSetOrTheNewOneAndNothingElse) {
    ScratchDir dir;
    const std::string small = grayInput(dir, "small.bmp", 32, 32, 1);
    const std::string large = grayInput(dir, "large.bmp", 2000, 1500, 2);
    const std::string out = dir.file("out");
    std::vector<std::string> oldSet;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        // Blocked opening a FIFO nobody reads, the other three files and their backups made.
        writeOldSet(out, oldSet);
        std::filesystem::remove(out + "/magnitude.bmp");
        ASSERT_EQ(mkfifo((out + "/magnitude.bmp").c_str(), 0600), 0);
        oldSet.back() = "(fifo)";
        {
            Child child = start(EDGETOOL_PATH, {"gradient", small, "--out", out});
            ASSERT_TRUE(waitForEntries(out, 4 + 6));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            kill(child.pid, signal);
            const Finished done = finish(child);
            EXPECT_FALSE(done.exited) << done.err;
            EXPECT_EQ(done.status, signal);
            EXPECT_EQ(entries(out), kGradientFiles);
            EXPECT_EQ(gradientSet(out), oldSet);
        }
        // At several moments of writing, renaming and clearing up after a large image.
        writeOldSet(out, oldSet);
        for (int delay : {0, 2, 6, 15, 40}) {
            Child child = start(EDGETOOL_PATH, {"gradient", large, "--out", out});
            ASSERT_TRUE(waitForEntries(out, 5, child.pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            kill(child.pid, signal);
            const Finished done = finish(child);
            expectOldOrNew(out, oldSet, done, signal, std::to_string(delay) + " ms in");
            writeOldSet(out, oldSet);
        }
    }
}

// The signals a process ignores ("SigIgn") or catches ("SigCgt"), from /proc (bit n - 1 for
// signal n).
std::uint64_t signalMask(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    return 0;
}

bool inMask(std::uint64_t mask, int signal) {
    return (mask >> (signal - 1)) & 1;
}

// A run started with one of the signals ignored (as under nohup) keeps ignoring it while it
// writes, and still catches the others. The run is held writing a FIFO, larger than a pipe
// holds, once every other file is complete and with its handlers in place.
TEST(EdgetoolFaults, ASignalStartedIgnoredStaysIgnored) {
    ScratchDir dir;
    const std::string in = grayInput(dir, "in.bmp", 600, 600, 3);
    const std::string out = dir.file("out");
    const int handled[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    for (const int ignored : handled) {
        SCOPED_TRACE(strsignal(ignored));
        std::filesystem::remove_all(out);
        std::filesystem::create_directory(out);
        const std::string fifoPath = out + "/magnitude.bmp";
        ASSERT_EQ(mkfifo(fifoPath.c_str(), 0600), 0);
        Child child = start(EDGETOOL_PATH, {"gradient", in, "--out", out},
                            [ignored] { ::signal(ignored, SIG_IGN); });
        const int fifo = open(fifoPath.c_str(), O_RDONLY);  // returns once the run opens it
        ASSERT_GE(fifo, 0);
        const std::uint64_t ignoring = signalMask(child.pid, "SigIgn");
        const std::uint64_t catching = signalMask(child.pid, "SigCgt");
        for (const int signal : handled) {
            EXPECT_EQ(inMask(ignoring, signal), signal == ignored) << strsignal(signal);
            EXPECT_EQ(inMask(catching, signal), signal != ignored) << strsignal(signal);
        }
        kill(child.pid, ignored);
        std::string received;
        char buffer[65536];
        for (ssize_t n; (n = read(fifo, buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<std::size_t>(n));
        close(fifo);
        const Finished done = finish(child);
        EXPECT_TRUE(done.exited && done.status == 0)
            << (done.exited ? "exit status " : "ended by signal ") << done.status << done.err;
        EXPECT_EQ(entries(out), kGradientFiles);
        EXPECT_EQ(received.substr(0, 2), "BM");
        EXPECT_GT(received.size(), 600 * 600u);
    }
}

// A FIFO's reader that goes away part way: SIGPIPE ends the run, and it takes back the rest.
TEST(EdgetoolFaults, AReaderLeavingAFifoEndsTheRunWithItsFilesTakenBack) {
    ScratchDir dir;
    const std::string in = grayInput(dir, "in.bmp", 600, 600, 3);
    const std::string out = dir.file("out");
    std::vector<std::string> oldSet;
    writeOldSet(out, oldSet);
    std::filesystem::remove(out + "/edges.bmp");
    ASSERT_EQ(mkfifo((out + "/edges.bmp").c_str(), 0600), 0);
    oldSet[2] = "(fifo)";
    Child child = start(EDGETOOL_PATH, {"gradient", in, "--out", out});
    const int fifo = open((out + "/edges.bmp").c_str(), O_RDONLY);
    ASSERT_GE(fifo, 0);
    char buffer[1000];
    ASSERT_GT(read(fifo, buffer, sizeof buffer), 0);
    close(fifo);
    const Finished done = finish(child);
    EXPECT_FALSE(done.exited) << done.err;
    EXPECT_EQ(done.status, SIGPIPE);
    EXPECT_EQ(entries(out), kGradientFiles);
    EXPECT_EQ(gradientSet(out), oldSet);
}

void limitAddressSpace(rlim_t bytes) {
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_AS, &limit);
}

void limitTo100Megabytes() {
    limitAddressSpace(100u << 20);
}

// A 12000 x 12000 gray PNG (144 MB of pixels, under the decoders' cap) in a few hundred
// kilobytes, and a small one.
TEST(EdgetoolFaults, MemoryRunningOutIsAnErrorThatNamesThePicture) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
    ScratchDir dir;
    std::vector<std::uint8_t> bytes;
    std::string error;
    std::vector<std::uint8_t> pixels(std::size_t{12000} * 12000, 77);
    ASSERT_TRUE(encodePng(pixels.data(), 12000, 12000, 1, bytes, error)) << error;
    pixels = {};
    const std::string big = dir.write("big.png", bytes);
    const std::string small = grayInput(dir, "small.bmp", 64, 64, 1);
    const std::string out = dir.file("out");
    const std::string message = "big.png: out of memory (the picture is 12000 \u00d7 12000, about ";
    // info reads the header alone: it needs no room for the picture.
    const Finished info = edgetool({"info", big}, limitTo100Megabytes);
    EXPECT_TRUE(info.exited && info.status == 0) << info.err;
    const std::vector<std::vector<std::string>> commands = {
        {"convert", "PICTURE", out + "/converted.bmp"},
        {"laplacian", "PICTURE"},
        {"laplacian", "PICTURE", "--out", out},
        {"gradient", "PICTURE", "--out", out},
        {"gradient", "PICTURE", "--out", out, "--format", "png"},
    };
    for (std::vector<std::string> args : commands) {
        SCOPED_TRACE(args[0] + " " + std::to_string(args.size()));
        std::filesystem::remove_all(out);
        if (args[0] == "convert") std::filesystem::create_directory(out);
        std::replace(args.begin(), args.end(), std::string("PICTURE"), small);
        const Finished fits = edgetool(args, limitTo100Megabytes);
        EXPECT_TRUE(fits.exited && fits.status == 0) << fits.err;
        std::filesystem::remove_all(out);
        if (args[0] == "convert") std::filesystem::create_directory(out);
        std::replace(args.begin(), args.end(), small, big);
        const Finished done = edgetool(args, limitTo100Megabytes);
        EXPECT_TRUE(done.exited) << "ended by signal " << done.status << ": " << done.err;
        EXPECT_EQ(done.status, 1);
        EXPECT_NE(done.err.find(message), std::string::npos) << done.err;
        EXPECT_NE(done.err.find(" MB needed)\n"), std::string::npos) << done.err;
        if (args[0] == "convert")
            EXPECT_TRUE(entries(out).empty());
        else
            EXPECT_FALSE(std::filesystem::exists(out));
    }
#ifdef EDGEVIEW_VIEWER_PATH
    // The viewer's start-up before its window: no display is needed to get this far.
    Child viewer = start(EDGEVIEW_VIEWER_PATH, {big}, [] {
        unsetenv("DISPLAY");
        limitTo100Megabytes();
    });
    const Finished done = finish(viewer);
    EXPECT_TRUE(done.exited) << "ended by signal " << done.status << ": " << done.err;
    EXPECT_EQ(done.status, 1);
    EXPECT_NE(done.err.find(message), std::string::npos) << done.err;
#endif
}

// Every worker thread takes its stack and a malloc arena of the address space, and TBB ends
// the process when it cannot make one: under every limit the run either succeeds or says
// that memory ran out.
TEST(EdgetoolFaults, NoAddressSpaceLimitEndsTheProcess) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
    ScratchDir dir;
    std::vector<std::uint8_t> bytes;
    std::string error;
    std::vector<std::uint8_t> pixels(std::size_t{2048} * 2048);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i * 7 / 3);
    ASSERT_TRUE(encodePng(pixels.data(), 2048, 2048, 1, bytes, error)) << error;
    const std::string in = dir.write("in.png", bytes);
    for (rlim_t megabytes = 60; megabytes <= 250; megabytes += 10) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        const Finished done = edgetool({"gradient", in, "--out", dir.file("out")},
                                       [megabytes] { limitAddressSpace(megabytes << 20); });
        EXPECT_TRUE(done.exited) << "ended by signal " << done.status << ": " << done.err;
        if (done.status != 0) {
            EXPECT_NE(done.err.find("out of memory (the picture is"), std::string::npos)
                << done.err;
        }
    }
}

// Paths of 4088 to 4095 bytes, the longest the system takes: temporaries and backups are
// named relative to their directory, so they add nothing to the path.
TEST(EdgetoolFaults, OutputPathsUpToTheSystemsLimitAreWritten) {
    ScratchDir dir;
    const std::string in = grayInput(dir, "in.bmp", 8, 8, 1);
    std::string deep = dir.file("");
    while (deep.size() < 3800)
        deep += std::string(200, 'd') + "/";
    deep += std::string(4070 - deep.size(), 'e');
    std::filesystem::create_directories(deep);
    for (std::size_t length : {4088, 4095}) {
        const std::string out =
            deep + "/" + std::string(length - deep.size() - 1 - 4, 'x') + ".bmp";
        ASSERT_EQ(out.size(), length);
        SCOPED_TRACE(length);
        for (const char* step : {"new", "replaced"}) {
            SCOPED_TRACE(step);
            const Finished done = edgetool({"convert", in, out});
            EXPECT_TRUE(done.exited && done.status == 0) << done.err;
            EXPECT_EQ(entries(deep).size(), 1u);
        }
        std::filesystem::remove(out);
    }
    const std::string directory = deep + "/g";
    ASSERT_EQ((directory + "/magnitude.bmp").size(), 4086u);
    const Finished done = edgetool({"gradient", in, "--out", directory});
    EXPECT_TRUE(done.exited && done.status == 0) << done.err;
    EXPECT_EQ(entries(directory), kGradientFiles);
}

TEST(EdgetoolFaults, MoreThreadsThanCpusAreCutQuietly) {
    ScratchDir dir;
    const std::string in = grayInput(dir, "in.bmp", 900, 900, 1);
    const Finished done =
        edgetool({"--threads", "64", "gradient", in, "--out", dir.file("out")}, [] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(0, &one);
            sched_setaffinity(0, sizeof one, &one);
        });
    EXPECT_TRUE(done.exited && done.status == 0) << done.err;
    EXPECT_EQ(done.err, "");
}

TEST(EdgetoolFaults, DoubleDashEndsTheOptionsOfEveryCommand) {
    ScratchDir dir;
    const std::string in = grayInput(dir, "-in.bmp", 8, 8, 1);
    const std::string workDir = dir.file("");
    const auto inDir = [workDir] { (void)chdir(workDir.c_str()); };
    const std::vector<std::vector<std::string>> commands = {
        {"info", "--", "-in.bmp"},
        {"convert", "--top-down", "--", "-in.bmp", "-out.bmp"},
        {"laplacian", "--mode", "2", "--", "-in.bmp"},
        {"gradient", "--out", "-g", "--", "-in.bmp"},
    };
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0]);
        const Finished done = edgetool(args, inDir);
        EXPECT_TRUE(done.exited && done.status == 0) << done.err;
    }
    EXPECT_TRUE(std::filesystem::exists(dir.file("-out.bmp")));
    EXPECT_EQ(entries(dir.file("-g")), kGradientFiles);
}

// An append-only directory takes new files but lets none go: the message names it and
// every file left there.
TEST(EdgetoolFaults, ADirectoryThatRefusesCleanupIsNamedWithTheFilesLeft) {
    ScratchDir dir;
    const std::string in = grayInput(dir, "in.bmp", 8, 8, 1);
    const std::string out = dir.file("out");
    std::filesystem::create_directory(out);
    const int fd = open(out.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd < 0 || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) GTEST_SKIP() << "no file flags here";
    int appendOnly = flags | FS_APPEND_FL;
    if (ioctl(fd, FS_IOC_SETFLAGS, &appendOnly) != 0) {
        close(fd);
        GTEST_SKIP() << "cannot make a directory append-only here (needs root)";
    }
    const Finished done = edgetool({"gradient", in, "--out", out});
    const std::vector<std::string> left = entries(out);
    ioctl(fd, FS_IOC_SETFLAGS, &flags);
    close(fd);
    EXPECT_EQ(done.status, 1);
    ASSERT_EQ(left.size(), 4u);
    const std::string named = out + " refuses to remove this run's files (";
    ASSERT_NE(done.err.find(named), std::string::npos) << done.err;
    for (const std::string& name : left)
        EXPECT_NE(done.err.find(name), std::string::npos) << name << " not named: " << done.err;
}

}  // namespace
}  // namespace edgeview
