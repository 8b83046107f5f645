// Tests of the shell's frame: headless and event input, scripted runs, backgrounds, the cursor, snapshots and
// the message boxes, on the kit's standard shell database.
#include "vkrshell_internal.h"

#include "kit_fs.h"
#include "kit_image.h"
#include "kit_shelldb.h"
#include "kit_smk.h"
#include "vkrshell_fixture.h"

#include "smk.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The shell as a headless run has it, on a database the test chooses.
class ShellFrame : public testing::Test {
protected:
    std::string dir;

    // The order matters: dir must exist before use_database, which writes the database file below
    // it. Frame counter, quit flag and input are globals that outlive a test, so each test starts
    // them from zero.
    void SetUp() override
    {
        dir = kit_tmpdir();
        use_database(kit_shelldb_standard_entries());
        g_headless = 1;
        g_text_hires = 0;
        g_frame_no = 0;
        g_quit_all = 0;
        memset(&g_in, 0, sizeof(g_in));
        g_ntext = 0;
        // The environment belongs to the whole process, so a script or frame limit set by another
        // test would otherwise drive this one.
        kit_unsetenv("VKR_EVENTS");
        kit_unsetenv("VKR_MAX_FRAMES");
    }

    void TearDown() override
    {
        kit_unsetenv("VKR_EVENTS");
        kit_unsetenv("VKR_MAX_FRAMES");
        load_bg(VKR_NO_BG);
        vkr_frame_forget_art();
        shelldb_close(&g_db);
        // The font's memory belongs to the fixture. Resetting the struct after the free keeps a
        // later use_database or TearDown from freeing the same pointer twice.
        free(g_fthin.data);
        g_fthin = {};
        shp_frame_free(&g_cursor);
        g_have_cursor = 0;
        // The folder goes last, after the database file inside it has been closed.
        kit_rmtree(dir);
    }

    // Switches the shell to another database, also in the middle of a test. The background, art
    // and thin font of the old one are dropped first, because vkr_test_open_db closes the database
    // and writes the new one to the same path; the font is then read again from the new entries.
    void use_database(const std::vector<std::vector<uint8_t>> &entries)
    {
        load_bg(VKR_NO_BG);
        vkr_frame_forget_art();
        free(g_fthin.data);
        g_fthin = {};
        vkr_test_open_db(entries, dir + "/DATABASE.KZ7", &g_db);
        // A failed ASSERT returns from this helper alone. A test body that called it runs on with
        // the failure recorded.
        ASSERT_EQ(vkr_font_load(VKR_DB_FONT_THIN, &g_fthin), 0) << "the kit font at entry 33 loads";
    }

    // Runs frames until g_frame_no is n, returning each frame's input (index = frame number).
    std::vector<shell_input> run_to(int n)
    {
        // One slot more than n, so that out[n] exists. Slots of frames that had already passed
        // before the call stay zeroed.
        std::vector<shell_input> out(static_cast<size_t>(n) + 1);
        while (g_frame_no < n) {
            shell_input *in = vkr_frame();
            // The input is copied by value, because the next vkr_frame may change what the pointer
            // refers to. The index is read after the call, so it is the number of the frame just
            // run.
            out[static_cast<size_t>(g_frame_no)] = *in;
        }
        return out;
    }

    // Pictures are written below dir and so disappear with it in TearDown.
    std::string shot(const char *name) { return dir + "/" + name; }
};

TEST_F(ShellFrame, ScriptedClickAtFrame5IsReleasedAtFrame6)
{
    // Both entries belong to frame 5: the first moves the mouse, the second presses the button
    // there. The script holds no release, so the one seen at frame 6 comes from the shell itself.
    kit_setenv("VKR_EVENTS", "5:m 100 200;5:c");
    std::vector<shell_input> in = run_to(7);
    // The flags are summed so that one comparison covers all three.
    EXPECT_EQ(in[4].left_click + in[4].left_held + in[4].left_release, 0) << "nothing before frame 5";
    EXPECT_EQ(in[5].left_click, 1) << "the click at frame 5";
    EXPECT_EQ(in[5].left_held, 1) << "held while clicked";
    EXPECT_EQ(in[5].left_release, 0) << "no release in the click's own frame";
    EXPECT_EQ(in[6].left_click, 0) << "a click lasts one frame";
    EXPECT_EQ(in[6].left_held, 0) << "the script let go at frame 6";
    EXPECT_EQ(in[6].left_release, 1) << "the release comes at frame 6";
    EXPECT_EQ(in[7].left_release, 0) << "and only once";
    EXPECT_EQ(in[7].x, 100) << "the position stays";
    EXPECT_EQ(in[7].y, 200) << "the position stays";
}

