// msim_end -- the mission's end: outcome text, ending at once, the player's restart, the results and career files.
//
// The mission host writes two files when the simulation reports over, or when
// the player leaves the game from the mission: the results file KZ7MSN.CFG
// (outcome, end time and the shown objectives of logic table 0) and the
// career file KZ7CAR.CFG (the byte-packed counters of msim_career and the
// pilot's status). The shell's debriefing reads both. Each is written whole
// into a temporary file beside it and moved over the old one, so a reader
// never sees a partial file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msim.h"

enum {
    MSIM_RESULTS_SIZE = 2516, // bytes of KZ7MSN.CFG
    MSIM_RESULTS_HEAD = 20,   // bytes before the first objective row
    MSIM_RESULT_ROWS = 48,
    MSIM_RESULT_ROW_SIZE = 52,
    MSIM_RESULT_TEXT = 32, // text bytes of a row, not terminated when full
    MSIM_CAREER_STATUS = 29, // byte of the pilot's status in KZ7CAR.CFG
};

// One objective of the results file: a shown node of logic table 0.
struct msim_objective_row {
    uint8_t status;  // 1 succeeded
    int32_t type;    // objective type: 0 default, 1 primary, 2 secondary, 4 tertiary, 8 return
    int32_t started; // whole seconds (24 bits), -1 not started
    int32_t ended;   // whole seconds (24 bits), -1 none
    uint8_t marked;  // 1 required for the table's result
    char text[MSIM_RESULT_TEXT]; // zero-padded; all 32 bytes used by a long text
};

// The results record (KZ7MSN.CFG, little-endian on disk).
struct msim_results {
    char magic[4];     // "KZ7M"
    int32_t count;     // rows, 0..48
    uint32_t end_time; // whole seconds of table 0's result time, low 24 bits; 0xFFFFFF none
    uint8_t end_flag;  // 0 with a time, 0xFF without
    int32_t outcome;   // 0 none, 2 success, 3 failure, 4 time exceeded
    msim_objective_row rows[MSIM_RESULT_ROWS];
};

// The text of the state's outcome ("Mission successful", "Mission failed",
// "Mission time exceeded"), or null for any other outcome.
const char *msim_outcome_text(const msim_state *s);

// Ends the mission at once (the player quits or leaves): the ending begins if
// it has not, and the mission is over now. The outcome is left as it is.
void msim_end_now(msim_state *s);

// The player restarts the unit after a heat shutdown: 1 when the restart was
// taken (the power-up sequence ends 6 to 8 s from now), 0 changing nothing
// when the unit is not shut down, is destroyed, or a pending shutdown is not
// overridden.
int msim_player_restart(msim_state *s);

// Builds the results record from the logic and the outcome.
void msim_results_build(const msim_state *s, msim_results *out);
// The 2,516 bytes of the file.
void msim_results_encode(const msim_results *r, uint8_t out[MSIM_RESULTS_SIZE]);
// Builds and writes the results file: 0, or -1 (folder missing or unwritable,
// short write) leaving the old file or none.
int msim_write_results(const msim_state *s, const char *path);

// Writes the 80 career bytes with the pilot's status at byte 29 (2 ejected,
// 4 ejection aborted or destroyed, else 1; the state's own copy keeps 0 there): 0, or -1 as msim_write_results.
int msim_write_career(const msim_state *s, const char *path);
