// Tests of the port settings: the settings file's key rules and saved text,
// its location, game-folder detection over small folder trees, and the look,
// edition and texture-set helpers.
#include "portcfg.h"
#include "wincompat.h"

#include "kit_fs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// The order is shared with the env rows in FileLocation, which are matched to these names by
// index. SetUp saves and TearDown restores this same list, so a variable that a test changes has
// to be in it.
static const char *const k_env_names[] = {"KZ7_CONFIG", "APPDATA", "USERPROFILE", "XDG_CONFIG_HOME", "HOME"};

// Every test runs with the settings file, the home folder and the working
// folder in a fresh temporary folder, and gets the environment back after.
class Portcfg : public testing::Test
{
  protected:
    std::string root;
    std::string cfg;
    std::string home;
    std::string work;
    // Variables that were set, even to an empty text, and variables that were absent are kept
    // apart, because TearDown has to put the former back and remove the latter.
    std::vector<std::pair<std::string, std::string>> saved_env;
    std::vector<std::string> unset_env;
    fs::path old_cwd;

    void SetUp() override
    {
        // The old values must be read before the first kit_setenv below, or the test's own values
        // would be saved and restored.
        for (const char *name : k_env_names) {
            if (const char *v = getenv(name)) {
                saved_env.emplace_back(name, v);
            } else {
                unset_env.emplace_back(name);
            }
        }
        root = kit_tmpdir();
        // The config folder is not created here, so a first save has to make it. Tests that need a
        // file write one through load_text().
        cfg = root + "/config/vkrport.cfg";
        home = root + "/home";
        work = root + "/work";
        kit_mkdirs(home);
        kit_mkdirs(work);
        // This variable wins over all other places for the settings file, so the tests that pass a
        // null path to load and save work on cfg. The home variables are replaced as well, so that
        // no game folder of the real user is found.
        kit_setenv("KZ7_CONFIG", cfg.c_str());
        kit_setenv("HOME", home.c_str());
        kit_unsetenv("XDG_CONFIG_HOME");
        kit_unsetenv("APPDATA");
        kit_unsetenv("USERPROFILE");
        old_cwd = fs::current_path();
        fs::current_path(work);
        // The application names are global state, and FileLocation changes them. Setting them for
        // each test keeps the tests independent of their order.
        portcfg_set_app("vkrport", "vkrport.cfg", "VKR-game", "VKR");
    }

    void TearDown() override
    {
        // The working folder has to be left before its tree is removed, since some systems refuse
        // to delete a folder that is in use as the current one.
        fs::current_path(old_cwd);
        for (const auto &e : saved_env) {
            kit_setenv(e.first.c_str(), e.second.c_str());
        }
        for (const auto &name : unset_env) {
            kit_unsetenv(name.c_str());
        }
        kit_rmtree(root);
    }

    // Writes the text as the settings file and loads it back through the normal lookup. The null
    // path means the file that KZ7_CONFIG names. The text is a std::string, so it may hold NUL
    // bytes, and the check is an EXPECT because the function returns a value.
    portcfg_settings load_text(const std::string &text, int *rc = nullptr)
    {
        EXPECT_TRUE(kit_write_file(cfg, text)) << "writing " << cfg;
        portcfg_settings s;
        int r = portcfg_load(nullptr, &s);
        if (rc) {
            *rc = r;
        }
        EXPECT_EQ(r, 0) << "loading " << cfg;
        return s;
    }

    std::string saved_text()
    {
        // Read as raw bytes, so CR characters survive and the line ending tests can compare exact
        // text.
        std::vector<uint8_t> b = kit_read_file(cfg);
        return std::string(b.begin(), b.end());
    }
};

// Makes a folder tree under dir: names ending in "/" are folders, the rest
// empty files.
static void make_tree(const std::string &dir, const std::vector<std::string> &entries)
{
    kit_mkdirs(dir);
    // Entries are made in list order, and the lists in this file name a folder before the files
    // inside it. A failed ASSERT leaves this helper only; the calling test goes on.
    for (const std::string &e : entries) {
        if (!e.empty() && e.back() == '/') {
            kit_mkdirs(dir + "/" + e);
        } else {
            ASSERT_TRUE(kit_write_file(dir + "/" + e, std::string())) << "creating " << dir << "/" << e;
        }
    }
}

// Whether two paths name the same existing file or folder (the absolute forms
// differ in separators between the two systems).
static bool same_path(const std::string &a, const std::string &b)
{
    std::error_code ec;
    // The form with an error code returns false for a path that does not exist, where the plain
    // form would throw. A path that was never filled in therefore fails the comparison and nothing
    // more.
    return !a.empty() && !b.empty() && fs::equivalent(a, b, ec);
}

// Lets the table in KeyRules name a setting as text and compare them all as int. An unknown name
// fails the test and returns -999, which no case expects.
static int field(const portcfg_settings &s, const std::string &name)
{
    if (name == "display") {
        return s.display;
    }
    if (name == "width") {
        return s.width;
    }
    if (name == "height") {
        return s.height;
    }
    if (name == "aa") {
        return s.aa;
    }
    if (name == "render_w") {
        return s.render_w;
    }
    if (name == "render_h") {
        return s.render_h;
    }
    if (name == "speed%") {
        // Speed is turned into whole per cent. The 0.5 rounds to nearest, so 0.85f, which is not
        // exact in binary, gives 85 and cannot drop to 84.
        return static_cast<int>(s.speed * 100.0f + 0.5f);
    }
    if (name == "look") {
        return portcfg_vkr_look(&s);
    }
    if (name == "shortcuts") {
        return s.shortcuts_allow;
    }
    if (name == "hud") {
        return s.hud_original;
    }
    if (name == "smooth") {
        return s.dos_smooth;
    }
    if (name == "gpu") {
        return s.gpu;
    }
    if (name == "videos") {
        return s.video_filter;
    }
    if (name == "fit") {
        return s.video_fit;
    }
    ADD_FAILURE() << "no field " << name;
    return -999;
}

TEST_F(Portcfg, MissingFileLeavesTheDefaults)
{
    portcfg_settings s;
    // Filled with a pattern so that a default which the load forgets to set would show. The load
    // returns -1 and still has to fill in the whole record, so a caller can go on with it.
    memset(&s, 0x5a, sizeof(s));
    EXPECT_EQ(portcfg_load(nullptr, &s), -1) << "no settings file";
    EXPECT_EQ(s.aa, 4) << "aa default";
    EXPECT_FLOAT_EQ(s.speed, 0.85f) << "speed default";
    EXPECT_EQ(portcfg_vkr_look(&s), 0) << "the dos look by default";
    EXPECT_EQ(s.display, 0);
    EXPECT_EQ(s.render_w, 0);
    EXPECT_EQ(s.gpu, 0);
    EXPECT_EQ(s.game[0], '\0') << "no game folder";
}

