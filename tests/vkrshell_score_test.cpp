// Tests of the debriefing's scoring: the result files' decoding, the objective order, the score listing,
// the mission's honour and the pilot's career progress, with the worked cases of the scoring rules.
#include "vkrshell_internal.h"

#include "kit_bytes.h"
#include "kit_career.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

// The fifth column holds the tonnages the star's weight is summed from: 50 + 60 + 70 = 180 for the
// three slots set up below. Rank names carry their own row number, so a message naming R5 proves
// that row 5 was read.
static const char k_tables[] = "[VKR_MECHS]\n"
                               "aa|aaa|a|A|50|1\n"
                               "bb|bbb|b|B|60|2\n"
                               "cc|ccc|c|C|70|3\n"
                               "[GP_RANK]\nR0\nR1\nR2\nR3\nR4\nR5\nR6\nC7\nC8\nC9\nC10\nC11\n";

// Gives every character 7 units, which makes the \b codes in the listing predictable. A code is
// \b, three digits of width, then the number itself: "5000" is 4 x 7 = 28 wide, so "\b0285000"
// reads as 028 followed by 5000, and "\b021750" as 021 followed by 750.
static int width7(const char *text)
{
    return static_cast<int>(7 * strlen(text));
}

// Holds one won mission, one star and one pilot, rebuilt by SetUp before each test, so a test may
// change them freely. The input structure keeps pointers to the results, the career file, the
// difficulty bytes and the star, so changes made to these after SetUp reach the next gc_score
// call. gc_score also updates the pilot it is given, which is why tests that score several cases
// usually pass a copy.
class Score : public testing::Test
{
  protected:
    gc_results res{};
    gc_career_result car{};
    // As the cases below show, byte 0 set to 1 is unlimited ammunition, byte 1 set to 1
    // invulnerability, byte 3 at 0 no collision damage and byte 4 at 0 no heat tracking. Byte 5 is
    // the difficulty: 0 easy, 2 hard, medium otherwise. The values here are hard with nothing
    // altered.
    uint8_t dif[8] = {0, 0, 1, 1, 1, 2, 0, 0};
    star_record star{};
    pilot_record pilot{};
    gc_score_in in{};
    gc_score_out out;

    // The tables must be installed before any scoring, since chassis weights and rank names come
    // from them. A failed parse ends SetUp through the ASSERT, and the test body is then not run.
    void SetUp() override
    {
        std::vector<vkr_table> t;
        char err[256];
        ASSERT_EQ(vkr_tables_parse(k_tables, strlen(k_tables), &t, err, sizeof(err)), 0) << err;
        vkr_tables_set(std::move(t));
        // Each row is status, type, time in seconds and text; types 1, 2 and 4 are listed as
        // Primary, Secondary and Tertiary. The rows are out of time order on purpose. 3730 seconds
        // is 1:02:10 and is listed as 02:10, without the hour; -1 is listed as DNF. The double
        // blank and the tab must each come out as one blank.
        std::vector<kit_objective> rows = {{1, 1, 125, "Destroy  the\tbase"},
                                     {1, 2, -1, "Escort"},
                                     {1, 2, 3730, "Guard"},
                                     {1, 4, 30, "Scout"}};
        std::vector<uint8_t> m = kit_msn_file(4, 2, rows);
        gc_results_decode(m.data(), m.size(), &res);
        // In order: mechs direct 2 and total 3, vehicles direct 0 and total 1, shots 12, hits 10,
        // friendly losses 0, end state 1.
        std::vector<uint8_t> c = kit_car_file(2, 3, 0, 1, 12, 10, 0, 1);
        gc_career_result_decode(c.data(), c.size(), &car);
        // 75 tons x 3 mechs allows 225; the three chassis weigh 180, which leaves the 45 tons of
        // the underweight bonus.
        star.ton_limit = 75;
        star.mech_limit = 3;
        star.mech_count = 3;
        star.slots[0].chassis = 0;
        star.slots[1].chassis = 1;
        star.slots[2].chassis = 2;
        pilot.in_use = 1;
        pilot.honour = 1000;
        pilot.mission = 5;
        pilot.rank = 2;
        pilot.lost_since_win = 2;
        snprintf(pilot.name, sizeof(pilot.name), "%s", "DORA");
        snprintf(pilot.display, sizeof(pilot.display), "%s", "DORA");
        in = {&res, &car, dif, &star, 0, 0, 2, 0, width7};
    }
};

