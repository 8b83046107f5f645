// Fuzzes the AIT rule-table reader: the input is one AIT record, decoded and asked for every state.
#include <cstdlib>

#include "ai.h"
#include "fuzz_common.h"
#include "kit_ait.h"
#include "kit_game.h"

// Decodes the input into slot 4 of a zeroed set of tables and aborts if an accepted table has
// counts or row ranges out of bounds. It then queries ai_allows for a mech that uses that slot,
// even after a refusal, so the query also meets whatever ai_decode left behind. The seeds are the
// kit's tables plus altered ones.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_exact payload(data, size);
    ai_table tables[AI_TABLE_COUNT] = {};
    if (ai_decode(payload.data, payload.size, &tables[4]) == 0) {
        const ai_table &t = tables[4];
        if (t.sit_count < 0 || t.sit_count > AI_MAX_SITUATIONS || t.row_count < 0 ||
            t.row_count > AI_MAX_ROWS) {
            abort();
        }
        for (int k = 0; k < t.sit_count; k++) {
            if (t.sit_first[k] < 0 || t.sit_rows[k] < 0 || t.sit_first[k] + t.sit_rows[k] > t.row_count) {
                abort(); // every situation's rows lie inside the table's
            }
        }
    }
    ai_mech ai;
    ai_init(&ai, 5);
    ai.tables[0] = 4;
    // -1 is no index into tables, so ai_allows has to test an entry before using it.
    ai.tables[1] = -1;
    ai.tables[2] = 9;
    for (int state = -1; state <= AI_DEAD + 1; state++) {
        (void)ai_allows(tables, &ai, state);
    }
    return 0;
}

static void seeds(fuzz_seed_list &out)
{
    for (int i = 0; i < AI_TABLE_COUNT; i++) {
        out.push_back({std::string(KIT_AIT_NAMES[i]) + ".ait", kit_ait_payload(kit_game_ait(i)).b});
    }
    kit_ait many;
    // Eighteen situations of four rows make 72 rows; the codes wrap at 13, so situations 13 to 17
    // repeat codes 0 to 4.
    for (int s = 0; s < 18; s++) {
        kit_ait_situation sit;
        sit.code = static_cast<int16_t>(s % 13);
        sit.rows.resize(4);
        sit.rows[0].kind = 7;
        sit.rows[0].value = -3;
        many.situations.push_back(sit);
    }
    out.push_back({"past-the-rows.ait", kit_ait_payload(many).b});
    kit_ait lying = kit_game_ait(0);
    // Only the stored counts change here, one of them negative; the situations and their rows stay
    // as they were.
    lying.situations[0].stored_rows = -4;
    lying.stored_count = 40;
    out.push_back({"counts-lie.ait", kit_ait_payload(lying).b});
    kit_ait cut = kit_game_ait(1);
    cut.cut = 5;
    out.push_back({"cut.ait", kit_ait_payload(cut).b});
}

FUZZ_SEEDS(seeds)
