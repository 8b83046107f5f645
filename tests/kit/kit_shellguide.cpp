// kit_shellguide -- the kit game folder's names, records, clips and labelled pictures for scripts/run.
#include "kit_shellguide.h"

#include <algorithm>
#include <cctype>
#include <cstdio>


#include "kit_bwdtext.h"
#include "kit_fs.h"
#include "kit_mek.h"
#include "kit_shelldb.h"
#include "kit_shellfont.h"
#include "kit_shp.h"
#include "kit_smk.h"
#include "kit_sans.h"
#include "kit_unit.h"

#ifndef KZ7_KIT_TABLES
#define KZ7_KIT_TABLES "data/vkrtables.txt"
#endif

static std::string upper(const std::string &s)
{
    std::string out;
    for (char c : s) {
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// ---------------------------------------------------------------------------
// The names of the table file.

std::vector<std::vector<std::string>> kit_shell_table(const std::string &text, const std::string &name)
{
    std::vector<std::vector<std::string>> rows;
    bool in = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            in = line == "[" + name + "]";
            continue;
        }
        if (!in) {
            continue;
        }
        if (line[0] == '\\') {
            line.erase(0, 1);
        }
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t i = 0; i <= line.size(); i++) {
            if (i == line.size() || line[i] == '|') {
                fields.push_back(line.substr(start, i - start));
                start = i + 1;
            }
        }
        rows.push_back(fields);
    }
    return rows;
}

kit_shell_names kit_shell_names_read(const std::string &text)
{
    kit_shell_names n;
    for (const char *table : {"VKR_MISSIONS", "GIA_SCEN"}) {
        for (const auto &row : kit_shell_table(text, table)) {
            if (!row.empty() && !row[0].empty()) {
                n.scenarios.push_back(row[0]);
            }
        }
    }
    for (const auto &row : kit_shell_table(text, "VKR_MECHS")) {
        if (row.size() > 1 && row[1].size() == 3) {
            n.loadouts.push_back(row[1] + "00std");
        }
        if (row.size() > 3 && row[0].size() == 2) {
            std::string name = row[3];
            while (!name.empty() && name.back() == ' ') {
                name.pop_back();
            }
            n.chassis.emplace_back(row[0], name);
        }
    }
    for (const auto &row : kit_shell_table(text, "VKR_START_STAR")) {
        if (!row.empty() && !row[0].empty()) {
            n.loadouts.push_back(row[0]);
        }
    }
    for (const auto &row : kit_shell_table(text, "GP_EGG_PAGES")) {
        if (!row.empty() && !row[0].empty()) {
            n.egg_pages.push_back(row[0]);
        }
    }
    for (const auto &row : kit_shell_table(text, "VKR_MX")) {
        for (size_t c = 0; c < row.size(); c++) {
            // Columns 2..5 are numbers; the others name clips.
            if ((c <= 1 || c >= 6) && !row[c].empty() &&
                std::find(n.clips.begin(), n.clips.end(), row[c]) == n.clips.end()) {
                n.clips.push_back(row[c]);
            }
        }
    }
    return n;
}

std::string kit_shell_tables_text()
{
    std::vector<uint8_t> b = kit_read_file(KZ7_KIT_TABLES);
    return std::string(b.begin(), b.end());
}

// ---------------------------------------------------------------------------
// Records and clips.

static const char k_briefing[] =
    "\\CINVENTED TEST MISSION\\N\\N"
    "This briefing, like every picture, sound and mission in this game folder, was made by the port's "
    "test kit. None of it comes from the game.\\N\\N"
    "Your orders: walk to the nav point \"goal\" straight ahead of you, short of the first building. Raise "
    "the throttle (by default the = key or the number keys) and steer with the arrow keys; the mission is "
    "won when you reach the nav point, and the debriefing follows.\\N\\N"
    "Click LAUNCH (top right) to fly the mission, LEAVE (left) to go back to the hall. PAGES (top left) "
    "reads on.\\S"
    "\\CTHE SCREENS OF THIS FOLDER\\N\\N"
    "Every screen of the program shows a picture of the test kit: plain colours, outlined hot spots and "
    "invented labels.\\N\\N"
    "The hall leads to this mission computer, to the combat simulator (a battle at once) and back to the "
    "registration of pilots. Click a mech's name below the briefing to equip it in the lab: CUSTOMIZE "
    "edits a copy, whose pages (engine, heat sinks, jump jets, armour, weapons, criticals) open from the "
    "list on the left; SAVE keeps it as a user variant.\\N\\N"
    "Escape or a right click opens the menu on every screen: a new start, the combat variables (detail, "
    "difficulty, display), the cockpit controls (devices and their bindings), the hall of honour, the "
    "credits, and the way out.";

