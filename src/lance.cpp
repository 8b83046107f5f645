// lance -- a small BWD writer: the instant-action texture map INSTMAP1.BWD and group ("star") files.
#include "lance.h"

#include "wincompat.h"

#include "le.h"

#include <cstdio>
#include <cstring>

#include "prj.h"

// Content names. The writer needs bitmap and model names to bind; these are
// this system's own. Bitmap names are "CEL" record names, model file names
// "BWD" record names of the archive the caller passes.
static const char *const LANCE_INSIGNIA[LANCE_INSIGNIA_COUNT] = {
    "CRESTRED", "CRESTBLU", "CRESTGRN", "CRESTGLD", "CRESTBLK", "CRESTWHT",
};
static const char LANCE_CAMO[] = "CAMOGREY";
static const struct {
    const char *code;
    const char *file;
    const char *name;
} LANCE_MECHS[LANCE_MECH_COUNT] = {
    {"ALD", "ALDRUN", "Aldrun"}, {"BRV", "BREVIK", "Brevik"}, {"CSK", "CASKEL", "Caskel"},
    {"DRN", "DORNET", "Dornet"}, {"ELV", "ELVAR", "Elvar"},   {"FNC", "FENNIC", "Fennic"},
    {"GRL", "GORLAN", "Gorlan"}, {"HST", "HESTOR", "Hestor"}, {"ILD", "ILDRA", "Ildra"},
    {"JRV", "JORVEK", "Jorvek"}, {"KST", "KESTAL", "Kestal"}, {"LMR", "LOMMER", "Lommer"},
    {"MRV", "MARVOK", "Marvok"}, {"NTL", "NETTAL", "Nettal"}, {"ORV", "ORVELL", "Orvell"},
    {"PSK", "PASKIN", "Paskin"}, {"QRN", "QUERNE", "Querne"}, {"RSV", "RASVEN", "Rasven"},
};

// Skill rows: row 0 the player's group, rows 1..8 enemy waves.
static const uint16_t LANCE_SKILL[9][5] = {
    {0, 0, 0, 0, 0},     {1, 850, 1, 850, 1}, {2, 700, 1, 700, 2}, {3, 650, 1, 650, 2}, {3, 550, 1, 550, 3},
    {4, 450, 1, 450, 3}, {4, 350, 1, 350, 4}, {5, 300, 1, 300, 4}, {5, 250, 1, 250, 5},
};

static const uint32_t GPS_WORD24 = 0x04000006;
static const uint32_t GPS_SIZE = 92;
static const uint32_t BMID_SIZE = 12;

// The file being built.
struct lance_image {
    uint8_t bytes[LANCE_IMAGE_MAX];
    uint32_t len; // bytes used
    uint32_t max; // size of the largest chunk so far
};

// Copies at most max characters of s into p (the rest of p is already zero).
static void put_text(uint8_t *p, const char *s, size_t max)
{
    for (size_t i = 0; i < max && s[i]; i++) {
        p[i] = static_cast<uint8_t>(s[i]);
    }
}

// Appends a zeroed chunk of size bytes (head included) and returns its
// payload, or null when it would make the file longer than the image.
static uint8_t *chunk_append(lance_image *img, const char *tag, uint32_t size)
{
    if (size < 8 || size > LANCE_IMAGE_MAX - img->len) {
        return nullptr;
    }
    uint8_t *c = img->bytes + img->len;
    std::memset(c, 0, size);
    std::memcpy(c, tag, std::strlen(tag) < 4 ? std::strlen(tag) : 4);
    le_put_u32(c + 4, size);
    img->len += size;
    if (size > img->max) {
        img->max = size;
    }
    return c + 8;
}

static void image_begin(lance_image *img)
{
    std::memset(img, 0, sizeof *img);
    std::memcpy(img->bytes, "BWD", 4);
    img->len = 12;
    uint8_t *rev = chunk_append(img, "REV", 12);
    std::memcpy(rev, "1.22", 4);
    chunk_append(img, "DTBL", 28);
}

static int image_finish(lance_image *img, const char *path)
{
    le_put_u32(img->bytes + 4, img->len);
    le_put_u32(img->bytes + 8, img->max);
    // Written whole or not at all: the simulator never reads a short map file.
    return kz7_write_file(path, img->bytes, img->len);
}

// The low 16 bits of the id of name among the records of tag, or missing.
static uint16_t record_id(prj_archive *archive, const char *tag, const char *name, uint16_t missing)
{
    int type = prj_find_type(archive, tag);
    int id = type < 0 ? -1 : prj_find_id(archive, type, name);
    return id < 0 ? missing : static_cast<uint16_t>(id);
}

