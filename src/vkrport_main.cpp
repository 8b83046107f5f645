// vkrport -- program entry: "--sim" runs the mission simulator; otherwise (until the shell takes over) it finds
// the game folder and reports it.
#include "glview.h"
#include "portcfg.h"
#include "wincompat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char k_no_folder[] =
    "Cinderfall: no game folder found.\n"
    "Run:  vkr <folder>\n"
    "where <folder> is the VKR-game folder (cd/ = a copy of the Cinderfall disc, install/, music/). "
    "See FOLDER_SETUP.md.\n";

static int is_headless(void)
{
    const char *driver = getenv("SDL_VIDEODRIVER");
    return driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0);
}

// Forgets every remembered path: a new game folder brings its own install
// folder, disc, music, Quorvane folder and archives, never the old game's.
static void clear_paths(portcfg_settings *s)
{
    s->game[0] = '\0';
    s->install[0] = '\0';
    s->cd[0] = '\0';
    s->music[0] = '\0';
    s->models[0] = '\0';
    s->textures[0] = '\0';
    s->quorvane[0] = '\0';
}

static void show(const char *tag, const char *value)
{
    printf("vkr: %s=%s\n", tag, value);
}

int main(int argc, char **argv)
{
    portcfg_set_app("vkrport", "vkrport.cfg", "VKR-game", "VKR");
    // The simulator gets the argument list that starts at "--sim".
    if (argc > 1 && strcmp(argv[1], "--sim") == 0) {
        return glview_main(argc - 1, argv + 1);
    }
    static portcfg_settings s;
    portcfg_load(nullptr, &s);

    // The executable's folder with its trailing separator.
    char exe[PORTCFG_PATH];
    char base[PORTCFG_PATH];
    const char *base_arg = nullptr;
    size_t n = kz7_exe_path(exe, sizeof(exe));
    if (n > 0 && n < sizeof(exe)) {
        const char *slash = nullptr;
        for (const char *p = exe; *p; p++) {
            if (*p == '/' || *p == '\\') {
                slash = p;
            }
        }
        if (slash) {
            size_t len = static_cast<size_t>(slash - exe) + 1;
            memcpy(base, exe, len);
            base[len] = '\0';
            base_arg = base;
        }
    }

    const char *explicit_dir = argc > 1 ? argv[1] : nullptr;
    if (explicit_dir) {
        clear_paths(&s);
    } else if (s.game[0] && !portcfg_is_game_dir(s.game)) {
        fprintf(stderr, "Cinderfall: the remembered game folder %s is gone\n", s.game);
        clear_paths(&s);
    }
    int rc = portcfg_resolve(&s, base_arg, explicit_dir);
    if (rc != 0 && !is_headless()) {
        // One look through the folder picker where there is a display.
        char picked[PORTCFG_PATH];
        char game[PORTCFG_PATH];
        if (kz7_pick_folder("Select your Cinderfall game folder (VKR-game)", picked, sizeof(picked))) {
            if (portcfg_game_in(picked, game, sizeof(game))) {
                clear_paths(&s);
                memcpy(s.game, game, sizeof(s.game));
                rc = portcfg_resolve(&s, base_arg, nullptr);
            } else {
                fprintf(stderr, "Cinderfall: %s is not a game folder\n", picked);
            }
        }
    }
    if (rc != 0) {
        fputs(k_no_folder, stderr);
        return 2;
    }
    show("game", s.game);
    show("install", s.install);
    show("cd", s.cd);
    show("music", s.music);
    show("quorvane", s.quorvane);
    show("models", s.models);
    show("textures", s.textures);
    return 0;
}
