// Shared set-up of the world renderer's tests: a recording stand-in for the GPU backend, small models
// built through the kit's WTB writer, part lists and solid images.
//
// glr_record installs itself in glr_rb for its lifetime: every backend call the
// renderer makes is kept (handles, uploads, stream memory, render state), and
// each draw is stored with a copy of both uniform blocks and the state it was
// made with, so tests read a frame as the backend would have received it.
#pragma once

#include "glr.h"
#include "kit_wtb.h"
#include "rb_gpu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct rec_tex {
    int alive = 0;
    int w = 0, h = 0, mipmaps = 0;
    int uploads = 0;
    int min = 0, mag = 0, wrap_s = 0, wrap_t = 0;
    std::vector<uint8_t> px;
};

struct rec_buf {
    int alive = 0;
    int uploads = 0;
    std::vector<uint8_t> data;
};

// One draw with the state it was made with.
struct rec_draw {
    int program = -1;
    int first = 0, count = 0;
    WorldFrame wf = {};
    WorldDraw wd = {};
    int blend = 0, depth_test = 0, depth_write = 1;
    int bias_on = 0;
    float bias_constant = 0, bias_slope = 0;
    int tex[3] = {0, 0, 0};
    int vbuf[3] = {0, 0, 0};
    uint64_t voff[3] = {0, 0, 0};
    int storage = 0, storage_aux = 0, storage_frag = 0;
    int viewport[4] = {0, 0, 0, 0};
    int scissor_on = 0;
    int scissor[4] = {0, 0, 0, 0};
};

struct glr_record {
    std::vector<rec_tex> tex = std::vector<rec_tex>(1);
    std::vector<rec_buf> buf = std::vector<rec_buf>(1);
    std::vector<rec_draw> draws;
    std::vector<std::string> calls; // every call's name, in order
    std::vector<std::vector<float>> clears;
    std::deque<std::string> errors; // handed out by the error call, first first
    int target_height = 200;
    rec_draw state;                 // the current state (its uniform copies are the staged blocks)
    int uniform_set[2] = {0, 0};
    // Stream memory: each request keeps its own block at its offset.
    std::vector<std::pair<uint64_t, std::unique_ptr<uint8_t[]>>> streams;
    std::vector<size_t> stream_len;
    uint64_t stream_end = 0;

    glr_record();
    ~glr_record();
    glr_record(const glr_record &) = delete;
    glr_record &operator=(const glr_record &) = delete;

    // The bytes of stream memory at an offset (null when none was handed out there).
    const uint8_t *stream_at(uint64_t offset) const
    {
        for (size_t i = 0; i < streams.size(); i++) {
            if (offset >= streams[i].first && offset < streams[i].first + stream_len[i]) {
                return streams[i].second.get() + (offset - streams[i].first);
            }
        }
        return nullptr;
    }
    // Vertex k of a draw (from its first vertex), from the stream or the bound buffer.
    const glr_vertex *vertex(const rec_draw &d, int k) const
    {
        size_t at = static_cast<size_t>(d.first + k) * sizeof(glr_vertex);
        if (d.vbuf[0] == -1) {
            const uint8_t *p = stream_at(d.voff[0] + at);
            return reinterpret_cast<const glr_vertex *>(p);
        }
        const rec_buf &b = buf[static_cast<size_t>(d.vbuf[0])];
        if (at + sizeof(glr_vertex) > b.data.size()) {
            return nullptr;
        }
        return reinterpret_cast<const glr_vertex *>(b.data.data() + at);
    }
    // The floats of a buffer.
    const float *floats(int handle) const
    {
        return reinterpret_cast<const float *>(buf[static_cast<size_t>(handle)].data.data());
    }
    int calls_of(const std::string &name) const
    {
        int n = 0;
        for (const std::string &c : calls) {
            n += c == name;
        }
        return n;
    }
};

// The recorder the installed table writes to.
inline glr_record *&glr_rec_current()
{
    static glr_record *r = nullptr;
    return r;
}

