// kit_game -- builds a small complete game folder for whole-mission tests: the install folder with its
// archive (mission, nav files, unit models and loadouts, AIT tables, effects) and the option files.
//
// A kit_game describes the mission and the files around it; kit_game_standard()
// is a complete small mission that tests change where they need to (add
// nodes, units, tables, chunks). kit_game_archive() turns the description into
// a kit_prj_archive, to which a test may add records of its own (world blocks,
// walls, buildings) before kit_game_write() writes the folder:
//
//   <dir>/install/KZ7.PRJ      the archive
//   <dir>/install/KZ7DIF.CFG   difficulty options (when write_dif)
//   <dir>/install/KZ7SND.CFG   sound and detail options (when write_snd)
//   <dir>/cd/, <dir>/music/    empty folders, so the folder is a game folder
//   <dir>/cd/LAUNCH/           the launch pictures (when launch)
//
// The standard mission "KGAMSCN1" (every record a BWD record of the archive):
//   KGAMSCN1  PLNT gravity 1.0, temperature 20, jet damping 100000, not airless,
//             lights on; STAR {tex 3, alliance 0}, {tex 5, alliance 1};
//             MTBL 0 (win clip "CUE20", lose clip "CUE21"): node 0 start, shown,
//             required, objective type 1, target "KSTART0", text "Walk to the
//             start", ok clip "CUE10"; its first entry names KSTART0;
//             MTBL 1: node 0 start, target "KSTART1"; first entry names KSTART1;
//             GPS: the player (table 0, model KUNIT, variant "ka00std"), then two
//             units of table 1 (KUNIT "ka00std", pilots "enemy one", "enemy two");
//             INCL KSTART0, KSTART1, KNAV1 (id 0xFFFF each).
//   KSTART0   NAVP (0, 0, 0) heading 0, radius 0, "start"
//   KSTART1   NAVP (0, 0, 30000) heading 180, radius 0, "enemy"
//   KNAV1     NAVP (10000, 0, 10000) heading 0, radius 50 m, "nav alpha"
// Every nav point carries the type bits 0x100 (a reach target) unless a test sets others.
// World boxes (block KGAMBLK1, POLY KGAMBOX<n>) and the FORMATNS record only when a test adds them.
// The effect archive of kit_fx_add_standard (KZ7_XPL1, KZ7_SHT1 and their
// POLY models) follows the mission's records unless effects is false.
// With world set the mission also includes the block KGBLOCK (BLK 0, 0, 4000,
// 4000) holding one box object "KGHUT" (half size 200) at (20000, 0, -20000),
// out of every unit's way: a world for the simulator to show.
// Unit model KUNIT: the kit_unit standard unit with its loadout KA00STD, MGEO
// of 28 bytes (centre height 550, turn limit 90 degrees, body radius 450); it
// is also the default unit the simulation falls back to.
// The nine AIT records, by table: DEFLT {idle: enemy nearer than range 3 ->
// target; target: target farther than range 3 -> idle; any state: no rows};
// FDEFEND/LDEFEND {patrol: enemy nearer than range 3 -> target};
// FDESTROY/LDESTROY {target: attacking -> attack}; FLEAVE/LLEAVE {godirect:
// goal nearer than its radius -> idle}; FRECON/LRECON {recon: enemy nearer
// than range 3 -> target}.
// KZ7DIF.CFG holds the shell's defaults 00 00 00 01 01 01 00 00; KZ7SND.CFG
// the 64 bytes of the shell's defaults (kit_game_snd).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kit_ait.h"
#include "kit_mek.h"
#include "kit_mission.h"
#include "kit_mtbl.h"
#include "kit_prj.h"
#include "kit_unit.h"

// One included nav file: a BWD record holding one NAVP chunk.
struct kit_game_nav {
    std::string file; // the record's name (the logic names nav points by it)
    int32_t x = 0, y = 0, z = 0;
    int32_t heading = 0; // 16.16 degrees
    uint16_t radius = 0; // metres, 0 the default
    std::string name;    // the point's own name
    uint16_t kinds = 0x100; // type bits in the logic's kind space (payload byte 18); reach by default
};

// One unit record (GPS) of the mission file.
struct kit_game_unit {
    int table = 1;
    std::string model = "KUNIT"; // a model of kit_game::models
    std::string variant = "ka00std";
    std::string pilot = "enemy";
    uint16_t skill[5] = {0, 0, 0, 0, 0};
    uint32_t word24 = 0x04000006; // u16 at 24 (group value), u16 at 26 (flags)
};

// A box of the mission's world (an axis-aligned cube of edge 2 x half with
// its centre at x, y, z): an object of the block "KGAMBLK1", which the mission
// places with BLKX (yaw 0, offset 0) and includes after its other chunks when
// the game has any box. Object kind 0: its top is ground, its sides block.
struct kit_game_box {
    int32_t x = 0, y = 0, z = 0;
    int32_t half = 100;
};