TEST_F(ShellFrame, ScriptCommandsFoldIntoTheirFrame)
{
    // A press and release in one frame, a right click (held for its frame only), two keys (the last wins in
    // a script: each sets the key), text cut to 31 characters, a mouse position off the picture (kept as given).
    kit_setenv("VKR_EVENTS", "2:c;2:u;3 r;4:k Return;5:kQ;6:t 0123456789012345678901234567890123456789;"
                             "7:m 700 -20;8:k Escape;8:k a");
    std::vector<shell_input> in = run_to(8);
    EXPECT_EQ(in[2].left_click, 1) << "press and release in one frame: a click";
    EXPECT_EQ(in[2].left_held, 0) << "press and release in one frame: not held";
    // Here the script gives the release itself with u, so it falls in frame 2 and not, as after a
    // lone c, in the frame that follows.
    EXPECT_EQ(in[2].left_release, 1) << "press and release in one frame: a release";
    EXPECT_EQ(in[3].right_click, 1) << "entry without the colon";
    EXPECT_EQ(in[3].right_held, 1) << "right held in its click's frame";
    EXPECT_EQ(in[4].right_held, 0) << "headless right button let go a frame later";
    EXPECT_EQ(in[4].key, static_cast<int>(SDLK_RETURN)) << "a key by SDL's name";
    EXPECT_EQ(in[5].key, 'q') << "an unnamed single character in lower case";
    // The entry sends 40 digits. Three full runs of ten and one more 0 make the 31 that stay.
    EXPECT_STREQ(in[6].text, "0123456789012345678901234567890") << "text keeps 31 characters";
    EXPECT_EQ(in[7].x, 700) << "the headless mouse is not clamped to the picture";
    EXPECT_EQ(in[7].y, -20) << "the headless mouse is not clamped to the picture";
    // Escape came first and was overwritten by a. Real key events follow the opposite rule, where
    // the first key of a frame is kept; EventsFoldIntoOneFrame checks that.
    EXPECT_EQ(in[8].key, 'a') << "script entries of one frame run in order";
}

TEST_F(ShellFrame, HeadlessClockAndMaxFrames)
{
    kit_setenv("VKR_MAX_FRAMES", "100");
    // One frame past the limit, so that both the last allowed frame and the one that quits are
    // recorded.
    std::vector<shell_input> in = run_to(101);
    // The multiplication comes before the division: 101000 / 30 gives 3366, whereas adding a
    // rounded 33 ms per frame would give only 3333.
    EXPECT_EQ(g_now, 101u * 1000 / 30) << "30 frames a second";
    EXPECT_EQ(in[100].quit, 0) << "frame 100 still runs";
    EXPECT_EQ(in[101].quit, 1) << "VKR_MAX_FRAMES of 100 quits at frame 101";
    EXPECT_EQ(g_quit_all, 1) << "and ends the shell";
}

TEST_F(ShellFrame, ScriptQuitsAndWritesThePicture)
{
    memset(g_fb, 0, sizeof(g_fb));
    // Marks on the first and last byte show that the picture starts right after the header and is
    // written to its end. Nothing is drawn afterwards that would replace them.
    g_fb[0] = 7;
    g_fb[VKR_FB_BYTES - 1] = 9;
    std::string path = shot("frame.ppm");
    kit_setenv("VKR_EVENTS", ("2:s " + path + ";3:q").c_str());
    std::vector<shell_input> in = run_to(3);
    std::vector<uint8_t> bytes = kit_read_file(path);
    // The header is 15 bytes long, and 640 x 480 pixels of 3 bytes follow it, so the whole file
    // has 921,615 bytes.
    const std::string header = "P6\n640 480\n255\n";
    ASSERT_EQ(bytes.size(), header.size() + VKR_FB_BYTES) << "the header and 921,600 bytes";
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + header.size()), header);
    EXPECT_EQ(bytes[header.size()], 7) << "the picture's first byte";
    EXPECT_EQ(bytes.back(), 9) << "the picture's last byte";
    EXPECT_EQ(in[2].quit, 0);
    EXPECT_EQ(in[3].quit, 1) << "q quits";
    EXPECT_EQ(g_quit_all, 1) << "q ends the shell";
}