void kit_shell_guide_add(kit_prj_archive &a, const kit_shell_names &names)
{
    // The records of the game's own mission stem, copied under each scenario's stem.
    std::vector<std::pair<std::string, kit_prj_record>> stem_records;
    for (const kit_prj_type &t : a.types) {
        for (const kit_prj_record &r : t.records) {
            if (upper(r.name).rfind("KGAM", 0) == 0) {
                stem_records.emplace_back(t.tag, r);
            }
        }
    }
    std::vector<std::string> done;
    for (const std::string &scen : names.scenarios) {
        std::string stem = upper(scen.substr(0, 4));
        if (std::find(done.begin(), done.end(), stem) != done.end()) {
            continue;
        }
        done.push_back(stem);
        for (const auto &[tag, r] : stem_records) {
            std::string name = stem + upper(r.name).substr(4);
            if (name == upper(scen) || upper(r.name) != "KGAMSCN1") {
                kit_prj_put(a, tag, name, r.payload);
            }
        }
        if (upper(scen) != stem + "SCN1") {
            for (const auto &[tag, r] : stem_records) {
                if (upper(r.name) == "KGAMSCN1") {
                    kit_prj_put(a, tag, upper(scen), r.payload);
                }
            }
        }
        kit_prj_put(a, "BWD", stem + "BRF1", kit_bwd_text_file(k_briefing));
        kit_prj_put(a, "BWD", stem + "DBFS",
                    kit_bwd_text_file("\\CMISSION WON\\N\\NYou reached the nav point. This debriefing, like "
                                      "the mission, is invented test data of the port's test kit."));
        kit_prj_put(a, "BWD", stem + "DBFF",
                    kit_bwd_text_file("\\CMISSION NOT WON\\N\\NThe nav point was not reached. This "
                                      "debriefing, like the mission, is invented test data of the port's "
                                      "test kit."));
    }
    for (size_t i = 0; i < names.egg_pages.size(); i++) {
        std::string n = std::to_string(i + 1);
        kit_prj_put(a, "BWD", upper(names.egg_pages[i]),
                    kit_bwd_text_file("\\CTEAM MEMBER " + n + "\\N\\NThe page of team member " + n +
                                      " of the hidden credits. Like every name, picture and text in this "
                                      "game folder it is invented test data of the port's test kit.\\N\\N"
                                      "CLOSE goes back to the portraits."));
    }
    for (const std::string &l : names.loadouts) {
        kit_mek_design d;
        d.name = upper(l);
        kit_prj_put(a, "MEK", d.name, kit_mek(d));  // a name already there keeps its record
    }
}

static std::vector<uint8_t> logo_clip();

bool kit_shell_guide_clips(const std::string &install, const kit_shell_names &names)
{
    bool ok = true;
    std::vector<uint8_t> clip = kit_smk_clip(64, 48, 4, 100);
    for (const std::string &c : names.clips) {
        ok = kit_write_file(install + "/SMK/" + upper(c) + ".SMK", clip) && ok;
    }
    return kit_write_file(install + "/SMK/QTRLOGO1.SMK", logo_clip()) && ok;
}

// ---------------------------------------------------------------------------
// Text through stb_truetype.

namespace {

const kit_sans &font()
{
    return kit_sans_font(true);
}

struct picture {
    std::vector<uint8_t> px;
    int w = 640, h = 480;
    void set(int x, int y, int c)
    {
        if (x >= 0 && x < w && y >= 0 && y < h) {
            px[static_cast<size_t>(y) * w + static_cast<size_t>(x)] = static_cast<uint8_t>(c);
        }
    }
    void frame(int x0, int y0, int x1, int y1, int c = KIT_GUIDE_FRAME)
    {
        for (int k = 0; k < 2; k++) {
            for (int x = x0; x <= x1; x++) {
                set(x, y0 + k, c);
                set(x, y1 - k, c);
            }
            for (int y = y0; y <= y1; y++) {
                set(x0 + k, y, c);
                set(x1 - k, y, c);
            }
        }
    }
    void fill(int x0, int y0, int x1, int y1, int c)
    {
        for (int y = y0; y <= y1; y++) {
            for (int x = x0; x <= x1; x++) {
                set(x, y, c);
            }
        }
    }
};

int text_width(const std::string &s, float px)
{
    const kit_sans &f = font();
    if (!f.ok) {
        return 0;
    }
    float scale = stbtt_ScaleForPixelHeight(&f.info, px);
    int w = 0;
    for (size_t i = 0; i < s.size(); i++) {
        int adv = 0, lsb = 0;
        stbtt_GetCodepointHMetrics(&f.info, static_cast<unsigned char>(s[i]), &adv, &lsb);
        w += static_cast<int>(adv * scale + 0.5f);
    }
    return w;
}

// Draws s with its top at y, from x (or centred on x), in ink over a one-pixel shadow (none when shadow
// is negative).
void text(picture &p, int x, int y, const std::string &s, float px = 15.0f, bool centre = true, int ink = 1,
          int shadow = KIT_GUIDE_SHADOW)
{
    const kit_sans &f = font();
    if (!f.ok) {
        return;
    }
    float scale = stbtt_ScaleForPixelHeight(&f.info, px);
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&f.info, &ascent, &descent, &gap);
    int base = y + static_cast<int>(ascent * scale + 0.5f);
    int pen = centre ? x - text_width(s, px) / 2 : x;
    for (char ch : s) {
        int c = static_cast<unsigned char>(ch);
        int adv = 0, lsb = 0;
        stbtt_GetCodepointHMetrics(&f.info, c, &adv, &lsb);
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetCodepointBitmapBox(&f.info, c, scale, scale, &x0, &y0, &x1, &y1);
        int w = x1 - x0, h = y1 - y0;
        if (w > 0 && h > 0) {
            std::vector<uint8_t> cov(static_cast<size_t>(w * h));
            stbtt_MakeCodepointBitmap(&f.info, cov.data(), w, h, w, scale, scale, c);
            for (int pass = shadow < 0 ? 1 : 0; pass < 2; pass++) {
                for (int j = 0; j < h; j++) {
                    for (int i = 0; i < w; i++) {
                        if (cov[static_cast<size_t>(j * w + i)] > 110) {
                            int d = pass == 0 ? 1 : 0;
                            p.set(pen + x0 + i + d, base + y0 + j + d, pass == 0 ? shadow : ink);
                        }
                    }
                }
            }
        }
        pen += static_cast<int>(adv * scale + 0.5f);
    }
}

