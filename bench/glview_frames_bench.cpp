// The real program's frame rate as a player meets it: the kit's game folder (with its world, scene and
// quorvane folder, a mission that never ends by itself) played by a scripted run of `vkrport --sim` in a
// window, once per look and window size, with KZ7_GPU_STATS. For each run it prints the frames per second,
// the median and 99th-percentile frame time and the worst frame (the program's own statistics lines: the
// time between two presents), the median GPU time and the time from the start to the first frame. Run it
// under Xvfb, e.g.
//
//   xvfb-run -a -s '-screen 0 1920x1080x24' build/bin/glview_frames_bench [options]
//
//   --program PATH     the program (default: vkrport beside this benchmark)
//   --compare PATH     a second program (another build) run in turn with the first, run by run
//   --looks L,...      dos, enhanced, quorvane (default all three)
//   --sizes WxH,...    window sizes (default 640x480,1280x960,1920x1080)
//   --secs S           mission seconds of the script, at 1/30 s a frame (default 10)
//   --runs N           runs of each look and size (default 1); the summary line gives the medians
//   --render WxH       the render size (the options' `render` setting), scaled to the window at the end
//   --fire             the player fires while circling (the script only circles by default)
//   --cold             an empty shader cache for every run (MESA_SHADER_CACHE_DIR in a fresh folder)
//   --long             also the frames slower than 100 ms, with their mission time and resident size, and
//                      the frames that made a pipeline or uploaded twice as much as any before
//   --aa N             the options' antialiasing samples (0, 2, 4, 8; default the options' default)
//   --no-quorvane-folder  the quorvane look without the quorvane folder's archive (on the dos data)
//   --folder DIR       the game folder to write and use (default a fresh temporary folder)
#include "kit_fs.h"
#include "kit_game.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

struct bench_opts {
    std::string program;
    std::vector<std::string> looks = {"dos", "enhanced", "quorvane"};
    std::vector<std::string> sizes = {"640x480", "1280x960", "1920x1080"};
    double secs = 10;
    int runs = 1;
    std::string render;
    bool cold = false;
    bool long_run = false;
    bool no_qv_folder = false;
    bool fire = false;
    int aa = -1;
    std::string folder;
    std::string compare;
};

struct run_result {
    int rc = -1;
    int frames = 0;
    double fps = 0, median = 0, p99 = 0, worst = 0, gpu = 0, first = 0;
    double rss_start = 0, rss_end = 0;
};

double now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

