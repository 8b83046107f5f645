// Tests of the shell's entry: the data roots, the default stars, VKR_PILOT and the screen state machine.
#include "vkrshell_internal.h"

#include "datapath.h"
#include "kit_fs.h"
#include "kit_iso.h"
#include "kit_shelldb.h"
#include "vkrshell_fixture.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <filesystem>
#include <algorithm>
#include <string>
#include <vector>

namespace {

// Reads a file through the data roots; "" when no root has it.
std::string read_rooted(const char *rel)
{
    // dp_read_file hands over a buffer that the caller frees, so the bytes are copied into the
    // string first. An empty file also gives "", so the tests write some text into the files they
    // look for.
    uint8_t *data = nullptr;
    size_t size = 0;
    if (dp_read_file(rel, &data, &size) != 0) {
        return "";
    }
    std::string s(reinterpret_cast<const char *>(data), size);
    free(data);
    return s;
}

// Puts the named environment variables back as they were (set or unset) when it goes.
class SavedEnv
{
  public:
    // The values are copied into strings because a pointer from getenv may go bad once the
    // variable is changed. Unset and set to nothing are kept apart by was_set, since both would
    // give an empty value.
    SavedEnv(std::initializer_list<const char *> names)
    {
        for (const char *name : names) {
            const char *v = getenv(name);
            saved_.push_back({name, v != nullptr, v ? v : ""});
        }
    }
    // Runs at the end of the test's scope, also when an ASSERT leaves early, so the later tests
    // see the environment as it was.
    ~SavedEnv()
    {
        for (const Saved &e : saved_) {
            if (e.was_set) {
                kit_setenv(e.name.c_str(), e.value.c_str());
            } else {
                kit_unsetenv(e.name.c_str());
            }
        }
    }
    // A copy would restore the variables a second time, at the end of its own life, perhaps in the
    // middle of a test.
    SavedEnv(const SavedEnv &) = delete;
    SavedEnv &operator=(const SavedEnv &) = delete;

  private:
    struct Saved {
        std::string name;
        bool was_set;
        std::string value;
    };
    std::vector<Saved> saved_;
};

// A remembered game folder that is gone: the folders inside a game folder (install, disc) are looked for
// again next to the program, the paths that may lie elsewhere (music, Quorvane, archives) stay. A folder
// given as the argument replaces those too.
TEST(ShellGameFolder, AGoneFolderForgetsOnlyItsGameInstallAndDisc)
{
    std::string dir = kit_tmpdir();
    // Two sets of folders are made: one in a game folder next to the program, which the search
    // should find, and one under old, which stands for paths the player keeps elsewhere. The
    // missing folder that is remembered is never made.
    std::string game = dir + "/prog/VKR-game";
    for (const char *sub : {"install", "cd", "music", "quorvane"}) {
        kit_mkdirs(game + "/" + sub);
        kit_mkdirs(dir + "/old/" + sub);
    }
    // Both archives are empty files, so this test rests on their being there and not on what they
    // hold.
    kit_write_file(game + "/install/KZ7.PRJ", "");
    kit_write_file(dir + "/old/KZ7.PRJ", "");
    kit_mkdirs(dir + "/home");
    kit_mkdirs(dir + "/work");
    SavedEnv env({"HOME"});
    // The home and working folders are new and empty, so a game folder on the machine running the
    // tests cannot be found in place of the one next to the program.
    kit_setenv("HOME", (dir + "/home").c_str());
    std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(dir + "/work");
    snprintf(g_exe_dir, sizeof g_exe_dir, "%s/prog/", dir.c_str());
    g_headless = 1;
    // Fills the settings as an earlier run would have left them. Game, install and disc point
    // below the folder that is gone; music, Quorvane and the archive point to places that exist.
    // It is called before each search, as the search changes g_cfg.
    auto remember = [&]() {
        portcfg_defaults(&g_cfg);
        snprintf(g_cfg.game, sizeof g_cfg.game, "%s/missing", dir.c_str());
        snprintf(g_cfg.install, sizeof g_cfg.install, "%s/missing/install", dir.c_str());
        snprintf(g_cfg.cd, sizeof g_cfg.cd, "%s/missing/cd", dir.c_str());
        snprintf(g_cfg.music, sizeof g_cfg.music, "%s/old/music", dir.c_str());
        snprintf(g_cfg.quorvane, sizeof g_cfg.quorvane, "%s/old/quorvane", dir.c_str());
        snprintf(g_cfg.models, sizeof g_cfg.models, "%s/old/KZ7.PRJ", dir.c_str());
    };
    // Whatever separators the platform's full path takes.
    auto ends = [](const char *path, const std::string &tail) {
        std::string p(path);
        std::replace(p.begin(), p.end(), '\\', '/');
        return p.size() >= tail.size() && p.compare(p.size() - tail.size(), tail.size(), tail) == 0;
    };
    remember();
    char prog[] = "vkr";
    // The array has room for one argument and the closing null. The first search passes a count of
    // 1 and uses just the name; the second fills argv[1] and passes 2.
    char *argv[] = {prog, nullptr, nullptr};
    testing::internal::CaptureStderr();
    int rc = vkr_find_game_folder(1, argv);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 0) << "the folder next to the program is found";
    EXPECT_NE(err.find("Cinderfall: the remembered game folder " + dir + "/missing is gone\n"), std::string::npos)
        << err;
    EXPECT_TRUE(ends(g_cfg.game, "/prog/VKR-game")) << g_cfg.game;
    EXPECT_TRUE(ends(g_cfg.install, "/prog/VKR-game/install")) << g_cfg.install;
    EXPECT_TRUE(ends(g_cfg.cd, "/prog/VKR-game/cd")) << g_cfg.cd;
    EXPECT_EQ(std::string(g_cfg.music), dir + "/old/music") << "the music folder stays";
    EXPECT_EQ(std::string(g_cfg.quorvane), dir + "/old/quorvane") << "the Quorvane folder stays";
    EXPECT_EQ(std::string(g_cfg.models), dir + "/old/KZ7.PRJ") << "the archive stays";