// The worked case: 11,250 before the hard difficulty's multiplier, 14,625 after it.
TEST_F(Score, WorkedExample)
{
    // The parts add up as 5000 for completion, 2 x 1500 secondary, 500 tertiary, 3 mechs x 250, 1
    // vehicle x 125, 45 tons x 25 and 750 for hitting with 10 of 12 shots: 11,250. Times 1.3 that
    // is 14,625, and with the pilot's earlier 1000 the career stands at 15,625. Mechs and vehicles
    // are paid by the total column, not the direct one.
    gc_score(&in, &pilot, &out);
    std::string want = "Time\\g040Type\\g110Objective\\g400Status\n"
                       "00:30\\g040Tertiary\\g110Scout\\g400Successful\n"
                       "02:05\\g040Primary\\g110Destroy the base\\g400Successful\n"
                       "02:10\\g040Secondary\\g110Guard\\g400Successful\n"
                       "DNF\\g040Secondary\\g110Escort\\g400Successful\n"
                       "Mission Completion:\\g350\\b0285000\n"
                       "Secondary Objective Completed:\t\t1500\t(x2)\\g350\\b0283000\n"
                       "Tertiary Objective Completed:\t\t500\t(x1)\\g350\\b021500\n"
                       "\t\t\t\t\t\tdirect\ttotal\n"
                       "Enemy Mechs Destroyed:\t\t\t2\t3\\g350\\b021750\n"
                       "Enemy Vehicles Destroyed:\t\t\t0\t1\\g350\\b021125\n"
                       "Star Underweight Bonus:\t\t\t25\t(x45 tons)\\g350\\b0281125\n"
                       "Hit Percentage:\t\t\t\t83.3\\g350\\b021750\n"
                       "Mission Honor:\\g350\\b03511250\n"
                       "Difficulty Multiplier:\t(HARD = 1.3)\\g350\\b03514625\n"
                       "Career Honor:\\g350\\b03515625\n";
    EXPECT_EQ(out.listing, want);
    EXPECT_EQ(out.honour, 14625);
    EXPECT_EQ(pilot.honour, 15625);
    EXPECT_EQ(pilot.kills, 3) << "expected the total mechs and the direct vehicles counted";
    EXPECT_EQ(pilot.hits, 10);
    EXPECT_EQ(pilot.shots, 12);
    EXPECT_EQ(pilot.mission, 6) << "expected the next mission";
    EXPECT_EQ(pilot.hall_view, 2);
    EXPECT_EQ(pilot.lost_since_win, 0);
    EXPECT_EQ(out.success_clips, 1);
    EXPECT_STREQ(out.suffix, "DBFS");
    EXPECT_EQ(out.save, 1);
}