// A hot spot: its outline and its label centred on (tx, ty).
struct spot {
    int x0, y0, x1, y1;
    int tx, ty;
    const char *label;
};

void spots(picture &p, const std::vector<spot> &list)
{
    for (const spot &s : list) {
        p.frame(s.x0, s.y0, std::min(s.x1, 639), std::min(s.y1, 479));
    }
    for (const spot &s : list) {
        if (s.label && s.label[0]) {
            text(p, s.tx, s.ty, s.label);
        }
    }
}

void lines(picture &p, int x, int y, const std::vector<const char *> &ls, float px = 15.0f, bool centre = true)
{
    for (const char *l : ls) {
        text(p, x, y, l, px, centre);
        y += static_cast<int>(px * 1.25f);
    }
}

std::vector<uint8_t> pcx_of(const picture &p)
{
    kit_pcx_image im;
    im.w = 640;
    im.h = 480;
    im.pixels = p.px;
    im.palette = kit_shell_guide_palette();
    return kit_pcx(im);
}

picture blank(int entry)
{
    picture p;
    p.px.assign(640u * 480u, static_cast<uint8_t>(kit_shell_fill(entry)));
    return p;
}

// The title (background 0).
std::vector<uint8_t> title()
{
    picture p = blank(0);
    spots(p, {{117, 71, 530, 419, 320, 318, nullptr}, {0, 420, 639, 479, 320, 452, "EXIT"}});
    text(p, 320, 84, "INVENTED TEST DATA", 30.0f);
    // The blank third line keeps the text clear of the corner of the message box (172, 165).
    lines(p, 320, 122,
          {"This game folder was made by the port's test kit:",
           "every picture, sound, clip and mission in it is invented.",
           "",
           "None of it comes from the game: it only shows that the",
           "program works. To play your own copy of the game, run",
           "scripts/run YOUR-GAME-FOLDER",
           "",
           "Click REGISTRATION to make a pilot,",
           "then fly the kit's one mission."});
    // The program writes REGISTRATION at (320, 318) while the pointer is inside the frame.
    text(p, 320, 340, "(REGISTRATION: click inside this frame)", 13.0f);
    return pcx_of(p);
}

// The hall's three views (backgrounds 10, 11, 12).
std::vector<uint8_t> hall(int view)
{
    picture p = blank(10 + view);
    static const std::vector<spot> views[3] = {
        {{252, 244, 371, 377, 311, 300, "MISSION"},
         {67, 288, 114, 372, 90, 320, "EXIT"},
         {149, 224, 219, 286, 184, 248, "REGISTER"},
         {443, 286, 481, 364, 462, 368, "COMBAT SIMULATOR"},
         {97, 239, 113, 263, 105, 222, "CREDITS"}},
        {{257, 179, 374, 248, 315, 205, "MISSION"},
         {491, 0, 639, 479, 565, 240, "EXIT"},
         {0, 0, 147, 479, 73, 240, "COMBAT SIM"},
         {439, 259, 460, 276, 449, 282, "CREDITS"}},
        {{190, 97, 450, 306, 320, 190, "MISSION COMPUTER"},
         {0, 420, 639, 479, 320, 445, "EXIT"},
         {23, 121, 130, 376, 76, 240, "COMBAT SIM"},
         {472, 49, 500, 162, 486, 166, "CREDITS"}},
    };
    spots(p, views[view]);
    if (view == 0) {
        text(p, 311, 318, "COMPUTER");
    } else if (view == 1) {
        text(p, 315, 222, "COMPUTER");
    }
    text(p, 320, 20, "THE HALL (test kit picture)", 20.0f);
    text(p, 320, 46, "MISSION COMPUTER: the briefing and the launch", 14.0f);
    return pcx_of(p);
}

