// wincompat -- operating-system services behind one interface (Windows and POSIX halves).
#include "wincompat.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <shlobj.h>
#include <windows.h>
#else
#include <SDL3/SDL.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>
extern char **environ;
#endif

// ---------------------------------------------------------------------------
// Command-line splitting (both sides: the POSIX half starts programs from it,
// and tests check it everywhere).

static int is_blank(char c)
{
    return c == ' ' || c == '\t';
}

char **kz7_split_cmdline(const char *cmdline, int *argc)
{
    if (argc) {
        *argc = 0;
    }
    if (!cmdline) {
        cmdline = "";
    }
    size_t len = strlen(cmdline);
    // At most len / 2 + 1 arguments; each argument's text is no longer than
    // its source plus a terminator.
    size_t max_args = len / 2 + 2;
    size_t bytes = max_args * sizeof(char *) + len + max_args + 1;
    char **argv = static_cast<char **>(malloc(bytes));
    if (!argv) {
        return nullptr;
    }
    char *text = reinterpret_cast<char *>(argv + max_args);
    int count = 0;
    const char *p = cmdline;
    while (is_blank(*p)) {
        p++;
    }
    if (*p) {
        // The program name: quotes group, backslashes are plain.
        argv[count++] = text;
        int quoted = 0;
        while (*p && (quoted || !is_blank(*p))) {
            if (*p == '"') {
                quoted = !quoted;
            } else {
                *text++ = *p;
            }
            p++;
        }
        *text++ = '\0';
    }
    for (;;) {
        while (is_blank(*p)) {
            p++;
        }
        if (!*p) {
            break;
        }
        argv[count++] = text;
        int quoted = 0;
        while (*p && (quoted || !is_blank(*p))) {
            if (*p == '\\') {
                size_t n = 0;
                while (p[n] == '\\') {
                    n++;
                }
                if (p[n] == '"') {
                    for (size_t i = 0; i < n / 2; i++) {
                        *text++ = '\\';
                    }
                    if (n % 2) {
                        *text++ = '"';
                        p += n + 1;
                    } else {
                        p += n; // the quote is handled below
                    }
                } else {
                    for (size_t i = 0; i < n; i++) {
                        *text++ = '\\';
                    }
                    p += n;
                }
                continue;
            }
            if (*p == '"') {
                if (quoted && p[1] == '"') {
                    *text++ = '"';
                    p += 2;
                } else {
                    quoted = !quoted;
                    p++;
                }
                continue;
            }
            *text++ = *p++;
        }
        *text++ = '\0';
    }
    argv[count] = nullptr;
    if (argc) {
        *argc = count;
    }
    return argv;
}

// No folder picker while the video driver is a headless one, nor (POSIX)
// without an X11 or Wayland display.
static int headless(void)
{
    const char *driver = getenv("SDL_VIDEODRIVER");
    if (driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0)) {
        return 1;
    }
#ifdef _WIN32
    return 0;
#else
    const char *x11 = getenv("DISPLAY");
    const char *wayland = getenv("WAYLAND_DISPLAY");
    return !(x11 && *x11) && !(wayland && *wayland);
#endif
}

#ifdef _WIN32
const char KZ7_DIR_SEP[] = "\\";
#else
const char KZ7_DIR_SEP[] = "/";
#endif

#ifdef _WIN32

// ---------------------------------------------------------------------------
// Windows half.

int kz7_system(const char *cmdline)
{
    if (!cmdline) {
        return 1;
    }
    size_t len = strlen(cmdline);
    char *buf = static_cast<char *>(malloc(len + 1));
    if (!buf) {
        return -1;
    }
    memcpy(buf, cmdline, len + 1);
    // The child runs in a job that ends it when the job's last handle closes,
    // so a shell that is killed (and closes nothing itself) takes its
    // simulator with it. It starts suspended until it is in the job, so that
    // nothing it starts escapes. Without a job (the system refuses one) the
    // child still runs, as before.
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
        memset(&limits, 0, sizeof(limits));
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
            CloseHandle(job);
            job = nullptr;
        }
    }
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof(si));
    si.cb = sizeof(si);
    memset(&pi, 0, sizeof(pi));
    if (!CreateProcessA(nullptr, buf, nullptr, nullptr, FALSE, job ? CREATE_SUSPENDED : 0, nullptr, nullptr, &si,
                        &pi)) {
        fprintf(stderr, "kz7_system: could not start %s (error %lu)\n", cmdline,
                static_cast<unsigned long>(GetLastError()));
        free(buf);
        if (job) {
            CloseHandle(job);
        }
        return -1;
    }
    free(buf);
    if (job) {
        if (!AssignProcessToJobObject(job, pi.hProcess)) {
            CloseHandle(job);
            job = nullptr;
        }
        ResumeThread(pi.hThread);
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    int result = GetExitCodeProcess(pi.hProcess, &code) ? static_cast<int>(code) : -1;
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    if (job) {
        CloseHandle(job);
    }
    return result;
}