// A damaged star in the career file: the tonnage products saturate instead of wrapping round, and so do
// the honour sums that follow from them.
TEST_F(Score, DamagedStarTonnageSaturates)
{
    // The third case shows that the 180 tons are taken off the full product before the result is
    // limited: INT_MIN x -1 is 2147483648, less 180 is 2147483468. Limiting the product to INT_MAX
    // first would give 2147483467. In the fourth, 85,899,165 x 25 = 2,147,479,125 still fits an
    // int, and only adding the other 10,125 points takes the honour past the limit.
    struct star_case {
        int ton_limit, mech_limit;
        const char *line; // the bonus line in the listing
    } cases[] = {
        {INT_MAX, 3, "Star Underweight Bonus:\t\t\t25\t(x2147483647 tons)\\g350\\b0702147483647\n"},
        {INT_MAX, INT_MAX, "(x2147483647 tons)"},
        {INT_MIN, -1, "(x2147483468 tons)"}, // 2^31 - 180
        {INT_MAX / 25, 1, "(x85899165 tons)\\g350\\b0702147479125\n"}, // 85,899,345 - 180: just fits
    };
    for (const star_case &c : cases) {
        pilot_record p = pilot;
        star.ton_limit = c.ton_limit;
        star.mech_limit = c.mech_limit;
        gc_score(&in, &p, &out);
        std::string at = std::to_string(c.ton_limit) + " x " + std::to_string(c.mech_limit);
        EXPECT_NE(out.listing.find(c.line), std::string::npos) << at << ": " << out.listing;
        EXPECT_EQ(out.honour, INT_MAX) << at << ": the hard multiplier saturates too";
        EXPECT_EQ(p.honour, INT_MAX) << at << ": and the career's honour";
    }
    // With a positive mech limit the product stays negative, so the bonus line is left out
    // altogether. The other parts remain: 11,250 - 1,125 = 10,125, which the hard multiplier turns
    // into 13,162 with the fraction dropped.
    star.ton_limit = INT_MIN;
    star.mech_limit = 3;
    gc_score(&in, &pilot, &out);
    EXPECT_EQ(out.listing.find("Underweight"), std::string::npos) << "a negative limit gives no bonus";
    EXPECT_EQ(out.honour, 10125 * 13 / 10) << "the rest of the worked case under the hard multiplier";
}

// A damaged career record with its tallies at the largest int: the mission's sums saturate.
TEST_F(Score, DamagedCareerTalliesSaturate)
{
    pilot.kills = pilot.hits = pilot.shots = INT_MAX;
    pilot.rank = INT_MAX;
    pilot.mission = INT_MAX;
    // On a trial the rank grows by the number of successful objectives, so this makes the four of
    // them add to a rank already at INT_MAX.
    in.trial = 1;
    gc_score(&in, &pilot, &out);
    EXPECT_EQ(pilot.kills, INT_MAX);
    EXPECT_EQ(pilot.hits, INT_MAX);
    EXPECT_EQ(pilot.shots, INT_MAX);
    EXPECT_EQ(pilot.rank, 6) << "past the last rank: the last";
    EXPECT_EQ(pilot.mission, INT_MAX) << "the next mission does not wrap round";
    // The second call scores a loss, because only then do the two loss counters grow.
    pilot.lost = pilot.lost_since_win = INT_MAX;
    res.outcome = VKR_OUTCOME_LOST;
    gc_score(&in, &pilot, &out);
    EXPECT_EQ(pilot.lost, INT_MAX);
    EXPECT_EQ(pilot.lost_since_win, INT_MAX);
}

// Each case changes one setting of the hard worked case. Easy gives 11,250 x 0.8 = 9,000. Turning
// heat tracking off and the altered reality switches both bring the honour to 0, but they differ
// in progress: without heat tracking the pilot still moves on to mission 6, while altered reality
// keeps him on 5.
TEST_F(Score, DifficultiesAndSwitches)
{
    struct dif_case {
        const char *what;
        uint8_t dif[8];
        int honour;
        const char *line;      // in the listing
        const char *absent;    // not in the listing
    } cases[] = {
        {"easy", {0, 0, 1, 1, 1, 0, 0, 0}, 9000, "Difficulty Multiplier:\t(EASY = 0.8)\\g350\\b0289000\n", nullptr},
        {"medium", {0, 0, 1, 1, 1, 1, 0, 0}, 11250, "(MEDIUM = 1.0)", nullptr},
        {"another value counts as medium", {0, 0, 1, 1, 1, 7, 0, 0}, 11250, "(MEDIUM = 1.0)", nullptr},
        {"heat tracking off", {0, 0, 1, 1, 0, 2, 0, 0}, 0,
         "\\cThe Warhold deems it Dishonorable to Alter Heat Tracking\n", "Mission Honor:"},
        {"unlimited ammunition", {1, 0, 1, 1, 1, 2, 0, 0}, 0,
         "\\cNo Career Advancement with Altered Reality Enabled\n", nullptr},
        {"invulnerable", {0, 1, 1, 1, 1, 2, 0, 0}, 0, "Altered Reality", nullptr},
        {"no collision damage", {0, 0, 1, 0, 1, 2, 0, 0}, 0, "Altered Reality", nullptr},
    };
    for (const dif_case &c : cases) {
        pilot_record p = pilot;
        in.dif = c.dif;
        gc_score(&in, &p, &out);
        EXPECT_EQ(out.honour, c.honour) << c.what;
        EXPECT_EQ(p.honour, 1000 + c.honour) << c.what;
        EXPECT_NE(out.listing.find(c.line), std::string::npos) << c.what << ": expected " << c.line;
        if (c.absent) {
            EXPECT_EQ(out.listing.find(c.absent), std::string::npos) << c.what << ": expected no " << c.absent;
        }
        // Repeats the three switches that stop progress. Byte 4, the heat tracking, is left out
        // because it costs only the honour.
        int altered = c.dif[0] == 1 || c.dif[1] == 1 || c.dif[3] == 0;
        EXPECT_EQ(p.mission, altered ? 5 : 6) << c.what << ": expected progress only without altered reality";
        EXPECT_STREQ(out.suffix, "DBFS") << c.what;
    }
}