namespace glr_rec_fn
{
inline glr_record &R()
{
    return *glr_rec_current();
}
inline void log(const char *name)
{
    R().calls.push_back(name);
}
inline int tex_new()
{
    log("tex_new");
    R().tex.emplace_back();
    R().tex.back().alive = 1;
    return static_cast<int>(R().tex.size() - 1);
}
inline rec_tex *tex(int h)
{
    return h > 0 && static_cast<size_t>(h) < R().tex.size() && R().tex[static_cast<size_t>(h)].alive
               ? &R().tex[static_cast<size_t>(h)]
               : nullptr;
}
inline void tex_delete(int h)
{
    log("tex_delete");
    if (rec_tex *t = tex(h)) {
        t->alive = 0;
    }
}
inline void tex_filter(int h, int min, int mag)
{
    log("tex_filter");
    if (rec_tex *t = tex(h)) {
        t->min = min;
        t->mag = mag;
    }
}
inline void tex_wrap(int h, int s, int t)
{
    log("tex_wrap");
    if (rec_tex *x = tex(h)) {
        x->wrap_s = s;
        x->wrap_t = t;
    }
}
inline void tex_image(int h, int w, int hh, const void *rgba, int mipmaps)
{
    log("tex_image");
    if (rec_tex *t = tex(h)) {
        t->w = w;
        t->h = hh;
        t->mipmaps = mipmaps;
        t->uploads++;
        const uint8_t *p = static_cast<const uint8_t *>(rgba);
        t->px.assign(p, p + static_cast<size_t>(w) * hh * 4);
    }
}
inline int buf_new()
{
    log("buf_new");
    R().buf.emplace_back();
    R().buf.back().alive = 1;
    return static_cast<int>(R().buf.size() - 1);
}
inline void buf_delete(int h)
{
    log("buf_delete");
    if (h > 0 && static_cast<size_t>(h) < R().buf.size()) {
        R().buf[static_cast<size_t>(h)].alive = 0;
    }
}
inline void buf_data(int h, const void *bytes, size_t len)
{
    log("buf_data");
    if (h > 0 && static_cast<size_t>(h) < R().buf.size()) {
        rec_buf &b = R().buf[static_cast<size_t>(h)];
        const uint8_t *p = static_cast<const uint8_t *>(bytes);
        b.data.assign(p, p + len);
        b.uploads++;
    }
}
inline void *stream(size_t len, uint64_t *offset)
{
    log("stream");
    glr_record &r = R();
    uint64_t at = (r.stream_end + 15) & ~uint64_t(15);
    std::unique_ptr<uint8_t[]> mem(new uint8_t[len ? len : 1]());
    uint8_t *p = mem.get();
    r.streams.emplace_back(at, std::move(mem));
    r.stream_len.push_back(len);
    r.stream_end = at + len;
    *offset = at;
    return p;
}
inline int target_height()
{
    return R().target_height;
}
inline void viewport(int x, int y, int w, int h)
{
    log("viewport");
    int v[4] = {x, y, w, h};
    memcpy(R().state.viewport, v, sizeof v);
}
inline void scissor(int on, int x, int y, int w, int h)
{
    log("scissor");
    R().state.scissor_on = on;
    int v[4] = {x, y, w, h};
    memcpy(R().state.scissor, v, sizeof v);
}
inline void blend(int m)
{
    log("blend");
    R().state.blend = m;
}
inline void depth_test(int on)
{
    log("depth_test");
    R().state.depth_test = on;
}
inline void depth_write(int on)
{
    log("depth_write");
    R().state.depth_write = on;
}
inline void depth_bias(int on, float c, float s)
{
    log("depth_bias");
    R().state.bias_on = on;
    R().state.bias_constant = c;
    R().state.bias_slope = s;
}
inline void program(int p)
{
    R().state.program = p;
}
inline void texture(int unit, int h)
{
    if (unit >= 0 && unit < 3) {
        R().state.tex[unit] = h;
    }
}
inline void vertex(int slot, int h, uint64_t off)
{
    if (slot >= 0 && slot < 3) {
        R().state.vbuf[slot] = h;
        R().state.voff[slot] = off;
    }
}
inline void storage(int h)
{
    R().state.storage = h;
}
inline void storage_aux(int h)
{
    R().state.storage_aux = h;
}
inline void storage_frag(int h)
{
    R().state.storage_frag = h;
}
inline void uniforms(int block, const void *bytes, size_t len)
{
    if (block == 0 && len == sizeof(WorldFrame)) {
        memcpy(&R().state.wf, bytes, len);
        R().uniform_set[0] = 1;
    } else if (block == 1 && len == sizeof(WorldDraw)) {
        memcpy(&R().state.wd, bytes, len);
        R().uniform_set[1] = 1;
    }
}
inline int clear(const float *rgba, int, int)
{
    log("clear");
    R().clears.push_back({rgba[0], rgba[1], rgba[2], rgba[3]});
    return 0;
}
inline void draw(int first, int count)
{
    log("draw");
    rec_draw d = R().state;
    d.first = first;
    d.count = count;
    R().draws.push_back(d);
}
inline int error(char *buf, size_t len)
{
    glr_record &r = R();
    if (r.errors.empty()) {
        return 0;
    }
    snprintf(buf, len, "%s", r.errors.front().c_str());
    r.errors.pop_front();
    return 1;
}
} // namespace glr_rec_fn

inline glr_record::glr_record()
{
    namespace f = glr_rec_fn;
    glr_rec_current() = this;
    glr_rb = {f::tex_new,  f::tex_delete,  f::tex_filter, f::tex_wrap,  f::tex_image,  f::buf_new,
              f::buf_delete, f::buf_data,  f::stream,     f::target_height, f::viewport, f::scissor,
              f::blend,    f::depth_test,  f::depth_write, f::depth_bias, f::program,  f::texture,
              f::vertex,   f::storage,     f::storage_aux, f::storage_frag, f::uniforms,  f::clear,     f::draw,
              f::error};
}

