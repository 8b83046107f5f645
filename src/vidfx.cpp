// vidfx -- video filters: one palettised frame scaled up to RGB24 as "original", "smooth", "scanlines", "crt" or "crt_curved".
#include "vidfx.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace
{

// Sides beyond this are treated like a failed allocation, so that no index
// or position product can overflow.
constexpr int MAX_SIDE = 1 << 16;

// The sum matches the >> 9 in build_glow, so a flat area keeps its value (255 * 512 >> 9 = 255)
// and the result fits a byte without clamping.
constexpr int BLUR[7] = {11, 50, 116, 158, 116, 50, 11}; // sums to 512
// The two row weights made from this add up to 38 * 256, which the >> 16 in the CRT renderers
// undoes: a glow of 200 adds 200 * 9728 >> 16 = 29.
constexpr int GLOW_GAIN = 38;                            // x 1/256

// The Mitchell-Netravali cubic with B = C = 1/3.
double mitchell(double x)
{
    // Takes a signed distance in samples. The result is 16/18 at 0, 1/18 at 1 and slightly
    // negative further out, so filtered sums can leave 0..255 and need clamp_byte.
    x = std::fabs(x);
    if (x < 1.0) {
        return (7.0 * x * x * x - 12.0 * x * x + 16.0 / 3.0) / 6.0;
    }
    if (x < 2.0) {
        return (-7.0 / 3.0 * x * x * x + 12.0 * x * x - 20.0 * x + 32.0 / 3.0) / 6.0;
    }
    return 0.0;
}

// Rounds to the nearest integer (halves away from zero), saturating; NaN gives 0.
int64_t round_sat(double v)
{
    if (!(v == v)) {
        return 0;
    }
    // The result of llround is unspecified when it does not fit, so the limits sit just inside the
    // 64-bit range.
    if (v >= 9.0e18) {
        return INT64_MAX;
    }
    if (v <= -9.0e18) {
        return INT64_MIN;
    }
    return std::llround(v);
}

// Compares in 64 bits before narrowing, so a position too large for int still ends up at hi. Needs
// lo <= hi.
inline int clamp_int(int64_t v, int lo, int hi)
{
    return static_cast<int>(v < lo ? lo : v > hi ? hi : v);
}

inline uint8_t clamp_byte(int v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The four cubic weights at fraction t, in 4096ths summing to 4096.
void cubic_weights(double t, int16_t *w)
{
    // The arguments are the distances from the sampling point to the samples at -1, 0, 1 and 2.
    double k[4] = {mitchell(t + 1.0), mitchell(t), mitchell(1.0 - t), mitchell(2.0 - t)};
    double sum = k[0] + k[1] + k[2] + k[3];
    int acc = 0;
    for (int i = 0; i < 3; i++) {
        w[i] = static_cast<int16_t>(round_sat(4096.0 * k[i] / sum));
        acc += w[i];
    }
    // The last weight absorbs the rounding error, so flat colour passes through unchanged. At t =
    // 0 the first three round to 228, 3641 and 228, 4097 in all, and the last becomes -1.
    w[3] = static_cast<int16_t>(4096 - acc);
}

// Scale factor for a line at pixel i of n, from 1 in the middle to nearly 1.045 at both ends. It
// is taken at the pixel centre: i = 0, n = 4 gives u = -0.75 and a factor of about 1.025.
inline float curvature(int i, int n)
{
    float u = (static_cast<float>(i) + 0.5f) / static_cast<float>(n) * 2.0f - 1.0f;
    return 1.0f + 0.045f * u * u;
}

void free_buffers(vidfx_state *s)
{
    // Every pointer that build allocates must be listed here, because the memset below drops the
    // only reference to it.
    void *buffers[] = {s->rgb,     s->blur_a,  s->blur_b,   s->hrows,     s->levels,  s->glow,
                       s->curved,  s->col_off, s->col_w,    s->col_glow,  s->col_k,   s->row_first,
                       s->row_w,   s->row_base, s->row_f64, s->row_f256,  s->row_k,   s->col_y0,
                       s->col_ystep};
    for (void *p : buffers) {
        free(p);
    }
    memset(s, 0, sizeof *s);
    // No valid mode equals -1, so the next vidfx_render cannot match this state and has to build
    // again. With the pointers nulled, a second call is harmless.
    s->mode = -1;
}

// Counts elements, not bytes. Asking for one byte when n is 0 makes a null result mean failure
// alone.
template <typename T> bool alloc(T **p, size_t n)
{
    *p = static_cast<T *>(malloc(n ? n * sizeof(T) : 1));
    return *p != nullptr;
}

// Frees what was built and builds every buffer and table for the mode and sizes.
bool build(vidfx_state *s, int mode, int sw, int sh, int ow, int oh)
{
    free_buffers(s);
    const size_t src_bytes = static_cast<size_t>(sw) * sh * 3;
    const size_t rows_bytes = static_cast<size_t>(ow) * sh * 3;
    const size_t ow_n = static_cast<size_t>(ow);
    const size_t oh_n = static_cast<size_t>(oh);
    // The chain stops at the first failure and leaves the later pointers null, so free_buffers can
    // release a partly built state.
    bool ok = alloc(&s->rgb, src_bytes) && alloc(&s->col_off, 4 * ow_n) && alloc(&s->col_w, 4 * ow_n) &&
              alloc(&s->col_glow, ow_n) && alloc(&s->col_k, ow_n) && alloc(&s->row_first, oh_n) &&
              alloc(&s->row_w, 4 * oh_n) && alloc(&s->row_base, oh_n) && alloc(&s->row_f64, oh_n) &&
              alloc(&s->row_f256, oh_n) && alloc(&s->row_k, oh_n);
    if (ok && mode != VIDFX_ORIGINAL) {
        ok = alloc(&s->hrows, rows_bytes);
    }
    // Relies on the CRT modes having the highest numbers. In other modes levels stays null, which
    // horizontal_pass tests.
    if (ok && mode >= VIDFX_CRT) {
        ok = alloc(&s->levels, static_cast<size_t>(ow) * sh) && alloc(&s->glow, rows_bytes) &&
             alloc(&s->blur_a, src_bytes) && alloc(&s->blur_b, src_bytes);
    }
    if (ok && mode == VIDFX_CRT_CURVED) {
        ok = alloc(&s->curved, ow_n * oh_n * 3) && alloc(&s->col_y0, ow_n) && alloc(&s->col_ystep, ow_n);
    }
    if (!ok) {
        free_buffers(s);
        return false;
    }
    // Sizes and mode are recorded only once all buffers exist, since vidfx_render takes a match on
    // them as proof that the tables are usable.
    s->src_w = sw;
    s->src_h = sh;
    s->out_w = ow;
    s->out_h = oh;
    s->mode = mode;

    // Horizontal taps, glow positions and curvature per output column.
    const double sharpen = mode == VIDFX_SCANLINES ? 3.0 : 1.6;
    for (int i = 0; i < ow; i++) {
        int32_t *off = s->col_off + 4 * i;
        int16_t *w = s->col_w + 4 * i;
        // Maps output pixel centres to source positions where whole numbers are pixel centres.
        // From 320 to 640 columns, column 0 falls at -0.25, so b = -1 and t = 0.75; column 1 falls
        // at 0.25.
        double a = (i + 0.5) * sw / ow - 0.5;
        double b = std::floor(a);
        double t = a - b;
        int64_t bi = static_cast<int64_t>(b);
        int64_t idx[4] = {bi, bi + 1, bi + 1, bi + 1};
        if (mode == VIDFX_SMOOTH) {
            for (int k = 0; k < 4; k++) {
                // The four neighbours start one before the base, in the order cubic_weights fills
                // its weights.
                idx[k] = bi - 1 + k;
            }
            cubic_weights(t, w);
        } else if (mode == VIDFX_ORIGINAL) {
            // Plain truncation picks the nearest source column, so 320 to 640 shows each one
            // twice: columns 4 and 5 both read 2. The product is 64-bit.
            idx[0] = idx[1] = idx[2] = idx[3] = static_cast<int64_t>(i) * sw / ow;
            w[0] = 4096;
            w[1] = w[2] = w[3] = 0;
        } else {
            // Steepens linear interpolation around the midpoint to keep pixel edges crisp. With
            // 3.0 the blend happens only for t between 1/3 and 2/3; with 1.6, between 0.1875 and
            // 0.8125. At t = 0.25 and 1.6, u = 0.1 and the weights are 3686 and 410.
            double u = std::clamp((t - 0.5) * sharpen + 0.5, 0.0, 1.0);
            w[1] = static_cast<int16_t>(round_sat(4096.0 * u));
            w[0] = static_cast<int16_t>(4096 - w[1]);
            w[2] = w[3] = 0;
        }
        for (int k = 0; k < 4; k++) {
            // Stored as byte offsets into an RGB row. Clamping repeats the edge pixel for taps
            // that fall outside.
            off[k] = 3 * clamp_int(idx[k], 0, sw - 1);
        }
        // The same centre mapping in 256ths of a pixel: from 320 to 640, column 0 gives 64 - 128 =
        // -64, or -0.25. build_glow handles the negative values at the left edge.
        s->col_glow[i] = static_cast<int32_t>((2 * static_cast<int64_t>(i) + 1) * sw * 128 / ow - 128);
        s->col_k[i] = curvature(i, ow);
    }
    // Vertical taps, base rows, fractions and curvature per output row.
    for (int j = 0; j < oh; j++) {
        double c = (j + 0.5) * sh / oh - 0.5;
        double b = std::floor(c);
        double f = c - b;
        // Can be -1 at the top, and base + 1 can equal src_h at the bottom. From 200 to 400 rows,
        // row 0 has base -1 and row 399 has base 199. The renderers check both ends.
        s->row_base[j] = static_cast<int32_t>(b);
        s->row_first[j] = static_cast<int32_t>(b) - 1;
        cubic_weights(f, s->row_w + 4 * j);
        // A fraction just below 1 rounds up to 64, which is why the beam table has 65 distances.
        // Both f and 64 - f are then valid indices.
        s->row_f64[j] = static_cast<uint8_t>(clamp_int(round_sat(64.0 * f), 0, 64));
        s->row_f256[j] = static_cast<uint16_t>(clamp_int(round_sat(256.0 * f), 0, 256));
        s->row_k[j] = curvature(j, oh);
    }
    // Where each output column of the bent picture starts in the source rows.
    if (mode == VIDFX_CRT_CURVED) {
        const double ratio = static_cast<double>(sh) / oh;
        for (int i = 0; i < ow; i++) {
            double k = s->col_k[i];
            // With k = 1 this equals the flat mapping of row 0. A larger k starts the column above
            // the picture, which renders as black: for 200 to 400 rows and k = 1.045 it is about
            // -4.74 rows.
            double y0 = sh / 2.0 + (0.5 - oh / 2.0) * ratio * k - 0.5;
            s->col_y0[i] = round_sat(y0 * 65536.0);
            // In 65536ths of a source row per output row. The minimum of 1 matters because
            // render_curved_columns divides by the step.
            s->col_ystep[i] = std::max<int64_t>(1, round_sat(ratio * k * 65536.0));
        }
    }
    // Beam profile by distance and brightness level, and the RGB mask.
    for (int d = 0; d <= 64; d++) {
        for (int m = 0; m < 16; m++) {
            // In the CRT modes brighter pixels get a wider beam, from 0.2 rows at level 0 to 0.38
            // at level 15. Halfway between rows (d = 32) the weight is 12 at level 0 but 114 at
            // level 15. Scanlines use one width, so all levels hold the same value.
            double width = mode == VIDFX_SCANLINES ? 0.25 : 0.2 + m * 0.18 / 15.0;
            double gain = mode == VIDFX_SCANLINES ? 1.55 : 1.06;
            double z = (d / 64.0) / width;
            s->beam[d][m] = static_cast<uint16_t>(round_sat(std::exp(-z * z / 2.0) * gain * 256.0));
        }
    }
    // Each mask row boosts one channel and dims the other two, with the three factors adding up to
    // 768, so average brightness over three columns is kept: 282 + 2 * 243 below 1200 columns, 320
    // + 2 * 224 from there on.
    const double a = ow < 1200 ? 1.1029412 : 1.25;
    const double off_diagonal = ow < 1200 ? 0.86 : 0.7;
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            s->mask[r][c] = static_cast<int16_t>(round_sat(256.0 * (r == c ? a : off_diagonal * a)));
        }
    }
    return true;
}

