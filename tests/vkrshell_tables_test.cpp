// Tests of the game-table file: its text rules and faults, the player's file taking the shipped file's
// place, and the shipped placeholder tables' shapes.
#include "vkrshell_internal.h"

#include "kit_fs.h"
#include "kit_prj.h"
#include "vkrshell_fixture.h"
#include "wincompat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>


// EXPECT_EQ records a failed parse and carries on, so a caller still gets whatever the parser left
// in the vector. The length is passed beside the pointer, so the parser goes by the size and not
// by a terminating zero.
static std::vector<vkr_table> parse_ok(const std::string &text)
{
    std::vector<vkr_table> out;
    char err[256] = "";
    EXPECT_EQ(vkr_tables_parse(text.data(), text.size(), &out, err, sizeof(err)), 0)
        << "expected the text to parse, got: " << err;
    return out;
}

TEST(VkrTables, TextRules)
{
    // One text carries many rules at once: a byte-order mark, CR LF and plain LF line ends, a
    // comment, a skipped empty line and escaped row starts. The row \|x| splits into three fields,
    // "", "x" and "", which matches the three of the first row, as a table needs the same field
    // count in each row.
    std::vector<vkr_table> t = parse_ok("\xEF\xBB\xBF# a comment\r\n[A]\r\none| two |3\r\n\r\n\\|x|\n\\#hash|y|z\n"
                                        "[B_2]\n\\\nlast");
    // An ASSERT, because the lines below index t[0] and t[1].
    ASSERT_EQ(t.size(), 2u) << "expected two tables";
    EXPECT_STREQ(t[0].name, "A");
    EXPECT_EQ(t[0].rows, 3) << "expected the empty line and the comment to be skipped";
    EXPECT_EQ(t[0].cols, 3);
    // The fields lie row after row in one flat list, so row r, field c is at r * cols + c. Here
    // index 1 is row 0 field 1, index 3 is row 1 field 0, and index 6 is row 2 field 0.
    EXPECT_EQ(t[0].fields[1], " two ") << "expected fields taken with their blanks";
    EXPECT_EQ(t[0].fields[3], "") << "expected a leading backslash dropped, leaving an empty first field";
    EXPECT_EQ(t[0].fields[5], "") << "expected a trailing bar to end an empty field";
    EXPECT_EQ(t[0].fields[6], "#hash") << "expected \\# to start a row with #";
    ASSERT_EQ(t[1].rows, 2);
    // Since an empty line is skipped, a one-field table needs the lone backslash to hold an empty
    // row. Here it gives B_2 two rows instead of one.
    EXPECT_EQ(t[1].fields[0], "") << "expected a lone backslash to be an empty row";
    EXPECT_EQ(t[1].fields[1], "last") << "expected a last line without a line feed";
}

TEST(VkrTables, Faults)
{
    struct fault_case {
        const char *what;
        std::string text;
        const char *expect;  // part of the message
    } cases[] = {
        {"row first", "row\n[A]\nx\n", "line 1: a row before"},
        {"field count", "[A]\na|b\nc\n", "line 3: a row of 1 fields where the first has 2"},
        {"bad name", "[a-b]\nx\n", "line 1: a table name"},
        {"unclosed", "[AB\nx\n", "line 1: a table name"},
        {"twice", "[A]\nx\n[A]\ny\n", "line 3: a second table A"},
        {"empty table", "[A]\n[B]\nx\n", "no rows in table A"},
        {"zero byte", std::string("[A]\nx\0y\n", 8), "a zero byte"},
        {"long field", "[A]\n" + std::string(256, 'x') + "\n", "line 2: a field longer than 255"},
    };
    // Every case gets a fresh vector and message buffer, so a message left by one fault cannot
    // satisfy the search for the next.
    for (const fault_case &c : cases) {
        std::vector<vkr_table> out;
        char err[256] = "";
        EXPECT_EQ(vkr_tables_parse(c.text.data(), c.text.size(), &out, err, sizeof(err)), -1)
            << c.what << ": expected a fault";
        EXPECT_NE(strstr(err, c.expect), nullptr) << c.what << ": expected \"" << c.expect << "\" in \"" << err << "\"";
    }
    // The longest field allowed.
    EXPECT_EQ(parse_ok("[A]\n" + std::string(255, 'x') + "\n")[0].fields[0].size(), 255u);
    // A zero byte is no line's fault but the file's; a file of a byte-order mark alone holds no tables.
    std::vector<vkr_table> out;
    char err[256] = "";
    // The length 4 takes in the zero after the three characters of "[A]". The whole message is
    // compared below to show that it carries no line number, unlike most of the faults above.
    EXPECT_EQ(vkr_tables_parse("[A]\0", 4, &out, err, sizeof(err)), -1);
    EXPECT_STREQ(err, "a zero byte: not a text file");
    // The length 3 covers just the mark, so nothing is left to parse and the result is success.
    // The vector is the one the failed call used, so the empty check below also covers anything
    // that call might have left in it.
    EXPECT_EQ(vkr_tables_parse("\xEF\xBB\xBF", 3, &out, err, sizeof(err)), 0) << err;
    EXPECT_TRUE(out.empty());
}