FILE *kz7_fmemopen(const void *data, size_t len)
{
    char dir[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof(dir), dir);
    if (n == 0 || n > MAX_PATH) {
        return nullptr;
    }
    if (GetTempFileNameA(dir, "kz7", 0, name) == 0) {
        return nullptr;
    }
    // "T" keeps the file in the cache, "D" deletes it when it is closed.
    FILE *f = fopen(name, "w+bTD");
    if (!f) {
        DeleteFileA(name);
        return nullptr;
    }
    if (len > 0 && fwrite(data, 1, len, f) != len) {
        fclose(f);
        return nullptr;
    }
    if (fflush(f) != 0) {
        fclose(f);
        return nullptr;
    }
    rewind(f);
    return f;
}

size_t kz7_exe_path(char *buf, size_t size)
{
    // Read into a buffer of the longest path first, so that the full length
    // is known even when the caller's buffer is too small.
    static const DWORD k_max = 32768;
    char *full = static_cast<char *>(malloc(k_max));
    size_t n = 0;
    if (full) {
        DWORD got = GetModuleFileNameA(nullptr, full, k_max);
        n = got < k_max ? got : 0;
    }
    if (size > 0) {
        if (n == 0 || n >= size) {
            buf[0] = '\0';
        } else {
            memcpy(buf, full, n + 1);
        }
    }
    free(full);
    return n;
}

int kz7_pick_folder(const char *title, char *out, size_t outlen)
{
    if (!out || outlen == 0) {
        return 0;
    }
    out[0] = '\0';
    if (headless()) {
        return 0;
    }
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    wchar_t wtitle[256];
    if (!title || MultiByteToWideChar(CP_ACP, 0, title, -1, wtitle, 256) == 0) {
        wtitle[0] = L'\0';
    }
    BROWSEINFOW bi;
    memset(&bi, 0, sizeof(bi));
    bi.lpszTitle = wtitle;
    bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    int result = 0;
    LPITEMIDLIST item = SHBrowseForFolderW(&bi);
    if (item) {
        wchar_t wpath[MAX_PATH];
        if (SHGetPathFromIDListW(item, wpath)) {
            BOOL replaced = FALSE;
            int cap = outlen > 0x7fffffff ? 0x7fffffff : static_cast<int>(outlen);
            int n = 0;
            if (GetACP() == CP_UTF8) {
                // With UTF-8 as the ANSI code page the conversion refuses to
                // report replacements (it fails instead); every path can be
                // written except one with a broken surrogate pair.
                n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wpath, -1, out, cap, nullptr, nullptr);
            } else {
                n = WideCharToMultiByte(CP_ACP, 0, wpath, -1, out, cap, nullptr, &replaced);
            }
            if (n > 0 && !replaced) {
                result = 1;
            } else {
                out[0] = '\0';
            }
        }
        CoTaskMemFree(item);
    }
    if (SUCCEEDED(hr)) {
        CoUninitialize();
    }
    return result;
}

int kz7_putenv(const char *name, const char *value)
{
    if (!name || !*name || strchr(name, '=')) {
        return -1;
    }
    return _putenv_s(name, value ? value : "") == 0 ? 0 : -1;
}

int kz7_mkdir(const char *path)
{
    if (!path || !*path) {
        return -1;
    }
    return _mkdir(path) == 0 ? 0 : -1;
}

char *kz7_fullpath(char *out, const char *path, size_t size)
{
    if (!out || !path || size == 0) {
        return nullptr;
    }
    return _fullpath(out, *path ? path : ".", size);
}

// The errno of the system's last file error, so that callers can name the fault.
static int last_file_errno(void)
{
    DWORD e = GetLastError();
    return e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL ? ENOSPC
           : e == ERROR_PATH_NOT_FOUND || e == ERROR_FILE_NOT_FOUND ? ENOENT
                                                                     : EACCES;
}

