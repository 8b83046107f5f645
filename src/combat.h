// combat -- the rules of one war machine: loadout set-up, weapon cycles and jump jets, damage and critical
// hits, heat.
//
// Every unit's fighting state is a combat_unit record (defined below; the
// simulation state holds one per unit). Mission set-up builds each record
// once with combat_init and applies the difficulty multipliers; the weapons
// step runs combat_tick on every record once per step and fires through the
// trigger operations; the per-unit update and the mission host call the jet,
// collision and hit operations. Records hold no pointers and nothing here
// allocates. Locations are numbered 1 (head) to 8 (left leg); per-location
// arrays of the record are indexed by location - 1. Heat, timers and weapon
// cycles count ticks of 1/182 s; a step's length is handed in as seconds.
//
// Random draws come from a generator state the caller passes (the weapons step
// and the per-unit update pass the mission's rng), or from the record's own
// `seed` where a rule says so (anti-missile bursts, cook-off rolls).
//
// The module keeps a little process-wide data: the planet record, the
// automatic-ejection switch, the test heat overrides, the stamp of the last
// projectile taken from a queue and the damage switch. combat_reset puts all
// of it back to its start values; mission set-up calls it first, so two
// missions in one process behave as two processes would.
#pragma once

#include <cstdint>

#include "sim.h"

struct prj_archive;
struct mek_loadout;

// ---------------------------------------------------------------------------
// Combat record of one unit (this module builds and changes it; locations
// 1..8 are indices 0..7 of the per-location arrays). Heat, timers and
// durations are ticks of 1/182 s; heights are cm.

enum {
    COMBAT_MAX_WEAPONS = 14,
    COMBAT_MAX_BINS = 25,
    COMBAT_SLOTS = 12,  // critical slots per location
    COMBAT_QUEUE = 24,  // stored release stamps per weapon slot
    COMBAT_REPORTS = 8, // critical hits kept for the player's announcements
};

// Weapon slot states.
enum {
    COMBAT_GONE = -1, // destroyed, out of ammunition or jettisoned; final
    COMBAT_COOLING = 0,
    COMBAT_READY = 1,
    COMBAT_FIRING = 2,
    COMBAT_RECYCLING = 3, // recycling with the trigger held (repeat rows)
    COMBAT_OFF = 4,       // the player's anti-missile, switched off
};

struct combat_bin {
    int32_t code;   // ammunition item code
    int32_t weapon; // weapon slot it feeds
    int32_t rounds; // rounds left
};

struct combat_weapon {
    int32_t kind;              // weapon row 0..34
    int32_t location;          // location index 0..7
    int32_t state;             // COMBAT_GONE .. COMBAT_OFF
    int32_t shots;             // projectiles left in the burst
    int32_t queue_count;       // released projectiles not yet taken (may exceed COMBAT_QUEUE)
    int32_t ammo;              // rounds left; -1 needs none
    int32_t burst_start;       // 1 until the burst's first projectile is taken
    int32_t code;              // loadout item code
    float timer;               // ticks in the current state
    float timer_prev;          // timer before the last change
    float queue[COMBAT_QUEUE]; // release stamp per queued projectile
    int32_t bin_first;         // first ammunition bin of the slot
    int32_t bin_count;         // its bins
    int32_t bin_cur;           // bin being emptied, counted from bin_first
    int32_t ams_releases;      // anti-missile releases not yet turned into bursts
    int32_t target;            // the unit's target when the burst started
};

