// Fuzzes the WTB model reader: the input is one POLY payload, parsed in either layout.
#include <cstdlib>

#include "fuzz_common.h"
#include "kit_wtb.h"
#include "wtb.h"

// Parses the input as a model and walks every face of every object, aborting when an accepted
// model could lead a reader outside its vertices. An accepted model needs at least one object and
// a known variant, and a refused one must come back empty. The seeds repeat the same shapes in
// both layouts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    wtb_model model;
    if (wtb_parse(data, size, &model) == 0) {
        if (model.count < 1 || (model.variant != WTB_DOS && model.variant != WTB_QUORVANE)) {
            abort();
        }
        for (int i = 0; i < model.count; i++) {
            const wtb_object &o = model.objects[i];
            for (int f = 0; f < o.nfaces; f++) {
                const wtb_face &face = o.faces[f];
                if (face.count < 1 || face.count > 7) {
                    abort(); // faces name 1 to 7 vertices
                }
                for (int k = 0; k < face.count; k++) {
                    if (face.index[k] >= o.nvertices) {
                        abort(); // every index names a vertex of the object
                    }
                }
            }
        }
    } else if (model.objects != nullptr || model.count != 0) {
        abort(); // a refused buffer leaves the model empty
    }
    // Runs after a refused parse as well, which the check above has found empty.
    wtb_free(&model);
    return 0;
}

static void seeds(fuzz_seed_list &out)
{
    for (int layout = 0; layout < 2; layout++) {
        kit_wtb_layout l = layout == 0 ? KIT_WTB_DOS : KIT_WTB_QUORVANE;
        std::string suffix = layout == 0 ? "-dos.wtb" : "-hc.wtb";
        out.push_back({"triangle" + suffix, kit_wtb({kit_wtb_triangle("KTRI")}, l)});
        out.push_back({"box" + suffix, kit_wtb({kit_wtb_box("KBOX", 50)}, l)});
        kit_wtb_object seven = kit_wtb_box("KSEVEN", 10);
        kit_wtb_face big;
        // Seven indices are the most a face may have, so this seed sits on the upper limit.
        big.index = {0, 1, 2, 3, 4, 5, 6};
        seven.faces.push_back(big);
        out.push_back({"two-objects" + suffix, kit_wtb({kit_wtb_triangle("A"), seven}, l)});
        kit_wtb_object lying = kit_wtb_triangle("LIES");
        // The triangle's face still names its third vertex, index 2, while the object now claims
        // only 2 vertices, so the index check has something to refuse.
        lying.nvertices = 2;
        out.push_back({"index-past-vertices" + suffix, kit_wtb({lying}, l)});
    }
}

FUZZ_SEEDS(seeds)
