// kit_unit -- builds unit models for tests as records of a PRJ archive description.
#include "kit_unit.h"

#include <cctype>

#include "kit_anim.h"
#include "kit_bwd.h"
#include "kit_mek.h"
#include "kit_wtb.h"

// Turns the description of a unit model into records of an archive held in memory. kit_unit_add
// stores the POLY records first, since kit_unit_bwd needs their ids for the OBJ chunks, and then
// the MGEO and BWD records. New records enter through kit_prj_put, which keeps a record already
// present under the same name, so names decide what units share. kit_unit_add_standard adds the
// walk animation, the loadout and the list entry on top. Record names compare without regard to
// case, tags exactly.
static bool same_nocase(const std::string &a, const std::string &b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); i++) {
        // tolower is defined only for unsigned char values and EOF, so a plain char that may be
        // negative is cast first.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

kit_bytes kit_obj_payload(const kit_obj &o)
{
    kit_bytes b;
    b.u16(o.index).i16(o.parent).i16(o.kind);
    for (int i = 0; i < 3; i++) {
        b.i32(o.scale[i]);
    }
    for (int i = 0; i < 3; i++) {
        b.i32(o.angle[i]);
    }
    for (int i = 0; i < 3; i++) {
        b.i32(o.pos[i]);
    }
    // The zero words fill offsets 46 and 50, which puts poly at 48 and makes the payload 52 bytes.
    b.u16(o.flags).u16(o.type).u16(0).u16(o.poly).u16(0);
    return b;
}

kit_obj kit_obj_at(int index, int parent, int32_t x, int32_t y, int32_t z, uint16_t poly)
{
    kit_obj o;
    o.index = static_cast<uint16_t>(index);
    o.parent = static_cast<int16_t>(parent);
    o.pos[0] = x;
    o.pos[1] = y;
    o.pos[2] = z;
    o.poly = poly;
    return o;
}

// Creates the type when the tag is new. The reference points into archive.types, so adding another
// type can leave it dangling; fetch it again after such a call.
static kit_prj_type &type_of(kit_prj_archive &archive, const std::string &tag)
{
    for (kit_prj_type &t : archive.types) {
        if (t.tag == tag) {
            return t;
        }
    }
    archive.types.push_back(kit_prj_type{});
    archive.types.back().tag = tag;
    return archive.types.back();
}

uint16_t kit_prj_find(const kit_prj_archive &archive, const std::string &tag, const std::string &name)
{
    for (const kit_prj_type &t : archive.types) {
        if (t.tag != tag) {
            continue;
        }
        for (const kit_prj_record &r : t.records) {
            if (same_nocase(r.name, name)) {
                return r.id;
            }
        }
    }
    // 0 can mean "none" because kit_prj_put numbers the records of a new type from 1.
    return 0;
}

uint16_t kit_prj_put(kit_prj_archive &archive, const std::string &tag, const std::string &name,
                     const std::vector<uint8_t> &payload, uint16_t id)
{
    kit_prj_type &t = type_of(archive, tag);
    // Without a given id the record gets one more than the highest id of its type, so gaps are not
    // filled: after ids 1 and 7 comes 8.
    uint16_t next = 1;
    for (const kit_prj_record &r : t.records) {
        if (same_nocase(r.name, name)) {
            // The new payload and the requested id are both dropped here. Units whose objects name
            // the same POLY therefore share the geometry that was added first.
            return r.id;
        }
        if (r.id >= next) {
            next = static_cast<uint16_t>(r.id + 1);
        }
    }
    kit_prj_record rec;
    rec.id = id != 0 ? id : next;
    rec.name = name;
    rec.file_name = name;
    rec.payload = payload;
    t.records.push_back(rec);
    return rec.id;
}

std::vector<uint8_t> kit_unit_bwd(const kit_unit &unit, const std::vector<std::vector<uint16_t>> &poly_ids)
{
    kit_bwd f;
    // A value of 0 or more is written as it stands, even when it disagrees with the objects, and
    // -1 becomes the size of level 0, or 0 without levels.
    if (unit.dtbl != -2) {
        int d =
            unit.dtbl >= 0 ? unit.dtbl : (unit.levels.empty() ? 0 : static_cast<int>(unit.levels[0].size()));
        kit_bytes t;
        t.u32(0).u16(static_cast<uint32_t>(d)).zeros(14);
        f.chunk("DTBL", t);
    }
    for (size_t l = 0; l < unit.levels.size(); l++) {
        for (size_t i = 0; i < unit.levels[l].size(); i++) {
            const kit_unit_object &uo = unit.levels[l][i];
            kit_obj o;
            o.index = static_cast<uint16_t>(uo.index);
            o.parent = static_cast<int16_t>(uo.parent);
            o.pos[0] = uo.x;
            o.pos[1] = uo.y;
            o.pos[2] = uo.z;
            // Objects that poly_ids does not cover get POLY id 0, so the lists may be shorter than
            // the levels, or empty.
            o.poly = l < poly_ids.size() && i < poly_ids[l].size() ? poly_ids[l][i] : 0;
            f.chunk("OBJ", kit_obj_payload(o));
        }
    }
    if (unit.eye >= 0) {
        f.chunk("EYEO", kit_bytes().i16(unit.eye));
    }
    for (const auto &m : unit.mounts) {
        f.chunk("POFO", kit_bytes().i16(m.first).i16(m.second));
    }
    for (const auto &l : unit.locations) {
        f.chunk("OBJL", kit_bytes().i16(l.first).i16(l.second));
    }
    for (int t : unit.things) {
        f.chunk("THNG", kit_bytes().i16(t));
    }
    if (unit.anim_id >= 0) {
        f.chunk("ANIM", kit_bytes().u16(static_cast<uint32_t>(unit.anim_id)).u16(0));
    }
    for (const std::string &b : unit.bindings) {
        f.chunk("TSK", kit_bwd_tsk(0, 0, b));
    }
    for (int16_t g : unit.gp) {
        f.chunk("GP", kit_bytes().i16(0).i16(g));
    }
    return f.file();
}

uint16_t kit_unit_add(kit_prj_archive &archive, const kit_unit &unit)
{
    // ids takes the shape of unit.levels: ids[l][i] is the POLY id of object i in level l, as
    // kit_unit_bwd looks it up.
    std::vector<std::vector<uint16_t>> ids;
    for (const auto &level : unit.levels) {
        ids.emplace_back();
        for (const kit_unit_object &o : level) {
            std::vector<uint8_t> poly;
            const kit_wtb_layout layout = unit.layout ? KIT_WTB_QUORVANE : KIT_WTB_DOS;
            if (!same_nocase(o.poly, "DUMMY")) {
                kit_wtb_object box = kit_wtb_box(o.poly, o.half);
                for (kit_wtb_face &f : box.faces) {
                    f.attr = unit.face_attr >= 0 ? static_cast<uint16_t>(unit.face_attr) : f.attr;
                }
                poly = kit_wtb({box}, layout);
            } else {
                // A DUMMY still gets a POLY record, a small triangle, so its OBJ chunk names a
                // real id.
                poly = kit_wtb({kit_wtb_triangle(o.poly, 10)}, layout);
            }
            ids.back().push_back(kit_prj_put(archive, "POLY", o.poly, poly));
        }
    }
    if (unit.mgeo) {
        kit_bytes g;
        // The 16 zero bytes after lift put turn at offset 20 and a radius, if there is one, at 24.
        g.i32(unit.lift).zeros(16).i32(unit.turn);
        if (unit.radius >= 0) {
            g.i32(unit.radius);
        }
        kit_prj_put(archive, "MGEO", unit.name, g.b);
    }
    return kit_prj_put(archive, "BWD", unit.name, kit_unit_bwd(unit, ids));
}

kit_unit kit_unit_standard(const std::string &name)
{
    kit_unit u;
    u.name = name;
    struct {
        int index, parent, x, y, z;
        const char *poly;
    } objs[] = {
        {0, -1, 0, 600, 0, "KPELVIS"}, {1, 0, 0, 250, 0, "KTORSO_HEAD"}, {2, 1, 0, 150, 50, "KCOCKPIT"},
        {3, 1, -200, 0, 0, "KRARM"},   {4, 1, 200, 0, 0, "KLARM"},       {5, 0, -100, -300, 0, "KRLEG"},
        {6, 0, 100, -300, 0, "KLLEG"}, {7, 2, 0, 50, 30, "DUMMY"},
    };
    for (int level = 0; level < 3; level++) {
        u.levels.emplace_back();
        for (const auto &o : objs) {
            // Only level 0 has the eye object, so the levels hold 8, 7 and 7 objects and the
            // default DTBL value comes out as 8.
            if (level > 0 && o.index == 7) {
                continue;
            }
            kit_unit_object uo;
            uo.index = o.index;
            uo.parent = o.parent;
            uo.x = o.x;
            uo.y = o.y;
            uo.z = o.z;
            uo.poly = o.poly;
            if (level > 0 && uo.poly != "DUMMY") {
                // The level number keeps the names distinct (KPELVIS, KPELVIS1, KPELVIS2). With
                // equal names kit_prj_put would return the level 0 box for the smaller ones too.
                uo.poly += std::to_string(level);
            }
            uo.half = 50 - 10 * level;
            u.levels.back().push_back(uo);
        }
    }
    u.eye = 7;
    u.mounts = {{3, 4}, {4, 5}, {5, 6}, {6, 7}};
    u.locations = {{1, 3}, {2, 1}, {3, 5}, {4, 6}, {5, 7}, {6, 8}};
    u.things = {1, 0};
    u.anim_id = KIT_UNIT_ANIM_ID;
    u.bindings = {"0;70,0,2", "5;70,0,0", "6;70,0,1"};
    u.mgeo = true;
    u.lift = 40;
    u.gp = {3};
    return u;
}

// Four frames, sequence 0 from frame 0, footfalls on frames 1 and 3, with the
// three channels' deltas.
static std::vector<uint8_t> walk_anim(const std::vector<int32_t> &rx0, const std::vector<int32_t> &rx1,
                                      const std::vector<int32_t> &z)
{
    kit_anim a;
    a.frames = 4;
    a.channels = {{0, 3, rx0}, {1, 3, rx1}, {2, 2, z}};
    kit_anim_frame f0;
    f0.flags = 0x1;
    kit_anim_frame step;
    step.flags = 0x800;
    a.frame_records = {f0, step, kit_anim_frame{}, step};
    return kit_anim_build(a);
}

std::vector<uint8_t> kit_unit_walk_anim()
{
    // The angles are 16.16 degrees. Added up frame by frame, the first channel stands at 10, 0,
    // -10, 0 and the last at -50, 0, -50, 0, so each cycle ends where it began. The minus stays
    // outside the shift so that no negative number is shifted.
    return walk_anim({10 << 16, -(10 << 16), -(10 << 16), 10 << 16},
                     {-(10 << 16), 10 << 16, 10 << 16, -(10 << 16)}, {-50, 50, -50, 50});
}

bool kit_unit_set_walk(kit_prj_archive &archive, const std::vector<uint8_t> &anim)
{
    // type_of adds an empty ANIM type when the archive has none, so the archive can change even
    // when the result is false.
    for (kit_prj_record &r : type_of(archive, "ANIM").records) {
        if (same_nocase(r.name, "KWALK")) {
            r.payload = anim;
            return true;
        }
    }
    return false;
}

uint16_t kit_unit_add_standard(kit_prj_archive &archive, const std::string &name, const std::string &code)
{
    return kit_unit_add_standard(archive, kit_unit_standard(name), code);
}

uint16_t kit_unit_add_standard(kit_prj_archive &archive, const kit_unit &unit, const std::string &code)
{
    const std::string &name = unit.name;
    uint16_t id = kit_unit_add(archive, unit);
    // The fixed id has to match the unit's ANIM chunk, which holds the same constant in the
    // standard unit. A second unit finds KWALK present and shares it.
    kit_prj_put(archive, "ANIM", "KWALK", kit_unit_walk_anim(), KIT_UNIT_ANIM_ID);

    std::string upper;
    for (char c : code + "00STD") {
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    kit_mek_design d;
    d.name = upper;
    kit_prj_put(archive, "MEK", upper, kit_mek(d));

    std::string lower;
    for (char c : name) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    kit_prj_type &mtab = type_of(archive, "MTAB");
    kit_prj_record *list = nullptr;
    for (kit_prj_record &r : mtab.records) {
        if (r.name == "MECH") {
            list = &r;
        }
    }
    if (!list) {
        kit_prj_put(archive, "MTAB", "MECH", kit_bytes().str("kz").u8(0).str("kother").u8(0).b);
        // Adding the record may have moved the others in memory, so the pointer is taken afresh;
        // the new record is the last one.
        list = &type_of(archive, "MTAB").records.back();
    }
    // Each call appends one more pair of zero-terminated strings, the code as given and the name
    // in lower case. With the default names a new list becomes kz, kother, ka, kunit.
    kit_bytes add;
    add.str(code).u8(0).str(lower).u8(0);
    list->payload.insert(list->payload.end(), add.b.begin(), add.b.end());
    return id;
}
