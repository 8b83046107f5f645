// kit_game -- builds a small complete game folder for whole-mission tests: the install folder with its
// archive (mission, nav files, unit models and loadouts, AIT tables) and the option files.
#include "kit_game.h"

#include "kit_mek.h"

#include <algorithm>
#include <cctype>

#include "kit_bwd.h"
#include "kit_shp.h"
#include "kit_hud.h"
#include "kit_launch.h"
#include "kit_fs.h"
#include "kit_fx.h"
#include "kit_sflx.h"
#include "kit_hud.h"
#include "kit_tex.h"
#include "kit_wtb.h"

static std::string lower(const std::string &s)
{
    std::string out;
    for (char c : s) {
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF, which a plain char above 127 may be.
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The content of KZ7SND.CFG, 64 bytes in all: five and then six 32-bit values (44 bytes), 16 zero
// bytes and a last 32-bit 1. Fields are found by position, so a value added or removed shifts all
// that follow it.
std::vector<uint8_t> kit_game_snd()
{
    kit_bytes b;
    b.i32(0).i32(65536).i32(65536).i32(65536).i32(0);
    b.i32(1).i32(1).i32(1).i32(1).i32(1).i32(0);
    b.zeros(16).i32(1);
    return b.b;
}

// Row kinds and objects of the standard tables.
enum {
    ROW_NEARER = 1,
    ROW_FARTHER = 2,
    ROW_NEARER_RADIUS = 3,
    ROW_ATTACKING = 4,
    ROW_ENEMY_NEARER = 7,
    OBJ_GOAL = 0x2a,
    OBJ_TARGET = 0x40,
};

// Builds a situation with a single row; row fields not named here keep their defaults.
static kit_ait_situation situation(int16_t code, uint16_t kind, uint16_t object, int16_t value, uint8_t next)
{
    kit_ait_situation s;
    s.code = code;
    kit_ait_row r;
    r.kind = kind;
    r.object = object;
    r.value = value;
    r.next = next;
    s.rows.push_back(r);
    return s;
}

// The index is the position in KIT_AIT_NAMES, since kit_game_archive uses the same number for
// both. Tables 1 to 4 and 5 to 8 repeat the same four contents, so index 2 and index 6 give equal
// tables.
kit_ait kit_game_ait(int index)
{
    kit_ait a;
    switch (index) {
    case 0: // DEFLT
        a.situations.push_back(situation(0, ROW_ENEMY_NEARER, OBJ_TARGET, -2, 2));
        a.situations.push_back(situation(2, ROW_FARTHER, OBJ_TARGET, -2, 0));
        a.situations.push_back(kit_ait_situation{});
        break;
    case 1: // FDEFEND
    case 5: // LDEFEND
        a.situations.push_back(situation(7, ROW_ENEMY_NEARER, OBJ_TARGET, -2, 2));
        break;
    case 2: // FDESTROY
    case 6: // LDESTROY
        a.situations.push_back(situation(2, ROW_ATTACKING, OBJ_TARGET, 0, 3));
        break;
    case 3: // FLEAVE
    case 7: // LLEAVE
        a.situations.push_back(situation(8, ROW_NEARER_RADIUS, OBJ_GOAL, 0, 0));
        break;
    default: // FRECON, LRECON
        a.situations.push_back(situation(6, ROW_ENEMY_NEARER, OBJ_TARGET, -2, 2));
        break;
    }
    return a;
}

// Everything is tied together by name and by table number. Table 0 belongs to the player and table
// 1 to the two enemies. The tests change the returned value before they pass it to
// kit_game_archive or kit_game_write, so nothing is resolved to record ids yet.
kit_game kit_game_standard()
{
    kit_game g;
    kit_game_model m;
    m.unit = kit_unit_standard("KUNIT");
    m.unit.lift = 550;
    // Angles are held with 16 fraction bits, so 90 is written as 90 << 16, which is 5898240. The
    // heading of KSTART1 below has the same form.
    m.unit.turn = 90 << 16;
    m.unit.radius = 450;
    m.code = "ka";
    g.models.push_back(m);

    g.navs = {{"KSTART0", 0, 0, 0, 0, 0, "start"},
              {"KSTART1", 0, 0, 30000, 180 << 16, 0, "enemy"},
              {"KNAV1", 10000, 0, 10000, 0, 50, "nav alpha"}};
    g.star = {{3, 0, ""}, {5, 1, ""}};

    kit_mtbl_table t0;
    t0.number = 0;
    t0.win_clip = "CUE20";
    t0.lose_clip = "CUE21";
    kit_mtbl_node start;
    start.kind = 16;
    start.shown = 'V';
    start.required = 'M';
    start.objective_type = 1;
    start.target = "KSTART0";
    start.text = "Walk to the start";
    start.ok_clip = "CUE10";
    t0.nodes.push_back(start);
    kit_mtbl_table t1;
    t1.number = 1;
    kit_mtbl_node start1;
    start1.kind = 16;
    start1.target = "KSTART1";
    t1.nodes.push_back(start1);
    g.tables = {t0, t1};
    // Runs parallel to g.tables: entry i names the nav file whose record id kit_game_archive puts
    // into the first node of table i. The names have to match files in g.navs.
    g.starts = {"KSTART0", "KSTART1"};

    for (const char *pilot : {"enemy one", "enemy two"}) {
        kit_game_unit u;
        u.table = 1;
        u.pilot = pilot;
        g.units.push_back(u);
    }
    g.plnt = kit_mission_plnt(65536, 20, 100000).b;
    for (int i = 0; i < 9; i++) {
        g.ait[i] = kit_game_ait(i);
    }
    g.dif = {0, 0, 0, 1, 1, 1, 0, 0};
    g.snd = kit_game_snd();
    return g;
}

// Replaces all nodes of table 0 by one, so the standard walk objective is gone. Table 0 must
// exist. The start position survives, because kit_game_archive writes the start record into
// whatever node is first.
void kit_game_endless(kit_game &g)
{
    kit_mtbl_node n;
    n.kind = 0;  // a timer
    n.mode = 1;  // no conditions and "all": ready from the start
    n.shown = 'V';
    n.required = 'M';
    n.objective_type = 1;
    n.time_limit = -1;
    n.target = "KSTART0";
    n.text = "Hold";
    g.tables[0].nodes = {n};
}

// Starts from kit_game_endless, so nodes set earlier in table 0 are lost. It then adds seven more
// behind the "Hold" node, eight in all.
void kit_game_objectives(kit_game &g)
{
    kit_game_endless(g);
    g.tables[0].time_limit = 600;
    // A copy of the "Hold" node serves as the pattern: kind, mode, time limit and target stay as
    // they are, and the loop changes type, shown and text. With required cleared, "Hold" remains
    // the only node marked 'M'.
    kit_mtbl_node n = g.tables[0].nodes[0];
    n.required = 0;
    const struct {
        uint8_t type;
        char shown;
        const char *text;
    } rows[] = {{2, 'V', "Guard the pass"},
                {1, 'V', "Reach the ridge beyond the river"},
                {8, 'V', "Come home"},
                {0, 'V', "Look around"},
                {4, 'V', "Count the huts"},
                {1, 'V', "Hold the line"},
                {2, 0, "Hidden"}};
    for (const auto &r : rows) {
        n.objective_type = r.type;
        n.shown = r.shown;
        n.text = r.text;
        g.tables[0].nodes.push_back(n);
    }
}

// Adds two units on the player's table. They go to the front of the list, so their GPS chunks come
// right after the player's and before the enemies'. A second call would add two more with the same
// pilot names.
void kit_game_lance(kit_game &g)
{
    std::vector<kit_game_unit> mates(2);
    mates[0].pilot = "mate one";
    mates[1].pilot = "mate two";
    for (kit_game_unit &u : mates) {
        u.table = 0;
    }
    g.units.insert(g.units.begin(), mates.begin(), mates.end());
}

static kit_bwd_unit gps_unit(const kit_prj_archive &a, const std::string &model, const std::string &variant,
                             int table)
{
    kit_bwd_unit u;
    u.wave = static_cast<uint8_t>(table);
    // The model's record has to be in the archive by now, so kit_game_archive adds the unit models
    // before it writes any GPS chunk.
    u.chassis_id = kit_prj_find(a, "BWD", model);
    u.chassis = lower(model);
    u.variant = variant;
    return u;
}

// The scene's pictures as 8-bit colour indices.
static std::vector<uint8_t> world_picture(int which)
{
    // Each picture is 16 x 16 with its own range of indices, so a pixel on screen can be traced
    // back to its picture. Number 0 has stripes four pixels wide (32 and 48), 1 and 2 have 4 x 4
    // checks (64 and 80, 96 and 112), and 3 runs from 200 in the top row to 215. In picture 1, x 5
    // and y 0 give check 1, hence 80.
    std::vector<uint8_t> px(256);
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 16; x++) {
            int checks = ((x >> 2) + (y >> 2)) & 1;
            uint8_t c = which == 0   ? static_cast<uint8_t>((x >> 2) & 1 ? 48 : 32)
                        : which == 1 ? static_cast<uint8_t>(checks ? 80 : 64)
                        : which == 2 ? static_cast<uint8_t>(checks ? 112 : 96)
                                     : static_cast<uint8_t>(200 + y);
            px[static_cast<size_t>(y * 16 + x)] = c;
        }
    }
    return px;
}

