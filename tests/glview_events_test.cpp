// The simulator's events on a hand-built mission: pause and modifier keys, the end of a mission by key,
// EXIT_SIM twice, the mouse accumulators' carried fraction, MFD_CYCLE, reversed throttle presets, the target
// keys with the nav-point rule, the nearest enemy within reach, the command-computer page keys and quit; the
// viewer's keys; the state record's engagement ranges of the units those keys can target.
#include "ai.h"
#include "glview.h"
#include "glview_internal.h"

#include "kit_controls.h"
#include "kit_fs.h"
#include "kit_prj.h"
#include "kit_unit.h"
#include "msim.h"
#include "prj.h"
#include "wincompat.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// Feeds hand-built SDL events straight to event_handle and checks the globals that change, with no
// window or event loop involved. A test presses keys through press, or calls a handler such as
// mouse_motion directly, then reads state such as g_sim, g_running or g_tgt_sel. The fixture
// builds the same small mission before each test and wipes the shared globals afterwards. Within a
// test the presses build on one another, so their order matters. The viewer tests set g_world to 0
// for their run and back to 1 at the end.
SDL_Event key_event(SDL_Keycode key, SDL_Keymod mod = SDL_KMOD_NONE)
{
    SDL_Event ev;
    // SDL_Event is a union, so clearing it whole leaves the fields not set below, such as the
    // scancode and the repeat flag, at zero instead of stack garbage.
    SDL_zero(ev);
    ev.type = SDL_EVENT_KEY_DOWN;
    ev.key.key = key;
    ev.key.mod = mod;
    ev.key.down = true;
    return ev;
}

// Sends the key-down alone, with no key-up after it. The modifiers travel inside the event, so a
// combination such as Alt+P needs no earlier press of Alt.
void press(SDL_Keycode key, SDL_Keymod mod = SDL_KMOD_NONE)
{
    SDL_Event ev = key_event(key, mod);
    event_handle(&ev);
}

class EventsTest : public ::testing::Test
{
  protected:
    // These vectors own the arrays that g_sim points into. Resizing one after SetUp could move its
    // storage and leave g_sim with a dangling pointer; tests change the elements in place.
    std::vector<world3d_actor> actors;
    std::vector<combat_unit> units;
    std::vector<int32_t> valid;

    // A mission of three hostile units 10, 20 and 30 m away, the default key commands and piloting on.
    void SetUp() override
    {
        glview_reset();
        memset(&g_im, 0, sizeof g_im);
        // Parses the default key text through an in-memory file, so the presses in the tests go
        // through real bindings. strlen leaves the terminating zero out of the parsed text.
        FILE *f = kz7_fmemopen(IM_DEFAULT_GAMEKEY, strlen(IM_DEFAULT_GAMEKEY));
        ASSERT_NE(f, nullptr);
        im_parse_gamekey(f);
        fclose(f);
        g_im_ok = 1;
        actors.assign(3, world3d_actor{});
        units.assign(3, combat_unit{});
        valid.assign(3, 1);
        for (int i = 0; i < 3; i++) {
            // Positions are in centimetres: 1000, 2000 and 3000. A lower index is also a nearer
            // unit, until a test moves one.
            actors[i].repr.origin[0] = 1000 * (i + 1);
            actors[i].unit_flags = 0x400;
            actors[i].alliance = 1;
        }
        g_sim.mechs = actors.data();
        g_sim.units = units.data();
        g_sim.unit_valid = valid.data();
        g_sim.unit_count = 3;
        g_sim.nav_count = 3;
        g_world = g_sim_ok = g_pl_ok = 1;
        g_running = 1;
        kit_setenv("KZ7_NO_STARTUP", "1");
    }
    void TearDown() override
    {
        kit_unsetenv("KZ7_NO_STARTUP");
        // Drops the pointers into the fixture's vectors while these still exist; gtest destroys
        // the fixture object only after TearDown.
        memset(&g_sim, 0, sizeof g_sim);
        glview_reset();
        memset(&g_im, 0, sizeof g_im);
        g_im_ok = 0;
        g_pl_ok = 0;
    }
};

} // namespace