// Real events, read when a window would be there: what one frame keeps of them.
TEST_F(ShellFrame, EventsFoldIntoOneFrame)
{
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    // With the headless flag off, vkr_frame takes its input from SDL's event queue, which is why
    // SDL's video had to be started first.
    g_headless = 0;
    // SDL_PushEvent copies the event, so ev can be changed and pushed again. The text pointers
    // inside it are not followed, but they point to string literals, which stay valid. A failed
    // ASSERT leaves only the lambda.
    auto push = [](SDL_Event ev) { ASSERT_TRUE(SDL_PushEvent(&ev)) << SDL_GetError(); };
    // Starting the video may queue events of its own. They are pumped in and thrown away, so that
    // the frame sees just the events pushed below.
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    SDL_Event ev = {};
    ev.type = SDL_EVENT_KEY_DOWN;
    ev.key.key = SDLK_B;
    push(ev);
    ev.key.key = SDLK_C;
    push(ev);
    // SDL_Event is a union, so it is cleared before another kind of event is filled in; otherwise
    // bytes of the key event would show up in the button's fields.
    ev = {};
    ev.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
    ev.button.button = SDL_BUTTON_LEFT;
    ev.button.x = 900.5f;
    ev.button.y = 30.75f;
    push(ev);
    // Only the type changes: the release keeps the button and position of the press.
    ev.type = SDL_EVENT_MOUSE_BUTTON_UP;
    push(ev);
    ev = {};
    ev.type = SDL_EVENT_TEXT_INPUT;
    // These 25 characters fit within the limit of 31. The next 10 would exceed it, while the 3
    // after that still fit and make 28.
    ev.text.text = "0123456789012345678901234";
    push(ev);
    ev.text.text = "0123456789";  // would make 35 characters: dropped whole
    push(ev);
    ev.text.text = "abc";
    push(ev);
    shell_input in = *vkr_frame();
    EXPECT_EQ(in.key, static_cast<int>(SDLK_B)) << "two keys in one frame keep the first";
    EXPECT_EQ(in.left_click, 1) << "press and release in one frame: a click";
    EXPECT_EQ(in.left_held, 0) << "press and release in one frame: not held";
    EXPECT_EQ(in.left_release, 1) << "press and release in one frame: a release";
    // The press was at 900.5, past the right edge, so x becomes the last column, 640 - 1.
    EXPECT_EQ(in.x, 639) << "x clamped to the picture";
    EXPECT_EQ(in.y, 30) << "y truncated";
    EXPECT_STREQ(in.text, "0123456789012345678901234abc") << "an overflowing text event is dropped whole";
    ev = {};
    ev.type = SDL_EVENT_WINDOW_CLOSE_REQUESTED;
    push(ev);
    in = *vkr_frame();
    EXPECT_EQ(in.quit, 1) << "closing the window quits";
    EXPECT_EQ(g_quit_all, 1) << "closing the window ends the shell";
    EXPECT_EQ(in.left_release, 0) << "the release was last frame's";
    SDL_Quit();
}

TEST_F(ShellFrame, BackgroundNumbersMapToTheirEntries)
{
    // The numbers lie on both sides of the places where the mapping changes, together with those
    // checked after the loop. Among these samples, 24 to 98 read the entry 2 higher (25 reads 27),
    // 99 to 102 the entry 17 higher (100 reads 117), and the others the entry of their own number.
    struct bg_case {
        int n, entry;
    } cases[] = {{17, 17}, {23, 23}, {25, 27}, {30, 32}, {100, 117}, {103, 103}, {9, 9}};
    // The kit's entry 32 is the menu's font; a picture there shows what background 30 reads.
    std::vector<std::vector<uint8_t>> entries = kit_shelldb_standard_entries();
    entries[32] = kit_shell_picture(kit_shell_fill(32));
    use_database(entries);
    for (const bg_case &c : cases) {
        EXPECT_EQ(vkr_bg_entry(c.n), c.entry) << "background " << c.n;
        load_bg(c.n);
        draw_bg();
        std::string path = shot("bg.ppm");
        // The frame counter runs on through the loop, so the picture is asked for relative to it.
        // A fixed frame number would be right for one background at most. Each pass overwrites the
        // same file.
        kit_setenv("VKR_EVENTS", (std::to_string(g_frame_no + 1) + ":s " + path).c_str());
        vkr_frame();
        kit_ppm pic = kit_ppm_read(path);
        ASSERT_EQ(pic.w, 640) << "background " << c.n << ": the s picture";
        std::vector<uint8_t> pal = kit_shell_palette();
        // The fill is a palette index, and each colour takes three bytes, hence the factor 3.
        const uint8_t *want = &pal[3 * static_cast<size_t>(kit_shell_fill(c.entry))];
        // The points lie on the diagonal, with 479 being the last row.
        for (int xy : {0, 300, 479}) {
            const uint8_t *px = pic.at(xy, xy);
            EXPECT_EQ(px[0], want[0]) << "background " << c.n << " shows entry " << c.entry << " (entry "
                                      << static_cast<int>(px[0]) << " seen) at " << xy;
        }
    }
    // Only the mapping is checked for 24, since the standard database holds the cursor's SHP at
    // entry 26 and not a picture to draw.
    EXPECT_EQ(vkr_bg_entry(24), 26) << "background 24 shares the cursor's entry";
    EXPECT_EQ(vkr_bg_entry(98), 100);
    EXPECT_EQ(vkr_bg_entry(99), 116);
    EXPECT_EQ(vkr_bg_entry(102), 119);
    EXPECT_EQ(vkr_bg_entry(0), 0);
}