// The steps build on each other: changes to the career file and the results stay in force for the
// later calls, and the pilot collects honour and tallies from each one. The untouched copy taken
// first lets the loss be checked against known starting values.
TEST_F(Score, HitsAndLosses)
{
    // More hits than shots: no line, no bonus, the tallies still grow.
    const pilot_record before = pilot;
    car.hits = 13;
    gc_score(&in, &pilot, &out);
    EXPECT_EQ(out.listing.find("Hit Percentage"), std::string::npos);
    // 10,500 x 1.3 = 13,650, written as the base plus the multiplier's share.
    EXPECT_EQ(out.honour, 10500 + (10500 * 13 / 10 - 10500)) << "expected 11,250 less the 750 of the hit bonus";
    EXPECT_EQ(pilot.hits, 13);
    EXPECT_EQ(pilot.shots, 12);
    // No shots: a line of 0.0 worth nothing; a ratio below 0.7 worth nothing.
    car.hits = 0;
    car.shots = 0;
    gc_score(&in, &pilot, &out);
    EXPECT_NE(out.listing.find("Hit Percentage:\t\t\t\t0.0\\g350\\b0070\n"), std::string::npos) << out.listing;
    // 6 of 9 is 66.7 percent, just under the 0.7 needed for the 750 points; the 83.3 percent of
    // the worked case earns them.
    car.hits = 6;
    car.shots = 9;
    gc_score(&in, &pilot, &out);
    EXPECT_NE(out.listing.find("Hit Percentage:\t\t\t\t66.7\\g350\\b0070\n"), std::string::npos) << out.listing;
    // Friendly losses cost 4,000 each after a win, and show no line after a loss.
    car.friendly_lost = 2;
    gc_score(&in, &pilot, &out);
    EXPECT_NE(out.listing.find("Friendly Unit Deaths:\t\t\t\t-4000\t(x2)\\g350\\b035-8000\n"), std::string::npos);
    res.outcome = VKR_OUTCOME_LOST;
    // Starting again from the saved pilot makes the counts exact: lost goes from 0 to 1,
    // lost_since_win from 2 to 3, and the display name becomes the name followed by the losses in
    // two digits.
    pilot_record p = before;
    gc_score(&in, &p, &out);
    EXPECT_EQ(out.listing.find("Friendly Unit Deaths"), std::string::npos);
    EXPECT_NE(out.listing.find("\n\\cMission Failed:  NO HONOR ACQUIRED\n"), std::string::npos);
    EXPECT_EQ(out.listing.find("Mission Honor:"), std::string::npos);
    EXPECT_EQ(p.honour, before.honour) << "expected no honour after a loss";
    EXPECT_EQ(p.lost, 1);
    EXPECT_EQ(p.lost_since_win, 3);
    EXPECT_STREQ(p.display, "DORA 01");
    EXPECT_EQ(p.mission, 5);
    EXPECT_STREQ(out.suffix, "DBFF");
    // A failed primary objective: no completion.
    res.outcome = VKR_OUTCOME_WON;
    // Row 0 is the primary objective only because gc_score leaves the results in file order and
    // does not sort them in place. By time, the first row would be Scout, a tertiary objective.
    res.obj[0].status = 0;
    gc_score(&in, &pilot, &out);
    EXPECT_NE(out.listing.find("Mission Completion:\\g350\\b0070\n"), std::string::npos);
}

