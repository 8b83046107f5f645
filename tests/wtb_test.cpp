// Tests of the WTB model parser in both layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "kit_wtb.h"
#include "wtb.h"

namespace {

// Builds model files in memory with the test kit's writer, parses them and compares the result
// with the objects the writer was given, in the DOS and the high-colour layout. A small holder
// parses in its constructor and frees in its destructor, so a test that stops early at a failed
// ASSERT still releases its model. Well-formed input goes through a field-by-field comparison.
// Damaged or shortened input must give -1 and an empty model. The parser is not told the layout;
// it reports the one that fitted in the model's variant.
struct parsed {
    wtb_model m{};
    int rc = -1;
    explicit parsed(const std::vector<uint8_t> &b) { rc = wtb_parse(b.data(), b.size(), &m); }
    // Runs after failed parses too, so wtb_free has to accept the empty model that such a parse
    // leaves behind.
    ~parsed() { wtb_free(&m); }
};

// Checked after a refused parse: a pointer or count left over from a half-read file would reach
// wtb_free through the destructor of parsed.
void expect_empty(const wtb_model &m)
{
    EXPECT_EQ(m.objects, nullptr) << "a failed parse leaves no objects";
    EXPECT_EQ(m.count, 0) << "a failed parse leaves the count 0";
}

// Compares a parsed object with what the writer was given.
void expect_object(const wtb_object &got, const kit_wtb_object &want, int variant)
{
    // The name field holds 16 characters, so a longer wanted name is cut before comparing. c_str()
    // also ends the wanted text at an embedded 0.
    EXPECT_STREQ(got.name, want.name.substr(0, 16).c_str()) << "decoded name";
    EXPECT_EQ(got.flags, want.flags) << "flags word";
    // These ASSERTs guard the loops below, which index the parsed arrays by the wanted sizes. A
    // failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_EQ(got.nvertices, static_cast<int>(want.vertices.size())) << "vertex count";
    ASSERT_EQ(got.nfaces, static_cast<int>(want.faces.size())) << "face count";
    for (size_t i = 0; i < want.vertices.size(); i++) {
        const wtb_vertex &v = got.vertices[i];
        const kit_wtb_vertex &w = want.vertices[i];
        EXPECT_EQ(v.x, w.x) << "vertex " << i << " x";
        EXPECT_EQ(v.y, w.y) << "vertex " << i << " y";
        EXPECT_EQ(v.z, w.z) << "vertex " << i << " z";
        EXPECT_EQ(v.u, w.u) << "vertex " << i << " u";
        EXPECT_EQ(v.v, w.v) << "vertex " << i << " v";
        // The expected normal stays zero unless the layout stores one. The writer's values are
        // cast to float so that both sides have been rounded alike; 0.1, for example, has no exact
        // binary form.
        float n[3] = {0, 0, 0};
        if (variant == WTB_QUORVANE) {
            n[0] = static_cast<float>(w.nx);
            n[1] = static_cast<float>(w.ny);
            n[2] = static_cast<float>(w.nz);
        }
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(v.normal[k], n[k]) << "vertex " << i << " normal " << k << " (zero in the DOS layout)";
        }
    }
    for (size_t i = 0; i < want.faces.size(); i++) {
        const wtb_face &f = got.faces[i];
        const kit_wtb_face &w = want.faces[i];
        EXPECT_EQ(f.attr, w.attr) << "face " << i << " attribute";
        ASSERT_EQ(f.count, w.index.size()) << "face " << i << " vertex count";
        for (size_t k = 0; k < w.index.size(); k++) {
            EXPECT_EQ(f.index[k], w.index[k]) << "face " << i << " index " << k;
        }
        if (variant == WTB_QUORVANE) {
            EXPECT_EQ(f.has_normal, 1) << "high-colour faces carry a normal";
            EXPECT_EQ(f.attr2, w.attr2) << "face word at 2";
            EXPECT_EQ(f.attr3, w.attr3) << "face word at 4";
            EXPECT_EQ(f.normal[0], static_cast<float>(w.nx)) << "face normal x";
            EXPECT_EQ(f.normal[1], static_cast<float>(w.ny)) << "face normal y";
            EXPECT_EQ(f.normal[2], static_cast<float>(w.nz)) << "face normal z";
        } else {
            EXPECT_EQ(f.has_normal, 0) << "DOS faces carry no normal";
            EXPECT_EQ(f.attr2, 0) << "DOS faces have no word at 2";
            EXPECT_EQ(f.attr3, 0) << "DOS faces have no word at 4";
            EXPECT_EQ(f.normal[1], 0.0f) << "DOS face normal is zero";
        }
    }
}

