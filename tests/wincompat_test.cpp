// Tests of the operating-system services: processes, the command-line split,
// memory streams, the executable's path, environment, folders and listings.
#include "wincompat.h"

#include "kit_fs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

// The helper's path as this process's side sees it: under Wine a Unix path
// is reached through drive Z:.
static std::string helper_path()
{
    return kit_host_path(KZ7_EXIT_HELPER);
}

// A copy of the helper in a folder (and under a name) with blanks.
static std::string helper_copy(const std::string &dir)
{
    std::string folder = dir + "/dir with space";
    kit_mkdirs(folder);
#ifdef _WIN32
    std::string copy = folder + "/exit helper.exe";
#else
    std::string copy = folder + "/exit helper";
#endif
    std::error_code ec;
    // With the error_code overload a failed copy does not throw; it shows up as a failed
    // expectation with the system's message. overwrite_existing lets the copy be made again in a
    // folder that already has one.
    fs::copy_file(helper_path(), copy, fs::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << "copying the helper to " << copy << ": " << ec.message();
    return copy;
}

// Turns the C result into strings that can be compared with ==. The arguments are copied into the
// vector before argv is freed, and the only free is on argv itself. A null result is recorded as a
// failure and gives an empty list, so the caller's loop goes on to its next case.
static std::vector<std::string> split(const char *cmdline)
{
    int argc = -1;
    char **argv = kz7_split_cmdline(cmdline, &argc);
    std::vector<std::string> out;
    if (!argv) {
        ADD_FAILURE() << "kz7_split_cmdline gave null for " << cmdline;
        return out;
    }
    for (int i = 0; i < argc; i++) {
        out.push_back(argv[i]);
    }
    // The null is looked up at argc, so the count and the terminator have to agree. For an empty
    // line argc is 0 and argv[0] itself must be null.
    EXPECT_EQ(argv[argc], nullptr) << "the vector ends with null for " << cmdline;
    free(argv);
    return out;
}

TEST(SplitCmdline, FollowsTheWindowsQuotingRules)
{
    struct Case {
        const char *cmdline;
        std::vector<std::string> args;
    };
    // Read without the C++ escapes, p a\\\"b has three backslashes before a quote: the first two
    // make one backslash and the third makes the quote plain, giving a\"b. In "a\\" the pair makes
    // one backslash and the quote still closes. In a\\b no quote follows, so both backslashes
    // stay. A doubled quote inside quotes gives one quote, and a quote left open runs to the end
    // of the line.
    const Case cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"  prog \t a   b  ", {"prog", "a", "b"}},
        {"", {}},
        {"   ", {}},
        {"\"C:\\Program Files\\v.exe\" --sim", {"C:\\Program Files\\v.exe", "--sim"}},
        // In the program name backslashes are plain, even before a quote.
        {"\"C:\\dir\\\" next", {"C:\\dir\\", "next"}},
        {"pro\"g ram\"x a", {"prog ramx", "a"}},
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p a\\\\b", {"p", "a\\\\b"}},
        {"p a\\\"b", {"p", "a\"b"}},
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},
        {"p \"a\\\\\" b", {"p", "a\\", "b"}},
        {"p \"a\"\"b\"", {"p", "a\"b"}},
        {"p \"\" x", {"p", "", "x"}},
        {"p a\"b c\"d", {"p", "ab cd"}},
        {"p \"open to the end", {"p", "open to the end"}},
        {"\"/x/v\" --sim \"/g/KZ7.PRJ\" \"/g/KZ7.PRJ\" dos @ M01",
         {"/x/v", "--sim", "/g/KZ7.PRJ", "/g/KZ7.PRJ", "dos", "@", "M01"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(split(c.cmdline), c.args) << "split of [" << c.cmdline << "]";
    }
    // The count starts at -1 so that the 0 expected below can only come from the function having
    // stored it. A null line gives a real, empty vector that still has to be freed, not a null
    // pointer.
    int argc = -1;
    char **argv = kz7_split_cmdline(nullptr, &argc);
    ASSERT_NE(argv, nullptr) << "a null line splits into no arguments";
    EXPECT_EQ(argc, 0) << "a null line has no arguments";
    free(argv);
}

TEST(System, ReturnsTheChildsExitCodeThroughAQuotedPathWithBlanks)
{
    std::string dir = kit_tmpdir();
    std::string helper = helper_copy(dir);
    // The codes stay below 256 because a POSIX parent gets just the low eight bits of a child's
    // exit status; 256 would come back as 0 there.
    for (int code : {0, 1, 2, 42}) {
        // Both the folder and the program name hold a blank, so the path has to stand in quotes:
        // without them the program name would end at the "dir" of "dir with space".
        std::string cmd = "\"" + helper + "\" " + std::to_string(code);
        EXPECT_EQ(kz7_system(cmd.c_str()), code) << "exit code through " << cmd;
    }
    kit_rmtree(dir);
}

TEST(System, PassesQuotedArgumentsUnchanged)
{
    std::string dir = kit_tmpdir();
    std::string helper = helper_copy(dir);
    std::string out = dir + "/dir with space/args out.txt";
    std::string cmd = "\"" + helper + "\" 0 args \"" + out + "\" plain \"two words\" a\\\"b \"c:\\\\\" \"\"";
    ASSERT_EQ(kz7_system(cmd.c_str()), 0) << "the helper ran: " << cmd;
    std::vector<uint8_t> got = kit_read_file(out);
    EXPECT_EQ(std::string(got.begin(), got.end()), "plain\ntwo words\na\"b\nc:\\\n\n")
        << "the child's arguments, one a line";
    kit_rmtree(dir);
}

TEST(System, NullLineAndMissingProgram)
{
    EXPECT_EQ(kz7_system(nullptr), 1) << "a null command line starts nothing";
    std::string dir = kit_tmpdir();
    std::string cmd = "\"" + dir + "/no such program\" 1";
    // The capture covers just this one call, so the text compared below is the function's own
    // message. It is collected before any expectation runs.
    testing::internal::CaptureStderr();
    int rc = kz7_system(cmd.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, -1) << "a program that does not exist";
    std::string prefix = "kz7_system: could not start " + cmd + " (error ";
    // The number after the prefix depends on the system, so the message is checked in parts: its
    // start here, its last two characters next, and the number by itself after that.
    EXPECT_EQ(err.compare(0, prefix.size(), prefix), 0) << "message: " << err;
    EXPECT_EQ(err.substr(err.size() - 2), ")\n") << "one line with the error number: " << err;
    // The search starts behind the prefix because the temporary path in it may hold digits of its
    // own. A lone 0 has no digit from 1 to 9 and fails, while 2 or 10 passes.
    EXPECT_NE(err.find_first_of("123456789", prefix.size()), std::string::npos)
        << "a non-zero error number: " << err;
    kit_rmtree(dir);
}

