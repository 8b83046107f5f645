// smk_bench -- decodes a 640x480, 300-frame kit Smacker file with smk_next and with ffmpeg (to raw frames), side by
// side in rounds, and prints the times and their ratio.
//
// usage: smk_bench [rounds [frames]]   (defaults 5 and 300)
//
// ffmpeg runs as a process; its start-up is measured on a one-frame file and
// also shown subtracted. Ours is timed from the file bytes in memory through
// every frame, and once more with each frame turned into RGB24 as ffmpeg's
// "-pix_fmt rgb24" does.
#include "smk.h"

#include "kit_fs.h"
#include "kit_smk.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Decodes every frame; with rgb each frame is also expanded through its palette.
double ours(const std::vector<uint8_t> &file, bool rgb, uint32_t *check)
{
    auto t0 = std::chrono::steady_clock::now();
    smk_decoder *d = smk_open_mem(file.data(), file.size());
    if (!d) {
        return -1.0;
    }
    std::vector<uint8_t> out(static_cast<size_t>(smk_width(d)) * smk_height(d) * 3);
    const size_t n = static_cast<size_t>(smk_width(d)) * smk_height(d);
    for (int k = 0; k < smk_frames(d); k++) {
        smk_next(d);
        const uint8_t *px = smk_pixels(d);
        if (rgb) {
            const uint8_t *pal = smk_palette(d);
            for (size_t i = 0; i < n; i++) {
                const uint8_t *c = pal + 3 * px[i];
                out[3 * i] = c[0];
                out[3 * i + 1] = c[1];
                out[3 * i + 2] = c[2];
            }
            *check += out[k % out.size()];
        } else {
            *check += px[k % n];
        }
    }
    smk_close(d);
    return seconds_since(t0);
}

double run_ffmpeg(const std::string &path, const char *pix_fmt)
{
    std::string cmd = "ffmpeg -nostdin -v error -threads 1 -i " + kit_quote(path) + " -an -f rawvideo";
    if (pix_fmt) {
        cmd += std::string(" -pix_fmt ") + pix_fmt;
    }
    cmd += " -y /dev/null";
    auto t0 = std::chrono::steady_clock::now();
    if (kit_run(cmd) != 0) {
        return -1.0;
    }
    return seconds_since(t0);
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    int frames = argc > 2 ? atoi(argv[2]) : 300;
    if (rounds < 1 || frames < 1) {
        fprintf(stderr, "usage: %s [rounds [frames]]\n", argv[0]);
        return 2;
    }
    const int w = 640, h = 480;
    kit_smk_options o;
    o.width = w;
    o.height = h;
    o.rate = -6667;
    auto t0 = std::chrono::steady_clock::now();
    std::vector<uint8_t> file = kit_smk(o, kit_smk_moving(w, h, frames));
    std::vector<uint8_t> one = kit_smk(o, kit_smk_moving(w, h, 1));
    if (file.empty() || one.empty()) {
        fprintf(stderr, "smk_bench: the kit could not encode the clip\n");
        return 1;
    }
    printf("kit file: %dx%d, %d frames, %zu bytes (%.0f bytes a frame), encoded in %.2f s\n", w, h, frames,
           file.size(), static_cast<double>(file.size()) / frames, seconds_since(t0));

    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/smk_bench";
    kit_mkdirs(dir);
    std::string path = dir + "/clip.smk", path1 = dir + "/one.smk";
    if (!kit_write_file(path, file) || !kit_write_file(path1, one)) {
        fprintf(stderr, "smk_bench: cannot write %s\n", path.c_str());
        return 1;
    }
    bool have_ffmpeg = kit_have_tool("ffmpeg");
    std::vector<double> t_ours, t_ours_rgb, t_ff, t_ff_rgb, t_ff_start;
    uint32_t check = 0;
    for (int r = 0; r < rounds; r++) {
        t_ours.push_back(ours(file, false, &check));
        t_ours_rgb.push_back(ours(file, true, &check));
        if (have_ffmpeg) {
            t_ff.push_back(run_ffmpeg(path, nullptr));
            t_ff_rgb.push_back(run_ffmpeg(path, "rgb24"));
            t_ff_start.push_back(run_ffmpeg(path1, nullptr));
        }
    }
    double a = median(t_ours), b = median(t_ours_rgb);
    printf("smk_next, indices and palette:     %8.1f ms  (%.3f ms a frame)\n", 1e3 * a, 1e3 * a / frames);
    printf("smk_next and RGB24 through palette: %8.1f ms  (%.3f ms a frame)\n", 1e3 * b, 1e3 * b / frames);
    if (!have_ffmpeg) {
        printf("ffmpeg is not available: no comparison\n");
        return 0;
    }
    double f = median(t_ff), fr = median(t_ff_rgb), s = median(t_ff_start);
    printf("ffmpeg to raw pal8 frames:          %8.1f ms  (start-up on one frame %.1f ms)\n", 1e3 * f, 1e3 * s);
    printf("ffmpeg to raw rgb24 frames:         %8.1f ms\n", 1e3 * fr);
    printf("ratio ffmpeg / ours, pal8:  %.2f (%.2f without ffmpeg's start-up)\n", f / a, (f - s) / a);
    printf("ratio ffmpeg / ours, rgb24: %.2f (%.2f without ffmpeg's start-up)\n", fr / b, (fr - s) / b);
    printf("(check %u)\n", check);
    kit_rmtree(dir);
    return 0;
}