    remember();
    // A copy that the test owns, since argv takes pointers to writable characters. It must live
    // until the call returns.
    std::string arg = game;
    argv[1] = arg.data();
    EXPECT_EQ(vkr_find_game_folder(2, argv), 0) << "the argument's folder";
    EXPECT_TRUE(ends(g_cfg.music, "/prog/VKR-game/music")) << "an argument replaces the music folder too";
    EXPECT_TRUE(ends(g_cfg.quorvane, "/prog/VKR-game/quorvane")) << g_cfg.quorvane;
    EXPECT_TRUE(ends(g_cfg.install, "/prog/VKR-game/install")) << g_cfg.install;

    // The working folder is left before the tree is deleted, because Windows does not remove a
    // folder that is some process's working folder.
    std::filesystem::current_path(was);
    portcfg_defaults(&g_cfg);
    kit_rmtree(dir);
}

// Remembering the game folder found keeps the player's own lines of the settings file: beside a
// remembered folder that is gone only its install folder and disc are forgotten (as in the run; a disc
// image kept elsewhere that is still there stays), while a
// folder given as the argument replaces every remembered path; comments and unknown keys stay.
TEST(ShellGameFolder, RememberingTheFolderKeepsThePlayersLines)
{
    std::string dir = kit_tmpdir();
    std::string game = dir + "/prog/VKR-game";
    for (const char *sub : {"install", "cd"}) {
        kit_mkdirs(game + "/" + sub);
    }
    kit_write_file(game + "/install/KZ7.PRJ", "");
    kit_mkdirs(dir + "/home");
    kit_mkdirs(dir + "/work");
    // These variables have a part in where the settings file and the home folder are found. With
    // APPDATA set and KZ7_CONFIG and USERPROFILE unset, the settings are those in cfg below and
    // not the ones of whoever runs the tests.
    SavedEnv env({"HOME", "APPDATA", "KZ7_CONFIG", "USERPROFILE"});
    kit_setenv("HOME", (dir + "/home").c_str());
    kit_setenv("APPDATA", (dir + "/appdata").c_str());
    kit_unsetenv("KZ7_CONFIG");
    kit_unsetenv("USERPROFILE");
    std::string cfg = dir + "/appdata/vkrport/vkrport.cfg";
    std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(dir + "/work");
    snprintf(g_exe_dir, sizeof g_exe_dir, "%s/prog/", dir.c_str());
    int headless = g_headless;
    // The search has to write the settings file here, which the test then reads back, so it runs
    // with the flag off. The old value is put back at the end.
    g_headless = 0;
    auto text = [&]() {
        std::vector<uint8_t> b = kit_read_file(cfg);
        return std::string(b.begin(), b.end());
    };
    // The file mixes the kinds of line that matter: a comment, the gone game folder, a disc inside
    // that folder, a music folder elsewhere and a key the program does not know.
    std::string mine = "# my notes\ngame=" + dir + "/missing\ncd=" + dir + "/missing/cd\nmusic=/tracks\nmy_key=1\n";
    // A disc image kept outside the game folder, still there when the folder is gone.
    std::string iso = dir + "/discs/disc.iso";
    kit_mkdirs(dir + "/discs");
    kit_write_file(iso, "image");
    std::string image = "game=" + dir + "/missing\ncd=" + iso + "\n";
    // In saved_head the @ stands for the game folder, whose full path is known just after the
    // search. The first two cases start from the same file and differ in the music line: it stays
    // when the folder was merely gone, and is dropped when an argument names the folder.
    struct remember_case {
        const char *what;
        bool arg;
        std::string file;
        std::string saved_head; // the file's lines after the save, before the added keys
        std::string cd;         // the disc copy of the run; empty: the one in the folder found
    } cases[] = {
        {"a gone folder", false, mine, "# my notes\ngame=@\nmusic=/tracks\nmy_key=1\n", ""},
        {"the argument's folder", true, mine, "# my notes\ngame=@\nmy_key=1\n", ""},
        {"a gone folder beside a disc image that is there", false, image, "game=@\ncd=" + iso + "\n", iso},
    };
    for (const remember_case &c : cases) {
        // Written anew for each case, since the search before has changed the file. The load then
        // takes the place of a program start and fills g_cfg from it.
        ASSERT_TRUE(kit_write_file(cfg, c.file));
        portcfg_load(nullptr, &g_cfg);
        char prog[] = "vkr";
        std::string arg = game;
        char *argv[] = {prog, c.arg ? arg.data() : nullptr, nullptr};
        testing::internal::CaptureStderr();
        EXPECT_EQ(vkr_find_game_folder(c.arg ? 2 : 1, argv), 0) << c.what;
        testing::internal::GetCapturedStderr();
        std::string want = c.saved_head;
        // Puts in the path as the run holds it, so the file must have the same spelling,
        // separators included. No @ comes before the placeholder in any case, so the first one
        // found is the right one.
        want.replace(want.find('@'), 1, g_cfg.game);
        std::string got = text();
        // Just the start is compared, because the save may add further keys after the player's own
        // lines.
        EXPECT_EQ(got.substr(0, want.size()), want) << c.what << ": " << got;
        if (c.cd.empty()) {
            EXPECT_EQ(got.find("cd="), std::string::npos) << c.what << ": the gone disc is forgotten: " << got;
            // Accepts either separator, as the full path is spelled the platform's way.
            EXPECT_TRUE(std::string(g_cfg.cd).find("/prog/VKR-game") != std::string::npos ||
                        std::string(g_cfg.cd).find("\\prog\\VKR-game") != std::string::npos)
                << c.what << ": " << g_cfg.cd;
        } else {
            EXPECT_EQ(std::string(g_cfg.cd), c.cd) << c.what << ": the disc image stays in the run";
        }
    }

    g_headless = headless;
    std::filesystem::current_path(was);
    portcfg_defaults(&g_cfg);
    kit_rmtree(dir);
}

