// kit_shellguide -- the kit game folder's names, records, clips and labelled pictures for scripts/run.
#include "kit_shellguide.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "stb_truetype.h"

#include "kit_bwdtext.h"
#include "kit_fs.h"
#include "kit_mek.h"
#include "kit_shelldb.h"
#include "kit_shellfont.h"
#include "kit_smk.h"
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
    }
    for (const auto &row : kit_shell_table(text, "VKR_START_STAR")) {
        if (!row.empty() && !row[0].empty()) {
            n.loadouts.push_back(row[0]);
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
    "Click LAUNCH (top right) to fly the mission, LEAVE (left) to go back to the hall.";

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
    for (const std::string &l : names.loadouts) {
        kit_mek_design d;
        d.name = upper(l);
        kit_prj_put(a, "MEK", d.name, kit_mek(d));  // a name already there keeps its record
    }
}

bool kit_shell_guide_clips(const std::string &install, const kit_shell_names &names)
{
    bool ok = true;
    std::vector<uint8_t> clip = kit_smk_clip(64, 48, 4, 100);
    for (const std::string &c : names.clips) {
        ok = kit_write_file(install + "/SMK/" + upper(c) + ".SMK", clip) && ok;
    }
    return ok;
}

// ---------------------------------------------------------------------------
// Text through stb_truetype.

namespace {

struct guide_font {
    std::vector<uint8_t> file;
    stbtt_fontinfo info{};
    bool ok = false;
};

const guide_font &font()
{
    static guide_font f;
    static bool tried = false;
    if (!tried) {
        tried = true;
        for (const char *p : {"/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf",
                              "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf"}) {
            f.file = kit_read_file(p);
            if (!f.file.empty() &&
                stbtt_InitFont(&f.info, f.file.data(), stbtt_GetFontOffsetForIndex(f.file.data(), 0))) {
                f.ok = true;
                break;
            }
        }
    }
    return f;
}

struct picture {
    std::vector<uint8_t> px;
    void set(int x, int y, int c)
    {
        if (x >= 0 && x < 640 && y >= 0 && y < 480) {
            px[static_cast<size_t>(y) * 640 + static_cast<size_t>(x)] = static_cast<uint8_t>(c);
        }
    }
    void frame(int x0, int y0, int x1, int y1)
    {
        for (int k = 0; k < 2; k++) {
            for (int x = x0; x <= x1; x++) {
                set(x, y0 + k, KIT_GUIDE_FRAME);
                set(x, y1 - k, KIT_GUIDE_FRAME);
            }
            for (int y = y0; y <= y1; y++) {
                set(x0 + k, y, KIT_GUIDE_FRAME);
                set(x1 - k, y, KIT_GUIDE_FRAME);
            }
        }
    }
};

int text_width(const std::string &s, float px)
{
    const guide_font &f = font();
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

// Draws s with its top at y, from x (or centred on x), in ink over a one-pixel shadow.
void text(picture &p, int x, int y, const std::string &s, float px = 15.0f, bool centre = true, int ink = 1)
{
    const guide_font &f = font();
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
            for (int pass = 0; pass < 2; pass++) {
                for (int j = 0; j < h; j++) {
                    for (int i = 0; i < w; i++) {
                        if (cov[static_cast<size_t>(j * w + i)] > 110) {
                            int d = pass == 0 ? 1 : 0;
                            p.set(pen + x0 + i + d, base + y0 + j + d, pass == 0 ? KIT_GUIDE_SHADOW : ink);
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
    spots(p, {{117, 71, 530, 419, 320, 318, "REGISTRATION"}, {0, 420, 639, 479, 320, 452, "EXIT"}});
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
    text(p, 320, 340, "(click inside this frame)", 13.0f);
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

// A bitmap font of the shell's form from the guide's font at px pixels: ink index 1 where the outline
// covers more than half a pixel, transparent 0 elsewhere; each glyph as wide as its advance.
kit_shell_font bitmap_font(float px)
{
    const guide_font &f = font();
    kit_shell_font out;
    float scale = stbtt_ScaleForPixelHeight(&f.info, px);
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&f.info, &ascent, &descent, &gap);
    int base = static_cast<int>(ascent * scale + 0.5f);
    out.height = base + static_cast<int>(-descent * scale + 0.5f) + 1;
    out.transparent = 0;
    for (int c = 32; c <= 126; c++) {
        kit_shell_glyph &g = out.glyphs[c];
        int adv = 0, lsb = 0;
        stbtt_GetCodepointHMetrics(&f.info, c, &adv, &lsb);
        g.present = true;
        g.width = std::max(1, static_cast<int>(adv * scale + 0.5f));
        g.pixels.assign(static_cast<size_t>(g.width * out.height), 0);
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetCodepointBitmapBox(&f.info, c, scale, scale, &x0, &y0, &x1, &y1);
        int w = x1 - x0, h = y1 - y0;
        if (w <= 0 || h <= 0) {
            continue;
        }
        std::vector<uint8_t> cov(static_cast<size_t>(w * h));
        stbtt_MakeCodepointBitmap(&f.info, cov.data(), w, h, w, scale, scale, c);
        for (int j = 0; j < h; j++) {
            for (int i = 0; i < w; i++) {
                int x = x0 + i, y = base + y0 + j;
                if (cov[static_cast<size_t>(j * w + i)] > 127 && x >= 0 && x < g.width && y >= 0 && y < out.height) {
                    g.pixels[static_cast<size_t>(y * g.width + x)] = 1;
                }
            }
        }
    }
    return out;
}

} // namespace

std::vector<uint8_t> kit_shell_guide_palette()
{
    std::vector<uint8_t> pal = kit_shell_palette();
    const uint8_t frame[3] = {255, 210, 110}, shadow[3] = {10, 20, 50};
    for (int c = 0; c < 3; c++) {
        pal[3 * KIT_GUIDE_FRAME + c] = frame[c];
        pal[3 * KIT_GUIDE_SHADOW + c] = shadow[c];
    }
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
    if (font().ok) {
        // Readable menu text in place of the box font: the names, the labels, the lists and boxes.
        e[28] = kit_shell_font_bytes(bitmap_font(16.0f));
        e[29] = kit_shell_font_bytes(bitmap_font(15.0f));
        e[33] = kit_shell_font_bytes(bitmap_font(13.0f));
    }
    return e;
}