// The file a write of path goes to: path itself, or, when path is a symbolic link or a junction, the
// final path the system opens through it, so that the move replaces the target and the link stays. A link
// that cannot be followed (its target missing, or a loop) gives an empty text with errno set: moving a
// file over it would replace the link itself.
static std::string link_target(const char *path)
{
    DWORD attr = GetFileAttributesA(path);
    if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return path;
    }
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_CANT_RESOLVE_FILENAME ? ELOOP : ENOENT;
        return std::string();
    }
    std::string out(32768, '\0');
    DWORD n = GetFinalPathNameByHandleA(h, &out[0], static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
    CloseHandle(h);
    if (n == 0 || n >= out.size()) {
        errno = ENOENT;
        return std::string();
    }
    out.resize(n);
    // "\\?\C:\..." and "\\?\UNC\server\..." back to the forms every call takes.
    if (out.compare(0, 8, "\\\\?\\UNC\\") == 0) {
        out = "\\\\" + out.substr(8);
    } else if (out.compare(0, 4, "\\\\?\\") == 0) {
        out = out.substr(4);
    }
    return out;
}

// Replaces to with from in one step (the old file stays until the move).
static int replace_file(const char *from, const char *to)
{
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return 0;
    }
    errno = last_file_errno();
    return -1;
}

// Puts a flushed stream's bytes on the disk before it is renamed over the old file.
static int sync_file(FILE *f)
{
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    if (h != INVALID_HANDLE_VALUE && FlushFileBuffers(h)) {
        return 0;
    }
    errno = h == INVALID_HANDLE_VALUE ? EBADF : last_file_errno();
    return -1;
}

// The temporary file of a write of target, created afresh: a stale file or file link of its name (left by a
// run stopped between its write and its rename) goes first; a folder of that name is left alone, and the
// open fails.
static FILE *open_temp(const char *tmp, const char *target)
{
    (void)target;
    DWORD attr = GetFileAttributesA(tmp);
    if (attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileA(tmp);
    }
    return fopen(tmp, "wb");
}

int kz7_stat(const char *path, kz7_file_status *status)
{
    // GetFileAttributesExA also takes folder names with a trailing separator,
    // which the runtime's stat refuses.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!path || !*path || !GetFileAttributesExA(path, GetFileExInfoStandard, &data)) {
        return -1;
    }
    if (status) {
        int dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        status->is_dir = dir;
        status->is_file = !dir && !(data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE);
        status->size = dir ? 0 : (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
    return 0;
}

struct kz7_dir {
    HANDLE find;
    WIN32_FIND_DATAA data;
    int pending; // data holds an entry not yet returned
};

kz7_dir *kz7_opendir(const char *path)
{
    if (!path || !*path) {
        return nullptr;
    }
    size_t len = strlen(path);
    char *pattern = static_cast<char *>(malloc(len + 3));
    if (!pattern) {
        return nullptr;
    }
    memcpy(pattern, path, len);
    size_t at = len;
    if (path[len - 1] != '/' && path[len - 1] != '\\') {
        pattern[at++] = '/';
    }
    pattern[at++] = '*';
    pattern[at] = '\0';
    kz7_dir *dir = static_cast<kz7_dir *>(calloc(1, sizeof(kz7_dir)));
    if (!dir) {
        free(pattern);
        return nullptr;
    }
    dir->find = FindFirstFileA(pattern, &dir->data);
    free(pattern);
    if (dir->find == INVALID_HANDLE_VALUE) {
        // An empty folder still has "." and ".."; failure means no folder.
        free(dir);
        return nullptr;
    }
    dir->pending = 1;
    return dir;
}

const char *kz7_readdir(kz7_dir *dir)
{
    if (!dir) {
        return nullptr;
    }
    for (;;) {
        if (!dir->pending) {
            if (!FindNextFileA(dir->find, &dir->data)) {
                return nullptr;
            }
        }
        dir->pending = 0;
        const char *name = dir->data.cFileName;
        if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) {
            return name;
        }
    }
}

void kz7_closedir(kz7_dir *dir)
{
    if (dir) {
        FindClose(dir->find);
        free(dir);
    }
}

#else

// ---------------------------------------------------------------------------
// POSIX half.