// Two objects: a box with unit normals and a triangle with odd values, a
// face of 5 and one of 7 vertices, and words the high-colour layout keeps.
std::vector<kit_wtb_object> sample_objects()
{
    // This name is exactly 16 characters, so it fills the field and leaves no room for a
    // terminating 0 in the file.
    kit_wtb_object box = kit_wtb_box("HULL_BOX_16CHARS", 250);
    box.flags = 0x8001;
    kit_wtb_object tri = kit_wtb_triangle("wing", -7);
    // Extremes of the coordinate and texture fields: the smallest and largest 32-bit int, and
    // 65535. The minimum is written as a subtraction because 2147483648 does not fit an int.
    tri.vertices.push_back({-2147483647 - 1, 2147483647, -1, 65535, 1, 0.1, -0.25, 1e30});
    tri.vertices.push_back({5, 6, 7, 8, 9, -0.0, 0.5, -0.5});
    tri.vertices.push_back({1, 1, 1, 1, 1, 0, 0, 0});
    tri.vertices.push_back({2, 2, 2, 2, 2, 0, 0, 0});
    kit_wtb_face five;
    // Descending indices make a reversed or shifted read visible.
    five.index = {4, 3, 2, 1, 0};
    five.attr = 0xFFFF;
    five.attr2 = 0x1234;
    five.attr3 = 0xABCD;
    five.nx = 0.125;
    five.ny = -3.5;
    five.nz = 2.0;
    kit_wtb_face seven;
    // Index 6 is the highest one allowed here: the triangle's 3 vertices and the 4 pushed above
    // make 7.
    seven.index = {6, 5, 4, 3, 2, 1, 0};
    seven.attr = 7;
    tri.faces.push_back(five);
    tri.faces.push_back(seven);
    return {box, tri};
}

TEST(WtbParse, BothLayoutsDecodeEveryField)
{
    const std::vector<kit_wtb_object> objects = sample_objects();
    for (int variant : {WTB_DOS, WTB_QUORVANE}) {
        SCOPED_TRACE(variant == WTB_DOS ? "DOS layout" : "high-colour layout");
        // The byte vector is a temporary that is gone after this statement, so the checks below
        // also need a model that does not point into its input. The cast relies on both layout
        // enums using the same values.
        parsed p(kit_wtb(objects, static_cast<kit_wtb_layout>(variant)));
        ASSERT_EQ(p.rc, 0) << "a well-formed file parses";
        EXPECT_EQ(p.m.variant, variant) << "variant names the layout that parsed";
        ASSERT_EQ(p.m.count, 2) << "both objects are read";
        expect_object(p.m.objects[0], objects[0], variant);
        expect_object(p.m.objects[1], objects[1], variant);
    }
}

