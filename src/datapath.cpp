// datapath -- the data roots and case-insensitive lookup of game paths over folders and ISO 9660 images.
#include "datapath.h"

#include "le.h"
#include "wincompat.h"

#include <cstdlib>
#include <cstring>

struct dp_root {
    int kind;                    // DP_ROOT_FOLDER or DP_ROOT_ISO
    char path[DP_ROOT_PATH_MAX]; // the folder, or the image file
    uint32_t extent;             // image roots: first sector of the root's directory
    uint32_t extent_size;        // image roots: byte length of that directory
};

static dp_root g_roots[DP_MAX_ROOTS];
static int g_root_count;
static int g_env_done;

// The data folder of the disc when KZ7_CD_DATA does not name another.
static const char *const DP_DEFAULT_CD_DATA = "QUELM";

// ISO 9660 directory record fields (bytes from the record's start).
enum {
    ISO_REC_LEN = 0,
    ISO_REC_EXTENT = 2, // u32 little-endian half of the both-endian field
    ISO_REC_SIZE = 10,  // u32 little-endian half
    ISO_REC_FLAGS = 25, // bit 1: directory
    ISO_REC_NAME_LEN = 32,
    ISO_REC_NAME = 33,
    ISO_REC_MIN = 34,       // shortest valid record
    ISO_PVD_ROOT_REC = 156, // the root directory record inside the primary volume descriptor
};

static int is_sep(char c)
{
    return c == '/' || c == '\\';
}

// A path such as C:\GAME\X.BWD is looked up as GAME\X.BWD.
static const char *drop_drive(const char *rel)
{
    if (rel[0] != '\0' && rel[1] == ':') {
        return rel + 2;
    }
    return rel;
}

// The next component of a relative path: 1 with its start and length, 0 at
// the end, -1 for a component that makes the path invalid ("..", too long).
static int next_component(const char **pos, const char **start, size_t *len)
{
    const char *p = *pos;
    for (;;) {
        while (is_sep(*p)) {
            p++;
        }
        if (*p == '\0') {
            *pos = p;
            return 0;
        }
        const char *s = p;
        while (*p != '\0' && !is_sep(*p)) {
            p++;
        }
        size_t n = static_cast<size_t>(p - s);
        if (n == 1 && s[0] == '.') {
            continue;
        }
        if ((n == 2 && s[0] == '.' && s[1] == '.') || n > DP_COMPONENT_MAX) {
            *pos = p;
            return -1;
        }
        *start = s;
        *len = n;
        *pos = p;
        return 1;
    }
}

static int path_valid(const char *rel)
{
    const char *p = rel;
    const char *s;
    size_t n;
    int r;
    while ((r = next_component(&p, &s, &n)) == 1) {
    }
    return r == 0;
}

// Appends "/" and a name of n bytes to a path of *len bytes held in a buffer
// of DP_PATH_MAX; no separator is doubled after a base that ends in one.
static int path_append(char *path, size_t *len, const char *name, size_t n)
{
    size_t sep = (*len > 0 && is_sep(path[*len - 1])) ? 0 : 1;
    if (*len + sep + n >= DP_PATH_MAX) {
        return -1;
    }
    if (sep) {
        path[(*len)++] = '/';
    }
    memcpy(path + *len, name, n);
    *len += n;
    path[*len] = '\0';
    return 0;
}