// "deathmov" after a loss with the player's mech destroyed, except on row 3, beyond row 16 and on trials.
TEST_F(Score, DeathClip)
{
    struct death_case {
        int mission, end_state, trial, video;
    } cases[] = {{5, 4, 0, 1}, {5, 5, 0, 1}, {5, 2, 0, 0}, {3, 4, 0, 0}, {16, 4, 0, 1}, {17, 4, 0, 0}, {0, 4, 1, 0}};
    res.outcome = VKR_OUTCOME_LOST;
    // End states 4 and 5 bring the clip and 2 does not. Mission 16 is the last row that still has
    // it, 17 the first without.
    for (const death_case &c : cases) {
        pilot_record p = pilot;
        p.mission = c.mission;
        car.end_state = c.end_state;
        in.trial = c.trial;
        gc_score(&in, &p, &out);
        EXPECT_EQ(out.death_video, c.video) << "row " << c.mission << " end state " << c.end_state << " trial "
                                           << c.trial;
    }
}

// The later steps depend on the earlier ones, since the trial flag, the automatic win and the
// zeroed mech counts stay set until a line changes them.
TEST_F(Score, ProgressAndRank)
{
    // A pilot with lost missions skips the last trials past row 16.
    pilot_record p = pilot;
    p.lost = 1;
    p.mission = 16;
    gc_score(&in, &p, &out);
    EXPECT_EQ(p.mission, 22);
    // Trials: the rank grows by the successful objectives; a kill names the new rank.
    in.trial = 1;
    // All four objectives are successful, so the rank goes from 1 to 5. From 2 it reaches 6, the
    // highest, and there the message is left out.
    p = pilot;
    p.rank = 1;
    gc_score(&in, &p, &out);
    EXPECT_EQ(p.rank, 5);
    EXPECT_EQ(out.rank_text, "\nYou have earned the rank of R5.\n\n");
    p.rank = 2;
    gc_score(&in, &p, &out);
    EXPECT_EQ(p.rank, 6) << "expected a rank above 5 to become 6";
    EXPECT_EQ(out.rank_text, "") << "expected no rank message then";
    // The rank still grows from 0 to 4 without a kill; only the message depends on a kill or an
    // automatic win.
    car.mechs_direct = car.mechs_total = 0;
    p.rank = 0;
    gc_score(&in, &p, &out);
    EXPECT_EQ(p.rank, 4);
    EXPECT_EQ(out.rank_text, "") << "expected no message without a kill or an automatic win";
    in.autowin = 1;
    p.rank = 0;
    gc_score(&in, &p, &out);
    EXPECT_EQ(out.rank_text, "\nYou have earned the rank of R4.\n\n");
    // Other missions only cap the rank; the combat simulator's context changes nothing.
    in.trial = 0;
    p.rank = 9;
    gc_score(&in, &p, &out);
    EXPECT_EQ(p.rank, 6);
    in.ctx = 2;
    p = pilot;
    gc_score(&in, &p, &out);
    EXPECT_EQ(p.mission, 5);
    EXPECT_EQ(out.suffix, nullptr);
    EXPECT_EQ(out.save, 0);
    // Compared with the honour just returned rather than the worked 14,625, because the mech
    // counts were zeroed above and their 750 points are gone.
    EXPECT_EQ(p.honour, pilot.honour + out.honour) << "expected the honour still added";
}

// A trial is won by a mech destroyed, direct or total, or by the automatic win; a win sets the
// outcome to 2 and marks objective 0 successful. The last case has kills and an automatic win but
// is no trial, so the outcome of 3 must stay as it was.
TEST_F(Score, TrialResult)
{
    struct trial_case {
        int trial, mechs_direct, mechs_total, autowin, won;
    } cases[] = {{1, 0, 0, 0, 0}, {1, 1, 0, 0, 1}, {1, 0, 1, 0, 1}, {1, 0, 0, 1, 1}, {0, 3, 3, 1, 0}};
    for (const trial_case &c : cases) {
        gc_results r{};
        r.outcome = 3;
        gc_career_result k{};
        k.mechs_direct = c.mechs_direct;
        k.mechs_total = c.mechs_total;
        gc_trial_result(&r, &k, c.trial, c.autowin);
        EXPECT_EQ(r.outcome, c.won ? 2 : 3);
        EXPECT_EQ(r.obj[0].status, c.won);
    }
}