struct combat_unit {
    char name[16]; // loadout name, at most 15 characters
    float armor_front[MSIM_LOCATIONS];
    float armor_rear[MSIM_LOCATIONS]; // used for the torso locations only
    float structure[MSIM_LOCATIONS];
    int32_t armor_front_max[MSIM_LOCATIONS];
    int32_t armor_rear_max[MSIM_LOCATIONS];
    float armor_mult; // product of the armour multipliers applied
    combat_weapon weapons[COMBAT_MAX_WEAPONS];
    int32_t weapon_count;
    float heat;
    float heat_sink; // heat removed per tick
    int32_t shutdown;
    int32_t dead; // never returns to 0
    int32_t damage_taken;
    int32_t heat_death;
    int32_t heat_warn_event; // one-tick event
    int32_t heat_warn;
    float heat_warn_timer; // ticks since the warning fired
    float heat_prev;
    float tick_step;        // ticks in the current step
    float heat_net;         // heat added minus the normal dissipation, summed
    int32_t shutdown_event; // one-tick event
    int32_t restart_event;  // one-tick event
    int32_t is_player;
    uint32_t trigger_mask; // bit n: slot n's trigger held
    uint32_t trigger_prev;
    uint32_t trigger_new; // bits pressed since the previous tick
    int32_t shutdown_pending;
    int32_t shutdown_warned;
    int32_t shutdown_warn_event; // one-tick event
    int32_t override;
    int32_t unlimited_ammo; // player only
    int32_t invulnerable;   // player only: no damage, no cook-off
    int32_t heat_off;       // player only: heat not tracked
    int32_t collision_off;  // no collision or fall damage
    float shutdown_timer;   // ticks
    uint32_t seed;          // the record's own generator
    int32_t ammo_blown;
    int32_t ammo_blown_loc; // location 1..8 of the last ammunition explosion
    uint32_t breached;      // bit location - 1
    int32_t breach_alert;
    int32_t crit_alert;
    uint32_t crit_report[COMBAT_REPORTS]; // item codes to announce
    int32_t crit_report_count;
    int32_t arm_hits;
    int32_t sensor_hits;
    float heat_external; // external heating level, 0 none
    float heat_limit;    // no release that would reach it; 0 none
    int32_t ai_weapon;
    int32_t ai_fire;
    int32_t ai_held;
    int32_t target; // handed to new bursts; -2 none
    float hit_weight[MSIM_LOCATIONS];
    uint32_t crit_slots[MSIM_LOCATIONS][COMBAT_SLOTS]; // the first slot_count are live, the rest 0
    int32_t slot_count[MSIM_LOCATIONS];
    combat_bin bins[COMBAT_MAX_BINS];
    int32_t bin_count;
    int32_t loc_destroyed[MSIM_LOCATIONS];
    int32_t leg_lost;
    float move_factor;
    int32_t gyro_lost;
    int32_t tons;
    uint16_t rating;
    int32_t jets;
    float jet_thrust; // per tick squared
    float jet_fuel;   // ticks, at most 1820; -2 no working jets
    float jet_regen;  // fraction carried by the fuel regeneration
    float jet_y;      // height of the unit (cm)
    float jet_vy;     // cm per tick
    float ground_y;   // cm
    float land_vy;    // cm per tick at the last landing
    int32_t collided;
    int32_t jets_forward;
    int32_t jets_burning;
    int32_t hold_fire;
    int32_t ejected; // 0 no, 1 ejected, 2 aborted on an airless planet
    int32_t ai_heat_all;
    int32_t drix_tagged;
    int32_t intact; // out of the fight without being blown apart
};

// Largest range (cm) of the record's weapon slots, destroyed ones included; 0 without weapons.
float combat_max_range(const combat_unit *unit);

// The planet as the rules see it.
struct combat_planet {
    float gravity;       // multiple of standard gravity
    int32_t temperature; // degrees
    float jet_damping;
    int32_t airless;
};

extern combat_planet g_planet; // {1.0, 0, 100000.0, 0} at start

// Heat per round by weapon row replacing the table's column when above 0
// (filled by the mission host's test harness); 0 = none.
extern float combat_test_wheat[64];
// The release stamp (ticks) of the projectile taken from a queue last.
extern float combat_last_age;
// 0: no damage is applied at all (the player's start-up phase); 1 at start.
extern int32_t combat_damage_live;

// A roll for the AI weapon choice: 0 lets the candidate fire.
typedef int (*combat_roll_fn)(void *ctx, int n);

// Puts all the process-wide data above back to its start value and
// forgets whether the damage log was asked for.
void combat_reset(void);

// ---------------------------------------------------------------------------
// Set-up and queries

// Builds the record from the loadout `name` (a "MEK" record of the archive, or
// the loose file). 0, or -1 when the loadout cannot be read: the record is then
// left cleared, named and with its start values (seed, target, factors), and
// holds nothing of the loadout. KZ7_DEBUG_LOADOUT prints a line per loadout.
int combat_init(combat_unit *unit, prj_archive *archive, const char *name);
// Copies the planet; a damping of 0 or less becomes 100000.
void combat_set_planet(const combat_planet *planet);
void combat_set_auto_eject(int on); // stored as 0 or 1
int combat_auto_eject(void);

