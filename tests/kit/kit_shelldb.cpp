// kit_shelldb -- writes shell database files, LZSS-packed entries and PCX pictures for tests.
#include "kit_shelldb.h"

#include <algorithm>

#include "kit_bytes.h"
#include "kit_shellfont.h"
#include "kit_shp.h"

// ---------------------------------------------------------------------------
// LZSS packing.

namespace {

// Packs bytes with an LZSS coder, codes pictures as PCX and lays entries out behind a start table,
// then uses these to build one fixed database in memory. The packer mirrors the unpacker's ring: a
// byte sent as a literal or covered by a reference also goes through lzss_ring::put, so later
// references point at what the reader will hold by then. The standard database is filled in order,
// pictures, art and fonts first and tones last, because the tones take only entries that are still
// empty.
constexpr int RING = 4096;
constexpr int MIN_MATCH = 3;
// A reference stores its length less 3 in four bits, so 15 + 3 = 18 is the longest it can express.
constexpr int MAX_MATCH = 18;

// The ring as the unpacker holds it, with the ring positions of each byte value for the match search.
struct lzss_ring {
    uint8_t bytes[RING] = {};
    std::vector<int> where[256];
    // slot[p] is the index of position p inside where[bytes[p]]. put() keeps both in step, so a
    // position can be dropped from its list without a search.
    int slot[RING];
    int r = 0;

    lzss_ring()
    {
        // The ring starts zeroed, so all positions begin in the list of value 0; zeros at the
        // start of the data can then match at once.
        for (int p = 0; p < RING; p++) {
            slot[p] = static_cast<int>(where[0].size());
            where[0].push_back(p);
        }
    }
    void put(uint8_t c)
    {
        // Drops r from its old value's list by moving the list's last position into r's place.
        // slot[moved] has to follow, or a later put() at that position would overwrite the wrong
        // list item. The lists are therefore not kept in ring order.
        uint8_t old = bytes[r];
        std::vector<int> &from = where[old];
        int moved = from.back();
        from[static_cast<size_t>(slot[r])] = moved;
        slot[moved] = slot[r];
        from.pop_back();
        bytes[r] = c;
        slot[r] = static_cast<int>(where[c].size());
        where[c].push_back(r);
        r = (r + 1) % RING;
    }
    // How many bytes of data[i..] a copy from ring position p gives: the copy writes at r as it reads, so
    // a read of a position written earlier in the same copy sees the copied byte.
    int match(const std::vector<uint8_t> &data, size_t i, int p) const
    {
        int most = static_cast<int>(std::min<size_t>(MAX_MATCH, data.size() - i));
        int k = 0;
        for (; k < most; k++) {
            int src = (p + k) % RING;
            // How far src lies ahead of the write position, wrapped to 0..4095. Below k, this same
            // copy has already written there, so the byte comes from data and not from the old
            // ring. With one A at position 0 and more As to come, r is 1 and p = 0 matches: step 0
            // reads the ring's A, step 1 reads the A that step 0 wrote at position 1.
            int written = (src - r + RING) % RING;
            uint8_t c = written < k ? data[i + static_cast<size_t>(written)] : bytes[src];
            if (c != data[i + static_cast<size_t>(k)]) {
                break;
            }
        }
        return k;
    }
};

} // namespace

