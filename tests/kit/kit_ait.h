// kit_ait -- writes AIT rule-table payloads for tests: situations with their rows, broken records on request.
//
// The payload is the u16 situation count, one 4-byte head per written
// situation (at most 16, as the format stores), then the rows of those
// situations in order, 12 bytes each. The stored counts follow the lists
// unless overridden, and `cut` drops bytes from the end, so tests can build
// records whose counts and contents disagree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit_bytes.h"

struct kit_ait_row {
    uint16_t kind = 0;
    uint16_t object = 0;
    int16_t value = 0;
    uint8_t action = 0;
    uint8_t next = 0;
    uint8_t spare = 0;
    int16_t arg = 0;
};

struct kit_ait_situation {
    int16_t code = -1; // the AI state it applies to, -1 any
    std::vector<kit_ait_row> rows;
    std::optional<int16_t> stored_rows; // the stored row count; unset writes rows.size()
};

struct kit_ait {
    std::vector<kit_ait_situation> situations;
    std::optional<uint16_t> stored_count; // the stored situation count; unset writes situations.size()
    size_t cut = 0;            // bytes dropped from the end
};

kit_bytes kit_ait_payload(const kit_ait &ait);

// The nine record names in table order.
extern const char *const KIT_AIT_NAMES[9];
