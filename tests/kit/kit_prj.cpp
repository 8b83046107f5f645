// kit_prj -- builds PRJ resource archives for tests from a description, with deliberate damage on request.
#include "kit_prj.h"

#include "kit_bytes.h"
#include "kit_fs.h"

#include <algorithm>

// Builds a PRJ archive in memory and can then damage chosen fields of it. kit_prj_build first
// works out where every block and record will lie, then writes header, type table, INDX and SYMB
// blocks and records in that same order. The places it hands out through layout are what
// kit_prj_damage uses to find its targets, so both must come from the same build. These sizes are
// shared by the placing, the writing and the damage; a changed layout must change them too.
static const size_t HEADER = 26;
static const size_t TYPE_ENTRY = 24;
static const size_t BLOCK_HEAD = 22;
static const size_t DATA_HEAD = 62;

// Sums the bytes from 12 on, wrapping at 32 bits. Magic, size and the checksum field itself are
// left out, so the sum can be taken after the record is written.
uint32_t kit_prj_checksum(const uint8_t *record, size_t size)
{
    uint32_t sum = 0;
    for (size_t i = 12; i < size; i++) {
        sum += record[i];
    }
    return sum;
}

static int indx_count_of(const kit_prj_type &t)
{
    if (t.indx_count >= 0) {
        return t.indx_count;
    }
    int n = 0;
    for (const kit_prj_record &r : t.records) {
        // The index is addressed by id, so it must reach the highest one: ids 0 and 5 need six
        // entries, four of them empty.
        n = std::max(n, r.id + 1);
    }
    return n;
}

static size_t symb_count_of(const kit_prj_type &t)
{
    size_t n = 0;
    for (const kit_prj_record &r : t.records) {
        n += r.named ? 1 : 0;
    }
    return n;
}

static void block_head(kit_bytes &out, const char *magic, size_t size, const std::string &tag, size_t n,
                       size_t second)
{
    // Writes the 22 bytes of BLOCK_HEAD. The stored size leaves out the magic and the size field,
    // and the entry count lands at offset 16, where the damage code changes it.
    out.str(magic).u32(static_cast<uint32_t>(size - 8)).zeros(4).fixed(tag, 4);
    out.u16(static_cast<uint32_t>(n)).u16(static_cast<uint32_t>(second)).zeros(2);
}

std::vector<uint8_t> kit_prj_build(const kit_prj_archive &archive, kit_prj_layout *layout)
{
    // Places come first because the type table and the index blocks hold offsets of data that
    // follows them. With one type and one named record, id 0, of 10 payload bytes, INDX lies at 50
    // (30 bytes), SYMB at 80 (40 bytes) and the record at 120 (72 bytes), 192 in all.
    kit_prj_layout places;
    places.types.resize(archive.types.size());

    // First pass: the places of every block and record.
    size_t at = HEADER + TYPE_ENTRY * archive.types.size();
    for (size_t i = 0; i < archive.types.size(); i++) {
        const kit_prj_type &t = archive.types[i];
        kit_prj_place &p = places.types[i];
        p.entry = HEADER + TYPE_ENTRY * i;
        // A FREE type gets a table entry but no INDX or SYMB block, and the writing loop below
        // must skip it in the same way.
        if (t.tag == "FREE") {
            continue;
        }
        p.indx = at;
        p.indx_size = BLOCK_HEAD + 8 * static_cast<size_t>(indx_count_of(t));
        at += p.indx_size;
        p.symb = at;
        p.symb_size = BLOCK_HEAD + 18 * symb_count_of(t);
        at += p.symb_size;
    }
    // Records lie behind the blocks of all types. The last writing loop must visit them in this
    // order, or the stored offsets point to the wrong records.
    for (size_t i = 0; i < archive.types.size(); i++) {
        for (const kit_prj_record &r : archive.types[i].records) {
            places.types[i].records.push_back(at);
            places.types[i].record_sizes.push_back(DATA_HEAD + r.payload.size());
            places.types[i].record_ids.push_back(r.id);
            at += DATA_HEAD + r.payload.size();
        }
    }

    kit_bytes out;
    out.str("PROJ").u32(static_cast<uint32_t>(at - 8)).zeros(4).str("DDIT").zeros(8);
    out.u16(static_cast<uint32_t>(archive.types.size()));
    for (size_t i = 0; i < archive.types.size(); i++) {
        const kit_prj_place &p = places.types[i];
        out.fixed(archive.types[i].tag, 4);
        if (archive.types[i].tag == "FREE") {
            // Offsets that lead nowhere: a free-space marker's are never followed.
            out.u32(0xFFFFFFF0u).u32(0xFFFFu).u32(0xFFFFFFF0u).u32(0xFFFFu).zeros(4);
        } else {
            out.u32(static_cast<uint32_t>(p.indx)).u32(static_cast<uint32_t>(p.indx_size));
            out.u32(static_cast<uint32_t>(p.symb)).u32(static_cast<uint32_t>(p.symb_size)).zeros(4);
        }
    }
    for (size_t i = 0; i < archive.types.size(); i++) {
        const kit_prj_type &t = archive.types[i];
        const kit_prj_place &p = places.types[i];
        if (t.tag == "FREE") {
            continue;
        }
        int n = indx_count_of(t);
        block_head(out, "INDX", p.indx_size, t.tag, static_cast<size_t>(n), 0);
        // Ids without a record keep offset 0 and size 0.
        std::vector<std::pair<uint32_t, uint32_t>> ids(static_cast<size_t>(n), {0, 0});
        for (size_t k = 0; k < t.records.size(); k++) {
            // With an overridden, smaller index count, records of higher ids are still written but
            // get no entry. When two records share an id, the later one takes it.
            if (t.records[k].id < n) {
                ids[t.records[k].id] = {static_cast<uint32_t>(p.records[k]),
                                        static_cast<uint32_t>(p.record_sizes[k])};
            }
        }
        for (const auto &e : ids) {
            out.u32(e.first).u32(e.second);
        }
        size_t names = symb_count_of(t);
        block_head(out, "SYMB", p.symb_size, t.tag, names,
                   t.symb_second >= 0 ? static_cast<size_t>(t.symb_second) : names);
        for (const kit_prj_record &r : t.records) {
            if (r.named) {
                out.fixed(r.name, 16).u16(r.id);
            }
        }
    }
    for (size_t i = 0; i < archive.types.size(); i++) {
        const kit_prj_type &t = archive.types[i];
        for (const kit_prj_record &r : t.records) {
            size_t start = out.size();
            size_t size = DATA_HEAD + r.payload.size();
            // The checksum starts as 0 and is filled in once the whole record is in the buffer.
            out.str("DATA").u32(static_cast<uint32_t>(size - 8)).u32(0).fixed(t.tag, 4);
            out.u32(r.info1).u32(r.info2).u16(r.id).zeros(4).fixed(r.name, 16).fixed(r.file_name, 16);
            out.bytes(r.payload);
            out.put_u32(start + 8, kit_prj_checksum(out.b.data() + start, size));
        }
    }
    if (layout != nullptr) {
        *layout = places;
    }
    return out.b;
}

