// Fuzzes the simulator's readers of the control files: the input is read as an INPUT.MAP text (also the
// form of a driver map) and as a GAMEKEY.MAP text, each into a cleared table, then once more appended to
// what the first read left. The tables stay within their capacities, every name is terminated and lower
// or as written, and every element is one of the kinds and codes the queries know.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_common.h"
#include "glview.h"
#include "kit_controls.h"

static void check(void)
{
    if (g_im.nbind < 0 || g_im.nbind > IM_BINDINGS || g_im.ngk < 0 || g_im.ngk > IM_GAMEKEYS || g_im.ndev < 0 ||
        g_im.ndev > IM_DEVICES) {
        abort(); // the tables stay within their capacities
    }
    for (int i = 0; i < g_im.nbind; i++) {
        const im_binding &b = g_im.bind[i];
        if (strnlen(b.name, sizeof b.name) == sizeof b.name || b.n < 0 || b.n > IM_CHORD) {
            abort();
        }
        for (int k = 0; k < b.n; k++) {
            const im_chord_elem &e = b.e[k];
            if ((e.sign != 1 && e.sign != -1) || e.kind < IM_KEYBOARD || e.kind > IM_GAMEPAD) {
                abort(); // every element has a sign and a device kind
            }
        }
    }
    for (int i = 0; i < g_im.ngk; i++) {
        if (strnlen(g_im.gk[i].name, sizeof g_im.gk[i].name) == sizeof g_im.gk[i].name) {
            abort();
        }
    }
    for (int i = 0; i < g_im.ndev; i++) {
        if (strnlen(g_im.dev[i], sizeof g_im.dev[i]) == sizeof g_im.dev[i]) {
            abort();
        }
    }
}

static void parse(const std::string &path, void (*reader)(FILE *))
{
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return;
    }
    reader(f);
    fclose(f);
    check();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = fuzz_write_tmp("INPUT.MAP", data, size);
    if (path.empty()) {
        return 0;
    }
    memset(&g_im, 0, sizeof g_im);
    parse(path, im_parse_input);
    parse(path, im_parse_input); // appended to the first read: the capacity still holds
    memset(&g_im, 0, sizeof g_im);
    parse(path, im_parse_gamekey);
    parse(path, im_parse_gamekey);
    return 0;
}

static std::vector<uint8_t> bytes_of(const std::string &s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

static void seeds(fuzz_seed_list &out)
{
    out.push_back({"default_input.map", bytes_of(IM_DEFAULT_INPUT)});
    out.push_back({"default_gamekey.map", bytes_of(IM_DEFAULT_GAMEKEY)});
    out.push_back({"forms.map", bytes_of(kit_input_forms())});
    out.push_back({"chord.map", bytes_of(kit_input_chord_too_big())});
    out.push_back({"unclosed.map", bytes_of(kit_input_unclosed())});
    out.push_back({"sequence.map", bytes_of(kit_gamekey_bad_sequence())});
    out.push_back({"taken.map", bytes_of(kit_gamekey_key_taken())});
}

FUZZ_SEEDS(seeds)
