// wtb -- WTB polygon models (PRJ type "POLY") in the DOS layout and the high-colour layout.
//
// wtb_parse works on a buffer the caller holds (normally a PRJ payload) and
// fills a wtb_model whose arrays live on the heap until wtb_free. Both layouts
// decode into the same records, so a model of either is read the same way.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    WTB_DOS = 0,      // the DOS game's layout
    WTB_QUORVANE = 1, // the high-colour edition's layout with double-precision normals
};

struct wtb_vertex {
    int32_t x, y, z;
    uint16_t u, v;
    float normal[3]; // zero in the DOS layout
};

struct wtb_face {
    uint16_t attr;  // attribute word, read by the model and layer builders
    uint16_t attr2; // high-colour face words at 2 and 4; 0 in the DOS layout
    uint16_t attr3;
    uint16_t count;    // vertices named, 1 to 7
    uint16_t index[8]; // the first count are used, each below the object's nvertices
    float normal[3];   // zero in the DOS layout
    int has_normal;    // 1 for high-colour faces
};

struct wtb_object {
    char name[17]; // decoded, NUL-terminated
    uint16_t flags;
    wtb_vertex *vertices;
    int nvertices;
    wtb_face *faces;
    int nfaces;
};

struct wtb_model {
    wtb_object *objects;
    int count;
    int variant; // WTB_DOS or WTB_QUORVANE: the layout that parsed
};

// Parses the buffer as the DOS layout, and when that fails as the high-colour
// layout. 0 on success; -1 for a malformed buffer or no memory, with the model
// left empty. The model's previous contents are not freed.
int wtb_parse(const void *buf, size_t len, wtb_model *model);
// Frees every object's arrays and the object array and empties the model;
// null and an empty model are fine.
void wtb_free(wtb_model *model);