bool kit_prj_write(const std::string &path, const kit_prj_archive &archive)
{
    return kit_write_file(path, kit_prj_build(archive));
}

static uint32_t get_u32(const std::vector<uint8_t> &b, size_t at)
{
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

static void set_u32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    }
}

static void set_u16(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// The place of a record's INDX entry.
static size_t indx_entry_of(const kit_prj_place &p, size_t rec)
{
    // The entry is found by the record's id, not by its position in the type; at() throws when
    // there is no such record.
    return p.indx + BLOCK_HEAD + 8 * static_cast<size_t>(p.record_ids.at(rec));
}

void kit_prj_damage(std::vector<uint8_t> &b, const kit_prj_layout &layout, kit_prj_damage_kind kind, int type,
                    int record, uint32_t value)
{
    // at() throws for a type outside the layout, a negative one included.
    const kit_prj_place &p = layout.types.at(static_cast<size_t>(type));
    size_t rec = static_cast<size_t>(record);
    switch (kind) {
    case KIT_PRJ_SIZE_FIELD_PLUS_ONE:
        set_u32(b, 4, get_u32(b, 4) + 1);
        break;
    case KIT_PRJ_TYPE_COUNT:
        set_u16(b, 24, value);
        break;
    case KIT_PRJ_INDX_COUNT_OVERFLOW:
        // Claims one entry more than the block has room for: a 46-byte block holds (46 - 22) / 8 =
        // 3, so 4 is stored. The block size stays as it was.
        set_u16(b, p.indx + 16, static_cast<uint32_t>((p.indx_size - BLOCK_HEAD) / 8 + 1));
        break;
    case KIT_PRJ_SYMB_COUNT_OVERFLOW:
        set_u16(b, p.symb + 16, static_cast<uint32_t>((p.symb_size - BLOCK_HEAD) / 18 + 1));
        break;
    case KIT_PRJ_BLOCK_TAG:
        // Flipping bit 0x20 changes the case of an ASCII letter, so the block's tag no longer
        // matches its type's: "BWD" becomes "bWD".
        b[p.indx + 12] ^= 0x20;
        break;
    case KIT_PRJ_INDX_SIZE:
        set_u32(b, indx_entry_of(p, rec) + 4, value);
        break;
    case KIT_PRJ_INDX_OFFSET:
        set_u32(b, indx_entry_of(p, rec), value);
        break;
    case KIT_PRJ_RECORD_MAGIC:
        b[p.records.at(rec) + 3] = 'X';
        break;
    case KIT_PRJ_RECORD_SIZE_FIELD:
        set_u32(b, p.records.at(rec) + 4, get_u32(b, p.records.at(rec) + 4) + 1);
        break;
    case KIT_PRJ_RECORD_TAG:
        // The checksum covers bytes from 12 on and is not taken again, so changing the tag, id or
        // payload also leaves a wrong sum. Magic and size lie before that range.
        b[p.records.at(rec) + 12] ^= 0x20;
        break;
    case KIT_PRJ_RECORD_ID:
        set_u16(b, p.records.at(rec) + 24, p.record_ids.at(rec) + 1u);
        break;
    case KIT_PRJ_PAYLOAD_BYTE:
        // Here value is an offset into the payload and must be less than its size, as it is not
        // checked.
        b[p.records.at(rec) + DATA_HEAD + value] ^= 0x01;
        break;
    }
}

kit_prj_record kit_prj_rec(uint16_t id, const std::string &name, const std::vector<uint8_t> &payload,
                           const std::string &ext)
{
    kit_prj_record r;
    r.id = id;
    r.name = name;
    // The file name is the record name with ext appended; the info words and the named flag keep
    // their defaults.
    r.file_name = name + ext;
    r.payload = payload;
    return r;
}
