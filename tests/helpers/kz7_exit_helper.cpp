// kz7_exit_helper -- a child program for the process tests.
//   kz7_exit_helper CODE                 exits with CODE
//   kz7_exit_helper CODE args FILE ARG.. writes each ARG and a line feed to FILE, exits with CODE
//   kz7_exit_helper CODE env NAME VALUE  exits with CODE when NAME holds VALUE, else 99
//   kz7_exit_helper CODE fd N            exits with CODE when descriptor N is closed, else 98
//   kz7_exit_helper CODE environ FILE ARG.. writes each ARG and a line feed to FILE, a line "--", then
//                                        every variable of its environment in its order, exits with CODE
//   kz7_exit_helper CODE copy FROM TO..   copies each file FROM to TO (pairs), exits with CODE
//   kz7_exit_helper CODE system LINE     runs LINE through kz7_system (as the shell starts the simulator)
//                                        and exits with its result
//   kz7_exit_helper CODE hold FILE SECS  holds FILE locked, writes its process id into FILE.held, then
//                                        sleeps SECS seconds and exits with CODE
#include "wincompat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
extern char **environ;
#endif

// Locks path for this process's lifetime (the system drops the lock when the
// process ends, however it ends); false when that fails.
static bool hold_locked(const char *path)
{
#ifdef _WIN32
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h != INVALID_HANDLE_VALUE;
#else
    int fd = open(path, O_RDWR | O_CREAT, 0644);
    struct flock lk = {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    return fd >= 0 && fcntl(fd, F_SETLK, &lk) == 0;
#endif
}

static long own_pid()
{
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(getpid());
#endif
}

static void sleep_seconds(int s)
{
#ifdef _WIN32
    Sleep(static_cast<DWORD>(s) * 1000);
#else
    sleep(static_cast<unsigned>(s));
#endif
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        return 97;
    }
    int code = atoi(argv[1]);
    if (argc >= 4 && strcmp(argv[2], "args") == 0) {
        FILE *f = fopen(argv[3], "wb");
        if (!f) {
            return 96;
        }
        for (int i = 4; i < argc; i++) {
            fprintf(f, "%s\n", argv[i]);
        }
        fclose(f);
    } else if (argc >= 4 && strcmp(argv[2], "environ") == 0) {
        FILE *f = fopen(argv[3], "wb");
        if (!f) {
            return 96;
        }
        for (int i = 4; i < argc; i++) {
            fprintf(f, "%s\n", argv[i]);
        }
        fprintf(f, "--\n");
        for (char **e = environ; *e; e++) {
            fprintf(f, "%s\n", *e);
        }
        fclose(f);
    } else if (argc >= 5 && strcmp(argv[2], "copy") == 0) {
        for (int i = 3; i + 1 < argc; i += 2) {
            FILE *in = fopen(argv[i], "rb");
            FILE *out = in ? fopen(argv[i + 1], "wb") : nullptr;
            if (!out) {
                if (in) {
                    fclose(in);
                }
                return 96;
            }
            char buf[4096];
            size_t n = 0;
            while ((n = fread(buf, 1, sizeof buf, in)) > 0) {
                fwrite(buf, 1, n, out);
            }
            fclose(in);
            fclose(out);
        }
    } else if (argc == 5 && strcmp(argv[2], "env") == 0) {
        const char *v = getenv(argv[3]);
        if (!v || strcmp(v, argv[4]) != 0) {
            return 99;
        }
    } else if (argc == 4 && strcmp(argv[2], "system") == 0) {
        return kz7_system(argv[3]);
    } else if (argc == 5 && strcmp(argv[2], "hold") == 0) {
        if (!hold_locked(argv[3])) {
            return 95;
        }
        std::string held = std::string(argv[3]) + ".held";
        std::string tmp = held + ".tmp";
        FILE *f = fopen(tmp.c_str(), "wb");
        if (!f) {
            return 94;
        }
        fprintf(f, "%ld\n", own_pid());
        fclose(f);
        // Appears whole, so that the test never reads half a number.
        if (rename(tmp.c_str(), held.c_str()) != 0) {
            return 94;
        }
        sleep_seconds(atoi(argv[4]));
    } else if (argc == 4 && strcmp(argv[2], "fd") == 0) {
#ifndef _WIN32
        if (fcntl(atoi(argv[3]), F_GETFD) != -1) {
            return 98;
        }
#endif
    }
    return code;
}
