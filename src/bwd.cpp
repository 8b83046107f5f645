// bwd -- BWD chunk files: the container walker, the chunk decoders and the mission loader.
#include "bwd.h"

#include "wincompat.h"

#include "le.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datapath.h"
#include "prj.h"

// Container header: the four bytes "BWD" and NUL, the total length as u32 at offset 4, and four
// bytes that are not looked at. The first chunk follows at offset 12.
static const uint64_t BWD_HEAD = 12;
// A chunk starts with a four-byte tag and a u32 size that counts these eight bytes too, so an
// empty chunk has size 8.
static const uint64_t CHUNK_HEAD = 8;

static char up(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

static int is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Copies a text field: from p, up to the first NUL, n bytes or max characters,
// whichever comes first, then drops trailing blanks. out holds max + 1.
static void copy_text(char *out, const uint8_t *p, uint64_t n, size_t max)
{
    size_t k = 0;
    // Both limits are tested before the byte is read, so a field without a NUL at the end of its
    // chunk is not read past its end.
    while (k < max && k < n && p[k] != 0) {
        out[k] = static_cast<char>(p[k]);
        k++;
    }
    while (k > 0 && out[k - 1] == ' ') {
        k--;
    }
    out[k] = 0;
}

// A decimal number as the game's parser read it: leading blanks, an optional
// sign, then digits up to the first non-digit; no digits give 0. Numbers past
// the i32 range saturate instead of overflowing.
static int32_t parse_decimal(const char *s)
{
    while (is_blank(*s)) {
        s++;
    }
    int neg = 0;
    if (*s == '+' || *s == '-') {
        neg = *s == '-';
        s++;
    }
    int64_t v = 0;
    while (*s >= '0' && *s <= '9') {
        v = v * 10 + (*s - '0');
        // Holding v at one past INT32_MAX after each digit keeps the multiplication in range and
        // still lets a negative number reach INT32_MIN: "-99999999999" gives -2147483648, while
        // the same digits without a sign end at 2147483647 below.
        if (v > static_cast<int64_t>(INT32_MAX) + 1) {
            v = static_cast<int64_t>(INT32_MAX) + 1;
        }
        s++;
    }
    if (neg) {
        v = -v;
    }
    if (v > INT32_MAX) {
        v = INT32_MAX;
    }
    return static_cast<int32_t>(v);
}

// Three-letter tags such as OBJ are padded with a NUL in the file, so a plain string compare fits
// them as well. A null chunk matches nothing, which is how the decoders below refuse one.
static int tag_is(const bwd_chunk *chunk, const char *tag)
{
    return chunk && std::strcmp(chunk->tag, tag) == 0;
}

// Container walking

static int head_ok(const uint8_t *p, uint64_t len)
{
    if (!p || len < BWD_HEAD) {
        return 0;
    }
    if (p[0] != 'B' || p[1] != 'W' || p[2] != 'D' || p[3] != 0) {
        return 0;
    }
    // The stored length must match the buffer exactly; a cut file and one with extra bytes are
    // both refused.
    return le_u32(p + 4) == len;
}

// Reads the chunk at *pos; 1 with the chunk and *pos moved past it, 0 at the
// exact end, -1 for a broken chunk or bytes left over.
static int next_chunk(const uint8_t *p, uint64_t len, uint64_t *pos, bwd_chunk *chunk)
{
    uint64_t left = len - *pos;
    if (left == 0) {
        return 0;
    }
    if (left < CHUNK_HEAD) {
        return -1;
    }
    const uint8_t *c = p + *pos;
    uint64_t size = le_u32(c + 4);
    // A size below 8 would stop the walk from moving on, and one above the rest would pass the
    // buffer. With both refused, *pos never exceeds len and the subtraction above cannot wrap.
    if (size < CHUNK_HEAD || size > left) {
        return -1;
    }
    // Tag bytes must be printable ASCII or NUL.
    for (int i = 0; i < 4; i++) {
        if (c[i] != 0 && (c[i] < 32 || c[i] > 126)) {
            return -1;
        }
    }
    std::memcpy(chunk->tag, c, 4);
    chunk->tag[4] = 0;
    // Points into the caller's buffer; nothing is copied, so a chunk is usable only as long as
    // that buffer.
    chunk->data = c + CHUNK_HEAD;
    chunk->len = size - CHUNK_HEAD;
    *pos += size;
    return 1;
}

// Walks the whole container and returns the number of chunks in it, even when that is more than
// max. Calling it with a null out therefore checks and counts first, and a second call fills an
// array of the right size. When a broken chunk gives -1, out may already hold the chunks before
// it.
int bwd_chunks(const void *buf, uint64_t len, bwd_chunk *out, int max)
{
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    if (!head_ok(p, len)) {
        return -1;
    }
    uint64_t pos = BWD_HEAD;
    int count = 0;
    bwd_chunk chunk;
    for (;;) {
        int r = next_chunk(p, len, &pos, &chunk);
        if (r < 0) {
            return -1;
        }
        if (r == 0) {
            return count;
        }
        if (count == INT_MAX) {
            return -1;
        }
        if (out && count < max) {
            out[count] = chunk;
        }
        count++;
    }
}

// Decoders

int bwd_incl(const bwd_chunk *chunk, uint16_t *id, char *name)
{
    if (!tag_is(chunk, "INCL") || chunk->len < 3 || !id || !name) {
        return -1;
    }
    char text[11];
    copy_text(text, chunk->data + 2, chunk->len - 2, 10);
    if (text[0] == 0) {
        return -1;
    }
    *id = le_u16(chunk->data);
    std::memcpy(name, text, sizeof text);
    return 0;
}

int bwd_navp(const bwd_chunk *chunk, bwd_nav *out)
{
    // The fixed part takes 28 bytes; a payload of exactly that length is accepted and gives an
    // empty name.
    if (!tag_is(chunk, "NAVP") || chunk->len < 28 || !out) {
        return -1;
    }
    const uint8_t *p = chunk->data;
    std::memset(out, 0, sizeof *out);
    for (int i = 0; i < 3; i++) {
        out->coord[i] = le_i32(p + 4 * i);
    }
    // A 16.16 number: 98304 becomes 1.5. The coordinates above stay raw integers.
    out->value = static_cast<float>(le_i32(p + 12)) / 65536.0f;
    out->radius = le_u16(p + 24);
    out->param27 = p[27];
    out->param16 = le_i16(p + 16);
    out->param22 = le_i16(p + 22);
    out->param18 = le_u16(p + 18);
    copy_text(out->name, p + 28, chunk->len - 28, 44);
    return 0;
}

int bwd_ptbl_decode(const bwd_chunk *chunk, bwd_ptbl *out)
{
    // A 64-byte name is followed by 28-byte points. The longest accepted payload, 1883 bytes,
    // leaves 1819 after the name: 64 whole points and 27 bytes over. Such an incomplete last point
    // is ignored.
    if (!tag_is(chunk, "PTBL") || chunk->len < 64 || chunk->len > 1883 || !out) {
        return -1;
    }
    const uint8_t *p = chunk->data;
    std::memset(out, 0, sizeof *out);
    copy_text(out->name, p, 64, 64);
    out->count = static_cast<uint32_t>((chunk->len - 64) / 28);
    if (out->count > BWD_PTBL_POINTS) {
        out->count = BWD_PTBL_POINTS;
    }
    for (uint32_t k = 0; k < out->count; k++) {
        const uint8_t *q = p + 64 + 28 * k;
        for (int j = 0; j < 6; j++) {
            out->points[k].v[j] = static_cast<float>(le_i32(q + 4 * j));
        }
        out->points[k].last = le_i32(q + 24);
    }
    return 0;
}

// Splits the text at its first semicolon: "12;Go north" gives number 12 and text "Go north", and
// further semicolons stay in the text. Without a semicolon the number is -1 and the whole line is
// the text. A semicolon with no digits before it gives 0.
int bwd_tsk_decode(const bwd_chunk *chunk, bwd_tsk *out)
{
    if (!tag_is(chunk, "TSK") || chunk->len < 6 || !out) {
        return -1;
    }
    const uint8_t *p = chunk->data;
    std::memset(out, 0, sizeof *out);
    out->param0 = le_i16(p);
    out->param2 = le_u32(p + 2);
    char line[128];
    copy_text(line, p + 6, chunk->len - 6, 127);
    char *semi = std::strchr(line, ';');
    if (semi) {
        *semi = 0;
        out->number = parse_decimal(line);
        std::memcpy(out->text, semi + 1, std::strlen(semi + 1) + 1);
    } else {
        out->number = -1;
        std::memcpy(out->text, line, sizeof line);
    }
    return 0;
}

// Accepts "TRACK" in either case directly followed by a digit, so "track07" gives 7 while
// "TRACK-3" and "TRACK 3" are refused. The first two payload bytes are skipped, and *track keeps
// its value on failure.
int bwd_musi(const bwd_chunk *chunk, int *track)
{
    if (!tag_is(chunk, "MUSI") || chunk->len < 3 || !track) {
        return -1;
    }
    char text[16];
    copy_text(text, chunk->data + 2, chunk->len - 2, 15);
    static const char word[] = "TRACK";
    for (int i = 0; i < 5; i++) {
        // A shorter text fails at its terminating NUL, so text[5] below is read only after five
        // matching letters.
        if (up(text[i]) != word[i]) {
            return -1;
        }
    }
    if (text[5] < '0' || text[5] > '9') {
        return -1;
    }
    *track = parse_decimal(text + 5);
    return 0;
}

int bwd_obj_decode(const bwd_chunk *chunk, bwd_obj *out)
{
    if (!tag_is(chunk, "OBJ") || chunk->len < 52 || !out) {
        return -1;
    }
    const uint8_t *p = chunk->data;
    out->index = le_u16(p);
    out->param2 = le_u16(p + 2);
    // Three vectors of three i32 lie back to back from offset 6 to 41. They are not aligned to
    // four bytes, so they are read through le_i32 rather than by a cast.
    for (int i = 0; i < 3; i++) {
        out->vec_a[i] = le_i32(p + 6 + 4 * i);
        out->vec_b[i] = le_i32(p + 18 + 4 * i);
        out->vec_c[i] = le_i32(p + 30 + 4 * i);
    }
    out->param48 = le_u16(p + 48);
    out->param4 = le_i16(p + 4);
    out->param42 = le_u16(p + 42);
    out->param44 = le_u16(p + 44);
    return 0;
}

int bwd_gps_decode(const bwd_chunk *chunk, bwd_gps *out)
{
    if (!out) {
        return -1;
    }
    // Cleared before the checks, so a refused chunk leaves an all-zero record.
    std::memset(out, 0, sizeof *out);
    if (!tag_is(chunk, "GPS") || chunk->len < 28) {
        return -1;
    }
    const uint8_t *p = chunk->data;
    out->mek_id = le_u16(p);
    out->chassis_id = le_u16(p + 2);
    out->file_index = p[4];
    out->first = p[5];
    // The sense is inverted: a zero byte marks the player.
    out->player = p[6] == 0 ? 1 : 0;
    out->skill[0] = p[8];
    out->skill[1] = le_u16(p + 10);
    out->skill[2] = le_u16(p + 12);
    out->skill[3] = le_u16(p + 14);
    out->skill[4] = p[16];
    // Values outside 1..4 become 1, so later code can count on that range.
    if (out->skill[4] < 1 || out->skill[4] > 4) {
        out->skill[4] = 1;
    }
    char *fields[4] = {out->chassis_file, out->variant, out->text1, out->text2};
    size_t sizes[4] = {sizeof out->chassis_file, sizeof out->variant, sizeof out->text1, sizeof out->text2};
    uint64_t pos = 28;
    // Takes up to four runs of printable characters separated by one or more NULs, in the order of
    // fields. "AB", two NULs, "CD" fills the first two fields: an empty text leaves no gap, the
    // next one moves up. Any other byte at the start of a run ends the loop, and the remaining
    // fields stay empty.
    for (int s = 0; s < 4; s++) {
        while (pos < chunk->len && p[pos] == 0) {
            pos++;
        }
        if (pos >= chunk->len || p[pos] < 32 || p[pos] > 126) {
            break;
        }
        size_t k = 0;
        while (pos < chunk->len && p[pos] >= 32 && p[pos] <= 126) {
            // Room is kept for the terminator. A run that is too long is cut, but pos still moves
            // to its end so that the rest is not taken for the next field.
            if (k + 1 < sizes[s]) {
                fields[s][k++] = static_cast<char>(p[pos]);
            }
            pos++;
        }
        fields[s][k] = 0;
    }
    return 0;
}

// Texture map

int bwd_texmap_decode(const void *buf, uint64_t len, bwd_texmap *out)
{
    if (!out) {
        return -1;
    }
    std::memset(out, 0, sizeof *out);
    // Checking the whole container first means the loop below can end only at the true end, never
    // halfway at a broken chunk.
    if (bwd_chunks(buf, len, nullptr, 0) < 0) {
        return -1;
    }
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    char list[BWD_TEXMAP_FRAMES][13];
    int nlist = 0;
    // Set by a BMID so that the next BMPJ starts a new list. The old list is kept until then, so
    // several BMIDs in a row assign the same images to several slots.
    int restart = 0;
    int bmpj_seen = 0;
    uint16_t last_id = 0;
    char last_name[13] = "";
    uint64_t pos = BWD_HEAD;
    bwd_chunk c;
    while (next_chunk(p, len, &pos, &c) > 0) {
        const uint8_t *d = c.data;
        if (std::strcmp(c.tag, "BMPJ") == 0 && c.len > 2) {
            last_id = le_u16(d);
            copy_text(last_name, d + 2, c.len - 2, 12);
            if (restart) {
                nlist = 0;
            }
            // Names beyond the list's capacity are not added, but last_id and last_name still
            // follow the newest image.
            if (nlist < BWD_TEXMAP_FRAMES) {
                std::memcpy(list[nlist++], last_name, 13);
            }
            restart = 0;
            bmpj_seen = 1;
        } else if (std::strcmp(c.tag, "BMID") == 0 && c.len >= 2 && nlist > 0) {
            int slot = d[0];
            int kind = d[1];
            // Kind 1 defines the slot. Two BMPJ chunks and then a BMID for slot 5 give slot 5 two
            // frames at rate 45; a single image gets rate 0.
            if (kind == 1) {
                // A slot defined again counts once. Its frames are cleared below, so a shorter
                // list leaves no names of the longer one behind.
                if (!out->defined[slot]) {
                    out->ndefined++;
                }
                out->defined[slot] = 1;
                // This is the id of the last image in the list, while first_frame holds the name
                // of the first.
                out->image_id[slot] = last_id;
                std::memset(out->frames[slot], 0, sizeof out->frames[slot]);
                std::memcpy(out->frames[slot], list, sizeof(list[0]) * nlist);
                out->frame_count[slot] = nlist;
                std::memcpy(out->first_frame[slot], list[0], 13);
                out->mode[slot] = 1;
                out->rate[slot] = nlist == 1 ? 0 : 45;
            } else if (kind == 0 && bmpj_seen) {
                out->has_alt[slot] = 1;
                std::memcpy(out->alt_name[slot], last_name, 13);
            }
            restart = 1;
            bmpj_seen = 0;
        } else if (std::strcmp(c.tag, "BSEC") == 0 && c.len >= 4 && d[1] == 1) {
            out->rate[d[0]] = le_u16(d + 2);
            // Puts the mode back to 1, so a BMEN for the same slot has to come later for its mode
            // to last.
            out->mode[d[0]] = 1;
        } else if (std::strcmp(c.tag, "BMEN") == 0 && c.len >= 4 && d[1] == 1) {
            out->mode[d[0]] = le_i16(d + 2);
            // A slot still without a rate, such as one with a single image, gets the default of
            // 45.
            if (out->rate[d[0]] == 0) {
                out->rate[d[0]] = 45;
            }
        }
    }
    return 0;
}

// Mission loader

// Hard failures end the whole load; a missing file is only noted.
enum { LOAD_OK = 0, LOAD_HARD = -1 };

static void note_missing(bwd_mission *m, const char *name)
{
    // Names are compared as stored, cut to 10 characters, so two long names
    // that share their first ten characters take one slot.
    char cut[11];
    std::snprintf(cut, sizeof cut, "%.10s", name);
    for (int i = 0; i < m->nmissing; i++) {
        if (kz7_stricmp(m->missing[i], cut) == 0) {
            return;
        }
    }
    // Once the table is full, further names are dropped without failing the load.
    if (m->nmissing >= BWD_MAX_MISSING) {
        return;
    }
    std::memcpy(m->missing[m->nmissing++], cut, sizeof cut);
}

// Takes ownership of buf: appends it as the next file, or frees it and fails
// hard when it is not a container or memory runs out.
static int add_file(bwd_mission *m, const char *name, int loose, uint8_t *buf, uint64_t size)
{
    int n = bwd_chunks(buf, size, nullptr, 0);
    if (n < 0) {
        std::free(buf);
        return LOAD_HARD;
    }
    if (m->nfiles == m->files_cap) {
        // Keeps the doubling below from overflowing int.
        if (m->files_cap > INT_MAX / 2) {
            std::free(buf);
            return LOAD_HARD;
        }
        int cap = m->files_cap ? m->files_cap * 2 : 8;
        // The result goes to a separate pointer so that a failed realloc leaves m->files valid for
        // bwd_mission_free to release.
        void *grown = std::realloc(m->files, sizeof(bwd_file) * static_cast<size_t>(cap));
        if (!grown) {
            std::free(buf);
            return LOAD_HARD;
        }
        m->files = static_cast<bwd_file *>(grown);
        m->files_cap = cap;
    }
    // At least one element is requested, because malloc(0) may return null and would look like a
    // failure. The array is allocated before the file is counted, so a failure leaves no
    // half-filled entry.
    bwd_chunk *chunks =
        static_cast<bwd_chunk *>(std::malloc(sizeof(bwd_chunk) * static_cast<size_t>(n > 0 ? n : 1)));
    if (!chunks) {
        std::free(buf);
        return LOAD_HARD;
    }
    // The chunks point into buf, which is a separate allocation, so they stay valid when m->files
    // is moved by a later growth.
    bwd_chunks(buf, size, chunks, n);
    bwd_file *f = &m->files[m->nfiles++];
    std::memset(f, 0, sizeof *f);
    std::snprintf(f->name, sizeof f->name, "%s", name);
    f->loose = loose;
    f->buf = buf;
    f->size = size;
    f->chunks = chunks;
    f->nchunks = n;
    return LOAD_OK;
}

// A file that cannot be read is only noted and the load goes on; one that is read but is not a
// container fails the whole load in add_file.
static int load_loose(bwd_mission *m, const char *name, int loose)
{
    char rel[32];
    std::snprintf(rel, sizeof rel, "%s.BWD", name);
    uint8_t *data = nullptr;
    size_t size = 0;
    if (dp_read_file(rel, &data, &size) != 0) {
        note_missing(m, name);
        return LOAD_OK;
    }
    return add_file(m, name, loose, data, size);
}

// Appends one file unless its name is already loaded. It does not follow that file's own includes;
// bwd_mission_load does so when it reaches the new entry.
static int load_one(prj_archive *archive, int type, bwd_mission *m, int id, const char *requested)
{
    char name[17];
    size_t k = 0;
    for (; k < 16 && requested[k]; k++) {
        name[k] = up(requested[k]);
    }
    name[k] = 0;
    // Names are compared without case. This check also ends include cycles: when A includes B and
    // B includes A, the second A is found here and skipped.
    for (int i = 0; i < m->nfiles; i++) {
        if (kz7_stricmp(m->files[i].name, name) == 0) {
            return LOAD_OK;
        }
    }
    // The id selects the source: look up by name and fall back to a loose file, go straight to a
    // loose file, or read the record with that number.
    if (id == BWD_ID_LOOKUP) {
        id = prj_find_id(archive, type, name);
        if (id < 0) {
            return load_loose(m, name, 0);
        }
    } else if (id == BWD_ID_LOOSE) {
        return load_loose(m, name, 1);
    }
    prj_record rec;
    if (prj_read(archive, type, id, &rec) != PRJ_OK) {
        prj_record_free(&rec);
        note_missing(m, name);
        return LOAD_OK;
    }
    // An id that leads to a record of another name is a hard failure, not a missing file: the
    // include and the archive disagree.
    if (kz7_stricmp(rec.name, name) != 0) {
        prj_record_free(&rec);
        return LOAD_HARD;
    }
    // The record's payload buffer becomes the file's; it is not freed here.
    return add_file(m, name, 0, rec.data, rec.size);
}

// Grows the nav array to hold extra more entries.
static int reserve_navs(bwd_mission *m, int extra)
{
    if (m->nnavs > INT_MAX - extra) {
        return -1;
    }
    int need = m->nnavs + extra;
    if (need <= m->navs_cap) {
        return 0;
    }
    void *grown = std::realloc(m->navs, sizeof(bwd_nav) * static_cast<size_t>(need));
    if (!grown) {
        return -1;
    }
    m->navs = static_cast<bwd_nav *>(grown);
    m->navs_cap = need;
    return 0;
}

// Handles one file's chunks in order. Included files go to the end of m->files and are visited
// later, so their nav points come after all of this file's.
static int visit_file(prj_archive *archive, int type, bwd_mission *m, int index)
{
    // Counting the NAVP chunks first lets one allocation cover them all, so the loop below can
    // write to m->navs[m->nnavs] without checking the capacity. Loading an include adds no nav
    // points itself.
    int nnavp = 0;
    for (int c = 0; c < m->files[index].nchunks; c++) {
        if (std::strcmp(m->files[index].chunks[c].tag, "NAVP") == 0) {
            nnavp++;
        }
    }
    if (nnavp > 0 && reserve_navs(m, nnavp) != 0) {
        return LOAD_HARD;
    }
    // m->files may move while includes are appended: index it afresh each time.
    for (int c = 0; c < m->files[index].nchunks; c++) {
        const bwd_chunk *chunk = &m->files[index].chunks[c];
        if (std::strcmp(chunk->tag, "INCL") == 0) {
            uint16_t id = 0;
            char name[11];
            if (bwd_incl(chunk, &id, name) != 0) {
                return LOAD_HARD;
            }
            if (load_one(archive, type, m, id, name) != LOAD_OK) {
                return LOAD_HARD;
            }
        } else if (std::strcmp(chunk->tag, "MUSI") == 0) {
            // The first track other than 0 wins. A MUSI chunk that is refused leaves 0, so a later
            // one can still set it.
            if (m->music_track == 0) {
                bwd_musi(chunk, &m->music_track);
            }
        } else if (std::strcmp(chunk->tag, "CLIM") == 0) {
            // The value is an i16 at offset 4, so six bytes are needed. Unlike the music, the last
            // CLIM chunk visited wins.
            if (chunk->len > 5) {
                m->clim = le_i16(chunk->data + 4);
            }
        } else if (std::strcmp(chunk->tag, "NAVP") == 0) {
            // A refused nav point is skipped without failing the load, and its place is used by
            // the next one.
            if (bwd_navp(chunk, &m->navs[m->nnavs]) == 0) {
                m->nnavs++;
            }
        }
    }
    return LOAD_OK;
}

int bwd_mission_load(prj_archive *archive, const char *name, bwd_mission *mission)
{
    if (!mission) {
        return -1;
    }
    // The old contents are overwritten without being freed, so a mission that was loaded before
    // must go through bwd_mission_free first.
    std::memset(mission, 0, sizeof *mission);
    if (!archive || !name) {
        return -1;
    }
    int type = prj_find_type(archive, "BWD");
    if (type < 0) {
        return -1;
    }
    // The data roots and the loose reader are set up before the first name lookup and read below.
    dp_add_roots_from_env();
    prj_set_loose_reader(dp_read_file);

    int id = prj_find_id(archive, type, name);
    if (load_one(archive, type, mission, id >= 0 ? id : BWD_ID_LOOKUP, name) != LOAD_OK ||
        mission->nfiles == 0) {
        bwd_mission_free(mission);
        return -1;
    }
    // nfiles grows while this loop runs, so includes are followed level by level without
    // recursion. If the main file includes A and B, and A includes C, the order is main, A, B, C.
    for (int i = 0; i < mission->nfiles; i++) {
        if (visit_file(archive, type, mission, i) != LOAD_OK) {
            bwd_mission_free(mission);
            return -1;
        }
    }
    return 0;
}

// Releases each file's buffer and chunk array, then the two arrays of the mission. The final
// clearing makes a second call do nothing. Chunk pointers taken from the mission are invalid
// afterwards.
int bwd_mission_free(bwd_mission *mission)
{
    if (!mission) {
        return 0;
    }
    for (int i = 0; i < mission->nfiles; i++) {
        std::free(mission->files[i].buf);
        std::free(mission->files[i].chunks);
    }
    std::free(mission->files);
    std::free(mission->navs);
    std::memset(mission, 0, sizeof *mission);
    return 0;
}

static int ends_with_nocase(const char *s, const char *suffix)
{
    size_t ls = std::strlen(s);
    size_t lx = std::strlen(suffix);
    // The length test comes first so that s + ls - lx cannot point before the string. An empty
    // suffix matches every name.
    return lx <= ls && kz7_stricmp(s + ls - lx, suffix) == 0;
}

static uint64_t ordr_len(const bwd_chunk *c)
{
    // The text ends at its first NUL, or with the chunk if it has none.
    const void *nul = std::memchr(c->data, 0, c->len);
    return nul ? static_cast<uint64_t>(static_cast<const uint8_t *>(nul) - c->data) : c->len;
}

// Joins the ORDR texts of the matching files in load order, each followed by a newline: "AB" and
// "C" give "AB\nC\n". A null suffix takes every file. The result comes from malloc and belongs to
// the caller; it is an empty string when nothing matches and null when memory runs out.
char *bwd_mission_text(const bwd_mission *mission, const char *suffix)
{
    uint64_t total = 0;
    // The first pass only adds up lengths, the second allocates and copies. Both run through the
    // same loop so that the size and the text written cannot differ.
    for (int pass = 0; pass < 2; pass++) {
        char *out = nullptr;
        if (pass == 1) {
            // Leaves room for the terminator: total + 1 must not wrap.
            if (total >= SIZE_MAX) {
                return nullptr;
            }
            out = static_cast<char *>(std::malloc(static_cast<size_t>(total) + 1));
            if (!out) {
                return nullptr;
            }
        }
        uint64_t at = 0;
        for (int i = 0; mission && i < mission->nfiles; i++) {
            const bwd_file *f = &mission->files[i];
            if (suffix && !ends_with_nocase(f->name, suffix)) {
                continue;
            }
            for (int c = 0; c < f->nchunks; c++) {
                if (std::strcmp(f->chunks[c].tag, "ORDR") != 0) {
                    continue;
                }
                uint64_t n = ordr_len(&f->chunks[c]);
                if (out) {
                    std::memcpy(out + at, f->chunks[c].data, static_cast<size_t>(n));
                    out[at + n] = '\n';
                }
                at += n + 1;
            }
        }
        if (out) {
            out[at] = 0;
            return out;
        }
        total = at;
    }
    return nullptr;
}