TEST_F(ShellFrame, MissingOrNegativeBackgroundIsBlack)
{
    std::vector<std::vector<uint8_t>> entries = kit_shelldb_standard_entries();
    entries[2].clear(); // a picture the database lacks
    use_database(entries);
    // Three ways to end up without a picture: a negative number, a number whose entry 26 holds the
    // cursor's SHP, and an entry that is empty.
    for (int n : {-1, 24, 2}) {
        // Background 17 is drawn first. Without it the screen might already be black, and a load
        // that kept the old picture would go unnoticed.
        load_bg(17);
        draw_bg();
        load_bg(n);
        // The global keeps the number that was asked for, not the mapped entry: 24 stays 24 and
        // does not become 26.
        EXPECT_EQ(g_bg_entry, n);
        g_ntext = 5;
        draw_bg();
        EXPECT_EQ(g_ntext, 0) << "drawing the background empties the text queue";
        std::vector<uint8_t> black(VKR_FB_BYTES, 0);
        EXPECT_EQ(memcmp(g_fb, black.data(), black.size()), 0) << "background " << n << " leaves black";
    }
}

TEST_F(ShellFrame, BackgroundOfAnotherSizeIsCopiedInReadingOrder)
{
    std::vector<std::vector<uint8_t>> entries = kit_shelldb_standard_entries();
    kit_pcx_image small;
    small.w = 700;  // wider than the screen: its rows are not re-laid out
    small.h = 2;
    small.palette = kit_shell_palette();
    small.pixels.assign(1400, static_cast<uint8_t>(kit_shell_fill(1)));
    // Pixel 699 is the last of the picture's first row. Copied in reading order onto rows of 640,
    // it lands at x 699 - 640 = 59 of screen row 1.
    small.pixels[699] = static_cast<uint8_t>(kit_shell_fill(2));
    entries[42] = kit_pcx(small);  // background 40
    use_database(entries);
    // A fill that is not black, so that the zeros found below the picture must come from draw_bg.
    memset(g_fb, 0x55, sizeof(g_fb));
    load_bg(40);
    draw_bg();
    EXPECT_EQ(g_fb[3 * 699], 2) << "pixel 699 of the picture lands in row 1 at x 59";
    EXPECT_EQ(g_fb[3 * 640], 1) << "row 0 runs on into row 1";
    // Two rows of 700 make 1400 pixels, so the last is number 1399. The + 1 picks its green byte,
    // and byte 3 * 1400 is the first one after the picture.
    EXPECT_EQ(g_fb[3 * 1399 + 1], 90) << "the last pixel of the picture";
    EXPECT_EQ(g_fb[3 * 1400], 0) << "below a small picture is black, not the screen before";
    EXPECT_EQ(g_fb[VKR_FB_BYTES - 1], 0) << "below a small picture is black";
}

TEST_F(ShellFrame, BackgroundDecodingTheCursorEntryIsTraced)
{
    std::vector<std::vector<uint8_t>> entries = kit_shelldb_standard_entries();
    entries[26] = kit_shell_picture(kit_shell_fill(26));
    use_database(entries);
    // The capture ends before draw_bg, so the trace has to come from load_bg.
    testing::internal::CaptureStderr();
    load_bg(24);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("background 24 decodes the cursor's entry 26"), std::string::npos) << err;
    draw_bg();
    EXPECT_EQ(g_fb[0], 26) << "the picture is still shown";

    // The same call on the standard database is the counterpart: entry 26 is the cursor again,
    // which must not cause a message.
    use_database(kit_shelldb_standard_entries());
    testing::internal::CaptureStderr();
    load_bg(24);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "") << "the cursor's own SHP at entry 26 is no picture and no trace";
}