// A formation of the archive's "FORMATNS" record (written when the game has any).
struct kit_game_formation {
    std::string name;
    int32_t heading = 0; // 16.16 degrees
    std::vector<kit_form_slot> slots;
};

// A unit model with its standard loadout "<code>00STD".
struct kit_game_model {
    kit_unit unit;
    std::string code;
};

struct kit_game {
    std::string mission = "KGAMSCN1";
    std::vector<kit_game_model> models;  // the first is the default unit
    std::vector<kit_game_nav> navs;      // included in this order, right after the unit records
    std::vector<kit_star_row> star;      // STAR rows; none writes no STAR chunk
    std::vector<kit_mtbl_table> tables;  // MTBL chunks in this order
    std::vector<std::string> starts;     // per MTBL chunk: the nav file whose id its first entry holds
    std::string player_model = "KUNIT";  // empty: no player record in the mission
    std::string player_variant = "ka00std";
    // Further loadouts (MEK records named by their design's name), written
    // before the models' standard ones, so one may stand in for "KA00STD".
    std::vector<kit_mek_design> loadouts;
    std::vector<kit_game_unit> units;
    std::vector<uint8_t> plnt; // PLNT payload; empty writes none
    // Further chunks of the mission file, after the nav includes (BLKX, INCL of
    // blocks the test adds to the archive, ...).
    std::vector<std::pair<std::string, std::vector<uint8_t>>> chunks;
    bool effects = true; // the standard effect archive
    bool hud = false;    // the cockpit's palette, layout, sprites and font (kit_hud_cockpit)
    // The standard unit's damage outline and HUD record (kit_hud_outline of "KUNIT" as "KUNITOL").
    bool hud_outline = false;
    std::vector<kit_game_box> boxes;
    std::vector<kit_game_formation> formations;
    bool world = false;  // the block KGBLOCK with its hut (see above)
    // A world on screen (see kit_game_world): ground, buildings, the scene's
    // textures and palette, the light level; and with quorvane a quorvane/
    // folder beside install/ with the high-colour textures and SKYGND.PAR.
    bool scene = false;
    bool quorvane = false;
    // With scene: KGAMBLK1 names its ground KGROUND in a SCRG chunk, so that the block's buildings stand in
    // a file with a ground object.
    bool ground_scrg = false;
    // With quorvane: its archive also holds each model's high-colour version
    // (the same objects, POLY records in the high-colour layout, every face
    // textured from scene slot 1) and the mission's PAL "KGAM_DA", the scene's
    // colours with the smoke's entries 21 and 56..63 white.
    bool qv_units = false;
    // The day's palettes: PAL "KTODDAY" (the scene's colours), "KTODDAWN"
    // (red raised by 20, green and blue halved) and "KTODNITE" (all halved),
    // a PALG chunk naming them for slots 0, 4 and 8, and a day of 86,400 s at
    // byte 12 of the PLNT, zero-padded to 72 bytes (when plnt is empty, a PLNT
    // of 72 bytes with gravity 1.0 and an atmosphere at 48).
    bool tod = false;
    // With tod: the light amplifier's palette, PAL "KTODAMP" (the scene's green,
    // no red or blue), named for slot 12 as well.
    bool tod_amp = false;
    // The scrub patch: the block "KGSCRUB", included by the mission, with OBJ 0
    // the pad KSPAD (a flat grid of 2 x 2 cells of 800 from (-800, 0, -800),
    // the ground its SCRG chunk names: a scrub cell of 16,384), OBJ 1 the scrub
    // part KSCRUB1 in the group of OBJ 2, 400 from it in x, OBJ 2 the scrub
    // anchor KSCRUB0 (a root) at (1000, 0, 2000) and OBJ 3 the scrub part
    // KSCRUB2 in its group, 400 from it in z. The scrub parts are boxes of half
    // size 50 of type 0xC0.
    bool scrub = false;
    kit_ait ait[9];
    bool ait_present[9] = {true, true, true, true, true, true, true, true, true};
    bool write_dif = true;
    std::vector<uint8_t> dif; // KZ7DIF.CFG bytes
    bool write_snd = true;
    std::vector<uint8_t> snd; // KZ7SND.CFG bytes
    // Sounds: SNDS records "V<id>" of each id (short SFLX tones, the voices and
    // cues the host plays) and the RIFF record "KLOOP8" (8-bit mono PCM at
    // 11,025 Hz, 0.1 s); radio clips as "<dir>/cd/VALDRIC/<name>.SFL" files.
    std::vector<int> sound_ids;
    int sound_samples = 1102; // length of each of them at 11,025 Hz
    bool riff_loop = false;
    std::vector<std::string> radio_files;
    // The launch picture: the briefing record "<first four of mission>BRF2"
    // naming "kgamsup", and the standard pictures of kit_launch in cd/LAUNCH/.
    bool launch = false;
    // The in-mission menu's art: PAL "COCKPIT" (colour 1 grey-blue (20, 24, 40),
    // 2 yellow (63, 63, 0), 3 green (0, 40, 0), 4 white (63, 63, 63), KIT_HUD_DARK
    // dark blue-grey, the rest black), the panel "WESCSIMK" (444 x 518, the dark
    // fill inside a two-pixel frame of colour 1: the menu's whole panel), the slider's
    // ends "MENDLK" and "MENDRK" (4 x 8 of colour 2), bar "MBARK" (64 x 8 of
    // colour 3) and knob "MSLIDEK" (6 x 12 of colour 4), and the HUD font
    // "BASE6X76" (the set of windows near 640 x 480): kit_hud_font(1). With `hud`
    // the cockpit's palette and font of kit_hud_cockpit come first and stay.
    bool menu = false;
};

