// The newcomer's tour: the program itself, headless, on the kit's game folder, visits every shell screen
// with a scripted mouse and keyboard and dumps each screen's picture. Every screen must change the picture
// when it opens, show text of its own in a colour that stands out from what lies under it, and give each
// of its buttons a label.
//
// The text a screen draws is found by running the same tour a second time on the same folder with fonts
// whose glyphs keep their widths but ink nothing: what differs between the two runs' pictures is the text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cockpitcfg.h"
#include "vkrshell_internal.h"

#include "kit_career.h"
#include "kit_image.h"
#include "kit_fs.h"
#include "kit_shelldb.h"
#include "kit_shellgame.h"
#include "kit_shellguide.h"

namespace
{

// A dump of the whole 640x480 menu picture.
bool full_screen(const kit_ppm &p)
{
    return p.w == 640 && p.h == 480;
}

int luma(const uint8_t *p)
{
    return (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000;
}

// A button that must carry a label on a screen: its rectangle (inclusive).
struct area {
    int x0, y0, x1, y1;
    const char *what;
};

// One dump of the tour: its name, how many pixels at least the step before it changed (a screen that opens
// changes a fiftieth of the picture, a page of the lab its panels; 0: the step opened nothing), whether
// the screen draws text of its own there, the buttons on it, whether it plays the menu pages' logo clip,
// and the areas where nothing but one plain colour may show (the picture between panels).
enum { OPENS = 640 * 480 / 50, PAGE = 600, SAME = 0 };
struct stop {
    const char *name;
    int opens;
    bool text;
    std::vector<area> buttons;
    bool logo;
    std::vector<area> plain;
    stop(const char *n, int o = OPENS, bool t = true, std::vector<area> b = {}, bool l = false,
         std::vector<area> p = {})
        : name(n), opens(o), text(t), buttons(std::move(b)), logo(l), plain(std::move(p))
    {
    }
};

// A tour is one run of the program: the career file it starts with (none: a new career), the start
// screen and pilot, the script, and its stops in script order.
struct tour {
    const char *name;
    int hall_view; // -1: no career file, the newcomer's road from the title
    std::string script;
    std::vector<stop> stops;
};

const std::vector<area> MENU_ROWS = {
    {198, 141, 441, 173, "NEW BRASSWALKER"},  {198, 174, 441, 206, "COMBAT VARIABLES"},
    {198, 207, 441, 239, "COCKPIT CONTROLS"}, {198, 240, 441, 272, "HALL OF HONOR"},
    {198, 273, 441, 305, "THE WARHOLD"},      {198, 306, 441, 338, "FLEE TO DOS"},
};
const std::vector<area> ROSTER_BUTTONS = {{294, 450, 393, 474, "ACCEPT"},
                                          {20, 450, 221, 474, "DELETE"},
                                          {373, 403, 562, 427, "LAUNCH OLD MISSION"}};
const std::vector<area> LAB_BROWSE = {{24, 368, 112, 392, "accept"},
                                      {24, 401, 112, 425, "customise"},
                                      {24, 434, 112, 458, "exit"},
                                      {171, 425, 307, 457, "chassis arrows"},
                                      {333, 425, 469, 457, "variant arrows"}};
const std::vector<area> LAB_EDIT = {{24, 385, 112, 409, "abandon"}, {24, 418, 112, 442, "save"}};
// The armour page adds the arrows over the selected section's front and rear points (characters 1 and 2 of
// the list font at (551, 168), (581, 168), (551, 202) and (581, 202)).
const std::vector<area> LAB_ARMOUR = {LAB_EDIT[0], LAB_EDIT[1], {548, 165, 562, 181, "front point up"},
                                      {578, 165, 592, 181, "rear point up"}, {548, 199, 562, 215, "front point down"},
                                      {578, 199, 592, 215, "rear point down"}};
// The strips between the left panel (x 13..210) and the middle one (216..427), and between that and the right
// one (436..), over the rows of the left panel.
const std::vector<area> LAB_GAPS = {{211, 55, 215, 278, "left gap"}, {428, 55, 435, 278, "right gap"}};
const std::vector<area> CC_ROWS = {
    {0, 400, 99, 410, "ACCEPT"}, {0, 422, 140, 432, "CUSTOM CONFIGURATION"}, {0, 444, 99, 454, "ABORT"}};

// Frame numbers below are the shell's own (the script's first column); every click is a press and a
// release in the next frame.
std::string click(int frame, int x, int y)
{
    char b[96];
    snprintf(b, sizeof b, "%d:m %d %d;%d:c;%d:u;", frame, x, y, frame + 1, frame + 2);
    return b;
}

std::string at(int frame, const std::string &cmd)
{
    return std::to_string(frame) + ":" + cmd + ";";
}

std::vector<tour> tours()
{
    std::vector<tour> t(3);
    // The newcomer's road: title, registration, hall view 0, the global menu and its screens, the mission
    // computer with its pager and the lab, the mission and the debriefing.
    std::string s;
    s += at(2, "m 320 318") + at(3, "s @/title.ppm");
    s += click(4, 320, 318) + at(12, "s @/roster.ppm");
    s += click(13, 100, 95) + at(17, "t PILOT") + at(18, "k Return") + at(20, "s @/pilot.ppm");
    s += click(21, 344, 460) + at(27, "m 311 300") + at(28, "s @/hall0.ppm");
    s += at(29, "r") + at(31, "s @/menu.ppm");
    s += click(32, 320, 190) + at(36, "s @/options.ppm") + at(37, "k Escape");
    s += click(40, 320, 223) + at(44, "s @/controls.ppm");
    s += click(45, 10, 425) + at(49, "s @/bindings.ppm") + at(50, "k Escape");
    s += click(53, 320, 256) + at(57, "s @/honour.ppm") + at(58, "k Escape");
    s += click(61, 320, 289) + at(75, "s @/credits.ppm") + at(76, "k Escape");
    // FLEE TO DOS asks first; N answers No and the menu is back, which Escape closes.
    s += click(78, 320, 322) + at(82, "s @/flee.ppm") + at(83, "k n") + at(85, "k Escape");
    s += click(88, 311, 300) + at(108, "m 46 50") + at(109, "s @/computer.ppm");
    s += click(110, 46, 50) + at(116, "s @/pager.ppm");
    s += click(117, 320, 450) + click(122, 378, 314) + at(129, "s @/lab.ppm");
    s += click(130, 60, 412) + at(134, "s @/lab_edit.ppm");
    s += click(135, 40, 145) + at(139, "s @/lab_sinks.ppm");
    s += click(140, 40, 178) + at(144, "s @/lab_armour.ppm");
    s += click(145, 40, 189) + at(149, "s @/lab_weapons.ppm");
    s += click(150, 40, 265) + at(154, "s @/lab_criticals.ppm");
    s += click(155, 60, 397) + click(159, 60, 446) + at(165, "m 596 110");
    s += click(166, 596, 110) + at(178, "s @/debriefing.ppm") + at(180, "q");
    // The roster of a new career has no names, no pilot panel and no button that can be used yet: its
    // buttons carry the art's labels.
    t[0] = {"road",
            -1,
            s,
            {{"title", OPENS, true, {}},
             {"roster", OPENS, false, ROSTER_BUTTONS},
             {"pilot", SAME, true, ROSTER_BUTTONS},
             {"hall0", OPENS, true, {}},
             {"menu", OPENS, true, MENU_ROWS},
             {"options", OPENS, true, {}, true},
             {"controls", OPENS, true, CC_ROWS, true},
             {"bindings", OPENS, true, {}, true},
             {"honour", OPENS, true, {}, true},
             {"credits", OPENS, true, {}, true},
             {"flee", OPENS, true, {{264, 263, 316, 289, "Yes"}, {325, 263, 377, 289, "No"}}},
             {"computer", OPENS, true, {}},
             {"pager", OPENS, true, {}},
             {"lab", OPENS, true, LAB_BROWSE},
             {"lab_edit", OPENS, true, LAB_EDIT, false, LAB_GAPS},
             {"lab_sinks", PAGE, true, LAB_EDIT, false, LAB_GAPS},
             {"lab_armour", PAGE, true, LAB_ARMOUR, false, LAB_GAPS},
             {"lab_weapons", PAGE, true, LAB_EDIT, false, LAB_GAPS},
             {"lab_criticals", PAGE, true, LAB_EDIT, false, LAB_GAPS},
             {"debriefing", OPENS, true, {}}}};
    // A pilot of hall view 1: the hall, the combat simulator (its title lit while the pointer is on a
    // chassis arrow) and its lab, whose weapons page shows the table weapon picked.
    s = at(2, "m 315 205") + at(3, "s @/hall1.ppm");
    s += click(4, 73, 240) + at(12, "m 540 40") + at(13, "s @/simulator.ppm");
    s += at(14, "m 252 418") + at(15, "s @/simulator_arrow.ppm");
    s += click(16, 210, 418) + at(22, "s @/sim_lab.ppm");
    s += click(23, 60, 412) + click(28, 40, 189) + click(33, 460, 110) + at(37, "m 600 300");
    s += at(38, "s @/sim_lab_weapon.ppm") + click(39, 60, 397) + click(44, 60, 446) + at(50, "q");
    std::vector<area> picked = LAB_EDIT;
    picked.push_back({441, 105, 540, 121, "the picked table weapon"});
    t[1] = {"view1",
            1,
            s,
            {{"hall1", OPENS, true, {}},
             {"simulator", OPENS, true, {}},
             {"simulator_arrow", SAME, true, {{178, 411, 240, 427, "the lit title"}}},
             {"sim_lab", OPENS, true, LAB_BROWSE},
             {"sim_lab_weapon", OPENS, true, picked}}};
    // A pilot of hall view 2: the hall, the hidden credits behind it (a portrait's name under the pointer)
    // and the pages of one of them.
    s = at(2, "m 320 190") + at(3, "s @/hall2.ppm");
    s += click(4, 486, 100) + at(10, "m 290 330") + at(11, "s @/egg.ppm");
    s += click(12, 290, 330) + at(18, "s @/egg_pages.ppm") + at(19, "q");
    t[2] = {"view2", 2, s, {{"hall2", OPENS, true, {}}, {"egg", OPENS, true, {}}, {"egg_pages", OPENS, true, {}}}};
    // A pilot of hall view 0 at the mission computer, the pointer on the first slot's arrow: the slot's
    // label lit.
    s = click(2, 311, 300) + at(22, "m 348 328") + at(23, "s @/computer_slot.ppm") + at(24, "q");
    t.push_back({"computer", 0, s, {{"computer_slot", OPENS, true, {{339, 310, 418, 322, "the lit slot label"}}}}});
    return t;
}

// Blanks every glyph of a font entry: each pixel becomes the font's transparent index.
std::vector<uint8_t> inkless(std::vector<uint8_t> font)
{
    if (font.size() < 16 + 128 * 4) {
        return font;
    }
    const int height = font[8];
    const uint8_t clear = font[12];
    for (int c = 0; c < 128; c++) {
        size_t o = font[16 + 4 * c] | font[17 + 4 * c] << 8 | font[18 + 4 * c] << 16;
        if (o + 4 > font.size()) {
            continue;
        }
        size_t w = font[o] | font[o + 1] << 8;
        for (size_t i = 0; i < w * static_cast<size_t>(height) && o + 4 + i < font.size(); i++) {
            font[o + 4 + i] = clear;
        }
    }
    return font;
}

class Tour : public testing::Test
{
  protected:
    std::string root = kit_tmpdir();
    void TearDown() override { kit_rmtree(root); }

    // Runs one tour on the folder game; its dumps go into out. The program's exit code.
    int run(const tour &t, const std::string &game, const std::string &out)
    {
        kit_mkdirs(out);
        std::string install = kit_game_install(game);
        kit_rmtree(install + "/KZ7REG.CFG");
        if (t.hall_view >= 0) {
            kit_pilot p;
            p.in_use = 1;
            p.current = 1;
            p.honour = 1500;
            p.mission = 2;
            p.display = p.name = "TOURIST";
            p.hall_view = t.hall_view;
            kit_write_file(install + "/KZ7REG.CFG", kit_career_file({p}));
        }
        std::string script = t.script;
        for (size_t i; (i = script.find('@')) != std::string::npos;) {
            script.replace(i, 1, out);
        }
        // The mission's autopilot leaves its picture with the dumps, not in the folder the test runs in.
        std::string env = "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy KZ7_NO_INTRO=1 KZ7_SIZE=64x48 "
                          "KZ7_CONFIG='" +
                          root + "/vkrport.cfg' KZ7_AUTOPILOT='30,1,0,0," + out + "/autopilot.ppm' VKR_EVENTS='" +
                          script + "'";
        if (t.hall_view >= 0) {
            env += " VKR_SCREEN=1 VKR_PILOT=0";
        }
#ifdef KZ7_VKRPORT
        std::string cmd =
            env + " '" + std::string(KZ7_VKRPORT) + "' '" + game + "' > '" + out + "/log.txt' 2>&1";
#else
        std::string cmd;
#endif
        int rc = std::system(cmd.c_str());
        return rc;
    }
};

TEST_F(Tour, EveryScreenShowsItsPictureTextAndLabels)
{
#ifndef KZ7_VKRPORT
    GTEST_SKIP() << "the tour runs the program natively only";
#else
    if (!kit_shell_guide_has_font()) {
        GTEST_SKIP() << "the kit's fonts are made from Liberation Sans, which is not installed";
    }
    const std::string game = root + "/VKR-game", blank = root + "/blank";
    ASSERT_TRUE(kit_shell_game_write(game)) << "the kit's game folder";
    ASSERT_TRUE(kit_shell_game_write(blank)) << "the same folder for the run without ink";
    std::vector<std::vector<uint8_t>> entries = kit_shelldb_guide_entries();
    for (int f : {28, 29, 31, 32, 33}) {
        entries[static_cast<size_t>(f)] = inkless(entries[static_cast<size_t>(f)]);
    }
    ASSERT_TRUE(kit_write_file(kit_game_install(blank) + "/DATABASE.KZ7", kit_shelldb(entries)));

    for (const tour &t : tours()) {
        SCOPED_TRACE(t.name);
        const std::string inked = root + "/" + t.name + "-inked", plain = root + "/" + t.name + "-plain";
        ASSERT_EQ(run(t, game, inked), 0) << kit_read_text(inked + "/log.txt");
        ASSERT_EQ(run(t, blank, plain), 0) << kit_read_text(plain + "/log.txt");
        kit_ppm before;
        for (const stop &st : t.stops) {
            SCOPED_TRACE(st.name);
            kit_ppm a = kit_ppm_read(inked + "/" + st.name + ".ppm"), b = kit_ppm_read(plain + "/" + st.name + ".ppm");
            ASSERT_TRUE(full_screen(a)) << "the screen's dump was not written: " << kit_read_text(inked + "/log.txt");
            ASSERT_TRUE(full_screen(b)) << "the screen's dump of the run without ink was not written";
            if (full_screen(before) && st.opens > 0) {
                size_t changed = 0;
                for (size_t i = 0; i < a.px.size(); i += 3) {
                    changed += a.px[i] != before.px[i] || a.px[i + 1] != before.px[i + 1] ||
                               a.px[i + 2] != before.px[i + 2];
                }
                EXPECT_GT(changed, static_cast<size_t>(st.opens))
                    << "opening the screen hardly changed the picture";
            }
            before = a;
            // The text: pixels where the inked run differs from the run without ink, which stand out from
            // what the run without ink shows there.
            int text = 0, visible = 0;
            for (int y = 0; y < 480; y++) {
                for (int x = 0; x < 640; x++) {
                    const uint8_t *p = a.at(x, y), *q = b.at(x, y);
                    if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]) {
                        text++;
                        visible += std::abs(luma(p) - luma(q)) >= 60;
                    }
                }
            }
            if (st.text) {
                EXPECT_GT(text, 40) << "the screen draws no text";
                EXPECT_GT(visible, text / 2)
                    << "the screen's text does not stand out from what lies under it";
            }
            // Each button's inside (its border of three pixels left out) holds a label: pixels that stand
            // out from the colour most of the inside has.
            for (const area &ar : st.buttons) {
                std::vector<int> hist(256, 0);
                for (int y = ar.y0 + 3; y <= ar.y1 - 3; y++) {
                    for (int x = ar.x0 + 3; x <= ar.x1 - 3; x++) {
                        hist[static_cast<size_t>(luma(a.at(x, y)))]++;
                    }
                }
                int face = 0;
                for (int l = 1; l < 256; l++) {
                    face = hist[static_cast<size_t>(l)] > hist[static_cast<size_t>(face)] ? l : face;
                }
                int ink = 0;
                for (int l = 0; l < 256; l++) {
                    ink += std::abs(l - face) >= 40 ? hist[static_cast<size_t>(l)] : 0;
                }
                EXPECT_GT(ink, 12) << "the button " << ar.what << " shows no label";
            }
            // The logo clip at (120, 4) shows at least its face, its text and its bar, where the picture
            // alone is one colour.
            auto colours = [&a](int x0, int y0, int x1, int y1) {
                std::vector<uint32_t> seen;
                for (int y = y0; y <= y1; y++) {
                    for (int x = x0; x <= x1; x++) {
                        const uint8_t *p = a.at(x, y);
                        uint32_t c = static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
                        if (std::find(seen.begin(), seen.end(), c) == seen.end()) {
                            seen.push_back(c);
                        }
                    }
                }
                return seen.size();
            };
            if (st.logo) {
                EXPECT_GE(colours(120, 4, 120 + KIT_GUIDE_LOGO_W - 1, 4 + KIT_GUIDE_LOGO_H - 1), 3u)
                    << "the page shows no logo clip";
            }
            for (const area &ar : st.plain) {
                EXPECT_EQ(colours(ar.x0, ar.y0, ar.x1, ar.y1), 1u) << "the " << ar.what << " shows more than plain art";
            }
        }
    }
#endif
}