TEST_F(ShellFrame, SmackerFramesAreClippedToThePicture)
{
    std::vector<uint8_t> clip = kit_smk_clip(16, 8, 2, 100);
    smk_decoder *video = smk_open_mem(clip.data(), clip.size());
    ASSERT_NE(video, nullptr);
    ASSERT_EQ(smk_next(video), 0);
    memset(g_fb, 0xAB, sizeof(g_fb));
    // At x 632 only 8 of the clip's 16 columns fit before the edge at 640, and y -4 cuts off its
    // first 4 of 8 rows.
    blit_smk(video, 632, -4);
    const uint8_t *pal = smk_palette(video);
    const uint8_t *px = smk_pixels(video);
    // Picture pixel (632 + c, r - 4) holds clip pixel (c, r), for c 0..7 and r 4..7.
    for (int r = 4; r < 8; r++) {
        for (int c = 0; c < 8; c++) {
            // The clip's pixels are palette indices, rows 16 bytes apart, while the screen holds
            // three colour bytes for each pixel.
            const uint8_t *want = pal + 3 * px[r * 16 + c];
            ASSERT_EQ(memcmp(g_fb + VKR_PITCH * (r - 4) + 3 * (632 + c), want, 3), 0)
                << "clip pixel " << c << ", " << r;
        }
    }
    EXPECT_EQ(g_fb[VKR_PITCH * 4 + 3 * 632], 0xAB) << "below the clip nothing is written";
    EXPECT_EQ(g_fb[3 * 631], 0xAB) << "left of the clip nothing is written";
    // A null decoder must be accepted; it is enough that the call returns.
    blit_smk(nullptr, 0, 0);
    smk_close(video);
}

TEST_F(ShellFrame, LogoMovesOnWhenItsFrameTimeHasPassed)
{
    std::vector<uint8_t> clip = kit_smk_clip(16, 8, 3, 100);
    vkr_logo logo = {smk_open_mem(clip.data(), clip.size()), 0};
    ASSERT_NE(logo.video, nullptr);
    ASSERT_EQ(smk_next(logo.video), 0);
    uint32_t step = static_cast<uint32_t>(smk_frame_ms(logo.video));
    // The test needs a time just before the step. With a step of 0, step - 1 would wrap around to
    // the largest unsigned value and count as long past.
    ASSERT_GT(step, 1u);
    // Frame 0 is copied, since the decoder's pixels are read again once it has moved on and the
    // two are compared.
    std::vector<uint8_t> frame0(smk_pixels(logo.video), smk_pixels(logo.video) + 16 * 8);
    g_now = step - 1;
    vkr_frame_logo_draw(&logo);
    EXPECT_EQ(logo.last, 0u) << "not yet its frame time";
    EXPECT_EQ(memcmp(g_fb + VKR_PITCH * 4 + 3 * 120, smk_palette(logo.video) + 3 * frame0[0], 3), 0)
        << "frame 0 blitted at (120, 4)";
    g_now = step;
    vkr_frame_logo_draw(&logo);
    EXPECT_EQ(logo.last, step) << "moved on at its frame time";
    const uint8_t *px = smk_pixels(logo.video);
    // If both frames were equal, the row check below could not tell whether the old or the new one
    // was drawn.
    EXPECT_NE(memcmp(px, frame0.data(), frame0.size()), 0) << "the kit clip's frames differ";
    for (int c = 0; c < 16; c++) {
        // Row 7 is the clip's last, and with the logo's top at y 4 it lands at y 11.
        ASSERT_EQ(memcmp(g_fb + VKR_PITCH * 11 + 3 * (120 + c), smk_palette(logo.video) + 3 * px[7 * 16 + c], 3), 0)
            << "frame 1's last row at y 11, column " << c;
    }
    smk_close(logo.video);
}

TEST_F(ShellFrame, CursorIsSavedAndTakenOutOfSnapshots)
{
    uint8_t *data = nullptr;
    int len = shelldb_entry(&g_db, VKR_DB_CURSOR, &data);
    ASSERT_GT(len, 0);
    ASSERT_EQ(shp_decode(data, static_cast<size_t>(len), 0, &g_cursor), 0);
    // The entry's bytes belong to the caller and are no longer needed once the cursor is decoded.
    free(data);
    g_have_cursor = 1;
    load_bg(17);
    draw_bg();
    // Taken before the cursor is drawn, this copy is what both the snapshot and the restored
    // screen must equal.
    std::vector<uint8_t> clean(g_fb, g_fb + VKR_FB_BYTES);
    // At x 636 just four columns remain before the right edge, so a wider cursor also has to be
    // cut off there.
    vkr_draw_cursor(636, 10);
    EXPECT_EQ(g_fb[VKR_PITCH * 10 + 3 * 636], 250) << "the cursor's colour at its origin";
    EXPECT_EQ(g_fb[VKR_PITCH * 9 + 3 * 636], 17) << "not above it";
    // The cursor's saved background counts as current for one frame after drawing. The snapshot is
    // therefore taken after exactly one frame, and the second half of the test lets two pass.
    vkr_frame();
    vkr_snapshot snap;
    ASSERT_EQ(vkr_frame_save(&snap), 0);
    EXPECT_EQ(memcmp(snap.fb, clean.data(), clean.size()), 0) << "the snapshot holds the picture without the cursor";
    EXPECT_EQ(snap.bg_entry, 17);
    // Background and picture are both changed, so that the restore has to bring back each of them.
    load_bg(30);
    draw_bg();
    vkr_frame_restore(&snap);
    EXPECT_EQ(g_bg_entry, 17) << "the snapshot's background comes back";
    EXPECT_EQ(memcmp(g_fb, clean.data(), clean.size()), 0) << "and its picture";
    vkr_frame_free(&snap);

    // Saved two frames ago: not written back.
    vkr_draw_cursor(5, 5);
    vkr_frame();
    vkr_frame();
    // Copied after the two frames, whatever they left on the screen; the check is just that
    // vkr_cursor_unsave changes nothing in it.
    std::vector<uint8_t> before(g_fb, g_fb + VKR_FB_BYTES);
    vkr_cursor_unsave(g_fb);
    EXPECT_EQ(memcmp(g_fb, before.data(), before.size()), 0) << "a cursor saved before the last frame is stale";
}