// Rendering steps.

void expand(vidfx_state *s, const uint8_t *src, const uint8_t *pal)
{
    // Runs for each frame, so a palette change shows without a rebuild. The palette must hold
    // three bytes for every index used; index 255 reads bytes 765 to 767.
    const size_t n = static_cast<size_t>(s->src_w) * s->src_h;
    for (size_t i = 0; i < n; i++) {
        memcpy(s->rgb + 3 * i, pal + 3 * src[i], 3);
    }
}

void render_original(const vidfx_state *s, uint8_t *out, size_t pitch)
{
    const size_t src_row = static_cast<size_t>(s->src_w) * 3;
    for (int y = 0; y < s->out_h; y++) {
        // Since y < out_h, the truncated quotient stays below src_h.
        const uint8_t *srow = s->rgb + static_cast<size_t>(static_cast<int64_t>(y) * s->src_h / s->out_h) * src_row;
        uint8_t *o = out + y * pitch;
        for (int x = 0; x < s->out_w; x++) {
            memcpy(o + 3 * static_cast<size_t>(x), srow + s->col_off[4 * x], 3);
        }
    }
}

// Each source row resampled to the output width with the column taps; the
// levels too for the CRT modes.
void horizontal_pass(vidfx_state *s)
{
    const int ow = s->out_w;
    // The other modes that come here have zero weights for taps 2 and 3, so those can be left out.
    const bool four = s->mode == VIDFX_SMOOTH;
    for (int y = 0; y < s->src_h; y++) {
        const uint8_t *srow = s->rgb + static_cast<size_t>(y) * s->src_w * 3;
        uint8_t *h = s->hrows + static_cast<size_t>(y) * ow * 3;
        uint8_t *lv = s->levels ? s->levels + static_cast<size_t>(y) * ow : nullptr;
        for (int x = 0; x < ow; x++) {
            const int32_t *off = s->col_off + 4 * x;
            const int16_t *w = s->col_w + 4 * x;
            for (int c = 0; c < 3; c++) {
                int sum = w[0] * srow[off[0] + c] + w[1] * srow[off[1] + c];
                if (four) {
                    sum += w[2] * srow[off[2] + c] + w[3] * srow[off[3] + c];
                }
                // Adding 2048 rounds to nearest before dividing by 4096. The clamp catches over-
                // and undershoot from the negative cubic weights.
                h[3 * x + c] = clamp_byte((sum + 2048) >> 12);
            }
            if (lv) {
                // The brightest channel, not a luminance, sets the level. The shift gives 0..15,
                // the second index of the beam table: 200 becomes 12.
                lv[x] = static_cast<uint8_t>(std::max({h[3 * x], h[3 * x + 1], h[3 * x + 2]}) >> 4);
            }
        }
    }
}