// Registration (background 17).
std::vector<uint8_t> roster()
{
    picture p = blank(17);
    p.frame(32, 83, 297, 432);
    for (int y : {116, 151, 186, 221, 256, 291, 326, 361, 397}) {
        for (int x = 34; x < 296; x += 2) {
            p.set(x, y, KIT_GUIDE_FRAME);
        }
    }
    spots(p, {{294, 450, 393, 474, 0, 0, nullptr},
              {20, 450, 221, 474, 0, 0, nullptr},
              {373, 403, 562, 427, 0, 0, nullptr}});
    // The buttons' own labels, dim where the program draws them bright while a button can be used.
    text(p, 344, 455, "ACCEPT", 15.0f, true, KIT_GUIDE_DIM, -1);
    text(p, 121, 455, "DELETE BRASSWALKER", 15.0f, true, KIT_GUIDE_DIM, -1);
    text(p, 468, 408, "LAUNCH OLD MISSION", 15.0f, true, KIT_GUIDE_DIM, -1);
    text(p, 320, 10, "REGISTRATION (test kit picture)", 20.0f);
    lines(p, 164, 36, {"Click a free line, type a name, press Return;", "then ACCEPT (below)."}, 14.0f);
    return pcx_of(p);
}

// The mission computer's arrival (background 18) and the computer itself (background 13).
std::vector<uint8_t> arrival()
{
    picture p = blank(18);
    text(p, 320, 220, "THE MISSION COMPUTER (test kit picture)", 20.0f);
    return pcx_of(p);
}

std::vector<uint8_t> computer()
{
    picture p = blank(13);
    spots(p, {{2, 8, 90, 124, 46, 50, "PAGES"},
              {2, 119, 90, 235, 46, 170, "LEAVE"},
              {552, 8, 639, 232, 596, 110, "LAUNCH"},
              {14, 326, 34, 394, 24, 398, "VOICE"}});
    for (int r = 0; r < 3; r++) {
        int y = 306 + (r == 0 ? 0 : r == 1 ? 39 : 76);
        p.frame(335, y, 422, y + 17);
        p.frame(335, y + 18, 361, y + 26);
        p.frame(396, y + 18, 422, y + 29);
    }
    text(p, 378, 414, "MECHS: click a name for the", 12.0f);
    text(p, 378, 428, "lab, the arrows to change it", 12.0f);
    text(p, 320, 450, "MISSION COMPUTER (test kit picture): the briefing is above", 14.0f);
    return pcx_of(p);
}

// The combat simulator (background 8).
std::vector<uint8_t> combat()
{
    picture p = blank(8);
    spots(p, {{473, 9, 608, 80, 540, 36, "LAUNCH"},
              {408, 402, 496, 426, 452, 430, "LEAVE"},
              {178, 406, 242, 430, 210, 386, "MECH LAB"},
              {242, 406, 263, 430, 252, 434, ">"},
              {154, 406, 178, 430, 166, 434, "<"}});
    text(p, 320, 200, "COMBAT SIMULATOR (test kit picture)", 20.0f);
    text(p, 320, 228, "LAUNCH flies a mission at once; < and > change the mech", 14.0f);
    return pcx_of(p);
}

// The debriefing (background 20), the pager (21) and the kinmark ranking (22).
std::vector<uint8_t> debriefing()
{
    picture p = blank(20);
    spots(p, {{2, 248, 90, 476, 46, 350, "LEAVE"},
              {552, 248, 639, 476, 596, 340, "PAGES"},
              {14, 86, 34, 154, 24, 158, "VOICE"}});
    text(p, 596, 360, "(or RETRY)", 12.0f);
    text(p, 180, 220, "DEBRIEFING (test kit picture)", 18.0f);
    return pcx_of(p);
}

std::vector<uint8_t> pager()
{
    picture p = blank(21);
    spots(p, {{278, 437, 361, 465, 320, 442, "CLOSE"},
              {116, 437, 204, 465, 160, 442, "PREVIOUS"},
              {436, 437, 524, 465, 480, 442, "NEXT"}});
    return pcx_of(p);
}

std::vector<uint8_t> kinmark()
{
    picture p = blank(22);
    spots(p, {{249, 406, 390, 438, 320, 414, "CONTINUE"}});
    text(p, 320, 100, "HONOUR RANKING (test kit picture)", 20.0f);
    return pcx_of(p);
}

