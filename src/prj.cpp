// prj -- read-only access to PRJ resource archives: the directory at open, resources by type and id or name.
#include "prj.h"

#include "le.h"
#include "wincompat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define PRJ_SUM_SSE2 1
#endif
// Not on Windows: GCC there does not align the stack for 32-byte vectors it
// may spill.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#include <immintrin.h>
#define PRJ_SUM_AVX2 1
#endif

// One INDX entry: where the id's whole DATA record lies (offset 0: no record).
struct prj_indx {
    uint32_t offset;
    uint32_t size;
    // Set once the record has passed its checksum through this handle: the
    // archive is open read-only, so a later read of the same bytes skips the
    // sum (the head is still checked at every read).
    uint8_t verified;
};

// One SYMB entry.
struct prj_symb {
    char name[PRJ_NAME_MAX + 1];
    uint16_t id;
};

struct prj_type {
    char tag[PRJ_TAG_MAX + 1];
    size_t tag_len;
    prj_indx *ids; // indexed by id
    int id_count;
    prj_symb *names; // in file order
    int name_count;
};

struct prj_archive {
    FILE *f;
    uint64_t file_size; // at most INT32_MAX: archives of 2 GiB or more are refused
    prj_type *types;
    int type_count;
};

// Reads a BWD file the archive lacks; installed by the mission loader.
static prj_loose_reader g_prj_loose;

static int ascii_upper(int c)
{
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

// Copies a fixed-size field up to its first NUL, at most max characters.
static void copy_field(char *dst, const uint8_t *src, size_t max)
{
    size_t n = 0;
    while (n < max && src[n] != 0) {
        dst[n] = static_cast<char>(src[n]);
        n++;
    }
    dst[n] = '\0';
}

// Whether the tag bytes of a block or record head belong to a type: compared
// over the length of the type's tag, so a three-letter type such as "BWD"
// ignores the fourth byte. An empty tag matches nothing.
static int tag_matches(const prj_type *t, const uint8_t *bytes)
{
    return t->tag_len > 0 && memcmp(t->tag, bytes, t->tag_len) == 0;
}

#ifdef PRJ_SUM_AVX2
// The byte sums of the 32 bytes at p in four 64-bit lanes (vpsadbw against zero).
__attribute__((target("avx2"))) static inline __m256i sum32(const uint8_t *p)
{
    return _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), _mm256_setzero_si256());
}

// The sum of the first n / 128 x 128 bytes with AVX2 (the caller adds the
// rest), in lanes that never overflow. *done is the number of bytes summed.
__attribute__((target("avx2"))) static uint32_t byte_sum_avx2(const uint8_t *p, size_t n, size_t *done)
{
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    size_t i = 0;
    for (; i + 128 <= n; i += 128) {
        a0 = _mm256_add_epi64(a0, sum32(p + i));
        a1 = _mm256_add_epi64(a1, sum32(p + i + 32));
        a2 = _mm256_add_epi64(a2, sum32(p + i + 64));
        a3 = _mm256_add_epi64(a3, sum32(p + i + 96));
    }
    __m256i t = _mm256_add_epi64(_mm256_add_epi64(a0, a1), _mm256_add_epi64(a2, a3));
    uint64_t lanes[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(lanes), t);
    *done = i;
    return static_cast<uint32_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
}

// Whether the processor runs AVX2 (asked once).
static bool has_avx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

#ifdef PRJ_SUM_SSE2
// The byte sums of the 16 bytes at p in two 64-bit lanes (psadbw against zero).
static inline __m128i sum16(const uint8_t *p)
{
    return _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
}
#endif

// The sum of n bytes modulo 2^32. With AVX2 (when the processor has it) or
// SSE2, a step of 128 or 64 bytes sums byte lanes against zero into 64-bit
// lanes, which never overflow before the fold. Otherwise eight bytes at a
// time: pairs of bytes are added into four 16-bit lanes, which hold at most
// 128 steps of 510 each before they are folded into the total. The bytes
// left over are added one by one, so every way gives the same sum for any
// length and alignment.
static uint32_t byte_sum(const uint8_t *p, size_t n)
{
    uint32_t sum = 0;
#ifdef PRJ_SUM_AVX2
    if (n >= 128 && has_avx2()) {
        size_t done = 0;
        sum = byte_sum_avx2(p, n, &done);
        p += done;
        n -= done;
    }
#endif
#ifdef PRJ_SUM_SSE2
    __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
    while (n >= 64) {
        a0 = _mm_add_epi64(a0, sum16(p));
        a1 = _mm_add_epi64(a1, sum16(p + 16));
        a2 = _mm_add_epi64(a2, sum16(p + 32));
        a3 = _mm_add_epi64(a3, sum16(p + 48));
        p += 64;
        n -= 64;
    }
    __m128i t = _mm_add_epi64(_mm_add_epi64(a0, a1), _mm_add_epi64(a2, a3));
    uint64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), t);
    sum += static_cast<uint32_t>(lanes[0] + lanes[1]);