// Rows outside the picture return the nearest edge row, so callers can ask for row -1 or src_h.
inline const uint8_t *hrow(const vidfx_state *s, int r)
{
    return s->hrows + static_cast<size_t>(clamp_int(r, 0, s->src_h - 1)) * s->out_w * 3;
}

void render_smooth(const vidfx_state *s, uint8_t *out, size_t pitch)
{
    const size_t n = static_cast<size_t>(s->out_w) * 3;
    for (int j = 0; j < s->out_h; j++) {
        // Finishes the separable cubic: the rows already have the output width, so one set of four
        // weights serves the whole output row.
        const int16_t *w = s->row_w + 4 * j;
        const uint8_t *p[4];
        for (int k = 0; k < 4; k++) {
            p[k] = hrow(s, s->row_first[j] + k);
        }
        uint8_t *o = out + j * pitch;
        for (size_t i = 0; i < n; i++) {
            int sum = w[0] * p[0][i] + w[1] * p[1][i] + w[2] * p[2][i] + w[3] * p[3][i];
            o[i] = clamp_byte((sum + 2048) >> 12);
        }
    }
}

void render_scanlines(const vidfx_state *s, uint8_t *out, size_t pitch)
{
    const size_t n = static_cast<size_t>(s->out_w) * 3;
    for (int j = 0; j < s->out_h; j++) {
        const int r = s->row_base[j];
        const int f = s->row_f64[j];
        // A row outside the picture contributes nothing.
        const int wa = r >= 0 ? s->beam[f][0] : 0;
        // The lower row lies 1 - f away, hence 64 - f.
        const int wb = r + 1 < s->src_h ? s->beam[64 - f][0] : 0;
        const uint8_t *pa = hrow(s, r);
        const uint8_t *pb = hrow(s, r + 1);
        uint8_t *o = out + j * pitch;
        for (size_t i = 0; i < n; i++) {
            // On a row centre the weight is 397, so 200 reaches 310 and is cut to 255. Midway,
            // both rows weigh 54 and two 200s give 84, which makes the dark line.
            o[i] = static_cast<uint8_t>(std::min(255, (wa * pa[i] + wb * pb[i] + 128) >> 8));
        }
    }
}