static const char *const WORLD_CELS[4] = {"KTA", "KTB", "KTGRND", "KTSKY"};

// The scene palette's colour i, 6-bit.
static void world_colour(int i, uint8_t out[3])
{
    // Colour 100 is (25, 37, 38). Red rises and blue falls steadily, but green passes 63 at index
    // 171 and the mask starts it again from 0: colour 200 is (50, 11, 13). All three stay within
    // 0..63.
    out[0] = static_cast<uint8_t>(i >> 2);
    out[1] = static_cast<uint8_t>(((i * 3) >> 3) & 63);
    out[2] = static_cast<uint8_t>(63 - (i >> 2));
}

// The world's records and the mission's texture map and include.
static void world_chunks(kit_prj_archive &a, kit_bwd &m, bool ground_scrg)
{
    // Puts the block's objects into the archive first, then adds the texture map to the mission
    // file m, and last stores the palette and the light record. The slot numbers in the face
    // attributes have to agree with the BMID chunks below.
    kit_wtb_object ground = kit_wtb_grid("KGROUND", 4, 4, 5000);
    for (kit_wtb_face &f : ground.faces) {
        f.attr = 0x5008; // textured from slot 8
    }
    uint16_t gid = kit_prj_put(a, "POLY", "KGROUND", kit_wtb({ground}, KIT_WTB_DOS));
    kit_bwd blk;
    blk.chunk("OBJ", kit_obj_payload(kit_obj_at(0, -1, -10000, 0, -5000, gid)));
    // A box of half size 600 placed at y 600 has its lower side at y 0, level with the ground
    // object.
    static const int32_t at[3][3] = {{0, 600, 6000}, {-3000, 600, 9000}, {3000, 600, 12000}};
    for (int b = 0; b < 3; b++) {
        std::string name = "KBLD" + std::to_string(b + 1);
        kit_wtb_object box = kit_wtb_box(name, 600);
        for (kit_wtb_face &f : box.faces) {
            f.attr = static_cast<uint16_t>(0x5000 | f.attr); // side s textured from slot s
        }
        uint16_t id = kit_prj_put(a, "POLY", name, kit_wtb({box}, KIT_WTB_DOS));
        // The ground is object 0, so the three boxes take 1 to 3; -1 gives them no parent.
        blk.chunk("OBJ", kit_obj_payload(kit_obj_at(b + 1, -1, at[b][0], at[b][1], at[b][2], id)));
    }
    if (ground_scrg) {
        blk.chunk("SCRG", kit_mission_scrg(0));
    }
    kit_prj_put(a, "BWD", "KGAMBLK1", blk.file());
    m.chunk("INCL", kit_bwd_incl(0xFFFF, "KGAMBLK1"));

    uint16_t cel[4];
    for (int i = 0; i < 4; i++) {
        cel[i] = kit_prj_put(a, "CEL", WORLD_CELS[i], kit_tex_grey(16, 16, world_picture(i)));
    }
    // Slots 0 to 5 serve the six sides of a box and alternate between KTA (even) and KTB (odd).
    for (int s = 0; s < 6; s++) {
        m.chunk("BMPJ", kit_bwd_bmpj(cel[s & 1], WORLD_CELS[s & 1]));
        m.chunk("BMID", kit_bwd_bmid(static_cast<uint8_t>(s), 1));
    }
    // Two pictures before one BMID make slot 6 a set of two frames.
    m.chunk("BMPJ", kit_bwd_bmpj(cel[0], WORLD_CELS[0]));
    m.chunk("BMPJ", kit_bwd_bmpj(cel[1], WORLD_CELS[1]));
    m.chunk("BMID", kit_bwd_bmid(6, 1));
    m.chunk("BMPJ", kit_bwd_bmpj(cel[2], WORLD_CELS[2]));
    // This is the slot named by the ground's attribute 0x5008.
    m.chunk("BMID", kit_bwd_bmid(8, 1));
    m.chunk("BMPJ", kit_bwd_bmpj(cel[3], WORLD_CELS[3]));
    m.chunk("BMID", kit_bwd_bmid(140, 1));
    m.chunk("BMPJ", kit_bwd_bmpj(cel[1], WORLD_CELS[1]));
    // The second byte is 0 here and 1 in the others, so this set has the id 7, while slot 8 above,
    // for example, is 256 + 8 = 264.
    m.chunk("BMID", kit_bwd_bmid(7, 0));

    std::vector<uint8_t> pal(768);
    for (int i = 0; i < 256; i++) {
        world_colour(i, &pal[static_cast<size_t>(i * 3)]);
    }
    kit_prj_put(a, "PAL", "KGAM_DA", pal);
    kit_bytes lite;
    // The 16-bit value at offset 20 is the ambient light, here 128; world_quorvane writes 40 at
    // the same place.
    lite.zeros(20).u16(128).u16(0);
    kit_bwd plt;
    plt.chunk("LITE", lite);
    kit_prj_put(a, "BWD", "KGAMPLT1", plt.file());
}