TEST(System, ChildInheritsTheEnvironmentButNotOurFiles)
{
    std::string helper = "\"" + helper_path() + "\"";
    ASSERT_EQ(kz7_putenv("KZ7_TEST_CHILD_VALUE", "set before the start"), 0) << "setting the variable";
    // The 7 is the exit code the helper gives when the variable has the expected value. The same
    // line is run again after the variable is removed and must then give 99, so the difference can
    // come only from the environment the child was given.
    std::string cmd = helper + " 7 env KZ7_TEST_CHILD_VALUE \"set before the start\"";
    EXPECT_EQ(kz7_system(cmd.c_str()), 7) << "the child sees the variable";
    ASSERT_EQ(kz7_putenv("KZ7_TEST_CHILD_VALUE", ""), 0) << "removing the variable";
    EXPECT_EQ(kz7_system(cmd.c_str()), 99) << "the child no longer sees the removed variable";

    std::string dir = kit_tmpdir();
    FILE *f = fopen((dir + "/open.txt").c_str(), "wb");
    ASSERT_NE(f, nullptr) << "opening a file";
    // The descriptor's number goes to the child as text, and the child reports whether that number
    // is open on its side. The file has to stay open here until the call returns; closed earlier,
    // there would be nothing to inherit and the check would prove nothing.
    std::string fdcmd = helper + " 0 fd " + std::to_string(fileno(f));
    EXPECT_EQ(kz7_system(fdcmd.c_str()), 0) << "the child has no copy of our open file";
    fclose(f);
    kit_rmtree(dir);
}

// A process started without waiting for it, so that the test can kill it as
// a user kills the shell.
struct Started {
#ifdef _WIN32
    // Null means that no process was started; kill_and_reap tests for it and sets it again once
    // the handle is closed.
    HANDLE process = nullptr;
#else
    // Stays -1 when nothing was started, which is also what a failed fork returns, so both cases
    // look the same to kill_and_reap.
    pid_t pid = -1;
#endif
};

