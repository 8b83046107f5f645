// Fuzzes the cockpit configuration's readers: the input is a CPC file, and the same bytes are read as a
// keyboard driver. Every binding that loads is described and the configuration turned into a control map,
// which must stay inside its buffer and terminated; a map that is taken holds its header and trailer.
#include <cstdlib>
#include <cstring>
#include <string>

#include "cockpitcfg.h"
#include "fuzz_common.h"
#include "kit_fs.h"
#include "kit_pelux.h"

static const cc_device_list &devices()
{
    static cc_device_list list;
    static bool made = false;
    if (!made) {
        std::string pelux = fuzz_tmpdir() + "/PELUX";
        kit_pelux(pelux, {"KEYBOARD.DLL", "mouse.dll", "fltstck.dll", "avenger.dll"});
        cc_drivers_load(&list, pelux.c_str(), 1);
        made = true;
    }
    return list;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const cc_device_list &list = devices();
    fuzz_exact bytes(data, size);
    cc_device kb;
    memset(&kb, 0, sizeof kb);
    int keys = cc_keyboard_keys(&kb, bytes.data, bytes.size);
    if (keys < 0 || keys > CC_MAX_BUTTONS ||
        (keys && strnlen(kb.buttons[keys - 1].label, CC_LABEL_SIZE) == CC_LABEL_SIZE)) {
        abort();
    }

    std::string path = fuzz_write_tmp("CONFIG00.CPC", data, size);
    cc_config config;
    if (path.empty() || cc_load(&config, path.c_str(), &list) != 0) {
        return 0;
    }
    if (strnlen(config.name, CC_NAME_SIZE) == CC_NAME_SIZE) {
        abort();
    }
    for (const auto &page : config.pages) {
        for (const cc_binding &b : page) {
            if (b.device < -1 || b.device >= list.count) {
                abort(); // a loaded binding names a device of the list or none
            }
            char text[96];
            cc_describe(&b, &list, text, sizeof text);
            if (strnlen(text, sizeof text) == sizeof text) {
                abort();
            }
        }
    }
    static char map[65536 + 1];
    map[65536] = 0x5A;
    size_t n = cc_generate(&config, &list, map, 65536);
    if (map[65536] != 0x5A || n >= 65536 || map[n] != 0 ||
        (n && strncmp(map, "# kz7shell CockPit Config generated map file\r\n", 46) != 0)) {
        abort();
    }
    int selection[CC_MAX_DEVICES];
    cc_select_from(&config, &list, selection);
    return 0;
}

static void seeds(fuzz_seed_list &out)
{
    const cc_device_list &list = devices();
    cc_config c;
    memset(&c, 0, sizeof c);
    strcpy(c.name, "seed");
    cc_clear(&c);
    c.pages[0][0] = {CC_KIND_PAIR, 1, static_cast<int32_t>(CC_MOD_SHIFT | CC_MOD_INVERT), 0, 43, 43};
    c.pages[0][6] = {CC_KIND_AXIS, 2, 0, 0, 1, -1};
    c.pages[1][17] = {CC_KIND_BUTTON, 3, static_cast<int32_t>(CC_MOD_CTRL), 0, 0, -1};
    c.pages[3][36] = {CC_KIND_BUTTON, 4, 0, 0, 16, -1};
    std::string path = fuzz_tmpdir() + "/seed.cpc";
    cc_save(&c, path.c_str(), &list);
    out.push_back({"bindings.cpc", kit_read_file(path)});
    out.push_back({"keyboard.dll", kit_keyboard_dll(kit_keyboard_standard_keys())});
}

FUZZ_SEEDS(seeds)