// The stored count is held to 0 to 48, the rows a record has room for, so a damaged count cannot
// lead the reader beyond the objectives.
TEST_F(Score, ResultsDecoding)
{
    struct count_case {
        int stored, used;
    } counts[] = {{-5, 0}, {0, 0}, {48, 48}, {49, 48}, {0x7FFFFFFF, 48}};
    for (const count_case &c : counts) {
        std::vector<uint8_t> m = kit_msn_file(c.stored, 2, {});
        gc_results r;
        gc_results_decode(m.data(), m.size(), &r);
        EXPECT_EQ(r.count, c.used) << "stored count " << c.stored;
    }
    // The last objective's text runs to the record's end and no further; blanks and controls fold.
    std::vector<uint8_t> m = kit_msn_file(48, 2, {{1, 0, 0, "a\x01\x02 b  \n c"}});
    // Fills the record's last 32 bytes, leaving no terminator for the reader to find. It must stop
    // at the record's end, which gives exactly 32 characters.
    for (size_t i = VKR_MSN_BYTES - 32; i < VKR_MSN_BYTES; i++) {
        m[i] = 'z';  // row 47's text field, unterminated to the record's end
    }
    gc_results r;
    gc_results_decode(m.data(), m.size(), &r);
    EXPECT_STREQ(r.obj[0].text, "a b c");
    EXPECT_EQ(std::string(r.obj[47].text), std::string(32, 'z')) << "expected the text bounded by the record";
    // A long text is cut at 95 characters.
    std::string longtext(200, 'x');
    kit_bytes b;
    // Ten integers come before the first row's text. The 200 characters run on over the bytes of
    // the following rows, so the cut at 95 comes from the reader's own limit and not from a
    // terminator or the end of the record. The zeros bring the record to its full size.
    b.i32(0).i32(1).i32(0).i32(0).i32(2).i32(1).i32(1).i32(0).i32(0).i32(0).str(longtext);
    b.zeros(VKR_MSN_BYTES - b.size());
    gc_results_decode(b.b.data(), b.size(), &r);
    EXPECT_EQ(strlen(r.obj[0].text), 95u);
    // Missing or short files leave zeros.
    gc_results_decode(nullptr, 0, &r);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.outcome, 0);
    std::vector<uint8_t> c = kit_car_file(1, 2, 3, 4, 5, 6, 7, 4);
    gc_career_result k;
    // Only the first 0x20 bytes are offered. The mech counts and the end state lie within them,
    // while the friendly losses lie beyond and read as 0 although the file stores 7. The full read
    // below then finds the 7.
    gc_career_result_decode(c.data(), 0x20, &k);
    EXPECT_EQ(k.mechs_direct, 1);
    EXPECT_EQ(k.mechs_total, 2);
    EXPECT_EQ(k.end_state, 4);
    EXPECT_EQ(k.friendly_lost, 0) << "expected bytes past a short file zero";
    gc_career_result_decode(c.data(), c.size(), &k);
    EXPECT_EQ(k.vehicles_direct, 3);
    EXPECT_EQ(k.vehicles_total, 4);
    EXPECT_EQ(k.shots, 5);
    EXPECT_EQ(k.hits, 6);
    EXPECT_EQ(k.friendly_lost, 7);
}