// A message with the default asked for, and the layout the parser should make of it: lines split
// at | before the #, button labels split at | after it.
struct layout_case {
    const char *message;
    int def;
    int lines, buttons;
    // The expected left edges. A single button stands at 294; each further one moves the first 30
    // to the left, and neighbours are 61 apart, so four start at 294 - 90 = 204 and end with 387.
    std::vector<int> button_x;
    // The default after parsing. One that names no existing button becomes 0: 5 with two buttons,
    // or 2 with none.
    int def_out;
};

TEST(ShellDialogLayout, LinesButtonsAndDefault)
{
    const layout_case cases[] = {
        {"Error: Too many mechs|of this variant to save.#Ok", 0, 2, 1, {294}, 0},
        {"a|b|c|d|e|f|g|h|i|j#1|2|3|4|5", 3, 8, 4, {204, 265, 326, 387}, 3},
        {"Embrace cowardice?#Yes|No", 1, 1, 2, {264, 325}, 1},
        {"No buttons at all", 2, 1, 0, {}, 0},
        {"Default past the buttons#A|B", 5, 1, 2, {264, 325}, 0},
        {"Empty after the hash#", 0, 1, 0, {}, 0},
        {"", 0, 1, 0, {}, 0},
    };
    for (const layout_case &c : cases) {
        vkr_dialog d;
        vkr_dialog_parse(c.message, c.def, &d);
        EXPECT_EQ(d.lines, c.lines) << c.message;
        EXPECT_EQ(d.buttons, c.buttons) << c.message;
        // Bounded by both counts, so a wrong number of buttons is reported by the check above and
        // does not read past the expected positions.
        for (int k = 0; k < d.buttons && k < static_cast<int>(c.button_x.size()); k++) {
            EXPECT_EQ(d.button_x[k], c.button_x[k]) << c.message << ": button " << k;
        }
        EXPECT_EQ(d.def, c.def_out) << c.message;
    }
    vkr_dialog d;
    // Ten lines and five labels are more than the 8 and 4 that are kept. The surplus must not run
    // on into the last one kept.
    vkr_dialog_parse("a|b|c|d|e|f|g|h|i|j#1|2|3|4|5", 0, &d);
    EXPECT_STREQ(d.line[7], "h") << "the eighth line keeps only its own text";
    EXPECT_STREQ(d.label[3], "4") << "the fourth label keeps only its own text";
    vkr_dialog_parse("x#Ok", 0, &d);
    // The button's box is 53 x 27 pixels, x 294 to 346 and y 263 to 289, both ends included. A hit
    // returns the button's index, a miss -1.
    EXPECT_EQ(vkr_dialog_hit(&d, 294, 263), 0) << "the art's top-left corner";
    EXPECT_EQ(vkr_dialog_hit(&d, 346, 289), 0) << "x + 52, y 289 still inside";
    EXPECT_EQ(vkr_dialog_hit(&d, 347, 280), -1) << "right of the box";
    EXPECT_EQ(vkr_dialog_hit(&d, 300, 262), -1) << "above the box";
    EXPECT_EQ(vkr_dialog_hit(&d, 300, 290), -1) << "below the box";
}

// A script whose frame numbers count from the next frame.
static std::string script(const std::vector<std::pair<int, std::string>> &entries)
{
    std::string s;
    for (const auto &e : entries) {
        // With g_frame_no at 12, the entry {1, "k y"} becomes "13:k y;". The counter is read here,
        // so the script has to be built right before the dialog it is meant for.
        s += std::to_string(g_frame_no + e.first) + ":" + e.second + ";";
    }
    return s;
}