// The scrub patch's block and its include (see kit_game::scrub).
static void scrub_block(kit_prj_archive &a, kit_bwd &m)
{
    kit_bwd blk;
    uint16_t pad = kit_prj_put(a, "POLY", "KSPAD", kit_wtb({kit_wtb_grid("KSPAD", 2, 2, 800)}, KIT_WTB_DOS));
    blk.chunk("OBJ", kit_obj_payload(kit_obj_at(0, -1, -800, 0, -800, pad)));
    static const struct {
        int index, parent;
        // Object 1 names object 2 as its parent but is written before it, while object 3 comes
        // after it. A reader therefore has to cope with a parent that appears later in the block.
        int32_t x, z;
        const char *name;
    } parts[3] = {{1, 2, 400, 0, "KSCRUB1"}, {2, -1, 1000, 2000, "KSCRUB0"}, {3, 2, 0, 400, "KSCRUB2"}};
    for (const auto &p : parts) {
        uint16_t id = kit_prj_put(a, "POLY", p.name, kit_wtb({kit_wtb_box(p.name, 50)}, KIT_WTB_DOS));
        kit_obj o = kit_obj_at(p.index, p.parent, p.x, 0, p.z, id);
        o.type = 0xC0;
        blk.chunk("OBJ", kit_obj_payload(o));
    }
    blk.chunk("SCRG", kit_mission_scrg(0));
    kit_prj_put(a, "BWD", "KGSCRUB", blk.file());
    m.chunk("INCL", kit_bwd_incl(0xFFFF, "KGSCRUB"));
}