// Every visible character of the kit's fonts inks at least one pixel, the thin ones (the apostrophe of the
// briefings' "mech's", the comma, the bar) at the list font's small size too.
TEST(TourFonts, EveryVisibleCharacterInks)
{
    if (!kit_shell_guide_has_font()) {
        GTEST_SKIP() << "the kit's fonts are made from Liberation Sans, which is not installed";
    }
    std::vector<std::vector<uint8_t>> entries = kit_shelldb_guide_entries();
    for (int n : {28, 29, 31, 32, 33}) {
        const std::vector<uint8_t> &b = entries[static_cast<size_t>(n)];
        ASSERT_GE(b.size(), 16u + 128u * 4u) << "font entry " << n;
        const size_t height = b[8] | b[9] << 8;
        std::string blank;
        for (int c = 33; c < 127; c++) {
            size_t o = b[16 + 4 * c] | b[17 + 4 * c] << 8 | b[18 + 4 * c] << 16;
            size_t w = o + 4 <= b.size() ? (b[o] | b[o + 1] << 8) : 0;
            size_t inked = 0;
            for (size_t i = 0; i < w * height && o + 4 + i < b.size(); i++) {
                inked += b[o + 4 + i] != b[12];
            }
            if (inked == 0) {
                blank += static_cast<char>(c);
            }
        }
        EXPECT_EQ(blank, "") << "characters of font entry " << n << " that ink nothing";
    }
}

