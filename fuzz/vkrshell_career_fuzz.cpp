// Fuzzes the shell's readers of the career and the mission results: the input is a career file
// KZ7REG.CFG, and its bytes are also read as the results the simulator hands back (KZ7MSN.CFG,
// KZ7CAR.CFG and KZ7DIF.CFG, one after another) and scored for every pilot in use. Every decoded text
// must be terminated, a decoded career must encode and decode to itself, and scoring damaged records
// must stay within its listing and its integer ranges (UndefinedBehaviorSanitizer catches overflow).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_common.h"
#include "kit_career.h"
#include "vkrshell_internal.h"

static void terminated(const char *s, size_t n)
{
    if (strnlen(s, n) == n) {
        abort();
    }
}

static void check_star(const star_record &s)
{
    for (const star_slot &slot : s.slots) {
        terminated(slot.loadout, sizeof slot.loadout);
        terminated(slot.pilot, sizeof slot.pilot);
        terminated(slot.text, sizeof slot.text);
    }
}

static void check_pilot(const pilot_record &p)
{
    terminated(p.display, sizeof p.display);
    terminated(p.name, sizeof p.name);
    check_star(p.campaign);
    check_star(p.stored);
}

// Decoding what was encoded from a decoded career gives the same records.
static void round_trip(const pilot_record *pilots)
{
    std::vector<uint8_t> bytes(VKR_CAREER_BYTES);
    for (int i = 0; i < VKR_PILOTS; i++) {
        pilot_record_encode(&pilots[i], bytes.data() + static_cast<size_t>(i) * VKR_PILOT_BYTES);
    }
    static pilot_record again[VKR_PILOTS];
    pil_decode(bytes.data(), bytes.size(), again);
    for (int i = 0; i < VKR_PILOTS; i++) {
        check_pilot(again[i]);
        if (again[i].in_use != pilots[i].in_use || again[i].mission != pilots[i].mission ||
            again[i].rank != pilots[i].rank || again[i].honour != pilots[i].honour ||
            strcmp(again[i].name, pilots[i].name) != 0) {
            abort();
        }
    }
}

static void score(const uint8_t *data, size_t size, pilot_record *pilot)
{
    size_t at = 0;
    auto slice = [&](size_t n) {
        size_t take = size > at ? std::min(n, size - at) : 0;
        const uint8_t *p = data + at;
        at += take;
        return std::pair<const uint8_t *, size_t>(p, take);
    };
    auto msn = slice(VKR_MSN_BYTES);
    auto car = slice(VKR_CAR_BYTES);
    auto dif = slice(8);
    gc_results results;
    gc_career_result career;
    gc_results_decode(msn.first, msn.second, &results);
    gc_career_result_decode(car.first, car.second, &career);
    if (results.count < 0 || results.count > VKR_OBJECTIVES) {
        abort();
    }
    for (int i = 0; i < results.count; i++) {
        terminated(results.obj[i].text, sizeof results.obj[i].text);
    }
    qsort(results.obj, static_cast<size_t>(results.count), sizeof results.obj[0], gc_objective_cmp);
    uint8_t dif_bytes[8];
    memcpy(dif_bytes, VKR_DIF_DEFAULTS, sizeof dif_bytes);
    memcpy(dif_bytes, dif.first, dif.second);
    fuzz_rng rng(data, size);
    gc_trial_result(&results, &career, static_cast<int>(rng.below(2)), static_cast<int>(rng.below(2)));
    gc_score_in in{};
    in.results = &results;
    in.career = &career;
    in.dif = dif_bytes;
    in.star = &pilot->campaign;
    in.trial = static_cast<int>(rng.below(2));
    in.autowin = static_cast<int>(rng.below(2));
    in.hall_view = static_cast<int>(rng.below(3));
    in.ctx = static_cast<int>(rng.below(4));
    gc_score_out out;
    gc_score(&in, pilot, &out);
    if (out.listing.size() >= VKR_LISTING) {
        abort();
    }
    check_pilot(*pilot);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_exact bytes(data, size);
    static pilot_record pilots[VKR_PILOTS];
    pil_decode(bytes.data, bytes.size, pilots);
    for (const pilot_record &p : pilots) {
        check_pilot(p);
    }
    round_trip(pilots);
    for (pilot_record &p : pilots) {
        if (p.in_use) {
            score(bytes.data, bytes.size, &p);
        }
    }
    if (size < VKR_CAREER_BYTES) {
        // A short input is a results file as well: score it for a fresh pilot.
        pilot_record fresh;
        memset(&fresh, 0, sizeof fresh);
        fresh.in_use = 1;
        score(bytes.data, bytes.size, &fresh);
    }
    return 0;
}

static void seeds(fuzz_seed_list &out)
{
    kit_pilot a;
    a.in_use = 1;
    a.current = 1;
    a.mission = 3;
    a.rank = 2;
    a.honour = 1500;
    a.kills = 4;
    a.name = "ANNA";
    a.display = "ANNA";
    a.campaign.mech_limit = 2;
    a.campaign.mech_count = 1;
    a.campaign.ton_limit = 75;
    a.campaign.slots[0].chassis = 3;
    a.campaign.slots[0].loadout = "tar00std";
    a.campaign.slots[0].pilot = "ANNA";
    kit_pilot b = a;
    b.current = 0;
    b.name = b.display = "BORIS";
    b.lost = 2;
    b.lost_since_win = 1;
    out.push_back({"career.cfg", kit_career_file({a, b})});
    std::vector<uint8_t> results = kit_msn_file(3, 2, {{1, 1, 120, "Destroy the bunker"},
                                                       {0, 2, -1, "Return to the dropship"},
                                                       {1, 8, 300, "Walk"}});
    std::vector<uint8_t> car = kit_car_file(2, 3, 1, 1, 40, 25, 0, 4);
    results.insert(results.end(), car.begin(), car.end());
    results.insert(results.end(), VKR_DIF_DEFAULTS, VKR_DIF_DEFAULTS + 8);
    out.push_back({"results.cfg", results});
}

FUZZ_SEEDS(seeds)