// Resolves rel under the folder base, component by component: an entry spelt
// exactly as asked wins at once, else the last entry of the listing that
// matches ignoring case. The result names every component as stored on disk.
static int resolve_in_dir(const char *base, const char *rel, char *out, size_t outlen)
{
    if (base == nullptr || rel == nullptr || out == nullptr) {
        return -1;
    }
    rel = drop_drive(rel);
    if (!path_valid(rel)) {
        return -1;
    }
    size_t len = strlen(base);
    if (len >= DP_PATH_MAX) {
        return -1;
    }
    char cur[DP_PATH_MAX];
    memcpy(cur, base, len + 1);

    const char *p = rel;
    const char *comp;
    size_t clen;
    while (next_component(&p, &comp, &clen) == 1) {
        kz7_dir *dir = kz7_opendir(cur);
        if (dir == nullptr) {
            return -1;
        }
        char chosen[DP_COMPONENT_MAX + 1];
        int found = 0;
        const char *entry;
        while ((entry = kz7_readdir(dir)) != nullptr) {
            // Equal lengths only; this also passes over names of 256 characters or more.
            if (strlen(entry) != clen) {
                continue;
            }
            if (memcmp(entry, comp, clen) == 0) {
                memcpy(chosen, entry, clen);
                found = 1;
                break;
            }
            if (kz7_memicmp(entry, comp, clen) == 0) {
                memcpy(chosen, entry, clen);
                found = 1;
            }
        }
        kz7_closedir(dir);
        if (!found) {
            return -1;
        }
        if (path_append(cur, &len, chosen, clen) != 0) {
            return -1;
        }
    }
    if (len >= outlen) {
        return -1;
    }
    memcpy(out, cur, len + 1);
    return 0;
}

// An image file opened for one lookup or read, with its real size.
struct iso_image {
    FILE *f;
    uint64_t size;
};

static int iso_open(iso_image *img, const char *path)
{
    kz7_file_status st;
    img->f = nullptr;
    if (kz7_stat(path, &st) != 0 || !st.is_file) {
        return -1;
    }
    img->f = fopen(path, "rb");
    img->size = st.size;
    return img->f != nullptr ? 0 : -1;
}

static void iso_close(iso_image *img)
{
    if (img->f != nullptr) {
        fclose(img->f);
        img->f = nullptr;
    }
}

// Reads len bytes at a byte offset; -1 when they lie beyond the image's end
// or do not arrive. Offsets are 64-bit on every system (images past 2 GiB).
static int iso_read_at(iso_image *img, uint64_t off, void *buf, size_t len)
{
    if (off > img->size || len > img->size - off) {
        return -1;
    }
    if (kz7_fseek64(img->f, off) != 0) {
        return -1;
    }
    return fread(buf, 1, len, img->f) == len ? 0 : -1;
}

// One file or directory found in an image. A file larger than a directory
// record's 32-bit length is stored in several sections (extents): one record
// for each, in the file's order, all with the same name and all but the last
// flagged "multi-extent". The entry then gives the first section and where its
// records start, so that a read can walk them again.
struct iso_entry {
    uint32_t extent;     // first section's first sector
    uint32_t size;       // first section's bytes
    int is_dir;
    int sections;        // records that make up the file (1 for most)
    uint64_t total;      // bytes of all sections
    uint32_t dir_extent; // the directory that holds the records (first sector, bytes)
    uint32_t dir_size;
    uint64_t rec_pos;    // byte position of the first record in that directory
};

enum {
    ISO_FLAG_DIR = 2,
    ISO_FLAG_MULTI = 0x80, // further records of the same file follow
};

// The records of one directory in order, sector by sector.
struct iso_walk {
    iso_image *img;
    uint32_t extent;
    uint32_t size;
    uint64_t pos;   // byte position in the directory of the next record
    int loaded;     // sec holds the sector of pos
    uint8_t sec[DP_ISO_SECTOR];
};

static void iso_walk_start(iso_walk *w, iso_image *img, uint32_t extent, uint32_t size, uint64_t pos)
{
    w->img = img;
    w->extent = extent;
    w->size = size;
    w->pos = pos;
    w->loaded = 0;
}

// 1 with the next record (at least ISO_REC_MIN bytes and inside its sector) in
// *rec and its position in *at, 0 at the directory's end, -1 for a read
// failure or a damaged record.
static int iso_walk_next(iso_walk *w, const uint8_t **rec, uint64_t *at)
{
    for (;;) {
        // Sectors are read while their start lies below the directory's length.
        size_t in = static_cast<size_t>(w->pos % DP_ISO_SECTOR);
        if (w->pos - in >= w->size) {
            return 0;
        }
        if (!w->loaded) {
            uint64_t off = (static_cast<uint64_t>(w->extent) + w->pos / DP_ISO_SECTOR) * DP_ISO_SECTOR;
            if (iso_read_at(w->img, off, w->sec, sizeof w->sec) != 0) {
                return -1;
            }
            w->loaded = 1;
        }
        size_t len = w->sec[in + ISO_REC_LEN];
        if (len == 0) {
            // No further record in this sector: on to the next one.
            w->pos += DP_ISO_SECTOR - in;
            w->loaded = 0;
            continue;
        }
        if (len < ISO_REC_MIN || in + len > DP_ISO_SECTOR) {
            return -1;
        }
        *rec = w->sec + in;
        *at = w->pos;
        w->pos += len;
        if (in + len == DP_ISO_SECTOR) {
            w->loaded = 0;
        }
        return 1;
    }
}