TEST_F(Portcfg, KeyRules)
{
    // Each case is a complete settings file, one field to look at and the value expected. A case
    // with two lines for the same key shows whether a bad second value is ignored or changes what
    // the first one set.
    struct Case {
        const char *text;
        const char *field;
        int expected;
    };
    // aa goes down to the nearest of 0, 2, 4 and 8: 3 gives 2, 5 gives 4, 16 gives 8, and text or
    // an empty value gives 0, not the default 4. Bad values are not treated alike: videos and
    // resolution keep the earlier value, while renderer, gpu and system_shortcuts fall back to 0.
    // Speed takes 0.5 and 1.5 but not 0.49 or 2, which leave 85. Keys must match exactly, without
    // a blank before the equals sign and in lower case.
    const Case cases[] = {
        {"aa=3\n", "aa", 2},
        {"aa=5\n", "aa", 4},
        {"aa=16\n", "aa", 8},
        {"aa=1\n", "aa", 0},
        {"aa=-4\n", "aa", 0},
        {"aa=many\n", "aa", 0},
        {"aa=\n", "aa", 0},
        {"aa=99999999999999\n", "aa", 8},
        {"aa=-99999999999999\n", "aa", 0},
        {"aa= 4x\n", "aa", 4},
        {"aa=2\naa=8\n", "aa", 8},
        {"AA=8\n", "aa", 4},
        {"# aa=8\n", "aa", 4},
        {"aa 8\n", "aa", 4},
        {"render=800x600\n", "render_w", 0},
        {"render=640x400\n", "render_w", 0},
        {"render=640x480\nrender=native\n", "render_w", 0},
        {"render=640x480\n", "render_h", 480},
        {"render=1024x768\n", "render_w", 1024},
        {"render=320x200\n", "render_h", 200},
        {"speed=2\n", "speed%", 85},
        {"speed=1.5\n", "speed%", 150},
        {"speed=0.5\n", "speed%", 50},
        {"speed=0.49\n", "speed%", 85},
        {"speed =1.0\n", "speed%", 85},
        {"speed=fast\n", "speed%", 85},
        {"speed=nan\n", "speed%", 85},
        {"renderer=DOS\n", "look", 0},
        {"renderer=Enhanced\n", "look", 0},
        {"renderer=enhanced\n", "look", 1},
        {"renderer=quorvane\n", "look", 2},
        {"renderer=quorvane\nrenderer=other\n", "look", 0},
        {"videos=CRT\n", "videos", 0},
        {"videos=crt\n", "videos", 3},
        {"videos=crt_curved\nvideos=bad\n", "videos", 4},
        {"video_fit=stretch\n", "fit", 2},
        {"video_fit=4:3x\n", "fit", 0},
        {"resolution=window\n", "display", 1},
        {"resolution=1280x960\n", "display", 2},
        {"resolution=1280x960\n", "width", 1280},
        {"resolution=1280x960\n", "height", 960},
        {"resolution=window\nresolution=0x600\n", "display", 1},
        {"resolution=window\nresolution=-640x480\n", "display", 1},
        {"resolution=window\nresolution=big\n", "display", 1},
        {"resolution=window\nresolution=desktop\n", "display", 0},
        {"gpu=d3d12\n", "gpu", 1},
        {"gpu=vulkan\n", "gpu", 2},
        {"gpu=vulkan\ngpu=metal\n", "gpu", 0},
        {"system_shortcuts=allow\n", "shortcuts", 1},
        {"system_shortcuts=allow\nsystem_shortcuts=yes\n", "shortcuts", 0},
        {"hud_layout=original\n", "hud", 1},
        {"hud_layout=original\nhud_layout=wide\n", "hud", 0},
        {"dos_shading=smooth\n", "smooth", 1},
        {"dos_sky=smooth\n", "smooth", 1},
        {"dos_shading=smooth\ndos_sky=dithered\n", "smooth", 0},
        {"aa=2\r\n", "aa", 2},
        {"renderer=enhanced\rjunk\n", "look", 1},
        {"hud_layout=original", "hud", 1},
    };
    for (const Case &c : cases) {
        // Each load starts again from the defaults and each text replaces the file, so no case
        // sees the values of the one before.
        portcfg_settings s = load_text(c.text);
        EXPECT_EQ(field(s, c.field), c.expected) << c.field << " after [" << c.text << "]";
    }
}

TEST_F(Portcfg, PathKeys)
{
    // Only the first line ends in CR LF, so one file shows that the CR is cut from a value and
    // that both line endings may be mixed.
    portcfg_settings s = load_text("game=/g/a b\r\ninstall=/i\ncd=/c.iso\nmusic=/m\nmodels=/p/KZ7.PRJ\n"
                                   "quorvane=/q\ntextures=/t/KZ7.PRJ\nedition=dos\n");
    EXPECT_STREQ(s.game, "/g/a b") << "value up to the CR";
    EXPECT_STREQ(s.install, "/i");
    EXPECT_STREQ(s.cd, "/c.iso");
    EXPECT_STREQ(s.music, "/m");
    EXPECT_STREQ(s.models, "/p/KZ7.PRJ");
    EXPECT_STREQ(s.quorvane, "/q");
    EXPECT_STREQ(s.textures, "") << "textures is not read";
    EXPECT_EQ(portcfg_vkr_look(&s), 0) << "edition is not read";
}

TEST_F(Portcfg, DamagedFileTakesTheValidLinesOnly)
{
    std::string text = "unknown=1\n";
    text += "=novalue\n";
    text += "\xff\xfe\x01garbage\n";
    // A long line is read in pieces of 1,055 characters, each a line of its
    // own: its path is cut, and a piece that holds a key sets it.
    text += "game=" + std::string(2000, 'g') + "\n";
    // The key takes 8 characters and 1047 letters fill the piece up to 1055, so the aa key lands
    // exactly at the start of the second piece and counts as a line.
    text += "install=" + std::string(1055 - 8, 'i') + "aa=8\n"; // "aa=8" starts at character 1,056
    text += "#" + std::string(1054, 'c') + "render=640x480\n";   // so does a long comment's second piece
    // The lengths are given because a std::string built from a plain literal would stop at the NUL
    // and the damaged lines would never reach the file. 12 and 11 count the text with its NUL and
    // its line feed.
    text += std::string("music=ab\0cd\n", 12);                  // a NUL inside a value
    text += std::string("speed=1.2\0\n", 11);
    text += "hud_layout=original\n";
    text += "renderer=enhanced"; // no line feed at the end
    portcfg_settings s = load_text(text);
    EXPECT_EQ(strlen(s.game), 1023u) << "an over-long path is cut at 1,023 characters";
    EXPECT_EQ(s.game[0], 'g');
    EXPECT_EQ(strlen(s.install), 1023u) << "the first piece of the long install line";
    EXPECT_EQ(s.install[1022], 'i') << "the first piece ends before the second's key";
    EXPECT_EQ(s.aa, 8) << "the second piece of a long line is a line";
    EXPECT_EQ(s.render_w, 640) << "the second piece of a long comment is a line";
    EXPECT_STREQ(s.music, "") << "a line with a NUL byte is not taken";
    EXPECT_FLOAT_EQ(s.speed, 0.85f) << "a line with a NUL byte is not taken";
    EXPECT_EQ(s.hud_original, 1) << "a valid line after damaged ones";
    EXPECT_EQ(portcfg_vkr_look(&s), 1) << "the last line without a line feed";
}

