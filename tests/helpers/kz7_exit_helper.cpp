// kz7_exit_helper -- a child program for the process tests.
//   kz7_exit_helper CODE                 exits with CODE
//   kz7_exit_helper CODE args FILE ARG.. writes each ARG and a line feed to FILE, exits with CODE
//   kz7_exit_helper CODE env NAME VALUE  exits with CODE when NAME holds VALUE, else 99
//   kz7_exit_helper CODE fd N            exits with CODE when descriptor N is closed, else 98
//   kz7_exit_helper CODE environ FILE ARG.. writes each ARG and a line feed to FILE, a line "--", then
//                                        every variable of its environment in its order, exits with CODE
//   kz7_exit_helper CODE copy FROM TO..   copies each file FROM to TO (pairs), exits with CODE
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
extern char **environ;
#endif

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
    } else if (argc == 4 && strcmp(argv[2], "fd") == 0) {
#ifndef _WIN32
        if (fcntl(atoi(argv[3]), F_GETFD) != -1) {
            return 98;
        }
#endif
    }
    return code;
}