// The global menu's pages: the Hall of Honor (background 1), COMBAT VARIABLES (2), COCKPIT CONTROLS (3)
// and the credits (4). The page's logo clip would stand at (120, 4); the cockpit controls and the credits
// clear everything from row 105 down.
std::vector<uint8_t> honour()
{
    picture p = blank(1);
    text(p, 320, 60, "HALL OF HONOR (test kit picture)", 20.0f);
    text(p, 320, 94, "every pilot of the career file, best first; any click goes back", 13.0f);
    p.frame(0, 144, 639, 170);
    return pcx_of(p);
}

// The options screen's art: the labels of the value rows right-aligned to x 362, as the program expects
// them before it moves its blocks: the difficulty and heat rows stand 20 rows lower (219, 239) and the
// heading of the display rows 38 rows lower (x 0..170, y 276) than where they are shown.
std::vector<uint8_t> options()
{
    picture p = blank(2);
    // The labels stand on black, as the values do (the program clears x 375..632 to colour 0), so that the
    // blocks the program moves and clears leave no seams.
    p.fill(0, 124, 374, 475, 0);
    text(p, 320, 40, "COMBAT VARIABLES (test kit picture)", 20.0f);
    text(p, 320, 70, "click a value to change it; a right click or Escape goes back", 13.0f);
    auto label = [&](int y, const char *s) { text(p, 362 - text_width(s, 14.0f), y, s, 14.0f, false); };
    auto left = [&](int y, const char *s) { text(p, 325 - text_width(s, 14.0f), y, s, 14.0f, false); };
    left(128, "MUSIC");
    left(152, "EFFECTS");
    left(176, "VOICE");
    label(219, "DIFFICULTY");
    label(239, "HEAT TRACKING");
    text(p, 12, 276, "DISPLAY", 14.0f, false);
    static const char *const rows[] = {"OBJECT TEXTURES", "TERRAIN TEXTURES", "DISPLAY DETAIL",
                                       "OBJECT DENSITY",  "EXPLOSION CHUNKS", "RENDER SIZE",
                                       "TRANSITIONS",     "INVULNERABLE",     "UNLIMITED AMMO",
                                       "COLLISIONS"};
    static const int ys[] = {277, 297, 317, 337, 357, 377, 397, 416, 436, 456};
    for (int i = 0; i < 10; i++) {
        label(ys[i], rows[i]);
    }
    return pcx_of(p);
}

std::vector<uint8_t> controls()
{
    picture p = blank(3);
    text(p, 320, 40, "COCKPIT CONTROLS (test kit picture)", 20.0f);
    text(p, 320, 70, "devices and their bindings; ABORT or Escape goes back", 13.0f);
    return pcx_of(p);
}

std::vector<uint8_t> credits()
{
    picture p = blank(4);
    text(p, 320, 40, "THE CREDITS (test kit picture)", 20.0f);
    text(p, 320, 70, "the lines scroll up; any click goes back", 13.0f);
    return pcx_of(p);
}

// The lab (background 15 in the campaign, 9 in the combat simulator): the panels, the buttons and the
// chassis picture are the lab's clips (kit_shell_guide_lab_art); the picture says what the buttons do.
std::vector<uint8_t> lab(int entry)
{
    picture p = blank(entry);
    // Between the panels (x 216..427), which hide it while a design is edited.
    text(p, 320, 110, "THE LAB (test kit picture)", 18.0f);
    lines(p, 320, 140, {"ACCEPT takes the variant,", "CUSTOMIZE edits a copy of it,", "the arrows below change",
                        "the chassis and the variant."}, 13.0f);
    return pcx_of(p);
}

// The hidden screen (background 23 for hall view 0, 25 for view 2): each portrait area outlined, its name
// drawn by the program while the pointer is inside; EXIT is the program's own label.
std::vector<uint8_t> egg(int view, int entry)
{
    static const int areas[2][8][4] = {
        {{228, 265, 379, 398}, {77, 133, 163, 243}, {486, 152, 568, 270}, {43, 243, 140, 383},
         {0, 133, 77, 236}, {570, 152, 614, 273}, {255, 74, 379, 264}, {493, 274, 614, 386}},
        {{226, 262, 349, 419}, {107, 159, 190, 261}, {350, 145, 454, 261}, {108, 262, 225, 408},
         {191, 144, 225, 261}, {455, 164, 521, 376}, {226, 147, 349, 261}, {350, 262, 454, 398}},
    };
    picture p = blank(entry);
    for (const auto &a : areas[view == 2 ? 1 : 0]) {
        p.frame(a[0], a[1], a[2], a[3]);
    }
    text(p, 320, 20, "THE HIDDEN CREDITS (test kit picture)", 20.0f);
    text(p, 320, 46, "point at a frame for a name, click it for the pages", 14.0f);
    return pcx_of(p);
}

