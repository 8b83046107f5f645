// kit_ait -- writes AIT rule-table payloads for tests: situations with their rows, broken records on request.
#include "kit_ait.h"

// Turns a kit_ait description into bytes: the count, the heads, then the rows. The overrides
// change only the stored numbers, never which rows are written.
const char *const KIT_AIT_NAMES[9] = {
    "DEFLT", "FDEFEND", "FDESTROY", "FLEAVE", "FRECON", "LDEFEND", "LDESTROY", "LLEAVE", "LRECON",
};

kit_bytes kit_ait_payload(const kit_ait &ait)
{
    kit_bytes b;
    size_t n = ait.situations.size();
    b.u16(ait.stored_count ? *ait.stored_count : static_cast<uint32_t>(n));
    // Heads and rows share this cap: 20 situations store the count 20 but write only 16 heads.
    size_t heads = n < 16 ? n : 16;
    for (size_t k = 0; k < heads; k++) {
        const kit_ait_situation &s = ait.situations[k];
        int32_t rows = s.stored_rows ? *s.stored_rows : static_cast<int32_t>(s.rows.size());
        b.i16(s.code).i16(rows);
    }
    for (size_t k = 0; k < heads; k++) {
        for (const kit_ait_row &r : ait.situations[k].rows) {
            b.u16(r.kind).u16(r.object).i16(r.value).u8(r.action).u8(r.next).u8(r.spare).i16(r.arg).u8(0);
        }
    }
    // A cut of the whole payload or more leaves it empty, where the bare subtraction would wrap.
    b.b.resize(ait.cut < b.b.size() ? b.b.size() - ait.cut : 0);
    return b;
}
