// Tests of the briefing text: the ORDR text of BWD records with its markup, the layout into pages with its
// escapes, page ends and long words, and the runs a laid-out line is drawn in.
#include "vkrshell_internal.h"

#include "datapath.h"
#include "kit_bwd.h"
#include "kit_fs.h"
#include "kit_prj.h"
#include "kit_shellfont.h"
#include "kit_smk.h"
#include "vkrshell_fixture.h"

#include <SDL3/SDL_keycode.h>
#include <gtest/gtest.h>

#include <climits>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

// The kit's standard font as row 33: glyphs of width 3 + c % 3 ('x' 3, 'a' 4, 'b' 5), a blank of 3, height 10,
// so lines are 12 pixels apart.
struct kit_font_row {
    std::vector<uint8_t> bytes = kit_shell_font_bytes(kit_shell_font_standard());
    kit_font_row()
    {
        g_gfont[33].data = bytes.data();
        g_gfont[33].len = static_cast<int>(bytes.size());
    }
    ~kit_font_row()
    {
        g_gfont[33].data = nullptr;
        g_gfont[33].len = 0;
    }
};

std::string expand(const std::string &src, const char *caller = "")
{
    char *out = gp_expand(reinterpret_cast<const uint8_t *>(src.data()), src.size(), caller);
    EXPECT_NE(out, nullptr) << "expected an expansion";
    std::string s = out ? out : "";
    free(out);
    return s;
}

void rank_table()
{
    std::vector<vkr_table> tables(1);
    snprintf(tables[0].name, sizeof tables[0].name, "GP_RANK");
    tables[0].cols = 1;
    for (int r = 0; r < 12; r++) {
        tables[0].fields.push_back("rank" + std::to_string(r));
    }
    tables[0].rows = 12;
    vkr_tables_set(tables);
}

struct laid_out {
    std::unique_ptr<gp_page_set> set = std::make_unique<gp_page_set>();
    int pages = 0;

    std::vector<std::string> page(int p) const
    {
        std::vector<std::string> lines;
        for (int i = 0; i < set->lines; i++) {
            if (set->line[i].page == p) {
                lines.push_back(set->line[i].text);
            }
        }
        return lines;
    }
};

// Lays text out at x 20, top 10 in row 33.
laid_out layout(const std::string &text, int width, int height, int max_pages = 64)
{
    laid_out l;
    l.pages = gp_layout(l.set.get(), 33, text.c_str(), 20, 10, width, height, max_pages);
    return l;
}

} // namespace

TEST(BriefText, Markup)
{
    rank_table();
    g_pil[4].in_use = 1;
    g_pil[4].rank = 6;
    g_pil[4].honour = 1234;
    g_pil[5].in_use = 1;
    g_pil[5].rank = 1;
    g_pil[6].rank = 3;  // a record not in use is no pilot
    g_pil[7].in_use = 1;
    g_pil[7].rank = INT_MAX; // a damaged career record
    g_pil[8].in_use = 1;
    g_pil[8].rank = INT_MIN;
    struct row {
        int pilot;
        std::string src, out;
    } rows[] = {
        {4, "\\R2", "rank7"},           // 6 + 2 passes 7: row 7
        {5, "\\R2", "rank3"},           // 1 + 2
        {4, "\\R0", "rank6"},           // the pilot's own rank
        {4, "\\R1", "rank7"},
        {5, "x\\r1y", "xrank2y"},       // lower case too
        {4, "\\R5!", "5!"},             // any other character: nothing, and it stays
        {4, "end\\R", "end"},           // at the end of the text
        {4, "\\H and \\h", "1234 and 1234"},
        {-1, "\\H", "0"},               // no pilot: honour 0
        {-1, "\\R2", "rank2"},          // no pilot: the digit's row
        {6, "\\R2", "rank2"},
        {4, "to \\Q, \\q.", "to Sam, Sam."},
        {4, "\\N\\Z\\s\\G100\\\\", "\\N\\Z\\s\\G100\\\\"},  // everything else unchanged
        {4, "\\", "\\"},
        {7, "\\R2", "rank7"},           // far past 7 without wrapping round
        {7, "\\R0", "rank11"},          // the last title
        {8, "\\R2", "rank0"},           // far below 0: the first
    };
    for (const row &r : rows) {
        g_cur = r.pilot;
        EXPECT_EQ(expand(r.src, "Sam"), r.out) << "pilot " << r.pilot << ", text \"" << r.src << "\"";
    }
    g_cur = -1;
    g_pil[4] = g_pil[5] = g_pil[6] = g_pil[7] = g_pil[8] = pilot_record{};
    vkr_tables_set({});
}