// The paths that execvp would try for a program name, in its order: the name
// itself when it holds a "/", else each folder of PATH (an empty entry is the
// working folder; "/bin:/usr/bin" when PATH is unset) with the name. Built
// before the fork, since the child may only make async-signal-safe calls.
static char **exec_candidates(const char *name)
{
    const char *path = strchr(name, '/') ? "" : getenv("PATH");
    if (!path) {
        path = "/bin:/usr/bin";
    }
    size_t count = 1;
    for (const char *p = path; *p; p++) {
        count += *p == ':';
    }
    size_t nlen = strlen(name);
    size_t bytes = (count + 1) * sizeof(char *) + strlen(path) + count * (nlen + 2);
    char **out = static_cast<char **>(malloc(bytes));
    if (!out) {
        return nullptr;
    }
    char *text = reinterpret_cast<char *>(out + count + 1);
    if (strchr(name, '/')) {
        memcpy(text, name, nlen + 1);
        out[0] = text;
        out[1] = nullptr;
        return out;
    }
    size_t n = 0;
    const char *p = path;
    for (;;) {
        const char *end = strchr(p, ':');
        size_t dlen = end ? static_cast<size_t>(end - p) : strlen(p);
        out[n++] = text;
        if (dlen > 0) {
            memcpy(text, p, dlen);
            text += dlen;
            *text++ = '/';
        }
        memcpy(text, name, nlen + 1);
        text += nlen + 1;
        if (!end) {
            break;
        }
        p = end + 1;
    }
    out[n] = nullptr;
    return out;
}

// Marks every descriptor from 3 up to be closed at exec, in the child after
// the fork (close_range where the kernel has it, else one by one up to the
// limit the parent read).
static void cloexec_from_3(int limit)
{
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) == 0) {
        return;
    }
#endif
    for (int fd = 3; fd < limit; fd++) {
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0) {
            fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
}

// The child's side of kz7_system, between fork and exec: only async-signal-safe
// calls. It ends with its parent (a shell killed in a mission takes its
// simulator with it), keeps standard input, output and error and none of our
// other descriptors (as a Windows child inherits no handles), and on a failed
// start reports errno through the pipe.
[[noreturn]] static void spawn_child(char **argv, char **paths, pid_t parent, int report, int fd_limit)
{
    int err = 0;
#ifdef __linux__
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        err = errno;
    } else if (getppid() != parent) {
        // The parent ended before the signal was set up: it would never come.
        _exit(127);
    }
#else
    (void)parent;
#endif
    if (err == 0) {
        cloexec_from_3(fd_limit);
        err = ENOENT;
        for (char **p = paths; *p; p++) {
            execve(*p, argv, environ);
            // As execvp: a program that exists but cannot run is the error to report.
            if (errno != ENOENT && errno != ENOTDIR) {
                err = errno;
                if (err != EACCES) {
                    break;
                }
            }
        }
    }
    ssize_t w = write(report, &err, sizeof err);
    (void)w;
    _exit(127);
}