// A folder of exactly n characters below base (components of at most 200), holding install/KZ7.PRJ.
static std::string game_of_length(const std::string &base, size_t n)
{
    // Adds one component per round until the path has n characters, so base must be shorter than n
    // by at least two. A base that is already long enough comes back unchanged.
    std::string path = base;
    while (path.size() < n) {
        // The room left after the slash of the next component; the slash is taken off here so that
        // the last part ends exactly at n.
        size_t left = n - path.size() - 1;
        // With 201 left, a part of 200 would leave one character, enough for a slash but not for a
        // name after it. A part of 150 is taken instead, which leaves 50 for the last one. With
        // 202 left, 200 is fine, as a slash and one letter follow.
        size_t part = left > 200 ? (left - 200 < 2 ? 150 : 200) : left;
        path += "/" + std::string(part, 'g');
    }
    kit_mkdirs(path + "/install");
    kit_write_file(path + "/install/KZ7.PRJ", "");
    return path;
}

// An argument that is a file or missing says so; a game folder whose longest derived path
// ("<game>/quorvane/SKYGND.PAR") would pass the settings' 1,024 characters is refused with the limit.
TEST(ShellGameFolder, ArgumentsThatCannotBeTheGameFolder)
{
    std::string dir = kit_tmpdir();
    kit_mkdirs(dir + "/prog");
    kit_mkdirs(dir + "/home");
    kit_mkdirs(dir + "/work");
    kit_write_file(dir + "/a file", "text");
    SavedEnv env({"HOME"});
    kit_setenv("HOME", (dir + "/home").c_str());
    std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(dir + "/work");
    snprintf(g_exe_dir, sizeof g_exe_dir, "%s/prog/", dir.c_str());
    g_headless = 1;
    // One place is for the terminating zero and 20 are for the longest path put behind the game
    // folder. With a PORTCFG_PATH of 1024 that leaves 1003 characters.
    const size_t most = PORTCFG_PATH - 1 - strlen("/quorvane/SKYGND.PAR");
    // The two folders are one character apart on either side of the limit, so a limit off by one
    // fails in one of the two cases.
    std::string longest = game_of_length(dir + "/fits", most);
    std::string too_long = game_of_length(dir + "/long", most + 1);
    // Windows' narrow file calls stop at 260 characters (without long paths switched on).
    bool long_paths = kz7_is_dir((too_long + "/install").c_str()) && kz7_is_dir((longest + "/install").c_str());

    // An empty says is found in any text, so for the case that succeeds the real test is the
    // comparison of err with "" further down.
    struct Case {
        std::string arg;
        int rc;
        std::string says; // a line stderr holds
    };
    std::vector<Case> cases = {
        {dir + "/a file", -1, "Cinderfall: " + dir + "/a file is not a folder\n"},
        {dir + "/nowhere", -1, "Cinderfall: " + dir + "/nowhere does not exist\n"},
    };
    if (long_paths) {
        cases.push_back({too_long, -1,
                         "Cinderfall: The game folder's path is too long (" + std::to_string(most + 1) +
                             " characters): the paths under it must fit in the settings' 1,024 characters, so "
                             "the folder's path may have at most " +
                             std::to_string(most) + ".\n  " + too_long + "\n"});
        cases.push_back({longest, 0, ""});
    }
    for (const Case &c : cases) {
        // Names the case in a failure without the temporary folder in front, cut to 60 characters
        // because two of the paths have about a thousand.
        SCOPED_TRACE(c.arg.substr(dir.size()).substr(0, 60));
        // No folder is remembered, so the outcome depends on the argument alone. The empty paths
        // checked after a refusal show that nothing of the refused folder was stored.
        portcfg_defaults(&g_cfg);
        std::string arg = c.arg;
        char prog[] = "vkr";
        char *argv[] = {prog, arg.data(), nullptr};
        testing::internal::CaptureStderr();
        int rc = vkr_find_game_folder(2, argv);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, c.rc);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        if (c.rc == 0) {
            EXPECT_EQ(std::string(g_cfg.game), c.arg) << "the longest folder that fits is taken";
            // The archive's path is derived from the game folder, so it must fit in the settings
            // as well.
            EXPECT_EQ(std::string(g_cfg.models), c.arg + "/install/KZ7.PRJ") << "with its archive";
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(g_cfg.game[0], '\0') << "no game folder is kept";
            EXPECT_EQ(g_cfg.install[0], '\0');
        }
    }
    std::filesystem::current_path(was);
    portcfg_defaults(&g_cfg);
    kit_rmtree(dir);
    // GTEST_SKIP returns from the test, so it stands after the clean-up. The skip tells the reader
    // that the length cases did not run.
    if (!long_paths) {
        GTEST_SKIP() << "no folder paths of 1,000 characters here; only the file and missing cases ran";
    }
}