#else
    const uint64_t lanes = 0x00FF00FF00FF00FFull;
    while (n >= 8) {
        size_t steps = n / 8 < 128 ? n / 8 : 128;
        uint64_t acc = 0;
        for (size_t i = 0; i < steps; i++) {
            uint64_t w;
            memcpy(&w, p, 8);
            acc += (w & lanes) + ((w >> 8) & lanes);
            p += 8;
        }
        n -= steps * 8;
        acc = (acc & 0x0000FFFF0000FFFFull) + ((acc >> 16) & 0x0000FFFF0000FFFFull);
        sum += static_cast<uint32_t>(acc) + static_cast<uint32_t>(acc >> 32);
    }
#endif
    while (n > 0) {
        sum += *p++;
        n--;
    }
    return sum;
}

// Reads len bytes at offset: PRJ_EMALFORMED when they lie beyond the file's
// end, PRJ_EIO when the seek fails or they do not arrive.
static int read_at(prj_archive *a, uint64_t offset, void *buf, uint64_t len)
{
    if (offset > a->file_size || len > a->file_size - offset) {
        return PRJ_EMALFORMED;
    }
    if (fseek(a->f, static_cast<long>(offset), SEEK_SET) != 0) {
        return PRJ_EIO;
    }
    if (fread(buf, 1, static_cast<size_t>(len), a->f) != len) {
        return PRJ_EIO;
    }
    return PRJ_OK;
}

// Reads an INDX or SYMB block into a new buffer and checks its head; the
// block's place is checked against the file before anything is allocated.
static int read_block(prj_archive *a, const prj_type *t, const char *magic, uint32_t offset, uint32_t size,
                      uint8_t **out)
{
    *out = nullptr;
    if (size < PRJ_BLOCK_HEAD_SIZE) {
        return PRJ_EMALFORMED;
    }
    if (offset > a->file_size || size > a->file_size - offset) {
        return PRJ_EMALFORMED;
    }
    uint8_t *b = static_cast<uint8_t *>(malloc(size));
    if (b == nullptr) {
        return PRJ_ENOMEM;
    }
    int rc = read_at(a, offset, b, size);
    if (rc == PRJ_OK && (memcmp(b, magic, 4) != 0 || static_cast<uint64_t>(le_u32(b + 4)) + 8 != size ||
                         !tag_matches(t, b + 12))) {
        rc = PRJ_EMALFORMED;
    }
    if (rc != PRJ_OK) {
        free(b);
        return rc;
    }
    *out = b;
    return PRJ_OK;
}

static int load_indx(prj_archive *a, prj_type *t, uint32_t offset, uint32_t size)
{
    uint8_t *b;
    int rc = read_block(a, t, "INDX", offset, size, &b);
    if (rc != PRJ_OK) {
        return rc;
    }
    uint32_t n = le_u16(b + 16);
    if (size < PRJ_BLOCK_HEAD_SIZE + static_cast<uint64_t>(PRJ_INDX_ENTRY_SIZE) * n) {
        free(b);
        return PRJ_EMALFORMED;
    }
    if (n > 0) {
        t->ids = static_cast<prj_indx *>(malloc(n * sizeof(prj_indx)));
        if (t->ids == nullptr) {
            free(b);
            return PRJ_ENOMEM;
        }
        for (uint32_t i = 0; i < n; i++) {
            const uint8_t *e = b + PRJ_BLOCK_HEAD_SIZE + i * PRJ_INDX_ENTRY_SIZE;
            t->ids[i].offset = le_u32(e);
            t->ids[i].size = le_u32(e + 4);
            t->ids[i].verified = 0;
        }
    }
    t->id_count = static_cast<int>(n);
    free(b);
    return PRJ_OK;
}