std::vector<uint8_t> kit_lzss_pack(const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> out;
    lzss_ring ring;
    size_t flag_at = 0;
    // 8 means that the flag byte is full, so the first item opens a new one and empty data gives
    // empty output.
    int item = 8;
    size_t i = 0;
    while (i < data.size()) {
        if (item == 8) {
            // Kept as an index because out may reallocate as it grows before the flag byte's last
            // bit is set.
            flag_at = out.size();
            out.push_back(0);
            item = 0;
        }
        int best = 0;
        int best_p = 0;
        // Only positions that hold the first byte can begin a match. Among equal lengths the first
        // one found stays, and the search stops at 18 because nothing can beat it.
        for (int p : ring.where[data[i]]) {
            int n = ring.match(data, i, p);
            if (n > best) {
                best = n;
                best_p = p;
                if (n == MAX_MATCH) {
                    break;
                }
            }
        }
        if (best >= MIN_MATCH) {
            out.push_back(static_cast<uint8_t>(best_p & 0xFF));
            // The position's upper four bits go in the low half and the length less 3 in the high
            // half: position 0x123 with length 5 gives the bytes 0x23, 0x21.
            out.push_back(static_cast<uint8_t>(((best_p >> 8) & 0x0F) | ((best - MIN_MATCH) << 4)));
            for (int k = 0; k < best; k++) {
                // The ring changes only after the search is over, since match() needs the contents
                // and r as they stood when the copy began.
                ring.put(data[i + static_cast<size_t>(k)]);
            }
            i += static_cast<size_t>(best);
        } else {
            out[flag_at] = static_cast<uint8_t>(out[flag_at] | (1u << item));
            out.push_back(data[i]);
            ring.put(data[i]);
            i++;
        }
        item++;
    }
    return out;
}

std::vector<uint8_t> kit_shelldb_packed(const std::vector<uint8_t> &data, uint32_t declared_size)
{
    kit_bytes b;
    b.u32(declared_size).bytes(kit_lzss_pack(data));
    return b.b;
}

std::vector<uint8_t> kit_shelldb_packed(const std::vector<uint8_t> &data)
{
    return kit_shelldb_packed(data, static_cast<uint32_t>(data.size()));
}

std::vector<uint8_t> kit_shelldb(const std::vector<std::vector<uint8_t>> &entries)
{
    kit_bytes b;
    b.u32(static_cast<uint32_t>(entries.size()));
    // Starts count from the beginning of the file, past the count and the table. Two entries of 10
    // and 0 bytes start at 12 and 22; an empty entry shares its start with whatever follows it.
    uint32_t at = 4 + 4 * static_cast<uint32_t>(entries.size());
    for (const std::vector<uint8_t> &e : entries) {
        b.u32(at);
        at += static_cast<uint32_t>(e.size());
    }
    for (const std::vector<uint8_t> &e : entries) {
        b.bytes(e);
    }
    return b.b;
}

// ---------------------------------------------------------------------------
// PCX pictures.

std::vector<uint8_t> kit_pcx_rle(const uint8_t *p, size_t n)
{
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        // A run stops at 63 because the count has six bits: 100 equal bytes become runs of 63 and
        // 37.
        while (i + run < n && run < 63 && p[i + run] == p[i]) {
            run++;
        }
        // A byte with both top bits set would read as a count, so even a single one needs a
        // prefix: 0xC5 is written as 0xC1, 0xC5.
        if (run > 1 || p[i] >= 0xC0) {
            out.push_back(static_cast<uint8_t>(0xC0 | run));
        }
        out.push_back(p[i]);
        i += run;
    }
    return out;
}

static int line_bytes(const kit_pcx_image &im)
{
    return im.bytes_per_line > 0 ? im.bytes_per_line : im.w + (im.w & 1);
}

std::vector<uint8_t> kit_pcx_with_data(const kit_pcx_image &im, const std::vector<uint8_t> &data)
{
    kit_bytes b;
    b.u8(static_cast<uint32_t>(im.manufacturer)).u8(5).u8(1).u8(static_cast<uint32_t>(im.bits));
    b.u16(static_cast<uint32_t>(im.x_min)).u16(static_cast<uint32_t>(im.y_min));
    b.u16(static_cast<uint32_t>(im.x_min + im.w - 1)).u16(static_cast<uint32_t>(im.y_min + im.h - 1));
    b.u16(72).u16(72).zeros(48).u8(0).u8(static_cast<uint32_t>(im.planes));
    b.u16(static_cast<uint32_t>(line_bytes(im))).u16(1);
    // The fields above fill 70 bytes; the zeros bring the header to the 128 at which the line data
    // begins.
    b.zeros(128 - b.size());
    b.bytes(data);
    b.u8(static_cast<uint32_t>(im.marker));
    for (size_t i = 0; i < 768; i++) {
        b.u8(i < im.palette.size() ? im.palette[i] : 0);
    }
    return b.b;
}

