// mech3d_paths -- animated world objects: the path groups, their tasks and the part maps.
#include "mech3d_internal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bwd.h"
#include "prj.h"
#include "sim.h"

// ---- animated world objects -----------------------------------------------------

static const float PATH_DEG2RAD = 0.017453292f;
static const float RAD2DEG = 57.29578f;
// Chains are walked for at most CHAIN_STEPS + 1 objects, so parent links that form a loop, such as
// 3 -> 5 -> 3, end the walk after 65 visits instead of running on. place_groups sizes its array by
// the same bound.
static const int CHAIN_STEPS = 64; // parent chains are followed this far at most

static void xf_identity(world3d_xform *x)
{
    mat_identity(x->r);
    x->t[0] = x->t[1] = x->t[2] = 0.0f;
}

// out = a composed with b: rotation a.r x b.r, translation a.r x b.t + a.t.
static void xf_compose(const world3d_xform *a, const world3d_xform *b, world3d_xform *out)
{
    // The result is built in a local because out may be a or b; place_groups composes a chain into
    // its own first operand.
    world3d_xform r;
    mat_mul(a->r, b->r, r.r);
    mat_vec(a->r, b->t, r.t);
    for (int i = 0; i < 3; i++) {
        r.t[i] = r.t[i] + a->t[i];
    }
    *out = r;
}

static void rad_sincos(float deg, float *s, float *c)
{
    sim_sincosf(deg * PATH_DEG2RAD, s, c);
}