// Gamepads plugged in and out during a mission: with a gamepad binding, one is opened when none is open, and
// only the loss of the open one makes another take its place.
TEST_F(EventsTest, AGamepadPluggedInIsOpenedAndOnlyTheOpenOnesLossChangesIt)
{
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    SDL_JoystickID pads[2];
    for (SDL_JoystickID &id : pads) {
        SDL_VirtualJoystickDesc desc;
        // Zeroes the descriptor and stores its size as the interface version, which SDL checks
        // when attaching. It has to come before the fields below, or it would erase them.
        SDL_INIT_INTERFACE(&desc);
        desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        desc.naxes = 6;
        desc.nbuttons = 15;
        desc.name = "plugged pad";
        id = SDL_AttachVirtualJoystick(&desc);
        ASSERT_NE(id, 0u) << SDL_GetError();
    }
    // Delivers one device event by hand and returns what the handler printed, so an empty result
    // means that no gamepad was announced.
    auto plug = [](SDL_EventType type, SDL_JoystickID id) {
        SDL_Event ev;
        SDL_zero(ev);
        ev.type = type;
        ev.gdevice.which = id;
        testing::internal::CaptureStdout();
        event_handle(&ev);
        return testing::internal::GetCapturedStdout();
    };
    plug(SDL_EVENT_GAMEPAD_ADDED, pads[0]);
    EXPECT_EQ(g_im_dev.pad, nullptr) << "no binding names a gamepad element: nothing opens";

    const std::string input = kit_input_text({{"weapon_fire", {{"+", "gamepad", "A"}}}});
    FILE *f = kz7_fmemopen(input.data(), input.size());
    ASSERT_NE(f, nullptr);
    im_parse_input(f);
    fclose(f);
    std::string out = plug(SDL_EVENT_GAMEPAD_ADDED, pads[0]);
    ASSERT_NE(g_im_dev.pad, nullptr) << "a pad plugged in while none is open opens";
    EXPECT_NE(out.find("controls: gamepad plugged pad\n"), std::string::npos) << "and is announced: " << out;
    SDL_Gamepad *open = g_im_dev.pad;
    // The test does not assume which of the two attached pads was opened, although the event named
    // pads[0]. It asks SDL for the open one's id and takes the remaining id as the other.
    const SDL_JoystickID open_id = SDL_GetGamepadID(open);
    const SDL_JoystickID other = open_id == pads[0] ? pads[1] : pads[0];
    EXPECT_EQ(plug(SDL_EVENT_GAMEPAD_ADDED, other), "") << "another pad plugged in changes nothing";
    EXPECT_EQ(g_im_dev.pad, open);
    EXPECT_EQ(plug(SDL_EVENT_GAMEPAD_REMOVED, other), "") << "unplugging a pad that is not the open one";
    EXPECT_EQ(g_im_dev.pad, open) << "keeps the open one";

    // The open pad goes: the other takes its place.
    SDL_DetachVirtualJoystick(open_id);
    // The pad is detached before its removal is reported, so when the handler looks for a
    // replacement, the other pad is the one still attached.
    out = plug(SDL_EVENT_GAMEPAD_REMOVED, open_id);
    ASSERT_NE(g_im_dev.pad, nullptr) << "the remaining pad opens";
    EXPECT_EQ(SDL_GetGamepadID(g_im_dev.pad), other);
    EXPECT_NE(out.find("controls: gamepad plugged pad\n"), std::string::npos) << out;

    // With none open, a removal is of no open pad: nothing opens.
    im_close_devices();
    plug(SDL_EVENT_GAMEPAD_REMOVED, open_id);
    EXPECT_EQ(g_im_dev.pad, nullptr) << "a removal opens no pad";
    plug(SDL_EVENT_GAMEPAD_ADDED, other);
    EXPECT_NE(g_im_dev.pad, nullptr) << "an arrival does";
    // Closes the open pad before its virtual device and the gamepad subsystem go, so that g_im_dev
    // holds no handle that outlives them.
    im_close_devices();
    SDL_DetachVirtualJoystick(other);
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
}

TEST_F(EventsTest, PauseIsLeftByAnyKeyButTheModifiers)
{
    press(SDLK_P, SDL_KMOD_LALT); // PAUSE_GAME
    ASSERT_EQ(g_paused, 1) << "Alt+P pauses";
    press(SDLK_LSHIFT);
    press(SDLK_CAPSLOCK);
    EXPECT_EQ(g_paused, 1) << "Shift and Caps Lock do not unpause";
    // F2 is used because its own command would show in g_radar_mode. Nothing in the test sets that
    // variable, so a 1 afterwards means the key was used up by the unpausing.
    press(SDLK_F2);
    EXPECT_EQ(g_paused, 0) << "a letter or function key unpauses";
    EXPECT_EQ(g_radar_mode, 1) << "and does nothing else";
}

