// simhash -- the 64-bit FNV-1a hash of the simulation state that two runs of one mission must agree on.
//
// The hash walks named fields one by one (never a record's padding or a
// pointer): the clock, the generators, the player's and the units' positions,
// headings, armour, heat and weapons, the AI records' plain values, nav points,
// shots, debris, area effects, the live effect slots, the mission logic, the
// buildings and the moving world objects. Per-unit and pooled records count
// only up to their live counts. The mission host prints it per frame
// (KZ7_TEST_SIMHASH) and the replay check compares it after every step.
#pragma once

#include <cstddef>
#include <cstdint>

struct msim_state;

// 64-bit FNV-1a of n bytes, continuing from h (start with SIMHASH_BASIS).
constexpr uint64_t SIMHASH_BASIS = 0xcbf29ce484222325ull;
uint64_t simhash_fnv1a(uint64_t h, const void *data, size_t n);

// Called after each named group of fields with the hash so far (for traces
// that find the first field two runs disagree on).
typedef void (*simhash_note)(void *user, const char *name, uint64_t h);

// The hash of the state's fields, continuing from h; note may be null.
uint64_t simhash_state(const msim_state *s, uint64_t h, simhash_note note, void *user);

// 1 when every record layout the hash walks names each field of its record
// (the bytes between listed fields are the compiler's alignment padding only);
// else 0 with the first fault in why.
int simhash_layouts_ok(char *why, size_t len);