// A bitmap font of the shell's form from the guide's font at px pixels, glyphs squeezed to xscale of their
// width: the given ink where the outline covers more than half a pixel, transparent 0 elsewhere; each
// glyph as wide as its advance, the font as high as its ascent and descent (one row more when loose); and
// the two arrows of characters 1 and 2.
kit_shell_font bitmap_font(float px, int ink = 1, float xscale = 1.0f, bool loose = true)
{
    const kit_sans &f = font();
    kit_shell_font out;
    float scale = stbtt_ScaleForPixelHeight(&f.info, px);
    float sx = scale * xscale;
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&f.info, &ascent, &descent, &gap);
    int base = static_cast<int>(ascent * scale + 0.5f);
    out.height = base + static_cast<int>(-descent * scale + 0.5f) + (loose ? 1 : 0);
    out.transparent = 0;
    for (int c = 32; c <= 126; c++) {
        kit_shell_glyph &g = out.glyphs[c];
        int adv = 0, lsb = 0;
        stbtt_GetCodepointHMetrics(&f.info, c, &adv, &lsb);
        g.present = true;
        g.width = std::max(1, static_cast<int>(adv * sx + 0.5f));
        g.pixels.assign(static_cast<size_t>(g.width * out.height), 0);
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetCodepointBitmapBox(&f.info, c, sx, scale, &x0, &y0, &x1, &y1);
        int w = x1 - x0, h = y1 - y0;
        if (w <= 0 || h <= 0) {
            continue;
        }
        std::vector<uint8_t> cov(static_cast<size_t>(w * h));
        stbtt_MakeCodepointBitmap(&f.info, cov.data(), w, h, w, sx, scale, c);
        // A thin mark (an apostrophe, a low line under a small font) that no pixel covers by half, or that
        // lies below the last row, keeps its best covered pixels, moved into the glyph's rows.
        int inked = 0, best = 0;
        for (int pass = 0; pass < 2 && !inked; pass++) {
            int limit = pass == 0 ? 127 : best / 2;
            for (int j = 0; j < h; j++) {
                for (int i = 0; i < w; i++) {
                    int x = x0 + i, y = base + y0 + j, v = cov[static_cast<size_t>(j * w + i)];
                    best = std::max(best, v);
                    if (pass == 1) {
                        y = std::clamp(y, 0, out.height - 1);
                    }
                    if (v > limit && x >= 0 && x < g.width && y >= 0 && y < out.height) {
                        g.pixels[static_cast<size_t>(y * g.width + x)] = static_cast<uint8_t>(ink);
                        inked++;
                    }
                }
            }
        }
    }
    // Characters 1 and 2, the lab's arrows that add and remove an armour point: a triangle pointing up and
    // one pointing down, as wide as the font is high, in the middle rows.
    for (int c = 1; c <= 2; c++) {
        kit_shell_glyph &g = out.glyphs[c];
        int rows = std::max(2, (out.height - 1) / 2);
        g.present = true;
        g.width = 2 * rows + 1;
        g.pixels.assign(static_cast<size_t>(g.width * out.height), 0);
        int top = (out.height - rows) / 2;
        for (int k = 0; k < rows; k++) {
            int half = c == 1 ? k : rows - 1 - k;
            for (int x = rows - half; x <= rows + half; x++) {
                g.pixels[static_cast<size_t>((top + k) * g.width + x)] = static_cast<uint8_t>(ink);
            }
        }
    }
    return out;
}

// An SHP frame of a picture, every pixel opaque except those of colour clear (when not negative).
kit_shp_image shp_of(const picture &p, int clear = -1)
{
    kit_shp_image im;
    im.w = p.w;
    im.h = p.h;
    for (uint8_t c : p.px) {
        im.pixels.push_back(c == clear ? KIT_SHP_CLEAR : c);
    }
    return im;
}

picture sheet(int w, int h, int c)
{
    picture p;
    p.w = w;
    p.h = h;
    p.px.assign(static_cast<size_t>(w) * h, static_cast<uint8_t>(c));
    return p;
}

// A lab button (89 x 25): normal, a dark face with a light frame and a white label; pressed, lit.
std::vector<uint8_t> lab_button(const char *label, bool pressed)
{
    picture p = sheet(89, 25, pressed ? KIT_SHELL_LIT : KIT_SHELL_PANEL);
    p.frame(0, 0, 88, 24, pressed ? 1 : KIT_GUIDE_FRAME);
    text(p, 44, 5, label, 14.0f, true, pressed ? KIT_GUIDE_SHADOW : 1, -1);
    return kit_shp(std::vector<kit_shp_image>{shp_of(p)});
}