// The limits of names, rows and fields, each at its edge and one past it.
TEST(VkrTables, Limits)
{
    // Builds exactly VKR_TABLE_MAX_ROWS one-field rows. The case past the limit appends a single
    // "r" row to the same text, so the two cases differ by one row.
    std::string rows;
    for (int i = 0; i < VKR_TABLE_MAX_ROWS; i++) {
        rows += "r\n";
    }
    // A row with n bars has n + 1 fields, so VKR_TABLE_MAX_COLS - 1 bars make the largest row
    // allowed, of empty fields throughout. One bar more makes the row that must be refused.
    std::string fields(VKR_TABLE_MAX_COLS - 1, '|');
    // The longest name has VKR_TABLE_NAME - 1 characters; a name of VKR_TABLE_NAME characters is
    // already refused. A null fault marks the texts at the edge that must still parse, and the
    // loop turns it into an expected result of 0.
    struct limit_case {
        const char *what;
        std::string text;
        const char *fault; // part of the message, or null when the text parses
    } cases[] = {
        {"longest name", "[" + std::string(VKR_TABLE_NAME - 1, 'N') + "]\nx\n", nullptr},
        {"name too long", "[" + std::string(VKR_TABLE_NAME, 'N') + "]\nx\n", "line 1: a table name"},
        {"most rows", "[A]\n" + rows, nullptr},
        {"a row too many", "[A]\n" + rows + "r\n", "too many rows in table A"},
        {"most fields", "[A]\n" + fields + "\n", nullptr},
        {"a field too many", "[A]\n" + fields + "|\n", "line 2: too many fields in a row of table A"},
    };
    for (const limit_case &c : cases) {
        std::vector<vkr_table> out;
        char err[256] = "";
        EXPECT_EQ(vkr_tables_parse(c.text.data(), c.text.size(), &out, err, sizeof(err)), c.fault ? -1 : 0)
            << c.what << ": " << err;
        if (c.fault) {
            EXPECT_NE(strstr(err, c.fault), nullptr) << c.what << ": expected \"" << c.fault << "\" in \"" << err << "\"";
        }
    }
    // A message buffer of one byte holds the empty text.
    std::vector<vkr_table> out;
    // The array has two bytes, but the calls below are told of one. The terminator then has to go
    // into one[0], the single byte they may write.
    char one[2] = {'x', 'y'};
    EXPECT_EQ(vkr_tables_parse("[a]\n", 4, &out, one, 1), -1);
    EXPECT_EQ(one[0], '\0') << "the message cut to nothing";
    // The shipped table N has one row and the player's has two, so the check fails on the shape
    // and has a message to cut.
    std::vector<vkr_table> shipped = parse_ok("[N]\na\n"), user = parse_ok("[N]\na\nb\n");
    // Set back to 'x' before each call, or the zero written by the call before would let the next
    // check pass by itself.
    one[0] = 'x';
    EXPECT_EQ(vkr_tables_check(shipped, user, one, 1), -1);
    EXPECT_EQ(one[0], '\0') << "the check's message cut to nothing";
    one[0] = 'x';
    // Both tables have one row of one field, so the shape passes and the fault comes from the
    // number rule: the shipped field is 1, the player's is x.
    EXPECT_EQ(vkr_tables_check(parse_ok("[N]\n1\n"), parse_ok("[N]\nx\n"), one, 1), -1);
    EXPECT_EQ(one[0], '\0') << "the number check's message cut to nothing";
}

