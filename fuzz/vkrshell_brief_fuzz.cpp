// Fuzzes the briefing text: the input is the text of an ORDR chunk. It is expanded, laid out into pages at
// two widths in the kit's font, and every line is cut into its drawn runs; lines and runs must stay within
// their records.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_common.h"
#include "kit_shellfont.h"
#include "vkrshell_internal.h"

static void check(const gp_page_set *set)
{
    if (set->lines < 0 || set->lines > GP_LINES || set->pages < 0 || set->pages > 64) {
        abort();
    }
    gp_run runs[8];
    for (int i = 0; i < set->lines; i++) {
        if (strnlen(set->line[i].text, GP_LINE_CHARS) >= GP_LINE_CHARS) {
            abort();
        }
        int n = gp_line_runs(set->font, set->line[i].x, set->line[i].text, runs, 8);
        for (int k = 0; k < n && k < 8; k++) {
            if (strnlen(runs[k].text, GP_RUN_TEXT) >= GP_RUN_TEXT) {
                abort();
            }
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::vector<uint8_t> font = kit_shell_font_bytes(kit_shell_font_standard());
    g_gfont[33].data = font.data();
    g_gfont[33].len = static_cast<int>(font.size());
    g_cur = size > 0 ? data[0] % 21 - 1 : -1;
    fuzz_exact text(data, size);
    char *expanded = gp_expand(text.data, text.size, "caller");
    if (!expanded) {
        return 0;
    }
    static std::unique_ptr<gp_page_set> set = std::make_unique<gp_page_set>();
    gp_layout(set.get(), 33, expanded, 85, 27, 469, 403, 64);
    check(set.get());
    gp_layout(set.get(), 33, expanded, 0, 0, 5, 30, 64);
    check(set.get());
    free(expanded);
    return 0;
}

static void seeds(fuzz_seed_list &out)
{
    const char *texts[] = {
        "\\CBriefing\\N\\NWelcome, \\R1 \\Q. Your honour is \\H.\\N\\TObjective:\\T\\G200 hold\\S page two",
        "\\A12\\B5\\G1\\Zlong-words-go-on-and-on-without-a-blank-anywhere-at-all",
        "\\R5\\r2\\h\\q\\",
    };
    int i = 0;
    for (const char *t : texts) {
        out.push_back({"text" + std::to_string(i++) + ".txt", std::vector<uint8_t>(t, t + strlen(t))});
    }
}

FUZZ_SEEDS(seeds)