// A box of one colour as an SHP file of one frame.
static std::vector<uint8_t> menu_box(int w, int h, int colour)
{
    kit_shp_image img;
    img.w = w;
    img.h = h;
    img.pixels.assign(static_cast<size_t>(w * h), colour);
    return kit_shp(std::vector<kit_shp_image>{img});
}

// The menu's palette, panel, slider pieces and font (see kit_game::menu).
static void menu_records(kit_prj_archive &a)
{
    // Entry 0 stays black and the four colours go to entries 1 to 4, so row i of the table is
    // colour i + 1. Components are 6-bit, with 63 as the full value.
    std::vector<uint8_t> pal(768, 0);
    static const uint8_t colours[4][3] = {{20, 24, 40}, {63, 63, 0}, {0, 40, 0}, {63, 63, 63}};
    for (int i = 0; i < 4; i++) {
        for (int c = 0; c < 3; c++) {
            pal[static_cast<size_t>(3 * (i + 1) + c)] = colours[i][c];
        }
    }
    for (int c = 0; c < 3; c++) {
        pal[static_cast<size_t>(3 * KIT_HUD_DARK + c)] = KIT_HUD_DARK_RGB[c];
    }
    kit_prj_put(a, "PAL", "COCKPIT", kit_pal(pal));
    // The panel: the dark fill inside a two-pixel frame of colour 1, as large as the menu's own black
    // panel (277.5 x 324 of the 640 x 480 space, drawn at 480 / 768 of its pixels there).
    kit_shp_image panel;
    // The size comes from 277.5 x 768 / 480 = 444 and 324 x 768 / 480 = 518.4, cut to 518.
    panel.w = 444;
    panel.h = 518;
    for (int y = 0; y < panel.h; y++) {
        for (int x = 0; x < panel.w; x++) {
            const bool frame = x < 2 || y < 2 || x >= panel.w - 2 || y >= panel.h - 2;
            panel.pixels.push_back(frame ? 1 : KIT_HUD_DARK);
        }
    }
    kit_prj_put(a, "SHP", "WESCSIMK", kit_shp(std::vector<kit_shp_image>{panel}));
    // The two end pieces use colour 2 (yellow), the bar colour 3 (dark green) and the slider
    // colour 4 (white).
    kit_prj_put(a, "SHP", "MENDLK", menu_box(4, 8, 2));
    kit_prj_put(a, "SHP", "MBARK", menu_box(64, 8, 3));
    kit_prj_put(a, "SHP", "MENDRK", menu_box(4, 8, 2));
    kit_prj_put(a, "SHP", "MSLIDEK", menu_box(6, 12, 4));
    kit_prj_put(a, "FONT", "BASE6X76", kit_font_record(kit_hud_font(1))); // the 640 x 480 set
}