std::vector<std::string> split(const char *s)
{
    std::vector<std::string> out;
    std::string cur;
    for (const char *p = s; *p; p++) {
        if (*p == ',') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    out.push_back(cur);
    return out;
}

double rss_mb(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    FILE *f = fopen(path, "r");
    double mb = 0;
    if (!f) {
        return 0;
    }
    char line[256];
    while (fgets(line, sizeof line, f)) {
        long kb = 0;
        if (sscanf(line, "VmRSS: %ld kB", &kb) == 1) {
            mb = kb / 1024.0;
            break;
        }
    }
    fclose(f);
    return mb;
}

double quantile(std::vector<double> v, double q)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// The median: the middle value, or with an even count the mean of the two middle values (a quantile
// would pick one of them, the slower run's frame time or the faster run's rate).
double median_of(std::vector<double> v)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One scripted run of the program; its standard output is read line by line as it comes.
run_result run_once(const bench_opts &o, const std::string &dir, const std::string &look, const std::string &size)
{
    run_result r;
    std::string prj = kit_game_install(dir) + "/KZ7.PRJ";
    std::string qv = dir + "/quorvane/KZ7.PRJ";
    std::vector<std::string> args = {o.program, "--sim", prj, look == "quorvane" ? qv : prj,
                                     look == "quorvane" ? "quorvane" : "dos", "@", "KGAM"};
    char script[600];
    snprintf(script, sizeof script, "%.2f,0.6,0.25,%d,%s/frames.ppm", o.secs, o.fire ? 1 : 0, dir.c_str());
    std::string cache;
    if (o.cold) {
        cache = kit_tmpdir("shadercache");
    }
    int fds[2];
    if (pipe(fds) != 0) {
        return r;
    }
    double t0 = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        setenv("KZ7_CONFIG", (dir + "/vkrport.cfg").c_str(), 1);
        setenv("KZ7_SIZE", size.c_str(), 1);
        setenv("KZ7_AUTOPILOT", script, 1);
        setenv("KZ7_GPU_STATS", "1", 1);
        setenv("KZ7_NO_STARTUP", "1", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("KZ7_EDITION", look == "enhanced" ? "enhanced" : look == "dos" ? "dos" : "enhanced", 1);
        setenv("KZ7_TEXTURES", look == "quorvane" ? "quorvane" : "original", 1);
        if (!o.render.empty()) {
            setenv("KZ7_RENDER", o.render.c_str(), 1);
        }
        if (o.cold) {
            setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 1);
        }
        std::vector<char *> av;
        for (std::string &a : args) {
            av.push_back(a.data());
        }
        av.push_back(nullptr);
        execv(av[0], av.data());
        _exit(127);
    }
    close(fds[1]);
    FILE *in = fdopen(fds[0], "r");
    std::vector<double> frames, gpu, at;
    std::vector<double> rss;
    // Per frame of a long run: the pipelines made so far and the bytes uploaded and streamed.
    struct frame_note {
        int pipelines;
        unsigned long upload, stream;
        double gpu;
    };
    std::vector<frame_note> notes;
    frame_note first_note = {};
    char line[1024];
    double prev = 0;
    while (in && fgets(line, sizeof line, in)) {
        const char *g = strstr(line, "gpu stats: ");
        if (!g) {
            continue;
        }
        double t = now_ms();
        const char *f = strstr(line, ", frame ");
        double own = f ? atof(f + 8) : -1;
        frame_note note = {};
        const char *pl = strstr(line, "uploads, ");
        const char *up = strstr(line, "; upload ");
        const char *gq = strstr(line, "GPU ");
        if (pl) {
            note.pipelines = atoi(pl + 9);
        }
        if (up) {
            sscanf(up, "; upload %lu + stream %lu", &note.upload, &note.stream);
        }
        note.gpu = gq ? atof(gq + 4) : 0;
        if (r.frames == 0) {
            r.first = t - t0;
            r.rss_start = rss_mb(pid);
            first_note = note;
        } else {
            frames.push_back(own >= 0 ? own : t - prev);
            at.push_back(r.frames / 30.0);
            if (o.long_run) {
                rss.push_back(rss_mb(pid));
                notes.push_back(note);
            } else if (r.frames % 30 == 0) {
                r.rss_end = rss_mb(pid);
            }
        }
        const char *gp = strstr(line, "GPU ");
        if (gp) {
            gpu.push_back(atof(gp + 4));
        }
        prev = t;
        r.frames++;
    }
    if (!rss.empty()) {
        r.rss_end = rss.back();
    }
    if (in) {
        fclose(in);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (o.cold) {
        kit_rmtree(cache);
    }
    // The first frames wait for the driver's programs and the first uploads: left out of the rate.
    size_t skip = std::min<size_t>(frames.size() / 10, 10);
    std::vector<double> steady(frames.begin() + static_cast<long>(skip), frames.end());
    double sum = 0;
    for (double v : steady) {
        sum += v;
    }
    r.fps = sum > 0 ? 1000.0 * static_cast<double>(steady.size()) / sum : 0;
    r.median = median_of(steady);
    r.p99 = quantile(steady, 0.99);
    r.worst = steady.empty() ? 0 : *std::max_element(steady.begin(), steady.end());
    r.gpu = median_of(gpu);
    if (o.long_run) {
        // A slow frame, and every frame that made a pipeline (the driver compiles its programs at their
        // first draw) or whose uploads or stream passed twice any before (GPU buffers may grow).
        unsigned long most_up = first_note.upload, most_st = first_note.stream;
        int pipes = first_note.pipelines;
        for (size_t i = 0; i < frames.size(); i++) {
            const frame_note &n = notes[i];
            const bool grew = n.upload > 2 * most_up || n.stream > 2 * most_st;
            if (frames[i] > 100 || n.pipelines != pipes || grew) {
                printf("  %s frame at %.1f s: %.1f ms (GPU %.1f ms), resident %.0f MB (before %.0f MB), %d "
                       "pipelines%s, upload %lu + stream %lu bytes%s\n",
                       frames[i] > 100 ? "slow" : "noted", at[i], frames[i], n.gpu, rss[i],
                       i > 0 ? rss[i - 1] : r.rss_start, n.pipelines, n.pipelines != pipes ? " (new)" : "",
                       n.upload, n.stream, grew ? " (twice any before)" : "");
            }
            pipes = n.pipelines;
            most_up = std::max(most_up, n.upload);
            most_st = std::max(most_st, n.stream);
        }
    }
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    bench_opts o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--program") {
            o.program = v, i++;
        } else if (a == "--compare") {
            o.compare = v, i++;
        } else if (a == "--looks") {
            o.looks = split(v), i++;
        } else if (a == "--sizes") {
            o.sizes = split(v), i++;
        } else if (a == "--secs") {
            o.secs = atof(v), i++;
        } else if (a == "--runs") {
            o.runs = std::max(1, atoi(v)), i++;
        } else if (a == "--render") {
            o.render = v, i++;
        } else if (a == "--folder") {
            o.folder = v, i++;
        } else if (a == "--cold") {
            o.cold = true;
        } else if (a == "--aa") {
            o.aa = atoi(v), i++;
        } else if (a == "--no-quorvane-folder") {
            o.no_qv_folder = true;
        } else if (a == "--fire") {
            o.fire = true;
        } else if (a == "--long") {
            o.long_run = true;
        } else {
            fprintf(stderr, "glview_frames_bench: unknown argument %s (see the source's first lines)\n", a.c_str());
            return 2;
        }
    }
    if (o.program.empty()) {
        std::string self = argv[0];
        size_t cut = self.find_last_of('/');
        o.program = (cut == std::string::npos ? std::string(".") : self.substr(0, cut)) + "/vkrport";
    }
    if (!getenv("DISPLAY")) {
        fprintf(stderr, "glview_frames_bench: no DISPLAY; run it under xvfb-run -a -s '-screen 0 1920x1080x24'\n");
        return 2;
    }
    std::string dir = o.folder.empty() ? kit_tmpdir("frames") : o.folder;
    kit_game game = kit_game_world();
    game.world = true;
    kit_game_endless(game);
    // The settings name the folder, where the quorvane look finds its archive.
    std::string cfg = o.no_qv_folder ? std::string("# no game folder named\n") : "game=" + dir + "\n";
    if (o.aa >= 0) {
        cfg += "aa=" + std::to_string(o.aa) + "\n";
    }
    if (!kit_game_write(dir, game) || !kit_write_file(dir + "/vkrport.cfg", cfg)) {
        fprintf(stderr, "glview_frames_bench: cannot write the game folder %s\n", dir.c_str());
        return 1;
    }
    if (!o.compare.empty()) {
        printf("glview_frames_bench: compared with %s\n", o.compare.c_str());
    }
    printf("glview_frames_bench: %s, %.0f mission seconds a run%s%s%s%s, aa %s\n", o.program.c_str(), o.secs,
           o.cold ? ", empty shader cache" : "", o.no_qv_folder ? ", no quorvane folder" : "",
           o.render.empty() ? "" : ", render ", o.render.c_str(), o.aa >= 0 ? std::to_string(o.aa).c_str() : "default");
    // With --compare the two programs take turns, run by run, so that a change of the machine's load
    // falls on both alike.
    std::vector<std::string> programs = {o.program};
    if (!o.compare.empty()) {
        programs.push_back(o.compare);
    }
    int bad = 0;
    for (const std::string &look : o.looks) {
        for (const std::string &size : o.sizes) {
            struct figures {
                std::vector<double> fps, med, p99, worst, gpu, first;
            } f[2];
            for (int k = 0; k < o.runs; k++) {
                for (size_t p = 0; p < programs.size(); p++) {
                    bench_opts one = o;
                    one.program = programs[p];
                    run_result r = run_once(one, dir, look, size);
                    printf("  %-8s %-9s %srun %d: %5.1f fps, frame median %6.2f ms, p99 %6.2f ms, worst %6.1f ms, "
                           "GPU %6.2f ms, first frame %6.0f ms, %d frames, resident %.0f -> %.0f MB, exit %d\n",
                           look.c_str(), size.c_str(), p ? "compared " : "", k + 1, r.fps, r.median, r.p99, r.worst,
                           r.gpu, r.first, r.frames, r.rss_start, r.rss_end, r.rc);
                    fflush(stdout);
                    bad += r.rc != 0 || r.frames == 0;
                    f[p].fps.push_back(r.fps);
                    f[p].med.push_back(r.median);
                    f[p].p99.push_back(r.p99);
                    f[p].worst.push_back(r.worst);
                    f[p].gpu.push_back(r.gpu);
                    f[p].first.push_back(r.first);
                }
            }
            for (size_t p = 0; p < programs.size(); p++) {
                printf("%-8s %-9s %5.1f fps, frame median %6.2f ms, p99 %6.2f ms, worst %6.1f ms, GPU %6.2f ms, "
                       "first frame %6.0f ms (medians of %d)%s\n",
                       look.c_str(), size.c_str(), median_of(f[p].fps), median_of(f[p].med), median_of(f[p].p99),
                       median_of(f[p].worst), median_of(f[p].gpu), median_of(f[p].first), o.runs,
                       p ? " compared" : "");
            }
            fflush(stdout);
        }
    }
    if (o.folder.empty()) {
        kit_rmtree(dir);
    }
    return bad ? 1 : 0;
}