TEST_F(Portcfg, SavedTextWithTheGameFolder)
{
    portcfg_settings s;
    portcfg_defaults(&s);
    // The install and cd paths lie where the game folder puts them anyway. The saved text leaves
    // them out, so the folder can be moved by changing one line.
    strcpy(s.game, "/games/VKR-game");
    strcpy(s.install, "/games/VKR-game/install");
    strcpy(s.cd, "/games/VKR-game/cd");
    s.display = 2;
    s.width = 1280;
    s.height = 960;
    s.aa = 8;
    s.render_w = 640;
    s.render_h = 480;
    s.speed = 1.25f;
    // The look is set and read through its own functions here and not as a field; 2 is written as
    // quorvane.
    portcfg_vkr_set_look(&s, 2);
    s.shortcuts_allow = 1;
    s.hud_original = 1;
    s.dos_smooth = 1;
    s.gpu = 2;
    s.video_filter = 3;
    s.video_fit = 1;
    ASSERT_EQ(portcfg_save(nullptr, &s), 0) << "saving creates the settings folder";
    EXPECT_EQ(saved_text(),
              "# Cinderfall port settings (see portcfg.h). Paths left out are taken from the game folder.\n"
              "game=/games/VKR-game\n"
              "resolution=1280x960\n"
              "aa=8\n"
              "render=640x480\n"
              "speed=1.25\n"
              "renderer=quorvane\n"
              "system_shortcuts=allow\n"
              "hud_layout=original\n"
              "dos_shading=smooth\n"
              "gpu=vulkan\n"
              "videos=crt\n"
              "video_fit=fill\n")
        << "with a game folder no other path is written";

    // Loaded into a second record, so each value compared below has gone through the text. Values
    // such as 1.25 survive without loss because the two decimals written can hold them.
    portcfg_settings back;
    ASSERT_EQ(portcfg_load(nullptr, &back), 0);
    EXPECT_STREQ(back.game, s.game);
    EXPECT_STREQ(back.install, "") << "the install folder is derived again";
    EXPECT_EQ(back.display, 2);
    EXPECT_EQ(back.width, 1280);
    EXPECT_EQ(back.height, 960);
    EXPECT_EQ(back.aa, 8);
    EXPECT_EQ(back.render_w, 640);
    EXPECT_EQ(back.render_h, 480);
    EXPECT_FLOAT_EQ(back.speed, 1.25f);
    EXPECT_EQ(portcfg_vkr_look(&back), 2);
    EXPECT_EQ(back.shortcuts_allow, 1);
    EXPECT_EQ(back.hud_original, 1);
    EXPECT_EQ(back.dos_smooth, 1);
    EXPECT_EQ(back.gpu, 2);
    EXPECT_EQ(back.video_filter, 3);
    EXPECT_EQ(back.video_fit, 1);
}

TEST_F(Portcfg, SavedTextWithoutTheGameFolder)
{
    portcfg_settings s;
    portcfg_defaults(&s);
    strcpy(s.install, "/i");
    strcpy(s.cd, "/c.iso");
    strcpy(s.music, "/m");
    strcpy(s.models, "/i/KZ7.PRJ");
    // Textures are written when set, although PathKeys shows that this key is not read back.
    strcpy(s.textures, "/q/KZ7.PRJ");
    strcpy(s.quorvane, "/q");
    s.display = 1;
    // This speed, the filter 9 and the fit -1 below are outside their ranges. A save writes the
    // default in their place, so the file gets 0.85, original and 4:3 and not a value that the
    // next load would refuse.
    s.speed = 0.0f;
    portcfg_vkr_set_look(&s, 1);
    s.gpu = 1;
    s.video_filter = 9;
    s.video_fit = -1;
    ASSERT_EQ(portcfg_save(nullptr, &s), 0);
    EXPECT_EQ(saved_text(),
              "# Cinderfall port settings (see portcfg.h). Paths left out are taken from the game folder.\n"
              "install=/i\n"
              "cd=/c.iso\n"
              "music=/m\n"
              "models=/i/KZ7.PRJ\n"
              "textures=/q/KZ7.PRJ\n"
              "quorvane=/q\n"
              "resolution=window\n"
              "aa=4\n"
              "render=native\n"
              "speed=0.85\n"
              "renderer=enhanced\n"
              "system_shortcuts=block\n"
              "hud_layout=wide\n"
              "dos_shading=dithered\n"
              "gpu=d3d12\n"
              "videos=original\n"
              "video_fit=4:3\n")
        << "each path that is set; defaults for out-of-range values";
}

// The lines every save adds to a file that lacks them (with the defaults' values), but those of keys
// named in skip.
static std::string default_tail(const std::string &skip = "", const char *eol = "\n")
{
    // The order is the one in which a save adds missing keys, and the values are the defaults.
    // There is no gpu line, as that key is written only when one is chosen, and no paths, which
    // are written only when set.
    static const char *const lines[] = {"resolution=desktop", "aa=4", "render=native", "speed=0.85", "renderer=dos",
                                        "system_shortcuts=block", "hud_layout=wide", "dos_shading=dithered",
                                        "videos=original", "video_fit=4:3"};
    std::string tail;
    for (const char *l : lines) {
        std::string key(l, strchr(l, '=') - l);
        // The commas around both sides make the search match whole names. With speed,renderer
        // skipped, the key render is looked up as ,render, and is not found, so its line stays in
        // the tail; a plain search would find it inside renderer.
        if (("," + skip + ",").find("," + key + ",") == std::string::npos) {
            tail += std::string(l) + eol;
        }
    }
    return tail;
}

// Saving over the player's file (a look switch loads, changes one key and saves) keeps every line the
// change does not touch: comments, unknown keys, their order, values written in another form, and the
// paths the player set beside the game folder (a disc image and music kept elsewhere); the keys the file
// lacks come last.
TEST_F(Portcfg, SaveKeepsThePlayersLines)
{
    std::string mine = "# my own notes\n"
                       "game=/games/VKR-game\n"
                       "cd=/discs/disc.iso\n"
                       "music=/tracks\n"
                       "unknown_key=42\n"
                       "renderer=DOS\n"
                       "speed=1.2\n"
                       "  # an indented note = not a key\n";
    portcfg_settings s = load_text(mine);
    portcfg_vkr_set_look(&s, 2);
    ASSERT_EQ(portcfg_save(nullptr, &s), 0);
    std::string expect = mine;
    // 12 is the length of renderer=DOS, so just that value changes. Speed stays 1.2 and is not
    // rewritten with two decimals, because a line whose value did not change is kept as the player
    // typed it.
    expect.replace(expect.find("renderer=DOS"), 12, "renderer=quorvane");
    EXPECT_EQ(saved_text(), expect + default_tail("speed,renderer"));
    portcfg_settings back;
    ASSERT_EQ(portcfg_load(nullptr, &back), 0);
    EXPECT_STREQ(back.cd, "/discs/disc.iso") << "the disc image beside the game folder stays";
    EXPECT_STREQ(back.music, "/tracks") << "the music folder beside the game folder stays";
    EXPECT_EQ(portcfg_vkr_look(&back), 2);
    EXPECT_FLOAT_EQ(back.speed, 1.2f);

    // The same file resolved (as the options screen saves it): the derived paths are not written, the
    // player's stay, and a second save changes nothing.
    std::string text = saved_text();
    portcfg_settings resolved = back;
    // These three paths are what a resolve would derive from the game folder. As the file names
    // that folder and has no lines of its own for them, the save must not add any.
    snprintf(resolved.install, sizeof resolved.install, "%s", "/games/VKR-game/install");
    snprintf(resolved.models, sizeof resolved.models, "%s", "/games/VKR-game/install/KZ7.PRJ");
    snprintf(resolved.textures, sizeof resolved.textures, "%s", "/games/VKR-game/install/KZ7.PRJ");
    ASSERT_EQ(portcfg_save(nullptr, &resolved), 0);
    EXPECT_EQ(saved_text(), text) << "nothing changed, nothing written differently";
}