// The remaining records of a file stored in several sections, after its first
// record (name nlen bytes at name): adds their sizes to e->total and counts
// them. -1 when the chain does not end in a record without the multi-extent
// flag, is broken by another name, or the directory ends first: such a file
// is refused rather than read short.
static int iso_follow_sections(iso_walk *w, const uint8_t *name, size_t nlen, iso_entry *e)
{
    uint8_t first[256];
    memcpy(first, name, nlen);
    for (;;) {
        const uint8_t *rec;
        uint64_t at;
        if (iso_walk_next(w, &rec, &at) != 1) {
            return -1;
        }
        size_t n = rec[ISO_REC_NAME_LEN];
        if (rec[ISO_REC_LEN] < ISO_REC_NAME + n || n != nlen || memcmp(rec + ISO_REC_NAME, first, nlen) != 0 ||
            (rec[ISO_REC_FLAGS] & ISO_FLAG_DIR) != 0) {
            return -1;
        }
        e->total += le_u32(rec + ISO_REC_SIZE);
        e->sections++;
        if ((rec[ISO_REC_FLAGS] & ISO_FLAG_MULTI) == 0) {
            return 0;
        }
    }
}

// Whether a stored name matches a component: the name is taken up to its
// version suffix (";1") and without one trailing ".", and compared ignoring case.
static int iso_name_matches(const uint8_t *name, size_t nlen, const char *comp, size_t clen)
{
    const void *semi = memchr(name, ';', nlen);
    if (semi != nullptr) {
        nlen = static_cast<size_t>(static_cast<const uint8_t *>(semi) - name);
    }
    if (nlen > 0 && name[nlen - 1] == '.') {
        nlen--;
    }
    return nlen == clen && kz7_memicmp(reinterpret_cast<const char *>(name), comp, clen) == 0;
}

// Looks rel up inside an image, starting at the directory of the given extent.
static int iso_lookup(iso_image *img, uint32_t extent, uint32_t extent_size, const char *rel, iso_entry *out)
{
    rel = drop_drive(rel);
    if (!path_valid(rel)) {
        return -1;
    }
    iso_entry cur = {extent, extent_size, 1, 1, extent_size, 0, 0, 0};
    iso_walk w;
    const char *p = rel;
    const char *comp;
    size_t clen;
    while (next_component(&p, &comp, &clen) == 1) {
        if (!cur.is_dir) {
            return -1;
        }
        iso_walk_start(&w, img, cur.extent, cur.size, 0);
        int found = 0;
        const uint8_t *rec;
        uint64_t at;
        int r;
        while (!found && (r = iso_walk_next(&w, &rec, &at)) == 1) {
            size_t nlen = rec[ISO_REC_NAME_LEN];
            if (rec[ISO_REC_LEN] < ISO_REC_NAME + nlen || !iso_name_matches(rec + ISO_REC_NAME, nlen, comp, clen)) {
                continue;
            }
            iso_entry e = {le_u32(rec + ISO_REC_EXTENT), le_u32(rec + ISO_REC_SIZE),
                           (rec[ISO_REC_FLAGS] & ISO_FLAG_DIR) != 0, 1, 0, cur.extent, cur.size, at};
            e.total = e.size;
            if ((rec[ISO_REC_FLAGS] & ISO_FLAG_MULTI) != 0 &&
                (e.is_dir || iso_follow_sections(&w, rec + ISO_REC_NAME, nlen, &e) != 0)) {
                return -1;
            }
            cur = e;
            found = 1;
        }
        if (!found) {
            return -1;
        }
    }
    *out = cur;
    return 0;
}