TEST(ShellRoots, InstallFolderDiscFolderAndDiscImage)
{
    std::string dir = kit_tmpdir();
    kit_write_file(dir + "/install/INST.TXT", "install");
    kit_write_file(dir + "/cd/vkr/DATA.TXT", "data folder");  // the data folder in another letter case
    kit_write_file(dir + "/cd/TOP.TXT", "disc top");
    // Static, so the path buffers do not take up the stack. It would keep its values if the test
    // ran again in the same process, which is why the defaults are set first.
    static portcfg_settings s;
    portcfg_defaults(&s);
    snprintf(s.install, sizeof(s.install), "%s/install", dir.c_str());
    vkr_data_roots(&s);
    EXPECT_EQ(read_rooted("INST.TXT"), "install") << "the install folder is a root";
    EXPECT_EQ(read_rooted("TOP.TXT"), "") << "no disc without a cd path";

    snprintf(s.cd, sizeof(s.cd), "%s/cd", dir.c_str());
    // The roots are built from the settings, so each change of s needs another call before it can
    // be seen. A disc folder gives two roots: its VKR folder, here spelled vkr, and the folder
    // itself.
    vkr_data_roots(&s);
    EXPECT_EQ(read_rooted("INST.TXT"), "install");
    EXPECT_EQ(read_rooted("DATA.TXT"), "data folder") << "the disc's VKR folder, found without regard to case";
    EXPECT_EQ(read_rooted("TOP.TXT"), "disc top") << "the disc copy itself";

    // Just the four characters of the suffix: a folder named ".iso" in the working folder.
    kit_write_file(dir + "/work/.iso/VKR/SUFFIX.TXT", "a folder");
    std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(dir + "/work");
    // A relative path, so the working folder must stay the same until the file has been read. The
    // text is kept in suffix, and the check comes after the old folder is back.
    snprintf(s.cd, sizeof(s.cd), ".iso");
    vkr_data_roots(&s);
    std::string suffix = read_rooted("SUFFIX.TXT");
    std::filesystem::current_path(was);
    EXPECT_EQ(suffix, "a folder") << "a cd path of just \".iso\" is a folder";

    // Making an image needs this tool. The folder checks above have run by now, so without it just
    // the image part is left out.
    if (!kit_have_tool("xorriso")) {
        kit_rmtree(dir);
        GTEST_SKIP() << "no xorriso";
    }
    // The two files tell the roots apart: one lies in the VKR folder of the image and one at its
    // top. From an image just the first can be read, while a disc folder gives both.
    kit_write_file(dir + "/disc/VKR/IMG.TXT", "in the image");
    kit_write_file(dir + "/disc/ROOT.TXT", "image root");
    ASSERT_TRUE(kit_iso_make(dir + "/disc", dir + "/GAME.ISO"));
    snprintf(s.cd, sizeof(s.cd), "%s/GAME.ISO", dir.c_str());
    vkr_data_roots(&s);
    EXPECT_EQ(read_rooted("IMG.TXT"), "in the image") << "an image ending in upper-case .ISO is mounted at its VKR folder";
    EXPECT_EQ(read_rooted("ROOT.TXT"), "") << "only the image's VKR folder is a root";
    EXPECT_EQ(read_rooted("INST.TXT"), "install") << "the install folder stays first";
    dp_clear_roots();
    kit_rmtree(dir);
}

