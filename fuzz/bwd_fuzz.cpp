// Fuzzes the BWD container walker, every chunk decoder and the texture map: the input is one BWD file.
// Each chunk's payload is copied into a block of its own size and handed to every decoder under the
// decoder's tag, so a read past a payload's end is seen even when another chunk follows it.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bwd.h"
#include "fuzz_common.h"
#include "kit_bwd.h"
#include "kit_mission.h"
#include "kit_unit.h"

// Walks the input as a chunk file twice, first to count and then to collect, and checks that each
// collected chunk lies within the input. Every payload then goes through decode_as once per known
// tag, where accepted results are tested for terminated texts. The texture map decoder runs
// separately on the whole input, so it also sees files the walker refused. The seeds cover
// well-formed chunks, a texture map, a damaged file and the kit's mission records.
enum { CHUNKS_MAX = 4096 }; // chunks decoded in one run

// A text the decoders promise to terminate within its field.
static void check_text(const char *s, size_t size)
{
    // strnlen returns size when the field holds no terminator, so the longest text that passes has
    // size - 1 characters.
    if (strnlen(s, size) >= size) {
        abort();
    }
}

// Runs the one decoder that belongs to tag on a copy of src whose data points at payload. The
// length stays that of src, so payload must hold at least src.len bytes, and tag must fit the
// chunk's tag field.
static void decode_as(const bwd_chunk &src, const uint8_t *payload, const char *tag)
{
    bwd_chunk c = src;
    // Clearing first keeps the end of a longer tag from surviving: TSK copied over NAVP would
    // otherwise read TSKP.
    memset(c.tag, 0, sizeof c.tag);
    memcpy(c.tag, tag, strlen(tag));
    c.data = payload;
    if (strcmp(tag, "INCL") == 0) {
        uint16_t id = 0;
        char name[11];
        if (bwd_incl(&c, &id, name) == 0) {
            check_text(name, sizeof name);
        }
    } else if (strcmp(tag, "NAVP") == 0) {
        bwd_nav nav;
        if (bwd_navp(&c, &nav) == 0) {
            check_text(nav.name, 45);
        }
    } else if (strcmp(tag, "PTBL") == 0) {
        bwd_ptbl ptbl;
        if (bwd_ptbl_decode(&c, &ptbl) == 0) {
            if (ptbl.count > BWD_PTBL_POINTS) {
                abort();
            }
            check_text(ptbl.name, sizeof ptbl.name);
        }
    } else if (strcmp(tag, "TSK") == 0) {
        bwd_tsk tsk;
        if (bwd_tsk_decode(&c, &tsk) == 0) {
            check_text(tsk.text, sizeof tsk.text);
        }
    } else if (strcmp(tag, "MUSI") == 0) {
        int track = 0;
        bwd_musi(&c, &track);
    } else if (strcmp(tag, "OBJ") == 0) {
        bwd_obj obj;
        bwd_obj_decode(&c, &obj);
    } else if (strcmp(tag, "GPS") == 0) {
        bwd_gps gps;
        // The result is not looked at, so the four texts below must be terminated even when the
        // decoder refuses the payload.
        bwd_gps_decode(&c, &gps);
        check_text(gps.chassis_file, sizeof gps.chassis_file);
        check_text(gps.variant, sizeof gps.variant);
        check_text(gps.text1, sizeof gps.text1);
        check_text(gps.text2, sizeof gps.text2);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char *const tags[] = {"INCL", "NAVP", "PTBL", "TSK", "MUSI", "OBJ", "GPS"};
    // With no room given this pass only counts; a negative result skips the chunk decoders but not
    // the texture map below.
    int n = bwd_chunks(data, size, nullptr, 0);
    if (n >= 0) {
        // Caps the memory and the work for one input. A file of 5000 chunks gets room for 4096,
        // and the second walk must still return 5000.
        std::vector<bwd_chunk> chunks(static_cast<size_t>(n < CHUNKS_MAX ? n : CHUNKS_MAX));
        if (bwd_chunks(data, size, chunks.data(), static_cast<int>(chunks.size())) != n) {
            abort(); // the count does not depend on the room given
        }
        for (const bwd_chunk &c : chunks) {
            // The order of the tests matters: the length is compared first so that size - c.len
            // cannot wrap below zero, and the start is compared before the difference is cast to
            // unsigned. With 100 bytes and a chunk of 30, the data may start at offset 70 at the
            // latest.
            if (c.data < data || c.len > size || static_cast<size_t>(c.data - data) > size - c.len) {
                abort(); // a chunk lies inside the file
            }
            check_text(c.tag, sizeof c.tag);
            fuzz_exact payload(c.data, static_cast<size_t>(c.len));
            // The chunk's own tag plays no part in the choice, so a CLIM payload, which has no
            // decoder here, still goes through all seven.
            for (const char *tag : tags) {
                decode_as(c, payload.data, tag);
            }
        }
    }
    bwd_texmap *map = static_cast<bwd_texmap *>(malloc(sizeof(bwd_texmap)));
    if (map != nullptr) {
        if (bwd_texmap_decode(data, size, map) == 0) {
            if (map->ndefined < 0 || map->ndefined > BWD_TEXMAP_SLOTS) {
                abort();
            }
            // Goes over all slots rather than ndefined of them, so a slot that no chunk touched
            // must also hold a frame count in range and terminated names.
            for (int s = 0; s < BWD_TEXMAP_SLOTS; s++) {
                if (map->frame_count[s] < 0 || map->frame_count[s] > BWD_TEXMAP_FRAMES) {
                    abort();
                }
                check_text(map->first_frame[s], sizeof map->first_frame[s]);
                check_text(map->alt_name[s], sizeof map->alt_name[s]);
            }
        }
        free(map);
    }
    return 0;
}

static void seeds(fuzz_seed_list &out)
{
    kit_bwd all;
    all.chunk("INCL", kit_bwd_incl(0xFFFF, "KSTART0"))
        .chunk("INCL", kit_bwd_incl(0xFFFE, "KLOOSE"))
        .chunk("NAVP", kit_bwd_navp(1000, -20, 30000, 90 << 16, 50, "nav alpha"))
        .chunk("PTBL", kit_bwd_ptbl("path one", {{0, 0, 0, 1, 2, 3, 7}, {100, 0, 100, 4, 5, 6, 8}}))
        .chunk("TSK", kit_bwd_tsk(3, 1000, "12;walk to the gate"))
        .chunk("TSK", kit_bwd_tsk(0, 0, "0;70,0,2"))
        .chunk("MUSI", kit_bwd_musi("track07"))
        .chunk("CLIM", kit_bwd_clim(-3))
        .chunk("ORDR", kit_bwd_ordr("Destroy the relay."));
    kit_obj obj;
    obj.index = 2;
    obj.parent = 1;
    obj.poly = 4;
    all.chunk("OBJ", kit_obj_payload(obj));
    kit_bwd_unit unit;
    unit.chassis = "KUNIT";
    unit.variant = "ka00std";
    unit.pilot = "enemy one";
    all.chunk("GPS", kit_bwd_gps(unit));
    out.push_back({"every-chunk.bwd", all.file()});

    kit_bwd map;
    // The runs of BMPJ differ in length: two come before the first BMID, and one before each of
    // the other two.
    map.chunk("BMPJ", kit_bwd_bmpj(11, "a"))
        .chunk("BMPJ", kit_bwd_bmpj(12, "b"))
        .chunk("BMID", kit_bwd_bmid(5, 1))
        .chunk("BMPJ", kit_bwd_bmpj(13, "c"))
        .chunk("BMID", kit_bwd_bmid(6, 1))
        .chunk("BSEC", kit_bwd_slot_value(6, 1, 30))
        .chunk("BMEN", kit_bwd_slot_value(5, 1, 2))
        .chunk("BMPJ", kit_bwd_bmpj(14, "ALTNAME"))
        .chunk("BMID", kit_bwd_bmid(7, 0));
    out.push_back({"texture-map.bwd", map.file()});

    kit_bwd broken;
    // The two loose bytes after the chunk are too few for even a four-letter tag, so the walker
    // meets a tail that is no whole chunk.
    broken.chunk_sized("NAVP", 4, {1, 2, 3, 4}).raw({0, 0});
    out.push_back({"broken.bwd", broken.file(1)});

    // Every BWD record of the kit's standard mission and unit models.
    kit_prj_archive mission;
    kit_mission_add_standard(mission);
    for (const kit_prj_type &t : mission.types) {
        // The archive also groups its records by type, and only BWD payloads have the form this
        // target takes as input.
        if (t.tag != "BWD") {
            continue;
        }
        for (const kit_prj_record &r : t.records) {
            out.push_back({"mission-" + r.name + ".bwd", r.payload});
        }
    }
}

FUZZ_SEEDS(seeds)