TEST_F(ShellFrame, DialogIsDrawnOnTheArtAndLeavesThePictureAsItWas)
{
    load_bg(17);
    draw_bg();
    std::vector<uint8_t> before(g_fb, g_fb + VKR_FB_BYTES);
    std::string path = shot("box.ppm");
    // The picture is taken in the dialog's first frame and Return follows in the second, because
    // the box is gone from the screen once the dialog has returned.
    kit_setenv("VKR_EVENTS", script({{1, "s " + path}, {2, "k Return"}}).c_str());
    EXPECT_EQ(gp_dialog("Hi|There#Ok", 0), 0) << "Return chooses the default";
    EXPECT_EQ(memcmp(g_fb, before.data(), before.size()), 0) << "the picture comes back";
    kit_ppm pic = kit_ppm_read(path);
    ASSERT_EQ(pic.w, 640);
    // These four points fix the box's left and right edges: columns 172 to 467 belong to it, which
    // makes it 296 wide. Row 165 is its first sampled row and 314 its last.
    EXPECT_EQ(pic.at(171, 165)[0], 17) << "left of the box: the background";
    EXPECT_EQ(pic.at(172, 165)[0], 40) << "the box's art at (172, 165)";
    EXPECT_EQ(pic.at(467, 314)[0], 40) << "the box's last pixel";
    EXPECT_EQ(pic.at(468, 314)[0], 17) << "right of the box";
    EXPECT_EQ(pic.at(294, 263)[0], 200) << "the one button's art at (294, 263)";
    EXPECT_EQ(pic.at(293, 263)[0], 40) << "the box left of the button";
    // The label "Ok" is centred on x 320: 'O' (3 + 79 % 3 = 4 wide) and 'k' (3 + 107 % 3 = 5 wide) make 9,
    // so it starts at 320 - 4 = 316; its height 10 puts it at 276 - 5 = 271; row 1 of every glyph is ink.
    EXPECT_EQ(pic.at(316, 272)[0], 255) << "the label's first ink pixel";
    EXPECT_EQ(pic.at(315, 272)[0], 200) << "nothing left of the label";
    EXPECT_EQ(pic.at(324, 272)[0], 255) << "the label's last column";
    EXPECT_EQ(pic.at(325, 272)[0], 200) << "nothing right of the label";
    // "Hi" (3 + 72 % 3 = 3, 3 + 105 % 3 = 3: 6 wide) starts at 317 on line 0 (y 197).
    EXPECT_EQ(pic.at(317, 198)[0], 255) << "line 0 centred on 320";
    EXPECT_EQ(pic.at(316, 198)[0], 40) << "line 0 starts at 317";
}

struct choice_case {
    const char *what;
    // A function pointer, so that both dialogs run through one table, including the letter rule in
    // which they differ: for y on "Yes|Yak" gp_dialog gives 1 and vkr_frame_dialog 0.
    int (*dialog)(const char *, int);
    const char *message;
    int def;
    std::vector<std::pair<int, std::string>> events; // frame (from the next one) and command
    int expected;
};

TEST_F(ShellFrame, DialogChoices)
{
    // Two buttons start at x 264 and 325, so a press at 270 is on button 0 and one at 330 on
    // button 1. A press only marks its button; the release over the same one chooses it. After a c
    // without a u the release comes one frame later, at wherever the mouse is then.
    const choice_case cases[] = {
        {"gp_dialog: a letter chooses the last button with it", gp_dialog, "Q#Yes|Yak", 0, {{1, "k y"}}, 1},
        {"vkr_frame_dialog: a letter chooses the first button with it", vkr_frame_dialog, "Q#Yes|Yak", 1,
         {{1, "k y"}}, 0},
        {"gp_dialog: a letter of no button changes nothing", gp_dialog, "Q#Yes|No", 1, {{1, "k x"}, {2, "k Escape"}},
         1},
        {"gp_dialog: the letter without case", gp_dialog, "Q#Yes|No", 0, {{1, "k N"}}, 1},
        {"gp_dialog: click, then the release a frame later", gp_dialog, "Q#A|B", 0, {{1, "m 330 270"}, {1, "c"}}, 1},
        {"gp_dialog: a release elsewhere clears the mark", gp_dialog, "Q#A|B", 0,
         {{1, "m 330 270"}, {1, "c"}, {2, "m 10 10"}, {3, "k Return"}}, 0},
        {"vkr_frame_dialog: press and release in one frame", vkr_frame_dialog, "Q#A|B", 0,
         {{1, "m 330 270"}, {1, "c"}, {1, "u"}}, 1},
        {"vkr_frame_dialog: a release elsewhere clears the mark", vkr_frame_dialog, "Q#A|B", 1,
         {{1, "m 270 270"}, {1, "c"}, {2, "m 330 270"}, {3, "k Return"}}, 1},
        {"gp_dialog: no hash, any key chooses 0", gp_dialog, "Just a note", 0, {{1, "k z"}}, 0},
        {"vkr_frame_dialog: no hash, a click chooses 0", vkr_frame_dialog, "Just a note", 0, {{2, "c"}}, 0},
        {"vkr_frame_dialog: Return with no buttons", vkr_frame_dialog, "Just a note", 3, {{1, "k Return"}}, 0},
    };
    for (const choice_case &c : cases) {
        g_quit_all = 0;
        kit_setenv("VKR_EVENTS", script(c.events).c_str());
        // The limit also ends a dialog that its input did not close. Such a dialog returns its
        // default, which may equal the expected value, so the check of g_quit_all below is what
        // tells the two apart.
        kit_setenv("VKR_MAX_FRAMES", std::to_string(g_frame_no + 10).c_str());
        EXPECT_EQ(c.dialog(c.message, c.def), c.expected) << c.what;
        EXPECT_EQ(g_quit_all, 0) << c.what << ": chosen before the run ended";
    }
}

