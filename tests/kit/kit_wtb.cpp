// kit_wtb -- writes WTB model files (DOS and high-colour layouts) for tests.
#include "kit_wtb.h"

#include <cstring>

// Writes model files as bytes and builds simple shapes to put in them. The triangle, box and grid
// builders only fill a kit_wtb_object; kit_wtb then joins the blocks that kit_wtb_append writes
// for each object, in order. The layout matters only while writing, so one object can be written
// either way. Doubles go out as two 32-bit halves, the low one first.
static void put_f64(kit_bytes &out, double d)
{
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    out.u32(static_cast<uint32_t>(bits)).u32(static_cast<uint32_t>(bits >> 32));
}

void kit_wtb_append(kit_bytes &out, const kit_wtb_object &o, kit_wtb_layout layout)
{
    out.str("WTBO").u32(0);
    // Names are cut at 16 bytes and shorter ones padded with zeros, which negation leaves at zero.
    // In the DOS layout 'K' (0x4B) is stored as 0xB5.
    for (size_t i = 0; i < 16; i++) {
        uint8_t c = i < o.name.size() ? static_cast<uint8_t>(o.name[i]) : 0;
        // The DOS layout stores each name byte as its two's-complement negation.
        out.u8(layout == KIT_WTB_DOS ? static_cast<uint8_t>(-c) : c);
    }
    // A count of 0 or more replaces only the number in the header; the lists below are still
    // written whole, so a test can make the two disagree.
    out.u16(o.nvertices >= 0 ? static_cast<uint32_t>(o.nvertices) : static_cast<uint32_t>(o.vertices.size()));
    out.u16(o.nfaces >= 0 ? static_cast<uint32_t>(o.nfaces) : static_cast<uint32_t>(o.faces.size()));
    out.u16(o.flags).u16(0);
    for (const kit_wtb_vertex &v : o.vertices) {
        out.i32(v.x).i32(v.y).i32(v.z);
        if (layout == KIT_WTB_QUORVANE) {
            put_f64(out, v.nx);
            put_f64(out, v.ny);
            put_f64(out, v.nz);
        }
        out.u16(v.u).u16(v.v);
    }
    for (const kit_wtb_face &f : o.faces) {
        uint32_t n = f.count >= 0 ? static_cast<uint32_t>(f.count) : static_cast<uint32_t>(f.index.size());
        if (layout == KIT_WTB_DOS) {
            out.u16(f.attr).u16(n);
        } else {
            out.u16(f.attr).u16(f.attr2).u16(f.attr3);
            put_f64(out, f.nx);
            put_f64(out, f.ny);
            put_f64(out, f.nz);
            out.u16(n);
        }
        // The slot count follows the stated count, not the index list. A face with count 5 and
        // three indices gets seven slots, the last four zero; indices beyond the slots are
        // dropped.
        size_t room = n <= 4 ? 4 : 7;
        for (size_t i = 0; i < room; i++) {
            out.u16(i < f.index.size() ? f.index[i] : 0);
        }
    }
}

std::vector<uint8_t> kit_wtb(const std::vector<kit_wtb_object> &objects, kit_wtb_layout layout)
{
    kit_bytes out;
    for (const kit_wtb_object &o : objects) {
        kit_wtb_append(out, o, layout);
    }
    return out.b;
}

kit_wtb_object kit_wtb_triangle(const std::string &name, int32_t size)
{
    kit_wtb_object o;
    o.name = name;
    o.vertices = {{0, 0, 0, 0, 0, 0, 1, 0}, {size, 0, 0, 32, 0, 0, 1, 0}, {0, 0, size, 0, 32, 0, 1, 0}};
    kit_wtb_face f;
    f.index = {0, 1, 2};
    f.ny = 1;
    o.faces = {f};
    return o;
}

kit_wtb_object kit_wtb_box(const std::string &name, int32_t half)
{
    kit_wtb_object o;
    o.name = name;
    for (int i = 0; i < 8; i++) {
        kit_wtb_vertex v;
        // Bits 0, 1 and 2 of the corner number choose the x, y and z side, so corner 5 is (half,
        // -half, half). The SIDES table relies on this numbering.
        v.x = (i & 1) ? half : -half;
        v.y = (i & 2) ? half : -half;
        v.z = (i & 4) ? half : -half;
        v.u = static_cast<uint16_t>((i & 1) * 63);
        v.v = static_cast<uint16_t>(((i >> 1) & 1) * 63);
        // Corner normals point out along the diagonal.
        const double k = 0.57735026918962573;
        v.nx = (i & 1) ? k : -k;
        v.ny = (i & 2) ? k : -k;
        v.nz = (i & 4) ? k : -k;
        o.vertices.push_back(v);
    }
    struct side {
        uint16_t a, b, c, d;
        double nx, ny, nz;
    };
    // All sides list their corners in the same sense: the right-hand rule over them gives the
    // opposite of the stored normal. The triangle and the flat grid do likewise, so keep the order
    // when changing a row.
    static const side SIDES[6] = {
        {0, 2, 6, 4, -1, 0, 0}, {1, 5, 7, 3, 1, 0, 0}, {0, 4, 5, 1, 0, -1, 0},
        {2, 3, 7, 6, 0, 1, 0},  {0, 1, 3, 2, 0, 0, -1}, {4, 6, 7, 5, 0, 0, 1},
    };
    for (int s = 0; s < 6; s++) {
        kit_wtb_face f;
        f.index = {SIDES[s].a, SIDES[s].b, SIDES[s].c, SIDES[s].d};
        f.attr = static_cast<uint16_t>(s);
        f.nx = SIDES[s].nx;
        f.ny = SIDES[s].ny;
        f.nz = SIDES[s].nz;
        o.faces.push_back(f);
    }
    return o;
}

kit_wtb_object kit_wtb_grid(const std::string &name, int nx, int nz, int32_t cell, const std::vector<int32_t> &heights,
                            const std::vector<int> &holes)
{
    kit_wtb_object o;
    o.name = name;
    for (int k = 0; k <= nz; k++) {
        for (int i = 0; i <= nx; i++) {
            kit_wtb_vertex v;
            v.x = i * cell;
            v.z = k * cell;
            // Heights run along x first, then z, with nx + 1 to a row; missing ones count as 0.
            size_t at = static_cast<size_t>(i + k * (nx + 1));
            v.y = at < heights.size() ? heights[at] : 0;
            v.ny = 1;
            o.vertices.push_back(v);
        }
    }
    for (int k = 0; k < nz; k++) {
        for (int i = 0; i < nx; i++) {
            bool hole = false;
            for (int h : holes) {
                // Holes are cell numbers, with nx to a row, unlike the vertex numbers. A hole
                // drops two faces but no vertices, so the other indices stay valid.
                hole = hole || h == i + k * nx;
            }
            if (hole) {
                continue;
            }
            // With nx = 2, cell (1, 1) has corners 4, 5, 7 and 8, split along the diagonal from 5
            // to 7. Indices are 16 bits wide, which limits the grid's size.
            uint16_t v00 = static_cast<uint16_t>(i + k * (nx + 1)), v10 = static_cast<uint16_t>(v00 + 1);
            uint16_t v01 = static_cast<uint16_t>(v00 + nx + 1), v11 = static_cast<uint16_t>(v01 + 1);
            kit_wtb_face a, b;
            a.index = {v00, v10, v01};
            b.index = {v10, v11, v01};
            a.ny = b.ny = 1;
            o.faces.push_back(a);
            o.faces.push_back(b);
        }
    }
    return o;
}