// The source blurred along the rows and then the columns (edges repeated),
// each row then resampled to the output width.
void build_glow(vidfx_state *s)
{
    const int sw = s->src_w, sh = s->src_h, ow = s->out_w;
    const size_t row_bytes = static_cast<size_t>(sw) * 3;
    for (int y = 0; y < sh; y++) {
        const uint8_t *row = s->rgb + static_cast<size_t>(y) * row_bytes;
        uint8_t *o = s->blur_a + static_cast<size_t>(y) * row_bytes;
        // The three pixels at each end repeat the edge pixel for their taps.
        for (int x = 0; x < sw; x++) {
            // Jumps over the middle, which the faster loop below covers without clamping. For 320
            // columns this loop visits 0 to 2 and 317 to 319. With six or fewer it handles the
            // whole row and the loop below does nothing.
            if (x == 3 && sw > 6) {
                x = sw - 3;
            }
            for (int c = 0; c < 3; c++) {
                int sum = 0;
                for (int k = 0; k < 7; k++) {
                    sum += BLUR[k] * row[3 * clamp_int(x + k - 3, 0, sw - 1) + c];
                }
                o[3 * x + c] = static_cast<uint8_t>(sum >> 9);
            }
        }
        // Works on bytes, with taps three apart to stay in one channel. The bounds keep p[-9] and
        // p[9] inside the row.
        for (size_t i = 9; i + 9 < row_bytes; i++) {
            const uint8_t *p = row + i;
            int sum = BLUR[0] * p[-9] + BLUR[1] * p[-6] + BLUR[2] * p[-3] + BLUR[3] * p[0] + BLUR[4] * p[3] +
                      BLUR[5] * p[6] + BLUR[6] * p[9];
            o[i] = static_cast<uint8_t>(sum >> 9);
        }
    }
    for (int y = 0; y < sh; y++) {
        const uint8_t *r[7];
        for (int k = 0; k < 7; k++) {
            // Reads blur_a and writes blur_b, because the rows above are still needed unblurred in
            // this direction.
            r[k] = s->blur_a + static_cast<size_t>(clamp_int(y + k - 3, 0, sh - 1)) * row_bytes;
        }
        uint8_t *o = s->blur_b + static_cast<size_t>(y) * row_bytes;
        for (size_t i = 0; i < row_bytes; i++) {
            int sum = BLUR[0] * r[0][i] + BLUR[1] * r[1][i] + BLUR[2] * r[2][i] + BLUR[3] * r[3][i] +
                      BLUR[4] * r[4][i] + BLUR[5] * r[5][i] + BLUR[6] * r[6][i];
            o[i] = static_cast<uint8_t>(sum >> 9);
        }
    }
    for (int y = 0; y < sh; y++) {
        const uint8_t *b = s->blur_b + static_cast<size_t>(y) * row_bytes;
        uint8_t *g = s->glow + static_cast<size_t>(y) * ow * 3;
        for (int x = 0; x < ow; x++) {
            int p = s->col_glow[x];
            int i0 = 0, i1 = 0, fr = 0;
            // Negative positions lie left of the first pixel centre and keep both taps on column
            // 0. Otherwise the low eight bits are the blend: p = 64 takes 192/256 of column 0 and
            // 64/256 of column 1.
            if (p >= 0) {
                i0 = std::min(p >> 8, sw - 1);
                i1 = std::min(i0 + 1, sw - 1);
                fr = p & 255;
            }
            for (int c = 0; c < 3; c++) {
                g[3 * x + c] = static_cast<uint8_t>((b[3 * i0 + c] * (256 - fr) + b[3 * i1 + c] * fr) >> 8);
            }
        }
    }
}