// The shell with its tables, headless, on the kit's database; every screen ends on the next frame.
class ShellStates : public testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        dir = kit_tmpdir();
        vkr_test_open_db(kit_shelldb_standard_entries(), dir + "/DATABASE.KZ7", &g_db);
        // Takes the table file next to the test program. This must come before vkr_default_stars
        // below, which reads the starting loadouts and the chassis from the tables.
        vkr_tables_init(SDL_GetBasePath(), nullptr);
        snprintf(g_dir, sizeof(g_dir), "%s", dir.c_str());
        // The screens keep their state in globals shared by the whole program, so each test starts
        // from known values: no current pilot, no confirmed pilot, no context and the frame count
        // at 0.
        g_headless = 1;
        g_text_hires = 0;
        g_quit_all = 0;
        g_frame_no = 0;
        g_ctx = 0;
        g_flag = 0;
        g_cur = -1;
        g_old_mission = 0;
        memset(&g_in, 0, sizeof(g_in));
        memset(g_pil, 0, sizeof(g_pil));
        vkr_default_stars();
        kit_unsetenv("VKR_EVENTS");
        kit_setenv("KZ7_NO_INTRO", "1");
    }

    void TearDown() override
    {
        kit_unsetenv("VKR_MAX_FRAMES");
        kit_unsetenv("KZ7_NO_INTRO");
        // The background and the frame art are let go while the database is still open, and the
        // folder goes last, after the database file in it is closed.
        load_bg(VKR_NO_BG);
        vkr_frame_forget_art();
        shelldb_close(&g_db);
        g_dir[0] = '\0';
        kit_rmtree(dir);
    }

    // Runs the loop from state, caller prev, until the first screen's frame loop ends with the run.
    int run(int state, int prev)
    {
        g_state = state;
        g_prev = prev;
        // A quit flag left over from the run before would end the loop before any screen is
        // entered.
        g_quit_all = 0;
        // The limit is compared with a frame count that keeps growing through a test, so it is set
        // one past the present count. With g_frame_no at 1 the limit is 2; a fixed limit of 1
        // would be used up after the first run.
        kit_setenv("VKR_MAX_FRAMES", std::to_string(g_frame_no + 1).c_str());
        return vkr_run_screens();
    }
};