// How a changed key is written: its last line (the one that counts) is replaced in place with the line
// ending of the file, a key no longer written loses all its lines, the other name of the shading key is
// replaced as the key itself, and a file without a final line feed gets one before added lines.
TEST_F(Portcfg, SaveReplacesTheLineThatCounts)
{
    // Longer than the 1,055 characters that a load reads at a time. If the save worked with such
    // pieces, it would break this comment into several lines.
    std::string comment = "#" + std::string(3000, 'c') + "\n";
    struct merge_case {
        const char *what;
        std::string file;
        // A plain function pointer, which the lambdas of the cases convert to as they capture
        // nothing. It changes the loaded record between load and save, and a case that changes
        // nothing shows what a save does on its own.
        void (*change)(portcfg_settings *);
        std::string saved;
    } cases[] = {
        {"the last of two lines", "aa=2\n# between\naa=8\n", [](portcfg_settings *p) { p->aa = 4; },
         "aa=2\n# between\naa=4\n" + default_tail("aa")},
        {"a key no longer written", "gpu=vulkan\n# c\ngpu=d3d12\nx=1\n", [](portcfg_settings *p) { p->gpu = 0; },
         "# c\nx=1\n" + default_tail()},
        {"the shading key's other name", "dos_sky=smooth\n", [](portcfg_settings *p) { p->dos_smooth = 0; },
         "dos_shading=dithered\n" + default_tail("dos_shading")},
        {"CR LF line ends, also on the lines added", "aa=2\r\nx=y\r\n", [](portcfg_settings *p) { p->aa = 8; },
         "aa=8\r\nx=y\r\n" + default_tail("aa", "\r\n")},
        {"CR LF line ends without a final one", "x=y\r\naa=2", [](portcfg_settings *p) { p->aa = 8; },
         "x=y\r\naa=8\r\n" + default_tail("aa", "\r\n")},
        {"CR LF line ends after a final line feed added", "aa=2\r\nx=y", [](portcfg_settings *) {},
         "aa=2\r\nx=y\r\n" + default_tail("aa", "\r\n")},
        {"no final line feed", "x=y", [](portcfg_settings *) {}, "x=y\n" + default_tail()},
        {"a path cleared as the game folder is set", "install=/old\ncd=/my.iso\n",
         [](portcfg_settings *p) {
             snprintf(p->game, sizeof p->game, "%s", "/g");
             p->install[0] = '\0';
         },
         "cd=/my.iso\ngame=/g\n" + default_tail()},
        {"a path changed without a game folder", "install=/old\n",
         [](portcfg_settings *p) { snprintf(p->install, sizeof p->install, "%s", "/new"); },
         "install=/new\n" + default_tail()},
        {"a long comment stays whole", comment + "aa=2\n", [](portcfg_settings *p) { p->aa = 8; },
         comment + "aa=8\n" + default_tail("aa")},
        {"a path line of 1,055 characters with CR LF stays whole", "cd=" + std::string(1052, 'c') + "\r\naa=2\r\n",
         [](portcfg_settings *p) { p->aa = 8; },
         "cd=" + std::string(1052, 'c') + "\r\naa=8\r\n" + default_tail("aa", "\r\n")},
        {"the textures line, never read, stays", "textures=/t\n", [](portcfg_settings *) {},
         "textures=/t\n" + default_tail()},
        {"the textures line of a record that has one", "textures=/t\n",
         [](portcfg_settings *p) { snprintf(p->textures, sizeof p->textures, "%s", "/u"); },
         "textures=/u\n" + default_tail()},
    };
    // Each case loads its file, applies one change and saves over it, so the save has both the
    // player's lines and the new values to merge. In the case with the 1,055 character path line,
    // the loaded path is cut to 1023 characters, and writing it back would lose 29 of them; the
    // line stays whole because its value counts as unchanged.
    for (const merge_case &c : cases) {
        portcfg_settings s = load_text(c.file);
        c.change(&s);
        ASSERT_EQ(portcfg_save(nullptr, &s), 0) << c.what;
        EXPECT_EQ(saved_text(), c.saved) << c.what;
    }
    // A file that is there but cannot be read is not written over: its lines could not be kept. One too
    // large to be read (a runaway file past 4 MB) even for the superuser.
    std::string runaway = "aa=2\n" + std::string((4u << 20) - 4, '#');
    // The text is 5 + 4194304 - 4 bytes, one more than 4 MB, so the size alone makes it
    // unreadable.
    ASSERT_TRUE(kit_write_file(cfg, runaway));
    {
        portcfg_settings s;
        EXPECT_EQ(portcfg_load(nullptr, &s), -1) << "a file too large is not read";
        // The file begins with aa=2, so the 4 shows that nothing was taken from the part that
        // would have fitted.
        EXPECT_EQ(s.aa, 4) << "the defaults stay";
        EXPECT_EQ(portcfg_save(nullptr, &s), -1) << "a file too large to read";
        EXPECT_EQ(saved_text(), runaway) << "left as it was";
    }
    ASSERT_TRUE(kit_write_file(cfg, std::string("aa=2\n# mine\n")));
    fs::permissions(cfg, fs::perms::none);
    // Taking away the permissions does not stop every user from reading. The file is opened as a
    // probe, and the refusal is tested only where that really fails.
    FILE *probe = fopen(cfg.c_str(), "rb");
    if (probe) {
        fclose(probe); // the superuser reads it anyway
    } else {
        portcfg_settings s;
        portcfg_defaults(&s);
        EXPECT_EQ(portcfg_save(nullptr, &s), -1) << "an unreadable file";
        // Reading is allowed again before the comparison, because saved_text() could not open the
        // file otherwise.
        fs::permissions(cfg, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(saved_text(), "aa=2\n# mine\n") << "left as it was";
    }
    // Done for both outcomes of the probe, so the file is an ordinary one again when TearDown
    // removes the tree.
    fs::permissions(cfg, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Portcfg, SavedPathsCannotInjectKeys)
{
    portcfg_settings s;
    portcfg_defaults(&s);
    // Written as it is, this path would become two lines, and the next load would take the second
    // one as a renderer key. A path with a line break is left out whole; cutting it at the break
    // would save a folder that nobody chose.
    strcpy(s.install, "/i\nrenderer=quorvane");
    strcpy(s.music, "/m\raa=2");
    strcpy(s.cd, "/c");
    ASSERT_EQ(portcfg_save(nullptr, &s), 0);
    std::string text = saved_text();
    EXPECT_EQ(text.find("install="), std::string::npos) << "a path with a line feed is not written: " << text;
    EXPECT_EQ(text.find("music="), std::string::npos) << "a path with a CR is not written: " << text;
    EXPECT_NE(text.find("cd=/c\n"), std::string::npos) << "the other paths are: " << text;
    // The second half of the check: after a load, the look and aa still have their defaults 0 and
    // 4, not the 2 that each of the two paths carried.
    portcfg_settings back;
    ASSERT_EQ(portcfg_load(nullptr, &back), 0);
    EXPECT_EQ(portcfg_vkr_look(&back), 0) << "no injected renderer key";
    EXPECT_EQ(back.aa, 4) << "no injected aa key";
}

TEST_F(Portcfg, FileLocation)
{
    // (KZ7_CONFIG, APPDATA, USERPROFILE, XDG_CONFIG_HOME, HOME) -> path on
    // Linux and on Windows; null unsets. Only Linux has the XDG fallback.
    struct Case {
        // One value for each name in k_env_names, in the same order. An empty text is a case apart
        // from null, as an empty variable must be passed over just like an unset one.
        const char *env[5];
        const char *linux_path;
        const char *windows_path;
    };
    const Case cases[] = {
        {{"/x/my.cfg", "/a", "/u", "/x", "/h"}, "/x/my.cfg", "/x/my.cfg"},
        {{"", "/a", "/u", "/x", "/h"}, "/a/vkrport/vkrport.cfg", "/a/vkrport/vkrport.cfg"},
        {{nullptr, "/a", "/u", "/x", "/h"}, "/a/vkrport/vkrport.cfg", "/a/vkrport/vkrport.cfg"},
        {{nullptr, "", "/u", "/x", "/h"}, "/u/vkrport/vkrport.cfg", "/u/vkrport/vkrport.cfg"},
        {{nullptr, nullptr, nullptr, "/x", "/h"}, "/x/vkrport/vkrport.cfg", "./vkrport/vkrport.cfg"},
        {{nullptr, nullptr, nullptr, nullptr, "/h"},
         "/h/.config/vkrport/vkrport.cfg",
         "./vkrport/vkrport.cfg"},
        {{nullptr, nullptr, nullptr, "", ""}, "./vkrport/vkrport.cfg", "./vkrport/vkrport.cfg"},
        {{nullptr, nullptr, nullptr, nullptr, nullptr}, "./vkrport/vkrport.cfg", "./vkrport/vkrport.cfg"},
    };
    // Each round sets or removes all five variables, so no value from an earlier row remains. The
    // rows drop one source after another: KZ7_CONFIG, APPDATA, USERPROFILE, then on Linux
    // XDG_CONFIG_HOME and HOME, and last the current folder.
    for (const Case &c : cases) {
        for (int i = 0; i < 5; i++) {
            if (c.env[i]) {
                kit_setenv(k_env_names[i], c.env[i]);
            } else {
                kit_unsetenv(k_env_names[i]);
            }
        }
#ifdef _WIN32
        const char *expected = c.windows_path;
#else
        const char *expected = c.linux_path;
#endif
        EXPECT_STREQ(portcfg_file(), expected) << "settings file for case " << c.linux_path;
    }
    // The last row left all five variables unset, so the path starts at the current folder and
    // shows only the two application names. The next test gets the usual names back from SetUp.
    portcfg_set_app("otherdir", "other.cfg", "G", "D");
    EXPECT_STREQ(portcfg_file(), "./otherdir/other.cfg") << "the application names";
}

TEST_F(Portcfg, OverLongConfigPathIsRefused)
{
    std::string dir = root + "/" + std::string(200, 'd');
    std::string path = dir;
    // Each part has 200 characters, which common file systems accept as a name, so it is the total
    // length past 1023 that has to be refused.
    while (path.size() < 1100) {
        path += "/" + std::string(200, 'd');
    }
    path += "/vkrport.cfg";
    kit_setenv("KZ7_CONFIG", path.c_str());
    EXPECT_STREQ(portcfg_file(), "") << "a path longer than the buffer is not cut";
    portcfg_settings s;
    EXPECT_EQ(portcfg_load(nullptr, &s), -1) << "nothing to load";
    EXPECT_EQ(s.aa, 4) << "defaults";
    EXPECT_EQ(portcfg_save(nullptr, &s), -1) << "nothing saved";
    // The first folder of the chain is the one looked at, because a save that made folders before
    // it checked the length would have created that one.
    EXPECT_FALSE(kit_exists(dir)) << "no folder made for a refused path";
}

TEST_F(Portcfg, SaveMakesTheFolderChain)
{
    // Two levels are missing and one has a blank in its name, so the save must create the folders
    // one after another and take the path as it is.
    std::string deep = root + "/a/b c/d/vkrport.cfg";
    kit_setenv("KZ7_CONFIG", deep.c_str());
    portcfg_settings s;
    portcfg_defaults(&s);
    ASSERT_EQ(portcfg_save(nullptr, &s), 0) << "saving into missing folders";
    EXPECT_TRUE(kit_exists(deep)) << "the file was written";
    ASSERT_EQ(portcfg_save(nullptr, &s), 0) << "saving again over existing folders";
    // The folder that the file would need is itself a plain file, so it can be neither made nor
    // entered, and the save has to report that.
    kit_setenv("KZ7_CONFIG", (root + "/blocked/vkrport.cfg").c_str());
    ASSERT_TRUE(kit_write_file(root + "/blocked", std::string("a file, not a folder")));
    EXPECT_EQ(portcfg_save(nullptr, &s), -1) << "a file that cannot be created";
}

// A save that meets a full disk, a stop before its rename, or a folder in the file's place leaves the old
// settings file whole (it was once left empty).
TEST_F(Portcfg, FailedSaveKeepsTheOldFile)
{
    portcfg_settings s;
    portcfg_defaults(&s);
    snprintf(s.game, sizeof(s.game), "%s", "/games/VKR-game");
    ASSERT_EQ(portcfg_save(nullptr, &s), 0);
    std::vector<uint8_t> old = kit_read_file(cfg);
    // Makes sure that there is real text to lose. Comparing with an empty file would pass even if
    // the failed save had emptied it.
    ASSERT_GT(old.size(), 100u);
    // The record is changed so that a save which got through in part would leave bytes that differ
    // from the old file.
    s.aa = 8;
    s.display = 1;
    for (int fault : {KZ7_WRITE_FAULT_FULL, KZ7_WRITE_FAULT_KILLED}) {
        // Armed anew for each save. The save after the loop is expected to succeed without any
        // call that disarms, so a fault has to be used up by the save it hits.
        kz7_write_fault(fault, 0);
        EXPECT_EQ(portcfg_save(nullptr, &s), -1) << "fault " << fault << " is a failed save";
        EXPECT_EQ(kit_read_file(cfg), old) << "fault " << fault << ": the old settings stay whole";
    }
    ASSERT_EQ(portcfg_save(nullptr, &s), 0) << "the next save succeeds";
    // The stopped save ends before its rename and may leave its temporary file behind. The next
    // save uses the same name and has to finish without leaving it there.
    EXPECT_FALSE(kit_exists(cfg + ".tmp")) << "the stopped save's temporary file is cleaned";
    portcfg_settings back;
    ASSERT_EQ(portcfg_load(nullptr, &back), 0);
    EXPECT_EQ(back.aa, 8);
    EXPECT_EQ(back.display, 1);

    std::string dir = root + "/folder.cfg";
    // The folder has something in it, so the check below can tell whether the save removed or
    // replaced it.
    kit_mkdirs(dir + "/keep");
    kit_setenv("KZ7_CONFIG", dir.c_str());
    EXPECT_EQ(portcfg_save(nullptr, &s), -1) << "a folder in the file's place";
    EXPECT_TRUE(kit_exists(dir + "/keep"));
}

TEST_F(Portcfg, GameFolderTest)
{
    struct Case {
        const char *name;
        std::vector<std::string> tree;
        int expected;
    };
    // A folder counts as a game folder when it holds a folder named install or cd, in any letter
    // case, or both the database and the archive file. One of the two files is not enough, nor is
    // a plain file named install.
    const Case cases[] = {
        {"install", {"install/"}, 1},
        {"cd", {"cd/"}, 1},
        {"upper-cd", {"CD/"}, 1},
        {"mixed-install", {"Install/"}, 1},
        {"two-files-lower", {"database.kz7", "kz7.prj"}, 1},
        {"two-files-mixed", {"Database.Kz7", "Kz7.Prj"}, 1},
        {"prj-only", {"KZ7.PRJ"}, 0},
        {"database-only", {"DATABASE.KZ7"}, 0},
        {"install-file", {"install"}, 0},
        {"music-only", {"music/", "quorvane/"}, 0},
        {"empty", {}, 0},
    };
    for (const Case &c : cases) {
        std::string dir = root + "/games/" + c.name;
        make_tree(dir, c.tree);
        EXPECT_EQ(portcfg_is_game_dir(dir.c_str()), c.expected) << "game folder: " << c.name;
    }
    EXPECT_EQ(portcfg_is_game_dir((root + "/games/none").c_str()), 0) << "a missing folder";
    // Uses the archive file that the prj-only case created, so it has to come after the loop.
    EXPECT_EQ(portcfg_is_game_dir((root + "/games/prj-only/KZ7.PRJ").c_str()), 0) << "a file";
    EXPECT_EQ(portcfg_is_game_dir(""), 0) << "an empty path";
    EXPECT_EQ(portcfg_is_game_dir(nullptr), 0) << "no path";
}

TEST_F(Portcfg, GameIn)
{
    make_tree(root + "/holder/VKR-game", {"cd/"});
    make_tree(root + "/plain", {"install/"});
    // The name alone is not enough: this inner folder is empty, so neither it nor the folder
    // around it passes as a game folder.
    make_tree(root + "/neither", {"VKR-game/"});
    char out[PORTCFG_PATH];
    ASSERT_EQ(portcfg_game_in((root + "/holder").c_str(), out, sizeof(out)), 1) << "holds a game folder";
    EXPECT_TRUE(same_path(out, root + "/holder/VKR-game")) << out;
    EXPECT_TRUE(fs::path(out).is_absolute()) << out;
    ASSERT_EQ(portcfg_game_in((root + "/plain").c_str(), out, sizeof(out)), 1) << "is a game folder";
    EXPECT_TRUE(same_path(out, root + "/plain")) << out;
    EXPECT_EQ(portcfg_game_in((root + "/neither").c_str(), out, sizeof(out)), 0)
        << "a VKR-game folder that is no game folder";
    // Relative to the working folder, which SetUp put at root/work, so this means root/plain.
    ASSERT_EQ(portcfg_game_in("../plain", out, sizeof(out)), 1) << "a relative path";
    EXPECT_TRUE(fs::path(out).is_absolute()) << "made absolute: " << out;
    // The folder itself is valid, but its absolute path needs more than the 3 characters and
    // terminator that fit here. The answer is 0 and not a shortened path.
    EXPECT_EQ(portcfg_game_in((root + "/plain").c_str(), out, 4), 0) << "a result that does not fit";
}

TEST_F(Portcfg, ResolveDerivesThePathsFromTheFolderNextToTheProgram)
{
    std::string game = root + "/bin/VKR-game";
    // Holds each of the parts that are looked for, so every derived path can be checked. The
    // folder name is the one SetUp passed to portcfg_set_app.
    make_tree(game, {"install/", "install/KZ7.PRJ", "cd/", "music/", "quorvane/"});
    std::string base = root + "/bin/";
    portcfg_settings s;
    portcfg_defaults(&s);
    ASSERT_EQ(portcfg_resolve(&s, base.c_str(), nullptr), 0) << "a game folder next to the program";
    EXPECT_TRUE(same_path(s.game, game)) << s.game;
    EXPECT_TRUE(fs::path(s.game).is_absolute()) << s.game;
    EXPECT_TRUE(same_path(s.install, game + "/install")) << s.install;
    EXPECT_TRUE(same_path(s.cd, game + "/cd")) << s.cd;
    EXPECT_TRUE(same_path(s.music, game + "/music")) << s.music;
    EXPECT_TRUE(same_path(s.quorvane, game + "/quorvane")) << s.quorvane;
    EXPECT_TRUE(same_path(s.models, game + "/install/KZ7.PRJ")) << s.models;
    EXPECT_STREQ(s.textures, s.models) << "textures default to the models archive";
}

TEST_F(Portcfg, ResolveCandidateOrder)
{
    // Each case places game folders at some candidates; the first in order wins.
    struct Case {
        const char *name;
        std::vector<std::string> places; // relative to root; "work" is the working folder
        const char *winner;
    };
    // Each case sets two neighbours in the order against each other, and together they fix it: the
    // working folder, the game folder next to the program, the one beside the program's own
    // folder, the one in the home folder, and last the program folder itself.
    const Case cases[] = {
        {"work-before-bin", {"work", "bin/VKR-game"}, "work"},
        {"bin-before-parent", {"bin/VKR-game", "VKR-game"}, "bin/VKR-game"},
        {"parent-before-home", {"VKR-game", "home/VKR-game"}, "VKR-game"},
        {"home-before-bin", {"home/VKR-game", "bin"}, "home/VKR-game"},
        {"bin-itself", {"bin"}, "bin"},
    };
    for (const Case &c : cases) {
        // Clears what the previous case placed, or an earlier candidate would win again. In the
        // working folder only install is removed, because the folder itself is in use as the
        // current one.
        kit_rmtree(root + "/bin");
        kit_rmtree(root + "/VKR-game");
        kit_rmtree(home + "/VKR-game");
        kit_rmtree(work + "/install");
        kit_mkdirs(root + "/bin");
        for (const std::string &p : c.places) {
            make_tree(root + "/" + p, {"install/"});
        }
        portcfg_settings s;
        portcfg_defaults(&s);
        std::string base = root + "/bin/";
        ASSERT_EQ(portcfg_resolve(&s, base.c_str(), nullptr), 0) << c.name;
        EXPECT_TRUE(same_path(s.game, root + "/" + c.winner)) << c.name << ": " << s.game;
        // Checked apart from same_path(), which accepts a trailing separator. Code that appends a
        // slash and a name would otherwise build paths with two of them.
        std::string g = s.game;
        EXPECT_TRUE(g.back() != '/' && g.back() != '\\') << "no trailing separator: " << g;
    }
}

TEST_F(Portcfg, ResolveHomeFallsBackToTheUserProfile)
{
    // The home candidate: HOME, else USERPROFILE (what Windows sets) when
    // HOME is unset or empty.
    std::string profile = root + "/profile";
    make_tree(profile + "/VKR-game", {"install/"});
    std::string base = root + "/bin/";
    // The program folder exists but is empty and the working folder holds no game, so only the
    // home candidate can make the resolve succeed.
    kit_mkdirs(base);
    struct Case {
        const char *home; // null unsets
        int expected;
        const char *what;
    };
    const Case cases[] = {
        {nullptr, 0, "HOME unset: the profile's game folder"},
        {"", 0, "HOME empty: the profile's game folder"},
        {"home", -1, "HOME set: the profile is not looked at"},
    };
    for (const Case &c : cases) {
        if (c.home) {
            // The joined string is a temporary that lives until the end of the full statement, so
            // its pointer stays valid during the call. The empty case passes an empty text and not
            // the root folder.
            kit_setenv("HOME", *c.home ? (root + "/" + c.home).c_str() : "");
        } else {
            kit_unsetenv("HOME");
        }
        kit_setenv("USERPROFILE", profile.c_str());
        portcfg_settings s;
        portcfg_defaults(&s);
        EXPECT_EQ(portcfg_resolve(&s, base.c_str(), nullptr), c.expected) << c.what;
        if (c.expected == 0) {
            EXPECT_TRUE(same_path(s.game, profile + "/VKR-game")) << c.what << ": " << s.game;
        }
    }
}

TEST_F(Portcfg, ResolveKeepsSetFoldersAndExplicitOnes)
{
    // The working folder is a valid candidate on purpose: the first part shows that it is not
    // looked at when an install folder is set, the last part that it is used when the explicit
    // folder does not pass.
    make_tree(work, {"install/"});
    make_tree(root + "/other", {"cd/", "cd/vkr/", "cd/vkr/Kz7.Prj"});

    portcfg_settings s;
    portcfg_defaults(&s);
    strcpy(s.install, "/elsewhere/install");
    EXPECT_EQ(portcfg_resolve(&s, nullptr, nullptr), 0) << "an install folder from the file";
    EXPECT_STREQ(s.game, "") << "with install set no candidate is tried";
    EXPECT_STREQ(s.install, "/elsewhere/install");

    // The record still holds the paths of the step before. Without new defaults, the install
    // folder that was set would decide again.
    portcfg_defaults(&s);
    ASSERT_EQ(portcfg_resolve(&s, nullptr, "../other"), 0) << "an explicit game folder";
    EXPECT_STREQ(s.game, "../other") << "taken as given";
    // This game folder holds only cd, so install falls back to the folder itself and the archive
    // is found below cd/vkr. Unlike the results of the candidate search, an explicit folder keeps
    // its relative form.
    EXPECT_STREQ(s.install, "../other") << "no install folder: the game folder itself";
    EXPECT_TRUE(same_path(s.models, root + "/other/cd/vkr/Kz7.Prj"))
        << "the archive from the disc's data folder, any letter case: " << s.models;

    portcfg_defaults(&s);
    ASSERT_EQ(portcfg_resolve(&s, nullptr, (root + "/home").c_str()), 0) << "an explicit folder that is none";
    EXPECT_TRUE(same_path(s.game, work)) << "the candidates instead: " << s.game;
}

TEST_F(Portcfg, ResolveMatchesNamesWithoutCase)
{
    std::string game = root + "/G";
    make_tree(game, {"INSTALL/", "INSTALL/Kz7.Prj", "CD/", "Music/"});
    portcfg_settings s;
    portcfg_defaults(&s);
    // The folder comes from the settings here and not as an argument, so this also covers a game
    // folder that was loaded from the file.
    strcpy(s.game, game.c_str());
    ASSERT_EQ(portcfg_resolve(&s, nullptr, nullptr), 0);
    EXPECT_TRUE(same_path(s.install, game + "/INSTALL")) << s.install;
    EXPECT_TRUE(same_path(s.cd, game + "/CD")) << s.cd;
    EXPECT_TRUE(same_path(s.music, game + "/Music")) << s.music;
    EXPECT_TRUE(same_path(s.models, game + "/INSTALL/Kz7.Prj")) << s.models;
    EXPECT_STREQ(s.quorvane, "") << "no quorvane folder";
}

TEST_F(Portcfg, ResolveFindsNothing)
{
    portcfg_settings s;
    portcfg_defaults(&s);
    std::string base = root + "/bin/";
    kit_mkdirs(base);
    EXPECT_EQ(portcfg_resolve(&s, base.c_str(), nullptr), -1) << "no game folder anywhere";
    // After a failed search the paths stay empty, so a caller can tell that nothing was found from
    // the record as well as from the result.
    EXPECT_STREQ(s.game, "");
    EXPECT_STREQ(s.install, "");
    EXPECT_STREQ(s.models, "");
    portcfg_defaults(&s);
    // Without a program folder only the working folder and the home folder are left to try, and
    // neither holds a game.
    EXPECT_EQ(portcfg_resolve(&s, nullptr, nullptr), -1) << "no program folder";
}

TEST_F(Portcfg, SavedGameFolderResolvesAgain)
{
    std::string game = root + "/VKR-game";
    make_tree(game, {"install/", "install/kz7.prj", "cd/"});
    portcfg_settings s;
    portcfg_defaults(&s);
    ASSERT_EQ(portcfg_resolve(&s, nullptr, game.c_str()), 0);
    ASSERT_EQ(portcfg_save(nullptr, &s), 0);
    EXPECT_EQ(saved_text().find("install="), std::string::npos) << "only the game folder is saved";
    portcfg_settings back;
    ASSERT_EQ(portcfg_load(nullptr, &back), 0);
    ASSERT_EQ(portcfg_resolve(&back, nullptr, nullptr), 0);
    // Compared as text and not with same_path(): from the same saved game folder, the second
    // resolve has to build the very same strings.
    EXPECT_STREQ(back.install, s.install) << "derived again";
    EXPECT_STREQ(back.cd, s.cd) << "derived again";
    EXPECT_STREQ(back.models, s.models) << "derived again";
}

TEST_F(Portcfg, LooksEditionsAndTextureSets)
{
    std::string game = root + "/VKR-game";
    make_tree(game, {"install/", "install/KZ7.PRJ", "quorvane/", "quorvane/kz7.prj", "quorvane/skygnd.par"});
    portcfg_settings s;
    portcfg_defaults(&s);
    ASSERT_EQ(portcfg_resolve(&s, nullptr, game.c_str()), 0);
    // A copy of the resolved settings that differs only in its empty quorvane path, so each
    // difference between the two records below comes from that folder.
    portcfg_settings none = s;
    none.quorvane[0] = '\0';

    // The looks go round from 0 to 1 to 2 and back to 0. Look 2 is left out when its folder is
    // missing, so 1 leads straight back to 0.
    EXPECT_EQ(portcfg_vkr_next(&none, 1), 0) << "after enhanced without a Quorvane folder";
    EXPECT_EQ(portcfg_vkr_next(&s, 1), 2) << "after enhanced with one";
    EXPECT_EQ(portcfg_vkr_next(&s, 0), 1);
    EXPECT_EQ(portcfg_vkr_next(&s, 2), 0);
    EXPECT_EQ(portcfg_vkr_look_ok(&none, 2), 0);
    EXPECT_EQ(portcfg_vkr_look_ok(&s, 2), 1);
    EXPECT_EQ(portcfg_vkr_look_ok(&none, 1), 1);
    EXPECT_EQ(portcfg_vkr_look_ok(&s, 3), 0);
    for (int look = 0; look < 3; look++) {
        portcfg_settings t = s;
        portcfg_vkr_set_look(&t, look);
        EXPECT_EQ(portcfg_vkr_look(&t), look) << "set and read back look " << look;
    }

    char archive[PORTCFG_PATH];
    char sky[PORTCFG_PATH];
    ASSERT_EQ(portcfg_quorvane(&s, archive, sky), 0);
    EXPECT_TRUE(same_path(archive, game + "/quorvane/kz7.prj")) << archive;
    EXPECT_TRUE(same_path(sky, game + "/quorvane/skygnd.par")) << sky;
    EXPECT_EQ(portcfg_quorvane(&none, archive, nullptr), -1);

    char models[PORTCFG_PATH], textures[PORTCFG_PATH], look[16], gsky[PORTCFG_PATH], fog[PORTCFG_PATH];
    // Edition 0 is the enhanced one and 1 the dos one. Both use the original textures, which is
    // why the look text is dos here. The fog sky still comes from the quorvane folder, where
    // ResolveMatchesNamesWithoutCase shows that this path may be empty.
    ASSERT_EQ(portcfg_edition(&s, 0, models, textures, look, gsky, fog), 0) << "enhanced edition";
    EXPECT_TRUE(same_path(models, game + "/install/KZ7.PRJ")) << models;
    EXPECT_STREQ(textures, models);
    EXPECT_STREQ(look, "dos");
    EXPECT_STREQ(gsky, "");
    EXPECT_TRUE(same_path(fog, game + "/quorvane/skygnd.par"))
        << "the fog sky of the enhanced edition: " << fog;
    portcfg_settings elsewhere = s;
    strcpy(elsewhere.models, "/elsewhere/KZ7.PRJ");
    strcpy(elsewhere.textures, "/elsewhere/T.PRJ");
    // The settings name archives in another place, but the game folder is still set and holds one
    // of its own, and that one wins for both paths.
    ASSERT_EQ(portcfg_edition(&elsewhere, 0, models, textures, look, gsky, fog), 0);
    EXPECT_TRUE(same_path(models, game + "/install/KZ7.PRJ"))
        << "the main archive found replaces the settings' models path: " << models;
    EXPECT_STREQ(textures, models) << "and their textures path";
    ASSERT_EQ(portcfg_edition(&s, 1, models, textures, look, gsky, fog), 0) << "dos edition";
    EXPECT_STREQ(fog, "") << "no fog sky for the dos edition";
    EXPECT_EQ(portcfg_edition(&s, 2, models, textures, look, gsky, fog), -1) << "no edition 2";
    portcfg_settings bare;
    portcfg_defaults(&bare);
    EXPECT_EQ(portcfg_edition(&bare, 0, models, textures, look, gsky, fog), -1) << "no archive";

    // The arguments are the edition and then the texture set. Set 0 works without the folder; set
    // 1 needs the quorvane folder and the enhanced edition together; other sets are refused.
    EXPECT_EQ(portcfg_texset_ok(&none, 1, 0), 1);
    EXPECT_EQ(portcfg_texset_ok(&s, 0, 1), 1);
    EXPECT_EQ(portcfg_texset_ok(&s, 1, 1), 0) << "quorvane textures not with the dos edition";
    EXPECT_EQ(portcfg_texset_ok(&none, 0, 1), 0);
    EXPECT_EQ(portcfg_texset_ok(&s, 0, 2), 0);

    // With set 1 the two archives part: models stay with the install folder while textures and the
    // ground sky come from the quorvane folder, and the fog path is emptied. With set 0 below,
    // textures equal models again.
    ASSERT_EQ(portcfg_look(&s, 0, 1, models, textures, look, gsky, fog), 0) << "quorvane textures";
    EXPECT_TRUE(same_path(models, game + "/install/KZ7.PRJ")) << models;
    EXPECT_TRUE(same_path(textures, game + "/quorvane/kz7.prj")) << textures;
    EXPECT_STREQ(look, "quorvane");
    EXPECT_TRUE(same_path(gsky, game + "/quorvane/skygnd.par")) << gsky;
    EXPECT_STREQ(fog, "");
    ASSERT_EQ(portcfg_look(&s, 0, 0, models, textures, look, gsky, fog), 0) << "original textures";
    EXPECT_STREQ(look, "dos");
    EXPECT_STREQ(textures, models);
    EXPECT_EQ(portcfg_look(&s, 1, 1, models, textures, look, gsky, fog), -1) << "dos edition, quorvane set";
    EXPECT_EQ(portcfg_look(&none, 0, 1, models, textures, look, gsky, fog), -1) << "no Quorvane folder";
    EXPECT_EQ(portcfg_look(&s, 0, 5, models, textures, look, gsky, fog), -1) << "unknown set";
}

TEST(PortcfgBundle, AppFolderAndTranslocation)
{
    struct Case {
        const char *path;
        int expected;
        const char *folder;
    };
    // The answer is the folder that holds the bundle, not the bundle itself. A bundle at the root
    // gives a slash and a bare name gives a dot, so the result is never empty on success. A path
    // has to reach into Contents: one that ends at the bundle is refused.
    const Case cases[] = {
        {"/Applications/Game.app/Contents/MacOS/", 1, "/Applications"},
        {"/Game.app/Contents/MacOS/", 1, "/"},
        {"Game.app/Contents/MacOS/", 1, "."},
        {"/a/b/Game.app/Contents/", 1, "/a/b"},
        {"/a/Game.app/", 0, ""},
        {"/usr/bin/", 0, ""},
    };
    for (const Case &c : cases) {
        char out[PORTCFG_PATH] = "";
        EXPECT_EQ(portcfg_app_folder(c.path, out, sizeof(out)), c.expected) << c.path;
        EXPECT_STREQ(out, c.folder) << c.path;
    }
    // macOS may run a freshly downloaded program from a temporary copy under an AppTranslocation
    // folder. The folder around the bundle is then not the one the player put it in, so a game
    // folder beside it cannot be found from this path.
    EXPECT_EQ(portcfg_translocated("/private/var/AppTranslocation/X/d/Game.app/Contents/MacOS/"), 1);
    EXPECT_EQ(portcfg_translocated("/Applications/Game.app/Contents/MacOS/"), 0);
}