// Reads the sections of a file found by iso_lookup one after another into buf
// (e->total bytes); each must lie inside the image. 0 or -1.
static int iso_read_sections(iso_image *img, const iso_entry *e, uint8_t *buf)
{
    if (e->sections == 1) {
        uint64_t off = static_cast<uint64_t>(e->extent) * DP_ISO_SECTOR;
        return e->size == 0 || iso_read_at(img, off, buf, e->size) == 0 ? 0 : -1;
    }
    iso_walk w;
    iso_walk_start(&w, img, e->dir_extent, e->dir_size, e->rec_pos);
    uint64_t done = 0;
    for (int i = 0; i < e->sections; i++) {
        const uint8_t *rec;
        uint64_t at;
        if (iso_walk_next(&w, &rec, &at) != 1) {
            return -1;
        }
        uint64_t off = static_cast<uint64_t>(le_u32(rec + ISO_REC_EXTENT)) * DP_ISO_SECTOR;
        uint32_t n = le_u32(rec + ISO_REC_SIZE);
        if (n > e->total - done || (n > 0 && iso_read_at(img, off, buf + done, n) != 0)) {
            return -1;
        }
        done += n;
    }
    return done == e->total ? 0 : -1;
}

static int root_push(int kind, const char *path, size_t len, uint32_t extent, uint32_t extent_size)
{
    dp_root *r = &g_roots[g_root_count];
    r->kind = kind;
    memcpy(r->path, path, len);
    r->path[len] = '\0';
    r->extent = extent;
    r->extent_size = extent_size;
    g_root_count++;
    return 0;
}

void dp_clear_roots(void)
{
    g_root_count = 0;
}

void dp_reset_roots(void)
{
    g_root_count = 0;
    g_env_done = 0;
}

int dp_add_root(const char *path)
{
    if (path == nullptr || path[0] == '\0' || g_root_count >= DP_MAX_ROOTS) {
        return -1;
    }
    size_t len = strlen(path);
    if (len >= DP_ROOT_PATH_MAX || !kz7_is_dir(path)) {
        return -1;
    }
    while (len > 1 && path[len - 1] == '/') {
        len--;
    }
    return root_push(DP_ROOT_FOLDER, path, len, 0, 0);
}

int dp_add_iso_root(const char *image, const char *subdir)
{
    if (image == nullptr || image[0] == '\0' || g_root_count >= DP_MAX_ROOTS) {
        return -1;
    }
    size_t len = strlen(image);
    if (len >= DP_ROOT_PATH_MAX) {
        return -1;
    }
    iso_image img;
    if (iso_open(&img, image) != 0) {
        return -1;
    }
    uint8_t pvd[DP_ISO_SECTOR];
    int rc = iso_read_at(&img, DP_ISO_PVD_AT, pvd, sizeof pvd);
    if (rc == 0 && (pvd[0] != 1 || memcmp(pvd + 1, "CD001", 5) != 0)) {
        rc = -1;
    }
    iso_entry root = {0, 0, 1, 1, 0, 0, 0, 0};
    if (rc == 0) {
        root.extent = le_u32(pvd + ISO_PVD_ROOT_REC + ISO_REC_EXTENT);
        root.size = le_u32(pvd + ISO_PVD_ROOT_REC + ISO_REC_SIZE);
        if (subdir != nullptr && subdir[0] != '\0') {
            iso_entry sub = {0, 0, 0, 1, 0, 0, 0, 0};
            rc = iso_lookup(&img, root.extent, root.size, subdir, &sub);
            if (rc == 0 && !sub.is_dir) {
                rc = -1;
            }
            root = sub;
        }
    }
    iso_close(&img);
    if (rc != 0) {
        return -1;
    }
    return root_push(DP_ROOT_ISO, image, len, root.extent, root.size);
}

// An environment variable, with an empty value taken as unset.
static const char *env_value(const char *name)
{
    const char *v = getenv(name);
    return (v != nullptr && v[0] != '\0') ? v : nullptr;
}