TEST_F(ShellStates, TheScreenEnteredFollowsTheTransitions)
{
    // The value checked is g_prev, which holds the screen entered last when the loop ends. For
    // state 15 the path is hall and then roster, since SetUp leaves no current pilot, so 12 is
    // expected. In the first case the context 2 turns state 5 into 7.
    struct state_case {
        const char *what;
        int state, prev, ctx;
        int entered;
    } cases[] = {
        {"the mission computer in the combat simulator's context is the combat simulator", 5, 8, 2, 7},
        {"-2 re-enters the screen entered last", -2, 12, 0, 12},
        {"15 passes on to the hall, which without a pilot passes on to the roster", 15, 8, 0, 12},
        {"16 without a pilot plays the ending and goes to the hall, and on to the roster", 16, 5, 0, 12},
        {"the title", 8, -1, 0, 8},
        {"the debriefing without a pilot goes to the hall, and on to the roster", 3, 10, 0, 12},
        {"the design lab", 9, 5, 0, 9},
    };
    for (const state_case &c : cases) {
        // The context is set for each case because run() leaves it alone, and a 2 from the first
        // case would carry over to the others.
        g_ctx = c.ctx;
        EXPECT_EQ(run(c.state, c.prev), 0) << c.what << ": a normal end";
        EXPECT_EQ(g_prev, c.entered) << c.what;
    }
}

TEST_F(ShellStates, InvalidTransitionsEndTheLoop)
{
    // The value -2 is missing from this list because it is a valid request to enter the last
    // screen again. Each run gets 8 as the caller, so the state is the one thing that varies.
    for (int state : {0, 2, 4, 6, 11, 13, 14, 18, -1, -4}) {
        testing::internal::CaptureStderr();
        int rc = run(state, 8);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, -1) << "state " << state << " is no screen";
        EXPECT_EQ(err, "Unknown Transition Requested: " + std::to_string(state) + "\n") << "state " << state;
    }
}

TEST_F(ShellStates, TheQuitFlagEndsTheLoopBeforeAnyScreen)
{
    // Sets the globals by hand because run() clears the quit flag, the very thing tested here.
    g_state = VKR_SCREEN_TITLE;
    g_prev = 12;
    g_quit_all = 1;
    EXPECT_EQ(vkr_run_screens(), 0) << "a normal end";
    EXPECT_EQ(g_prev, 12) << "no screen was entered";
    EXPECT_EQ(g_frame_no, 0) << "no frame was run";
}