inline const uint8_t *glow_row(const vidfx_state *s, int r)
{
    return s->glow + static_cast<size_t>(clamp_int(r, 0, s->src_h - 1)) * s->out_w * 3;
}

// Holds one byte per pixel, so unlike the RGB rows there is no factor of 3. The clamp keeps
// lookups valid even where the beam weight is zero.
inline const uint8_t *level_row(const vidfx_state *s, int r)
{
    return s->levels + static_cast<size_t>(clamp_int(r, 0, s->src_h - 1)) * s->out_w;
}

// Beam weights by level for a row that is not there.
constexpr uint16_t NO_BEAM[16] = {};

void render_crt(const vidfx_state *s, uint8_t *out, size_t pitch)
{
    for (int j = 0; j < s->out_h; j++) {
        const int r = s->row_base[j];
        const int f = s->row_f64[j];
        const int f256 = s->row_f256[j];
        // A row outside the picture contributes no beam; its glow is the edge row's.
        const uint16_t *beam_a = r >= 0 ? s->beam[f] : NO_BEAM;
        const uint16_t *beam_b = r + 1 < s->src_h ? s->beam[64 - f] : NO_BEAM;
        // Glow is blended linearly between the two rows, so it also fills the dark gaps between
        // beams.
        const int ka = GLOW_GAIN * (256 - f256), kb = GLOW_GAIN * f256;
        const uint8_t *pa = hrow(s, r), *pb = hrow(s, r + 1);
        const uint8_t *la = level_row(s, r), *lb = level_row(s, r + 1);
        const uint8_t *ga = glow_row(s, r), *gb = glow_row(s, r + 1);
        uint8_t *o = out + j * pitch;
        int phase = 0; // column mod 3
        for (int x = 0; x < s->out_w; x++) {
            // Each pixel looks up its own weights by its level, so beam width varies along a row.
            const int wa = beam_a[la[x]], wb = beam_b[lb[x]];
            const int16_t *m = s->mask[phase];
            phase = phase == 2 ? 0 : phase + 1;
            for (int c = 0; c < 3; c++) {
                const int i = 3 * x + c;
                // The mask applies to the beam only; glow is added afterwards unmasked. On a row
                // centre with black below, 200 at level 12 has weight 271 and gives 211, then 232
                // in the boosted channel and 200 in the others for outputs under 1200 columns.
                int beam = (((pa[i] * wa + pb[i] * wb) >> 8) * m[c]) >> 8;
                o[i] = clamp_byte(beam + ((ga[i] * ka + gb[i] * kb) >> 16));
            }
        }
    }
}