// A child killed by a signal (or otherwise not ending normally) gives -1, as a
// program that cannot start does, but without the message.
int kz7_system(const char *cmdline)
{
    if (!cmdline) {
        return 1;
    }
    int argc = 0;
    char **argv = kz7_split_cmdline(cmdline, &argc);
    if (!argv) {
        return -1;
    }
    if (argc == 0) {
        fprintf(stderr, "kz7_system: could not start %s (error %lu)\n", cmdline,
                static_cast<unsigned long>(ENOENT));
        free(argv);
        return -1;
    }
    char **paths = exec_candidates(argv[0]);
    if (!paths) {
        free(argv);
        return -1;
    }
    // No pipe (no descriptors left) means no child can start: a start failure.
    int report[2];
    if (pipe(report) != 0) {
        int err = errno;
        free(paths);
        free(argv);
        fprintf(stderr, "kz7_system: could not start %s (error %lu)\n", cmdline, static_cast<unsigned long>(err));
        return -1;
    }
    fcntl(report[0], F_SETFD, FD_CLOEXEC);
    fcntl(report[1], F_SETFD, FD_CLOEXEC);
    struct rlimit rl;
    int fd_limit = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < 65536 ? static_cast<int>(rl.rlim_cur) : 65536;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        spawn_child(argv, paths, parent, report[1], fd_limit);
    }
    int err = pid < 0 ? errno : 0;
    close(report[1]);
    free(paths);
    free(argv);
    if (pid > 0) {
        // The pipe closes at a successful exec; else it brings the error.
        ssize_t n;
        do {
            n = read(report[0], &err, sizeof err);
        } while (n < 0 && errno == EINTR);
        if (n != static_cast<ssize_t>(sizeof err)) {
            err = 0;
        }
    }
    close(report[0]);
    if (err != 0) {
        if (pid > 0) {
            waitpid(pid, nullptr, 0);
        }
        fprintf(stderr, "kz7_system: could not start %s (error %lu)\n", cmdline,
                static_cast<unsigned long>(err));
        return -1;
    }
    int status = 0;
    for (;;) {
        pid_t got = waitpid(pid, &status, 0);
        if (got == pid) {
            break;
        }
        if (got < 0 && errno != EINTR) {
            return -1;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return -1;
}

FILE *kz7_fmemopen(const void *data, size_t len)
{
    // tmpfile() gives a file that has no name on disk from the start.
    FILE *f = tmpfile();
    if (!f) {
        return nullptr;
    }
    if ((len > 0 && fwrite(data, 1, len, f) != len) || fflush(f) != 0) {
        fclose(f);
        return nullptr;
    }
    rewind(f);
    return f;
}

size_t kz7_exe_path(char *buf, size_t size)
{
    // readlink truncates silently: grow the buffer until the link fits.
    size_t n = 0;
    char *full = nullptr;
    for (size_t cap = 1024; cap <= (size_t(1) << 20); cap *= 2) {
        char *grown = static_cast<char *>(realloc(full, cap));
        if (!grown) {
            break;
        }
        full = grown;
        ssize_t got = readlink("/proc/self/exe", full, cap);
        if (got < 0) {
            break;
        }
        if (static_cast<size_t>(got) < cap) {
            n = static_cast<size_t>(got);
            full[n] = '\0';
            break;
        }
    }
    if (size > 0) {
        if (n == 0 || n >= size) {
            buf[0] = '\0';
        } else {
            memcpy(buf, full, n + 1);
        }
    }
    free(full);
    return n;
}

struct pick_state {
    SDL_AtomicInt done;
    int chosen;
    char *out;
    size_t outlen;
};

static void SDLCALL pick_done(void *user, const char *const *files, int filter)
{
    (void)filter;
    pick_state *st = static_cast<pick_state *>(user);
    if (files && files[0]) {
        size_t n = strlen(files[0]);
        if (n < st->outlen) {
            memcpy(st->out, files[0], n + 1);
            st->chosen = 1;
        }
    }
    SDL_SetAtomicInt(&st->done, 1);
}

int kz7_pick_folder(const char *title, char *out, size_t outlen)
{
    if (!out || outlen == 0) {
        return 0;
    }
    out[0] = '\0';
    if (headless()) {
        return 0;
    }
    int started = 0;
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
            return 0;
        }
        started = 1;
    }
    pick_state st;
    SDL_SetAtomicInt(&st.done, 0);
    st.chosen = 0;
    st.out = out;
    st.outlen = outlen;
    SDL_PropertiesID props = SDL_CreateProperties();
    if (props && title) {
        SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_TITLE_STRING, title);
    }
    SDL_ShowFileDialogWithProperties(SDL_FILEDIALOG_OPENFOLDER, pick_done, &st, props);
    // The callback may come from another thread or from the event pump.
    while (!SDL_GetAtomicInt(&st.done)) {
        SDL_PumpEvents();
        SDL_Delay(10);
    }
    if (props) {
        SDL_DestroyProperties(props);
    }
    if (started) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    if (!st.chosen) {
        out[0] = '\0';
    }
    return st.chosen;
}

int kz7_putenv(const char *name, const char *value)
{
    if (!name || !*name || strchr(name, '=')) {
        return -1;
    }
    if (!value || !*value) {
        return unsetenv(name) == 0 ? 0 : -1;
    }
    return setenv(name, value, 1) == 0 ? 0 : -1;
}

int kz7_mkdir(const char *path)
{
    if (!path || !*path) {
        return -1;
    }
    return mkdir(path, 0777) == 0 ? 0 : -1;
}