TEST_F(ShellStates, EntryActionsSetTheStars)
{
    // A current pilot at mission 4 with a stored campaign star of two mechs.
    g_pil[2].in_use = 1;
    g_pil[2].mission = 4;
    snprintf(g_pil[2].display, sizeof(g_pil[2].display), "ACE 03");
    // The stored limit of 7 is above the 3 a star may have, so that the clamping shows. The slots
    // get loadouts but no chassis, so a right chassis later must have been worked out from the
    // loadout.
    star_record &stored = g_pil[2].campaign;
    stored.formation = 4;
    stored.mech_limit = 7;
    stored.mech_count = 2;
    stored.ton_limit = 80;
    snprintf(stored.slots[0].loadout, sizeof(stored.slots[0].loadout), "ven00std");
    snprintf(stored.slots[1].loadout, sizeof(stored.slots[1].loadout), "orl00std");
    g_cur = 2;

    // The enemy star and the flag get values other than those expected, or the checks after the
    // title would pass even if it did nothing.
    g_gstar[1].mech_count = 2;
    g_flag = 1;
    run(VKR_SCREEN_TITLE, -1);
    EXPECT_EQ(g_gstar_cur, 1) << "the title edits the enemy star";
    EXPECT_EQ(g_gstar[1].mech_count, 0) << "the title empties the enemy star";
    EXPECT_EQ(g_flag, 0) << "the title takes back the confirmed pilot";

    g_gstar[0].mech_count = 3;
    g_gstar[0].formation = 5;
    g_gstar[0].ton_limit = 60;
    g_flag = 1;  // a confirmed pilot: the hall stays
    // Coming from the roster is what resets the star here. The mission computer below also goes by
    // the screen it was entered from.
    run(VKR_SCREEN_HALL, VKR_SCREEN_ROSTER);
    EXPECT_EQ(g_gstar[0].mech_count, 1) << "the hall from the roster: one mech";
    EXPECT_EQ(g_gstar[0].mech_limit, 3);
    EXPECT_EQ(g_gstar[0].formation, 0) << "the hall from the roster: the first formation";
    EXPECT_EQ(g_gstar[0].ton_limit, 100) << "the hall from the roster: any tonnage";
    EXPECT_STREQ(g_gstar[0].slots[0].pilot, "ACE 03") << "slot 0 flown by the pilot";

    // The mission computer's entry actions alone: without a briefing in this folder the screen itself
    // launches at once, and the launch stores the working star into the pilot's record.
    g_gstar[0].formation = 2;
    // Both stars and the tonnage are moved away from their reset values before the entry, so the
    // checks show that it sets them.
    g_gstar[1].formation = 3;
    g_gstar[1].ton_limit = 50;
    vkr_enter_mission_computer(VKR_SCREEN_HALL);
    // The pilot's mission number is the row in VKR_MISSIONS, and field 0 of that row is the
    // scenario.
    EXPECT_STREQ(g_scen, vkr_table_text("VKR_MISSIONS", 4, 0)) << "the scenario of the pilot's mission";
    EXPECT_EQ(g_gstar_cur, 0);
    EXPECT_EQ(g_gstar[0].formation, 0) << "the player's star from the hall: the first formation";
    EXPECT_EQ(g_gstar[1].formation, 0) << "the enemy star: the first formation";
    EXPECT_EQ(g_gstar[1].ton_limit, 100);

    // The screen before decides where the player's star comes from: from the hall it starts at the
    // first formation, and from a debriefing it is the campaign star in the pilot's record.
    vkr_enter_mission_computer(VKR_SCREEN_DEBRIEFING);
    EXPECT_EQ(g_gstar[0].formation, 4) << "after a debriefing the stored star comes back";
    EXPECT_EQ(g_gstar[0].mech_limit, 3) << "its limit clamped to 3";
    EXPECT_EQ(g_gstar[0].mech_count, 2);
    EXPECT_EQ(g_gstar[0].ton_limit, 80);
    EXPECT_STREQ(g_gstar[0].slots[1].loadout, "orl00std") << "slots refilled from their loadouts";
    EXPECT_EQ(g_gstar[0].slots[1].chassis, vkr_mech_row("orl00std"));
}