// Returns as soon as the process is created. The caller owns the result and has to hand it to
// kill_and_reap, which ends the process and gives back its handle or its zombie entry. On POSIX a
// helper that cannot be executed still yields a valid pid; the failure shows only as exit code 127
// in that child.
static Started start_helper(const std::vector<std::string> &args)
{
    Started p;
#ifdef _WIN32
    std::string line = "\"" + helper_path() + "\"";
    for (const std::string &a : args) {
        line += " \"" + a + "\"";
    }
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // CreateProcessA takes its command line through a non-const pointer, so the text is put in a
    // writable buffer with its own terminating null.
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    if (CreateProcessA(nullptr, buf.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        // Only the process handle is needed later. The thread handle is a separate one and would
        // stay open until the test program ends.
        CloseHandle(pi.hThread);
        p.process = pi.hProcess;
    }
#else
    // execv wants pointers to writable characters and args is const, so the strings are copied
    // first. Neither prog nor copy is changed after its pointers are taken, which keeps them
    // valid. The whole vector is ready before the fork, leaving the child nothing to do but execv
    // and _exit.
    std::vector<char *> argv;
    std::string prog = helper_path();
    argv.push_back(prog.data());
    std::vector<std::string> copy = args;
    for (std::string &a : copy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    p.pid = fork();
    if (p.pid == 0) {
        execv(prog.c_str(), argv.data());
        // _exit ends the child without running the test program's exit handlers or flushing the
        // stdio buffers it got with the fork, which would otherwise write the parent's pending
        // output a second time.
        _exit(127);
    }
#endif
    return p;
}

// Waits until the process has really ended, so that what the caller checks next happens after the
// parent's death. The field is then reset, which makes a second call on the same object do
// nothing.
static void kill_and_reap(Started &p)
{
#ifdef _WIN32
    if (p.process) {
        TerminateProcess(p.process, 9);
        WaitForSingleObject(p.process, INFINITE);
        CloseHandle(p.process);
        p.process = nullptr;
    }
#else
    // The test for a positive pid matters: kill with -1, the value of an object that started
    // nothing, would send the signal to each process this user may signal.
    if (p.pid > 0) {
        kill(p.pid, SIGKILL);
        waitpid(p.pid, nullptr, 0);
        p.pid = -1;
    }
#endif
}

// Whether this process can take the lock that the hold helper keeps while it lives.
static bool lock_free(const std::string &path)
{
#ifdef _WIN32
    // Share mode 0 asks for the file alone, so the open fails while another process holds a handle
    // to it. A file that does not exist also gives false, because OPEN_EXISTING creates nothing.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(h);
    return true;
#else
    int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) {
        return false;
    }
    // Start and length stay zero, and a zero length means up to the end of the file, so the
    // request covers the whole file. F_SETLK does not wait: with the lock held by another process
    // it fails at once, which is the answer wanted here.
    struct flock lk = {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    bool ok = fcntl(fd, F_SETLK, &lk) == 0;
    // Closing the descriptor also drops the lock just taken, so the probe leaves nothing behind
    // and can be repeated by a polling loop.
    close(fd);
    return ok;
#endif
}

// Ends a process by its id (a helper left behind by a failing test).
static void kill_pid(long pid)
{
#ifdef _WIN32
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (h) {
        TerminateProcess(h, 9);
        CloseHandle(h);
    }
#else
    // The process is a child of the helper and not of this test, so waitpid could not collect it;
    // sending the signal is as much as can be done from here.
    kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

// Polls cond every 20 ms for up to the limit; whether it came true.
template <typename F> static bool within_seconds(int limit, F cond)
{
    // The steady clock is not moved by changes to the system time. The condition is tried before
    // the clock is looked at, so it gets at least one try even with a limit of 0, and one last try
    // after the final sleep.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(System, ChildEndsWhenItsParentIsKilled)
{
    // A parent that runs a long child through kz7_system, as the shell runs
    // the simulator, is killed; the child must not play on as an orphan.
    std::string dir = kit_tmpdir();
    std::string lock = kit_host_path(dir + "/child.lock");
    std::string child = "\"" + helper_path() + "\" 0 hold \"" + lock + "\" 120";
    // Three processes are involved: this test starts the helper in its "system" mode, and that one
    // runs the child line, passed as a single argument, through kz7_system. Killing the middle one
    // must end the last.
    Started parent = start_helper({"0", "system", child});
    std::string held = dir + "/child.lock.held";
    // The kill has to wait for this file. Were the parent killed before the child had its lock,
    // the lock would be free in any case and the test would pass without showing anything.
    ASSERT_TRUE(within_seconds(30, [&] { return kit_exists(held); })) << "the child started and holds its lock";
    std::vector<uint8_t> pid_text = kit_read_file(held);
    // The child leaves its process id in the file as text. atol gives 0 for text that is not a
    // number, and the later test for a positive id keeps that 0 away from kill, where it would
    // mean this test's own process group.
    long pid = atol(std::string(pid_text.begin(), pid_text.end()).c_str());
    // Shows that the probe can see the child's lock at all; without it, the free lock expected
    // after the kill could just as well be one that was never taken.
    EXPECT_FALSE(lock_free(lock)) << "the lock is held while the child runs";
    kill_and_reap(parent);
    bool ended = within_seconds(30, [&] { return lock_free(lock); });
    EXPECT_TRUE(ended) << "the child ended with its parent";
    // Reached with a live child only when the check above has failed. The child is then ended by
    // hand so that it does not outlast the test and keep its lock file in use.
    if (!ended && pid > 0) {
        kill_pid(pid);
    }
    kit_rmtree(dir);
}

#ifndef _WIN32
// With no descriptor left for the start's own pipe nothing can start: that is
// the start failure's line and -1, as for a fork the system refuses.
TEST(System, NoDescriptorsLeftIsAStartFailureWithItsLine)
{
    std::string cmd = "\"" + helper_path() + "\" 0";
    // open gives the lowest free number, so each number below this one is in use. If 0 to 6 are
    // open it returns 7, and a limit of 7 later allows just 0 to 6, all of them taken.
    int lowest = open("/dev/null", O_RDONLY);
    ASSERT_GE(lowest, 0);
    close(lowest);
    struct rlimit was;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
    // Started before the limit is lowered, because the capture needs descriptors of its own.
    testing::internal::CaptureStderr();
    struct rlimit low = was;
    // Only the soft limit is lowered. The hard limit stays as it was, so a process without special
    // rights can raise the soft one again.
    low.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    int rc = kz7_system(cmd.c_str());
    // The limit goes back before the captured text is fetched, since reading that text needs a
    // descriptor too.
    setrlimit(RLIMIT_NOFILE, &was);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, "kz7_system: could not start " + cmd + " (error " + std::to_string(EMFILE) + ")\n");
    EXPECT_EQ(kz7_system(cmd.c_str()), 0) << "with the limit back the same line starts";
}
#endif

#ifdef _WIN32
// The memory streams' files ("kz7*.tmp") in the temporary folder.
static std::set<std::string> temp_stream_files()
{
    std::set<std::string> names;
    std::error_code ec;
    // With ec a folder that cannot be opened gives an end iterator, and so an empty set, in place
    // of an exception.
    for (const auto &e : fs::directory_iterator(fs::temp_directory_path(ec), ec)) {
        std::string n = e.path().filename().string();
        // The prefix and the ending make seven characters, so a longer name has at least one
        // between them: kz7a.tmp counts and kz7.tmp does not. The length is tested first, which
        // also keeps size() - 4 from wrapping below zero on short names.
        if (n.size() > 7 && n.compare(0, 3, "kz7") == 0 && n.compare(n.size() - 4, 4, ".tmp") == 0) {
            names.insert(n);
        }
    }
    return names;
}
#endif

TEST(Fmemopen, ReadsBackTheBytesAndLeavesNoFile)
{
    // The bytes are chosen to expose wrong handling: a zero would end a C string, 0xff is EOF when
    // taken as a signed char, and the CR LF pair would be changed by a stream in text mode on
    // Windows.
    const unsigned char data[] = {'k', 'e', 'y', '=', 0, 0xff, '\r', '\n', 'z'};
#ifdef _WIN32
    // Files already there from other runs are part of this snapshot, so the checks below look at
    // the difference and not at an empty folder.
    std::set<std::string> before = temp_stream_files();
#endif
    FILE *f = kz7_fmemopen(data, sizeof(data));
    ASSERT_NE(f, nullptr) << "a stream over the bytes";
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(fstat(fileno(f), &st), 0);
    // A link count of 0 means the name is already removed while the file is open; the system frees
    // the space at the last close, even if the program is killed.
    EXPECT_EQ(st.st_nlink, 0u) << "the stream's file has no name on disk";
#else
    EXPECT_EQ(temp_stream_files().size(), before.size() + 1) << "the open stream's file in the temporary folder";
#endif
    // Four bytes larger than the data on purpose: fread asks for 13 and gets 9, and that short
    // read is what sets the end-of-file flag tested below. Asking for exactly 9 would leave the
    // flag unset.
    unsigned char back[sizeof(data) + 4];
    EXPECT_EQ(fread(back, 1, sizeof(back), f), sizeof(data)) << "all bytes, no more";
    EXPECT_EQ(memcmp(back, data, sizeof(data)), 0) << "the same bytes in binary mode";
    EXPECT_NE(feof(f), 0) << "at the end after the bytes";
    rewind(f);
    EXPECT_EQ(fgetc(f), 'k') << "the stream can be read again from the start";
    fclose(f);
#ifdef _WIN32
    EXPECT_EQ(temp_stream_files(), before) << "closing the stream deletes its file";
#endif
}

TEST(Fmemopen, LengthZeroIsAtItsEndAtOnce)
{
    FILE *f = kz7_fmemopen(nullptr, 0);
    ASSERT_NE(f, nullptr) << "a stream over no bytes";
    // The read has to come before feof, which reports the end only after a read has run into it.
    EXPECT_EQ(fgetc(f), EOF) << "nothing to read";
    EXPECT_NE(feof(f), 0) << "at its end";
    fclose(f);
}

TEST(ExePath, FullPathAndBuffersThatDoNotFit)
{
    char big[4096];
    size_t n = kz7_exe_path(big, sizeof(big));
    ASSERT_GT(n, 0u) << "the executable's path";
    EXPECT_EQ(strlen(big), n) << "the result is the path's length";
    std::string path(big);
    EXPECT_NE(path.find("wincompat_test"), std::string::npos) << "names this test program: " << path;
    EXPECT_TRUE(fs::path(path).is_absolute()) << "absolute: " << path;
    EXPECT_TRUE(kz7_is_file(big)) << "names an existing file: " << path;

    // The returned length leaves out the terminating null, so n + 1 is the smallest size that
    // holds the path. A caller can measure with size 0, allocate n + 1 and call again.
    std::vector<char> exact(n + 1, 'x');
    EXPECT_EQ(kz7_exe_path(exact.data(), n + 1), n) << "a buffer that just fits";
    EXPECT_EQ(std::string(exact.data()), path) << "the path in a buffer that just fits";

    // Filled with x so that the null expected in the first place must have been written by the
    // call. A path that does not fit is not cut: the buffer becomes the empty string, and a result
    // not less than the size tells the caller.
    std::vector<char> small(n, 'x');
    EXPECT_EQ(kz7_exe_path(small.data(), n), n) << "one character too small still gives the full length";
    EXPECT_EQ(small[0], '\0') << "and an empty buffer";

    char tiny[4] = "abc";
    EXPECT_EQ(kz7_exe_path(tiny, 4), n) << "a tiny buffer gives the full length";
    EXPECT_EQ(tiny[0], '\0') << "and an empty buffer";
    EXPECT_EQ(kz7_exe_path(nullptr, 0), n) << "size 0 only measures";
}

TEST(TempDir, AnExistingFolderWithoutItsSeparatorOrAnError)
{
    char out[1024];
    ASSERT_EQ(kz7_temp_dir(out, sizeof out), 0) << "the system's temporary folder";
    size_t n = strlen(out);
    ASSERT_GT(n, 0u);
    EXPECT_TRUE(kz7_is_dir(out)) << out;
    // A length of 1 is let through because a root folder consists of nothing but its separator.
    EXPECT_TRUE(n == 1 || (out[n - 1] != '/' && out[n - 1] != '\\')) << "no trailing separator: " << out;
    // Two bytes hold one character and the null, so a folder longer than the root cannot fit.
    // Unlike kz7_exe_path, the function answers with -1 and not with the length needed.
    char small[2] = "x";
    EXPECT_EQ(kz7_temp_dir(small, sizeof small), -1) << "a folder that does not fit";
    EXPECT_EQ(small[0], '\0') << "leaves the buffer empty, never a cut path";
    EXPECT_EQ(kz7_temp_dir(nullptr, 0), -1);
#ifndef _WIN32
    const char *old = getenv("TMPDIR");
    // Copied at once, since the pointer from getenv may no longer be valid after the environment
    // is changed.
    std::string saved = old ? old : "";
    ASSERT_EQ(kz7_putenv("TMPDIR", "/some/where"), 0);
    EXPECT_EQ(kz7_temp_dir(out, sizeof out), 0);
    EXPECT_STREQ(out, "/some/where") << "TMPDIR when set";
    ASSERT_EQ(kz7_putenv("TMPDIR", ""), 0);
    EXPECT_EQ(kz7_temp_dir(out, sizeof out), 0);
    EXPECT_STREQ(out, "/tmp") << "without TMPDIR";
    // An empty saved value needs no work: the variable was removed just above, and setting it to
    // an empty value through kz7_putenv would remove it as well.
    if (!saved.empty()) {
        kz7_putenv("TMPDIR", saved.c_str());
    }
#endif
}

// The system's settings folder: on Linux XDG_CONFIG_HOME, else HOME/.config (empty values count as unset),
// else none; a buffer too small is refused. Windows has none of its own.
TEST(ConfigHome, FollowsTheSystemsRules)
{
    const char *names[] = {"XDG_CONFIG_HOME", "HOME"};
    std::string saved[2];
    // Keeps a variable that was unset apart from one that was set but empty, which the saved text
    // alone cannot do; the loop at the end restores the two differently.
    bool had[2];
    for (int i = 0; i < 2; i++) {
        const char *v = getenv(names[i]);
        had[i] = v != nullptr;
        saved[i] = v ? v : "";
    }
    struct home_case {
        const char *xdg; // null: unset
        const char *home;
        int rc;
        const char *out;
    } cases[] = {
        {"/x/conf", "/h", 1, "/x/conf"},
        {"", "/h", 1, "/h/.config"},
        {nullptr, "/h", 1, "/h/.config"},
        {nullptr, "", 0, ""},
        {nullptr, nullptr, 0, ""},
    };
    for (const home_case &c : cases) {
        // Both variables are set or removed for each case, so nothing carries over from the case
        // before. The kit functions are used because kz7_putenv removes a variable given an empty
        // value and so could not produce the cases with an empty one.
        c.xdg ? kit_setenv("XDG_CONFIG_HOME", c.xdg) : kit_unsetenv("XDG_CONFIG_HOME");
        c.home ? kit_setenv("HOME", c.home) : kit_unsetenv("HOME");
        // The old text shows whether the function writes the buffer even when it finds no folder;
        // the expected result is then an empty string and not "stale".
        char out[64] = "stale";
        int rc = kz7_config_home(out, sizeof out);
#ifdef __linux__
        EXPECT_EQ(rc, c.rc) << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
        EXPECT_STREQ(out, c.out) << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
#else
        EXPECT_EQ(rc, 0);
        EXPECT_STREQ(out, "");
#endif
    }
#ifdef __linux__
    kit_setenv("HOME", "/a/rather/long/home");
    kit_unsetenv("XDG_CONFIG_HOME");
    // The folder would be /a/rather/long/home/.config, 27 characters and a null, against 8 bytes
    // here. The answer is -1, which differs from the 0 for having no folder at all.
    char small[8] = "stale";
    EXPECT_EQ(kz7_config_home(small, sizeof small), -1) << "a folder that does not fit";
    EXPECT_STREQ(small, "");
#endif
    for (int i = 0; i < 2; i++) {
        had[i] ? kit_setenv(names[i], saved[i].c_str()) : kit_unsetenv(names[i]);
    }
}

TEST(PickFolder, HeadlessReturnsAtOnce)
{
    // Has to be set before the call. A picker that really opened would wait for a user and the
    // test run would not go on.
    ASSERT_EQ(kz7_putenv("SDL_VIDEODRIVER", "offscreen"), 0);
    char out[64] = "stale";
    EXPECT_EQ(kz7_pick_folder("Pick", out, sizeof(out)), 0) << "no picker without a display";
    EXPECT_EQ(out[0], '\0') << "nothing chosen";
}

TEST(Putenv, SetsAndRemoves)
{
    // The value holds an equals sign on purpose: only the first one in an environment entry parts
    // the name from the value, so the rest must come back whole.
    EXPECT_EQ(kz7_putenv("KZ7_TEST_PUTENV", "a=b c"), 0);
    const char *v = getenv("KZ7_TEST_PUTENV");
    ASSERT_NE(v, nullptr) << "the variable is set";
    EXPECT_STREQ(v, "a=b c") << "with its value";
    EXPECT_EQ(kz7_putenv("KZ7_TEST_PUTENV", ""), 0);
    EXPECT_EQ(getenv("KZ7_TEST_PUTENV"), nullptr) << "an empty value removes it";
    // Let through, this would make the entry BAD=NAME=x, which sets a variable BAD to NAME=x and
    // not the one asked for.
    EXPECT_EQ(kz7_putenv("BAD=NAME", "x"), -1) << "a name with '=' is refused";
    EXPECT_EQ(kz7_putenv("", "x"), -1) << "an empty name is refused";
}

TEST(Folders, MkdirStatAndListing)
{
    std::string dir = kit_tmpdir();
    std::string sub = dir + "/Sub Folder";
    EXPECT_EQ(kz7_mkdir(sub.c_str()), 0) << "a new folder";
#ifndef _WIN32
    struct stat made;
    ASSERT_EQ(stat(sub.c_str(), &made), 0);
    // Only the owner's bits are compared, because the process's umask decides what is left for the
    // group and for others.
    EXPECT_EQ(made.st_mode & S_IRWXU, static_cast<mode_t>(S_IRWXU)) << "the owner may read, write and enter it";
#endif
    // An existing folder is a failure and not a success, so a caller that just wants the folder to
    // be there has to check with kz7_is_dir. The next line shows that one level is made per call.
    EXPECT_EQ(kz7_mkdir(sub.c_str()), -1) << "an existing folder";
    EXPECT_EQ(kz7_mkdir((dir + "/missing/child").c_str()), -1) << "a folder whose parent is missing";
    ASSERT_TRUE(kit_write_file(dir + "/file.bin", std::string(1234, 'x')));
    ASSERT_TRUE(kit_write_file(dir + "/empty", std::string()));

    kz7_file_status st;
    ASSERT_EQ(kz7_stat((dir + "/file.bin").c_str(), &st), 0) << "status of a file";
    EXPECT_EQ(st.is_file, 1);
    EXPECT_EQ(st.is_dir, 0);
    EXPECT_EQ(st.size, 1234u) << "the file's size";
    ASSERT_EQ(kz7_stat(sub.c_str(), &st), 0) << "status of a folder";
    EXPECT_EQ(st.is_dir, 1);
    EXPECT_EQ(st.is_file, 0);
    EXPECT_EQ(kz7_stat((dir + "/nothing").c_str(), &st), -1) << "a missing path";
    EXPECT_EQ(kz7_stat(nullptr, &st), -1) << "no path";
    EXPECT_EQ(kz7_stat("", &st), -1) << "an empty path";
    EXPECT_TRUE(kz7_is_dir((sub + "/").c_str())) << "a folder named with a trailing separator";
    EXPECT_FALSE(kz7_is_dir((dir + "/file.bin").c_str())) << "a file is no folder";
    EXPECT_TRUE(kz7_is_file((dir + "/empty").c_str())) << "an empty file is a file";
    EXPECT_FALSE(kz7_is_file(sub.c_str())) << "a folder is no file";

    kz7_dir *d = kz7_opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << "listing " << dir;
    // A multiset keeps repeated names, so an entry listed twice would make the comparison fail; a
    // plain set would hide it. The order of the listing does not matter either way.
    std::multiset<std::string> names;
    while (const char *name = kz7_readdir(d)) {
        names.insert(name);
    }
    kz7_closedir(d);
    EXPECT_EQ(names, (std::multiset<std::string>{"Sub Folder", "empty", "file.bin"}))
        << "each entry once, no . or ..";
    d = kz7_opendir(sub.c_str());
    ASSERT_NE(d, nullptr) << "listing an empty folder";
    EXPECT_EQ(kz7_readdir(d), nullptr) << "an empty folder lists nothing";
    kz7_closedir(d);
    EXPECT_EQ(kz7_opendir((dir + "/nothing").c_str()), nullptr) << "a missing folder cannot be listed";
    // Closing a null listing must be harmless, so a caller may close without testing whether the
    // open worked.
    kz7_closedir(nullptr);
#ifdef __linux__
    // Closing a listing gives its descriptor back.
    auto open_files = []() {
        // The walk through /proc/self/fd needs a descriptor of its own and counts it. That happens
        // in both counts, so it cancels out when they are compared.
        int n = 0;
        for (const auto &e : fs::directory_iterator("/proc/self/fd")) {
            (void)e;
            n++;
        }
        return n;
    };
    int before = open_files();
    // Five rounds make a leak plain: one descriptor lost per listing would end at before + 5.
    for (int i = 0; i < 5; i++) {
        kz7_closedir(kz7_opendir(dir.c_str()));
    }
    EXPECT_EQ(open_files(), before) << "each listing closed";
#endif
    kit_rmtree(dir);
}

TEST(Fullpath, MakesAbsoluteAndRefusesSmallBuffers)
{
    std::string dir = kit_tmpdir();
    // The working folder belongs to the whole process, so it is put back at the end for the tests
    // that follow. That comes before the removal, as Windows does not delete a folder that is some
    // process's working folder.
    fs::path old = fs::current_path();
    fs::current_path(dir);
    char out[1024];
    ASSERT_NE(kz7_fullpath(out, "a/./b/../c", sizeof(out)), nullptr) << "a relative path";
    // Folding a/./b/../c drops the dot and lets .. take back b, leaving a/c. The test creates none
    // of these folders, so the path is worked out from its text. It is compared with
    // current_path() and not with dir, which may name the same folder differently.
    EXPECT_EQ(fs::path(out), fs::current_path() / "a" / "c")
        << "the working folder in front, . and .. folded";
    ASSERT_NE(kz7_fullpath(out, ".", sizeof(out)), nullptr);
    EXPECT_EQ(fs::path(out), fs::current_path()) << "the working folder itself";
    std::string abs = fs::current_path().generic_string();
    ASSERT_NE(kz7_fullpath(out, (abs + "//x/../y").c_str(), sizeof(out)), nullptr) << "an absolute path";
    EXPECT_EQ(fs::path(out), fs::current_path() / "y") << "doubled separators and .. folded";
    // Three bytes would hold "a" itself but not the absolute path it stands for, so it is the size
    // of the result that counts.
    EXPECT_EQ(kz7_fullpath(out, "a", 3), nullptr) << "a result that does not fit";
    fs::current_path(old);
    kit_rmtree(dir);
}

TEST(Stricmp, IgnoresAsciiCaseOnly)
{
    // The last two rows guard against a fold that merely sets bit 0x20. [ is 0x5b and { is 0x7b,
    // and 0xc4 and 0xe4 also differ in that bit alone, so such a fold would call both pairs equal.
    struct Case {
        const char *a, *b;
        int sign; // of kz7_stricmp(a, b)
    } cases[] = {
        {"KZ7.PRJ", "kz7.prj", 0}, {"", "", 0},       {"abc", "abd", -1},   {"abd", "ABC", 1},
        {"ab", "abc", -1},         {"abc", "AB", 1},  {"\xc4", "\xe4", -1}, // bytes above 127 are not folded
        {"[", "{", -1},                                                  // '[' and '{' are not letters
    };
    for (const Case &c : cases) {
        int r = kz7_stricmp(c.a, c.b);
        // Cuts the result down to -1, 0 or 1, since only its sign is compared: a result of -32
        // gives 0 - 1 = -1.
        int sign = (r > 0) - (r < 0);
        EXPECT_EQ(sign, c.sign) << "kz7_stricmp(\"" << c.a << "\", \"" << c.b << "\") gave " << r;
    }
}

TEST(Memicmp, ComparesExactlyNBytesNulsIncluded)
{
    EXPECT_EQ(kz7_memicmp("Track01", "TRACKxx", 5), 0) << "the first five bytes match ignoring case";
    EXPECT_NE(kz7_memicmp("Track01", "TRACKxx", 6), 0) << "the sixth byte differs";
    // A comparison that stopped at the null, as string functions do, would see "ab" twice and
    // report a match. The length alone decides where this one ends.
    EXPECT_NE(kz7_memicmp("ab\0c", "ab\0d", 4), 0) << "bytes after a NUL still count";
    EXPECT_EQ(kz7_memicmp("x", "y", 0), 0) << "zero bytes always match";
}

// The whole-file writer under the faults a player's disk brings: the old file is either replaced whole
// or left as it was, and no temporary file stays behind once a later write has run.
TEST(WriteFile, ReplacesWholeOrLeavesTheOldFile)
{
    std::string dir = kit_tmpdir();
    std::string path = dir + "/KZ7REG.CFG";
    // The old and new contents differ in both length and letter, so a cut or mixed file could not
    // pass for either of them.
    std::string old(101, 'o');
    ASSERT_TRUE(kit_write_file(path, old));
    auto text = [](const std::string &p) {
        std::vector<uint8_t> b = kit_read_file(p);
        return std::string(b.begin(), b.end());
    };

    struct fault_case {
        const char *what;
        int fault;
        int err;       // the errno reported
        bool tmp_left; // a stopped run leaves its temporary file
    } cases[] = {
        {"a full disk", KZ7_WRITE_FAULT_FULL, ENOSPC, false},
        {"a stop between the write and the rename", KZ7_WRITE_FAULT_KILLED, EINTR, true},
    };
    std::string fresh(4000, 'n');
    for (const fault_case &c : cases) {
        // The second argument is the number of writes to let pass first; 0 hits the next one. The
        // setting outlives this call and is used up by the write it strikes, so an armed fault
        // with no write after it would reach a later test.
        kz7_write_fault(c.fault, 0);
        // Cleared first so that an error left from an earlier call cannot pass for the one
        // expected here.
        errno = 0;
        EXPECT_EQ(kz7_write_file(path.c_str(), fresh.data(), fresh.size()), -1) << c.what << " fails";
        EXPECT_EQ(errno, c.err) << c.what << ": the fault is told";
        EXPECT_EQ(text(path), old) << c.what << ": the old file stays whole";
        EXPECT_EQ(kit_exists(path + ".tmp"), c.tmp_left) << c.what;
    }
    // The next write cleans the stale temporary file and succeeds.
    ASSERT_EQ(kz7_write_file(path.c_str(), fresh.data(), fresh.size()), 0);
    EXPECT_EQ(text(path), fresh);
    EXPECT_FALSE(kit_exists(path + ".tmp")) << "the stale temporary file is gone";

    // The fault waits for the writes it skips.
    kz7_write_fault(KZ7_WRITE_FAULT_FULL, 1);
    EXPECT_EQ(kz7_write_file(path.c_str(), "a", 1), 0) << "the first write passes";
    EXPECT_EQ(kz7_write_file(path.c_str(), "bb", 2), -1) << "the second meets the full disk";
    EXPECT_EQ(text(path), "a");
    EXPECT_EQ(kz7_write_file(path.c_str(), "", 0), 0) << "the fault is used once; an empty file is a file";
    EXPECT_EQ(kit_read_file(path).size(), 0u);
    kit_rmtree(dir);
}

TEST(WriteFile, RefusesAFolderInPlaceAndAMissingOrReadOnlyFolder)
{
    std::string dir = kit_tmpdir();
    // A folder where the file should be: left alone, nothing written beside it.
    kit_mkdirs(dir + "/KZ7MSN.CFG/inside");
    // The folder is not empty, so a writer that removed what stood in its way would be found out
    // by the missing subfolder.
    EXPECT_EQ(kz7_write_file((dir + "/KZ7MSN.CFG").c_str(), "x", 1), -1);
    EXPECT_TRUE(kz7_is_dir((dir + "/KZ7MSN.CFG/inside").c_str())) << "the folder keeps its contents";
    EXPECT_FALSE(kit_exists(dir + "/KZ7MSN.CFG.tmp")) << "no temporary file left";
    // A folder of the temporary file's name is not removed either.
    kit_mkdirs(dir + "/A.CFG.tmp");
    // The new bytes go first to the file's name with .tmp added. A folder holds that name here, so
    // the write fails before A.CFG is touched.
    EXPECT_EQ(kz7_write_file((dir + "/A.CFG").c_str(), "x", 1), -1);
    EXPECT_TRUE(kz7_is_dir((dir + "/A.CFG.tmp").c_str()));
    EXPECT_FALSE(kit_exists(dir + "/A.CFG"));
    // A regular file where the folder should be, and a missing folder.
    ASSERT_TRUE(kit_write_file(dir + "/plain", std::string("p")));
    EXPECT_EQ(kz7_write_file((dir + "/plain/B.CFG").c_str(), "x", 1), -1);
    EXPECT_EQ(kz7_write_file((dir + "/none/B.CFG").c_str(), "x", 1), -1);
    EXPECT_EQ(kz7_write_file(nullptr, "x", 1), -1);
    EXPECT_EQ(kz7_write_file("", "x", 1), -1);

    std::string ro = dir + "/ro";
    kit_mkdirs(ro);
    ASSERT_TRUE(kit_write_file(ro + "/C.CFG", std::string("old")));
    // Where the folder cannot be made read-only the check is left out and not failed. The file's
    // own mode is not what counts: replacing it needs a new name in the folder, and that is what
    // the folder refuses.
    if (kit_make_read_only(ro)) {
        EXPECT_EQ(kz7_write_file((ro + "/C.CFG").c_str(), "new", 3), -1) << "a read-only folder";
        // Made writable again before the clean-up, which could not remove the file from a
        // read-only folder.
        kit_make_writable(ro);
        std::vector<uint8_t> b = kit_read_file(ro + "/C.CFG");
        EXPECT_EQ(std::string(b.begin(), b.end()), "old");
    }
    kit_rmtree(dir);
}

// The names in a folder that end in ".tmp".
static int tmp_files(const std::string &dir)
{
    int n = 0;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) {
        std::string name = e.path().filename().string();
        // Adds 1 or 0 from the comparison. A file named just .tmp is not counted, and the length
        // test comes first so that size() - 4 cannot wrap below zero.
        n += name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
    }
    return n;
}

// A symbolic link at link to target (as written, relative or not); false when links cannot be made here.
static bool make_link(const std::string &target, const std::string &link, std::string *why)
{
#ifdef _WIN32
    std::string t = target;
    // Windows keeps the target as written and does not resolve forward slashes in a relative one,
    // so they are turned into backslashes first.
    for (char &ch : t) {
        ch = ch == '/' ? '\\' : ch;
    }
    if (!CreateSymbolicLinkA(link.c_str(), t.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        *why = "CreateSymbolicLink error " + std::to_string(GetLastError());
        return false;
    }
    // Wine makes a link of the host system that its file calls follow without saying it is one.
    DWORD a = GetFileAttributesA(link.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
        *why = "a link made here does not show as a reparse point";
        // Removed again so that a false result leaves nothing at the link's name.
        DeleteFileA(link.c_str());
        return false;
    }
    return true;
#else
    std::error_code ec;
    fs::create_symlink(target, link, ec);
    *why = ec.message();
    return !ec;
#endif
}

// Looks at the link itself and not at what it leads to, so a link whose target is missing still
// counts. A path that does not exist gives false.
static bool is_link(const std::string &path)
{
#ifdef _WIN32
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    return fs::is_symlink(path);
#endif
}

// A link fails here whatever it leads to, which tells a real file at this name from a link that
// was kept or put there.
static bool is_plain_file(const std::string &path)
{
    return !is_link(path) && kz7_is_file(path.c_str());
}

// A kept file that is a link (a career in a synced folder): the link stays a link and the file it leads
// to gets the new bytes, through a relative link, a chain of two links and a link whose target is not
// there yet. A loop of links is refused and nothing is written.
TEST(WriteFile, WritesThroughALinkAndKeepsTheLink)
{
    std::string dir = kit_tmpdir();
    std::string install = dir + "/install";
    std::string synced = dir + "/synced";
    kit_mkdirs(install);
    kit_mkdirs(synced);
    std::string why;
    // This first link doubles as the test for whether links can be made here at all. Its relative
    // target is resolved from the folder that holds the link, so it leads to synced/KZ7REG.CFG
    // wherever the test runs. The folder is removed by hand because GTEST_SKIP returns at once.
    if (!make_link("../synced/KZ7REG.CFG", install + "/KZ7REG.CFG", &why)) {
        kit_rmtree(dir);
        GTEST_SKIP() << "no symbolic links here: " << why;
    }
    // The chain runs from install/CHAIN.CFG over synced/hop to synced/END.CFG. A writer that
    // followed just one step would replace hop with a plain file, which the check after the loop
    // would show.
    ASSERT_TRUE(make_link(synced + "/hop", install + "/CHAIN.CFG", &why)) << why;
    ASSERT_TRUE(make_link(synced + "/END.CFG", synced + "/hop", &why)) << why;
    ASSERT_TRUE(make_link("LATER.CFG", install + "/DANGLING.CFG", &why)) << why;
    ASSERT_TRUE(kit_write_file(synced + "/KZ7REG.CFG", std::string("old career")));
    ASSERT_TRUE(kit_write_file(synced + "/END.CFG", std::string("old end")));

    struct link_case {
        const char *what;
        std::string link;
        std::string target;
    } cases[] = {
        {"a relative link", install + "/KZ7REG.CFG", synced + "/KZ7REG.CFG"},
        {"a chain of two links", install + "/CHAIN.CFG", synced + "/END.CFG"},
        {"a link to a file not there yet", install + "/DANGLING.CFG", install + "/LATER.CFG"},
    };
    for (const link_case &c : cases) {
        // The text differs for each case, so bytes left by an earlier case cannot pass for this
        // one's.
        std::string fresh = std::string("new bytes of ") + c.what;
#ifdef _WIN32
        if (c.link == install + "/DANGLING.CFG") {
            // The system gives no path through a link whose target is missing: refused, the link left.
            EXPECT_EQ(kz7_write_file(c.link.c_str(), fresh.data(), fresh.size()), -1) << c.what;
            EXPECT_TRUE(is_link(c.link)) << c.what << ": the link stays a link";
            continue;
        }
#endif
        ASSERT_EQ(kz7_write_file(c.link.c_str(), fresh.data(), fresh.size()), 0) << c.what;
        EXPECT_TRUE(is_link(c.link)) << c.what << ": the link stays a link";
        EXPECT_TRUE(is_plain_file(c.target)) << c.what << ": the target is a plain file";
        EXPECT_EQ(kit_read_text(c.target), fresh) << c.what << ": the target has the new bytes";
        EXPECT_EQ(kit_read_text(c.link), fresh) << c.what << ": read through the link";
    }
    EXPECT_TRUE(is_link(synced + "/hop")) << "the middle link of the chain stays";
    EXPECT_EQ(tmp_files(install), 0) << "no temporary file beside the links";
    EXPECT_EQ(tmp_files(synced), 0) << "no temporary file beside the targets";

    // A loop of links leads nowhere: refused, and the links stay.
    ASSERT_TRUE(make_link("LOOPB", install + "/LOOPA", &why)) << why;
    // LOOPA leads to LOOPB and back. Both can be made because creating a link does not ask whether
    // its target exists.
    ASSERT_TRUE(make_link("LOOPA", install + "/LOOPB", &why)) << why;
    EXPECT_EQ(kz7_write_file((install + "/LOOPA").c_str(), "x", 1), -1);
#ifndef _WIN32
    EXPECT_EQ(errno, ELOOP);
#endif
    EXPECT_TRUE(is_link(install + "/LOOPA"));
    EXPECT_EQ(tmp_files(install), 0);
    kit_rmtree(dir);
}

// A link standing at the temporary file's name (left stale, or leading elsewhere) is not written through:
// the kept file stays a plain file with the new bytes, the link's target is never created, and the link
// itself is gone.
TEST(WriteFile, ALinkAtTheTemporaryNameIsNotFollowed)
{
    std::string dir = kit_tmpdir();
    kit_mkdirs(dir + "/install");
    kit_mkdirs(dir + "/elsewhere");
    std::string path = dir + "/install/KZ7REG.CFG";
    ASSERT_TRUE(kit_write_file(path, std::string("old career")));
    ASSERT_TRUE(kit_write_file(dir + "/elsewhere/kept", std::string("not mine")));
    std::string why;
    if (!make_link(dir + "/elsewhere/stray", path + ".tmp", &why)) {
        kit_rmtree(dir);
        GTEST_SKIP() << "no symbolic links here: " << why;
    }
    struct tmp_case {
        const char *what;
        std::string leads_to;
    } cases[] = {
        {"a link to a file not there", dir + "/elsewhere/stray"},
        {"a link to another file", dir + "/elsewhere/kept"},
    };
    for (const tmp_case &c : cases) {
        // The first case finds the link made above. The write then removes it, so the second case
        // makes its own, to the other target. is_link is asked because it sees a link whose target
        // is missing.
        if (!is_link(path + ".tmp")) {
            ASSERT_TRUE(make_link(c.leads_to, path + ".tmp", &why)) << why;
        }
        std::string fresh = std::string("new career after ") + c.what;
        ASSERT_EQ(kz7_write_file(path.c_str(), fresh.data(), fresh.size()), 0) << c.what;
        EXPECT_TRUE(is_plain_file(path)) << c.what << ": the kept file is not turned into a link";
        EXPECT_EQ(kit_read_text(path), fresh) << c.what;
        EXPECT_FALSE(kit_exists(path + ".tmp")) << c.what << ": the link at the temporary name is gone";
    }
    EXPECT_FALSE(kit_exists(dir + "/elsewhere/stray")) << "nothing is created where the link led";
    EXPECT_EQ(kit_read_text(dir + "/elsewhere/kept"), "not mine") << "the file a link led to is untouched";
    kit_rmtree(dir);
}

#ifndef _WIN32
// The replaced file keeps its permissions: a career the player keeps private stays private.
TEST(WriteFile, KeepsTheFilesPermissions)
{
    std::string dir = kit_tmpdir();
    std::string path = dir + "/KZ7REG.CFG";
    ASSERT_TRUE(kit_write_file(path, std::string("old")));
    // The last mode has no write permission at all and the write must still succeed: putting a new
    // file in its place needs rights in the folder, not on the old file. A new file would
    // otherwise get its mode from the umask, so the old one has to be carried over.
    for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0444)}) {
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        ASSERT_EQ(kz7_write_file(path.c_str(), "new", 3), 0) << std::oct << mode;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // The mask drops the file-type bits that st_mode also holds and keeps the permission bits
        // with the set-id and sticky ones.
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << "mode " << mode;
        EXPECT_EQ(kit_read_text(path), "new");
    }
    kit_rmtree(dir);
}
#endif