// The quorvane folder's archive: the scene's pictures in full colour, the
// scene file with the same texture map, a sky dome and a camouflage table, and
// the light record; with the game's qv_units its models' high-colour versions.
static kit_prj_archive world_quorvane(const kit_game &game)
{
    // This archive is separate from the install folder's, so its records get their own ids.
    // Pictures and models are stored again here, and ids from kit_game_archive must not be used in
    // it.
    kit_prj_archive q;
    if (game.qv_units) {
        for (const kit_game_model &m : game.models) {
            // Works on a copy, so the game's own models keep their layout and attributes for the
            // install archive.
            kit_unit u = m.unit;
            u.layout = KIT_WTB_QUORVANE;
            u.face_attr = 0x5000 | 1;
            kit_unit_add(q, u);
        }
        std::vector<uint8_t> pal(768);
        for (int i = 0; i < 256; i++) {
            world_colour(i, &pal[static_cast<size_t>(i * 3)]);
            // Index 21 and indices 56 to 63 are replaced by full white (63, 63, 63). The install
            // archive's palette of the same name does not have this change.
            if (i == 21 || (i >= 56 && i <= 63)) {
                pal[static_cast<size_t>(i * 3)] = pal[static_cast<size_t>(i * 3 + 1)] =
                    pal[static_cast<size_t>(i * 3 + 2)] = 63;
            }
        }
        kit_prj_put(q, "PAL", "KGAM_DA", pal);
    }
    uint16_t cel[4];
    for (int i = 0; i < 4; i++) {
        std::vector<uint8_t> idx = world_picture(i);
        std::vector<kit_tex_entry> palette(256);
        for (int c = 0; c < 256; c++) {
            uint8_t rgb[3];
            world_colour(c, rgb);
            // The components are stored in reverse order, the third one first, and multiplied by 4
            // to bring 6-bit values to 8 bits: 63 becomes 252.
            palette[static_cast<size_t>(c)] = kit_tex_entry{static_cast<uint8_t>(rgb[2] * 4),
                                                            static_cast<uint8_t>(rgb[1] * 4),
                                                            static_cast<uint8_t>(rgb[0] * 4), 0};
        }
        cel[i] = kit_prj_put(q, "CEL", WORLD_CELS[i], kit_tex_palette(0, 16, 16, palette, idx));
    }
    kit_bwd scn;
    // Repeats the slots of world_chunks except 6 and 7, with the picture ids of this archive.
    for (int s = 0; s < 6; s++) {
        scn.chunk("BMPJ", kit_bwd_bmpj(cel[s & 1], WORLD_CELS[s & 1]));
        scn.chunk("BMID", kit_bwd_bmid(static_cast<uint8_t>(s), 1));
    }
    scn.chunk("BMPJ", kit_bwd_bmpj(cel[2], WORLD_CELS[2]));
    scn.chunk("BMID", kit_bwd_bmid(8, 1));
    scn.chunk("BMPJ", kit_bwd_bmpj(cel[3], WORLD_CELS[3]));
    scn.chunk("BMID", kit_bwd_bmid(140, 1));
    // The sky dome: a box of half size 400,000 around the origin, textured
    // from slot 2 (slot 140 scrolls with the clock, which would make pictures
    // differ between runs).
    kit_wtb_object dome = kit_wtb_box("KDOME", 400000);
    for (kit_wtb_face &f : dome.faces) {
        f.attr = 0x5000 | 2;
    }
    uint16_t did = kit_prj_put(q, "POLY", "KDOME", kit_wtb({dome}, KIT_WTB_DOS));
    kit_bwd sky;
    sky.chunk("OBJ", kit_obj_payload(kit_obj_at(0, -1, 0, 0, 0, did)));
    kit_prj_put(q, "BWD", "SKYDOME", sky.file());
    scn.chunk("INCL", kit_bwd_incl(0xFFFF, "SKYDOME"));
    kit_bytes camo;
    camo.i32(1).i32(5);
    scn.chunk("CAMO", camo);
    kit_prj_put(q, "BWD", "KGAMSCN1", scn.file());
    // A positional light above the scene, ambient 40, with a range.
    kit_bytes lite;
    // The position (0, 30000, 9000) lies at offsets 8, 12 and 16, the ambient value at 20 and the
    // range of 90000 at 24, which makes 28 bytes.
    lite.zeros(8).i32(0).i32(30000).i32(9000).i16(40).i16(0).i32(90000);
    kit_bwd plt;
    plt.chunk("LITE", lite);
    kit_prj_put(q, "BWD", "KGAMPLT1", plt.file());
    return q;
}