// Fields outside a table's rows and columns read as empty.
TEST(VkrTables, FieldsOutsideTheTableAreEmpty)
{
    // The lookups take a table name and read the set installed here. With the flat list a, b, c,
    // d, row 0 field 2 would land on index 2 and give "c" if rows and fields were not checked
    // apart, which is why a column past the last is tried on row 0.
    vkr_tables_set(parse_ok("[T]\na|b\nc|d\n"));
    EXPECT_STREQ(vkr_table_text("T", 1, 1), "d");
    EXPECT_STREQ(vkr_table_text("T", 0, 2), "") << "a column past the last";
    EXPECT_STREQ(vkr_table_text("T", 2, 0), "") << "a row past the last";
    EXPECT_STREQ(vkr_table_text("T", -1, 0), "");
    EXPECT_STREQ(vkr_table_text("T", 0, -1), "");
    EXPECT_STREQ(vkr_table_text("U", 0, 0), "") << "a table that is not there";
    EXPECT_EQ(vkr_table_rows("T"), 2);
    EXPECT_EQ(vkr_table_rows("U"), 0) << "a table that is not there has no rows";
    // The installed tables outlive the test, so an empty set is put in place of T for whatever
    // runs next.
    vkr_tables_set({});
}

TEST(VkrTables, PlayerFileShape)
{
    // N has two rows of two fields, with numbers in the second field of both rows, so that field
    // must stay a whole number in the player's file. Its first field is text and may become any
    // text.
    std::vector<vkr_table> shipped = parse_ok("[N]\na|1\nb|2\n[T]\nx\n");
    // A player's file may leave out tables and may hold unknown ones, whatever their shape. A
    // table it shares with the shipped file must keep the row count, the field count and the
    // number fields; -7 passes as a whole number, while "four" and an empty field do not.
    struct shape_case {
        const char *what;
        const char *user;
        int ok;
    } cases[] = {
        {"same shape", "[N]\nc|-7\nd|8\n", 1},
        {"only one table, plus one unknown", "[T]\ny\n[OTHER]\nq|r|s\n", 1},
        {"a row short", "[N]\nc|3\n", 0},
        {"a field more", "[N]\nc|3|x\nd|4|y\n", 0},
        {"text for a number", "[N]\nc|3\nd|four\n", 0},
        {"an empty number", "[N]\nc|3\nd|\n", 0},
    };
    // A number in the first field is checked too.
    std::vector<vkr_table> first = parse_ok("[N]\n1|a\n");
    // The message counts fields from 1, so "field 1" is the one that vkr_table_text reads as
    // column 0.
    char why[256] = "";
    EXPECT_EQ(vkr_tables_check(first, parse_ok("[N]\nx|a\n"), why, sizeof(why)), -1) << "text in field 1";
    EXPECT_STREQ(why, "table N needs a whole number in field 1 of every row");
    EXPECT_EQ(vkr_tables_check(first, parse_ok("[N]\n-4|a\n"), why, sizeof(why)), 0);
    for (const shape_case &c : cases) {
        std::vector<vkr_table> user = parse_ok(c.user);
        char err[256] = "";
        EXPECT_EQ(vkr_tables_check(shipped, user, err, sizeof(err)), c.ok ? 0 : -1) << c.what << ": " << err;
        if (!c.ok) {
            // Each refused case breaks N, never T, so the same table name is looked for in all of
            // them.
            EXPECT_NE(strstr(err, "table N"), nullptr) << c.what << ": expected the table named in \"" << err << "\"";
        }
    }
}