TEST_F(EventsTest, TheEndOfAMissionByKey)
{
    // A non-zero end_message_at that now has passed, 500 against 600, makes this a mission whose
    // end has been announced.
    g_sim.end_message_at = 500;
    g_sim.now = 600;
    press(SDLK_LCTRL);
    EXPECT_EQ(g_sim.over, 0) << "Ctrl alone does not end an announced mission";
    press(SDLK_F2);
    EXPECT_EQ(g_sim.over, 1) << "the first other key ends it";
    EXPECT_EQ(g_radar_mode, 1) << "that key has no other effect";
    EXPECT_EQ(g_running, 1) << "the loop goes on to write the results";

    g_sim.over = g_sim.ending = 0;
    // Takes the announcement back. Otherwise Ctrl+Q would count as the first other key after the
    // message, and EXIT_SIM itself would not be tested.
    g_sim.end_message_at = 0;
    press(SDLK_Q, SDL_KMOD_LCTRL); // EXIT_SIM
    EXPECT_EQ(g_sim.over, 1) << "the first EXIT_SIM ends the mission through the simulation";
    EXPECT_EQ(g_running, 1);
    press(SDLK_Q, SDL_KMOD_LCTRL);
    EXPECT_EQ(g_running, 0) << "the second, once over, leaves the loop";

    g_running = 1;
    g_sim.over = 0;
    g_sim.ending = 1;
    press(SDLK_ESCAPE);
    EXPECT_EQ(g_mm_depth, 0) << "while the mission ends the menu does not open";
    g_sim.ending = 0;
    press(SDLK_ESCAPE);
    EXPECT_EQ(g_mm_depth, 1) << "MAIN_MENU opens the menu";
    press(SDLK_F2);
    EXPECT_EQ(g_radar_mode, 1) << "with the menu open no key reaches the action table";
}

TEST_F(EventsTest, MouseMotionCarriesItsFraction)
{
    g_pilot = 1;
    g_im_dev.mouse_x = 0;
    mouse_motion(0.6f, 0.0f);
    EXPECT_EQ(g_im_dev.mouse_x, 0) << "0.6 moves nothing yet";
    // The sum is 0.6 + 0.6 = 1.2, of which 1 is applied. Without the carry, each step would be cut
    // to 0 and slow mouse movement would never register.
    mouse_motion(0.6f, 0.0f);
    EXPECT_EQ(g_im_dev.mouse_x, 1) << "the carried 0.6 and 0.6 make one";
    mouse_motion(5000.0f, -5000.0f);
    EXPECT_EQ(g_im_dev.mouse_x, 511) << "clamped to 511";
    EXPECT_EQ(g_im_dev.mouse_y, -512) << "clamped to -512";
}