// The missile smoke's particle image: 32 x 32, a soft disc of radius 14 with
// every row stored as runs.
std::vector<uint8_t> kit_game_particle()
{
    // The header takes 32 bytes: 8 zeros, three 16-bit values and 18 zeros.
    kit_bytes b;
    b.zeros(8).u16(32).u16(0).u16(32).zeros(18);
    for (int y = 0; y < 32; y++) {
        int x = 0;
        while (x < 32) {
            int dx = x - 16, dy = y - 16;
            // Brightness falls with the squared distance from (16, 16), from 180 in the middle to
            // 0 at radius 14. Seven pixels to the side it is 180 - 49 * 180 / 196 = 135.
            int v = dx * dx + dy * dy < 14 * 14 ? 180 - (dx * dx + dy * dy) * 180 / 196 : 0;
            int n = 1;
            while (x + n < 32 && n < 63) {
                int ex = x + n - 16;
                int w = ex * ex + dy * dy < 14 * 14 ? 180 - (ex * ex + dy * dy) * 180 / 196 : 0;
                if (w != v) {
                    break;
                }
                n++;
            }
            // A count byte has its top two bits set and the run length in the low six, which is
            // why n stops at 63. Single pixels get a count byte too. Runs end with the row; row 0
            // is entirely dark and becomes the two bytes 0xE0 and 0.
            b.u8(static_cast<uint32_t>(0xC0 | n)).u8(static_cast<uint32_t>(v));
            x += n;
        }
    }
    return b.b;
}

// Turns on scene and quorvane, not the flag named world: that one adds a block with a single hut
// in kit_game_archive and is independent of this function.
kit_game kit_game_world()
{
    kit_game g = kit_game_standard();
    g.scene = true;
    g.quorvane = true;
    return g;
}