// The arrows around a name (137 x 33): "<" over x 0..18, ">" over x 116..136 and the label between;
// frame 1 lit, shown while the pointer is on an arrow.
std::vector<uint8_t> lab_arrows(const char *label)
{
    std::vector<kit_shp_image> frames;
    for (int lit = 0; lit < 2; lit++) {
        picture p = sheet(137, 33, KIT_GUIDE_SHADOW);
        int face = lit ? KIT_SHELL_LIT : KIT_SHELL_PANEL, ink = lit ? KIT_GUIDE_SHADOW : 1;
        for (int x0 : {0, 116}) {
            int x1 = x0 == 0 ? 18 : 136;
            p.fill(x0, 0, x1, 32, face);
            p.frame(x0, 0, x1, 32, lit ? 1 : KIT_GUIDE_FRAME);
            text(p, (x0 + x1) / 2 + 1, 7, x0 == 0 ? "<" : ">", 16.0f, true, ink, -1);
        }
        text(p, 68, 9, label, 13.0f, true, KIT_GUIDE_FRAME, -1);
        frames.push_back(shp_of(p));
    }
    return kit_shp(frames);
}

// A panel under the lab's texts: a dark face in a light frame.
std::vector<uint8_t> lab_panel(int w, int h)
{
    picture p = sheet(w, h, KIT_SHELL_PANEL);
    p.frame(0, 0, w - 1, h - 1);
    return kit_shp(std::vector<kit_shp_image>{shp_of(p)});
}

// The armour diagram: eight frames, one per section (head, right torso, centre torso, left torso, right
// arm, left arm, right leg, left leg), each a block filled with colour KIT_GUIDE_DIAG_FILL in an outline
// of KIT_GUIDE_DIAG_EDGE, sized to fit between the others at the lab's points.
std::vector<uint8_t> lab_diagram()
{
    static const int size[8][2] = {{20, 32}, {38, 100}, {38, 100}, {35, 100},
                                   {34, 96}, {32, 96},  {48, 90},  {48, 90}};
    std::vector<kit_shp_image> frames;
    for (const auto &wh : size) {
        picture p = sheet(wh[0], wh[1], KIT_GUIDE_DIAG_FILL);
        p.frame(0, 0, wh[0] - 1, wh[1] - 1, KIT_GUIDE_DIAG_EDGE);
        frames.push_back(shp_of(p));
    }
    return kit_shp(frames);
}

// A chassis' picture (120 x 150, placed by its bottom centre): a figure of blocks, a dark face in a light
// outline each, over the chassis' name; the rest transparent.
std::vector<uint8_t> lab_chassis(const std::string &name)
{
    picture p = sheet(120, 150, 0);
    static const int blocks[][4] = {{50, 4, 69, 22},   {34, 24, 85, 74},  {12, 28, 31, 84},
                                    {88, 28, 107, 84}, {36, 76, 55, 128}, {64, 76, 83, 128}};
    for (const auto &b : blocks) {
        p.fill(b[0], b[1], b[2], b[3], KIT_SHELL_PANEL);
        p.frame(b[0], b[1], b[2], b[3]);
    }
    text(p, 60, 132, name, 13.0f, true, 1, KIT_GUIDE_SHADOW);
    return kit_shp(std::vector<kit_shp_image>{shp_of(p, 0)});
}

} // namespace

// The logo: "TEST KIT" in white on a dark face, over a bar of amber that moves right from frame to frame.
static std::vector<uint8_t> logo_clip()
{
    enum { FACE = 1, INK = 2, BAR = 3, FRAMES = 8 };
    std::vector<uint8_t> pal(768, 0);
    auto set = [&](int i, int r, int g, int b) {
        pal[3 * i] = static_cast<uint8_t>(r >> 2);
        pal[3 * i + 1] = static_cast<uint8_t>(g >> 2);
        pal[3 * i + 2] = static_cast<uint8_t>(b >> 2);
    };
    set(FACE, 20, 30, 70);
    set(INK, 255, 255, 255);
    set(BAR, 255, 200, 60);
    std::vector<kit_smk_frame> frames;
    for (int k = 0; k < FRAMES; k++) {
        picture p = sheet(KIT_GUIDE_LOGO_W, KIT_GUIDE_LOGO_H, FACE);
        text(p, KIT_GUIDE_LOGO_W / 2, 3, "TEST KIT", 17.0f, true, INK, -1);
        int x0 = k * (KIT_GUIDE_LOGO_W - 24) / (FRAMES - 1);
        p.fill(x0, KIT_GUIDE_LOGO_H - 7, x0 + 23, KIT_GUIDE_LOGO_H - 4, BAR);
        kit_smk_frame f;
        f.pixels = p.px;
        if (k == 0) {
            f.palette = pal;
        }
        frames.push_back(f);
    }
    kit_smk_options o;
    o.width = KIT_GUIDE_LOGO_W;
    o.height = KIT_GUIDE_LOGO_H;
    o.rate = 60; // ms a frame: its first frame is up within two of the shell's headless frames
    return kit_smk(o, frames);
}

