// Fuzzes the settings-file reader: the input is a settings file, loaded, saved and loaded again. The
// second save must write the same bytes as the first: what was read once reads and writes steadily.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "kit_fs.h"
#include "portcfg.h"

// The settings file's path: KZ7_CONFIG set to a file in the temporary folder.
static const std::string &config_path()
{
    static std::string path;
    if (path.empty()) {
        path = fuzz_tmpdir() + "/vkrport.cfg";
        setenv("KZ7_CONFIG", path.c_str(), 1);
    }
    return path;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &path = config_path();
    if (fuzz_write_tmp("vkrport.cfg", data, size).empty()) {
        return 0;
    }
    static portcfg_settings s;
    if (portcfg_load(nullptr, &s) != 0 || portcfg_save(nullptr, &s) != 0) {
        abort(); // the file is there and its folder writable
    }
    std::vector<uint8_t> first = kit_read_file(path);
    if (portcfg_load(nullptr, &s) != 0 || portcfg_save(nullptr, &s) != 0) {
        abort();
    }
    if (kit_read_file(path) != first) {
        abort(); // saved settings read back to the same settings
    }
    return 0;
}

static std::vector<uint8_t> saved(const portcfg_settings &s)
{
    config_path();
    if (portcfg_save(nullptr, &s) != 0) {
        return {};
    }
    return kit_read_file(config_path());
}

static std::vector<uint8_t> text(const std::string &s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

static void seeds(fuzz_seed_list &out)
{
    static portcfg_settings s;
    portcfg_defaults(&s);
    out.push_back({"defaults.cfg", saved(s)});
    snprintf(s.install, sizeof s.install, "/games/VKR-game/install");
    snprintf(s.cd, sizeof s.cd, "/games/VKR-game/cd.iso");
    snprintf(s.music, sizeof s.music, "/games/VKR-game/music");
    snprintf(s.quorvane, sizeof s.quorvane, "C:\\Games\\Quorvane");
    s.display = 2;
    s.width = 1280;
    s.height = 960;
    s.aa = 4;
    s.render_w = 640;
    s.render_h = 480;
    s.speed = 1.25f;
    s.gpu = 2;
    s.video_filter = PORTCFG_VID_COUNT - 1;
    s.video_fit = 1;
    portcfg_vkr_set_look(&s, 2);
    out.push_back({"paths.cfg", saved(s)});
    snprintf(s.game, sizeof s.game, "D:/VKR-game");
    portcfg_vkr_set_look(&s, 0);
    s.display = 1;
    out.push_back({"game.cfg", saved(s)});
    out.push_back({"hand.cfg", text("# by hand\r\nresolution=99999999999x3\naa=7\nrender=320x200\nspeed=nan\n"
                                    "renderer=enhanced\ngpu=d3d12\nvideos=none\nunknown=1\n=\nkey\n"
                                    "game=" +
                                    std::string(1100, 'g') + "\nspeed=0.5\n")});
}

FUZZ_SEEDS(seeds)