// Records and the mission file m grow side by side. Whatever a chunk refers to by id has to be in
// the archive before the chunk is made, so models and nav files come first and the mission record
// is stored after its last chunk. The game itself is not changed; tables and planet data are
// edited as copies.
kit_prj_archive kit_game_archive(const kit_game &g)
{
    kit_prj_archive a;
    for (const kit_mek_design &d : g.loadouts) {
        kit_prj_put(a, "MEK", d.name, kit_mek(d));
    }
    for (const kit_game_model &m : g.models) {
        kit_unit_add_standard(a, m.unit, m.code);
    }
    for (const kit_game_nav &n : g.navs) {
        kit_bwd f;
        kit_bytes navp = kit_bwd_navp(n.x, n.y, n.z, n.heading, n.radius, n.name);
        // The kinds go into bytes 18 and 19 of the finished payload, low byte first: 0x0102 is
        // stored as 02 01.
        navp.b[18] = static_cast<uint8_t>(n.kinds & 0xff);
        navp.b[19] = static_cast<uint8_t>(n.kinds >> 8);
        f.chunk("NAVP", navp.b);
        kit_prj_put(a, "BWD", n.file, f.file());
    }
    if (g.hud) {
        kit_hud_cockpit(a);
    }
    if (g.hud_outline) {
        kit_hud_outline(a, "KUNIT", "KUNITOL");
    }
    for (int i = 0; i < 9; i++) {
        // A table marked as not present is left out of the archive altogether, which differs from
        // storing an empty one.
        if (g.ait_present[i]) {
            kit_prj_put(a, "AIT", KIT_AIT_NAMES[i], kit_ait_payload(g.ait[i]).b);
        }
    }

    kit_bwd m;
    std::vector<uint8_t> plnt = g.plnt;
    if (g.tod) {
        static const char *const names[3] = {"KTODDAY", "KTODDAWN", "KTODNITE"};
        uint16_t id[3];
        // Palette 0 is the plain scene palette. Palette 1 gains 20 in red, capped at 63, with
        // green and blue halved, and palette 2 has all three halved. Colour 100, (25, 37, 38),
        // becomes (45, 18, 19) and (12, 18, 19).
        for (int k = 0; k < 3; k++) {
            std::vector<uint8_t> pal(768);
            for (int i = 0; i < 256; i++) {
                uint8_t *c = &pal[static_cast<size_t>(i * 3)];
                world_colour(i, c);
                if (k == 1) {
                    c[0] = static_cast<uint8_t>(std::min(63, c[0] + 20));
                }
                // Starts at green for palette 1, so that the red raised just above is not halved;
                // for palette 0 the loop does not run.
                for (int ch = k == 1 ? 1 : 0; k > 0 && ch < 3; ch++) {
                    c[ch] = static_cast<uint8_t>(c[ch] / 2);
                }
            }
            id[k] = kit_prj_put(a, "PAL", names[k], pal);
        }
        uint16_t amp = 0;
        if (g.tod_amp) {
            std::vector<uint8_t> pal(768);
            for (int i = 0; i < 256; i++) {
                uint8_t c[3];
                world_colour(i, c);
                // Copies green alone; red and blue stay 0.
                pal[static_cast<size_t>(i * 3 + 1)] = c[1];
            }
            amp = kit_prj_put(a, "PAL", "KTODAMP", pal);
        }
        kit_bytes palg;
        for (int slot = 0; slot < 20; slot++) {
            // Twenty 16-bit record ids, of which 0, 4, 8 and 12 are used. Slot 12 stays 0 unless
            // tod_amp is set.
            palg.u16(slot == 0 ? id[0] : slot == 4 ? id[1] : slot == 8 ? id[2] : slot == 12 ? amp : 0);
        }
        m.chunk("PALG", palg);
        if (plnt.empty()) {
            kit_bytes p;
            // The parts add up to 72 bytes, with 86400 at offset 12. The other branch writes the
            // same value at the same offset into planet data the game brings along.
            p.i32(65536).zeros(8).i32(86400).zeros(32).i32(1).zeros(20);
            plnt = p.b;
        } else {
            // Grows short data to 72 bytes but does not cut longer data. The four bytes written
            // are 80 51 01 00, which is 86400 with the low byte first.
            plnt.resize(std::max<size_t>(plnt.size(), 72), 0);
            for (int i = 0; i < 4; i++) {
                plnt[static_cast<size_t>(12 + i)] = static_cast<uint8_t>(86400u >> (8 * i));
            }
        }
    }
    if (!plnt.empty()) {
        m.chunk("PLNT", plnt);
    }
    if (!g.star.empty()) {
        m.chunk("STAR", kit_mission_star(g.star));
    }
    for (size_t i = 0; i < g.tables.size(); i++) {
        kit_mtbl_table t = g.tables[i];
        if (i < g.starts.size() && !g.starts[i].empty() && !t.nodes.empty()) {
            // The lookup needs the nav records stored at the top of this function. A table without
            // nodes or without a start name keeps its values.
            t.nodes[0].start_record = static_cast<int16_t>(kit_prj_find(a, "BWD", g.starts[i]));
        }
        m.chunk("MTBL", kit_mtbl(t));
    }
    // The player's GPS chunk goes ahead of those of the other units; an empty model name leaves
    // the player out.
    if (!g.player_model.empty()) {
        kit_bwd_unit p = gps_unit(a, g.player_model, g.player_variant, 0);
        p.side = 0;
        p.pilot = "player";
        m.chunk("GPS", kit_bwd_gps(p));
    }
    for (const kit_game_unit &gu : g.units) {
        kit_bwd_unit u = gps_unit(a, gu.model, gu.variant, gu.table);
        u.pilot = gu.pilot;
        u.word24 = gu.word24;
        for (int i = 0; i < 5; i++) {
            u.skill[i] = gu.skill[i];
        }
        m.chunk("GPS", kit_bwd_gps(u));
    }
    for (const kit_game_nav &n : g.navs) {
        m.chunk("INCL", kit_bwd_incl(0xFFFF, n.file));
    }
    if (g.world) {
        uint16_t hut = kit_prj_put(a, "POLY", "KGHUT", kit_wtb({kit_wtb_box("KGHUT", 200)}, KIT_WTB_DOS));
        kit_bwd block;
        block.chunk("BLK", kit_mission_blk(0, 0, 4000, 4000));
        block.chunk("OBJ", kit_obj_payload(kit_obj_at(0, -1, 20000, 0, -20000, hut)));
        kit_prj_put(a, "BWD", "KGBLOCK", block.file());
        m.chunk("INCL", kit_bwd_incl(0xFFFF, "KGBLOCK"));
    }
    if (g.scrub) {
        scrub_block(a, m);
    }
    // Lets a test add chunks of its own. They are written unchanged, after the nav, world and
    // scrub includes and before the boxes and the scene.
    for (const auto &c : g.chunks) {
        m.chunk(c.first, c.second);
    }
    if (!g.boxes.empty()) {
        kit_bwd block;
        block.chunk("BLK", kit_mission_blk(-1000000, -1000000, 2000000, 2000000));
        for (size_t i = 0; i < g.boxes.size(); i++) {
            const kit_game_box &b = g.boxes[i];
            const std::string poly = "KGAMBOX" + std::to_string(i);
            uint16_t id = kit_prj_put(a, "POLY", poly, kit_wtb({kit_wtb_box(poly, b.half)}, KIT_WTB_DOS));
            block.chunk("OBJ", kit_obj_payload(kit_obj_at(static_cast<int>(i), -1, b.x, b.y, b.z, id)));
        }
        kit_prj_put(a, "BWD", "KGAMBLK1", block.file());
        m.chunk("BLKX", kit_mission_blkx(0, 0, 0, 0));
        m.chunk("INCL", kit_bwd_incl(0xFFFF, "KGAMBLK1"));
    }
    if (!g.formations.empty()) {
        kit_bwd f;
        for (const kit_game_formation &fm : g.formations) {
            f.chunk("FTBL", kit_mission_ftbl(fm.name, fm.heading, fm.slots));
        }
        kit_prj_put(a, "BWD", "FORMATNS", f.file());
    }
    if (g.scene) {
        world_chunks(a, m, g.ground_scrg);
    }
    kit_prj_put(a, "BWD", g.mission, m.file());
    if (g.menu) {
        menu_records(a);
    }
    if (g.launch) {
        // The first four characters of the mission name are the prefix: "KGAMSCN1" would give
        // "KGAMBRF2".
        kit_prj_put(a, "BWD", g.mission.substr(0, 4) + "BRF2", kit_launch_brf("kgamsup"));
    }
    if (g.effects) {
        kit_fx_add_standard(a);
    }
    for (int id : g.sound_ids) {
        // The record id is passed in here, where the other records take the one kit_prj_put
        // returns, so a test can ask for a sound by number.
        kit_prj_put(a, "SNDS", "V" + std::to_string(id),
                    kit_sflx_pcm(std::vector<uint8_t>(static_cast<size_t>(g.sound_samples), 200)),
                    static_cast<uint16_t>(id));
    }
    if (g.riff_loop) {
        // 1102 samples at 11025 per second last about a tenth of a second.
        kit_prj_put(a, "SNDS", "KLOOP8", kit_riff_pcm8(std::vector<uint8_t>(1102, 180), 1, 11025));
    }
    return a;
}