TEST(BriefText, ExpansionIsBounded)
{
    // 100 caller texts of 300 characters would grow 12 bytes of source by 30,000: writing stops at the end
    // of source + 4,096 bytes, and scanning once fewer than 256 are left.
    std::string src;
    for (int i = 0; i < 100; i++) {
        src += "\\Q";
    }
    std::string caller(300, 'c');
    std::string out = expand(src, caller.c_str());
    EXPECT_LT(out.size(), src.size() + 4096) << "within the buffer";
    EXPECT_GE(out.size(), src.size() + 4096 - 256 - 300) << "filled until fewer than 256 bytes were left";
    EXPECT_EQ(out.find_first_not_of('c'), std::string::npos) << "only whole expansions of the caller text";
}

TEST(BriefText, OrdrChunkOfARecord)
{
    std::string root = kit_tmpdir();
    kit_bwd with_text;
    with_text.chunk("SUPS", std::vector<uint8_t>{'x'}).chunk("ORDR", kit_bwd_ordr("Hello \\Q."));
    kit_bwd empty_text;
    empty_text.chunk("ORDR", std::vector<uint8_t>{});
    kit_bwd no_text;
    no_text.chunk("SUPS", std::vector<uint8_t>{'x'});
    kit_prj_archive a;
    a.types.push_back({"BWD",
                       {kit_prj_rec(1, "TR01BRF1", with_text.file(), ".BWD"),
                        kit_prj_rec(2, "TR02BRF1", empty_text.file(), ".BWD"),
                        kit_prj_rec(3, "TR03BRF1", no_text.file(), ".BWD")}});
    ASSERT_TRUE(kit_prj_write(root + "/install/KZ7.PRJ", a)) << "fixture archive";
    snprintf(g_dir, sizeof g_dir, "%s/install", root.c_str());
    dp_clear_roots();
    char *text = vkr_bwd_text("tr01brf1", "pilot");
    ASSERT_NE(text, nullptr) << "the record's text, found in the install folder by an upper-cased name";
    EXPECT_STREQ(text, "Hello pilot.") << "the chunk without its last byte, expanded";
    free(text);
    EXPECT_EQ(vkr_bwd_text("TR02BRF1", ""), nullptr) << "an empty ORDR chunk";
    EXPECT_EQ(vkr_bwd_text("TR03BRF1", ""), nullptr) << "no ORDR chunk";
    EXPECT_EQ(vkr_bwd_text("TR04BRF1", ""), nullptr) << "no record";
    g_dir[0] = '\0';
    EXPECT_EQ(vkr_bwd_text("TR01BRF1", ""), nullptr) << "no archive";
    kit_rmtree(root);
}

