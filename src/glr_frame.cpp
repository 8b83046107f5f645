// glr_frame -- drawing a frame: matrices, switches, the draw helpers and the steps.
#include "glr.h"
#include "glr_internal.h"

#include "rb_gpu.h"
#include "rb_shaders.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

// ---------------------------------------------------------------------------
// Drawing a frame: matrices, switches and the draw helpers

static const float PI_F = 3.1415927f;

float rad(float degrees)
{
    return degrees * PI_F / 180.0f;
}

// Sets the diagonal, elements 0, 5, 10 and 15 in column-major order, after clearing the rest. The
// horizon and particle passes load it because their vertices are already in clip space.
static void mat_identity(float m[16])
{
    memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1;
}

// out = a x b for column-major 4 x 4 matrices.
static void mat_mul(float out[16], const float a[16], const float b[16])
{
    // The product is built in a scratch matrix and copied at the end, so out may be the same array
    // as a or b.
    float t[16];
    for (int c = 0; c < 4; c++) {
        for (int row = 0; row < 4; row++) {
            t[c * 4 + row] = a[row] * b[c * 4] + a[4 + row] * b[c * 4 + 1] + a[8 + row] * b[c * 4 + 2] +
                             a[12 + row] * b[c * 4 + 3];
        }
    }
    memcpy(out, t, sizeof t);
}