std::vector<uint8_t> kit_riff_pcm8(const std::vector<uint8_t> &samples, int channels, uint32_t rate)
{
    kit_bytes b;
    b.str("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36. With 1102 samples the field is 1138 and the file 1146 bytes
    // long.
    b.u32(static_cast<uint32_t>(36 + samples.size()));
    b.str("WAVE");
    b.str("fmt ");
    b.u32(16);
    b.u16(1);
    b.u16(static_cast<uint16_t>(channels));
    b.u32(rate);
    // One sample is one byte, so bytes per second are rate times channels, and the block size that
    // follows equals the number of channels. For stereo the caller passes the samples already
    // interleaved.
    b.u32(rate * static_cast<uint32_t>(channels));
    b.u16(static_cast<uint16_t>(channels));
    b.u16(8);
    b.str("data");
    b.u32(static_cast<uint32_t>(samples.size()));
    b.b.insert(b.b.end(), samples.begin(), samples.end());
    return b.b;
}

std::string kit_game_install(const std::string &dir)
{
    return dir + "/install";
}

// Writes the whole folder tree below dir and returns false if one of the checked writes failed. A
// given archive replaces just the install folder's KZ7.PRJ; the option files, the cd folder and
// the quorvane folder still follow game, so the two should describe the same mission.
bool kit_game_write(const std::string &dir, const kit_game &game, const kit_prj_archive *archive)
{
    std::string install = kit_game_install(dir);
    kit_mkdirs(install);
    bool ok_files = true;
    kit_mkdirs(dir + "/cd");
    kit_mkdirs(dir + "/music");
    if (!game.radio_files.empty()) {
        kit_mkdirs(dir + "/cd/VALDRIC");
    }
    for (const std::string &name : game.radio_files) {
        // The write stands before "&& ok_files", so the remaining files are still written after
        // one has failed. The option files and the quorvane files below use the same order.
        ok_files = kit_write_file(dir + "/cd/VALDRIC/" + name + ".SFL",
                                  kit_sflx_pcm(std::vector<uint8_t>(2205, 190))) && ok_files;
    }
    // Here the flag comes first: after a failed radio file the archive is not written.
    bool ok = ok_files && kit_prj_write(install + "/KZ7.PRJ", archive ? *archive : kit_game_archive(game));
    if (game.write_dif) {
        ok = kit_write_file(install + "/KZ7DIF.CFG", game.dif) && ok;
    }
    if (game.write_snd) {
        ok = kit_write_file(install + "/KZ7SND.CFG", game.snd) && ok;
    }
    if (game.launch) {
        ok = kit_launch_write(dir + "/cd") && ok;
    }
    if (game.quorvane) {
        std::string q = dir + "/quorvane";
        kit_mkdirs(q);
        ok = kit_prj_write(q + "/KZ7.PRJ", world_quorvane(game)) && ok;
        // The pieces join into one line with a single line end, so each piece but the last needs
        // its closing space to keep the settings apart.
        std::string line = "mission=KGAM globalintensity=100 tile_ground=2560 grounddelta=0 ground_max=160000 "
                           "shadowtable=0 gclip=0,0,0 amb=60,60,60 wa=200,200,180,D,0.4,0.8,0.45 "
                           "wb=0,0,0,D,0,1,0 fog=150,160,180 density=0.1,0.2,30000 sky=120,140,200 "
                           "skyAnim=1.81,3.62\n";
        std::vector<uint8_t> par(line.begin(), line.end());
        ok = kit_write_file(q + "/SKYGND.PAR", par) && ok;
        ok = kit_write_file(q + "/particle.PID", kit_game_particle()) && ok;
    }
    return ok;
}