TEST_F(ShellStates, DefaultStarsAndThePilotOfVkrPilot)
{
    vkr_default_stars();
    const char *pilots[] = {"Brasswalker", "Friend 1", "Friend 2"};
    // Slot by slot, the player's star follows the rows of VKR_START_STAR, while each enemy slot
    // has the chassis of the player's slot 0. The enemy names count from 1, so slot 0 is Enemy 1.
    for (int i = 0; i < 3; i++) {
        const char *loadout = vkr_table_text("VKR_START_STAR", i, 0);
        EXPECT_STREQ(g_gstar[0].slots[i].loadout, loadout) << "slot " << i;
        EXPECT_EQ(g_gstar[0].slots[i].chassis, vkr_mech_row(loadout)) << "slot " << i;
        EXPECT_GE(g_gstar[0].slots[i].chassis, 0) << "the shipped loadouts name chassis of the shipped table";
        EXPECT_STREQ(g_gstar[0].slots[i].pilot, pilots[i]);
        EXPECT_EQ(g_gstar[1].slots[i].chassis, g_gstar[0].slots[0].chassis) << "the enemy flies the first";
        EXPECT_EQ(std::string(g_gstar[1].slots[i].pilot), "Enemy " + std::to_string(i + 1));
    }
    EXPECT_EQ(g_gstar[0].mech_limit, 3);
    EXPECT_EQ(g_gstar[0].mech_count, 3);
    EXPECT_EQ(g_gstar[0].ton_limit, 100);
    // The enemy slots are filled in, yet the limit and the count are 0, so the star starts without
    // mechs in play.
    EXPECT_EQ(g_gstar[1].mech_limit, 0);
    EXPECT_EQ(g_gstar[1].mech_count, 0);
    EXPECT_EQ(g_gstar[1].ton_limit, 100);

    // A loadout whose code no chassis has (and one in capitals, matched without case).
    vkr_table start;
    snprintf(start.name, sizeof(start.name), "VKR_START_STAR");
    start.rows = 3;
    start.cols = 1;
    start.fields = {"zzz00std", "TAR00STD", "ven00std"};
    std::vector<vkr_table> tables = {start};
    // Copied by value before vkr_tables_set puts a new set in place, since the pointer leads into
    // the present set. The new set needs the chassis too, or no loadout at all would find its row.
    vkr_table mechs = *vkr_table_find("VKR_MECHS");
    tables.push_back(mechs);
    vkr_tables_set(tables);
    vkr_default_stars();
    EXPECT_EQ(g_gstar[0].slots[0].chassis, -1) << "no chassis of that code";
    EXPECT_EQ(g_gstar[0].slots[1].chassis, vkr_mech_row("tar00std")) << "the code without regard to case";
    // Puts the shipped tables back for the rest of this test.
    vkr_tables_init(SDL_GetBasePath(), nullptr);

    g_pil[3].in_use = 1;
    g_pil[3].campaign.formation = 5;
    g_pil[3].campaign.ton_limit = 65;
    // 3 comes last, because the other numbers are to be checked while no pilot is current. Record
    // 4 was zeroed by SetUp and is not in use, and -1 is no record.
    for (int n : {20, -1, 4, 3}) {
        vkr_pick_pilot(n);
        if (n == 3) {
            EXPECT_EQ(g_cur, 3) << "a pilot in use becomes current";
            EXPECT_EQ(g_gstar[0].formation, 5) << "with its campaign star";
            EXPECT_EQ(g_gstar[0].ton_limit, 65) << "with its campaign star";
        } else {
            EXPECT_EQ(g_cur, -1) << "pilot " << n << ": none";
        }
    }
}

}  // namespace

namespace {

TEST(ShellOptions, OnlyAWholeSoundRecordSetsTheTransitions)
{
    std::string dir = kit_tmpdir();
    dp_clear_roots();
    ASSERT_EQ(dp_add_root(dir.c_str()), 0);
    // A whole record has 64 bytes, and the byte at offset 60 is the transitions switch.
    std::vector<uint8_t> rec(64, 0);
    rec[60] = 0;  // transitions off
    // 63 bytes would already take in the switch at offset 60, yet the flag must stay, so the
    // length of the whole record decides and not whether the byte is there.
    struct {
        size_t size;
        int expected;
    } cases[] = {{63, 1}, {64, 0}, {0, 1}};
    for (const auto &c : cases) {
        // Set to 1 before each read, the opposite of what the record says, so that a 1 afterwards
        // means the file was ignored and a 0 that it was used.
        g_transitions = 1;
        kit_write_file(dir + "/KZ7SND.CFG", std::vector<uint8_t>(rec.begin(), rec.begin() + c.size));
        vkr_read_sound_options();
        EXPECT_EQ(g_transitions, c.expected) << "a KZ7SND.CFG of " << c.size << " bytes";
    }
    rec[60] = 1;
    kit_write_file(dir + "/KZ7SND.CFG", rec);
    vkr_read_sound_options();
    EXPECT_EQ(g_transitions, 1) << "transitions on";
    // The folder goes while it is still a data root, so the next read finds no file at all, where
    // the case of 0 bytes had an empty one.
    kit_rmtree(dir);
    g_transitions = 1;
    vkr_read_sound_options();
    EXPECT_EQ(g_transitions, 1) << "no file leaves the flag";
    dp_clear_roots();
}

}  // namespace