// The bent picture, first pass: each output column samples the source rows
// along its own curved line into the intermediate picture.
void render_curved_columns(vidfx_state *s)
{
    const int ow = s->out_w, sh = s->src_h;
    const int64_t lo = -32768;                              // -0.5 rows
    const int64_t hi = static_cast<int64_t>(sh) * 65536 - 32768; // src_h - 0.5 rows
    const size_t row_bytes = static_cast<size_t>(ow) * 3;
    for (int j = 0; j < s->out_h; j++) {
        uint8_t *o = s->curved + static_cast<size_t>(j) * row_bytes;
        for (int x = 0; x < ow; x++) {
            const int64_t step = s->col_ystep[x];
            // Computed from the start for each row rather than accumulated, so the loop can go row
            // by row through the output. Positions are in 65536ths of a source row.
            const int64_t y = s->col_y0[x] + j * step;
            uint8_t *px = o + 3 * static_cast<size_t>(x);
            if (y < lo || y >= hi) {
                px[0] = px[1] = px[2] = 0;
                continue;
            }
            // The fade reaches 256 at 1.5 output rows from the edge.
            const int64_t dist = std::min(y - lo, hi - y);
            // Softens the curved edge instead of leaving steps. A sample 0.75 output rows inside
            // gets 0.75 * 512 / 3 = 128, half brightness.
            const int e = 2 * dist >= 3 * step ? 256 : static_cast<int>(dist * 512 / (3 * step));
            // The shift rounds down for negative positions too: -32768 gives row -1 with f = 32,
            // so row 0 is then reached through the lower tap.
            const int r = static_cast<int>(y >> 16); // -1 .. src_h - 1
            const int f = static_cast<int>((y & 0xFFFF) >> 10);
            const int ra = r < 0 ? 0 : r, rb = r + 1 < sh ? r + 1 : sh - 1;
            const size_t ia = static_cast<size_t>(ra) * ow, ib = static_cast<size_t>(rb) * ow;
            const int wa = r >= 0 ? s->beam[f][s->levels[ia + x]] : 0;
            const int wb = r + 1 < sh ? s->beam[64 - f][s->levels[ib + x]] : 0;
            // Multiplying by 4 turns the 64ths of f into the 256ths that the glow blend expects.
            const int ka = GLOW_GAIN * (256 - 4 * f), kb = GLOW_GAIN * 4 * f;
            const uint8_t *pa = s->hrows + 3 * (ia + x), *pb = s->hrows + 3 * (ib + x);
            const uint8_t *ga = s->glow + 3 * (ia + x), *gb = s->glow + 3 * (ib + x);
            for (int c = 0; c < 3; c++) {
                int v = ((wb * pb[c] + wa * pa[c]) >> 8) + ((ga[c] * ka + gb[c] * kb) >> 16);
                // The mask is left to render_curved_rows: this picture is still shifted sideways
                // there, and the stripes must stay aligned with output columns.
                px[c] = clamp_byte((e * v) >> 8);
            }
        }
    }
}