TEST(BriefLayout, WordsLinesAndPages)
{
    kit_font_row font;
    // "xxx " is 12 pixels: three words fit a width of 40.
    std::string text;
    for (int i = 0; i < 14; i++) {
        text += "xxx" + std::to_string(i % 10) + " ";
    }
    // "xxxN " is 3 x 3 + the digit + 3; three lines fit a height of 24 (y 10, 22, 34).
    laid_out one = layout("xxx xxx xxx xxx", 40, 24);
    EXPECT_EQ(one.pages, 1) << "a one-page briefing";
    ASSERT_EQ(one.page(0).size(), 2u) << "two lines";
    EXPECT_EQ(one.page(0)[0], "xxx xxx xxx ") << "three words, their blanks with them";
    EXPECT_EQ(one.page(0)[1], "xxx") << "the last line stored at the end";
    EXPECT_EQ(one.set->line[0].x, 20) << "x";
    EXPECT_EQ(one.set->line[0].y, 10) << "the first line at the top";
    EXPECT_EQ(one.set->line[1].y, 22) << "then one line height lower";

    laid_out two = layout("a b c d e f g h i j k l m n o p q r s t u", 40, 24);
    EXPECT_EQ(two.pages, 2) << "a page-foot break";
    EXPECT_EQ(two.page(0).size(), 3u) << "three lines on the first page";
    ASSERT_FALSE(two.page(1).empty()) << "the rest on the second";
    EXPECT_EQ(two.set->line[3].y, 10) << "the second page starts at the top";
    std::string all;
    for (int p = 0; p < 2; p++) {
        for (const std::string &l : two.page(p)) {
            all += l;
        }
    }
    EXPECT_EQ(all, "a b c d e f g h i j k l m n o p q r s t u") << "no word lost or repeated at the page end";

    laid_out cut = layout(text + text + text, 40, 24, 2);
    EXPECT_EQ(cut.pages, 2) << "text beyond the page limit is cut";
}

TEST(BriefLayout, Escapes)
{
    kit_font_row font;
    struct row {
        std::string text;
        std::vector<std::string> lines;  // of page 0
        int pages;
    } rows[] = {
        {"one\\Ntwo", {"one", "two"}, 1},
        {"one\\N\\Ntwo", {"one", "two"}, 1},  // an empty line between: no record, y moves on
        {"one \\Stwo", {"one "}, 2},          // a new page although the page has room, the words before kept
        {"\\Ta", {"\\ta"}, 1},                // a pending tab before the word
        {"\\T\\Ta", {"\\t\\ta"}, 1},
        {"\\A12xy", {"xy"}, 1},               // dropped with its digits
        {"\\G100abc", {"\\g100abc"}, 1},
        {"ab\\B7c", {"ab\\b007c"}, 1},
        {"\\G1", {"\\g001"}, 1},              // digits stop at the end of the text
        {"a\\qb", {"a\\qb"}, 1},              // any other backslash is a character of the word
        {"\\", {"\\"}, 1},
    };
    for (const row &r : rows) {
        laid_out l = layout(r.text, 400, 100);
        EXPECT_EQ(l.page(0), r.lines) << "text \"" << r.text << "\"";
        EXPECT_EQ(l.pages, r.pages) << "pages of \"" << r.text << "\"";
    }
    // A pen move's value is taken off the line width for the fit test, for "\G" as for "\B": "xxx xxx " is
    // 24 pixels, less 20 leaves room in 40 for "xxx xxx" (21 pixels) on the same line.
    struct fit {
        std::string text;
        std::vector<std::string> lines;
    } fits[] = {
        {"xxx xxx \\G20xxx xxx", {"xxx xxx \\g020xxx xxx"}},
        {"xxx xxx \\B20xxx xxx", {"xxx xxx \\b020xxx xxx"}},
        {"xxx xxx \\G2xxx xxx", {"xxx xxx \\g002xxx ", "xxx"}}, // 22 + 12 + 9 > 40
    };
    for (const fit &f : fits) {
        EXPECT_EQ(layout(f.text, 40, 100).page(0), f.lines) << "text \"" << f.text << "\"";
    }
    laid_out l = layout("one\\N\\Ntwo", 400, 100);
    ASSERT_EQ(l.set->lines, 2) << "two lines";
    EXPECT_EQ(l.set->line[1].y, 34) << "two line heights below the first";
    // "\N\N" at the foot of a page: the text goes on at the top of the next page.
    l = layout("a\\Nb\\Nc\\N\\Nd", 400, 24);
    ASSERT_EQ(l.pages, 2) << "two pages";
    ASSERT_EQ(l.page(1).size(), 1u) << "one line on the second page";
    EXPECT_EQ(l.page(1)[0], "d") << "the next word";
    EXPECT_EQ(l.set->line[l.set->lines - 1].y, 10) << "at the top";
    // Centring: (400 - width of "xxx") / 2 / width of a blank = (400 - 9) / 2 / 3 = 65 blanks.
    l = layout("\\Cxxx\\Nyyy", 400, 100);
    ASSERT_EQ(l.set->lines, 2) << "two lines";
    EXPECT_EQ(std::string(l.set->line[0].text), std::string(65, ' ') + "xxx") << "a centred line";
    EXPECT_EQ(std::string(l.set->line[1].text), "yyy") << "the mark lasts one line";
}

