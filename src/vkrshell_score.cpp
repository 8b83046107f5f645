// The debriefing's scoring: the result files decoded, the score listing, the mission's honour and the career's progress.
#include "vkrshell_internal.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "le.h"
#include "shelldb.h"

// Turns the raw result bytes of a mission into structs, and those into a text listing, an amount
// of honour and changes to the pilot. The two decoders come first, gc_trial_result may then
// rewrite the results, and gc_score does the rest. It lists the objectives, lets score_lines add
// up the worth and grow the tallies, scales or voids that worth by the settings in dif, and hands
// rank and mission count to progress. The pilot record is changed in place, so scoring one mission
// twice counts it twice.
const uint8_t VKR_DIF_DEFAULTS[8] = {0, 0, 1, 1, 1, 1, 0, 0};

// The objective text: zero-terminated within the bytes left, runs of blanks and control characters
// become one blank, at most 95 characters.
static void objective_text(const uint8_t *p, size_t n, char *out)
{
    size_t o = 0;
    int in_blank = 0;
    for (size_t i = 0; i < n && p[i] && o < VKR_OBJ_TEXT - 1; i++) {
        // The bytes are unsigned, so codes from 128 up count as text. A tab and a space between
        // two words leave one blank; a run at the start or end also leaves one, as nothing is
        // trimmed.
        if (p[i] <= ' ' || p[i] == 127) {
            if (!in_blank) {
                out[o++] = ' ';
            }
            in_blank = 1;
        } else {
            out[o++] = static_cast<char>(p[i]);
            in_blank = 0;
        }
    }
    out[o] = '\0';
}

void gc_results_decode(const uint8_t *data, size_t len, gc_results *out)
{
    memset(out, 0, sizeof(*out));
    uint8_t rec[VKR_MSN_BYTES];
    memset(rec, 0, sizeof(rec));
    if (data) {
        // Copying into a zeroed record of full size makes a short or null file read as zeros past
        // its end, so the fixed offsets below need no length checks.
        memcpy(rec, data, len < sizeof(rec) ? len : sizeof(rec));
    }
    int32_t count = le_i32(rec + 4);
    // Later loops and a memcpy trust this count as an index bound, so a negative one becomes 0 and
    // a large one VKR_OBJECTIVES.
    out->count = count < 0 ? 0 : count > VKR_OBJECTIVES ? VKR_OBJECTIVES : count;
    out->outcome = le_i32(rec + 16);
    // Rows are decoded beyond count too; gc_trial_result writes to the first row without looking
    // at count.
    for (int i = 0; i < VKR_OBJECTIVES; i++) {
        const uint8_t *row = rec + 20 + i * VKR_OBJ_ROW;
        gc_objective *o = &out->obj[i];
        o->status = le_i32(row);
        o->type = le_i32(row + 4);
        o->time = le_i32(row + 12);
        objective_text(row + 20, static_cast<size_t>(rec + sizeof(rec) - (row + 20)), o->text);
    }
}

// Uses the same zero-padded copy as gc_results_decode, so a null or short file gives zero tallies.
// Several offsets are odd, hence the separate little-endian reads. The tallies are unsigned 16-bit
// values, 0 to 65535.
void gc_career_result_decode(const uint8_t *data, size_t len, gc_career_result *out)
{
    uint8_t rec[VKR_CAR_BYTES];
    memset(rec, 0, sizeof(rec));
    if (data) {
        memcpy(rec, data, len < sizeof(rec) ? len : sizeof(rec));
    }
    out->mechs_direct = le_u16(rec + 7);
    out->shots = le_u16(rec + 0x13);
    out->hits = le_u16(rec + 0x15);
    out->end_state = rec[0x1D];
    out->mechs_total = le_u16(rec + 0x1E);
    out->friendly_lost = le_u16(rec + 0x34);
    out->vehicles_direct = le_u16(rec + 0x44);
    out->vehicles_total = le_u16(rec + 0x4A);
}

// Puts earlier times first and a negative time, listed as DNF, after the others: 90, -1, 30
// becomes 30, 90, -1.
int gc_objective_cmp(const void *a, const void *b)
{
    const gc_objective *x = static_cast<const gc_objective *>(a);
    const gc_objective *y = static_cast<const gc_objective *>(b);
    if (x->time < 0) {
        return 1;
    }
    if (y->time < 0) {
        return -1;
    }
    return x->time < y->time ? -1 : x->time > y->time ? 1 : 0;
}