// Second pass: each output row samples the intermediate row along its curve,
// with the mask and a fade at both ends.
void render_curved_rows(const vidfx_state *s, uint8_t *out, size_t pitch)
{
    const int ow = s->out_w;
    const int64_t lo = -32768;
    const int64_t hi = static_cast<int64_t>(ow) * 65536 - 32768;
    const size_t row_bytes = static_cast<size_t>(ow) * 3;
    for (int j = 0; j < s->out_h; j++) {
        const double k = s->row_k[j];
        // With k = 1 the start is 0 and the step one column, an exact copy. For 640 columns and k
        // = 1.045 the start is about -14.38, so 14 columns at each end come out black.
        const int64_t x0 = round_sat((ow / 2.0 - 0.5 + (0.5 - ow / 2.0) * k) * 65536.0);
        const int64_t step = round_sat(k * 65536.0);
        const uint8_t *src = s->curved + static_cast<size_t>(j) * row_bytes;
        uint8_t *o = out + j * pitch;
        int phase = 0; // column mod 3
        for (int x = 0; x < ow; x++) {
            const int16_t *m = s->mask[phase];
            phase = phase == 2 ? 0 : phase + 1;
            const int64_t pos = x0 + x * step;
            uint8_t *px = o + 3 * static_cast<size_t>(x);
            if (pos <= lo || pos >= hi) {
                px[0] = px[1] = px[2] = 0;
                continue;
            }
            // Left of column 0 only column 0 is used.
            const int i = static_cast<int>(pos >> 16);
            const int fr = i < 0 ? 0 : static_cast<int>((pos & 0xFFFF) >> 8);
            const int i0 = i < 0 ? 0 : i;
            // Repeats the last column for positions between its centre and the right edge.
            const int i1 = i < 0 ? 0 : i + 1 < ow ? i + 1 : ow - 1;
            const int64_t dist = std::min(pos - lo, hi - pos);
            // The fade spans 1.5 intermediate columns, whatever the step of the row.
            const int fade = 2 * dist >= 3 * 65536 ? 256 : static_cast<int>(dist * 512 / (3 * 65536));
            const uint8_t *a = src + 3 * i0, *b = src + 3 * i1;
            for (int c = 0; c < 3; c++) {
                int v = (a[c] * (256 - fr) + b[c] * fr) >> 8;
                v = (v * m[c]) >> 8;
                // The boosted channel can exceed 255 after the mask, up to 318 at a factor of 320,
                // so the limit is applied last. Nothing here is negative.
                px[c] = static_cast<uint8_t>(std::min(255, (fade * v) >> 8));
            }
        }
    }
}