// The shell's own texts (the score listing, the rank text) put into the layout's markup: line ends and tabs
// as characters become "\N" and "\T", the listing's lower-case centre mark and pen moves their upper-case
// escapes; anything else, other backslashes too, is kept.
TEST(BriefLayout, ShellTextMarkup)
{
    struct row {
        std::string text, markup;
    } rows[] = {
        {"a\nb\n", "a\\Nb\\N"},
        {"\n\ncentre", "\\N\\Ncentre"},
        {"x\t\ty", "x\\T\\Ty"},
        {"\\cMid\n", "\\CMid\\N"},
        {"L\\g350\\b0245000\n", "L\\G350\\B0245000\\N"},
        {"a\\qb \\N \\", "a\\qb \\N \\"},
        {"", ""},
    };
    for (const row &r : rows) {
        EXPECT_EQ(gp_markup(r.text), r.markup) << "text \"" << r.text << "\"";
    }
    // The markup lays out as the text reads: the centre mark and the tabs act, the pen moves stay escapes.
    kit_font_row font;
    laid_out l = layout(gp_markup("\\cab\nx\ty\\g050z\n"), 400, 100);
    ASSERT_EQ(l.page(0).size(), 2u) << "two lines";
    EXPECT_EQ(l.page(0)[0], std::string((400 - 9) / 2 / 3, ' ') + "ab") << "centred";
    EXPECT_EQ(l.page(0)[1], "x\\ty\\g050z");
}

TEST(BriefLayout, WordsWiderThanALineAreBroken)
{
    kit_font_row font;
    std::string word(40, 'x');  // 120 pixels
    laid_out l = layout("ab " + word + " cd", 50, 200);
    std::vector<std::string> lines = l.page(0);
    ASSERT_GE(lines.size(), 3u) << "the word over several lines";
    EXPECT_EQ(lines[0], "ab ") << "the short word before it";
    std::string all;
    for (const std::string &s : lines) {
        all += s;
    }
    EXPECT_EQ(all, "ab " + word + " cd") << "nothing dropped";
    EXPECT_EQ(lines[1], std::string(16, 'x')) << "each piece as much as fits: 16 x 3 = 48 of 50 pixels";
    // A 600-character word is kept too, in words of at most 511 characters, and lines of at most 319.
    std::string huge(600, 'x');
    l = layout(huge, 100000, 200);
    all.clear();
    for (const std::string &s : l.page(0)) {
        EXPECT_LE(s.size(), 319u) << "a line's text fits its record";
        all += s;
    }
    EXPECT_EQ(all, huge) << "every character kept";
    // A page holds at most 600 lines.
    std::string many;
    for (int i = 0; i < 700; i++) {
        many += "x\\N";
    }
    l = layout(many, 400, 100000);
    EXPECT_EQ(l.set->lines, 600) << "further lines are dropped";
}

