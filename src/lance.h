// lance -- a small BWD writer: the instant-action texture map INSTMAP1.BWD and group ("star") files.
//
// Each file is built in a fixed 2,048-byte image (head, "REV" and "DTBL"
// chunks, then the file's own chunks) and written in one piece. Record ids are
// looked up in the open archive the caller passes; a null archive is refused.
// The insignia, camouflage and model names are this system's own.
#pragma once

#include <cstdint>

struct prj_archive;

enum {
    LANCE_IMAGE_MAX = 2048, // bytes of a file the writer can build
    LANCE_MECH_COUNT = 18,  // rows of the model table
    LANCE_INSIGNIA_COUNT = 6,
    LANCE_STAR_UNITS = 3, // units of a group in lance_write_all
    LANCE_SLOT_INSIGNIA_A = 20,
    LANCE_SLOT_INSIGNIA_B = 21,
    LANCE_SLOT_CAMO = 1,
};

// One unit of a group file.
struct lance_unit {
    int mech;        // row of the model table; a unit outside 0..17 is skipped
    char loadout[9]; // loadout name; "<code>00std" is the model's standard one
    char pilot[16];  // at most 15 characters
};

// Writes "<folder>/INSTMAP1.BWD": insignia insignia_a in texture slot 20,
// insignia_b in slot 21 and the camouflage bitmap in slot 1, each with the id
// of its "CEL" record (0 when the archive has none). An insignia index outside
// 0..5 takes row 0 for insignia_a and row 1 for insignia_b. 0, or -1 (null
// archive or folder, file not created or not fully written).
int lance_write_instmap(prj_archive *archive, const char *folder, int insignia_a, int insignia_b);

// Writes one group file at path with one "GPS" chunk per unit (units with a
// model row outside 0..17 are skipped; unit 0 is marked first). Wave 0 is the
// player's group: skill row 0, and unit 0 is the player's own machine. Other
// waves take skill row skill clamped to 1..8. -1 for a null archive, path or
// unit list, more units than fit in the file, or a write failure.
int lance_write_star(prj_archive *archive, const char *path, const lance_unit *units, int n, int wave,
                     int skill);

// Writes "<folder>/USERSTAR.BWD" with the three units of own (wave 0) and
// "<folder>/EN01STAR.BWD" .. "EN05STAR.BWD" with the three units of enemy,
// skill row 8, 7 or 6 (difficulty 0, 1, 2) minus the wave. The first failure
// returns -1.
int lance_write_all(prj_archive *archive, const char *folder, const lance_unit *own, const lance_unit *enemy,
                    int difficulty);

// The model table: 18 rows of a 3-letter code, a file name and a display name.
// Each column gives "" for an index outside 0..17.
int lance_mech_count(void);
const char *lance_mech_code(int i);
const char *lance_mech_file(int i);
const char *lance_mech_name(int i);