// The kit's list font (entry 33) against the fixed places of the cockpit controls: each text must end
// before the next one starts on its row, and the rows (11 pixels apart) must not overlap.
TEST(TourFonts, ListFontFitsTheCockpitControls)
{
    if (!kit_shell_guide_has_font()) {
        GTEST_SKIP() << "the kit's fonts are made from Liberation Sans, which is not installed";
    }
    std::vector<uint8_t> bytes = kit_shelldb_guide_entries()[33];
    shell_font f{bytes.data(), static_cast<int>(bytes.size())};
    ASSERT_GE(bytes.size(), 16u + 128u * 4u) << "a whole font entry";
    EXPECT_LE(bytes[8] | bytes[9] << 8, 11) << "the font is at most as high as the rows are apart";
    struct fit {
        const char *text;
        int x, next_x;
    } fits[] = {
        {"Current Config:", 0, 80},       // screen 1: the configuration's name at x 80
        {"Current Config:", 0, 90},       // screen 2: the custom name at x 90
        {"SELECT INPUT DEVICES", 0, 172}, // the panel's line at x 172
        {"CUSTOM CONFIGURATION", 0, 172}, {"ACCEPT CONFIG AND EXIT", 0, 172},
        {"GAME CONTROLS", 175, 285}, // the page name at x 285
        {"Page Three", 285, 375},    // NEXT PAGE at x 375
        {"NEXT PAGE", 375, 477},     // the panel's line at x 477
        {"---Directional---", 480, 640},
    };
    for (const fit &c : fits) {
        EXPECT_LE(c.x + text_width(&f, c.text), c.next_x) << "\"" << c.text << "\" at x " << c.x;
    }
    // Row labels at x 175: the axes' direction label is centred on x 248 (the "~L/R" of rows 0..6 start
    // near 240), every row's modifier label on x 270 ("~Ctrl" starts near 260).
    for (int r = 0; r < CC_NAMED_ROWS; r++) {
        int end = r < 7 ? 238 : 258;
        EXPECT_LE(175 + text_width(&f, CC_LABEL[r]), end) << "the label of row " << r << ": " << CC_LABEL[r];
    }
}

} // namespace