TEST(BriefDraw, Runs)
{
    kit_font_row font;
    struct run {
        int x;
        std::string text;
    };
    struct row {
        std::string line;
        std::vector<run> runs;
    } rows[] = {
        {"abc", {{100, "abc"}}},
        {"~xxxx", {{94, "xxxx"}}},                  // centred: 100 - 12 / 2
        {"\\G100abc", {{200, "abc"}}},              // 100 pixels right of the line's start
        {"xx\\g010a\\b005b", {{100, "xx"}, {110, "a"}, {109, "b"}}},
        {"x\\tab", {{100, "x"}, {136, "ab"}}},       // the first tab stop beyond the offset
        {"\\t\\tx", {{172, "x"}}},
        {"a\\ab", {{100, "a"}, {104, "b"}}},         // skipped
        {"a\\qb", {{100, "a"}, {104, "qb"}}},        // the backslash dropped
        {"a\\g1", {{100, "a"}}},                     // the value ends with the line
        {"a\\", {{100, "a\\"}}},
    };
    for (const row &r : rows) {
        gp_run runs[8];
        int n = gp_line_runs(33, 100, r.line.c_str(), runs, 8);
        ASSERT_EQ(n, static_cast<int>(r.runs.size())) << "runs of \"" << r.line << "\"";
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(runs[i].x, r.runs[i].x) << "run " << i << " of \"" << r.line << "\"";
            EXPECT_EQ(std::string(runs[i].text), r.runs[i].text) << "run " << i << " of \"" << r.line << "\"";
        }
    }
    gp_run runs[8];
    std::string longline(200, 'x');
    ASSERT_EQ(gp_line_runs(33, 0, longline.c_str(), runs, 8), 3) << "at most 88 characters at a time";
    EXPECT_EQ(runs[1].x, 88 * 3) << "the second run after the first";
    EXPECT_EQ(strlen(runs[2].text), 24u) << "the rest";
}

TEST(BriefPager, Buttons)
{
    gp_pager pg = {1, 1, 3};
    struct step {
        int button;
        int result, page;
    } steps[] = {
        {GP_PAGER_PREV, GP_PAGER_GO_ON, 1},   // not above the first page
        {GP_PAGER_NEXT, GP_PAGER_GO_ON, 2},
        {GP_PAGER_NEXT, GP_PAGER_GO_ON, 2},   // no later page
        {GP_PAGER_PREV, GP_PAGER_GO_ON, 1},
        {GP_PAGER_NEXT, GP_PAGER_GO_ON, 2},
        {GP_PAGER_FIRST, GP_PAGER_GO_ON, 1},  // Home goes back to the first page
        {GP_PAGER_FIRST, GP_PAGER_HOME, 1},   // and there ends the viewer
        {GP_PAGER_CLOSE, GP_PAGER_CLOSED, 1},
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
        EXPECT_EQ(gp_pager_press(&pg, steps[i].button), steps[i].result) << "step " << i;
        EXPECT_EQ(pg.page, steps[i].page) << "page after step " << i;
    }
    shell_input in = {};
    in.x = 300;
    in.y = 450;
    EXPECT_EQ(gp_pager_button(&in, VKR_PAGER_HOT), -1) << "the mouse alone does nothing";
    in.left_click = 1;
    EXPECT_EQ(gp_pager_button(&in, VKR_PAGER_HOT), GP_PAGER_CLOSE) << "a click on close";
    in.left_click = 0;
    in.key = SDLK_RETURN;
    in.x = 450;
    EXPECT_EQ(gp_pager_button(&in, VKR_PAGER_HOT), GP_PAGER_NEXT) << "Return on next";
    in.key = SDLK_KP_ENTER;
    in.x = 120;
    EXPECT_EQ(gp_pager_button(&in, VKR_PAGER_HOT), GP_PAGER_PREV) << "keypad Enter on previous";
    in.x = 10;
    EXPECT_EQ(gp_pager_button(&in, VKR_PAGER_HOT), -1) << "Return on no button";
    in.key = SDLK_PAGEDOWN;
    EXPECT_EQ(gp_pager_button(&in, VKR_PAGER_HOT), GP_PAGER_NEXT) << "Page Down";
    in.key = SDLK_PAGEUP;
    EXPECT_EQ(gp_pager_button(&in, VKR_PAGER_HOT), GP_PAGER_PREV) << "Page Up";
    in.key = SDLK_HOME;
    EXPECT_EQ(gp_pager_button(&in, VKR_PAGER_HOT), GP_PAGER_FIRST) << "Home";
}