// Integer part of the summed armour and structure of all locations.
int combat_health(const combat_unit *unit);
// 1 when the record has weapon slots and every one is gone, else 0.
int combat_out_of_weapons(const combat_unit *unit);
// 1 when a critical slot holds speed-boost equipment (5000..5049).
int combat_has_sprx(const combat_unit *unit);
// The armour multiplier: 4 for the player, else by side (0: a friend) and
// difficulty 0..2 (others read as 2).
float combat_armor_mult(int is_player, int side, int difficulty);
// Multiplies front and rear armour and their maxima (truncated) by factor.
void combat_set_armor_mult(combat_unit *unit, float factor);
// Rescales the player's heat sinks from the medium factor to the difficulty's.
void combat_set_player_difficulty(combat_unit *unit, int difficulty);
// The heat-sink factor (per 65536 per sink) of a difficulty and temperature;
// table 0 or kind 1 is medium.
float combat_sink_rate(int table, int kind, int temperature);
// The loadout rating in 32-bit arithmetic (the record keeps the low 16 bits).
int32_t combat_mek_rating(const mek_loadout *loadout);

// ---------------------------------------------------------------------------
// The tick and the heat model

// One tick of the record: clears the one-tick events, cycles the weapon slots,
// runs the heat model. Nothing for a dead record.
void combat_tick(combat_unit *unit, float seconds);
// The pilot overrides a pending shutdown (only while the reactor still runs).
void combat_override(combat_unit *unit);

// ---------------------------------------------------------------------------
// Weapon triggers, the projectile queue, instant fire

// Starts bursts on the ready slots whose bits are set in mask (on the
// player's record only bits newly pressed; other records need range <= the
// weapon's range).
void combat_trigger_mask(combat_unit *unit, float range, uint32_t mask);
void combat_trigger(combat_unit *unit, float range); // every bit
// The AI's weapon choice: the slot that would fire, or -1 (roll is asked last
// for each candidate; a null roll lets every candidate pass).
int combat_ai_select(combat_unit *unit, float range, combat_roll_fn roll, void *ctx);
// The same, then starts the chosen slot's burst at once; the slot or -1.
int combat_ai_fire(combat_unit *unit, float range, combat_roll_fn roll, void *ctx);
// Holds (ai_fire set) or releases the AI's trigger on its selected slot.
void combat_ai_trigger(combat_unit *unit);

// Takes the first queued projectile (slots in order): its weapon row, or -1
// when nothing is queued. The outputs (each may be null) get the burst-start
// flag (then cleared), the location index and the burst's target; the stamp
// goes to combat_last_age.
int combat_next_projectile_h(combat_unit *unit, int *burst_start, int *location, int *target);
int combat_next_projectile_at(combat_unit *unit, int *burst_start, int *location);
int combat_next_projectile_ex(combat_unit *unit, int *burst_start);
int combat_next_projectile(combat_unit *unit);

// Resolves every ready weapon of attacker against target at once (range cm,
// hit angle degrees); the damage dealt.
int combat_fire(combat_unit *attacker, combat_unit *target, float range, float angle, uint32_t *seed);

// ---------------------------------------------------------------------------
// Jump jets

// 1 when the jets can burn for this whole step.
int combat_jets_firing(const combat_unit *unit, int wanted, float seconds);
// The height change combat_jets would make in this step (nothing changes).
float combat_jets_dy(const combat_unit *unit, int wanted, float seconds);
// Stores the forward flag and, while the jets can burn, adds their push to *speed.
void combat_jets_forward(combat_unit *unit, int forward, float seconds, float *speed);
// One jump-jet step: fuel, heat, height and landing; 1 while airborne.
int combat_jets(combat_unit *unit, int wanted, float seconds, uint32_t *seed);
// A landing at vertical speed vy (cm per tick) found by the movement code.
void combat_land(combat_unit *unit, float vy, uint32_t *seed);

// ---------------------------------------------------------------------------
// Damage

// One projectile of weapon row at location (1..8) from angle degrees (a rear
// hit strictly between -90 and 90); the damage rounded, 0 for a dead record,
// a row outside 0..34 or a location outside 1..8.
int combat_hit(combat_unit *unit, int row, int location, float angle, uint32_t *seed);
// Area damage to the front armour of location.
void combat_damage_at(combat_unit *unit, float damage, int location, uint32_t *seed);
// A terrain collision at speed (cm per tick) against a surface whose normal has
// the vertical component normal_y, at angle degrees from the unit's facing.
void combat_collision(combat_unit *unit, float speed, float normal_y, float angle, uint32_t *seed);
// A collision with another unit of other_tons along the contact normal.
void combat_collision_unit(combat_unit *unit, float speed, const float normal[3], float heading,
                           int other_tons, uint32_t *seed);
// Sets off the first live ammunition bin that sits in a critical slot; 1 when
// one was hit, else 0.
int combat_crit_ammo(combat_unit *unit);
// Dumps the ammunition of a weapon slot: 1, or 0 when it has none to dump.
int combat_jettison(combat_unit *unit, int slot);