// Ry(yaw) x Rx(pitch) x Rz(roll), degrees.
static void wp_pyr(float pitch, float yaw, float roll, float out[9])
{
    float s, c;
    rad_sincos(yaw, &s, &c);
    // Matrices are row-major, so the rotated axes are the columns. For yaw 90 this one sends (1,
    // 0, 0) to (0, 0, -1), the same sense as ry_vec.
    const float ry[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    rad_sincos(pitch, &s, &c);
    const float rx[9] = {1, 0, 0, 0, c, -s, 0, s, c};
    rad_sincos(roll, &s, &c);
    const float rz[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    float m[9];
    mat_mul(ry, rx, m);
    mat_mul(m, rz, out);
}

// r = r x wp_pyr(...), then the columns made orthonormal again.
static void wp_turn(float r[9], float pitch, float yaw, float roll)
{
    float m[9];
    wp_pyr(pitch, yaw, roll, m);
    // The turn is multiplied on the right, so it is about the object's own axes as they stand now,
    // not about the axes of its parent.
    mat_post(r, m);
    // Tasks call this again and again on the same matrix, and the rounding errors of the products
    // would add up to a skewed or scaled object. Gram-Schmidt on the columns removes them every
    // time.
    float c0[3] = {r[0], r[3], r[6]};
    float c1[3] = {r[1], r[4], r[7]};
    float l0 = sqrtf(c0[0] * c0[0] + c0[1] * c0[1] + c0[2] * c0[2]);
    // A column of almost no length is left as it is; dividing by its length would fill the matrix
    // with huge or non-finite numbers.
    if (l0 > 1e-9f) {
        for (float &v : c0) {
            v = v / l0;
        }
    }
    float d = c1[0] * c0[0] + c1[1] * c0[1] + c1[2] * c0[2];
    for (int i = 0; i < 3; i++) {
        c1[i] = c1[i] - d * c0[i];
    }
    float l1 = sqrtf(c1[0] * c1[0] + c1[1] * c1[1] + c1[2] * c1[2]);
    if (l1 > 1e-9f) {
        for (float &v : c1) {
            v = v / l1;
        }
    }
    // The third axis is the cross product of the first two, which keeps the matrix a rotation and
    // never a mirror image.
    const float c2[3] = {c0[1] * c1[2] - c0[2] * c1[1], c0[2] * c1[0] - c0[0] * c1[2],
                         c0[0] * c1[1] - c0[1] * c1[0]};
    for (int i = 0; i < 3; i++) {
        r[i * 3] = c0[i];
        r[i * 3 + 1] = c1[i];
        r[i * 3 + 2] = c2[i];
    }
}

// The parent of o inside its chain, or -1 where the chain ends.
static int chain_parent(const world3d_group *g, int o)
{
    int p = g->parent[o];
    // group_for sets every parent to -2 before it reads the objects, so -2 marks a slot that no
    // object has filled. An object naming itself, a missing object or an index outside the table
    // counts as a root.
    if (p < 0 || p >= WORLD3D_OBJECTS || p == o || !g->present[p] || g->parent[p] == -2) {
        return -1;
    }
    return p;
}

// True when object o is anc or lies below it.
static bool at_or_below(const world3d_group *g, int o, int anc)
{
    for (int step = 0; o >= 0 && step <= CHAIN_STEPS; step++) {
        if (o == anc) {
            return true;
        }
        o = chain_parent(g, o);
    }
    return false;
}

// World transform of object o, found by recursion up the parent chain. The order of the cases
// matters: a frozen object ignores its parents, a child hangs on its parent's world transform, and
// a root uses either its path position or the block's placement. False for a missing object or
// when depth reaches 65, which is how a loop of parents ends.
static bool wp_world(const world3d_group *g, int o, world3d_xform *out, int depth)
{
    if (o < 0 || o >= WORLD3D_OBJECTS || !g->present[o] || depth >= 65) {
        return false;
    }
    if (g->frozen[o]) {
        *out = g->fixed[o];
        return true;
    }
    int p = chain_parent(g, o);
    if (p >= 0) {
        world3d_xform pw;
        if (!wp_world(g, p, &pw, depth + 1)) {
            return false;
        }
        xf_compose(&pw, &g->local[o], out);
        return true;
    }
    // The test comes after the parent case, so an object on a path that has a parent still moves
    // relative to that parent; just a root takes its local transform as the world one.
    if (g->on_path[o]) {
        *out = g->local[o]; // paths are in world coordinates
        return true;
    }
    xf_compose(&g->placement, &g->local[o], out);
    return true;
}

// Compares without case and returns the first match, or -1.
static int find_group(const world3d_paths *w, const char *name)
{
    for (int i = 0; i < w->group_count; i++) {
        if (ci_eq(w->groups[i].name, name)) {
            return i;
        }
    }
    return -1;
}

// Writes a world transform into a part: the position is rounded to integers, the rotation goes in
// as a matrix. From then on has_matrix is set, and place_groups no longer takes such a part as its
// reference.
static void place_part(mech3d_part *pt, const world3d_xform *x)
{
    for (int a = 0; a < 3; a++) {
        pt->pos[a] = sim_round_sat(x->t[a]);
    }
    pt->has_matrix = 1;
    memcpy(pt->matrix, x->r, sizeof pt->matrix);
}

// Re-places every part of group g's source at or below object `below` (-1: all).
static void place_source(world3d_paths *w, mech3d_repr *world, int g, int below)
{
    const world3d_group *grp = &w->groups[g];
    for (int i = 0; i < world->part_count; i++) {
        mech3d_part *pt = &world->parts[i];
        // A part belongs to the group when its source file name matches; its index is then the
        // object number inside that file. Both tests are needed, since different files use the
        // same object numbers.
        if (pt->index < 0 || pt->index >= WORLD3D_OBJECTS || !ci_eq(pt->source, grp->name)) {
            continue;
        }
        if (below >= 0 && !at_or_below(grp, pt->index, below)) {
            continue;
        }
        world3d_xform x;
        if (wp_world(grp, pt->index, &x, 0)) {
            place_part(pt, &x);
        }
    }
}

// Also releases a half-built set: world3d_paths_load zeroes the struct first, so arrays not yet
// allocated are null and free ignores them.
void world3d_paths_free(world3d_paths *w)
{
    if (!w) {
        return;
    }
    for (int i = 0; i < w->task_count; i++) {
        free(w->tasks[i].task_parts);
    }
    free(w->groups);
    free(w->paths);
    free(w->tasks);
    free(w->part_group);
    free(w->part_object);
    free(w);
}

// The group of a block file, created from the file's OBJ chunks on first use: its index or -1.
static int group_for(world3d_paths *w, const bwd_file &file)
{
    // Tasks are read file by file, so those of one file arrive together and comparing with the
    // last group is enough to find it again.
    if (w->group_count > 0 && ci_eq(w->groups[w->group_count - 1].name, file.name)) {
        return w->group_count - 1;
    }
    // Growing may move the array. Pointers into w->groups taken before this call are stale after
    // it, which is why tasks store a group index.
    world3d_group *g = static_cast<world3d_group *>(
        realloc(w->groups, (static_cast<size_t>(w->group_count) + 1) * sizeof(world3d_group)));
    if (!g) {
        return -1;
    }
    w->groups = g;
    world3d_group *grp = &g[w->group_count];
    memset(grp, 0, sizeof *grp);
    copy_bounded(grp->name, file.name, 10);
    for (int i = 0; i < WORLD3D_OBJECTS; i++) {
        grp->parent[i] = -2;
        xf_identity(&grp->local[i]);
        xf_identity(&grp->fixed[i]);
    }
    xf_identity(&grp->placement);
    for (int i = 0; i < file.nchunks; i++) {
        bwd_obj o;
        if (!tag_is(file.chunks[i], "OBJ") || bwd_obj_decode(&file.chunks[i], &o) != 0 ||
            o.index >= WORLD3D_OBJECTS) {
            continue;
        }
        grp->present[o.index] = 1;
        grp->parent[o.index] = static_cast<int16_t>(o.param2);
        // The angle is 16.16 fixed point in degrees: 5898240 / 65536 = 90. Just the yaw of the
        // object goes into its local rotation.
        mat_ry(static_cast<float>(o.vec_b[1]) / 65536.0f, grp->local[o.index].r);
        for (int a = 0; a < 3; a++) {
            grp->local[o.index].t[a] = static_cast<float>(o.vec_c[a]);
        }
    }
    return w->group_count++;
}

// Parses "up to 16 integers separated by ','" (decimal, 0x or 0 prefixed).
static int parse_values(const char *text, uint16_t out[WORLD3D_VALUES])
{
    int n = 0;
    const char *s = text;
    while (n < WORLD3D_VALUES) {
        char *end;
        long v = strtol(s, &end, 0);
        if (end == s) {
            break;
        }
        // Values are stored times 16 and cut to 16 bits: "3,0x10" gives 48 and 256, while 4096
        // wraps to 0.
        out[n++] = static_cast<uint16_t>(static_cast<unsigned long>(v) * 16u);
        s = end;
        while (*s == ' ') {
            s++;
        }
        // Blanks before a comma are skipped above; any other character ends the list, and the
        // values read so far are kept.
        if (*s != ',') {
            break;
        }
        s++;
    }
    return n;
}

// Fills a task's arguments from its text; false drops the line.
static bool parse_task(world3d_paths *w, world3d_task *tk, const char *text)
{
    switch (tk->kind) {
    case 0: {
        float a, b, c, d;
        if (sscanf(text, "%f,%f,%f,%f", &a, &b, &c, &d) != 4) {
            return false;
        }
        // The first three numbers are degrees turned during d x 182 time units. With "0,90,0,2"
        // p[3] is 364, so a step of 91 units turns the yaw by 90 x 91 / 364 = 22.5 degrees. A d of
        // about zero falls back to 182, since the step divides by this value.
        float ticks = d * 182.0f;
        tk->p[0] = a;
        tk->p[1] = b;
        tk->p[2] = c;
        tk->p[3] = fabsf(ticks) < 1e-7f ? 182.0f : ticks;
        return true;
    }
    case 1:
        tk->value_count = parse_values(text, tk->values);
        tk->last_time = static_cast<float>(tk->value_count);
        return tk->value_count > 0; // a line without values would cycle nothing (and divide by 0)
    case 2: {
        float r, g;
        int on;
        if (sscanf(text, "%f,%f,%d", &r, &g, &on) != 3 || on == 0 || g == 0.0f) {
            return false;
        }
        // A circle of radius r done in g x 182 time units, kept as degrees and distance per 182
        // units. "100,4,1" gives 90 degrees and 100 x 6.2831855 / 4 = 157.08.
        tk->p[0] = 360.0f / g;
        tk->p[1] = r * 6.2831855f / g;
        tk->p[2] = 0.0f;
        tk->p[3] = static_cast<float>(on);
        // A period or radius that is not a number would put NaN into positions.
        return std::isfinite(tk->p[0]) && std::isfinite(tk->p[1]);
    }
    case 4: {
        int range = 0, on = 1;
        char name[24] = "";
        int n = sscanf(text, "%d,%23[^,],%d", &range, name, &on);
        // The third field may be missing, in which case on keeps its 1; an explicit 0 drops the
        // line.
        if (n < 2 || on == 0) {
            return false;
        }
        tk->sound_range = sat_i32(static_cast<int64_t>(range) * 100);
        copy_bounded(tk->sound_name, name, 23);
        return true;
    }
    case 5: {
        char mode[96], rotate[96], path[96];
        if (sscanf(text, "%95[^,],%95[^,],%95[^,]", mode, rotate, path) != 3) {
            return false;
        }
        // Any word other than these two, compared with case, means once.
        tk->mode = strcmp(mode, "loop") == 0 ? WORLD3D_LOOP
                   : strcmp(mode, "repeat") == 0 ? WORLD3D_REPEAT
                                                 : WORLD3D_ONCE;
        tk->rotate = strcmp(rotate, "rotate") == 0;
        // The followers start on the first point; from zero they would drift in from the world
        // origin. This reads tk->path, so add_task has to set it before calling here.
        const bwd_ptbl_point &p0 = w->paths[tk->path].points[0];
        for (int a = 0; a < 3; a++) {
            tk->pos_follow[a].value = p0.v[a];
            tk->pos_follow[a].target = p0.v[a];
        }
        return true;
    }
    default:
        return false;
    }
}

// The path a kind-5 line names (compared with case), -1 when it is not loaded yet.
static int named_path(const world3d_paths *w, const char *text)
{
    char mode[96], rotate[96], path[96];
    if (sscanf(text, "%95[^,],%95[^,],%95[^,]", mode, rotate, path) != 3) {
        return -1;
    }
    for (int i = 0; i < w->path_count; i++) {
        if (strcmp(w->paths[i].name, path) == 0) {
            return i;
        }
    }
    return -1;
}

// Adds one task line to the set. False means memory ran out and the whole load must be given up; a
// line that cannot be used returns true and is simply passed over.
static bool add_task(world3d_paths *w, const bwd_file &file, const bwd_tsk &tsk)
{
    int kind = tsk.param0;
    if (kind < 0 || kind == 3 || kind > 5 || tsk.number < 0 || tsk.number >= WORLD3D_OBJECTS) {
        return true;
    }
    int path = -1;
    // The path is looked up before the group is made, so a line naming an unknown path does not
    // create a group. Its PTBL chunk has to come earlier in load order than this line.
    if (kind == 5 && (path = named_path(w, tsk.text)) < 0) {
        return true;
    }
    int g = group_for(w, file);
    if (g < 0) {
        return false;
    }
    world3d_group *grp = &w->groups[g];
    if (!grp->present[tsk.number]) {
        return true;
    }
    // The slot counts as used only at task_count++ below. When parse_task refuses the text, the
    // next line takes the same slot and clears it again.
    world3d_task *t =
        static_cast<world3d_task *>(realloc(w->tasks, (static_cast<size_t>(w->task_count) + 1) * sizeof *t));
    if (!t) {
        return false;
    }
    w->tasks = t;
    world3d_task *tk = &t[w->task_count];
    memset(tk, 0, sizeof *tk);
    tk->kind = kind;
    tk->group = g;
    tk->object = tsk.number;
    tk->state = WORLD3D_RUNNING;
    tk->interval = static_cast<int32_t>(tsk.param2);
    tk->path = path;
    if (!parse_task(w, tk, tsk.text)) {
        return true;
    }
    // These flags tell map_parts which objects move. on_path also switches wp_world to world
    // coordinates for a root, so it is set only once the arguments have been accepted.
    if (kind == 0 || kind == 2) {
        grp->spinning[tk->object] = 1;
    } else if (kind == 5) {
        grp->on_path[tk->object] = 1;
    }
    w->task_count++;
    return true;
}

// The first placed part of each group fixes the block's placement.
static void place_groups(world3d_paths *w, const mech3d_repr *world)
{
    for (int g = 0; g < w->group_count; g++) {
        world3d_group *grp = &w->groups[g];
        for (int i = 0; i < world->part_count; i++) {
            const mech3d_part *pt = &world->parts[i];
            if (pt->has_matrix || pt->index < 0 || pt->index >= WORLD3D_OBJECTS || !grp->present[pt->index] ||
                !ci_eq(pt->source, grp->name)) {
                continue;
            }
            // chain[0] is the part's own object and chain[n - 1] the root; the loop below composes
            // from the root down.
            int chain[CHAIN_STEPS + 1];
            int n = 0;
            for (int o = pt->index; o >= 0 && n <= CHAIN_STEPS; o = chain_parent(grp, o)) {
                chain[n++] = o;
            }
            world3d_xform c = grp->local[chain[n - 1]];
            float yaws = 0.0f;
            for (int k = n - 1; k >= 0; k--) {
                const float *r = grp->local[chain[k]].r;
                // Local rotations are still pure yaws here, because no task has run yet. For such
                // a matrix r[2] is the sine and r[0] the cosine, and the yaws of a chain simply
                // add up.
                yaws = yaws + sim_atan2f(r[2], r[0]) * RAD2DEG;
                if (k < n - 1) {
                    xf_compose(&c, &grp->local[chain[k]], &c);
                }
            }
            // Solves placement x chain = part. With part yaw 120 and a chain sum of 30, theta is
            // 90; a chain offset of (10, 0, 0) turns into (0, 0, -10), so a part at (500, 0, 200)
            // gives the placement (500, 0, 210).
            float theta = pt->yaw - yaws;
            mat_ry(theta, grp->placement.r);
            float rc[3];
            mat_vec(grp->placement.r, c.t, rc);
            for (int a = 0; a < 3; a++) {
                grp->placement.t[a] = static_cast<float>(pt->pos[a]) - rc[a];
            }
            break;
        }
    }
}

// Part maps: parts moved by a path or spinning task of their group.
static void map_parts(world3d_paths *w, mech3d_repr *world)
{
    for (int i = 0; i < world->part_count; i++) {
        mech3d_part *pt = &world->parts[i];
        w->part_group[i] = -1;
        w->part_object[i] = -1;
        int g = find_group(w, pt->source);
        if (g < 0 || pt->index < 0 || pt->index >= WORLD3D_OBJECTS || !w->groups[g].present[pt->index]) {
            continue;
        }
        const world3d_group *grp = &w->groups[g];
        bool moves = false;
        int o = pt->index;
        // A part moves when its own object or any ancestor within the step limit has a moving
        // task, so the walk goes up until it finds one.
        for (int step = 0; o >= 0 && step <= CHAIN_STEPS && !moves; step++) {
            moves = grp->on_path[o] || grp->spinning[o];
            o = chain_parent(grp, o);
        }
        if (moves) {
            w->part_group[i] = g;
            w->part_object[i] = pt->index;
            pt->path_driven = 1;
        }
    }
    // Attribute tasks change faces, not positions. Their parts are listed in the task itself and
    // are not entered in part_group.
    for (int k = 0; k < w->task_count; k++) {
        world3d_task *tk = &w->tasks[k];
        if (tk->kind != 1) {
            continue;
        }
        const char *name = w->groups[tk->group].name;
        for (int i = 0; i < world->part_count; i++) {
            mech3d_part *pt = &world->parts[i];
            if (pt->index != tk->object || !ci_eq(pt->source, name)) {
                continue;
            }
            int32_t *np = static_cast<int32_t *>(
                realloc(tk->task_parts, (static_cast<size_t>(tk->task_part_count) + 1) * sizeof(int32_t)));
            if (!np) {
                break;
            }
            tk->task_parts = np;
            tk->task_parts[tk->task_part_count++] = i;
            pt->path_driven = 1;
        }
    }
}

// Builds the path set of a mission for a world whose parts are already loaded and placed. Returns
// null on failure and also when the mission has no usable task, so null is not always an error.
// The caller frees the result with world3d_paths_free.
world3d_paths *world3d_paths_load(prj_archive *archive, const char *mission, mech3d_repr *world)
{
    if (!world) {
        return nullptr;
    }
    bwd_mission m;
    if (bwd_mission_load(archive, mission, &m) != 0) {
        return nullptr;
    }
    world3d_paths *w = static_cast<world3d_paths *>(calloc(1, sizeof *w));
    bool ok = w != nullptr;
    if (ok) {
        w->paths = static_cast<bwd_ptbl *>(calloc(WORLD3D_PATHS, sizeof(bwd_ptbl)));
        ok = w->paths != nullptr;
    }
    for (int f = 0; ok && f < m.nfiles; f++) {
        const bwd_file &file = m.files[f];
        if (file.loose) {
            continue;
        }
        for (int i = 0; ok && i < file.nchunks; i++) {
            const bwd_chunk &c = file.chunks[i];
            if (tag_is(c, "PTBL")) {
                // A path that fails to decode leaves path_count alone, so the next one reuses its
                // slot. Paths beyond WORLD3D_PATHS are ignored.
                if (w->path_count < WORLD3D_PATHS && bwd_ptbl_decode(&c, &w->paths[w->path_count]) == 0) {
                    w->path_count++;
                }
            } else if (tag_is(c, "TSK")) {
                bwd_tsk tsk;
                if (bwd_tsk_decode(&c, &tsk) == 0) {
                    ok = add_task(w, file, tsk);
                }
            }
        }
    }
    bwd_mission_free(&m);
    if (!ok || w->task_count == 0) {
        world3d_paths_free(w);
        return nullptr;
    }
    // At least one element is asked for, because malloc(0) may return null and would look like a
    // lack of memory.
    size_t n = world->part_count > 0 ? static_cast<size_t>(world->part_count) : 1;
    w->part_group = static_cast<int32_t *>(malloc(n * sizeof(int32_t)));
    w->part_object = static_cast<int32_t *>(malloc(n * sizeof(int32_t)));
    if (!w->part_group || !w->part_object) {
        world3d_paths_free(w);
        return nullptr;
    }
    w->part_count = world->part_count;
    // The order is fixed: place_groups needs the untouched local transforms and the parts' yaws,
    // map_parts needs the groups, and the first step at time 0 then overwrites both transforms and
    // parts.
    place_groups(w, world);
    map_parts(w, world);
    world3d_paths_step(w, world, 0.0f);
    return w;
}

// Moves a follower toward its target: by (t - last) x diff / 54, or onto it.
// Angles move on the difference wrapped to [-180, 180] and stay modulo 360.
static void follow(world3d_follow *f, float target, float t, bool angle)
{
    f->target = target;
    float diff = target - f->value;
    if (angle) {
        diff = sim_wrap180(diff);
    }
    // From 0 toward 108 with 27 units elapsed, l is 27 x 108 / 54 = 54, half of the way. From 54
    // units on, l is no longer smaller than diff and the value lands on the target.
    float l = (t - f->last) * diff / 54.0f;
    bool part_way = fabsf(l) < fabsf(diff) && !(fabsf(diff) < 1e-7f);
    if (angle) {
        // Going from 350 to 10 the wrapped difference is 20, so the angle passes through 360 and
        // ends at 10 instead of turning back by 340.
        f->value = fmodf(part_way ? f->value + l : f->value + diff, 360.0f);
    } else {
        f->value = part_way ? f->value + l : target;
    }
    f->last = t;
}

// One update of a path task; false when the task stops.
static bool path_update(world3d_paths *w, world3d_task *tk, float t)
{
    const bwd_ptbl *pt = &w->paths[tk->path];
    int n = static_cast<int>(pt->count);
    if (n < 2) {
        return false;
    }
    float v = t - tk->path_start;
    int G = -1;
    float seg_start = 0.0f, total = 0.0f;
    for (int pass = 0; pass < 2; pass++) {
        G = -1;
        float acc = 0.0f;
        for (int k = 0; k < n; k++) {
            float s0 = acc;
            acc = acc + static_cast<float>(pt->points[k].last);
            // Each point holds the duration of the segment that starts there. With durations 100,
            // 50, 30 and v = 120 the sums are 100 and 150, so G = 1 and seg_start = 100. A v
            // exactly on a boundary still belongs to the earlier segment.
            if (acc >= v) {
                G = k;
                seg_start = s0;
                break;
            }
        }
        if (G < 0) {
            total = acc;
        }
        // The last point's segment leads back to point 0. Only a looping task travels it; for the
        // other modes reaching it is already the end. The second pass searches again with the v
        // that repeat or loop has set.
        bool past = G < 0 || (G == n - 1 && tk->mode != WORLD3D_LOOP);
        if (!past || pass == 1) {
            break;
        }
        if (tk->mode == WORLD3D_ONCE) {
            return false;
        }
        if (tk->mode == WORLD3D_REPEAT) {
            // A repeat jumps: the followers are put on the first point with zero angles, so the
            // object does not glide back across the map.
            tk->path_start = t;
            for (int a = 0; a < 3; a++) {
                tk->pos_follow[a].value = tk->pos_follow[a].target = pt->points[0].v[a];
                tk->pos_follow[a].last = t;
                tk->ang_follow[a].value = tk->ang_follow[a].target = 0.0f;
                tk->ang_follow[a].last = t;
            }
            v = 0.0f;
        } else {
            // Loop: past the end, one total duration is taken off (more only
            // when one step jumps past several rounds).
            float rem = total > 0.0f ? v - total : 0.0f;
            if (total > 0.0f && rem > total) {
                rem = fmodf(rem, total);
            }
            tk->path_start = t - rem;
            v = rem;
        }
    }
    // Rounding can still leave v past the end after the second pass; the last segment then serves.
    if (G < 0) {
        G = n - 1;
        seg_start = total - static_cast<float>(pt->points[G].last);
    }
    int next = G + 1 < n ? G + 1 : 0;
    const bwd_ptbl_point &a = pt->points[G];
    const bwd_ptbl_point &b = pt->points[next];
    float dur = static_cast<float>(a.last);
    // A segment shorter than one unit counts as finished, which also avoids dividing by zero. In
    // the example above f is (120 - 100) / 50 = 0.4.
    float f = dur < 1.0f ? 1.0f : (v - seg_start) / dur;
    for (int i = 0; i < 3; i++) {
        follow(&tk->pos_follow[i], a.v[i] + (b.v[i] - a.v[i]) * f, t, false);
    }
    float pitch = a.v[3], yaw = a.v[4], roll = a.v[5];
    if (tk->rotate) {
        yaw = yaw + mech3d_heading(b.v[0] - a.v[0], b.v[2] - a.v[2]);
        float h = (b.v[1] - a.v[1]) / 65536.0f;
        // The clamp keeps h inside the range for which asin is defined.
        h = h < -1.0f ? -1.0f : (h > 1.0f ? 1.0f : h);
        pitch = pitch - sim_asinf(h) * RAD2DEG;
    }
    follow(&tk->ang_follow[0], pitch, t, true);
    follow(&tk->ang_follow[1], yaw, t, true);
    follow(&tk->ang_follow[2], roll, t, true);
    // The result goes into the local transform; parts receive it later in world3d_paths_step
    // through wp_world.
    world3d_xform *x = &w->groups[tk->group].local[tk->object];
    wp_pyr(tk->ang_follow[0].value, tk->ang_follow[1].value, tk->ang_follow[2].value, x->r);
    for (int i = 0; i < 3; i++) {
        x->t[i] = tk->pos_follow[i].value;
    }
    return true;
}

// Gives face f of each listed part the value (j + f) modulo the count, where j goes up by one per
// interval. With interval 10, three values and t = 25, j is 2 and faces 0, 1, 2 take values 2, 0,
// 1. parse_task ensures that value_count is above zero.
static void cycle_attributes(world3d_task *tk, mech3d_repr *world, float t)
{
    int iv = tk->interval != 0 ? tk->interval : 1;
    int j = (sim_round_sat(truncf(t)) / iv) % tk->value_count;
    // The C++ remainder keeps the sign of a negative time, and a negative j would index before the
    // array.
    if (j < 0) {
        j += tk->value_count;
    }
    for (int k = 0; k < tk->task_part_count; k++) {
        int pi = tk->task_parts[k];
        if (pi < 0 || pi >= world->part_count) {
            continue;
        }
        wtb_model *m = &world->parts[pi].model;
        for (int o = 0; o < m->count; o++) {
            for (int f = 0; f < m->objects[o].nfaces; f++) {
                m->objects[o].faces[f].attr = tk->values[(j + f) % tk->value_count];
            }
        }
    }
}

// A part stays under control while a running task of its group moves it.
static bool still_driven(const world3d_paths *w, int part)
{
    int g = w->part_group[part];
    int obj = w->part_object[part];
    for (int k = 0; k < w->task_count; k++) {
        const world3d_task *tk = &w->tasks[k];
        if (tk->state != WORLD3D_RUNNING) {
            continue;
        }
        if (tk->kind == 1) {
            for (int i = 0; i < tk->task_part_count; i++) {
                if (tk->task_parts[i] == part) {
                    return true;
                }
            }
        } else if ((tk->kind == 0 || tk->kind == 2 || tk->kind == 5) && tk->group == g &&
                   at_or_below(&w->groups[g], obj, tk->object)) {
            return true;
        }
    }
    return false;
}

// Advances the tasks to time t, then places the mapped parts, and last hands back parts that
// nothing moves any more. Returns how many parts were released in this call.
int world3d_paths_step(world3d_paths *w, mech3d_repr *world, float t)
{
    if (!w || !world) {
        return 0;
    }
    bool releasing = false;
    for (int k = 0; k < w->task_count; k++) {
        world3d_task *tk = &w->tasks[k];
        // A stop request takes effect one step after it was made, and releasing makes the loop at
        // the end look for parts to let go.
        if (tk->state == WORLD3D_STOPPING) {
            tk->state = WORLD3D_STOPPED;
            releasing = true;
            continue;
        }
        if (tk->state == WORLD3D_STOPPED || !(t >= tk->next_time)) {
            continue;
        }
        // Counted from t, not from the missed due time: after a long gap a task runs once with the
        // whole elapsed time and does not catch up in several updates.
        tk->next_time = t + static_cast<float>(tk->interval);
        world3d_xform *x = &w->groups[tk->group].local[tk->object];
        bool stop = false;
        switch (tk->kind) {
        case 0: {
            float f = (t - tk->last_time) / tk->p[3];
            tk->last_time = t;
            wp_turn(x->r, tk->p[0] * f, tk->p[1] * f, tk->p[2] * f);
            break;
        }
        case 2: {
            if (tk->p[3] == 0.0f) {
                stop = true;
                break;
            }
            // The factor is 1 / 182, the unit in which parse_task stored the speed and the turn
            // rate.
            float s = (t - tk->last_time) * 0.0054945056f;
            tk->last_time = t;
            float sh, ch;
            rad_sincos(tk->p[2], &sh, &ch);
            // Moves along the object's x axis at the heading reached so far, then turns. The
            // circle is thus a run of short chords, finer the more often the task runs.
            x->t[0] = x->t[0] + ch * tk->p[1] * s;
            x->t[2] = x->t[2] - sh * tk->p[1] * s;
            wp_turn(x->r, 0.0f, s * tk->p[0], 0.0f);
            tk->p[2] = fmodf(tk->p[2] + s * tk->p[0], 360.0f);
            break;
        }
        case 1:
            cycle_attributes(tk, world, t);
            break;
        case 4:
            tk->plays++;
            break;
        case 5:
            stop = !path_update(w, tk, t);
            break;
        default:
            break;
        }
        if (stop) {
            tk->state = WORLD3D_STOPPED;
            releasing = true;
        }
    }

    // The world may hold a different number of parts than at load time; the smaller count keeps
    // both arrays in range.
    int parts = world->part_count < w->part_count ? world->part_count : w->part_count;
    for (int i = 0; i < parts; i++) {
        int g = w->part_group[i];
        world3d_xform x;
        if (g >= 0 && wp_world(&w->groups[g], w->part_object[i], &x, 0)) {
            place_part(&world->parts[i], &x);
        }
    }
    if (!releasing) {
        return 0;
    }
    int released = 0;
    for (int i = 0; i < parts; i++) {
        if (w->part_group[i] < 0 || still_driven(w, i)) {
            continue;
        }
        w->part_group[i] = -1;
        w->part_object[i] = -1;
        world->parts[i].path_driven = 0;
        released++;
    }
    return released;
}

// Asks every running task of group g at or below object o to stop.
static void stop_below(world3d_paths *w, int g, int o)
{
    for (int k = 0; k < w->task_count; k++) {
        world3d_task *tk = &w->tasks[k];
        if (tk->group == g && tk->state == WORLD3D_RUNNING && at_or_below(&w->groups[g], tk->object, o)) {
            tk->state = WORLD3D_STOPPING;
        }
    }
}

// Part a has been destroyed and part b, if valid, takes its place. Tasks at or below a's object
// are asked to stop, then b's object is frozen at a's present transform. Returns 1 only when b was
// placed.
int world3d_paths_destroyed(world3d_paths *w, mech3d_repr *world, int a, int b)
{
    if (!w || !world || a < 0 || a >= world->part_count) {
        return 0;
    }
    const mech3d_part *pa = &world->parts[a];
    int g = a < w->part_count ? w->part_group[a] : -1;
    // A part outside the part map can still have tasks on its object, such as an attribute cycle
    // or a sound, so these are looked up by source name.
    if (g < 0) {
        int sg = find_group(w, pa->source);
        if (sg >= 0 && pa->index >= 0 && pa->index < WORLD3D_OBJECTS) {
            stop_below(w, sg, pa->index);
        }
        return 0;
    }
    int o = w->part_object[a];
    stop_below(w, g, o);
    if (b < 0 || b >= world->part_count) {
        return 0;
    }
    const mech3d_part *pb = &world->parts[b];
    world3d_group *grp = &w->groups[g];
    int c = pb->index;
    if (!ci_eq(pb->source, grp->name) || c < 0 || c >= WORLD3D_OBJECTS || !grp->present[c]) {
        return 0;
    }
    world3d_xform x;
    if (!wp_world(grp, o, &x, 0)) {
        return 0;
    }
    // Once frozen, wp_world returns this transform for c, and the children of c follow it through
    // the recursion.
    grp->fixed[c] = x;
    grp->frozen[c] = 1;
    place_source(w, world, g, c);
    return 1;
}

// World position of an object by group name and number; it needs no part for that object. Returns
// -1 and leaves out untouched when the group or object is not found.
int world3d_paths_node_pos(const world3d_paths *w, const char *group_name, int object, float out[3])
{
    if (!w || !group_name) {
        return -1;
    }
    int g = find_group(w, group_name);
    world3d_xform x;
    if (g < 0 || !wp_world(&w->groups[g], object, &x, 0)) {
        return -1;
    }
    memcpy(out, x.t, sizeof x.t);
    return 0;
}

// Moves the placement of every group with that name and re-places its parts at once. Roots on a
// path and frozen objects stay put, because wp_world does not use the placement for them.
void world3d_paths_shift(world3d_paths *w, mech3d_repr *world, const char *group_name, float dx, float dy,
                         float dz)
{
    if (!w || !world || !group_name) {
        return;
    }
    for (int g = 0; g < w->group_count; g++) {
        if (!ci_eq(w->groups[g].name, group_name)) {
            continue;
        }
        float *t = w->groups[g].placement.t;
        t[0] = t[0] + dx;
        t[1] = t[1] + dy;
        t[2] = t[2] + dz;
        place_source(w, world, g, -1);
    }
}

// Lists the running sound tasks with their current world position, at most max of them, and
// returns the number written.
int world3d_paths_sounds(const world3d_paths *w, world3d_sound *out, int max)
{
    if (!w || !out) {
        return 0;
    }
    int n = 0;
    for (int k = 0; k < w->task_count && n < max; k++) {
        const world3d_task *tk = &w->tasks[k];
        world3d_xform x;
        if (tk->kind != 4 || tk->state != WORLD3D_RUNNING || !wp_world(&w->groups[tk->group], tk->object, &x, 0)) {
            continue;
        }
        world3d_sound *s = &out[n++];
        memcpy(s->pos, x.t, sizeof s->pos);
        s->range = tk->sound_range;
        // The task index identifies the sound between calls, and plays rises by one each time the
        // task comes due.
        s->task = k;
        s->plays = tk->plays;
        memcpy(s->name, tk->sound_name, sizeof s->name);
    }
    return n;
}

int world3d_paths_tasks(const world3d_paths *w)
{
    return w ? w->task_count : 0;
}