static float dot3f(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Normalises v; a zero vector becomes fallback.
static void normalise(float v[3], const float fallback[3])
{
    float len = std::sqrt(dot3f(v, v));
    // A NaN length also fails this test, so a broken vector becomes the fallback and does not
    // spread into the matrices.
    if (len > 0) {
        v[0] /= len;
        v[1] /= len;
        v[2] /= len;
    } else {
        memcpy(v, fallback, 3 * sizeof(float));
    }
}

// The right-handed view matrix with +Y up. Looking straight up or down (no
// side vector) takes +x as the side; looking at the eye itself takes -z.
static void look_at(float out[16], const float eye[3], const float target[3])
{
    static const float minus_z[3] = {0, 0, -1}, plus_x[3] = {1, 0, 0};
    // The axes are built in the order forward, side, up, because each needs the one before it.
    // Both fallbacks are unit vectors, so the basis stays usable for degenerate input.
    float f[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    normalise(f, minus_z);
    float s[3] = {-f[2], 0, f[0]}; // f x (0, 1, 0)
    normalise(s, plus_x);
    // This is s x f. Both are unit length and at right angles, so u needs no normalising of its
    // own.
    const float u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
    memset(out, 0, 16 * sizeof(float));
    // The rotation's rows are side, up and minus forward, since the camera looks along its own -z.
    // Storage is column-major, so element j of a row goes to out[j * 4 + row].
    for (int j = 0; j < 3; j++) {
        out[j * 4] = s[j];
        out[j * 4 + 1] = u[j];
        out[j * 4 + 2] = -f[j];
    }
    // The translation is minus the eye measured along each row. The third row is -f, so its two
    // minus signs cancel and the term is positive.
    out[12] = -dot3f(s, eye);
    out[13] = -dot3f(u, eye);
    out[14] = dot3f(f, eye);
    out[15] = 1;
}

// The frame's projection with the given planes (perspective), or the
// orthographic one when the view asks for it.
static void projection(float out[16], const glr_view *v, int width, int height, float near_d, float far_d)
{
    memset(out, 0, 16 * sizeof(float));
    // The orthographic branch takes its half height from the viewport's shape and ignores near_d
    // and far_d. For ortho_width 2000 in an 800 x 600 rectangle, hw is 1000, hh is 750 and out[0]
    // is 0.001. A width below 1 skips the division.
    if (v->ortho_width > 0) {
        float hw = v->ortho_width / 2;
        float hh = width < 1 ? hw * height : hw * height / width;
        out[0] = 1 / hw;
        out[5] = 1 / hh;
        out[10] = -0.0000010000005f;
        out[14] = -1.0000009537f;
        out[15] = 1;
        return;
    }
    float aspect = height < 1 ? static_cast<float>(width) : static_cast<float>(width) / height;
    // fovy is the full vertical angle in degrees, so dividing by 360 gives half of it in radians.
    // A fovy of 90 gives tan 45 degrees, so f is 1.
    float f = 1 / std::tan(v->fovy * PI_F / 360.0f);
    out[0] = f / aspect;
    out[5] = f;
    // With out[11] = -1 the divisor w is the distance in front of the camera, and these terms map
    // near_d to depth -1 and far_d to +1. The planes must differ, or the division is by zero.
    out[10] = (far_d + near_d) / (near_d - far_d);
    out[11] = -1;
    out[14] = 2 * far_d * near_d / (near_d - far_d);
}

// Process-wide switches, each read once: 1 when its variable is unset.
static int qv_order_switch()
{
    // The cache starts at -1, a value other than the documented 1 for an unset variable, and is
    // static so that it lasts across frames. The other switches below follow the same pattern.
    static int cache = -1;
    return glr_env_switch("KZ7_QV_ORDER", &cache); // painter's depth of high-colour polygons
}

static int dos_exact_switch()
{
    static int cache = -1;
    return glr_env_switch("KZ7_DOS_EXACT", &cache); // the DOS-exact shader paths
}

static int dos_order_switch()
{
    static int cache = -1;
    return glr_env_switch("KZ7_DOS_ORDER", &cache); // painter's order in the dos look
}

static int dos_list_switch()
{
    static int cache = -1;
    return glr_env_switch("KZ7_DOS_LIST", &cache); // the painter's list on the processor
}

static int dos_programs_switch()
{
    static int cache = -1;
    return glr_env_switch("KZ7_DOS_PROGRAMS", &cache); // the dos look's small programs, one per kind of draw
}

// The layer whose buffers the draws use (null for the stream).
static const glr_layer *g_draw_layer;

// Puts the draw state back from a layer's buffers to the vertex stream at the given offset. It has
// to run before any streamed draw, because frame_layer leaves its vertex and storage buffers,
// g_onlayer and u_dlist set. Clearing g_draw_layer also keeps dos_draw from routing streamed
// vertices by a layer's table.
void glr_bind_stream(glr_renderer *r, uint64_t offset)
{
    g_draw_layer = nullptr;
    r->WorldDraw.u_dlist = 0;
    glr_rb.vertex(0, -1, offset);
    glr_rb.vertex(1, 0, 0);
    glr_rb.vertex(2, 0, 0);
    glr_rb.storage(0);
    glr_rb.storage_aux(0);
    glr_rb.storage_frag(0);
    g_onlayer = 0;
}

// Sends both uniform blocks whole before every draw. The passes can therefore just edit
// r->WorldFrame and r->WorldDraw, and a change counts from the next draw until something sets it
// back.
static void draw_with(glr_renderer *r, int program, int first, int count)
{
    r->WorldDraw.u_onlayer = g_onlayer;
    // The shader gets the real first vertex for a layer draw or under a non-zero program. A
    // streamed draw under program 0 gets 0 instead.
    r->WorldDraw.u_first = g_onlayer || r->program != 0 ? first : 0;
    glr_rb.program(program);
    glr_rb.uniforms(0, &r->WorldFrame, sizeof(WorldFrame));
    glr_rb.uniforms(1, &r->WorldDraw, sizeof(WorldDraw));
    glr_rb.draw(first, count);
}

// A draw of the dos program through the small programs (dos_program_run): a
// layer's triangles in runs of one program each, in their order.
static void dos_draw(glr_renderer *r, int first, int count)
{
    const WorldFrame &F = r->WorldFrame;
    const WorldDraw &D = r->WorldDraw;
    const glr_layer *l = g_draw_layer;
    // For streamed vertices the route keeps its null vertex pointer and zero counts, and only the
    // switches below are filled in.
    glr_dos_route route = {};
    if (l && l->verts) {
        route.v = l->verts;
        route.count = l->vertex_count;
        route.table = l->dos.outlines.data;
        route.table_len = l->dos.outlines.len;
    }
    route.dos = F.u_dos;
    route.exact = F.u_dos_exact;
    route.tc = F.u_dos_tc;
    route.horizon = D.u_horizon != 0;
    // Wireframe and shadow draws are passed on as one property, because both change how a run's
    // program is picked.
    route.shade = D.u_wire[3] > 0 || D.u_shadow != 0;
    int end = first + count;
    // dos_program_run returns the index where its run ends and writes the run's program, so the
    // loop relies on that index moving forward. With first 30 and count 6, end is 36, and a run
    // that reaches 36 takes a single draw.
    for (int i = first; i < end;) {
        int program = RB_PROGRAM_WORLD_DOS;
        int next = dos_program_run(&route, i, end, &program);
        draw_with(r, program, i, next - i);
        i = next;
    }
}

// The program of a draw of the world program: the quorvane look's layer
// programs for draws with the high-colour lights and without wireframe,
// shadow, mono colour or fade palette (their forms for two directional lights
// and no point lights where the frame has those), else the world program.
static int world_program(const glr_renderer *r)
{
    const WorldDraw &D = r->WorldDraw;
    const WorldFrame &F = r->WorldFrame;
    if (D.u_qvlit != 1 || D.u_wire[3] > 0 || D.u_shadow != 0 || D.u_mono[3] > 0 || F.u_pfade > 0) {
        return RB_PROGRAM_WORLD;
    }
    // The shorter forms need both light slots to be of kind 1 and no point lights. One light of
    // another kind is enough to select the general program.
    const bool sun = F.u_qvlt[0] == 1 && F.u_qvlt[1] == 1 && F.u_qvdn <= 0;
    if (D.u_textured != 0) {
        return sun ? RB_PROGRAM_QV_SUN : RB_PROGRAM_QV;
    }
    return sun ? RB_PROGRAM_QV_PLAIN_SUN : RB_PROGRAM_QV_PLAIN;
}

// The common entry for draws that follow the renderer's program. The DOS program is split into
// runs, program RB_PROGRAM_WORLD goes through world_program, and other programs are used as they
// are. Callers must have set the uniforms, textures and buffers first.
void glr_draw_arrays(glr_renderer *r, int first, int count)
{
    // With the switch off, or with nothing to draw, the DOS program is used whole through
    // draw_with.
    if (r->program == RB_PROGRAM_WORLD_DOS && dos_programs_switch() && count > 0) {
        dos_draw(r, first, count);
        return;
    }
    draw_with(r, r->program == RB_PROGRAM_WORLD ? world_program(r) : r->program, first, count);
}

// ---------------------------------------------------------------------------
// Drawing a frame: the steps

// What one call of glr_draw_rect works with.
struct frame_state {
    glr_renderer *r;
    const glr_view *v;
    int x, y, w, h;
    // Both points are in the renderer's space, where z is the negative of the view's z. Every
    // position taken from the view is flipped once on its way in.
    float eye[3], aim[3];
    float d;                      // the camera distance of the planes
    float near_d, far_d;
    int ortho;
    float proj[16], view[16], mvp[16];
    float light[3];
    // World filters first, then the filters for the sky and ground textures, which fall back to
    // the world ones when the view leaves them at 0.
    int min_f, mag_f, env_min, env_mag;
    float fog[4];                 // u_qvfog from the view
    // Where this frame's 42 sky vertices lie in the stream. It is kept because the skydome binds a
    // stream range of its own and the ground must then return to this one.
    uint64_t sky_offset;
    glr_dos_list dos;             // the DOS camera of this view (dos look)
};

// A flat unit view: layer 1 alone in its vertex colours (the parts' forced colours), lit only by the
// ambient level and the light's angle, with neither the high-colour lights nor fog.
static int flat_units(const glr_view *v)
{
    // The fourth mono component carries a mode as well as switching the mono colour on. Above 0
    // world_program counts it as on, and only above 1.5 does it mean the flat look, so 1 is mono
    // but not flat.
    return v->units_only && v->unit_mono[3] > 1.5f;
}

// Works out the eye, the planes, the matrices, the light and the filters that all later steps
// read, so it must run first. It also writes r->aim for targeted and first-person views, so a
// later view without a target orbits the point last looked at.
static void frame_camera(frame_state *fs)
{
    glr_renderer *r = fs->r;
    const glr_view *v = fs->v;
    memcpy(fs->aim, r->aim, sizeof fs->aim);
    // Without a zoom the distance is the one at which a sphere of scene_radius just fits the
    // vertical angle, plus 5 percent. A radius of 100 with fovy 60 gives 100 / 0.5 * 1.05 = 210.
    fs->d = v->zoom > 0 ? r->scene_radius * v->zoom : r->scene_radius / std::sin(rad(v->fovy / 2)) * 1.05f;
    if (v->has_target) {
        set3(fs->aim, v->target[0], v->target[1], -v->target[2]);
        memcpy(r->aim, fs->aim, sizeof r->aim);
        fs->d = v->distance;
    }
    float yaw = rad(v->yaw), pitch = rad(v->pitch);
    // Yaw 0 and pitch 0 give +z, so the eye starts on the +z side of the aim and looks towards -z.
    // Positive pitch lifts it.
    const float dir[3] = {std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
    for (int k = 0; k < 3; k++) {
        fs->eye[k] = fs->aim[k] + fs->d * dir[k];
    }
    // First person replaces the orbit's eye and aim. Heading 0 looks along -z, and the aim is put
    // 1000 units ahead because look_at needs a point; for the view only its direction counts.
    if (v->first_person) {
        set3(fs->eye, v->eye[0], v->eye[1], -v->eye[2]);
        float h = rad(v->heading), p = rad(v->eye_pitch);
        const float look[3] = {std::sin(h) * std::cos(p), std::sin(p), -std::cos(h) * std::cos(p)};
        for (int k = 0; k < 3; k++) {
            fs->aim[k] = fs->eye[k] + 1000 * look[k];
        }
        memcpy(r->aim, fs->aim, sizeof r->aim);
        // There is no orbit distance in first person, so a fixed one feeds the planes below: near
        // is 60, or 12 when the view also has a target.
        fs->d = 1200;
    }
    // Near and far follow the camera distance. With radius 1000 and distance 3000, far is 2000 +
    // 12000 = 14000 and near is 150, or 30 with a target. Ground in the scene replaces the far
    // plane with a fixed, much larger one.
    fs->far_d = r->env_present[0] ? 2000000.0f : 2 * r->scene_radius + 4 * fs->d;
    fs->near_d = v->has_target ? fs->d * 0.01f : fs->d * 0.05f;
    fs->ortho = v->ortho_width > 0;
    projection(fs->proj, v, fs->w, fs->h, fs->near_d, fs->far_d);

    look_at(fs->view, fs->eye, fs->aim);
    // look_at keeps +Y up and cannot roll, so a rolled first-person view builds its matrix again
    // from the integer camera rows. Orthographic views keep the unrolled one.
    if (v->first_person && v->roll != 0 && !fs->ortho) {
        // The DOS camera rows, with the z row and the z column negated.
        int64_t rows[9];
        dos_cam_rows(v->heading, v->eye_pitch, v->roll, rows);
        float m[9];
        for (int i = 0; i < 3; i++) {
            for (int j = 0; j < 3; j++) {
                // The rows are fixed point with 29 fraction bits, so 536870912 becomes 1.0. The
                // division is done in double, which holds the integer without rounding.
                float e = static_cast<float>(static_cast<double>(rows[3 * i + j]) / 536870912.0);
                // An element changes sign when exactly one of its indices is 2. The corner
                // element, in both the z row and the z column, would change twice and so keeps its
                // sign.
                m[3 * i + j] = (i == 2) != (j == 2) ? -e : e;
            }
        }
        memset(fs->view, 0, sizeof fs->view);
        for (int i = 0; i < 3; i++) {
            for (int j = 0; j < 3; j++) {
                // m is stored row by row and the view column by column, so the indices swap here.
                // The translation is again minus the eye along each row.
                fs->view[j * 4 + i] = m[3 * i + j];
            }
            fs->view[12 + i] = -(m[3 * i] * fs->eye[0] + m[3 * i + 1] * fs->eye[1] + m[3 * i + 2] * fs->eye[2]);
        }
        fs->view[15] = 1;
    }
    // The product comes last because the roll branch may have replaced the view matrix.
    mat_mul(fs->mvp, fs->proj, fs->view);

    memcpy(fs->light, v->light_dir, sizeof fs->light);
    float len = std::sqrt(dot3f(fs->light, fs->light));
    // A zero light direction is divided by 1 and stays zero, where dividing by its length would
    // give NaN.
    if (len == 0) {
        len = 1;
    }
    for (float &c : fs->light) {
        c /= len;
    }

    // The DOS look forces nearest sampling whatever the view asks for. Elsewhere an explicit
    // filter wins, and the mipmaps flag decides only when the filter is 0.
    if (r->dos_on) {
        fs->min_f = fs->mag_f = RB_NEAREST;
    } else {
        fs->min_f = v->min_filter ? v->min_filter : v->mipmaps ? RB_LINEAR_MIPMAP_LINEAR : RB_NEAREST;
        fs->mag_f = v->mag_filter ? v->mag_filter : v->mipmaps ? RB_LINEAR : RB_NEAREST;
    }
    fs->env_min = v->env_min_filter ? v->env_min_filter : fs->min_f;
    fs->env_mag = v->env_mag_filter ? v->env_mag_filter : fs->mag_f;
    // Fog is switched off for orthographic views by its first component; the others are still
    // copied.
    fs->fog[0] = fs->ortho ? 0 : v->fog_on;
    fs->fog[1] = v->fog_dist;
    fs->fog[2] = v->hz_fog;
    fs->fog[3] = v->fog_amount;
}

// Prepares the rectangle and clears it. The scissor is set before the clear, and the view's own
// scissor comes second so that it takes the place of the rectangle's.
static void frame_target(frame_state *fs)
{
    const glr_view *v = fs->v;
    glr_rb.viewport(fs->x, fs->y, fs->w, fs->h);
    if (fs->x != 0 || fs->y != 0) {
        glr_rb.scissor(1, fs->x, fs->y, fs->w, fs->h);
    }
    if (v->scissor[2] > 0 && v->scissor[3] > 0) {
        glr_rb.scissor(1, v->scissor[0], v->scissor[1], v->scissor[2], v->scissor[3]);
    }
    glr_rb.blend(0);
    // Depth writes go on before the clear because, under OpenGL's rules, a depth clear with writes
    // masked leaves the old depth in place.
    glr_rb.depth_write(1);
    float clear[4] = {0, 0, 0, 1};
    // Wireframe and unit-only frames keep the black background and ignore the view's clear colour.
    if (!v->wireframe && !v->units_only) {
        memcpy(clear, v->clear_colour, 3 * sizeof(float));
    }
    glr_rb.clear(clear, 1, 1);
    glr_rb.depth_test(1);
}

static void white(float t[3])
{
    set3(t, 1, 1, 1);
}

// The world tint of the textured passes: the tint colour outside the DOS look, else white.
static void tint_back(glr_renderer *r)
{
    if (r->tint_on && !r->dos_on) {
        memcpy(r->WorldDraw.u_tint, r->tint, sizeof r->tint);
    } else {
        white(r->WorldDraw.u_tint);
    }
}

// Gives both uniform blocks their starting values for the frame. They live in the renderer and
// outlast it, so a field left out here would carry over from the previous draw. The values suit
// the sky passes, and frame_setup then changes them for the layers.
static void frame_constants(frame_state *fs)
{
    glr_renderer *r = fs->r;
    const glr_view *v = fs->v;
    WorldFrame &F = r->WorldFrame;
    WorldDraw &D = r->WorldDraw;
    F.u_fbh = static_cast<float>(glr_rb.target_height());
    F.u_point = 0;
    memcpy(F.u_lpos, v->light_pos, sizeof F.u_lpos);
    memcpy(F.u_light, fs->light, sizeof F.u_light);
    F.u_ambient = v->ambient;
    memcpy(F.u_fog_color, v->fog_colour, sizeof F.u_fog_color);
    // The DOS shading stays off during the sky steps; frame_setup turns it on for the layers.
    F.u_dos = 0;
    F.u_vp[0] = static_cast<float>(fs->w);
    F.u_vp[1] = static_cast<float>(fs->h);
    F.u_vpo[0] = static_cast<float>(fs->x);
    F.u_vpo[1] = static_cast<float>(fs->y);
    // Dropping last frame's ranks first means that every early return in frame_dos_list leaves the
    // layers drawing without a list.
    r->layers[0].dos.rank_count = r->layers[1].dos.rank_count = 0;

    // Three cases: the DOS look, whose order switch is read later in frame_setup; a scene with a
    // high-colour table, which takes its own order switch; and the rest, where alone the tint flag
    // is passed on.
    if (r->dos_on) {
        F.u_dos_order = 0;
        white(D.u_tint);
        D.u_tinton = 0;
    } else if (r->qv_table) {
        F.u_dos_order = qv_order_switch();
        tint_back(r);
        D.u_tinton = 0;
    } else {
        F.u_dos_order = 0;
        tint_back(r);
        D.u_tinton = r->tint_on;
    }
    D.u_alpha = 1;
    D.u_blend = 0;
    F.u_dsign = r->damage_sign;
    F.u_pfade = 0;
    D.u_horizon = 0;
    // In the DOS look the horizon is drawn unlit. frame_setup puts this back to 0 before the
    // layers.
    D.u_unlit = r->dos_on ? 1 : 0;

    memcpy(F.u_qvfog, fs->fog, sizeof F.u_qvfog);
    for (int i = 0; i < 2; i++) {
        int kind = v->qv_light_kind[i];
        float vec[3] = {v->qv_light_vec[i][0], v->qv_light_vec[i][1], -v->qv_light_vec[i][2]};
        float len = std::sqrt(dot3f(vec, vec));
        // Only kind 1 is treated as a direction and normalised: (0, 3, 4) is flipped to (0, 3, -4)
        // and becomes (0, 0.6, -0.8). Other kinds keep their vector at full length.
        if (kind == 1 && len > 0) {
            for (float &c : vec) {
                c /= len;
            }
        }
        set3(F.u_qvlv[i], vec[0], vec[1], vec[2]);
        F.u_qvlv[i][3] = 0;
        set3(F.u_qvlc[i], v->qv_light_colour[i][0], v->qv_light_colour[i][1], v->qv_light_colour[i][2]);
        F.u_qvlc[i][3] = 0;
        F.u_qvlt[i] = kind;
    }
    // At most 8 point lights are passed on and a negative count becomes 0, so 12 lights are cut to
    // the first 8. Entries past n keep old values, which is why n itself goes out as u_qvdn.
    int n = std::clamp(v->qv_point_count, 0, 8);
    for (int j = 0; j < n; j++) {
        const glr_qv_point &p = v->qv_points[j];
        F.u_qvdp[j][0] = p.x;
        F.u_qvdp[j][1] = p.y;
        F.u_qvdp[j][2] = -p.z;
        F.u_qvdp[j][3] = p.radius;
        F.u_qvdc[j][0] = p.r;
        F.u_qvdc[j][1] = p.g;
        F.u_qvdc[j][2] = p.b;
        F.u_qvdc[j][3] = 0;
    }
    D.u_qvlit = 0;
    memcpy(F.u_qvamb, v->qv_ambient, sizeof F.u_qvamb);
    memcpy(F.u_qvgnd, v->qv_ground, sizeof F.u_qvgnd);
    F.u_qvdn = n;
    memset(D.u_wire, 0, sizeof D.u_wire);
    memset(D.u_mono, 0, sizeof D.u_mono);
    D.u_textured = 1;
    // A size of 1 goes with coordinates counted in whole textures, as the sky vertices have them.
    // Sprites use pixel coordinates and set their image's size instead.
    D.u_texsize[0] = D.u_texsize[1] = 1;
}

// The 42 vertices of the sky section: walls, ceiling, ground and the horizon quad.
static void sky_vertices(const frame_state *fs, glr_vertex out[42])
{
    static const float T = 64000000.0f, B = 76800000.0f, YT = 2200000.0f, YB = -400000.0f;
    // Per wall: the top edge, then the bottom edge below it (x, y, z, u, v).
    static const float SKY[16][5] = {
        {-T, YT, -T, 0, 0}, {T, YT, -T, 1, 0}, {B, YB, -B, 1, 1}, {-B, YB, -B, 0, 1},
        {T, YT, T, 0, 0},   {-T, YT, T, 1, 0}, {-B, YB, B, 1, 1}, {B, YB, B, 0, 1},
        {-T, YT, T, 0, 0},  {-T, YT, -T, 1, 0}, {-B, YB, -B, 1, 1}, {-B, YB, B, 0, 1},
        {T, YT, -T, 0, 0},  {T, YT, T, 1, 0},  {B, YB, B, 1, 1},  {B, YB, -B, 0, 1},
    };
    const glr_renderer *r = fs->r;
    const glr_view *v = fs->v;
    // The layout is fixed, and the passes draw it by index: walls 0 to 23, ceiling 24 to 29,
    // ground 30 to 35, horizon 36 to 41. Moving a part means changing the draws in frame_sky_box,
    // frame_ground and frame_horizon too.
    memset(out, 0, 42 * sizeof(glr_vertex));
    for (int i = 0; i < 42; i++) {
        set3(out[i].color, 1, 1, 1);
    }
    for (int w = 0; w < 4; w++) {
        for (int c = 0; c < 6; c++) {
            // QUAD_CORNER turns the six vertices of two triangles into the wall's four corners.
            // Wall 2 reads rows 8 to 11 of SKY and fills out[12] to out[17].
            const float *s = SKY[4 * w + QUAD_CORNER[c]];
            glr_vertex &o = out[6 * w + c];
            set3(o.pos, s[0], s[1], -s[2]);
            o.uv[0] = s[3] * r->sky_tiling;
            // The walls repeat five times less often downwards than across: a tiling of 5 gives u
            // from 0 to 5 but v from 0 to 1.
            o.uv[1] = s[4] * r->sky_tiling * 0.2f;
        }
    }
    static const float CEIL[4][4] = {{-T, -T, 0, 0}, {T, -T, 1, 0}, {T, T, 1, 1}, {-T, T, 0, 1}};
    for (int c = 0; c < 6; c++) {
        const float *s = CEIL[QUAD_CORNER[c]];
        glr_vertex &o = out[24 + c];
        set3(o.pos, s[0], 2000000.0f, -s[1]);
        // Only the ceiling moves with sky_scroll, by the same amount in both directions; the walls
        // stay still.
        o.uv[0] = s[2] * r->sky_tiling + v->sky_scroll;
        o.uv[1] = s[3] * r->sky_tiling + v->sky_scroll;
    }
    static const float G = 2000000.0f;
    static const float GROUND[4][2] = {{-G, -G}, {G, -G}, {G, G}, {-G, G}};
    for (int c = 0; c < 6; c++) {
        const float *s = GROUND[QUAD_CORNER[c]];
        glr_vertex &o = out[30 + c];
        // The ground quad is centred under the eye, so its edge stays equally far away wherever
        // the camera goes.
        set3(o.pos, fs->eye[0] + s[0], 0, fs->eye[2] + s[1]);
        set3(o.normal, 0, 1, 0);
        // The coordinates come from the world position and not from the corner, so the texture
        // stays put while the quad follows the eye. A tiling of 16 repeats once every 2,000,000
        // units.
        o.uv[0] = o.pos[0] * r->ground_tiling / 32000000.0f;
        o.uv[1] = -o.pos[2] * r->ground_tiling / 32000000.0f;
    }
    static const float HZ[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int c = 0; c < 6; c++) {
        const float *s = HZ[QUAD_CORNER[c]];
        // These corners are already in clip space and fill the viewport, which is why
        // frame_horizon loads identity matrices before drawing them.
        set3(out[36 + c].pos, s[0], s[1], 0.999f);
    }
}

// The DOS horizon: the camera axes, the band and the horizon line's ends.
static void frame_horizon(frame_state *fs)
{
    glr_renderer *r = fs->r;
    const glr_view *v = fs->v;
    WorldFrame &F = r->WorldFrame;
    const float *m = fs->view;
    // The view matrix is column-major, so its rows are read with a stride of 4. The third row
    // points backwards and is negated to give the forward axis.
    const float right[3] = {m[0], m[4], m[8]}, up[3] = {m[1], m[5], m[9]}, fwd[3] = {-m[2], -m[6], -m[10]};
    memcpy(F.u_hz_r, right, sizeof right);
    memcpy(F.u_hz_u, up, sizeof up);
    memcpy(F.u_hz_f, fwd, sizeof fwd);
    // The horizon quad needs identity matrices, which replace the scene's. frame_setup loads the
    // scene's again before the layers.
    mat_identity(F.u_mvp);
    mat_identity(F.u_view);
    // The focal length in pixels: a height of 600 with fovy 90 gives 300 / tan 45 degrees = 300.
    float focal = (fs->h / 2.0f) / std::tan(v->fovy * PI_F / 360.0f);
    float cx = fs->x + fs->w / 2.0f, cy = fs->y + fs->h / 2.0f;
    set3(F.u_hz_c, cx, cy, focal);
    F.u_hz_c[3] = focal;

    int64_t k = whole_i32(std::nearbyint(static_cast<double>(v->dos_band)));
    // Scales the band from a 320-column screen to this width with 16 fraction bits, and the next
    // line rounds by adding the top fraction bit. A band of 10 at width 640 gives 2054 * 639 =
    // 1312506, which is 20 after the shift, with no round-up.
    int64_t t = ((k * 65536) / 319) * (fs->w - 1);
    F.u_hz_band = static_cast<float>((t >> 16) + ((t >> 15) & 1));
    F.u_hz_x[0] = static_cast<float>(fs->x);
    F.u_hz_x[1] = static_cast<float>(fs->x + fs->w);

    // The up axis has almost no y part when the camera looks straight up or down, and the division
    // below needs a non-zero value.
    float uy = std::fabs(up[1]) < 1e-6f ? 1e-6f : up[1];
    const float sx[2] = {fs->x + 0.5f, fs->x + fs->w - 0.5f};
    for (int e = 0; e < 2; e++) {
        // Finds the row where the view ray through this column has no vertical part, solving fwd.y
        // + right.y * dx / focal + up.y * dy / focal = 0 for dy. A level camera in a 600-high
        // rectangle at y 0 gives row 300 at both ends.
        F.u_hz_L[e] = std::ceil(cy - focal * (((sx[e] - cx) * right[1]) / focal + fwd[1]) / uy);
    }
    // In first person the line's ends are worked out again with the integer camera rows and
    // replace the float ones. Below 2 pixels of width the half width would be 0, and it is a
    // factor of the divisor P.
    if (v->first_person && fs->w >= 2 && fs->h >= 2) {
        int64_t rows[9];
        dos_cam_rows(v->heading, v->eye_pitch, v->roll, rows);
        // The horizontal scale as 16.16 fixed point, rounded and held between 0x8000 (0.5) and
        // 0x100000 (16.0).
        int64_t s = std::clamp<int64_t>(whole_i32(std::trunc(static_cast<double>(fs->proj[0]) * 65536.0 + 0.5)),
                                        0x8000, 0x100000);
        int64_t half = fs->w >> 1;
        int64_t P = s * half;
        int64_t Q = dos_rshift(s * 65535, 16) * half;
        int64_t R01 = rows[1], R11 = rows[4], R21 = rows[7];
        // R11 and P are both divisors below. When either is 0 the float result from above stays.
        if (R11 != 0 && P != 0) {
            // The first and last pixel columns counted from the middle: -320 and 319 for a width
            // of 640.
            const int64_t col[2] = {-half, (fs->w - 1) - half};
            for (int e = 0; e < 2; e++) {
                int32_t tt = sat32(static_cast<i128>(sat32((col[e] * R01) / P)) + static_cast<int32_t>(R21 >> 16));
                // The product is formed in 128 bits, because a 32-bit slope times Q may not fit in
                // 64. The next line turns the row, counted down from the top, into one counted up
                // from the target's bottom.
                i128 y_end = (fs->h >> 1) - (static_cast<i128>(-static_cast<int64_t>(tt)) * Q) / R11;
                F.u_hz_L[e] = static_cast<float>(static_cast<double>((fs->y + fs->h) - y_end));
            }
        }
    }
    F.u_hz_smooth = v->dos_smooth;
    F.u_dos_tc = v->wireframe ? 0 : v->dos_tc;
    r->WorldDraw.u_horizon = 1;
    // The eye height is held to at least 1, so a camera at or below the ground still passes a
    // positive height.
    F.u_hz_eye = std::max(fs->eye[1], 1.0f);
    // With depth test and writes off, the horizon is only a backdrop and leaves the cleared depth
    // for the layers.
    glr_rb.depth_test(0);
    glr_rb.depth_write(0);
    glr_draw_arrays(r, 36, 6);
    glr_rb.depth_write(1);
    glr_rb.depth_test(1);
    r->WorldDraw.u_horizon = 0;
}

// The sky view: the main view's rotation without its translation.
static void sky_view(const frame_state *fs, float out[16])
{
    memcpy(out, fs->view, 16 * sizeof(float));
    out[12] = out[13] = out[14] = 0;
}

static void bind_filtered(int unit, int tex, int min, int mag)
{
    // The filters are set on the texture, not on the unit, so they are given again at each bind;
    // different passes may ask for different ones.
    glr_rb.texture(unit, tex);
    glr_rb.tex_filter(tex, min, mag);
}

// The program of a draw of the sky section outside the DOS look: the
// environment program (RB_PROGRAM_ENV, or RB_PROGRAM_GROUND for the ground)
// where the world stage would come to the same colour through it: no
// wireframe, shadow or mono colour, textured, and for the sky a light that
// leaves the texel as it is and no fog (its vertices have no normal, so the
// enhanced light is min(1, ambient + 0.5)); the ground's program has the
// ground light of both kinds and the fog. Otherwise the current program.
static int env_program(const glr_renderer *r, int ground)
{
    const WorldFrame &F = r->WorldFrame;
    const WorldDraw &D = r->WorldDraw;
    if (r->program != RB_PROGRAM_WORLD || D.u_wire[3] > 0 || D.u_shadow != 0 || D.u_mono[3] > 0 ||
        D.u_textured == 0) {
        return r->program;
    }
    // An unlit or tinted draw is taken to come out the same in both programs whatever the light
    // settings are, so the light tests apply only to the others.
    bool plain = D.u_unlit != 0 || D.u_tinton != 0;
    if (ground) {
        return plain || D.u_qvlit == 2 || (D.u_qvlit == 0 && F.u_point == 0) ? RB_PROGRAM_GROUND : r->program;
    }
    // The light leaves the texel unchanged only when it saturates: an ambient of 0.6 gives min(1,
    // 1.1) = 1 and passes, while 0.4 gives 0.9 and keeps the current program.
    bool unchanged = plain || (D.u_qvlit == 0 && std::min(1.0f, F.u_ambient + 0.5f) == 1.0f);
    return unchanged && F.u_qvfog[0] <= 0.5f ? RB_PROGRAM_ENV : r->program;
}

// Draws walls and ceiling with a camera that turns but does not move, so they never come nearer.
// It overwrites the matrices, fog and ambient level; fog and ambient are restored at the end, and
// the matrices are set again by the pass that follows.
static void frame_sky_box(frame_state *fs)
{
    glr_renderer *r = fs->r;
    WorldFrame &F = r->WorldFrame;
    float view[16], proj[16];
    sky_view(fs, view);
    projection(proj, fs->v, fs->w, fs->h, 100, 200000);
    mat_mul(F.u_mvp, proj, view);
    memcpy(F.u_view, view, sizeof view);
    // Fog off and ambient 1 let the texture through unchanged, and they also meet env_program's
    // test for the cheaper sky program.
    set3(F.u_qvfog, 0, 0, 0);
    F.u_qvfog[3] = 1;
    F.u_ambient = 1;
    // The flat sky texture is used only when the view asks for it and the renderer has one;
    // otherwise the normal sky texture serves.
    int tex = fs->v->sky_flat && r->env_tex[3] ? r->env_tex[3] : r->env_tex[1];
    bind_filtered(0, tex, fs->env_min, fs->env_mag);
    glr_rb.depth_test(0);
    glr_rb.depth_write(0);
    draw_with(r, env_program(r, 0), 0, 30);
    memcpy(F.u_qvfog, fs->fog, sizeof F.u_qvfog);
    glr_rb.depth_write(1);
    glr_rb.depth_test(1);
    F.u_ambient = fs->v->ambient;
}

// The skydome's vertex buffer (process-wide, grown by free and allocate).
static glr_vertex *g_dome_buf;
// Counted in vertices. It drops to 0 when an allocation fails, so the next frame tries again.
static int g_dome_cap;

// Copies the dome's vertices, scrolls some of them, streams the result and draws it polygon by
// polygon over the sky box. It must finish by binding the sky vertices again, because frame_ground
// draws from them by index.
static void frame_skydome(frame_state *fs)
{
    glr_renderer *r = fs->r;
    WorldFrame &F = r->WorldFrame;
    WorldDraw &D = r->WorldDraw;
    int n = r->dome_vertex_count;
    if (n <= 0 || !r->dome_vertices) {
        return;
    }
    if (g_dome_cap < n) {
        free(g_dome_buf);
        g_dome_buf = static_cast<glr_vertex *>(malloc(sizeof(glr_vertex) * n));
        g_dome_cap = g_dome_buf ? n : 0;
        if (!g_dome_buf) {
            return;
        }
    }
    for (int i = 0; i < n; i++) {
        const glr_dome_vertex &dv = r->dome_vertices[i];
        glr_vertex &o = g_dome_buf[i];
        o = glr_vertex{};
        // Only the eye's height is subtracted. With the view's translation removed, the dome stays
        // centred on the camera sideways but sinks as the camera rises.
        set3(o.pos, dv.x, dv.y - fs->eye[1], dv.z);
        o.uv[0] = dv.u;
        o.uv[1] = dv.v;
        set3(o.color, 1, 1, 1);
    }
    for (int p = 0; p < r->dome_polys; p++) {
        // Only polygons with texture number 140 are moved by sky_anim. The copy is made afresh
        // each frame, so the offset does not add up.
        if (r->dome_poly_tex[p] != 140) {
            continue;
        }
        // The range is held inside the copied vertices: with n 100, first 96 and count 8, end is
        // 100.
        int first = std::clamp(r->dome_poly_first[p], 0, n);
        int end = std::clamp(first + std::max(r->dome_poly_count[p], 0), first, n);
        for (int i = first; i < end; i++) {
            g_dome_buf[i].uv[0] += fs->v->sky_anim[0];
            g_dome_buf[i].uv[1] += fs->v->sky_anim[1];
        }
    }
    uint64_t offset = 0;
    void *mem = glr_rb.stream(sizeof(glr_vertex) * n, &offset);
    if (!mem) {
        return;
    }
    memcpy(mem, g_dome_buf, sizeof(glr_vertex) * n);
    glr_bind_stream(r, offset);
    float view[16], proj[16];
    sky_view(fs, view);
    projection(proj, fs->v, fs->w, fs->h, 100, 200000);
    // These replace the depth terms of the near 100, far 200000 projection. They lie close to -1
    // and -200, the limits those terms reach for near 100 as the far plane moves away without end.
    proj[10] = -1.00000095f;
    proj[14] = -200.0001f;
    mat_mul(F.u_mvp, proj, view);
    memcpy(F.u_view, view, sizeof view);
    glr_rb.depth_test(0);
    glr_rb.depth_write(0);
    glr_rb.blend(1);
    // The unlit flag is saved and put back, since the ground that follows has its own lighting.
    // Unlit together with fog off also makes env_program accept the sky program.
    int unlit = D.u_unlit;
    D.u_unlit = 1;
    D.u_blend = 1;
    set3(F.u_qvfog, 0, 0, 0);
    F.u_qvfog[3] = 1;
    for (int p = 0; p < r->dome_polys; p++) {
        if (r->dome_poly_count[p] > 0) {
            // Blending an opaque texel by alpha 1 writes the texel: such
            // polygons skip the blend's read of the target.
            int t = r->dome_poly_tex[p] & 255;
            glr_rb.blend(r->dome_opaque[t] && D.u_alpha == 1.0f ? 0 : 1);
            glr_rb.texture(0, r->dome_tex[t]);
            draw_with(r, env_program(r, 0), r->dome_poly_first[p], r->dome_poly_count[p]);
        }
    }
    D.u_blend = 0;
    D.u_unlit = unlit;
    memcpy(F.u_qvfog, fs->fog, sizeof F.u_qvfog);
    glr_rb.blend(0);
    glr_rb.depth_write(1);
    glr_rb.depth_test(1);
    glr_bind_stream(r, fs->sky_offset);
}

// Uses the full camera, translation included, unlike the two sky passes before it, because the
// ground is placed in the world.
static void frame_ground(frame_state *fs)
{
    glr_renderer *r = fs->r;
    WorldFrame &F = r->WorldFrame;
    memcpy(F.u_mvp, fs->mvp, sizeof F.u_mvp);
    memcpy(F.u_view, fs->view, sizeof F.u_view);
    int tex = fs->v->ground_flat && r->env_tex[2] ? r->env_tex[2] : r->env_tex[0];
    bind_filtered(0, tex, fs->env_min, fs->env_mag);
    // The value 2 selects the ground's form of the high-colour light, where the layers use 1. It
    // goes back to 0 after the draw.
    r->WorldDraw.u_qvlit = fs->v->qv_lit ? 2 : 0;
    // When polygons are placed by painter's order the ground writes no depth, so it cannot hide
    // any of the layers drawn later.
    if (F.u_dos_order) {
        glr_rb.depth_write(0);
    }
    draw_with(r, env_program(r, 1), 30, 6);
    glr_rb.depth_write(1);
    r->WorldDraw.u_qvlit = 0;
}

// Streams the 42 vertices once and draws the parts from back to front: box, dome, ground. The DOS
// look gets the horizon alone. Nothing is drawn if the stream has no room, and the frame goes on
// without a sky.
static void frame_sky(frame_state *fs)
{
    glr_renderer *r = fs->r;
    const glr_view *v = fs->v;
    if (v->wireframe || v->units_only ||
        !(r->env_present[0] || r->env_present[1] || r->dos_on || r->dome_polys > 0)) {
        return;
    }
    glr_vertex sky[42];
    sky_vertices(fs, sky);
    void *mem = glr_rb.stream(sizeof sky, &fs->sky_offset);
    if (!mem) {
        return;
    }
    memcpy(mem, sky, sizeof sky);
    glr_bind_stream(r, fs->sky_offset);
    if (r->dos_on) {
        frame_horizon(fs);
        return;
    }
    if (r->env_present[1]) {
        frame_sky_box(fs);
    }
    // The dome is left out of orthographic views; the box and the ground are not.
    if (!fs->ortho && r->dome_polys > 0) {
        frame_skydome(fs);
    }
    if (r->env_present[0]) {
        frame_ground(fs);
    }
}

// The DOS camera of the view, its uniforms and the cockpit ranks.
static void frame_dos_camera(frame_state *fs)
{
    glr_renderer *r = fs->r;
    const glr_view *v = fs->v;
    WorldFrame &F = r->WorldFrame;
    // The camera inputs are gathered here, and dos_camera turns them into the integer camera in
    // fs->dos. The uniforms, the painter's list and the cockpit ranks all start from that one
    // result.
    glr_dos_view_in in = {};
    in.first_person = v->first_person;
    in.heading = v->heading;
    in.eye_pitch = v->eye_pitch;
    in.roll = v->roll;
    in.view = fs->view;
    in.proj_x = fs->proj[0];
    in.width = fs->w;
    in.height = fs->h;
    in.far_cull = v->far_cull;
    memcpy(in.eye, fs->eye, sizeof in.eye);
    dos_camera(&in, &fs->dos);
    const glr_dos_list &c = fs->dos;
    F.u_dos_ps[0] = static_cast<int32_t>(c.shift_x);
    F.u_dos_ps[1] = static_cast<int32_t>(c.shift_y);
    // The rows go to the shader as the integers the list used (a float would
    // drop their low bits), so both place every vertex alike.
    auto row = [](int64_t v) {
        // Values outside 32 bits stop at the limit; a plain cast would wrap and could turn a large
        // positive row negative.
        return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
    };
    for (int k = 0; k < 3; k++) {
        F.u_dos_rx[k] = row(c.rx[k]);
        F.u_dos_ry[k] = row(c.ry[k]);
        F.u_dos_rz[k] = row(c.rz[k]);
    }
    memcpy(F.u_dos_eye, fs->eye, sizeof F.u_dos_eye);
    F.u_dos_near = c.near_q;
    // Only a frame started by glr_draw keeps its camera in dos_last. A rectangle drawn directly
    // leaves the last full one in place.
    if (r->full_target) {
        dos_camera_keep(&c, &r->dos_last);
    }
    int ranks[GLR_PIT_MAX];
    if (r->pit.count > 0) {
        int64_t rows[9];
        memcpy(rows, c.rx, sizeof c.rx);
        memcpy(rows + 3, c.ry, sizeof c.ry);
        memcpy(rows + 6, c.rz, sizeof c.rz);
        const uint32_t shift[2] = {c.shift_x, c.shift_y};
        dos_pit_ranks(&r->pit, rows, c.eye, fs->w, fs->h, shift, ranks);
    } else {
        // Without cockpit entries every rank is -1, so none is left from an earlier frame.
        std::fill(ranks, ranks + GLR_PIT_MAX, -1);
    }
    memcpy(F.u_pit_rank4, ranks, sizeof ranks);
}

// The painter's list of a dos-look frame and the upload of its ranks.
static void frame_dos_list(frame_state *fs)
{
    glr_renderer *r = fs->r;
    const WorldFrame &F = r->WorldFrame;
    // The list needs both switches on, DOS shading active (so no wireframe) and a perspective
    // view. Returning here is enough to go without it, since frame_constants has already set both
    // rank counts to 0.
    if (!dos_list_switch() || !F.u_dos_order || !F.u_dos || fs->ortho) {
        return;
    }
    glr_dos_depth depth = {};
    memcpy(depth.mvp, fs->mvp, sizeof depth.mvp);
    memcpy(depth.eye, fs->eye, sizeof depth.eye);
    set3(depth.forward, -fs->view[2], -fs->view[6], -fs->view[10]);
    glr_dos_layer *l0 = &r->layers[0].dos, *l1 = &r->layers[1].dos;
    // If the assembly fails, both layers lose their ranks together, so one never draws by the list
    // while the other does not.
    if (dos_list_assemble(&fs->dos, l0, l1, r->dos_links, r->dos_link_count, &depth, &r->dos_stamp,
                          &r->dos_stats) != 0) {
        l0->rank_count = l1->rank_count = 0;
        return;
    }
    for (glr_dos_layer *l : {l0, l1}) {
        if (l->rank_count > 0) {
            glr_rb.buf_data(l->rank_buffer, l->ranks, sizeof(float) * l->rank_count);
        }
    }
}

// Each layer's polygon outlines for this DOS camera and their upload; a
// layer without them (memory short) draws with an empty table, which the
// fragment stage treats as no outline known.
static void frame_dos_outlines(frame_state *fs)
{
    glr_renderer *r = fs->r;
    const WorldFrame &F = r->WorldFrame;
    glr_dos_outline_in in = {};
    // The camera is read back from the uniforms, not worked out again, so the outlines use exactly
    // the integers the shader gets. frame_dos_camera must therefore have run.
    memcpy(in.rx, F.u_dos_rx, sizeof in.rx);
    memcpy(in.ry, F.u_dos_ry, sizeof in.ry);
    memcpy(in.rz, F.u_dos_rz, sizeof in.rz);
    memcpy(in.shift, F.u_dos_ps, sizeof in.shift);
    in.width = fs->w;
    in.height = fs->h;
    memcpy(in.eye, F.u_dos_eye, sizeof in.eye);
    in.near_q = F.u_dos_near;
    in.order = F.u_dos_order;
    in.exact = F.u_dos_exact;
    memcpy(in.mvp, F.u_mvp, sizeof in.mvp);
    for (glr_layer &l : r->layers) {
        glr_dos_outlines *t = &l.dos.outlines;
        int n = l.verts ? l.vertex_count : 0;
        if (dos_outline_table(l.verts, n, &in, t) != 0 || t->len == 0) {
            // A single 0 replaces the buffer's contents, so frame_layer does not bind the outlines
            // of an earlier camera.
            const int32_t none = 0;
            glr_rb.buf_data(l.dos.outline_buffer, &none, sizeof none);
            continue;
        }
        glr_rb.buf_data(l.dos.outline_buffer, t->data, sizeof(int32_t) * static_cast<size_t>(t->len));
    }
}

// Switches from the sky's uniforms to those of the layers. The matrices are loaded again because
// each sky pass may have left its own. In the DOS look it also builds the camera, the painter's
// list and the outlines.
static void frame_setup(frame_state *fs)
{
    glr_renderer *r = fs->r;
    const glr_view *v = fs->v;
    WorldFrame &F = r->WorldFrame;
    WorldDraw &D = r->WorldDraw;
    memcpy(F.u_mvp, fs->mvp, sizeof F.u_mvp);
    memcpy(F.u_view, fs->view, sizeof F.u_view);
    memcpy(F.u_light, fs->light, sizeof F.u_light);
    F.u_point = v->point_light;
    F.u_ambient = v->ambient;
    memcpy(F.u_fog_color, v->fog_colour, sizeof F.u_fog_color);
    F.u_far = fs->ortho ? 0 : v->far_cull;
    F.u_vp[0] = static_cast<float>(fs->w);
    F.u_vp[1] = static_cast<float>(fs->h);
    F.u_vpo[0] = static_cast<float>(fs->x);
    F.u_vpo[1] = static_cast<float>(fs->y);
    // Two flags in one number: 2 for the world and 1 for actors, so 3 leaves textures off for
    // both.
    int notex = 2 * (v->notex_world != 0) + (v->notex_actors != 0);
    if (!r->dos_on) {
        F.u_notex = notex;
        F.u_pfade = r->fade;
        // Texture unit 2 has two uses: the fade palette here, and the shaded palette in the DOS
        // look, where the fade is held at 0.
        if (r->fade > 0) {
            glr_rb.texture(2, r->fade_tex);
        }
        D.u_unlit = 0;
    } else {
        F.u_pfade = 0;
        F.u_notex = notex;
        D.u_unlit = 0;
        glr_rb.texture(1, r->dos_table_tex);
        glr_rb.texture(2, r->dos_lit_tex); // the true-colour paths' shaded palette
        // Wireframe turns the DOS shading off, and with it the painter's list and the outlines.
        F.u_dos = v->wireframe == 0;
        if (v->point_light) {
            memcpy(F.u_dos_lpos, v->light_pos, sizeof F.u_dos_lpos);
            // With a point light the ambient level is lowered by 10, and a result outside 0 to 255
            // becomes 64: 100 gives 90, while 5 gives -5 and so 64. The directional case below
            // uses the level as it is.
            float amb = v->dos_ambient - 10;
            F.u_dos_amb = amb >= 0 && amb <= 255 ? amb : 64;
            F.u_dos_fogdist = v->dos_fog_dist;
            F.u_dos_dir = 0;
        } else {
            set3(F.u_dos_lpos, v->dos_light[0], v->dos_light[1], -v->dos_light[2]);
            F.u_dos_amb = v->dos_ambient;
            F.u_dos_fogdist = v->dos_fog_dist;
            F.u_dos_dir = v->dos_dir;
        }
        F.u_dos_smooth = v->dos_smooth;
        // The exact and order switches must be set before the calls below, because the list tests
        // the order and the outlines copy both.
        F.u_dos_exact = dos_exact_switch();
        F.u_dos_order = dos_order_switch();
        F.u_dos_tc = v->wireframe ? 0 : v->dos_tc;
        // The camera comes first: the list reads fs->dos, and the outlines read the uniforms it
        // fills in.
        frame_dos_camera(fs);
        frame_dos_list(fs);
        if (F.u_dos) {
            frame_dos_outlines(fs);
        }
    }
    D.u_qvlit = v->qv_lit && !r->dos_on && !flat_units(v) ? 1 : 0;
    glr_gl_check("sky and setup");
}

// A group of a layer with its slot texture bound.
static void draw_textured(frame_state *fs, const glr_layer *l, int group, int slot)
{
    glr_renderer *r = fs->r;
    bind_filtered(0, r->slot_tex[slot], fs->min_f, fs->mag_f);
    r->WorldDraw.u_texsize[0] = static_cast<float>(r->slot_w[slot]);
    r->WorldDraw.u_texsize[1] = static_cast<float>(r->slot_h[slot]);
    r->WorldDraw.u_textured = 1;
    glr_draw_arrays(r, l->first[group], l->count[group]);
}

// Binds a layer's buffers and draws its vertex groups in a fixed order, with blended shadows last.
// Each group that changes blending, depth writes, tint or the unlit flag puts them back, since the
// next group relies on the defaults.
static void frame_layer(frame_state *fs, int index)
{
    glr_renderer *r = fs->r;
    const glr_view *v = fs->v;
    glr_layer *l = &r->layers[index];
    WorldDraw &D = r->WorldDraw;
    // This comes before the units-only return, so the world layer's colours are worked out even in
    // a frame that does not draw it.
    if (r->qv_table && !r->dos_on) {
        qv_colours(r, l, v, fs->view, fs->eye);
    }
    if (index == 0 && v->units_only) {
        return;
    }
    static const float WIRE0[4] = {60 / 255.0f, 0, 0, 1}, WIRE1[4] = {0, 48 / 255.0f, 215 / 255.0f, 1};
    // The mono colour belongs to layer 1 alone, so the world layer clears it.
    if (index == 0) {
        memset(D.u_mono, 0, sizeof D.u_mono);
    } else {
        memcpy(D.u_mono, v->unit_mono, sizeof D.u_mono);
    }
    if (v->wireframe) {
        memcpy(D.u_wire, index == 0 ? WIRE0 : WIRE1, sizeof D.u_wire);
    } else {
        memset(D.u_wire, 0, sizeof D.u_wire);
    }
    glr_rb.vertex(0, l->vbuf, 0);
    glr_rb.vertex(1, l->sbuf, 0);
    glr_rb.vertex(2, l->cbuf, 0);
    glr_rb.storage(l->vbuf);
    // Without ranks no rank buffer is bound, and u_dlist below tells the shader so; the two must
    // agree.
    glr_rb.storage_aux(l->dos.rank_count > 0 ? l->dos.rank_buffer : 0);
    glr_rb.storage_frag(r->dos_on ? l->dos.outline_buffer : 0);
    // From here draw_with passes the real first vertex and dos_draw routes by this layer's
    // vertices. This lasts until the next glr_bind_stream.
    g_onlayer = 1;
    g_draw_layer = l;
    D.u_dlist = l->dos.rank_count > 0;

    for (int g = 0; g < 256; g++) {
        if (l->count[g] > 0) {
            draw_textured(fs, l, g, g);
        }
    }
    if (l->count[GLR_GROUP_PLAIN] > 0) {
        // The flag needs no reset here, because draw_textured sets it to 1 again for the groups
        // that follow.
        D.u_textured = 0;
        glr_draw_arrays(r, l->first[GLR_GROUP_PLAIN], l->count[GLR_GROUP_PLAIN]);
    }
    for (int q = 0; q < 256; q++) {
        int g = GLR_GROUP_QV + q;
        if (l->count[g] <= 0) {
            continue;
        }
        const glr_image *img = qv_image(r->qv_table, q);
        // The texture is uploaded again only when the table returns a different image pointer than
        // the slot holds. New pixels behind the same pointer are not noticed here.
        if (img && img != r->slot_img[GLR_SLOT_QV + q]) {
            upload_texture(r, GLR_SLOT_QV + q, img);
        }
        draw_textured(fs, l, g, GLR_SLOT_QV + q);
    }
    // Billboards are left out only when wireframe, the DOS look and dos_triangles are all on.
    bool billboards = !(v->wireframe && r->dos_on && r->dos_triangles);
    for (int i = 0; i < 256 && billboards; i++) {
        int g = GLR_GROUP_BANK0 + i;
        if (l->count[g] <= 0) {
            continue;
        }
        if (!v->wireframe) {
            // Blending takes two settings, the fixed blend state and the shader's u_blend. They
            // are switched on and off together.
            glr_rb.blend(1);
            D.u_blend = 1;
        }
        draw_textured(fs, l, g, GLR_SLOT_BANK0 + i);
        if (!v->wireframe) {
            glr_rb.blend(0);
            D.u_blend = 0;
        }
    }
    int notex = index == 0 ? v->notex_world : v->notex_actors;
    for (int i = 0; i < 256; i++) {
        int g = GLR_GROUP_QVX + i;
        if (l->count[g] <= 0) {
            continue;
        }
        int slot = GLR_SLOT_QVX + i;
        bind_filtered(0, r->slot_tex[slot], fs->min_f, fs->mag_f);
        D.u_texsize[0] = static_cast<float>(r->slot_w[slot]);
        D.u_texsize[1] = static_cast<float>(r->slot_h[slot]);
        D.u_textured = notex ? 0 : 1;
        // This group is drawn under a grey of 200/255 in place of the world tint, and tint_back
        // restores the tint after each draw.
        set3(D.u_tint, 200 / 255.0f, 200 / 255.0f, 200 / 255.0f);
        const tex_image *ti = r->qv_extra ? r->qv_extra[i] : nullptr;
        // Blending needs an extra image with an alpha mode and no wireframe. Blended groups write
        // no depth, so they do not hide what is drawn behind them later.
        bool blended = ti && ti->alpha_mode > 0 && !v->wireframe;
        if (blended) {
            glr_rb.blend(1);
            glr_rb.depth_write(0);
            D.u_blend = 1;
        }
        glr_draw_arrays(r, l->first[g], l->count[g]);
        if (blended) {
            glr_rb.blend(0);
            glr_rb.depth_write(1);
            D.u_blend = 0;
        }
        tint_back(r);
    }
    if (l->count[GLR_GROUP_UNLIT] > 0) {
        D.u_textured = 0;
        D.u_unlit = 1;
        glr_draw_arrays(r, l->first[GLR_GROUP_UNLIT], l->count[GLR_GROUP_UNLIT]);
        D.u_unlit = 0;
    }
    // The triangle group is drawn only in wireframe, and the shadow group below only outside it.
    if (v->wireframe && l->count[GLR_GROUP_TRI] > 0) {
        D.u_textured = 0;
        glr_draw_arrays(r, l->first[GLR_GROUP_TRI], l->count[GLR_GROUP_TRI]);
    }
    if (!v->wireframe && l->count[GLR_GROUP_SHADOW] > 0) {
        glr_rb.blend(1);
        glr_rb.depth_write(0);
        // Shadows lie on surfaces already drawn. Under OpenGL's convention a negative offset pulls
        // them towards the viewer, so they pass the depth test against those surfaces without
        // flickering.
        glr_rb.depth_bias(1, -1, -4);
        D.u_shadow = 1;
        glr_draw_arrays(r, l->first[GLR_GROUP_SHADOW], l->count[GLR_GROUP_SHADOW]);
        D.u_shadow = 0;
        glr_rb.depth_bias(0, 0, 0);
        glr_rb.depth_write(1);
        glr_rb.blend(0);
    }
}

// The particle vertex buffer (process-wide, 6 vertices a particle).
static glr_vertex *g_particle_buf;
// Counted in particles, not vertices; the buffer holds six vertices for each.
static int g_particle_cap;

// Projects each particle on the processor and draws it as a quad that faces the screen, in clip
// space under identity matrices. The scene's matrices, fog and far limit are restored at the end
// for the sprites that follow.
static void frame_particles(frame_state *fs)
{
    glr_renderer *r = fs->r;
    const glr_view *v = fs->v;
    WorldFrame &F = r->WorldFrame;
    WorldDraw &D = r->WorldDraw;
    int n = r->particle_count;
    if (n <= 0 || v->units_only || v->wireframe || fs->ortho) {
        return;
    }
    if (g_particle_cap < n) {
        free(g_particle_buf);
        g_particle_buf = static_cast<glr_vertex *>(malloc(sizeof(glr_vertex) * 6 * n));
        g_particle_cap = g_particle_buf ? n : 0;
        if (!g_particle_buf) {
            return;
        }
    }
    static const float UV[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    const float *m = fs->mvp;
    float wd = fs->w < 1 ? 1.0f : static_cast<float>(fs->w);
    float hd = fs->h < 1 ? 1.0f : static_cast<float>(fs->h);
    for (int i = 0; i < n; i++) {
        const glr_particle &p = r->particles[i];
        glr_vertex *out = g_particle_buf + 6 * i;
        memset(out, 0, 6 * sizeof(glr_vertex));
        const float q[3] = {p.pos[0], p.pos[1], -p.pos[2]};
        float cw = m[3] * q[0] + m[7] * q[1] + m[11] * q[2] + m[15];
        // Points behind the camera, or with w of 1 or less, are marked by a huge x, and the draw
        // loop skips them by testing against 1e8. The negated test also catches NaN.
        if (!(cw > 1)) {
            out[0].pos[0] = 1e9f;
            continue;
        }
        float nx = (m[0] * q[0] + m[4] * q[1] + m[8] * q[2] + m[12]) / cw;
        float ny = (m[1] * q[0] + m[5] * q[1] + m[9] * q[2] + m[13]) / cw;
        float nz = (m[2] * q[0] + m[6] * q[1] + m[10] * q[2] + m[14]) / cw;
        // Sizes are pixels on a 480-line screen. Size 8 at height 960 gives sz 32, and since clip
        // space is 2 units wide, the quad covers 16 pixels. The projected point is its top left
        // corner.
        float sz = 2 * p.size * fs->h / 480.0f;
        float dx = sz / wd, dy = sz / hd;
        const float corner[6][2] = {{nx, ny}, {nx + dx, ny}, {nx + dx, ny - dy},
                                    {nx, ny}, {nx + dx, ny - dy}, {nx, ny - dy}};
        for (int c = 0; c < 6; c++) {
            set3(out[c].pos, corner[c][0], corner[c][1], nz);
            out[c].uv[0] = UV[c][0];
            out[c].uv[1] = UV[c][1];
            set3(out[c].color, 1, 1, 1);
        }
    }
    uint64_t offset = 0;
    void *mem = glr_rb.stream(sizeof(glr_vertex) * 6 * n, &offset);
    if (!mem) {
        return;
    }
    memcpy(mem, g_particle_buf, sizeof(glr_vertex) * 6 * n);
    glr_bind_stream(r, offset);
    mat_identity(F.u_mvp);
    mat_identity(F.u_view);
    D.u_textured = 1;
    D.u_unlit = 1;
    F.u_far = 0;
    D.u_blend = 1;
    D.u_alpha = r->particle_alpha;
    set3(F.u_qvfog, 0, 0, 0);
    F.u_qvfog[3] = 1;
    D.u_texsize[0] = D.u_texsize[1] = 1;
    glr_rb.blend(1);
    glr_rb.depth_write(0);
    // Neighbouring particles with the same image share one texture bind. The array order is kept,
    // because blending depends on it.
    for (int i = 0; i < n;) {
        const glr_image *img = r->particles[i].image;
        int end = i;
        while (end < n && r->particles[end].image == img) {
            end++;
        }
        bind_filtered(0, sprite_texture(r, img), fs->min_f, fs->mag_f);
        for (int j = i; j < end; j++) {
            if (g_particle_buf[6 * j].pos[0] < 1e8f) {
                glr_draw_arrays(r, 6 * j, 6);
            }
        }
        i = end;
    }
    glr_rb.depth_write(1);
    glr_rb.blend(0);
    D.u_alpha = 1;
    D.u_blend = 0;
    memcpy(F.u_mvp, fs->mvp, sizeof F.u_mvp);
    memcpy(F.u_view, fs->view, sizeof F.u_view);
    D.u_unlit = 0;
    memcpy(F.u_qvfog, fs->fog, sizeof F.u_qvfog);
    F.u_far = fs->ortho ? 0 : v->far_cull;
}

// The sprite vertex buffer (process-wide, 6 vertices for each of 1,024 sprites).
static glr_vertex g_sprite_buf[GLR_MAX_SPRITES * 6];

// The four corners of a billboard at c, half sizes hw and hh along R and U (z negated).
static void billboard_corners(const float c[3], const float R[3], const float U[3], float hw, float hh,
                              float out[4][3])
{
    static const float SIGN[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    const float p[3] = {c[0], c[1], -c[2]};
    for (int k = 0; k < 4; k++) {
        // Each corner is the centre plus or minus R times hw and U times hh, with the signs
        // running from bottom left round to top left. R and U are already in the renderer's space,
        // so only the centre has its z flipped.
        for (int a = 0; a < 3; a++) {
            out[k][a] = p[a] + SIGN[k][0] * R[a] * hw + SIGN[k][1] * U[a] * hh;
        }
    }
}

// Writes one of three forms: an outline for wireframe, a beam that carries both its ends, or a
// plain quad with its corners worked out here. The buffer is cleared first, so fields a form does
// not set are 0.
static void sprite_vertices(const frame_state *fs, const glr_sprite &s, glr_vertex out[6])
{
    const float *m = fs->view;
    const float R[3] = {m[0], m[4], m[8]}, U[3] = {m[1], m[5], m[9]};
    const glr_image *img = s.image;
    float w = img ? static_cast<float>(img->width) : 1, h = img ? static_cast<float>(img->height) : 1;
    float corners[4][3];
    // Coordinates are in pixels to match u_texsize. Corners 0 and 1 are the bottom ones and take v
    // = h. Without an image the size counts as 1 x 1.
    float uv[4][2] = {{0, h}, {w, h}, {w, 0}, {0, 0}};
    memset(out, 0, 6 * sizeof(glr_vertex));
    for (int c = 0; c < 6; c++) {
        set3(out[c].color, 1, 1, 1);
    }
    if (fs->v->wireframe) {
        int64_t klass = s.wire_class ? static_cast<int64_t>(s.wire_class) * 32 : 128;
        if (s.triangle) {
            for (int c = 0; c < 6; c++) {
                // A triangle still fills six vertices: the corners run 0, 1, 2, 2, 2, 2, so the
                // second triangle has no area and draws no surface.
                int k = std::min(c, 2);
                neg_z(s.tri[k], out[c].pos);
                out[c].edge = glr_edge_float(klass + 21 + k);
            }
            return;
        }
        if (s.quad) {
            for (int k = 0; k < 4; k++) {
                neg_z(s.corners[k], corners[k]);
            }
        } else if (s.beam) {
            const float mid[3] = {(s.pos[0] + s.pos2[0]) / 2, (s.pos[1] + s.pos2[1]) / 2,
                                  (s.pos[2] + s.pos2[2]) / 2};
            const float d[3] = {s.pos2[0] - s.pos[0], s.pos2[1] - s.pos[1], s.pos2[2] - s.pos[2]};
            // In wireframe a beam becomes a square billboard around its midpoint, with half the
            // beam's length to each side: a length of 100 gives a half size of 50.
            float half = std::sqrt(dot3f(d, d)) / 2;
            billboard_corners(mid, R, U, half, half, corners);
        } else {
            billboard_corners(s.pos, R, U, s.half_w, s.half_h, corners);
        }
        for (int c = 0; c < 6; c++) {
            int k = QUAD_CORNER[c];
            memcpy(out[c].pos, corners[k], sizeof corners[k]);
            memcpy(out[c].uv, uv[k], sizeof uv[k]);
            out[c].edge = glr_edge_float(klass + 3 * FAN_CODE[c] + TRI_CORNER[c]);
        }
        return;
    }
    if (s.beam && !s.quad) {
        for (int c = 0; c < 6; c++) {
            int k = QUAD_CORNER[c];
            // A beam's corners are not worked out here. Each vertex carries the first end as its
            // position and the second in the normal, and texsel says which corner it is.
            neg_z(s.pos, out[c].pos);
            neg_z(s.pos2, out[c].normal);
            // A rotated beam swaps the two texture directions, so u changes between the corner
            // pairs where v does otherwise. texsel records this by adding 4: corner 2 becomes 6.
            if (s.rotated) {
                out[c].uv[0] = k == 2 || k == 3 ? w : 0;
                out[c].uv[1] = k == 1 || k == 2 ? h : 0;
            } else {
                out[c].uv[0] = k == 1 || k == 2 ? w : 0;
                out[c].uv[1] = k == 2 || k == 3 ? h : 0;
            }
            out[c].texsel = static_cast<float>(k + 4 * (s.rotated != 0));
            out[c].edge = glr_edge_float(1024 + 3 * FAN_CODE[c] + TRI_CORNER[c]);
        }
        return;
    }
    if (s.quad) {
        for (int k = 0; k < 4; k++) {
            neg_z(s.corners[k], corners[k]);
            // A quad's own coordinates are fractions of the image and are scaled to pixels here,
            // like the default ones.
            uv[k][0] = s.corner_uv[k][0] * w;
            uv[k][1] = s.corner_uv[k][1] * h;
        }
    } else {
        billboard_corners(s.pos, R, U, s.half_w, s.half_h, corners);
    }
    for (int c = 0; c < 6; c++) {
        int k = QUAD_CORNER[c];
        memcpy(out[c].pos, corners[k], sizeof corners[k]);
        memcpy(out[c].uv, uv[k], sizeof uv[k]);
    }
}

static void frame_sprites(frame_state *fs)
{
    glr_renderer *r = fs->r;
    const glr_view *v = fs->v;
    WorldDraw &D = r->WorldDraw;
    int n = r->sprite_count;
    if (n <= 0 || v->units_only) {
        return;
    }
    for (int i = 0; i < n; i++) {
        // The buffer has room for GLR_MAX_SPRITES sprites, so sprite_count has to stay within
        // that.
        sprite_vertices(fs, r->sprites[i], g_sprite_buf + 6 * i);
    }
    uint64_t offset = 0;
    void *mem = glr_rb.stream(sizeof(glr_vertex) * 6 * n, &offset);
    if (!mem) {
        return;
    }
    memcpy(mem, g_sprite_buf, sizeof(glr_vertex) * 6 * n);
    glr_bind_stream(r, offset);
    D.u_textured = 1;
    D.u_unlit = 1;
    // Layer 1 has left its own wire colour in u_wire, so the sprites set theirs, the same dark red
    // as the world layer's.
    if (v->wireframe) {
        const float wire[4] = {60 / 255.0f, 0, 0, 1};
        memcpy(D.u_wire, wire, sizeof wire);
    }
    // Blended sprites write no depth, so an earlier one does not cut away a later one behind it.
    // They are drawn in array order and not sorted here.
    if (v->sprite_blend) {
        D.u_blend = 1;
        glr_rb.blend(1);
        glr_rb.depth_write(0);
    }
    for (int i = 0; i < n; i++) {
        const glr_sprite &s = r->sprites[i];
        bind_filtered(0, sprite_texture(r, s.image), fs->min_f, fs->mag_f);
        D.u_texsize[0] = s.image ? static_cast<float>(s.image->width) : 1;
        D.u_texsize[1] = s.image ? static_cast<float>(s.image->height) : 1;
        if (s.rotated) {
            set3(D.u_tint, 200 / 255.0f, 200 / 255.0f, 200 / 255.0f);
        }
        glr_draw_arrays(r, 6 * i, 6);
        if (s.rotated) {
            tint_back(r);
        }
    }
    if (v->sprite_blend) {
        D.u_blend = 0;
        glr_rb.blend(0);
        glr_rb.depth_write(1);
    }
    D.u_unlit = 0;
}

// Draws one view into a rectangle of the target. The steps share the two uniform blocks and must
// keep this order: camera, target, constants, sky, setup, layers, particles, sprites. A null
// renderer or view draws nothing.
void glr_draw_rect(glr_renderer *r, const glr_view *view, int x, int y, int width, int height)
{
    if (!r || !view) {
        return;
    }
    // A flat unit view takes the high-colour path in every look: the DOS program reads vertex colours
    // as its colour codes, so forced part colours would come out as palette entries.
    const int flat = flat_units(view), dos_on = r->dos_on, program = r->program;
    // The look is switched off in the renderer itself because all the steps read it there. Both
    // values are put back at the end, so the next view gets its own look again.
    if (flat) {
        r->dos_on = 0;
        r->program = 0;
    }
    frame_state fs = {};
    fs.r = r;
    fs.v = view;
    fs.x = x;
    fs.y = y;
    fs.w = width;
    fs.h = height;
    frame_camera(&fs);
    if (flat) {
        fs.fog[0] = 0; // no haze over the black background
    }
    frame_target(&fs);
    frame_constants(&fs);
    frame_sky(&fs);
    frame_setup(&fs);
    glr_gl_check("before world layer");
    frame_layer(&fs, 0);
    glr_gl_check("before layer 1+");
    frame_layer(&fs, 1);
    glr_gl_check("after the layers");
    WorldFrame &F = r->WorldFrame;
    // Particles and sprites come after the layers with DOS shading, mono colour and high-colour
    // light off. These would otherwise carry over from layer 1.
    F.u_dos = 0;
    F.u_dos_tc = 0;
    memset(r->WorldDraw.u_mono, 0, sizeof r->WorldDraw.u_mono);
    r->WorldDraw.u_qvlit = 0;
    frame_particles(&fs);
    frame_sprites(&fs);
    // Turns the scissor off, so a rectangle or view scissor from this call does not cut the next
    // one.
    glr_rb.scissor(0, 0, 0, 0, 0);
    r->dos_on = dos_on;
    r->program = program;
}

// Draws over the whole target. The full_target flag is set only during the call, and it is what
// lets frame_dos_camera keep this frame's camera. The result is 0 even when the renderer or view
// is null.
int glr_draw(glr_renderer *r, const glr_view *view, int width, int height)
{
    glr_gl_check("frame start");
    if (r) {
        r->full_target = 1;
    }
    glr_draw_rect(r, view, 0, 0, width, height);
    if (r) {
        r->full_target = 0;
    }
    glr_gl_check("world draw (end)");
    return 0;
}