int dp_add_roots_from_env(void)
{
    if (g_env_done) {
        return 1;
    }
    g_env_done = 1;
    // KZ7_INSTALL_DIR: the install folder (the save folder under the shell).
    const char *install = env_value("KZ7_INSTALL_DIR");
    // KZ7_CD_DIR: a copy of the disc; KZ7_CD_IMAGE: an ISO 9660 image of it.
    const char *cd = env_value("KZ7_CD_DIR");
    const char *image = env_value("KZ7_CD_IMAGE");
    // KZ7_CD_DATA: the data folder of the disc, default "QUELM".
    const char *data = env_value("KZ7_CD_DATA");
    if (data == nullptr) {
        data = DP_DEFAULT_CD_DATA;
    }
    int rc = -1;
    if (install != nullptr) {
        rc = dp_add_root(install);
    }
    if (cd != nullptr) {
        // The data folder is matched ignoring case, as inside an image.
        char sub[DP_PATH_MAX];
        if (resolve_in_dir(cd, data, sub, sizeof sub) == 0) {
            dp_add_root(sub);
        }
        rc = dp_add_root(cd);
    }
    if (image != nullptr) {
        dp_add_iso_root(image, data);
        rc = dp_add_iso_root(image, nullptr);
    }
    return rc;
}

int dp_resolve(const char *rel, char *out, size_t outlen)
{
    for (int i = 0; i < g_root_count; i++) {
        if (g_roots[i].kind == DP_ROOT_FOLDER && resolve_in_dir(g_roots[i].path, rel, out, outlen) == 0) {
            return 0;
        }
    }
    return -1;
}

int dp_resolve_in(const char *dir, const char *rel, char *out, size_t outlen)
{
    if (dir == nullptr || dir[0] == '\0') {
        return -1;
    }
    return resolve_in_dir(dir, rel, out, outlen);
}

// A buffer of n bytes (one byte for an empty file), or null.
static uint8_t *alloc_file_buffer(uint64_t n)
{
    if (n >= SIZE_MAX) {
        return nullptr;
    }
    return static_cast<uint8_t *>(malloc(n > 0 ? static_cast<size_t>(n) : 1));
}

// Reads a file of an image root: 1 when the root does not hold rel as a file,
// else 0 or -1 for the read itself.
static int read_from_image(const dp_root *root, const char *rel, uint8_t **data, size_t *size)
{
    iso_image img;
    if (iso_open(&img, root->path) != 0) {
        return 1;
    }
    iso_entry e;
    if (iso_lookup(&img, root->extent, root->extent_size, rel, &e) != 0 || e.is_dir) {
        iso_close(&img);
        return 1;
    }
    // The file's length is checked against the image before anything is
    // allocated; each section is checked again when it is read.
    int rc = -1;
    if (e.total <= img.size) {
        uint8_t *buf = alloc_file_buffer(e.total);
        if (buf != nullptr) {
            if (iso_read_sections(&img, &e, buf) == 0) {
                *data = buf;
                *size = static_cast<size_t>(e.total);
                rc = 0;
            } else {
                free(buf);
            }
        }
    }
    iso_close(&img);
    return rc;
}

// Reads a file of a folder root: 1 when the root does not hold rel as a file,
// else 0 or -1 for the read itself.
static int read_from_folder(const dp_root *root, const char *rel, uint8_t **data, size_t *size)
{
    char path[DP_PATH_MAX];
    kz7_file_status st;
    if (resolve_in_dir(root->path, rel, path, sizeof path) != 0 || kz7_stat(path, &st) != 0 || st.is_dir) {
        return 1;
    }
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        return 1;
    }
    int rc = -1;
    uint8_t *buf = alloc_file_buffer(st.size);
    if (buf != nullptr) {
        size_t n = static_cast<size_t>(st.size);
        if (fread(buf, 1, n, f) == n) {
            *data = buf;
            *size = n;
            rc = 0;
        } else {
            free(buf);
        }
    }
    fclose(f);
    return rc;
}