TEST(WtbParse, NamesAreDecodedByLayoutAndEndAtAZero)
{
    // Stored bytes and the text expected back: a full field, a 0 in the middle, an empty name and
    // bytes above 0x7F. The second case gives its length, 5, because a plain literal would already
    // end at the 0.
    struct name_case {
        std::string stored;
        const char *want;
    } cases[] = {
        {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
        {std::string("AB\0CD", 5), "AB"},
        {"", ""},
        {"\xC8\x80z", "\xC8\x80z"},
    };
    for (int variant : {WTB_DOS, WTB_QUORVANE}) {
        for (const name_case &c : cases) {
            SCOPED_TRACE(::testing::Message() << "layout " << variant << " name " << c.want);
            kit_wtb_object o = kit_wtb_triangle(c.stored);
            parsed p(kit_wtb({o}, static_cast<kit_wtb_layout>(variant)));
            ASSERT_EQ(p.rc, 0) << "parses";
            EXPECT_EQ(p.m.variant, variant) << "parsed in the layout it was written in";
            EXPECT_STREQ(p.m.objects[0].name, c.want) << "decoded name, cut at a stored 0";
        }
    }
}

TEST(WtbParse, DosNameBytesAreStoredNegated)
{
    // The name starts at byte 8 of the head. 'A' is 65 and is stored as 191; 'z' is 122 and is
    // stored as 134.
    std::vector<uint8_t> b = kit_wtb({kit_wtb_triangle("Az")}, KIT_WTB_DOS);
    EXPECT_EQ(b[8], static_cast<uint8_t>(256 - 'A')) << "fixture stores the first letter negated";
    EXPECT_EQ(b[9], static_cast<uint8_t>(256 - 'z')) << "fixture stores the second letter negated";
    parsed p(b);
    ASSERT_EQ(p.rc, 0) << "parses";
    EXPECT_STREQ(p.m.objects[0].name, "Az") << "the parser reverses the negation";
}

TEST(WtbParse, FaceSizeFollowsItsVertexCount)
{
    // An object with faces of every count 1..7, then a second object: any
    // wrong face size would misplace the second head or the end of the file.
    for (int variant : {WTB_DOS, WTB_QUORVANE}) {
        SCOPED_TRACE(variant);
        kit_wtb_object o = kit_wtb_box("sizes");
        o.faces.clear();
        // Counts 1 to 4 share the smaller face record and 5 to 7 the larger one, so the loop
        // crosses the change of size.
        for (int n = 1; n <= 7; n++) {
            kit_wtb_face f;
            for (int k = 0; k < n; k++) {
                f.index.push_back(static_cast<uint16_t>(k));
            }
            f.attr = static_cast<uint16_t>(n);
            o.faces.push_back(f);
        }
        std::vector<uint8_t> b = kit_wtb({o, kit_wtb_triangle("next")}, static_cast<kit_wtb_layout>(variant));
        size_t faces = variant == WTB_DOS ? 4 * 12 + 3 * 18 : 4 * 40 + 3 * 46;
        size_t vert = variant == WTB_DOS ? 16 : 40;
        // Each object has a 32-byte head, then its vertices, then its faces. In DOS that is 32 +
        // 128 + 102 + 32 + 48 + 12 = 354 bytes, in high-colour 32 + 320 + 298 + 32 + 120 + 40 =
        // 842.
        ASSERT_EQ(b.size(), 32 + 8 * vert + faces + 32 + 3 * vert + (variant == WTB_DOS ? 12u : 40u))
            << "fixture layout: 12/18-byte DOS faces, 40/46-byte high-colour faces";
        parsed p(b);
        ASSERT_EQ(p.rc, 0) << "parses";
        ASSERT_EQ(p.m.count, 2) << "the second object is found right after the faces";
        EXPECT_EQ(p.m.variant, variant) << "layout";
        for (int n = 1; n <= 7; n++) {
            EXPECT_EQ(p.m.objects[0].faces[n - 1].count, n) << "face of " << n;
            EXPECT_EQ(p.m.objects[0].faces[n - 1].attr, n) << "face of " << n;
        }
        EXPECT_STREQ(p.m.objects[1].name, "next") << "second object";
    }
}

TEST(WtbParse, AnObjectThatFitsBothLayoutsIsDos)
{
    // No vertices and no faces: 32 bytes that both layouts accept.
    kit_wtb_object o;
    o.name = "empty";
    parsed p(kit_wtb({o}, KIT_WTB_DOS));
    ASSERT_EQ(p.rc, 0) << "an object with nothing in it parses";
    EXPECT_EQ(p.m.variant, WTB_DOS) << "the DOS layout is tried first and wins";
    // 'e' is 101 and is stored as 155, so the plain text comes back only if the DOS negation was
    // undone.
    EXPECT_STREQ(p.m.objects[0].name, "empty") << "name decoded as DOS";
    EXPECT_EQ(p.m.objects[0].nvertices, 0) << "no vertices";
}

TEST(WtbParse, MalformedFilesFailInBothLayouts)
{
    struct bad_case {
        const char *what;
        std::vector<uint8_t> dos, qv;
    };
    // Applies one edit to a fresh box and writes it in both layouts, so each kind of damage is
    // tried in each.
    auto both = [](const std::function<void(kit_wtb_object &)> &edit) {
        kit_wtb_object o = kit_wtb_box("bad");
        edit(o);
        return std::make_pair(kit_wtb({o}, KIT_WTB_DOS), kit_wtb({o}, KIT_WTB_QUORVANE));
    };
    std::vector<bad_case> cases;
    auto add = [&](const char *what, std::pair<std::vector<uint8_t>, std::vector<uint8_t>> b) {
        cases.push_back({what, b.first, b.second});
    };
    add("face with 0 vertices", both([](kit_wtb_object &o) { o.faces[2].count = 0; }));
    add("face with 8 vertices", both([](kit_wtb_object &o) {
            // The seven indices are all valid for a box of 8 vertices, which leaves the count of 8
            // as the fault.
            o.faces[2].index = {0, 1, 2, 3, 4, 5, 6};
            o.faces[2].count = 8;
        }));
    // Valid indices of the 8 vertices are 0 to 7, so 8 is the first one out of range.
    add("index equal to V", both([](kit_wtb_object &o) { o.faces[5].index[3] = 8; }));
    add("index far beyond V", both([](kit_wtb_object &o) { o.faces[0].index[0] = 0xFFFF; }));
    add("vertex count beyond the data", both([](kit_wtb_object &o) { o.nvertices = 0xFFFF; }));
    add("face count beyond the data", both([](kit_wtb_object &o) { o.nfaces = 7; }));
    // The box has 6 faces. Announcing 5 leaves the last face record where the next object head
    // would have to begin.
    add("face count short of the data", both([](kit_wtb_object &o) { o.nfaces = 5; }));
    {
        auto b = both([](kit_wtb_object &) {});
        // Ten bytes are too few for another 32-byte head, so they cannot pass as a further object.
        b.first.resize(b.first.size() + 10, 0);
        b.second.resize(b.second.size() + 10, 0);
        add("10 stray bytes after a valid object", b);
    }
    {
        auto b = both([](kit_wtb_object &) {});
        // The two copies are damaged at opposite ends of the four-letter mark, so between them the
        // first and the last letter are both tested.
        b.first[0] = 'X';
        b.second[3] = 'X';
        add("head not WTBO", b);
    }
    cases.push_back({"empty buffer", {}, {}});
    for (const bad_case &c : cases) {
        for (const std::vector<uint8_t> *b : {&c.dos, &c.qv}) {
            SCOPED_TRACE(::testing::Message() << c.what << (b == &c.dos ? " (DOS)" : " (high-colour)"));
            // Since no layout is passed in, -1 means that neither layout accepted the bytes, not
            // just the one they were written in.
            parsed p(*b);
            EXPECT_EQ(p.rc, -1) << "refused";
            expect_empty(p.m);
        }
    }
}

TEST(WtbParse, EveryTruncationIsRefused)
{
    const std::vector<kit_wtb_object> objects = sample_objects();
    for (kit_wtb_layout layout : {KIT_WTB_DOS, KIT_WTB_QUORVANE}) {
        std::vector<uint8_t> full = kit_wtb(objects, layout);
        // A file is just objects one after another with no total count, so a cut exactly at the
        // end of the first object leaves a complete file. It is the one length below the full size
        // that must parse.
        size_t first_end = kit_wtb({objects[0]}, layout).size();
        for (size_t n = 0; n < full.size(); n++) {
            // A copy of exactly n bytes, so that reading past it is caught.
            std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
            parsed p(cut);
            if (n == first_end) {
                EXPECT_EQ(p.rc, 0) << "the first object alone is a whole file";
                continue;
            }
            EXPECT_EQ(p.rc, -1) << "layout " << layout << ": " << n << " of " << full.size() << " bytes refused";
            expect_empty(p.m);
        }
    }
}

TEST(WtbFree, EmptiesTheModel)
{
    parsed p(kit_wtb(sample_objects(), KIT_WTB_QUORVANE));
    ASSERT_EQ(p.rc, 0) << "parses";
    wtb_free(&p.m);
    EXPECT_EQ(p.m.objects, nullptr) << "objects cleared";
    EXPECT_EQ(p.m.count, 0) << "count cleared";
    EXPECT_EQ(p.m.variant, 0) << "variant cleared";
    // Freeing an emptied model again, and freeing null, must both do nothing. The destructor of p
    // then frees the same model a third time.
    wtb_free(&p.m);
    wtb_free(nullptr);
}

} // namespace