TEST_F(EventsTest, DisplayKeysAndThrottlePresets)
{
    struct Shown {
        int vport, htal, dmg_off;
    };
    // Each row is reached from the one before, starting at view 0 with HTAL off. The first press
    // turns HTAL on, the next three show views 1 to 3 without it, and the fifth returns to the
    // start.
    const Shown cycle[] = {{0, 1, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {0, 0, 0}};
    for (const Shown &s : cycle) {
        press(SDLK_F1); // MFD_CYCLE
        EXPECT_EQ(g_vport, s.vport) << "MFD_CYCLE view";
        EXPECT_EQ(g_htal, s.htal) << "MFD_CYCLE HTAL";
        EXPECT_EQ(g_dmg_off, s.dmg_off) << "MFD_CYCLE damage display";
    }
    press(SDLK_5);
    EXPECT_FLOAT_EQ(g_throttle, msim_throttle_preset(4)) << "THROTTLE_5 is preset 4";
    press(SDLK_BACKSPACE);
    EXPECT_EQ(g_reverse, 1) << "REVERSE_DIRECTION";
    EXPECT_FLOAT_EQ(g_throttle, -msim_throttle_preset(4)) << "the throttle is negated";
    press(SDLK_5);
    EXPECT_FLOAT_EQ(g_throttle, -msim_throttle_preset(4)) << "a preset in reverse is negated";
    // A slot number past 31 must still land inside the group's mask: 33 gives bit 1, the value 1
    // << 1 = 2. Shift+2 chooses group 2, which is stored at index 1.
    g_sel_weapon = 33;
    press(SDLK_2, SDL_KMOD_LSHIFT);
    EXPECT_EQ(g_groups[1], 2u) << "slot 33 is bit 1 of group 2";
    EXPECT_EQ(g_groups[0] & 2u, 0u) << "and leaves group 1";
}

// The nav point rule looks at the selection before the press, taken as unit x 65,536 + thing, with
// -1 for no thing. No unit gives -65,537, unit 0 gives -1 and unit 1 gives 65,535. The nav point
// survives just for the value -1, so of the three presses of T only the second keeps it.
TEST_F(EventsTest, TargetKeysAndTheNavPointRule)
{
    g_nav_sel = 1;
    press(SDLK_T); // NEXT_TARGET from no selection
    EXPECT_EQ(g_tgt_sel, 0) << "the first unit";
    EXPECT_EQ(g_nav_sel, -1) << "no selection is -1 x 65,536 - 1, not -1: the nav point is cleared";
    g_nav_sel = 1;
    press(SDLK_T);
    EXPECT_EQ(g_tgt_sel, 1) << "the next unit";
    EXPECT_EQ(g_nav_sel, 1) << "unit 0 with no thing is the value -1: the nav point stays";
    press(SDLK_T);
    EXPECT_EQ(g_nav_sel, -1) << "from unit 1 the nav point is cleared";
    press(SDLK_N); // NEXT_NAVPOINT
    EXPECT_EQ(g_nav_sel, 0) << "none selected gives the first";
    EXPECT_EQ(g_tgt_sel, -1) << "and clears the target";

    // All three units now stand 1,800 to 2,000 m away, beyond the reach of 1,750 m. Selecting unit
    // 2 first lets an unchanged target be told from a cleared one and from the nearest, unit 0.
    actors[0].repr.origin[0] = 180000;
    actors[1].repr.origin[0] = 190000;
    actors[2].repr.origin[0] = 200000;
    g_tgt_sel = 2;
    press(SDLK_E); // TARGET_NEAREST_ENEMY
    EXPECT_EQ(g_tgt_sel, 2) << "with every enemy beyond 175000 cm the target stays";
    actors[1].repr.origin[0] = 5000;
    press(SDLK_E);
    EXPECT_EQ(g_tgt_sel, 1) << "the nearest within reach";
    press(SDLK_T, SDL_KMOD_LCTRL); // RESET_TARGETTING
    EXPECT_EQ(g_tgt_sel, -1);
    EXPECT_EQ(g_nav_sel, -1);
}

TEST_F(EventsTest, CommandComputerPagesOpenAndCloseByTheirKeys)
{
    press(SDLK_U); // USER_MENU
    EXPECT_EQ(g_cc_page, 100);
    press(SDLK_B); // ALL_PT_MENU
    EXPECT_EQ(g_cc_page, 100) << "page 100 ignores the other page keys";
    press(SDLK_U);
    EXPECT_EQ(g_cc_page, -1) << "USER_MENU closes it";
    press(SDLK_F2, SDL_KMOD_LCTRL); // PT_2_MENU
    EXPECT_EQ(g_cc_page, 3);
    press(SDLK_F3, SDL_KMOD_LCTRL);
    EXPECT_EQ(g_cc_page, 3) << "another page's key does nothing";
    press(SDLK_F2, SDL_KMOD_LCTRL);
    EXPECT_EQ(g_cc_page, -1) << "its own key closes it";

    SDL_Event quit;
    SDL_zero(quit);
    quit.type = SDL_EVENT_QUIT;
    event_handle(&quit);
    // The second quit event finds g_running already 0 and must leave it there; a handler that
    // toggled the flag would set it to 1 again.
    event_handle(&quit);
    EXPECT_EQ(g_running, 0) << "quit clears the running flag";
}

TEST_F(EventsTest, PowerKeysSetTheCountdownAndTheSelfDestructFlag)
{
    g_pilot = 1;
    g_sim.now = 10000;
    press(SDLK_S); // SHUTDOWN_MECH
    ASSERT_EQ(g_sim.player_unit.shutdown, 1) << "the mech shuts down";
    EXPECT_EQ(g_sim.power_up_countdown, 0.0f) << "a shut-down sets no countdown";
    g_sim.now = 12000;
    press(SDLK_S, SDL_KMOD_LCTRL); // STARTUP_MECH
    ASSERT_EQ(g_sim.player_unit.shutdown, 0) << "the restart is taken";
    ASSERT_GT(g_sim.startup_end, 12000.0f) << "the power-up ends later";
    // The factor is 182 ticks per second, or 0.182 per millisecond. A power-up with 1,000 ms left
    // would give a countdown of -182.
    EXPECT_FLOAT_EQ(g_sim.power_up_countdown, (g_sim.startup_end - 12000.0f) * -0.182f)
        << "the countdown is the power-up's remaining ticks, negative";

    // Ends the power-up at once without running the simulation, so the next key meets a mech that
    // is running, not one still starting.
    g_sim.startup_end = 0.0f;
    press(SDLK_S);
    press(SDLK_X, static_cast<SDL_Keymod>(SDL_KMOD_LCTRL | SDL_KMOD_LALT)); // SELF_DESTRUCT
    EXPECT_EQ(g_sim.player_self_destruct, 0) << "no self-destruct while shut down";
    EXPECT_EQ(g_sim.player_unit.dead, 0);
    press(SDLK_S, SDL_KMOD_LCTRL);
    g_sim.startup_end = 0.0f;
    press(SDLK_X, static_cast<SDL_Keymod>(SDL_KMOD_LCTRL | SDL_KMOD_LALT));
    EXPECT_EQ(g_sim.player_self_destruct, 1) << "the simulation's self-destruct flag";
    EXPECT_EQ(g_sim.player_unit.dead, 1) << "the player is marked destroyed";
    // player_self_destruct is still 1 from the key above, and that is the case on_player_down is
    // checked for here. Run earlier in the test, this call would check a different one.
    g_camode = 0;
    on_player_down(nullptr);
    EXPECT_EQ(g_camode, 0) << "a self-destructed wreck leaves the camera where it is";
}

TEST_F(EventsTest, TheViewersTabAndNWalkTheArchivesRecordsAndMissions)
{
    // A mech table of 17 models (one the archive lacks), and 18 mission scenes besides other records.
    kit_prj_archive arc;
    std::vector<uint8_t> table;
    // A table entry is two zero-terminated strings, the code and then the model name, with the
    // entries back to back.
    auto add = [&table](const std::string &code, const std::string &model) {
        table.insert(table.end(), code.begin(), code.end());
        table.push_back(0);
        table.insert(table.end(), model.begin(), model.end());
        table.push_back(0);
    };
    add("ZZ", "kmiss"); // not in the archive: skipped
    for (int i = 0; i < 17; i++) {
        std::string model = "KM" + std::string(1, static_cast<char>('A' + i));
        add("C" + std::to_string(i), model);
        kit_prj_put(arc, "BWD", model, {1});
    }
    kit_prj_put(arc, "MTAB", "MECH", table);
    for (int i = 0; i < 18; i++) {
        kit_prj_put(arc, "BWD", "M" + std::to_string(100 + i) + "SCN1", {1});
    }
    // A scene record with another ending, which must not be taken for a mission.
    kit_prj_put(arc, "BWD", "M200SCN2", {1});
    std::string dir = kit_tmpdir();
    ASSERT_TRUE(kit_prj_write(dir + "/V.PRJ", arc));
    char err[256] = "";
    prj_archive *a = prj_open((dir + "/V.PRJ").c_str(), err, sizeof err);
    ASSERT_NE(a, nullptr) << err;

    g_world = 0;
    g_record = "KMA";
    g_mission = "M105";
    viewer_lists(a, "M105");
    std::vector<std::string> records, missions;
    // Press i shows record i + 2 of the list, so index 13 is the fifteenth, KMO, and index 14
    // wraps to KMA. KMP and KMQ are in the archive but do not fit the list.
    for (int i = 0; i < 16; i++) {
        g_reload = 0;
        press(SDLK_TAB);
        EXPECT_EQ(g_reload, 1) << "Tab reloads";
        records.push_back(g_record ? g_record : "");
    }
    // The list is M105, then M100 to M104, then M106 to M115: 1 + 5 + 10 = 16 entries. M116 and
    // M117 are left out, and the sixteenth press is back at M105.
    for (int i = 0; i < 17; i++) {
        g_reload = 0;
        press(SDLK_N);
        EXPECT_EQ(g_reload, 1) << "n reloads";
        missions.push_back(g_mission ? g_mission : "");
    }
    EXPECT_EQ(records.front(), "KMB") << "Tab shows the record after the one shown";
    EXPECT_EQ(records[13], "KMO") << "the fifteenth record of the table";
    EXPECT_EQ(records[14], "KMA") << "15 records, then back to the first";
    EXPECT_EQ(missions.front(), "M100") << "after the default mission the archive's first scene";
    EXPECT_EQ(missions[4], "M104") << "the default is not listed twice";
    EXPECT_EQ(missions[14], "M115") << "the sixteenth mission";
    EXPECT_EQ(missions[15], "M105") << "16 missions, the default first, then around again";
    prj_close(a);
    kit_rmtree(dir);
    g_world = 1;
    g_record = g_mission = nullptr;
}

TEST_F(EventsTest, TheViewersMKeyTogglesBetweenTheSettingsSampleCountAndOne)
{
    g_world = 0;
    g_record = "KMA";
    g_mission = "M105";
    char title[512];
    for (int settings : {4, 2, 8}) {
        g_aa = settings;
        g_aa_now = settings;
        std::vector<int> seen;
        std::vector<bool> msaa;
        // Four presses make two full rounds. The second shows that dropping to one sample does not
        // lose the count kept in g_aa.
        for (int i = 0; i < 4; i++) {
            press(SDLK_M);
            seen.push_back(g_aa_now);
            viewer_title(title, sizeof title);
            msaa.push_back(strstr(title, "MSAA") != nullptr);
        }
        EXPECT_EQ(seen, std::vector<int>({1, settings, 1, settings}))
            << "m goes to 1 sample and back to the settings' count " << settings << ", every time";
        EXPECT_EQ(msaa, std::vector<bool>({false, true, false, true})) << "the title says MSAA while above 1";
    }
    g_aa = g_aa_now = 1;
    press(SDLK_M);
    EXPECT_EQ(g_aa_now, 1) << "settings without antialiasing stay at one sample";
    viewer_title(title, sizeof title);
    EXPECT_EQ(std::string(title), "KZ7 viewer - KMA  mission M105 camo 0 clan 0  0x0   point")
        << "the title's fields with no MSAA";
    g_world = 1;
    g_record = g_mission = nullptr;
}

TEST_F(EventsTest, TheStateRecordShowsTheEngagementRangeOfTargetableUnitsOnly)
{
    std::vector<ai_mech> ai(3);
    for (int i = 0; i < 3; i++) {
        // The three ranges differ, so a value in the printed list also tells which unit it belongs
        // to.
        ai[i].engage_range = 10000.0f * (i + 1);
    }
    g_sim.ai_mechs = ai.data();
    enum { NONE, SHUT, NEVER, FAR, DEAD, ABSENT };
    struct {
        int change, unit;
        // The expected text starts and ends with a blank, so it has to match the whole field; a
        // longer list or a longer last number would fail.
        const char *want, *what;
    } cases[] = {
        {NONE, 0, " erng=10000,20000,30000 ", "three targetable units"},
        {SHUT, 1, " erng=10000,-1,30000 ", "unit 1 shut down"},
        {NEVER, 2, " erng=10000,20000,-1 ", "unit 2 never targetable (flag 0x800)"},
        {FAR, 0, " erng=-1,20000,30000 ", "unit 0 out of reach (over 1750 m)"},
        {DEAD, 0, " erng=-1,20000,30000 ", "unit 0 dead"},
        {ABSENT, 1, " erng=10000,-1,30000 ", "unit 1 not present"},
    };
    for (const auto &c : cases) {
        // Restores all three units before each case, since the changes below would otherwise pile
        // up from one case to the next.
        for (int i = 0; i < 3; i++) {
            actors[i].repr.origin[0] = 1000 * (i + 1);
            actors[i].unit_flags = 0x400;
            units[i] = combat_unit{};
            valid[i] = 1;
        }
        switch (c.change) {
        case SHUT: units[c.unit].shutdown = 1; break;
        case NEVER: actors[c.unit].unit_flags |= 0x800; break;
        case FAR: actors[c.unit].repr.origin[0] = 200000; break;
        case DEAD: units[c.unit].dead = 1; break;
        case ABSENT: valid[c.unit] = 0; break;
        default: break;
        }
        testing::internal::CaptureStdout();
        test_dump("t");
        const std::string line = testing::internal::GetCapturedStdout();
        EXPECT_NE(line.find(c.want), std::string::npos) << c.what << ":\n" << line;
    }
    // The vector ai is local and dies when this test body ends, before TearDown clears g_sim, so
    // the pointer is dropped here.
    g_sim.ai_mechs = nullptr;
}