static int load_symb(prj_archive *a, prj_type *t, uint32_t offset, uint32_t size)
{
    uint8_t *b;
    int rc = read_block(a, t, "SYMB", offset, size, &b);
    if (rc != PRJ_OK) {
        return rc;
    }
    uint32_t n = le_u16(b + 16);
    uint32_t second = le_u16(b + 18);
    if (size < PRJ_BLOCK_HEAD_SIZE + static_cast<uint64_t>(PRJ_SYMB_ENTRY_SIZE) * n) {
        free(b);
        return PRJ_EMALFORMED;
    }
    uint32_t taken = second < n ? second : n;
    if (taken > 0) {
        t->names = static_cast<prj_symb *>(malloc(taken * sizeof(prj_symb)));
        if (t->names == nullptr) {
            free(b);
            return PRJ_ENOMEM;
        }
        for (uint32_t i = 0; i < taken; i++) {
            const uint8_t *e = b + PRJ_BLOCK_HEAD_SIZE + i * PRJ_SYMB_ENTRY_SIZE;
            copy_field(t->names[i].name, e, PRJ_NAME_MAX);
            t->names[i].id = le_u16(e + 16);
        }
    }
    t->name_count = static_cast<int>(taken);
    free(b);
    return PRJ_OK;
}

static void set_error(char *errbuf, size_t errlen, const char *text)
{
    if (errbuf != nullptr && errlen > 0) {
        snprintf(errbuf, errlen, "%s", text);
    }
}

// Opens the archive, or returns the message of the first failing check.
static const char *open_archive(prj_archive *a, const char *path, char *msg, size_t msglen)
{
    // Only a regular file is an archive: a folder would open for reading on
    // some systems and then fail at the seek.
    kz7_file_status st;
    if (kz7_stat(path, &st) != 0 || !st.is_file) {
        return "cannot open archive";
    }
    a->f = fopen(path, "rb");
    if (a->f == nullptr) {
        return "cannot open archive";
    }
    // Every read is one seek and one read of a whole block, head or payload,
    // straight into its buffer: the stream's own buffer would only add a
    // system call and a copy to each.
    setvbuf(a->f, nullptr, _IONBF, 0);
    if (fseek(a->f, 0, SEEK_END) != 0) {
        return "seek failed";
    }
    long end = ftell(a->f);
    if (end < 0 || end > 0x7FFFFFFFL) {
        return "seek failed";
    }
    a->file_size = static_cast<uint64_t>(end);

    uint8_t head[PRJ_HEADER_SIZE];
    if (read_at(a, 0, head, sizeof head) != PRJ_OK) {
        return "file too short";
    }
    if (memcmp(head, "PROJ", 4) != 0) {
        return "not a PROJ archive";
    }
    if (static_cast<uint32_t>(le_u32(head + 4) + 8u) != a->file_size) {
        return "size field does not match file size";
    }
    if (memcmp(head + 12, "DDIT", 4) != 0) {
        return "missing DDIT directory";
    }
    int count = le_u16(head + 24);
    if (count < 1 || count > PRJ_MAX_TYPES) {
        return "implausible type count";
    }
    size_t table_size = static_cast<size_t>(count) * PRJ_TYPE_ENTRY_SIZE;
    uint8_t *table = static_cast<uint8_t *>(malloc(table_size));
    if (table == nullptr) {
        return "out of memory";
    }
    if (read_at(a, PRJ_HEADER_SIZE, table, table_size) != PRJ_OK) {
        free(table);
        return "truncated type table";
    }
    a->types = static_cast<prj_type *>(calloc(static_cast<size_t>(count), sizeof(prj_type)));
    if (a->types == nullptr) {
        free(table);
        return "out of memory";
    }
    a->type_count = count;
    for (int i = 0; i < count; i++) {
        const uint8_t *e = table + static_cast<size_t>(i) * PRJ_TYPE_ENTRY_SIZE;
        prj_type *t = &a->types[i];
        copy_field(t->tag, e, PRJ_TAG_MAX);
        t->tag_len = strlen(t->tag);
        // A free-space marker has no blocks; its offsets are never followed.
        if (strcmp(t->tag, "FREE") == 0) {
            continue;
        }
        int rc = load_indx(a, t, le_u32(e + 4), le_u32(e + 8));
        if (rc == PRJ_OK) {
            rc = load_symb(a, t, le_u32(e + 12), le_u32(e + 16));
        }
        if (rc != PRJ_OK) {
            snprintf(msg, msglen, "type %d (%.4s): %s", i, reinterpret_cast<const char *>(e),
                     prj_strerror(rc));
            free(table);
            return msg;
        }
    }
    free(table);
    return nullptr;
}