// Like the Windows full-path function: the working folder in front of a
// relative path, "." and ".." and doubled separators folded away, without
// asking whether the path exists.
char *kz7_fullpath(char *out, const char *path, size_t size)
{
    if (!out || !path || size == 0) {
        return nullptr;
    }
    size_t plen = strlen(path);
    char *cwd = nullptr;
    size_t clen = 0;
    if (path[0] != '/') {
        cwd = getcwd(nullptr, 0);
        if (!cwd) {
            return nullptr;
        }
        clen = strlen(cwd);
    }
    char *joined = static_cast<char *>(malloc(clen + plen + 2));
    if (!joined) {
        free(cwd);
        return nullptr;
    }
    memcpy(joined, cwd ? cwd : "", clen);
    joined[clen] = '/';
    memcpy(joined + clen + 1, path, plen + 1);
    free(cwd);
    // Fold the components into a second buffer: w is its write end.
    char *folded = static_cast<char *>(malloc(clen + plen + 3));
    if (!folded) {
        free(joined);
        return nullptr;
    }
    size_t w = 0;
    folded[w++] = '/';
    const char *r = joined;
    while (*r) {
        while (*r == '/') {
            r++;
        }
        if (!*r) {
            break;
        }
        const char *end = r;
        while (*end && *end != '/') {
            end++;
        }
        size_t n = static_cast<size_t>(end - r);
        if (n == 1 && r[0] == '.') {
            // the same folder
        } else if (n == 2 && r[0] == '.' && r[1] == '.') {
            if (w > 1) {
                w--; // the "/" after the last component
                while (w > 0 && folded[w - 1] != '/') {
                    w--;
                }
            }
        } else {
            memcpy(folded + w, r, n);
            w += n;
            folded[w++] = '/';
        }
        r = end;
    }
    // No trailing "/" except for the root, or when the path ended in one
    // (as on Windows).
    if (w > 1 && !(plen > 0 && path[plen - 1] == '/')) {
        w--;
    }
    folded[w] = '\0';
    free(joined);
    joined = folded;
    char *result = nullptr;
    if (w < size) {
        memcpy(out, joined, w + 1);
        result = out;
    }
    free(joined);
    return result;
}

// The file a write of path goes to: path itself, or, when path is a symbolic link, the file its chain of
// links ends at (which may not exist yet), so that the rename replaces the target and the link stays. A
// chain that does not end (a loop) gives an empty text with errno ELOOP.
static std::string link_target(const char *path)
{
    std::string cur = path;
    for (int hop = 0; hop <= 40; hop++) {
        struct stat st;
        if (lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return cur;
        }
        std::string to(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : PATH_MAX, '\0');
        ssize_t n = readlink(cur.c_str(), &to[0], to.size());
        if (n <= 0 || static_cast<size_t>(n) >= to.size()) {
            return cur;  // changed meanwhile or unreadable: the open and the rename say what is wrong
        }
        to.resize(static_cast<size_t>(n));
        size_t slash = cur.rfind('/');
        if (to[0] != '/' && slash != std::string::npos) {
            to = cur.substr(0, slash + 1) + to;  // relative to the link's own folder
        }
        cur = to;
    }
    errno = ELOOP;
    return std::string();
}

// Replaces to with from in one step (the old file stays until the rename).
static int replace_file(const char *from, const char *to)
{
    return rename(from, to) == 0 ? 0 : -1;
}

// Puts a flushed stream's bytes on the disk before it is renamed over the old file.
static int sync_file(FILE *f)
{
    return fsync(fileno(f)) == 0 ? 0 : -1;
}

// The temporary file of a write of target, created afresh and never through a link: whatever but a folder
// stands at its name (a stale file left by a run stopped between its write and its rename, or a link, which
// the open would follow and the rename would then put in the target's place) goes first; a folder of that
// name is left alone, and the open fails. It takes the target's permissions, so that the replaced file
// keeps them.
static FILE *open_temp(const char *tmp, const char *target)
{
    struct stat st;
    if (lstat(tmp, &st) == 0 && !S_ISDIR(st.st_mode)) {
        unlink(tmp);
    }
    int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        return nullptr;  // errno set
    }
    if (stat(target, &st) == 0 && S_ISREG(st.st_mode)) {
        fchmod(fd, st.st_mode & 07777);
    }
    FILE *f = fdopen(fd, "wb");
    if (!f) {
        int err = errno;
        close(fd);
        unlink(tmp);
        errno = err;
    }
    return f;
}

int kz7_stat(const char *path, kz7_file_status *status)
{
    struct stat st;
    if (!path || !*path || stat(path, &st) != 0) {
        return -1;
    }
    if (status) {
        status->is_dir = S_ISDIR(st.st_mode) ? 1 : 0;
        status->is_file = S_ISREG(st.st_mode) ? 1 : 0;
        status->size = status->is_file ? static_cast<uint64_t>(st.st_size) : 0;
    }
    return 0;
}