TEST_F(ShellFrame, DialogsEndingWithTheRunChooseTheDefault)
{
    for (int (*dialog)(const char *, int) : {gp_dialog, vkr_frame_dialog}) {
        g_quit_all = 0;
        // No script is set, so the frame limit is the only thing that can end the dialog. The flag
        // has to be cleared for each dialog, because the run before has set it.
        kit_setenv("VKR_MAX_FRAMES", std::to_string(g_frame_no + 2).c_str());
        // The default is the third button, so a plain 0 returned at the end of the run would not
        // pass.
        EXPECT_EQ(dialog("Quit?#Yes|No|Maybe", 2), 2) << "the default when the run ends";
        EXPECT_EQ(g_quit_all, 1);
    }
    EXPECT_EQ(shell_dialog(nullptr, nullptr, 1, "Headless#A|B", 1), 1) << "shell_dialog headless: the default at once";
}

}  // namespace

// A notice in a headless run shows its box for one frame and does not wait for input; one given before
// the first frame shows over that frame's picture; on a screen without a picture a grey ramp stands in.
TEST_F(ShellFrame, NoticesShowOneFrameAndDoNotWait)
{
    std::string early = shot("early.ppm"), later = shot("later.ppm"), bare = shot("bare.ppm");
    // The frame numbers follow from the order below: the two different waiting notices take frames
    // 1 and 2, the screen's own frame is 3, and the later notices take 4 and 5.
    kit_setenv("VKR_EVENTS", ("1:s " + early + ";4:s " + later + ";5:s " + bare).c_str());
    EXPECT_EQ(vkr_notice("Before|the first frame#Ok"), 0);
    EXPECT_EQ(vkr_notice("A second one#Ok"), 0);
    // The same text as the first notice, still waiting, so it is not queued again.
    EXPECT_EQ(vkr_notice("Before|the first frame#Ok"), 0);
    EXPECT_EQ(g_frame_no, 0) << "before the first frame the notices wait";
    load_bg(17);
    draw_bg();
    std::vector<uint8_t> before(g_fb, g_fb + VKR_FB_BYTES);
    // This one call first shows the waiting notices over the picture just drawn and then runs the
    // frame that was asked for, which is why the counter goes from 0 to 3.
    vkr_frame();
    EXPECT_EQ(g_frame_no, 3) << "the two waiting notices (the same text once) took a frame each, then the screen's own";
    EXPECT_EQ(memcmp(g_fb, before.data(), before.size()), 0) << "the picture comes back";
    kit_ppm pic = kit_ppm_read(early);
    ASSERT_EQ(pic.w, 640);
    EXPECT_EQ(pic.at(172, 165)[0], 40) << "the box over the first frame's picture";
    EXPECT_EQ(pic.at(171, 165)[0], 17) << "the picture beside it";

    EXPECT_EQ(vkr_notice("Error: a file|could not be written.#Ok"), 0) << "returns without any input";
    // Once a first frame has been shown, a notice no longer waits for the next vkr_frame but runs
    // its own frame inside the call.
    EXPECT_EQ(g_frame_no, 4) << "one frame";
    pic = kit_ppm_read(later);
    EXPECT_EQ(pic.at(294, 263)[0], 200) << "its Ok button";

    load_bg(VKR_NO_BG);
    draw_bg();
    EXPECT_EQ(vkr_notice("Error: no picture#Ok"), 0);
    pic = kit_ppm_read(bare);
    ASSERT_EQ(pic.w, 640);
    EXPECT_EQ(pic.at(171, 165)[0], 0) << "black where there is no picture";
    EXPECT_NE(pic.at(172, 165)[0], 0) << "the box still shows, in the stand-in greys";
    // Equal red and green bytes stand for a grey; a colour from a picture's palette could differ
    // in them.
    EXPECT_EQ(pic.at(172, 165)[0], pic.at(172, 165)[1]) << "a grey";
}
