// kit_replay -- the replay mission's game folder: lances, sloped ground, walls, buildings, a path, logic.
#include "kit_replay.h"

#include "kit_bwd.h"
#include "kit_mek.h"
#include "kit_mission.h"
#include "kit_unit.h"
#include "kit_wtb.h"

kit_replay_size kit_replay_large()
{
    kit_replay_size z;
    z.lances = 4;
    z.tiles = 4;
    z.cells = 25;
    z.cell = 600;
    z.buildings = 50;
    return z;
}

int32_t kit_replay_ground(int32_t x, int32_t z)
{
    // A slope of 6 % up to +x and 4 % up to +z with a ripple of up to 120 cm.
    int32_t ripple = ((x / 700 + z / 900) % 4 + 4) % 4 * 40;
    return (x * 3) / 50 + (z * 2) / 50 + ripple;
}

const std::vector<int32_t> &kit_replay_steps()
{
    static const std::vector<int32_t> steps = {1, 16, 17, 33, 250};
    return steps;
}

// Lance t's start: table 0 at the origin, the others on a ring of 150 m.
static void lance_start(int t, int32_t *x, int32_t *z)
{
    static const int32_t ring[][2] = {{0, 0}, {2000, 9000}, {-9000, 3000}, {9000, -3000}};
    *x = ring[t % 4][0];
    *z = ring[t % 4][1];
}

static bool hostile(int t)
{
    return t % 2 == 1;
}

kit_game kit_replay_game(const kit_replay_size &z)
{
    kit_game g = kit_game_standard();
    g.mission = "KRPLSCN1";
    g.navs.clear();
    g.star.clear();
    g.tables.clear();
    g.starts.clear();
    g.units.clear();
    for (int t = 0; t < z.lances; t++) {
        int32_t x, zz;
        lance_start(t, &x, &zz);
        std::string file = "KSTART" + std::to_string(t);
        int32_t heading = t == 0 ? 45 << 16 : 180 << 16;
        g.navs.push_back({file, x, kit_replay_ground(x, zz), zz, heading, 0, "start " + std::to_string(t)});
        g.star.push_back({3 + t, hostile(t) ? 1 : 0, ""});
        kit_mtbl_table tab;
        tab.number = t;
        kit_mtbl_node start;
        start.kind = 16; // start
        start.target = file;
        if (t == 0) {
            tab.win_clip = "CUE20";
            tab.lose_clip = "CUE21";
            start.shown = 'V';
            start.objective_type = 1;
            start.text = "Walk to the start";
            start.ok_clip = "CUE10";
        }
        tab.nodes.push_back(start);
        if (t == 0) {
            kit_mtbl_node timer;
            timer.kind = 0; // a timer of 8 s, started by node 0
            timer.conds = {{'C', 0, 0}};
            timer.mode = 1;
            timer.time_limit = 8;
            timer.target = file;
            timer.text = "Hold eight seconds";
            tab.nodes.push_back(timer);
            kit_mtbl_node destroy;
            destroy.kind = 1; // destroy the tower
            destroy.conds = {{'C', 0, 0}};
            destroy.mode = 1;
            destroy.shown = 'V';
            destroy.required = 'M';
            destroy.objective_type = 1;
            destroy.target = "KTOWER";
            destroy.text = "Bring the tower down";
            destroy.ok_clip = "CUE11";
            tab.nodes.push_back(destroy);
            kit_mtbl_node reach;
            reach.kind = 256; // reach nav alpha once the timer succeeded
            reach.conds = {{'S', 1, 0}};
            reach.mode = 1;
            reach.shown = 'V';
            reach.required = 'M';
            reach.objective_type = 2;
            reach.target = "KNAV1";
            reach.text = "Reach nav alpha";
            reach.ok_clip = "CUE12";
            tab.nodes.push_back(reach);
        } else if (hostile(t)) {
            kit_mtbl_node attack;
            attack.kind = 1; // destroy the player: the lance is sent against it
            attack.conds = {{'C', 0, static_cast<uint8_t>(t)}};
            attack.mode = 1;
            attack.target = "UserStar";
            tab.nodes.push_back(attack);
        }
        g.tables.push_back(tab);
        g.starts.push_back(file);
        for (int k = t == 0 ? 1 : 0; k < 4; k++) {
            kit_game_unit u;
            u.table = t;
            u.variant = "ka00rpl";
            u.pilot = "pilot " + std::to_string(t) + "." + std::to_string(k);
            g.units.push_back(u);
        }
    }
    g.player_variant = "ka00rpl";
    g.navs.push_back({"KNAV1", 9000, kit_replay_ground(9000, 9000), 9000, 0, 20, "nav alpha"});
    // The player cannot be destroyed, so the mission always ends by table 0's success; the other units
    // fight to the end.
    g.dif = {0, 1, 0, 1, 1, 1, 0, 0};
    g.chunks.push_back({"INCL", kit_bwd_incl(0xFFFF, "KRPLBLK").b});
    return g;
}