prj_archive *prj_open(const char *path, char *errbuf, size_t errlen)
{
    prj_archive *a = static_cast<prj_archive *>(calloc(1, sizeof(prj_archive)));
    if (a == nullptr) {
        set_error(errbuf, errlen, "out of memory");
        return nullptr;
    }
    if (path == nullptr) {
        free(a);
        set_error(errbuf, errlen, "cannot open archive");
        return nullptr;
    }
    char msg[PRJ_ERRLEN];
    const char *err = open_archive(a, path, msg, sizeof msg);
    if (err != nullptr) {
        set_error(errbuf, errlen, err);
        prj_close(a);
        return nullptr;
    }
    return a;
}

void prj_close(prj_archive *archive)
{
    if (archive == nullptr) {
        return;
    }
    for (int i = 0; i < archive->type_count; i++) {
        free(archive->types[i].ids);
        free(archive->types[i].names);
    }
    free(archive->types);
    if (archive->f != nullptr) {
        fclose(archive->f);
    }
    free(archive);
}

int prj_type_count(const prj_archive *archive)
{
    return archive != nullptr ? archive->type_count : 0;
}

static const prj_type *type_at(const prj_archive *archive, int index)
{
    if (archive == nullptr || index < 0 || index >= archive->type_count) {
        return nullptr;
    }
    return &archive->types[index];
}

const char *prj_type_tag(const prj_archive *archive, int index)
{
    const prj_type *t = type_at(archive, index);
    return t != nullptr ? t->tag : nullptr;
}

int prj_find_type(const prj_archive *archive, const char *tag)
{
    if (archive == nullptr || tag == nullptr || tag[0] == '\0') {
        return -1;
    }
    for (int i = 0; i < archive->type_count; i++) {
        if (archive->types[i].tag_len > 0 && kz7_stricmp(archive->types[i].tag, tag) == 0) {
            return i;
        }
    }
    return -1;
}

int prj_symbol_count(const prj_archive *archive, int type)
{
    const prj_type *t = type_at(archive, type);
    return t != nullptr ? t->name_count : 0;
}

const char *prj_symbol_name(const prj_archive *archive, int type, int n)
{
    const prj_type *t = type_at(archive, type);
    if (t == nullptr || n < 0 || n >= t->name_count) {
        return nullptr;
    }
    return t->names[n].name;
}

int prj_symbol_id(const prj_archive *archive, int type, int n)
{
    const prj_type *t = type_at(archive, type);
    if (t == nullptr || n < 0 || n >= t->name_count) {
        return -1;
    }
    return t->names[n].id;
}

int prj_find_id(const prj_archive *archive, int type, const char *name)
{
    const prj_type *t = type_at(archive, type);
    if (t == nullptr || name == nullptr) {
        return -1;
    }
    for (int i = 0; i < t->name_count; i++) {
        if (kz7_stricmp(t->names[i].name, name) == 0) {
            return t->names[i].id;
        }
    }
    return -1;
}

static const prj_indx *indx_at(const prj_archive *archive, int type, int id)
{
    const prj_type *t = type_at(archive, type);
    // Id 0 is never readable.
    if (t == nullptr || id <= 0 || id >= t->id_count || t->ids[id].offset == 0) {
        return nullptr;
    }
    return &t->ids[id];
}

uint32_t prj_record_size(const prj_archive *archive, int type, int id)
{
    const prj_indx *e = indx_at(archive, type, id);
    return e != nullptr ? e->size : 0;
}