static int bind_bitmap(lance_image *img, prj_archive *archive, const char *name, int slot)
{
    uint32_t size = static_cast<uint32_t>((std::strlen(name) + 14) / 4 * 4);
    uint8_t *bmpj = chunk_append(img, "BMPJ", size);
    if (!bmpj) {
        return -1;
    }
    le_put_u16(bmpj, record_id(archive, "CEL", name, 0));
    put_text(bmpj + 2, name, size - 8 - 2);
    if (img->len > LANCE_IMAGE_MAX - BMID_SIZE) {
        return -1;
    }
    uint8_t *bmid = chunk_append(img, "BMID", BMID_SIZE);
    bmid[0] = static_cast<uint8_t>(slot);
    bmid[1] = 1;
    bmid[2] = 0xFF;
    bmid[3] = 0xFF;
    return 0;
}

int lance_write_instmap(prj_archive *archive, const char *folder, int insignia_a, int insignia_b)
{
    if (!archive || !folder) {
        return -1;
    }
    char path[4096];
    if (std::snprintf(path, sizeof path, "%s/INSTMAP1.BWD", folder) >= static_cast<int>(sizeof path)) {
        return -1;
    }
    const char *a = LANCE_INSIGNIA[(insignia_a >= 0 && insignia_a < LANCE_INSIGNIA_COUNT) ? insignia_a : 0];
    const char *b = LANCE_INSIGNIA[(insignia_b >= 0 && insignia_b < LANCE_INSIGNIA_COUNT) ? insignia_b : 1];
    lance_image img;
    image_begin(&img);
    if (bind_bitmap(&img, archive, a, LANCE_SLOT_INSIGNIA_A) != 0 ||
        bind_bitmap(&img, archive, b, LANCE_SLOT_INSIGNIA_B) != 0 ||
        bind_bitmap(&img, archive, LANCE_CAMO, LANCE_SLOT_CAMO) != 0) {
        return -1;
    }
    return image_finish(&img, path);
}

static int clamp_row(int row)
{
    return row < 1 ? 1 : (row > 8 ? 8 : row);
}

int lance_write_star(prj_archive *archive, const char *path, const lance_unit *units, int n, int wave,
                     int skill)
{
    if (!archive || !path || (n > 0 && !units)) {
        return -1;
    }
    int row = wave == 0 ? 0 : clamp_row(skill);
    lance_image img;
    image_begin(&img);
    for (int i = 0; i < n; i++) {
        const lance_unit *u = &units[i];
        if (u->mech < 0 || u->mech >= LANCE_MECH_COUNT) {
            continue;
        }
        uint8_t *p = chunk_append(&img, "GPS", GPS_SIZE);
        if (!p) {
            return -1;
        }
        char loadout[sizeof u->loadout];
        std::snprintf(loadout, sizeof loadout, "%.8s", u->loadout);
        char standard[16];
        std::snprintf(standard, sizeof standard, "%s00std", LANCE_MECHS[u->mech].code);
        uint16_t mek_id =
            kz7_stricmp(loadout, standard) == 0 ? record_id(archive, "MEK", standard, 0xFFFF) : 0xFFFE;
        le_put_u16(p, mek_id);
        le_put_u16(p + 2, record_id(archive, "BWD", LANCE_MECHS[u->mech].file, 0xFFFF));
        p[4] = static_cast<uint8_t>(wave);
        p[5] = i == 0 ? 1 : 0;
        p[6] = (wave == 0 && i == 0) ? 0 : 2;
        for (int k = 0; k < 5; k++) {
            le_put_u16(p + 8 + 2 * k, LANCE_SKILL[row][k]);
        }
        le_put_u32(p + 24, GPS_WORD24);
        put_text(p + 28, LANCE_MECHS[u->mech].file, 8);
        put_text(p + 37, loadout, 8);
        put_text(p + 46, u->pilot, 15);
    }
    return image_finish(&img, path);
}

int lance_write_all(prj_archive *archive, const char *folder, const lance_unit *own, const lance_unit *enemy,
                    int difficulty)
{
    if (!archive || !folder || !own || !enemy) {
        return -1;
    }
    char path[4096];
    if (std::snprintf(path, sizeof path, "%s/USERSTAR.BWD", folder) >= static_cast<int>(sizeof path) ||
        lance_write_star(archive, path, own, LANCE_STAR_UNITS, 0, 0) != 0) {
        return -1;
    }
    int d = difficulty < 0 ? 0 : (difficulty > 2 ? 2 : difficulty);
    int base = 8 - d;
    for (int wave = 1; wave <= 5; wave++) {
        if (std::snprintf(path, sizeof path, "%s/EN%02dSTAR.BWD", folder, wave) >=
                static_cast<int>(sizeof path) ||
            lance_write_star(archive, path, enemy, LANCE_STAR_UNITS, wave, clamp_row(base - wave)) != 0) {
            return -1;
        }
    }
    return 0;
}

int lance_mech_count(void)
{
    return LANCE_MECH_COUNT;
}

const char *lance_mech_code(int i)
{
    return (i >= 0 && i < LANCE_MECH_COUNT) ? LANCE_MECHS[i].code : "";
}

const char *lance_mech_file(int i)
{
    return (i >= 0 && i < LANCE_MECH_COUNT) ? LANCE_MECHS[i].file : "";
}

const char *lance_mech_name(int i)
{
    return (i >= 0 && i < LANCE_MECH_COUNT) ? LANCE_MECHS[i].name : "";
}