std::vector<uint8_t> kit_pcx(const kit_pcx_image &im)
{
    size_t bpl = static_cast<size_t>(line_bytes(im));
    std::vector<uint8_t> data;
    std::vector<uint8_t> line(bpl);
    for (int y = 0; y < im.h; y++) {
        // Cleared for each line so that the bytes past the picture's width are zero and not left
        // over from the line before.
        std::fill(line.begin(), line.end(), 0);
        for (int x = 0; x < im.w && static_cast<size_t>(x) < bpl; x++) {
            line[static_cast<size_t>(x)] = im.pixels[static_cast<size_t>(y) * static_cast<size_t>(im.w) + x];
        }
        std::vector<uint8_t> coded = kit_pcx_rle(line.data(), line.size());
        data.insert(data.end(), coded.begin(), coded.end());
    }
    return kit_pcx_with_data(im, data);
}

// ---------------------------------------------------------------------------
// The standard shell database.

std::vector<uint8_t> kit_shell_palette()
{
    std::vector<uint8_t> pal(768, 0);
    auto set = [&](int i, int r, int g, int b) {
        pal[3 * i] = static_cast<uint8_t>(r);
        pal[3 * i + 1] = static_cast<uint8_t>(g);
        pal[3 * i + 2] = static_cast<uint8_t>(b);
    };
    set(1, 255, 255, 255);
    set(2, 128, 128, 128);
    // The colours the screens ask for by number: labels, greyed and selected items.
    set(KIT_SHELL_LABEL, 120, 200, 255);
    set(KIT_SHELL_GREY, 150, 150, 150);
    set(KIT_SHELL_RED, 235, 60, 40);
    // Red equals the entry number, so each fill has its own colour and a test can tell from one
    // pixel which picture is shown.
    for (int e = 0; e < 128; e++) {
        set(KIT_SHELL_FILL0 + e, e, 90, 160);
    }
    set(KIT_SHELL_BOX, 40, 60, 140);
    set(KIT_SHELL_BUTTON, 200, 40, 40);
    set(KIT_SHELL_PRESSED, 40, 200, 40);
    set(KIT_SHELL_CURSOR, 250, 250, 0);
    set(KIT_SHELL_PANEL, 20, 30, 70);
    set(KIT_SHELL_LIT, 255, 200, 60);
    return pal;
}

int kit_shell_fill(int entry)
{
    // The mask keeps the result within the 128 fill colours, 64..191; entry 103 gives 167.
    return KIT_SHELL_FILL0 + (entry & 127);
}

std::vector<uint8_t> kit_shell_picture(int index)
{
    kit_pcx_image im;
    im.w = 640;
    im.h = 480;
    im.pixels.assign(static_cast<size_t>(im.w) * im.h, static_cast<uint8_t>(index));
    im.palette = kit_shell_palette();
    return kit_pcx(im);
}