// Clears only the visible bytes of each row; padding up to the pitch is left untouched.
void clear_output(uint8_t *out, int ow, int oh, size_t pitch)
{
    for (int y = 0; y < oh; y++) {
        memset(out + y * pitch, 0, static_cast<size_t>(ow) * 3);
    }
}

} // namespace

vidfx_state *vidfx_new()
{
    // Zeroed memory gives null pointers, so free_buffers works on a state that was not built yet.
    // The mode of -1 forces a build on the first render.
    vidfx_state *s = static_cast<vidfx_state *>(calloc(1, sizeof(vidfx_state)));
    if (s) {
        s->mode = -1;
    }
    return s;
}

void vidfx_free(vidfx_state *s)
{
    if (s) {
        free_buffers(s);
        free(s);
    }
}

// Returns 0 on success and -1 on failure. Once the output arguments are accepted, failure also
// blacks out the output.
int vidfx_render(vidfx_state *s, int mode, const uint8_t *src, int src_w, int src_h, const uint8_t *palette,
                 uint8_t *out, int out_w, int out_h, int pitch)
{
    // The last row must fit: a pitch below the row's bytes would overrun it.
    if (!out || out_w <= 0 || out_h <= 0 || static_cast<int64_t>(pitch) < 3 * static_cast<int64_t>(out_w)) {
        return -1;
    }
    const size_t row_pitch = static_cast<size_t>(pitch);
    // Only enlarging or equal sizes are accepted, which also bounds the source sides by the output
    // sides checked against MAX_SIDE.
    if (!s || !src || !palette || src_w <= 0 || src_h <= 0 || out_w < src_w || out_h < src_h) {
        clear_output(out, out_w, out_h, row_pitch);
        return -1;
    }
    // Must come before the comparison below, so that repeated calls with an unknown mode reuse the
    // tables for original.
    if (mode < 0 || mode >= VIDFX_MODES) {
        mode = VIDFX_ORIGINAL;
    }
    const bool same = s->mode == mode && s->src_w == src_w && s->src_h == src_h && s->out_w == out_w &&
                      s->out_h == out_h;
    // The size test runs first, so build does not see sides above MAX_SIDE. Either failure drops
    // the old tables, and a later call with good sizes builds anew.
    if (!same && (out_w > MAX_SIDE || out_h > MAX_SIDE || !build(s, mode, src_w, src_h, out_w, out_h))) {
        free_buffers(s);
        clear_output(out, out_w, out_h, row_pitch);
        return -1;
    }
    expand(s, src, palette);
    if (mode == VIDFX_ORIGINAL) {
        render_original(s, out, row_pitch);
        return 0;
    }
    // Fills hrows, and for CRT modes levels, which all the renderers below read. It must follow
    // expand.
    horizontal_pass(s);
    if (mode == VIDFX_SMOOTH) {
        render_smooth(s, out, row_pitch);
    } else if (mode == VIDFX_SCANLINES) {
        render_scanlines(s, out, row_pitch);
    } else {
        build_glow(s);
        if (mode == VIDFX_CRT) {
            render_crt(s, out, row_pitch);
        } else {
            // The first pass fills curved, which the second reads. Both CRT paths also need the
            // glow built above.
            render_curved_columns(s);
            render_curved_rows(s, out, row_pitch);
        }
    }
    return 0;
}