bool kit_shell_guide_lab_art(const std::string &install, const kit_shell_names &names)
{
    struct art {
        const char *name;
        std::vector<uint8_t> bytes;
    };
    std::vector<art> list = {
        {"WKQACL", lab_button("ACCEPT", false)},    {"WKQACD", lab_button("ACCEPT", true)},
        {"WKQCUL", lab_button("CUSTOMIZE", false)}, {"WKQCUD", lab_button("CUSTOMIZE", true)},
        {"WKQEXL", lab_button("EXIT", false)},      {"WKQEXD", lab_button("EXIT", true)},
        {"WKQDLL", lab_button("DELETE", false)},    {"WKQDLD", lab_button("DELETE", true)},
        {"WKQABL", lab_button("ABANDON", false)},   {"WKQABD", lab_button("ABANDON", true)},
        {"WKQSVL", lab_button("SAVE", false)},      {"WKQSVD", lab_button("SAVE", true)},
        {"WKQCSL", lab_arrows("CHASSIS")},          {"WKQVRL", lab_arrows("VARIANT")},
        // The left panel (13, 55) under the variant and its components, the right one (436, 55) under
        // the weapons, the middle ones (216, 55) under the armour and the weapon pages, and the right
        // one of the weapons table.
        {"WKQMP1", lab_panel(198, 224)},            {"WKQMP1ES", lab_panel(196, 224)},
        {"WKQMP4AR", lab_panel(212, 390)},          {"WKQMP5WA", lab_panel(212, 330)},
        {"WKQMP7CR", lab_panel(196, 418)},          {"WKQMP4MP", lab_diagram()},
    };
    bool ok = true;
    for (const art &a : list) {
        ok = kit_write_file(install + "/SMK/" + a.name + ".SHP", a.bytes) && ok;
    }
    for (const auto &[code, name] : names.chassis) {
        ok = kit_write_file(install + "/SMK/ASHMP" + upper(code) + ".SHP", lab_chassis(name)) && ok;
    }
    return ok;
}

std::vector<uint8_t> kit_shell_guide_palette()
{
    std::vector<uint8_t> pal = kit_shell_palette();
    auto set = [&](int i, int r, int g, int b) {
        pal[3 * i] = static_cast<uint8_t>(r);
        pal[3 * i + 1] = static_cast<uint8_t>(g);
        pal[3 * i + 2] = static_cast<uint8_t>(b);
    };
    set(KIT_GUIDE_FRAME, 255, 210, 110);
    set(KIT_GUIDE_SHADOW, 10, 20, 50);
    set(KIT_GUIDE_DIM, 70, 130, 190);
    // The lab's armour diagram: the selected section's fill and outline, and the outline of the others
    // (their fill shows as colour 64).
    set(KIT_GUIDE_DIAG_FILL, 255, 150, 40);
    set(KIT_GUIDE_DIAG_EDGE, 255, 240, 200);
    set(KIT_GUIDE_DIAG_EDGE_OFF, 200, 200, 210);
    // The colours that screens ask for by number over the pictures and panels: a mission computer slot's
    // name under the pointer (80), the combat simulator's title over its lab button and arrows (90) and
    // the lab's selected table weapon (255). No picture is filled with 80 or 90 (entries 16 and 26 hold
    // none).
    set(KIT_GUIDE_HOVER, 255, 240, 150);
    set(KIT_GUIDE_SIM_TITLE, 255, 240, 150);
    set(KIT_GUIDE_SELECTED, 255, 170, 60);
    return pal;
}

bool kit_shell_guide_has_font()
{
    return font().ok;
}

std::vector<std::vector<uint8_t>> kit_shelldb_guide_entries()
{
    std::vector<std::vector<uint8_t>> e = kit_shelldb_standard_entries();
    e[0] = title();
    for (int v = 0; v < 3; v++) {
        e[static_cast<size_t>(10 + v)] = hall(v);
    }
    e[8] = combat();
    e[13] = computer();
    e[17] = roster();
    e[18] = arrival();
    e[20] = debriefing();
    e[21] = pager();
    e[22] = kinmark();
    e[1] = honour();
    e[2] = options();
    e[3] = controls();
    e[4] = credits();
    e[9] = lab(9);
    e[15] = lab(15);
    e[23] = egg(0, 23);
    e[27] = egg(2, 27);
    if (font().ok) {
        // Readable menu text in place of the box font: the names, the labels, the menu's items (the
        // highlighted one amber), and the lists and boxes, whose rows stand 11 pixels apart (the lab's
        // lists, the cockpit controls, whose "Current Config:" must end before x 80): 11 rows high and
        // squeezed to 85 % of its width.
        e[28] = kit_shell_font_bytes(bitmap_font(16.0f));
        e[29] = kit_shell_font_bytes(bitmap_font(15.0f));
        e[31] = kit_shell_font_bytes(bitmap_font(18.0f, KIT_SHELL_LIT));
        e[32] = kit_shell_font_bytes(bitmap_font(18.0f));
        e[33] = kit_shell_font_bytes(bitmap_font(KIT_GUIDE_LIST_PX, 1, KIT_GUIDE_LIST_SQUEEZE, false));
    }
    return e;
}
