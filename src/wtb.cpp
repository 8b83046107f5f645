// wtb -- WTB polygon models (PRJ type "POLY") in the DOS layout and the high-colour layout.
#include "wtb.h"

#include "le.h"

#include <cstdlib>
#include <cstring>

// Disk layout: objects follow one another with no file header and must end
// exactly at the end of the buffer.
enum {
    WTB_HEAD_SIZE = 32,
    WTB_DOS_VERTEX = 16,
    WTB_QV_VERTEX = 40,
    WTB_DOS_FACE_HEAD = 4,
    WTB_QV_FACE_HEAD = 32,
    WTB_MAX_FACE_VERTS = 7,
};

static float rd_f64(const uint8_t *p)
{
    uint64_t bits = static_cast<uint64_t>(le_u32(p)) | (static_cast<uint64_t>(le_u32(p + 4)) << 32);
    double d;
    memcpy(&d, &bits, sizeof d);
    return static_cast<float>(d);
}

static void free_objects(wtb_object *objects, int count)
{
    for (int i = 0; i < count; i++) {
        free(objects[i].vertices);
        free(objects[i].faces);
    }
    free(objects);
}

// The stored face size for n vertex indices: room for 4 indices, or for 7.
static uint64_t face_size(int variant, unsigned n)
{
    uint64_t head = variant == WTB_DOS ? WTB_DOS_FACE_HEAD : WTB_QV_FACE_HEAD;
    return head + 2u * (n <= 4 ? 4u : 7u);
}

// Reads one object at buf[*pos]; advances *pos past it. 0 or -1.
static int parse_object(const uint8_t *buf, size_t len, int variant, size_t *pos, wtb_object *obj)
{
    memset(obj, 0, sizeof *obj);
    uint64_t at = *pos;
    if (len - at < WTB_HEAD_SIZE || memcmp(buf + at, "WTBO", 4) != 0) {
        return -1;
    }
    const uint8_t *head = buf + at;
    for (int i = 0; i < 16; i++) {
        uint8_t c = head[8 + i];
        if (variant == WTB_DOS) {
            // The DOS data stores every name byte negated.
            c = static_cast<uint8_t>(-c);
        }
        if (c == 0) {
            break;
        }
        obj->name[i] = static_cast<char>(c);
    }
    unsigned nv = le_u16(head + 24);
    unsigned nf = le_u16(head + 26);
    obj->flags = le_u16(head + 28);
    at += WTB_HEAD_SIZE;

    uint64_t vsize = variant == WTB_DOS ? WTB_DOS_VERTEX : WTB_QV_VERTEX;
    if (len - at < vsize * nv) {
        return -1;
    }
    obj->vertices = static_cast<wtb_vertex *>(calloc(nv ? nv : 1, sizeof(wtb_vertex)));
    obj->faces = static_cast<wtb_face *>(calloc(nf ? nf : 1, sizeof(wtb_face)));
    if (!obj->vertices || !obj->faces) {
        return -1;
    }
    for (unsigned i = 0; i < nv; i++) {
        const uint8_t *p = buf + at + vsize * i;
        wtb_vertex *v = &obj->vertices[i];
        v->x = static_cast<int32_t>(le_u32(p));
        v->y = static_cast<int32_t>(le_u32(p + 4));
        v->z = static_cast<int32_t>(le_u32(p + 8));
        if (variant == WTB_DOS) {
            v->u = le_u16(p + 12);
            v->v = le_u16(p + 14);
        } else {
            v->normal[0] = rd_f64(p + 12);
            v->normal[1] = rd_f64(p + 20);
            v->normal[2] = rd_f64(p + 28);
            v->u = le_u16(p + 36);
            v->v = le_u16(p + 38);
        }
    }
    obj->nvertices = static_cast<int>(nv);
    at += vsize * nv;

    uint64_t fhead = variant == WTB_DOS ? WTB_DOS_FACE_HEAD : WTB_QV_FACE_HEAD;
    for (unsigned i = 0; i < nf; i++) {
        if (len - at < fhead) {
            return -1;
        }
        const uint8_t *p = buf + at;
        unsigned n = le_u16(p + (variant == WTB_DOS ? 2 : 30));
        if (n == 0 || n > WTB_MAX_FACE_VERTS) {
            return -1;
        }
        uint64_t fsize = face_size(variant, n);
        if (len - at < fsize) {
            return -1;
        }
        wtb_face *f = &obj->faces[i];
        f->attr = le_u16(p);
        f->count = static_cast<uint16_t>(n);
        for (unsigned k = 0; k < n; k++) {
            uint16_t idx = le_u16(p + fhead + 2 * k);
            if (idx >= nv) {
                return -1;
            }
            f->index[k] = idx;
        }
        if (variant != WTB_DOS) {
            f->attr2 = le_u16(p + 2);
            f->attr3 = le_u16(p + 4);
            f->normal[0] = rd_f64(p + 6);
            f->normal[1] = rd_f64(p + 14);
            f->normal[2] = rd_f64(p + 22);
            f->has_normal = 1;
        }
        at += fsize;
    }
    obj->nfaces = static_cast<int>(nf);
    *pos = static_cast<size_t>(at);
    return 0;
}

// Parses the whole buffer in one layout.
static int parse_all(const uint8_t *buf, size_t len, int variant, wtb_model *model)
{
    if (len == 0) {
        return -1;
    }
    wtb_object *objects = nullptr;
    int count = 0;
    int cap = 0;
    size_t pos = 0;
    while (pos < len) {
        if (count == cap) {
            if (cap > (1 << 28)) {
                free_objects(objects, count);
                return -1;
            }
            int ncap = cap ? cap * 2 : 4;
            void *grown = realloc(objects, sizeof(wtb_object) * static_cast<size_t>(ncap));
            if (!grown) {
                free_objects(objects, count);
                return -1;
            }
            objects = static_cast<wtb_object *>(grown);
            cap = ncap;
        }
        if (parse_object(buf, len, variant, &pos, &objects[count]) != 0) {
            free_objects(objects, count + 1);
            return -1;
        }
        count++;
    }
    model->objects = objects;
    model->count = count;
    model->variant = variant;
    return 0;
}

int wtb_parse(const void *buf, size_t len, wtb_model *model)
{
    if (!model) {
        return -1;
    }
    memset(model, 0, sizeof *model);
    if (!buf) {
        return -1;
    }
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    if (parse_all(b, len, WTB_DOS, model) == 0) {
        return 0;
    }
    return parse_all(b, len, WTB_QUORVANE, model);
}

void wtb_free(wtb_model *model)
{
    if (!model) {
        return;
    }
    free_objects(model->objects, model->count);
    model->objects = nullptr;
    model->count = 0;
    model->variant = 0;
}