inline glr_record::~glr_record()
{
    glr_rb = glr_rb_backend;
    glr_rec_current() = nullptr;
}

// ---------------------------------------------------------------------------
// Models, part lists and images

// A model parsed from kit objects, checked to have the layout asked for.
inline wtb_model kit_model(const std::vector<kit_wtb_object> &objects, kit_wtb_layout layout)
{
    std::vector<uint8_t> bytes = kit_wtb(objects, layout);
    wtb_model m = {};
    EXPECT_EQ(wtb_parse(bytes.data(), bytes.size(), &m), 0) << "the kit's model must parse";
    EXPECT_EQ(m.variant, layout == KIT_WTB_DOS ? WTB_DOS : WTB_QUORVANE) << "the model keeps its layout";
    return m;
}

inline kit_wtb_vertex kv(int32_t x, int32_t y, int32_t z, uint16_t u = 0, uint16_t v = 0)
{
    kit_wtb_vertex r;
    r.x = x;
    r.y = y;
    r.z = z;
    r.u = u;
    r.v = v;
    return r;
}

inline kit_wtb_face kf(std::vector<uint16_t> index, uint16_t attr, double nx = 0, double ny = 0, double nz = 0)
{
    kit_wtb_face f;
    f.index = std::move(index);
    f.attr = attr;
    f.nx = nx;
    f.ny = ny;
    f.nz = nz;
    return f;
}

inline kit_wtb_object ko(const std::string &name, std::vector<kit_wtb_vertex> vertices, std::vector<kit_wtb_face> faces)
{
    kit_wtb_object o;
    o.name = name;
    o.vertices = std::move(vertices);
    o.faces = std::move(faces);
    return o;
}

// A part list that owns its parts' models.
struct glr_parts {
    std::vector<mech3d_part> parts;
    std::vector<wtb_model> extra; // models owned elsewhere in the parts (qv_fit)
    mech3d_repr repr = {};

    glr_parts() = default;
    glr_parts(const glr_parts &) = delete;
    glr_parts &operator=(const glr_parts &) = delete;
    ~glr_parts()
    {
        for (mech3d_part &p : parts) {
            wtb_free(&p.model);
        }
        for (wtb_model &m : extra) {
            wtb_free(&m);
        }
    }
    // Adds a part of one object; returns it (valid until the next add).
    mech3d_part &add(const kit_wtb_object &object, kit_wtb_layout layout = KIT_WTB_DOS, const char *name = "part")
    {
        mech3d_part p = {};
        snprintf(p.name, sizeof p.name, "%s", name);
        p.model = kit_model({object}, layout);
        parts.push_back(p);
        return parts.back();
    }
    const mech3d_repr *list()
    {
        repr.parts = parts.data();
        repr.part_count = static_cast<int32_t>(parts.size());
        return &repr;
    }
};

// An image that owns its pixels.
struct glr_img {
    glr_image img = {};
    std::vector<uint8_t> px;
    glr_img(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
    {
        px.resize(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < px.size(); i += 4) {
            px[i] = r;
            px[i + 1] = g;
            px[i + 2] = b;
            px[i + 3] = a;
        }
        img = {w, h, px.data()};
    }
    const glr_image *get() const { return &img; }
};

// A palette whose entry i is (i, 255 - i, i / 2).
inline std::vector<uint8_t> glr_ramp_palette()
{
    std::vector<uint8_t> p(768);
    for (int i = 0; i < 256; i++) {
        p[3 * i] = static_cast<uint8_t>(i);
        p[3 * i + 1] = static_cast<uint8_t>(255 - i);
        p[3 * i + 2] = static_cast<uint8_t>(i / 2);
    }
    return p;
}

// The layer's uploaded vertex stream.
inline const glr_vertex *glr_layer_vertices(const glr_record &rec, const glr_renderer *r, int layer)
{
    const rec_buf &b = rec.buf[static_cast<size_t>(r->layers[layer].vbuf)];
    return reinterpret_cast<const glr_vertex *>(b.data.data());
}

inline void set3f(float *d, float x, float y, float z)
{
    d[0] = x;
    d[1] = y;
    d[2] = z;
}

// The face attribute of a kind, a palette index or shade row and a low byte.
inline uint16_t glr_attr(int kind, int low, int pal = -1)
{
    uint16_t a = static_cast<uint16_t>((kind & 7) << 12);
    if (pal >= 0) {
        a = static_cast<uint16_t>(a | ((pal & 255) << 4) | (low & 15));
    } else {
        a = static_cast<uint16_t>(a | (low & 255));
    }
    return a;
}