int dp_read_file(const char *rel, uint8_t **data, size_t *size)
{
    if (data != nullptr) {
        *data = nullptr;
    }
    if (size != nullptr) {
        *size = 0;
    }
    if (rel == nullptr || data == nullptr || size == nullptr) {
        return -1;
    }
    for (int i = 0; i < g_root_count; i++) {
        const dp_root *root = &g_roots[i];
        int rc = root->kind == DP_ROOT_ISO ? read_from_image(root, rel, data, size)
                                           : read_from_folder(root, rel, data, size);
        if (rc != 1) {
            return rc;
        }
    }
    return -1;
}

static int mode_writes(const char *mode)
{
    return strchr(mode, 'w') != nullptr || strchr(mode, 'a') != nullptr || strchr(mode, '+') != nullptr;
}

// The path of a new file rel under the folder base: the folders along the path
// must exist (matched ignoring case), the last component is taken as given.
// 0 with it in out, else -1.
static int create_path_in_dir(const char *base, const char *rel, char *out, size_t size)
{
    rel = drop_drive(rel);
    if (!path_valid(rel)) {
        return -1;
    }
    // The parent's components joined with "/", and the last component.
    char parent[DP_PATH_MAX];
    size_t plen = 0;
    parent[0] = '\0';
    const char *last = nullptr;
    size_t last_len = 0;
    const char *p = rel;
    const char *comp;
    size_t clen;
    while (next_component(&p, &comp, &clen) == 1) {
        if (last != nullptr && path_append(parent, &plen, last, last_len) != 0) {
            return -1;
        }
        last = comp;
        last_len = clen;
    }
    if (last == nullptr) {
        return -1;
    }
    char path[DP_PATH_MAX];
    if (resolve_in_dir(base, plen > 0 ? parent + 1 : "", path, sizeof path) != 0 || !kz7_is_dir(path)) {
        return -1;
    }
    size_t len = strlen(path);
    if (path_append(path, &len, last, last_len) != 0 || len >= size) {
        return -1;
    }
    memcpy(out, path, len + 1);
    return 0;
}

FILE *dp_fopen(const char *rel, const char *mode)
{
    if (rel == nullptr || mode == nullptr) {
        return nullptr;
    }
    char path[DP_PATH_MAX];
    if (!mode_writes(mode)) {
        for (int i = 0; i < g_root_count; i++) {
            if (g_roots[i].kind == DP_ROOT_FOLDER &&
                resolve_in_dir(g_roots[i].path, rel, path, sizeof path) == 0) {
                // A folder is never a stream (some systems would open it for reading).
                return kz7_is_dir(path) ? nullptr : fopen(path, mode);
            }
        }
        return nullptr;
    }
    // Files are written only under the first folder root: a disc copy in a
    // later root is the user's data and is never opened for writing.
    const dp_root *first = nullptr;
    for (int i = 0; i < g_root_count && first == nullptr; i++) {
        if (g_roots[i].kind == DP_ROOT_FOLDER) {
            first = &g_roots[i];
        }
    }
    if (first == nullptr) {
        return nullptr;
    }
    if (resolve_in_dir(first->path, rel, path, sizeof path) == 0) {
        return fopen(path, mode);
    }
    if (mode[0] != 'w' && mode[0] != 'a') {
        return nullptr;
    }
    return create_path_in_dir(first->path, rel, path, sizeof path) == 0 ? fopen(path, mode) : nullptr;
}

int dp_write_path(const char *rel, char *out, size_t size)
{
    if (rel == nullptr || out == nullptr || size == 0) {
        return -1;
    }
    const dp_root *first = nullptr;
    for (int i = 0; i < g_root_count && first == nullptr; i++) {
        if (g_roots[i].kind == DP_ROOT_FOLDER) {
            first = &g_roots[i];
        }
    }
    if (first == nullptr) {
        return -1;
    }
    char path[DP_PATH_MAX];
    if (resolve_in_dir(first->path, rel, path, sizeof path) != 0 &&
        create_path_in_dir(first->path, rel, path, sizeof path) != 0) {
        return -1;
    }
    if (strlen(path) >= size) {
        return -1;
    }
    memcpy(out, path, strlen(path) + 1);
    return 0;
}