int prj_read(prj_archive *archive, int type, int id, prj_record *record)
{
    if (record == nullptr) {
        return PRJ_ENOTFOUND;
    }
    memset(record, 0, sizeof *record);
    const prj_indx *found = indx_at(archive, type, id);
    if (found == nullptr) {
        return PRJ_ENOTFOUND;
    }
    prj_indx *e = &archive->types[type].ids[id];
    const prj_type *t = &archive->types[type];
    uint32_t size = e->size;
    if (size < PRJ_DATA_HEAD_SIZE) {
        return PRJ_EMALFORMED;
    }
    // Only what the file can hold is allocated.
    if (e->offset > archive->file_size || size > archive->file_size - e->offset) {
        return PRJ_EMALFORMED;
    }
    // The head is read on its own and the payload straight into its buffer,
    // which is handed out as it is.
    uint8_t head[PRJ_DATA_HEAD_SIZE];
    int rc = read_at(archive, e->offset, head, PRJ_DATA_HEAD_SIZE);
    if (rc == PRJ_OK &&
        (memcmp(head, "DATA", 4) != 0 || static_cast<uint64_t>(le_u32(head + 4)) + 8 != size ||
         !tag_matches(t, head + 12) || le_u16(head + 24) != id)) {
        rc = PRJ_EMALFORMED;
    }
    if (rc != PRJ_OK) {
        return rc;
    }
    size_t n = size - PRJ_DATA_HEAD_SIZE;
    uint8_t *buf = static_cast<uint8_t *>(malloc(n > 0 ? n : 1));
    if (buf == nullptr) {
        return PRJ_ENOMEM;
    }
    rc = read_at(archive, e->offset + PRJ_DATA_HEAD_SIZE, buf, n);
    if (rc != PRJ_OK) {
        free(buf);
        return rc;
    }
    // The checksum covers the head from the type tag on and the payload. A
    // record that failed it is summed again at its next read.
    record->checksum = le_u32(head + 8);
    if (!e->verified) {
        uint32_t sum = byte_sum(head + 12, PRJ_DATA_HEAD_SIZE - 12) + byte_sum(buf, n);
        if (sum != record->checksum) {
            free(buf);
            return PRJ_ECHECKSUM;
        }
        e->verified = 1;
    }
    copy_field(record->type, head + 12, PRJ_TAG_MAX);
    record->id = static_cast<uint16_t>(id);
    record->info1 = le_u32(head + 16);
    record->info2 = le_u32(head + 20);
    copy_field(record->name, head + 30, PRJ_NAME_MAX);
    copy_field(record->file_name, head + 46, PRJ_NAME_MAX);
    record->data = buf;
    record->size = n;
    return PRJ_OK;
}

void prj_set_loose_reader(prj_loose_reader reader)
{
    g_prj_loose = reader;
}

int prj_read_named(prj_archive *archive, const char *tag, const char *name, prj_record *record)
{
    if (record == nullptr) {
        return PRJ_ENOTFOUND;
    }
    int type = prj_find_type(archive, tag);
    if (type < 0) {
        memset(record, 0, sizeof *record);
        return PRJ_ENOTFOUND;
    }
    int id = prj_find_id(archive, type, name);
    if (id >= 0) {
        return prj_read(archive, type, id, record);
    }
    memset(record, 0, sizeof *record);
    // Only a BWD file of a valid record name may come from the data roots.
    if (g_prj_loose == nullptr || kz7_stricmp(tag, "BWD") != 0 || name == nullptr ||
        strlen(name) > PRJ_NAME_MAX) {
        return PRJ_ENOTFOUND;
    }
    char file_name[PRJ_NAME_MAX + 5];
    snprintf(file_name, sizeof file_name, "%s.BWD", name);
    uint8_t *data = nullptr;
    size_t size = 0;
    if (g_prj_loose(file_name, &data, &size) != 0) {
        free(data);
        return PRJ_ENOTFOUND;
    }
    strcpy(record->type, "BWD");
    record->id = PRJ_LOOSE_ID;
    size_t i = 0;
    for (; name[i] != '\0'; i++) {
        record->name[i] = static_cast<char>(ascii_upper(static_cast<unsigned char>(name[i])));
    }
    record->name[i] = '\0';
    snprintf(record->file_name, sizeof record->file_name, "%.16s", file_name);
    record->data = data;
    record->size = size;
    return PRJ_OK;
}

void prj_record_free(prj_record *record)
{
    if (record == nullptr) {
        return;
    }
    free(record->data);
    record->data = nullptr;
    record->size = 0;
}

const char *prj_strerror(int code)
{
    switch (code) {
    case PRJ_OK:
        return "ok";
    case PRJ_EIO:
        return "I/O error";
    case PRJ_EMALFORMED:
        return "malformed archive data";
    case PRJ_ENOTFOUND:
        return "resource not found";
    case PRJ_ECHECKSUM:
        return "checksum mismatch";
    case PRJ_ENOMEM:
        return "out of memory";
    default:
        return "unknown error";
    }
}

void prj_decode_text(uint8_t *data, size_t len)
{
    if (data == nullptr) {
        return;
    }
    for (size_t i = 0; i < len; i++) {
        data[i] = static_cast<uint8_t>(-data[i]);
    }
}