// After a failed write, the path in its way is named: a folder in the file's or the temporary file's
// place, or a file where a folder of the path should be (also behind a link). A fault that has nothing
// in the way (a missing folder) names none.
TEST(WriteFile, NamesThePathInTheWay)
{
    std::string dir = kit_tmpdir();
    kit_mkdirs(dir + "/KZ7REG.CFG.tmp");
    kit_mkdirs(dir + "/KZ7MSN.CFG");
    ASSERT_TRUE(kit_write_file(dir + "/plain", std::string("p")));
    kit_mkdirs(dir + "/real");
    kit_mkdirs(dir + "/real/LINKED.CFG.tmp");
    std::string why;
    // True only if both links could be made; after a failure of the first the second is not tried.
    // The two cases that need them are then skipped and the others still run.
    bool links = make_link("real/LINKED.CFG", dir + "/LINKED.CFG", &why) && make_link("real", dir + "/TOFOLDER.CFG", &why);
    struct way_case {
        const char *what;
        std::string path;
        std::string in_way; // empty: nothing in the way
    } cases[] = {
        {"a folder of the temporary file's name", dir + "/KZ7REG.CFG", dir + "/KZ7REG.CFG.tmp"},
        {"a folder in the file's place", dir + "/KZ7MSN.CFG", dir + "/KZ7MSN.CFG"},
        {"a file where a folder should be", dir + "/plain/sub/B.CFG", dir + "/plain"},
        {"a missing folder", dir + "/none/B.CFG", ""},
        {"the temporary folder beside a link's target", dir + "/LINKED.CFG", dir + "/real/LINKED.CFG.tmp"},
        {"a folder a link leads to", dir + "/TOFOLDER.CFG", dir + "/real"},
    };
    for (const way_case &c : cases) {
        if (!links && (c.path == dir + "/LINKED.CFG" || c.path == dir + "/TOFOLDER.CFG")) {
            continue;
        }
        EXPECT_EQ(kz7_write_file(c.path.c_str(), "x", 1), -1) << c.what << ": the write fails";
        char out[1024] = "stale";
        // Asked with the path as the caller knows it, after the failed write. For plain/sub/B.CFG
        // the answer is plain, the part that is a file, and not the missing sub behind it. For
        // LINKED.CFG the link is followed first, so the folder named is the one beside the target
        // in real.
        int found = kz7_write_blocker(c.path.c_str(), out, sizeof out);
        EXPECT_EQ(found, c.in_way.empty() ? 0 : 1) << c.what;
        EXPECT_EQ(std::string(out), c.in_way) << c.what;
    }
    EXPECT_TRUE(kz7_is_dir((dir + "/KZ7REG.CFG.tmp").c_str())) << "the folder in the way is left alone";
    if (links) {
        EXPECT_TRUE(is_link(dir + "/TOFOLDER.CFG")) << "the link to a folder stays";
        EXPECT_TRUE(kz7_is_dir((dir + "/real").c_str())) << "the folder it leads to stays";
    }
    char small[8] = "x";
    // The answer is 0, the same as with nothing in the way, so a caller with a short buffer cannot
    // tell the two apart. The name is left out and not cut.
    EXPECT_EQ(kz7_write_blocker((dir + "/KZ7REG.CFG").c_str(), small, sizeof small), 0) << "a name that does not fit";
    EXPECT_STREQ(small, "");
    kit_rmtree(dir);
}