// The bytes of a RIFF/WAVE file of 8-bit PCM samples (channels 1 or 2, interleaved).
std::vector<uint8_t> kit_riff_pcm8(const std::vector<uint8_t> &samples, int channels, uint32_t rate);

kit_game kit_game_standard();
// kit_game_standard() with the scene on screen and the quorvane folder:
//   KGAMBLK1  (included by the mission) OBJ 0 the ground KGROUND, a flat grid
//             of 4 x 4 cells of 5,000 from (-10000, 0, -5000), its faces
//             textured from slot 8 (attribute 0x5008); OBJ 1..3 the buildings
//             KBLD1..3 (boxes of half size 600 at (0, 600, 6000), (-3000, 600,
//             9000), (3000, 600, 12000)), side s textured from slot s.
//   The mission's texture map: slots 0, 2, 4 "KTA", slots 1, 3, 5 "KTB",
//   slot 6 the two frames "KTA", "KTB" (45 ticks each), slot 8 "KTGRND",
//   slot 140 "KTSKY"; bank 0 slot 7 "KTB".
//   CEL records (8-bit indices, 16 x 16): KTA stripes of colours 32 and 48,
//   KTB checks of 64 and 80, KTGRND checks of 96 and 112, KTSKY rows of 200
//   to 215. PAL "KGAM_DA": colour i = (i >> 2, (i * 3) >> 3 & 63, 63 - (i >> 2)).
//   BWD "KGAMPLT1": LITE with the light level 128 at 20.
//   quorvane/KZ7.PRJ: the four CEL records in the high-colour form (kind 2,
//   the same pictures in full colour); the scene KGAMSCN1 with the texture map
//   of slots 0..5, 8 and 140, a CAMO chunk (entry 1 = 5) and an INCL of
//   SKYDOME, whose OBJ is the box KDOME (half size 400,000, slot 2); BWD
//   "KGAMPLT1" with a LITE of a positional light at (0, 30000, 9000), ambient
//   40, range 90,000. quorvane/SKYGND.PAR one line for KGAM; quorvane/
//   particle.PID (kit_game_particle).
kit_game kit_game_world();
// The quorvane folder's particle image: 32 x 32, a soft disc of radius 14.
std::vector<uint8_t> kit_game_particle();
// Makes the mission one that never ends by itself: table 0's one node becomes a
// shown, required, primary timer ("Hold") without a limit, ready from the start.
void kit_game_endless(kit_game &game);
// kit_game_endless, then objectives for the HUD's panel under a time limit of 600 s on table 0: after the
// required "Hold" (primary) seven timers without a limit, none required: shown ones of type 2 "Guard the
// pass", 1 "Reach the ridge beyond the river" (32 characters), 8 "Come home", 0 "Look around", 4 "Count the
// huts", 1 "Hold the line", and a hidden type-2 "Hidden".
void kit_game_objectives(kit_game &game);
// Gives the player a lance: two mates of table 0 (the player's side, STAR row 0
// of alliance 0), model KUNIT "ka00std", pilots "mate one" and "mate two", put
// before the other units, so that they are the simulation's units 0 and 1 (the
// player is not among its units) and lance points 1 and 2; the start spreads
// them 2,000 to either side of the player.
void kit_game_lance(kit_game &game);
// The 64 bytes of the shell's default sound options.
std::vector<uint8_t> kit_game_snd();
// The standard AIT table of index 0..8.
kit_ait kit_game_ait(int index);

// The archive description of the game: models, nav files, the mission, AIT records.
kit_prj_archive kit_game_archive(const kit_game &game);
// Writes the game folder under dir (see above) with the given archive, or the
// game's own when null. false when a file cannot be written.
bool kit_game_write(const std::string &dir, const kit_game &game, const kit_prj_archive *archive = nullptr);
// "<dir>/install".
std::string kit_game_install(const std::string &dir);