// The player's file replaces tables by name; a damaged one is reported and the shipped tables stay.
TEST(VkrTables, InitWithPlayerFile)
{
    std::string root = kit_tmpdir();
    std::string prog = root + "/prog";
    std::string game = root + "/game";
    // The game folder exists but holds no table file yet, which is the usual state of a player who
    // changed nothing.
    kit_mkdirs(game);
    // The rows are named r0 to r6 and c7 to c11 to show where GC_RANKS ends. The file has no
    // GC_RANKS table of its own: the set derives it from the first seven of the twelve GP_RANK
    // rows.
    ASSERT_TRUE(kit_write_file(prog + "/vkrtables.txt",
                               std::string("[GP_RANK]\nr0\nr1\nr2\nr3\nr4\nr5\nr6\nc7\nc8\nc9\nc10\nc11\n"
                                           "[GIA_SCEN]\ns1\n")));
    EXPECT_EQ(vkr_tables_init(prog.c_str(), game.c_str()), 0) << "expected a missing player's file to be no fault";
    EXPECT_STREQ(vkr_table_text("GIA_SCEN", 0, 0), "s1");
    EXPECT_STREQ(vkr_table_text("GC_RANKS", 6, 0), "r6") << "expected GC_RANKS as rows 0..6 of GP_RANK";
    EXPECT_EQ(vkr_table_rows("GC_RANKS"), 7);

    // Each vkr_tables_init reads both files anew, so the test changes the player's file and calls
    // it again. The result can be seen in one field, which goes from s1 to mine and back to s1.
    ASSERT_TRUE(kit_write_file(game + "/vkrtables.txt", std::string("[GIA_SCEN]\nmine\n")));
    EXPECT_EQ(vkr_tables_init(prog.c_str(), game.c_str()), 0);
    EXPECT_STREQ(vkr_table_text("GIA_SCEN", 0, 0), "mine") << "expected the player's table in place of the shipped";
    EXPECT_STREQ(vkr_table_text("GP_RANK", 1, 0), "r1") << "expected a table the player left out to stay";

    // Two rows against the shipped one break the shape rule of vkr_tables_check. The call still
    // returns 0, because the shipped tables alone are enough to run on; -1 is kept for faults of
    // the shipped file.
    ASSERT_TRUE(kit_write_file(game + "/vkrtables.txt", std::string("[GIA_SCEN]\nmine\nmore\n")));
    testing::internal::CaptureStderr();
    EXPECT_EQ(vkr_tables_init(prog.c_str(), game.c_str()), 0);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("table GIA_SCEN has 2 rows of 1 fields, not 1 of 1; the shipped tables are used"),
              std::string::npos)
        << "expected one line naming the fault, got: " << said;
    // Also shows that "mine" from the init before does not live on.
    EXPECT_STREQ(vkr_table_text("GIA_SCEN", 0, 0), "s1") << "expected the shipped table after a damaged file";

    // A damaged shipped file: one line, and none of its tables, not even those before the fault.
    const std::string broken = root + "/broken/";
    ASSERT_TRUE(kit_write_file(broken + "vkrtables.txt", std::string("[GIA_SCEN]\ns1\n[b-c]\nx\n")));
    testing::internal::CaptureStderr();
    EXPECT_EQ(vkr_tables_init(broken.c_str(), nullptr), -1);
    said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "vkr: tables: " + broken + "vkrtables.txt: line 3: a table name must be [NAME] of capitals, "
                    "digits and _: the shell shows no names\n");
    EXPECT_STREQ(vkr_table_text("GIA_SCEN", 0, 0), "") << "the tables read before the fault are dropped";
    char box[VKR_DIALOG_TEXT];
    testing::internal::CaptureStderr();
    // The refusal repeats the reason that vkr_tables_init met earlier, so the reason is kept
    // between the two calls. It comes in brackets and without the closing words about names.
    EXPECT_EQ(vkr_tables_launch_check("AA01SCN1", box, sizeof(box)), -1);
    said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "vkr: launch refused: no mission code (" + broken +
                        "vkrtables.txt: line 3: a table name must be [NAME] of capitals, digits and _)\n");

    // A shipped file past 1 MB is damaged too, and read no further.
    const std::string huge = root + "/huge";
    // The file has 11 + 1,048,576 + 1 bytes, 12 past 1 MB. Its one field is also far longer than
    // 255, yet the size is the fault expected, so the size must be judged before the text.
    ASSERT_TRUE(kit_write_file(huge + "/vkrtables.txt", "[GIA_SCEN]\n" + std::string(1024 * 1024, 's') + "\n"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(vkr_tables_init(huge.c_str(), nullptr), -1);
    said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "vkr: tables: " + huge + "/vkrtables.txt: larger than 1 MB: the shell shows no names\n");
    EXPECT_STREQ(vkr_table_text("GIA_SCEN", 0, 0), "");

    // No program folder: the file is looked for in the working folder.
    std::filesystem::path was = std::filesystem::current_path();
    // The root has table files just in its subfolders, so the search in the working folder finds
    // none, and the message names the bare file without a path. The old working folder is put back
    // before the checks.
    std::filesystem::current_path(root);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vkr_tables_init(nullptr, nullptr), -1);
    said = testing::internal::GetCapturedStderr();
    std::filesystem::current_path(was);
    EXPECT_EQ(said, "vkr: tables: vkrtables.txt is missing: the shell shows no names\n");

    testing::internal::CaptureStderr();
    // The folder does not exist. With its separator given, the path in the message must have one
    // slash before the file name, as for a folder given without it.
    EXPECT_EQ(vkr_tables_init((root + "/none/").c_str(), nullptr), -1);
    said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "vkr: tables: " + root + "/none/vkrtables.txt is missing: the shell shows no names\n")
        << "a folder given with its separator";
    testing::internal::CaptureStderr();
    EXPECT_EQ(vkr_tables_init((root + "/none").c_str(), nullptr), -1);
    said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("is missing"), std::string::npos) << "expected the missing shipped file reported: " << said;
    EXPECT_STREQ(vkr_table_text("GIA_SCEN", 0, 0), "") << "expected empty fields without tables";
    // A number read from a table that is not there is 0, as its text is empty.
    EXPECT_EQ(vkr_table_int("GIA_SCEN", 0, 0), 0);
    kit_rmtree(root);
}