// Negative times sort after every other, both of two of them too.
TEST_F(Score, ObjectiveOrder)
{
    // Rows b and c share the time 90 and there are two negative times, so the checks leave the
    // order within each pair open and compare only across the groups.
    std::vector<uint8_t> m = kit_msn_file(5, 2,
                                      {{1, 0, -1, "first dnf"}, {1, 0, 90, "b"}, {1, 0, -7, "second dnf"},
                                       {1, 0, 5, "a"}, {1, 0, 90, "c"}});
    gc_results_decode(m.data(), m.size(), &res);
    gc_score(&in, &pilot, &out);
    // The text column stands between \g110 and the backslash of \g400, so searching with both ends
    // finds the one-letter texts and not the same letters elsewhere in the listing.
    size_t a = out.listing.find("\\g110a\\"), b = out.listing.find("\\g110b\\"), c = out.listing.find("\\g110c\\");
    size_t d1 = out.listing.find("first dnf"), d2 = out.listing.find("second dnf");
    ASSERT_NE(d1, std::string::npos);
    ASSERT_NE(d2, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(a, c);
    EXPECT_LT(b, d1);
    EXPECT_LT(c, d1);
    EXPECT_LT(b, d2);
    EXPECT_LT(c, d2);
    gc_objective x{}, y{};
    x.time = -1;
    y.time = -1;
    // Two negative times compare as greater whichever is on the left, so the result says nothing
    // about their order among themselves.
    EXPECT_GT(gc_objective_cmp(&x, &y), 0) << "expected the left one greater when its time is negative";
    y.time = 3;
    EXPECT_GT(gc_objective_cmp(&x, &y), 0);
    EXPECT_LT(gc_objective_cmp(&y, &x), 0);
    x.time = 3;
    EXPECT_EQ(gc_objective_cmp(&x, &y), 0);
}

// The largest values the readers let through (every tally of KZ7CAR.CFG at 65,535, 48 successful
// secondary objectives, a star at its tonnage bound, a pilot whose damaged tallies were bounded on
// reading) score without overflowing.
TEST_F(Score, BoundedReadsCannotOverflowTheScore)
{
    std::vector<kit_objective> rows(48, {1, 2, 10, "all"});
    std::vector<uint8_t> m = kit_msn_file(0x7FFFFFFF, VKR_OUTCOME_WON, rows);
    gc_results_decode(m.data(), m.size(), &res);
    std::vector<uint8_t> c = kit_car_file(65535, 65535, 65535, 65535, 65535, 65535, 0, 0);
    gc_career_result_decode(c.data(), c.size(), &car);
    star.ton_limit = VKR_STAR_TONS_MAX;
    // With no mechs in the star no weight is deducted, so the bonus is paid on the full three
    // times VKR_STAR_TONS_MAX, the largest it can be at this mech limit.
    star.mech_count = 0;
    pilot_record pilots[VKR_PILOTS] = {};
    pilots[0] = pilot;
    // Set to the largest int so that pil_refuse_damaged has to bring them down to VKR_TALLY_MAX.
    // It returns 0 here, and the room it leaves above that bound takes up one mission's gains.
    pilots[0].honour = 2147483647;
    pilots[0].kills = pilots[0].hits = pilots[0].shots = 2147483647;
    EXPECT_EQ(pil_refuse_damaged(pilots), 0);
    ASSERT_EQ(pilots[0].honour, VKR_TALLY_MAX) << "bounded on reading";
    gc_score(&in, &pilots[0], &out);
    // Completion pays its 5000 although none of the 48 rows is a primary objective. Hits equal
    // shots, a ratio of 1.0, which earns the 750.
    int64_t h = 5000 + 48 * 1500 + 250 * 65535 + 125 * 65535 + 25 * 3 * VKR_STAR_TONS_MAX + 750;
    // The multiplier's share is cut to a whole number by itself and then added to the base, so the
    // expected value is rounded the same way as the score.
    h = h + static_cast<int64_t>(static_cast<double>(h) * 1.3 - static_cast<double>(h));
    EXPECT_EQ(out.honour, h) << "the mission's honour";
    EXPECT_EQ(static_cast<int64_t>(pilots[0].honour), VKR_TALLY_MAX + h) << "the career's honour";
    // Kills take in the total mechs and the direct vehicles, 65,535 each. The exact sums prove
    // that nothing was limited on the way, which a check against INT_MAX would not show.
    EXPECT_EQ(static_cast<int64_t>(pilots[0].kills), VKR_TALLY_MAX + 2 * 65535);
    EXPECT_EQ(static_cast<int64_t>(pilots[0].shots), VKR_TALLY_MAX + 65535);
}
