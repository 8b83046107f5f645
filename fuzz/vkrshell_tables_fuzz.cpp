// Fuzzes the reader of the shell's name tables (vkrtables.txt): the input is a table file. A parsed file
// has the shape it claims (every table rows x cols fields, each within its limits, names terminated); it
// is checked against the shipped tables, put in use, and every field is looked up, including rows and
// columns beside the tables.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "kit_fs.h"
#include "vkrshell_internal.h"

static const std::vector<vkr_table> &shipped()
{
    static std::vector<vkr_table> tables;
    static bool made = false;
    if (!made) {
        std::vector<uint8_t> text = kit_read_file(KZ7_SOURCE_DIR "/data/" VKR_TABLES_FILE);
        char err[256];
        if (text.empty() ||
            vkr_tables_parse(reinterpret_cast<const char *>(text.data()), text.size(), &tables, err,
                             sizeof err) != 0) {
            abort(); // the shipped file must parse
        }
        made = true;
    }
    return tables;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::vector<vkr_table> &ship = shipped();
    fuzz_exact bytes(data, size);
    std::vector<vkr_table> tables;
    char err[256];
    err[0] = '\0';
    int rc = vkr_tables_parse(reinterpret_cast<const char *>(bytes.data), bytes.size, &tables, err, sizeof err);
    if (strnlen(err, sizeof err) == sizeof err) {
        abort();
    }
    if (rc != 0) {
        return 0;
    }
    for (const vkr_table &t : tables) {
        if (strnlen(t.name, sizeof t.name) == sizeof t.name || t.rows < 1 || t.rows > VKR_TABLE_MAX_ROWS ||
            t.cols < 1 || t.cols > VKR_TABLE_MAX_COLS ||
            t.fields.size() != static_cast<size_t>(t.rows) * static_cast<size_t>(t.cols)) {
            abort(); // a parsed table is rows x cols fields within the limits
        }
        for (const std::string &f : t.fields) {
            if (f.size() > VKR_TABLE_MAX_FIELD) {
                abort();
            }
        }
    }
    if (vkr_tables_check(ship, tables, err, sizeof err) == 0) {
        vkr_tables_set(tables);
        for (const vkr_table &t : ship) {
            int rows = vkr_table_rows(t.name);
            for (int r = -1; r <= rows; r++) {
                for (int c = -1; c <= t.cols; c++) {
                    const char *text = vkr_table_text(t.name, r, c);
                    if (text == nullptr) {
                        abort();
                    }
                }
            }
        }
        vkr_tables_set(ship);
    }
    return 0;
}

static void seeds(fuzz_seed_list &out)
{
    out.push_back({"shipped.txt", kit_read_file(KZ7_SOURCE_DIR "/data/" VKR_TABLES_FILE)});
    const char *small = "# a player's copy\n[GP_RANK]\nA\nB\n\\\n\\#C\n[X_1]\n1|two|-3\r\n4|five|6\n";
    out.push_back({"small.txt", std::vector<uint8_t>(small, small + strlen(small))});
}

FUZZ_SEEDS(seeds)