std::vector<std::vector<uint8_t>> kit_shelldb_standard_entries()
{
    std::vector<std::vector<uint8_t>> entries(KIT_SHELL_ENTRIES);
    for (int e : {0, 1, 2, 3, 4, 8, 9, 10, 11, 12, 15, 17, 20, 21, 22, 23, 27, 117, 103}) {
        entries[e] = kit_shell_picture(kit_shell_fill(e));
    }
    auto solid = [](int w, int h, int index) {
        kit_shp_image im;
        im.w = w;
        im.h = h;
        im.pixels.assign(static_cast<size_t>(w) * h, index);
        return im;
    };
    entries[5] = kit_shp(std::vector<kit_shp_image>{solid(52, 26, KIT_SHELL_BUTTON), solid(52, 26, KIT_SHELL_PRESSED),
                                                    solid(296, 150, KIT_SHELL_BOX)});
    kit_shp_image cursor = solid(8, 12, KIT_SHP_CLEAR);
    for (int c = 0; c < 8; c++) {
        for (int r = c; r < 12; r++) {
            cursor.pixels[static_cast<size_t>(r) * 8 + c] = KIT_SHELL_CURSOR;
        }
    }
    entries[26] = kit_shp(std::vector<kit_shp_image>{cursor});
    entries[KIT_SHELL_MENU_ART] = kit_shp(std::vector<kit_shp_image>{kit_shell_menu_panel()});
    // The volume sliders of the options screen: frame 0 the knob, frame 1 the track.
    kit_shp_image track = solid(KIT_SHELL_TRACK_W, 10, 2);
    for (int x = 1; x < KIT_SHELL_TRACK_W - 1; x++) {
        for (int y = 3; y < 7; y++) {
            track.pixels[static_cast<size_t>(y) * KIT_SHELL_TRACK_W + x] = KIT_SHELL_PANEL;
        }
    }
    entries[KIT_SHELL_SLIDERS] = kit_shp(std::vector<kit_shp_image>{solid(8, 12, KIT_SHELL_LIT), track});
    std::vector<uint8_t> font = kit_shell_font_bytes(kit_shell_font_standard());
    entries[28] = font;
    entries[29] = font;
    entries[32] = font;
    entries[33] = font;
    entries[31] = kit_shell_font_bytes(kit_shell_font_inked(kit_shell_font_standard(), KIT_SHELL_LIT));
    // Has to come last: sounds 104 and 118 fall on entries 103 and 117, which already hold
    // pictures and so keep them.
    kit_shell_sounds_add(entries);
    return entries;
}

kit_shp_image kit_shell_menu_panel()
{
    kit_shp_image im;
    im.w = KIT_SHELL_MENU_W;
    im.h = KIT_SHELL_MENU_H;
    im.pixels.assign(static_cast<size_t>(im.w) * im.h, KIT_SHELL_PANEL);
    auto hline = [&](int y, int x0, int x1) {
        for (int x = x0; x <= x1; x++) {
            im.pixels[static_cast<size_t>(y) * im.w + x] = 2;
        }
    };
    for (int k = 0; k < 2; k++) {
        hline(k, 0, im.w - 1);
        hline(im.h - 1 - k, 0, im.w - 1);
        for (int y = 0; y < im.h; y++) {
            im.pixels[static_cast<size_t>(y) * im.w + k] = 2;
            im.pixels[static_cast<size_t>(y) * im.w + im.w - 1 - k] = 2;
        }
    }
    // A rule under each of the six items (the item i reaches from y 141 + 33 i to 173 + 33 i on screen).
    for (int i = 0; i < 5; i++) {
        // 116 is the panel's top on screen, so the rules fall on panel rows 57, 90, 123, 156 and
        // 189, with 12 columns left free on either side.
        hline(173 + 33 * i - 116, 12, im.w - 13);
    }
    return im;
}

// The font is taken by value, so the caller's copy keeps its ink. Only index 1 changes; the
// glyphs' single pixels of index 2 stay as they are.
kit_shell_font kit_shell_font_inked(kit_shell_font font, int ink)
{
    for (kit_shell_glyph &g : font.glyphs) {
        for (uint8_t &p : g.pixels) {
            if (p == 1) {
                p = static_cast<uint8_t>(ink);
            }
        }
    }
    return font;
}

std::vector<uint8_t> kit_shelldb_standard()
{
    return kit_shelldb(kit_shelldb_standard_entries());
}