struct kz7_dir {
    DIR *d;
};

kz7_dir *kz7_opendir(const char *path)
{
    if (!path || !*path) {
        return nullptr;
    }
    DIR *d = opendir(path);
    if (!d) {
        return nullptr;
    }
    kz7_dir *dir = static_cast<kz7_dir *>(malloc(sizeof(kz7_dir)));
    if (!dir) {
        closedir(d);
        return nullptr;
    }
    dir->d = d;
    return dir;
}

const char *kz7_readdir(kz7_dir *dir)
{
    if (!dir) {
        return nullptr;
    }
    for (;;) {
        struct dirent *e = readdir(dir->d);
        if (!e) {
            return nullptr;
        }
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            return e->d_name;
        }
    }
}

void kz7_closedir(kz7_dir *dir)
{
    if (dir) {
        closedir(dir->d);
        free(dir);
    }
}

#endif

// The fault injected into a coming write (tests), and how many writes pass before it.
static int s_write_fault = KZ7_WRITE_FAULT_NONE;
static int s_write_fault_skip = 0;

void kz7_write_fault(int fault, int skip)
{
    s_write_fault = fault;
    s_write_fault_skip = skip < 0 ? 0 : skip;
}

// The fault for this write, taken once.
static int take_write_fault(void)
{
    if (s_write_fault == KZ7_WRITE_FAULT_NONE) {
        return KZ7_WRITE_FAULT_NONE;
    }
    if (s_write_fault_skip > 0) {
        s_write_fault_skip--;
        return KZ7_WRITE_FAULT_NONE;
    }
    int fault = s_write_fault;
    s_write_fault = KZ7_WRITE_FAULT_NONE;
    return fault;
}

// Writes the bytes and puts them on the disk; 1 when all of them are there. A full-disk fault writes
// half and fails as the system does when the disk fills.
static int write_all(FILE *f, const void *data, size_t len, int fault)
{
    if (fault == KZ7_WRITE_FAULT_FULL) {
        if (len > 1) {
            fwrite(data, 1, len / 2, f);
        }
        fflush(f);
        errno = ENOSPC;
        return 0;
    }
    return (len == 0 || fwrite(data, 1, len, f) == len) && fflush(f) == 0 && sync_file(f) == 0;
}

int kz7_write_file(const char *path, const void *data, size_t len)
{
    if (!path || !*path || (!data && len > 0)) {
        errno = EINVAL;
        return -1;
    }
    int fault = take_write_fault();
    // A kept file that is a link (a career in a synced folder) is written beside its target and renamed
    // there: a plain file renamed over the link would leave the target with the old bytes.
    std::string target = link_target(path);
    if (target.empty()) {
        return -1;  // errno set
    }
    std::string tmp = target + ".tmp";
    FILE *f = open_temp(tmp.c_str(), target.c_str());
    if (!f) {
        return -1;  // errno set
    }
    int ok = write_all(f, data, len, fault);
    int err = errno;
    if (fclose(f) != 0 && ok) {
        ok = 0;
        err = errno;
    }
    if (ok && fault == KZ7_WRITE_FAULT_KILLED) {
        // As a process killed here leaves it: the temporary file written, the old file untouched.
        errno = EINTR;
        return -1;
    }
    if (ok && replace_file(tmp.c_str(), target.c_str()) != 0) {
        ok = 0;
        err = errno;
    }
    if (!ok) {
        remove(tmp.c_str());
        errno = err;
        return -1;
    }
    return 0;
}

// 1 when something exists at path that is not of the kind wanted (a regular file, or a folder).
static int stands_in_way(const char *path, int want_dir)
{
    kz7_file_status st;
    return kz7_stat(path, &st) == 0 && (want_dir ? !st.is_dir : !st.is_file);
}