#ifndef _WIN32
// Real failing writes, not the test seam: with the file size limited (and its signal ignored) the system
// refuses the bytes past the limit, in the buffered write, in the flush or in the write of a large block.
// The old file stays whole each time and no cut temporary file is renamed over it; bytes that fit pass.
TEST(WriteFile, ARealFailingWriteLeavesTheOldFileWhole)
{
    std::string dir = kit_tmpdir();
    std::string path = dir + "/KZ7REG.CFG";
    const std::string old(3000, 'o');
    ASSERT_TRUE(kit_write_file(path, old));
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process. Ignored, it lets the write past the limit fail with
    // EFBIG, which is the path under test.
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    // The limit is the largest size allowed: 101 bytes fail against 100, 4,096 pass against 4,096,
    // and an empty file passes even against 0 since no byte is written.
    struct limit_case {
        const char *what;
        rlim_t limit;
        size_t len;
        int ok;
    } cases[] = {
        {"a small file past the limit (fails in the flush)", 100, 101, 0},
        {"a career past 8,192 bytes", 8192, 10520, 0},
        {"a large block past the limit", 4096, 100000, 0},
        {"a file of the limit's size", 4096, 4096, 1},
        {"an empty file", 0, 0, 1},
    };
    // What the file should hold at the moment. A write that succeeds replaces it, so each later
    // case starts from the content the last success left.
    std::string expect = old;
    for (const limit_case &c : cases) {
        struct rlimit lim = saved;
        // Only the soft limit is changed, so it can be raised again after each case without
        // special rights.
        lim.rlim_cur = c.limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0) << c.what;
        std::string fresh(c.len, 'n');
        errno = 0;
        int rc = kz7_write_file(path.c_str(), fresh.data(), fresh.size());
        // Taken at once, because the setrlimit below and the reads after it may change errno.
        int err = errno;
        // The limit covers each file this process writes, the test's own output among them, so it
        // is lifted before any expectation can print.
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(rc, c.ok ? 0 : -1) << c.what;
        if (!c.ok) {
            EXPECT_EQ(err, EFBIG) << c.what << ": the system's reason is kept";
        } else {
            expect = fresh;
        }
        EXPECT_EQ(kit_read_text(path), expect) << c.what << ": the file is the old one or the whole new one";
        EXPECT_FALSE(kit_exists(path + ".tmp")) << c.what << ": no temporary file left";
    }
    // Signal handling belongs to the whole process, so the former handler is put back for the
    // tests that follow.
    signal(SIGXFSZ, old_handler);
    kit_rmtree(dir);
}
#endif