// The loadout every unit of the replay carries: lasers in both arms, a missile rack with its ammunition
// in the torsos, light armour, so that lances fight and lose units within the first minute.
static std::vector<uint8_t> replay_loadout()
{
    kit_mek_design d;
    d.name = "KA00RPL";
    kit_mek_set_armour(d, 3, 2, 3);
    kit_mek_add_weapon(d, 4, 2201);
    kit_mek_add_weapon(d, 5, 2201);
    kit_mek_add_weapon(d, 1, 401);
    kit_mek_add_ammo(d, 3, 10401, 401);
    return kit_mek(d);
}

kit_prj_archive kit_replay_archive(const kit_game &g, const kit_replay_size &z)
{
    kit_prj_archive a = kit_game_archive(g);
    kit_prj_put(a, "MEK", "KA00RPL", replay_loadout());
    kit_bwd b;
    b.chunk("AFFL", kit_mission_affl(5));
    int index = 0;
    auto obj = [&](int kind, int32_t x, int32_t y, int32_t zz, uint16_t poly) {
        kit_obj o = kit_obj_at(index, -1, x, y, zz, poly);
        o.kind = static_cast<int16_t>(kind);
        b.chunk("OBJ", kit_obj_payload(o));
        return index++;
    };

    // The ground: tiles of grid cells, centred on the origin.
    const int32_t tile = z.cells * z.cell, half = tile * z.tiles / 2;
    for (int tz = 0; tz < z.tiles; tz++) {
        for (int tx = 0; tx < z.tiles; tx++) {
            int32_t x0 = tx * tile - half, z0 = tz * tile - half;
            std::vector<int32_t> h;
            for (int k = 0; k <= z.cells; k++) {
                for (int i = 0; i <= z.cells; i++) {
                    h.push_back(kit_replay_ground(x0 + i * z.cell, z0 + k * z.cell));
                }
            }
            std::string name = "KGRND" + std::to_string(tz * z.tiles + tx);
            uint16_t poly = kit_prj_put(a, "POLY", name, kit_wtb({kit_wtb_grid(name, z.cells, z.cells, z.cell, h)},
                                                                 KIT_WTB_DOS));
            obj(5, x0, 0, z0, poly);
        }
    }

    // Two walls across the field.
    uint16_t wall = kit_prj_put(a, "POLY", "KWALL", kit_wtb({kit_wtb_box("KWALL", 300)}, KIT_WTB_DOS));
    obj(1, -4000, kit_replay_ground(-4000, 6000), 6000, wall);
    obj(1, 6000, kit_replay_ground(6000, -3000), -3000, wall);

    // Buildings, every other one with rubble, the first the tower beside the player's path.
    uint16_t box = kit_prj_put(a, "POLY", "KHOUSE", kit_wtb({kit_wtb_box("KHOUSE", 250)}, KIT_WTB_DOS));
    uint16_t rubble = kit_prj_put(a, "POLY", "SARUBBLE", kit_wtb({kit_wtb_box("SARUBBLE", 150)}, KIT_WTB_DOS));
    std::vector<kit_building> records;
    uint32_t x = 777;
    for (int n = 0; n < z.buildings; n++) {
        int32_t bx = 4000, bz = 6000;
        if (n > 0) {
            x = x * 1103515245u + 12345u;
            bx = static_cast<int32_t>((x >> 8) % static_cast<uint32_t>(2 * half - 4000)) - half + 2000;
            x = x * 1103515245u + 12345u;
            bz = static_cast<int32_t>((x >> 8) % static_cast<uint32_t>(2 * half - 4000)) - half + 2000;
        }
        int32_t by = kit_replay_ground(bx, bz) + 250;
        kit_building r;
        r.intact = static_cast<int16_t>(obj(0, bx, by, bz, box));
        if (n % 2 == 0) {
            r.destroyed = static_cast<int16_t>(obj(0, bx, by - 100, bz, rubble));
        }
        r.hp = n == 0 ? 30 : 20;
        r.name = n == 0 ? "KTOWER" : "KBLD" + std::to_string(n);
        r.label = "KLABEL";
        records.push_back(r);
    }
    for (const kit_building &r : records) {
        b.chunk("GT", kit_mission_building(r));
    }

    // A box looping on a path of four points.
    uint16_t mover = kit_prj_put(a, "POLY", "KMOVER", kit_wtb({kit_wtb_box("KMOVER", 120)}, KIT_WTB_DOS));
    int m = obj(0, -2000, kit_replay_ground(-2000, 2000) + 400, 2000, mover);
    b.chunk("PTBL", kit_bwd_ptbl("rpath", {{0, 0, 0, 0, 0, 0, 700},
                                           {3000, 0, 0, 0, 0, 0, 700},
                                           {3000, 200, 3000, 0, 0, 0, 700},
                                           {0, 0, 3000, 0, 0, 0, 700}}));
    b.chunk("TSK", kit_bwd_tsk(5, 0, std::to_string(m) + ";loop,no,rpath"));
    kit_prj_put(a, "BWD", "KRPLBLK", b.file());
    return a;
}

bool kit_replay_write(const std::string &dir, const kit_replay_size &z)
{
    kit_game g = kit_replay_game(z);
    kit_prj_archive a = kit_replay_archive(g, z);
    return kit_game_write(dir, g, &a);
}