int kz7_write_blocker(const char *path, char *out, size_t size)
{
    if (!out || size == 0) {
        return 0;
    }
    out[0] = '\0';
    if (!path || !*path) {
        return 0;
    }
    std::string target = link_target(path);
    if (target.empty()) {
        return 0;
    }
    std::string tmp = target + ".tmp";
    std::string found;
    if (stands_in_way(target.c_str(), 0)) {
        found = target;
    } else if (stands_in_way(tmp.c_str(), 0)) {
        found = tmp;
    } else {
        // A file where one of the folders of the path should be: the first such prefix.
        for (size_t i = 1; i < target.size() && found.empty(); i++) {
            if (target[i] == '/' || target[i] == '\\') {
                std::string prefix = target.substr(0, i);
                if (prefix.back() != ':' && stands_in_way(prefix.c_str(), 1)) {
                    found = prefix;
                }
            }
        }
    }
    if (found.empty() || found.size() >= size) {
        return 0;
    }
    memcpy(out, found.c_str(), found.size() + 1);
    return 1;
}

int kz7_is_dir(const char *path)
{
    kz7_file_status st;
    return kz7_stat(path, &st) == 0 && st.is_dir;
}

int kz7_is_file(const char *path)
{
    kz7_file_status st;
    return kz7_stat(path, &st) == 0 && st.is_file;
}

int kz7_config_home(char *out, size_t size)
{
    if (!out || size == 0) {
        return -1;
    }
    out[0] = '\0';
#if defined(__linux__)
    const char *xdg = getenv("XDG_CONFIG_HOME");
    const char *home = getenv("HOME");
    int n = -1;
    if (xdg && *xdg) {
        n = snprintf(out, size, "%s", xdg);
    } else if (home && *home) {
        n = snprintf(out, size, "%s/.config", home);
    } else {
        return 0;
    }
    if (n < 0 || static_cast<size_t>(n) >= size) {
        out[0] = '\0';
        return -1;
    }
    return 1;
#else
    return 0;
#endif
}

// The system's temporary folder (both sides).
int kz7_temp_dir(char *out, size_t size)
{
    if (!out || size == 0) {
        return -1;
    }
    out[0] = '\0';
#ifdef _WIN32
    char buf[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof buf, buf);
    if (n == 0 || n > MAX_PATH) {
        return -1;
    }
    while (n > 1 && (buf[n - 1] == '\\' || buf[n - 1] == '/')) {
        buf[--n] = '\0';
    }
    const char *dir = buf;
#else
    const char *env = getenv("TMPDIR");
    const char *dir = env && *env ? env : "/tmp";
#endif
    int n2 = snprintf(out, size, "%s", dir);
    if (n2 < 0 || static_cast<size_t>(n2) >= size) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

// Whole-file reads (both sides).
int kz7_read_file(const char *path, uint64_t max_size, uint8_t **data, size_t *size)
{
    if (data) {
        *data = nullptr;
    }
    if (size) {
        *size = 0;
    }
    kz7_file_status st;
    if (!data || !size || kz7_stat(path, &st) != 0 || !st.is_file) {
        return KZ7_READ_MISSING;
    }
    if (st.size > max_size || st.size >= SIZE_MAX) {
        return KZ7_READ_TOO_LARGE;
    }
    FILE *f = fopen(path, "rb");
    if (!f) {
        return KZ7_READ_MISSING;
    }
    size_t n = static_cast<size_t>(st.size);
    uint8_t *buf = static_cast<uint8_t *>(malloc(n > 0 ? n : 1));
    // One byte more than the size said shows a file that grew meanwhile.
    if (!buf || fread(buf, 1, n, f) != n || fgetc(f) != EOF) {
        free(buf);
        fclose(f);
        return KZ7_READ_FAILED;
    }
    fclose(f);
    *data = buf;
    *size = n;
    return 0;
}

int kz7_fseek64(FILE *f, uint64_t offset)
{
    if (!f || offset > static_cast<uint64_t>(INT64_MAX)) {
        return -1;
    }
#ifdef _WIN32
    return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0 ? 0 : -1;
#else
    static_assert(sizeof(off_t) >= 8, "64-bit file offsets");
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 ? 0 : -1;
#endif
}

static int ascii_lower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

int kz7_stricmp(const char *a, const char *b)
{
    const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
    for (;; x++, y++) {
        int d = ascii_lower(*x) - ascii_lower(*y);
        if (d != 0 || *x == 0) {
            return d;
        }
    }
}

int kz7_memicmp(const void *a, const void *b, size_t n)
{
    const unsigned char *x = static_cast<const unsigned char *>(a);
    const unsigned char *y = static_cast<const unsigned char *>(b);
    for (size_t i = 0; i < n; i++) {
        int d = ascii_lower(x[i]) - ascii_lower(y[i]);
        if (d != 0) {
            return d;
        }
    }
    return 0;
}