TEST(BriefPager, HeadlessRun)
{
    kit_font_row font;
    g_headless = 1;
    laid_out l = layout("a\\Sb\\Sc", 400, 100);
    ASSERT_EQ(l.pages, 3) << "three pages";
    struct run {
        std::string events;
        int result;
        int frames;
    } runs[] = {
        // Page Down past the last page stays there: two Page Up reach the first page, where Home ends it.
        {"1:k PageDown;2:k PageDown;3:k PageDown;4:k PageUp;5:k PageUp;6:k Home", GP_PAGER_HOME, 6},
        {"1:m 300 450;2:c", GP_PAGER_CLOSED, 2},
        // The first-page row below the picture, reached by the scripted mouse: on the first page it ends.
        {"1:m 550 560;2:c", GP_PAGER_HOME, 2},
        {"1:k PageDown;2:m 550 560;3:c;5:c", GP_PAGER_HOME, 5},  // back to the first page, then it ends
        {"", VKR_SCREEN_QUIT, 11},  // the run's frame limit closes the window
    };
    for (const run &r : runs) {
        int base = g_frame_no;
        vkr_test_script(r.events, 10);
        g_quit_all = 0;
        EXPECT_EQ(vkr_pager_from(22, l.set.get(), 0, nullptr), r.result) << "events " << r.events;
        EXPECT_EQ(g_frame_no - base, r.frames) << "frames shown for " << r.events;
        for (int s = 26; s <= 31; s++) {
            EXPECT_EQ(g_gs[s].in_use, 0) << "slot " << s << " closed";
        }
    }
    g_quit_all = 1;
    EXPECT_EQ(vkr_pager_from(22, l.set.get(), 0, nullptr), GP_PAGER_QUIT_ALL) << "the quit-all flag";
    g_quit_all = 0;
    vkr_test_script_end();
    g_headless = 0;
}

// The pager's button clips are loaded with the flag word 68 and the default ten frames a second: the next
// button's clip shows the same frame for 100 ms (three headless frames), then moves on.
TEST(BriefPager, ButtonClipsStepAtTheDefaultRate)
{
    kit_font_row font;
    std::string dir = kit_tmpdir();
    ASSERT_TRUE(kit_write_file(dir + "/SMK/wkqam003.SMK", kit_smk_clip(88, 28, 8, 100)));
    snprintf(g_dir, sizeof g_dir, "%s", dir.c_str());
    dp_clear_roots();
    dp_add_root(dir.c_str());
    g_headless = 1;
    laid_out l = layout("a\\Sb", 400, 100);
    ASSERT_EQ(l.pages, 2) << "a next page: the next button is shown";
    std::string script;
    for (int f = 1; f <= 4; f++) {
        script += std::to_string(f) + ":s " + dir + "/shot" + std::to_string(f) + ".ppm;";
    }
    vkr_test_script(script + "5:m 300 450;6:c", 10);
    g_quit_all = 0;
    EXPECT_EQ(vkr_pager_from(22, l.set.get(), 0, nullptr), GP_PAGER_CLOSED) << "closed";
    // The button's rows, 436..523 x 437..464, of each shot.
    auto button = [&](int f) {
        std::vector<uint8_t> ppm = kit_read_file(dir + "/shot" + std::to_string(f) + ".ppm");
        const size_t head = std::string("P6\n640 480\n255\n").size();
        std::vector<uint8_t> px;
        for (int y = 437; y < 465 && ppm.size() >= head + 640 * 480 * 3; y++) {
            const uint8_t *row = ppm.data() + head + (static_cast<size_t>(y) * 640 + 436) * 3;
            px.insert(px.end(), row, row + 88 * 3);
        }
        return px;
    };
    std::vector<uint8_t> b1 = button(1), b2 = button(2), b4 = button(4);
    ASSERT_FALSE(b1.empty()) << "the shots were written";
    EXPECT_EQ(b1, b2) << "no new frame within 100 ms";
    EXPECT_NE(b1, b4) << "a new frame after 100 ms";
    vkr_test_script_end();
    vkr_slots_close();
    dp_clear_roots();
    g_dir[0] = '\0';
    g_headless = 0;
    kit_rmtree(dir);
}