// Each table is checked by its own names: a scenario of one letter, and a starting star whose variant is
// not the chassis table's stock one.
TEST(VkrTables, GameCheckTakesEachTablesOwnNames)
{
    const std::string root = kit_tmpdir(), prog = root + "/prog", install = root + "/install";
    // The row Q stands for the records QSCN1 and QBRF1. The code tar leads to the stock variant
    // tar00std, while the starting star asks for tar01var, so each table has a name of its own to
    // look up.
    ASSERT_TRUE(kit_write_file(prog + "/vkrtables.txt",
                               std::string("[VKR_MISSIONS]\nQ|One|1\n[VKR_MECHS]\nts|tar|tarsel|Tarsel|20|87\n"
                                           "[VKR_START_STAR]\ntar01var\n")));
    ASSERT_EQ(vkr_tables_init(prog.c_str(), nullptr), 0);
    portcfg_defaults(&g_cfg);
    snprintf(g_cfg.install, sizeof(g_cfg.install), "%s", install.c_str());
    snprintf(g_dir, sizeof(g_dir), "%s", install.c_str());
    // Unset so that a value from the environment the tests run in has no part in the result.
    kit_unsetenv("KZ7_SIM_PRJ");
    kit_prj_archive a;
    // The archive holds the briefing QBRF1 and the variant TAR00STD, but neither QSCN1 nor
    // TAR01VAR. That leaves two faults, one for VKR_MISSIONS and one for VKR_START_STAR.
    a.types = {{"BWD", {kit_prj_rec(1, "QBRF1", {1}, ".BWD")}}, {"MEK", {kit_prj_rec(1, "TAR00STD", {1}, ".MEK")}}};
    ASSERT_TRUE(kit_prj_write(install + "/KZ7.PRJ", a));
    // The data roots are shared by the whole program, so roots left by another test are cleared
    // first; a record found there could hide a fault.
    dp_clear_roots();
    dp_add_root(install.c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(vkr_tables_check_game(), 2);
    std::string err = testing::internal::GetCapturedStderr();
    // The comma ends the name in the search, so a longer record name with the same start would not
    // match.
    EXPECT_NE(err.find("VKR_MISSIONS names the scenario record QSCN1,"), std::string::npos) << err;
    EXPECT_NE(err.find("VKR_START_STAR names the stock variant record tar01var,"), std::string::npos) << err;
    EXPECT_EQ(err.find("VKR_MECHS"), std::string::npos) << "the chassis' own variant is there: " << err;
    g_dir[0] = '\0';
    dp_clear_roots();
    kit_rmtree(root);
}

// The shipped file holds every table of the shell in the shape its screens need.
TEST(VkrTables, ShippedShapes)
{
    ASSERT_EQ(vkr_tables_init(vkr_test_program_dir().c_str(), nullptr), 0) << "expected vkrtables.txt next to the test";
    // GC_RANKS has 7 rows because it is taken from GP_RANK. VKR_MISSIONS and VKR_MX both have 23,
    // and the loops below walk each of them with the same mission number.
    struct shape {
        const char *name;
        int rows, cols;
    } shapes[] = {
        {"GP_RANK", 12, 1},      {"GC_RANKS", 7, 1},     {"VKR_MISSIONS", 23, 3}, {"GIA_SCEN", 9, 1},
        {"VKR_MECHS", 32, 6},    {"ENGINE_MAKER", 79, 1}, {"GP_EGG_PAGES", 8, 1}, {"GP_EGG_NAMES", 24, 1},
        {"VKR_CREDITS", 642, 1}, {"VKR_MX", 23, 24},  {"VKR_START_STAR", 3, 1},
    };
    for (const shape &s : shapes) {
        // Null when no table has the name; the ASSERT stops the test before the pointer is read.
        const vkr_table *t = vkr_table_find(s.name);
        ASSERT_NE(t, nullptr) << "expected table " << s.name;
        EXPECT_EQ(t->rows, s.rows) << s.name << " rows";
        EXPECT_EQ(t->cols, s.cols) << s.name << " fields";
    }
    EXPECT_STREQ(vkr_table_text("GP_RANK", 1, 0), "Brasswalker");
    EXPECT_STREQ(vkr_table_text("GP_RANK", 9, 0), "Ashkeld");
    EXPECT_STREQ(vkr_table_text("VKR_MISSIONS", 22, 0), "") << "expected no scenario on row 22";
    EXPECT_STREQ(vkr_table_text("VKR_MISSIONS", 22, 1), "Retired");
    for (int m = 0; m < 23; m++) {
        EXPECT_EQ(vkr_table_int("VKR_MISSIONS", m, 2), m == 0 || m == 12 ? 1 : 0) << "trial flag of row " << m;
        // The name is four characters and then SCN1, eight in all. The size is tested first
        // because substr(4) throws on a shorter string. Row 22 is left out, being the one without
        // a scenario.
        std::string scen = vkr_table_text("VKR_MISSIONS", m, 0);
        if (m < 22) {
            EXPECT_TRUE(scen.size() == 8 && scen.substr(4) == "SCN1") << "row " << m << ": " << scen;
        }
    }
    for (int m = 0; m < 23; m++) {
        EXPECT_EQ(vkr_table_int("VKR_MX", m, 4), m == 12 ? 1 : 0) << "automatic-win flag of row " << m;
        int view = vkr_table_int("VKR_MX", m, 5);
        EXPECT_TRUE(view >= 0 && view <= 2) << "hall view of row " << m;
    }
    for (int i = 0; i < 3; i++) {
        // vkr_mech_row gives -1 when no chassis has the loadout's code, so this ties the two
        // shipped tables together.
        EXPECT_GE(vkr_mech_row(vkr_table_text("VKR_START_STAR", i, 0)), 0) << "default loadout " << i;
    }
    // Indexed by the row of VKR_MECHS, so reordering the shipped table fails here even when its
    // contents are the same. Row 0, for example, is 20 tons with sound 87.
    static const int tons[32] = {20, 30, 30, 35, 35, 40, 50, 55, 60, 65, 65, 65, 70, 70, 75, 80,
                                 80, 80, 85, 85, 95, 100, 100, 100, 35, 80, 80, 100, 100, 100, 100, 100};
    // Row 30 holds -1, so this field must be read as a signed number.
    static const int sounds[32] = {87, 102, 91, 103, 90, 104, 94, 96, 92, 89, 105, 95, 106, 97, 98, 88,
                                   107, 99, 93, 100, 108, 85, 109, 110, 111, 112, 113, 114, 115, 86, -1, 101};
    for (int r = 0; r < 32; r++) {
        EXPECT_EQ(strlen(vkr_table_text("VKR_MECHS", r, 0)), 2u) << "two-letter code of row " << r;
        EXPECT_EQ(strlen(vkr_table_text("VKR_MECHS", r, 1)), 3u) << "three-letter code of row " << r;
        EXPECT_LE(strlen(vkr_table_text("VKR_MECHS", r, 2)), 8u) << "file stem of row " << r;
        EXPECT_EQ(vkr_table_int("VKR_MECHS", r, 4), tons[r]) << "tonnage of row " << r;
        EXPECT_EQ(vkr_table_int("VKR_MECHS", r, 5), sounds[r]) << "sound of row " << r;
        // Compares each row with those before it, so each pair is met once. A loadout such as
        // tar00std finds its chassis by these three letters, and two rows sharing them could not
        // be told apart.
        for (int q = 0; q < r; q++) {
            EXPECT_STRNE(vkr_table_text("VKR_MECHS", r, 1), vkr_table_text("VKR_MECHS", q, 1))
                << "expected unique three-letter codes, rows " << q << " and " << r;
        }
    }
    int heads = 0, roles = 0, names = 0, empty = 0;
    // The first character sorts a row: < for a heading, > for a role, other text for a name, and
    // the terminating zero for an empty row. The four counts below add up to the 642 rows: 22 +
    // 198 + 278 + 144.
    for (int i = 0; i < 642; i++) {
        char c = vkr_table_text("VKR_CREDITS", i, 0)[0];
        c == '<' ? heads++ : c == '>' ? roles++ : c ? names++ : empty++;
    }
    EXPECT_EQ(heads, 22);
    EXPECT_EQ(roles, 198);
    EXPECT_EQ(names, 278);
    EXPECT_EQ(empty, 144);
    for (int i = 0; i < 8; i++) {
        std::string page = vkr_table_text("GP_EGG_PAGES", i, 0);
        EXPECT_TRUE(page.size() == 8 && page.substr(4) == "EGG1") << "credit record " << page;
    }
    for (int i = 0; i < 24; i++) {
        EXPECT_EQ(vkr_table_text("GP_EGG_NAMES", i, 0)[0], '~') << "portrait label " << i;
    }
}

// The tables against the game data: a game holding every record and clip that the tables name matches;
// one missing gives one line for its table, naming it and the remedy, and the message box names it too;
// a scene given as a loose BWD file counts. Without the shipped file nothing can be launched.
TEST(VkrTables, GameCheck)
{
    const std::string root = kit_tmpdir(), prog = root + "/prog", install = root + "/install";
    // The row without a scenario and the empty clip fields of VKR_MX name nothing, so they must
    // raise no fault. The simulator's scenario is written in small letters while the archive has
    // capitals, so the lookup must ignore case, and the message must keep the table's spelling.
    ASSERT_TRUE(kit_write_file(prog + "/vkrtables.txt",
                               std::string("[VKR_MISSIONS]\nAA01SCN1|One|1\nBB01SCN1|Two|0\n|Retired|0\n"
                                           "[GIA_SCEN]\ncc01scn1\n[VKR_MECHS]\nts|tar|tarsel|Tarsel|20|87\n"
                                           "[VKR_START_STAR]\ntar00std\n"
                                           "[VKR_MX]\nclipa|clipb|1|2|0|0|pre||post|\n")));
    ASSERT_EQ(vkr_tables_init(prog.c_str(), nullptr), 0);
    portcfg_defaults(&g_cfg);
    snprintf(g_cfg.install, sizeof(g_cfg.install), "%s", install.c_str());
    snprintf(g_dir, sizeof(g_dir), "%s", install.c_str());
    kit_unsetenv("KZ7_SIM_PRJ");
    const std::string remedy = "which your game data lacks: copy vkrtables.txt into your game folder and give the "
                               "names of your copy\n";
    // Just what the tables above need. There is no CC01BRF1, because a scenario of GIA_SCEN is
    // checked without a briefing, unlike those of VKR_MISSIONS.
    const std::vector<std::string> bwd_all = {"AA01SCN1", "AA01BRF1", "BB01SCN1", "BB01BRF1", "CC01SCN1"};
    const std::vector<std::string> clips_all = {"CLIPA", "CLIPB", "PRE", "POST"};
    // Each case leaves out at most one item from a complete game. Dropping TAR00STD gives two
    // faults, since both the chassis table and the starting star lead to it, and each table
    // reports for itself.
    struct game_case {
        const char *what;
        std::string drop;   // the record or clip left out
        bool loose;         // ... but given as a loose BWD file of the data roots
        int faults;
        std::string err;
        const char *notice; // part of the message box ("" none)
    } cases[] = {
        {"all there", "", false, 0, "", ""},
        {"a scenario", "BB01SCN1", false, 1, "vkr: tables: VKR_MISSIONS names the scenario record BB01SCN1, " + remedy,
         "scenario record|BB01SCN1"},
        {"a briefing", "AA01BRF1", false, 1, "vkr: tables: VKR_MISSIONS names the briefing record AA01BRF1, " + remedy,
         "briefing record|AA01BRF1"},
        {"a simulator scenario", "CC01SCN1", false, 1,
         "vkr: tables: GIA_SCEN names the scenario record cc01scn1, " + remedy, "named in GIA_SCEN"},
        {"a stock variant", "TAR00STD", false, 2,
         "vkr: tables: VKR_MECHS names the stock variant record tar00std, " + remedy +
             "vkr: tables: VKR_START_STAR names the stock variant record tar00std, " + remedy,
         "named in VKR_MECHS"},
        {"a clip", "POST", false, 1, "vkr: tables: VKR_MX names the clip post, " + remedy, "clip|post"},
        {"the first pre-launch clip", "PRE", false, 1, "vkr: tables: VKR_MX names the clip pre, " + remedy, "clip|pre"},
        {"the debriefing clip", "CLIPB", false, 1, "vkr: tables: VKR_MX names the clip clipb, " + remedy, "clip|clipb"},
        {"a loose scenario", "BB01SCN1", true, 0, "", ""},
    };
    for (const game_case &c : cases) {
        // Starts from an empty install folder, or a clip or loose file of the case before would
        // still be there and hide the one left out.
        kit_rmtree(install);
        kit_prj_archive a;
        kit_prj_type bwd{"BWD", {}}, mek{"MEK", {}};
        // Record ids start at 0, which is an id like any other.
        uint16_t id = 0;
        for (const std::string &n : bwd_all) {
            if (n != c.drop) {
                // The loose file has the record's name with the ending .BWD and lies in the
                // install folder, the data root added below. The scenario is then missing from the
                // archive but still found, so no fault is due.
                bwd.records.push_back(kit_prj_rec(id++, n, {1}, ".BWD"));
            } else if (c.loose) {
                ASSERT_TRUE(kit_write_file(install + "/" + n + ".BWD", std::string("BWD")));
            }
        }
        if (c.drop != "TAR00STD") {
            mek.records.push_back(kit_prj_rec(0, "TAR00STD", {1}, ".MEK"));
        }
        a.types = {bwd, mek};
        ASSERT_TRUE(kit_prj_write(install + "/KZ7.PRJ", a));
        for (const std::string &clip : clips_all) {
            if (clip != c.drop) {
                ASSERT_TRUE(kit_write_file(install + "/SMK/" + clip + ".SMK", std::string("SMK2")));
            }
        }
        dp_clear_roots();
        dp_add_root(install.c_str());
        testing::internal::CaptureStderr();
        EXPECT_EQ(vkr_tables_check_game(), c.faults) << c.what;
        // The whole output is compared, so the complete game must print nothing at all.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.what;
        std::string notice = vkr_tables_notice_text();
        if (c.notice[0]) {
            EXPECT_NE(notice.find(c.notice), std::string::npos) << c.what << ": " << notice;
            EXPECT_NE(notice.find("Copy vkrtables.txt into your game"), std::string::npos) << c.what << ": " << notice;
        } else {
            EXPECT_EQ(notice, "") << c.what;
        }
    }

    // No shipped file: said at start-up, kept as the box, and a launch is refused even with a scene there.
    testing::internal::CaptureStderr();
    EXPECT_EQ(vkr_tables_init((root + "/none").c_str(), nullptr), -1);
    testing::internal::GetCapturedStderr();
    // The last case above left a complete game in the install folder, so the single fault counted
    // here is the missing table file itself.
    EXPECT_EQ(vkr_tables_check_game(), 1);
    EXPECT_NE(std::string(vkr_tables_notice_text()).find("vkrtables.txt"), std::string::npos);
    char box[VKR_DIALOG_TEXT];
    testing::internal::CaptureStderr();
    EXPECT_EQ(vkr_tables_launch_check("AA01SCN1", box, sizeof(box)), -1);
    std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 can match just at the start, so this asks that the output begins with
    // the refusal and allows more text after it.
    EXPECT_EQ(err.rfind("vkr: launch refused: no mission code (" + root + "/none/vkrtables.txt is missing)\n", 0), 0u)
        << err;
    g_dir[0] = '\0';
    dp_clear_roots();
    kit_rmtree(root);
}