// In a trial, one destroyed mech or autowin is enough to win. gc_score does not call this, so it
// has to run on the results beforehand to have an effect.
void gc_trial_result(gc_results *r, const gc_career_result *c, int trial, int autowin)
{
    if (trial && (c->mechs_direct + c->mechs_total > 0 || autowin)) {
        r->obj[0].status = 1;
        r->outcome = VKR_OUTCOME_WON;
    }
}

// A sum that a damaged stored value (a star's tonnage, a career's honour) may carry past an int, saturated.
static int gc_sat(long long v)
{
    // Callers must widen to long long before they add or multiply; clamping an int sum would come
    // after the overflow.
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

static void append(std::string *listing, const char *text)
{
    // What does not fit in VKR_LISTING - 1 characters is cut off silently. The inner limit keeps
    // the unsigned subtraction from wrapping if the listing is already longer.
    size_t room = VKR_LISTING - 1 - (listing->size() < VKR_LISTING - 1 ? listing->size() : VKR_LISTING - 1);
    listing->append(text, strnlen(text, room));
}

void gc_val(std::string *listing, const char *label, int value, int (*width)(const char *))
{
    char v[16];
    snprintf(v, sizeof(v), "%d", value);
    char line[400];
    // The measured width is padded to three digits so that it cannot run into the value: 5000 at
    // width 28 ends the line with \g350\b0285000. Without a width function it is 000.
    snprintf(line, sizeof(line), "%s\\g%03d\\b%03d%s\n", label, 350, width ? width(v) : 0, v);
    append(listing, line);
}

static const char *type_word(int type)
{
    // Types are matched as whole values, not as bits: 3 is Unknown here and earns nothing in
    // score_lines.
    switch (type) {
    case 0: return "Default";
    case 1: return "Primary";
    case 2: return "Secondary";
    case 4: return "Tertiary";
    case 8: return "Return";
    default: return "Unknown";
    }
}

// The header and one line per objective in time order.
static void list_objectives(const gc_results *r, std::string *listing)
{
    append(listing, "Time\\g040Type\\g110Objective\\g400Status\n");
    gc_objective rows[VKR_OBJECTIVES];
    // Sorts a copy, so the results keep their file order. The count must already lie within 0 to
    // VKR_OBJECTIVES, as gc_results_decode leaves it.
    memcpy(rows, r->obj, sizeof(gc_objective) * static_cast<size_t>(r->count));
    wc_qsort(rows, static_cast<size_t>(r->count), sizeof(gc_objective), gc_objective_cmp);
    for (int i = 0; i < r->count; i++) {
        const gc_objective *o = &rows[i];
        char when[16];
        if (o->time < 0) {
            snprintf(when, sizeof(when), "DNF");
        } else {
            // Whole hours are dropped: 3725 shows as 02:05.
            snprintf(when, sizeof(when), "%02d:%02d", (o->time / 60) % 60, o->time % 60);
        }
        const char *status = o->status == 1 ? "Successful" : o->status == 0 ? "Failed" : "Unknown";
        char line[256];
        snprintf(line, sizeof(line), "%s\\g040%s\\g110%s\\g400%s\n", when, type_word(o->type), o->text, status);
        append(listing, line);
    }
}

// The worth of the objectives, losses, kills, star weight and aim, with their lines; the pilot's tallies grow.
static int score_lines(const gc_score_in *in, pilot_record *pilot, std::string *listing)
{
    const gc_results *r = in->results;
    const gc_career_result *c = in->career;
    auto val = [&](const char *label, int value) { gc_val(listing, label, value, in->width); };
    int primary_failed = 0, secondary = 0, tertiary = 0;
    for (int i = 0; i < r->count; i++) {
        const gc_objective *o = &r->obj[i];
        // One primary objective with status 0 loses the whole 5000. An unknown status does not,
        // and a mission without primary objectives keeps it.
        primary_failed |= o->type == 1 && o->status == 0;
        secondary += o->type == 2 && o->status == 1;
        tertiary += o->type == 4 && o->status == 1;
    }
    long long h = primary_failed ? 0 : 5000;
    val("Mission Completion:", static_cast<int>(h));
    char label[128];
    if (secondary > 0) {
        snprintf(label, sizeof(label), "Secondary Objective Completed:\t\t%d\t(x%d)", 1500, secondary);
        val(label, 1500 * secondary);
        h += 1500 * secondary;
    }
    if (tertiary > 0) {
        snprintf(label, sizeof(label), "Tertiary Objective Completed:\t\t%d\t(x%d)", 500, tertiary);
        val(label, 500 * tertiary);
        h += 500 * tertiary;
    }
    // Friendly losses cost honour only in a won mission: two of them take off 8000, which can push
    // the sum below zero.
    if (r->outcome == VKR_OUTCOME_WON && c->friendly_lost > 0) {
        snprintf(label, sizeof(label), "Friendly Unit Deaths:\t\t\t\t%d\t(x%d)", -4000, c->friendly_lost);
        val(label, -4000 * c->friendly_lost);
        h -= 4000 * c->friendly_lost;
    }
    append(listing, "\t\t\t\t\t\tdirect\ttotal\n");
    snprintf(label, sizeof(label), "Enemy Mechs Destroyed:\t\t\t%d\t%d", c->mechs_direct, c->mechs_total);
    val(label, 250 * c->mechs_total);
    h += 250 * c->mechs_total;
    snprintf(label, sizeof(label), "Enemy Vehicles Destroyed:\t\t\t%d\t%d", c->vehicles_direct, c->vehicles_total);
    val(label, 125 * c->vehicles_total);
    h += 125 * c->vehicles_total;
    // The pilot's tally takes the total for mechs but the direct count for vehicles. It grows
    // whatever the outcome, because gc_score calls this function before it looks at that.
    pilot->kills = gc_sat(static_cast<long long>(pilot->kills) + c->mechs_total + c->vehicles_direct);
    const star_record *star = in->star;
    // The allowance is the limit per mech times the number of mechs allowed. With 50 tons and 4
    // mechs it is 200; a star of 170 tons is 30 under and earns 750. An overweight star loses
    // nothing.
    long long under = static_cast<long long>(star->ton_limit) * star->mech_limit;
    for (int i = 0; i < star->mech_count && i < VKR_STAR_SLOTS; i++) {
        under -= vkr_mech_tons(star->slots[i].chassis);
    }
    if (under > 0) {
        int tons = gc_sat(under);
        int bonus = gc_sat(25LL * tons);
        snprintf(label, sizeof(label), "Star Underweight Bonus:\t\t\t%d\t(x%d tons)", 25, tons);
        val(label, bonus);
        h += bonus;
    }
    if (c->shots == 0) {
        snprintf(label, sizeof(label), "Hit Percentage:\t\t\t\t%3.1f", 0.0);
        val(label, 0);
    } else {
        double ratio = static_cast<double>(c->hits) / c->shots;
        // More hits than shots gives neither a line nor a bonus. Otherwise 70 hits in 100 shots
        // earn 750 and 69 earn nothing.
        if (ratio <= 1.0) {
            int worth = ratio >= 0.7 ? 750 : 0;
            snprintf(label, sizeof(label), "Hit Percentage:\t\t\t\t%3.1f", 100.0 * ratio);
            val(label, worth);
            h += worth;
        }
    }
    pilot->hits = gc_sat(static_cast<long long>(pilot->hits) + c->hits);
    pilot->shots = gc_sat(static_cast<long long>(pilot->shots) + c->shots);
    return gc_sat(h);
}

static int altered_reality(const uint8_t *dif)
{
    // One of these settings is enough to void honour and advancement. VKR_DIF_DEFAULTS, with 0, 0
    // and 1 in these places, does not trigger it.
    return dif[0] == 1 || dif[1] == 1 || dif[3] == 0;
}

// Rank, progress and counts of the pilot after the mission (launch context other than 2).
static void progress(const gc_score_in *in, pilot_record *pilot, gc_score_out *out)
{
    const gc_results *r = in->results;
    const gc_career_result *c = in->career;
    int altered = altered_reality(in->dif);
    int won = r->outcome == VKR_OUTCOME_WON;
    if (in->trial) {
        long long rank = pilot->rank;
        if (!altered && won && in->dif[4] != 0) {
            for (int i = 0; i < r->count; i++) {
                // Each successful objective is worth one rank, so rank 2 with two successes
                // becomes 4.
                rank += r->obj[i].status == 1;
            }
        }
        // Rank stops at 6, and reaching it sets no rank_text; the message is only for ranks up to
        // 5.
        if (rank > 5) {
            pilot->rank = 6;
        } else {
            pilot->rank = static_cast<int>(rank);
            if (c->mechs_direct + c->mechs_total > 0 || in->autowin) {
                char text[128];
                snprintf(text, sizeof(text), "\nYou have earned the rank of %s.\n\n",
                         vkr_table_text("GC_RANKS", rank >= 0 && rank < 7 ? static_cast<int>(rank) : 0, 0));
                out->rank_text = text;
            }
        }
    } else if (pilot->rank > 5) {
        pilot->rank = 6;
    }
    out->save = 1;
    out->suffix = won ? "DBFS" : "DBFF";
    // A win with altered settings matches neither branch: the mission count stays and no loss is
    // recorded.
    if (won && !altered) {
        out->success_clips = 1;
        pilot->hall_view = in->hall_view;
        pilot->lost_since_win = 0;
        pilot->mission = gc_sat(pilot->mission + 1LL);
        // A pilot with any recorded loss who moves from 16 to 17 lands on VKR_MISSION_LAST; one
        // without losses goes on to 17.
        if (pilot->lost != 0 && pilot->mission > 16) {
            pilot->mission = VKR_MISSION_LAST;  // the last trials are skipped
        }
    } else if (r->outcome == VKR_OUTCOME_LOST) {
        int old_mission = pilot->mission;
        pilot->lost_since_win = gc_sat(pilot->lost_since_win + 1LL);
        if (pilot->lost_since_win != 0 && !in->trial && old_mission <= 16 && old_mission != 3 &&
            (c->end_state & 6) == 4) {
            out->death_video = 1;
        }
        pilot->lost = gc_sat(pilot->lost + 1LL);
        pil_display_name(pilot);
    }
}

void gc_score(const gc_score_in *in, pilot_record *pilot, gc_score_out *out)
{
    out->listing.clear();
    out->honour = 0;
    out->success_clips = 0;
    out->death_video = 0;
    out->save = 0;
    out->suffix = nullptr;
    out->rank_text.clear();
    const gc_results *r = in->results;
    std::string *listing = &out->listing;
    list_objectives(r, listing);
    // Must run before the honour is voided below, since it also writes the score lines and updates
    // the pilot's tallies, which count in lost missions too.
    int h = score_lines(in, pilot, listing);
    int won = r->outcome == VKR_OUTCOME_WON;
    if (in->dif[4] == 0) {
        append(listing, "\\cThe Warhold deems it Dishonorable to Alter Heat Tracking\n");
        h = 0;
    } else if (won) {
        gc_val(listing, "Mission Honor:", h, in->width);
        int d = in->dif[5];
        double k = d == 0 ? 0.8 : d == 2 ? 1.3 : 1.0;
        // Only the difference is truncated, toward zero: 1125 on HARD gains 337 of 337.5 and
        // becomes 1462. On EASY 5000 becomes 4000, and a negative -3000 shrinks to -2400.
        h = gc_sat(h + static_cast<long long>(std::trunc(h * k - h)));
        char label[96];
        snprintf(label, sizeof(label), "Difficulty Multiplier:\t(%s = %1.1f)",
                 d == 0 ? "EASY" : d == 2 ? "HARD" : "MEDIUM", k);
        gc_val(listing, label, h, in->width);
    }
    if (altered_reality(in->dif)) {
        append(listing, "\\cNo Career Advancement with Altered Reality Enabled\n");
        h = 0;
    }
    if (r->outcome == VKR_OUTCOME_LOST) {
        append(listing, "\n\\cMission Failed:  NO HONOR ACQUIRED\n");
    } else if (won) {
        // A negative worth lowers the career honour. An outcome that is neither won nor lost
        // leaves it as it was.
        pilot->honour = gc_sat(static_cast<long long>(pilot->honour) + h);
        out->honour = h;
    }
    gc_val(listing, "Career Honor:", pilot->honour, in->width);
    // With context 2 the rank, mission and loss counts stay untouched, save stays 0 and suffix
    // stays null.
    if (in->ctx != 2) {
        progress(in, pilot, out);
    }
}
