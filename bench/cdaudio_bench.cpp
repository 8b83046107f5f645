// Music without stalls: the worst single 1,024-frame cdaudio_render call (what one audio period
// costs the audio thread) for FLAC, MP3 and WAV tracks of pink noise (as costly to decode as
// music) at a track start, a jump into the middle of a track and a track change, and in steady
// play; the goal is under 2 ms for each.
#include "cdaudio.h"

#include "kit_fs.h"
#include "kit_music.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

constexpr int CALL_FRAMES = 1024;
constexpr int TRACK_SECONDS = 240; // two four-minute tracks per format
constexpr double GOAL_MS = 2.0;

struct Format {
    const char *name;
    kit_music_format format;
    const char *ext;
};

struct Worst {
    double start = 0, jump = 0, change = 0, steady = 0;
    int jumps_over = 0; // jumps whose call took the goal or more
    double open_ms = 0; // cdaudio_open on the main thread, for reference
};

constexpr int JUMPS = 400;

double now_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One render call, timed.
double timed_render(cdaudio_disc *cd, std::vector<float> &buf)
{
    double t0 = now_ms();
    cdaudio_render(cd, buf.data(), CALL_FRAMES);
    return now_ms() - t0;
}

void untimed(cdaudio_disc *cd, std::vector<float> &buf, int calls)
{
    for (int i = 0; i < calls; i++) {
        cdaudio_render(cd, buf.data(), CALL_FRAMES);
    }
}

bool measure(const std::string &folder, Worst *w)
{
    std::vector<float> buf(2 * CALL_FRAMES);
    // Track start: a fresh disc, so no decoder is open yet.
    for (int i = 0; i < 6; i++) {
        cdaudio_disc *cd = nullptr;
        double t0 = now_ms();
        if (cdaudio_open(&cd, folder.c_str(), nullptr) != 0) {
            return false;
        }
        w->open_ms = std::max(w->open_ms, now_ms() - t0);
        cdaudio_play_track(cd, 2 + i % 2);
        w->start = std::max(w->start, timed_render(cd, buf));
        cdaudio_close(cd);
    }

    cdaudio_disc *cd = nullptr;
    if (cdaudio_open(&cd, folder.c_str(), nullptr) != 0) {
        return false;
    }
    uint32_t start = 0;
    cdaudio_track_info(cd, 2, &start, nullptr);
    uint32_t length = cdaudio_track_length(cd, 2);

    // Jumps to places all over track 2, forward and back.
    cdaudio_play_track(cd, 2);
    untimed(cd, buf, 10);
    uint32_t x = 12345;
    for (int i = 0; i < JUMPS; i++) {
        x = x * 1103515245u + 12345u;
        uint32_t sector = (x >> 8) % (length - 100);
        cdaudio_play(cd, start + sector, length - sector);
        double ms = timed_render(cd, buf);
        w->jump = std::max(w->jump, ms);
        w->jumps_over += ms >= GOAL_MS;
        untimed(cd, buf, 3);
    }

    // Track changes, from the middle of one track to the start of the other.
    for (int i = 0; i < 20; i++) {
        cdaudio_play_track(cd, i % 2 ? 2 : 3);
        w->change = std::max(w->change, timed_render(cd, buf));
        untimed(cd, buf, 5);
    }

    // Steady play: a minute of consecutive calls after the track has started.
    cdaudio_play_track(cd, 3);
    untimed(cd, buf, 1);
    for (int i = 0; i < 44100 * 60 / CALL_FRAMES; i++) {
        w->steady = std::max(w->steady, timed_render(cd, buf));
    }
    cdaudio_close(cd);
    return true;
}

const char *verdict(double ms)
{
    return ms < GOAL_MS ? "" : " (over)";
}

} // namespace

int main()
{
    const Format formats[] = {
        {"FLAC", KIT_MUSIC_FLAC, ".flac"},
        {"MP3", KIT_MUSIC_MP3, ".mp3"},
        {"WAV", KIT_MUSIC_WAV, ".wav"},
    };
    std::string dir = kit_tmpdir("cdaudio_bench");
    printf(
        "cdaudio_bench: worst single render call of %d frames, two %d-s noise tracks per format (goal under "
        "%.0f ms)\n",
        CALL_FRAMES, TRACK_SECONDS, GOAL_MS);
    printf("%-6s %12s %12s %12s %12s   %-10s %s\n", "format", "start", "jump", "change", "steady",
           "disc open", "jumps over the goal");
    int status = 0;
    for (const Format &f : formats) {
        if (!kit_music_tools(f.format)) {
            printf("%-6s skipped: sox, flac or lame is not available\n", f.name);
            continue;
        }
        std::string folder = dir + "/" + f.name;
        kit_mkdirs(folder);
        bool made = true;
        for (int t = 2; t <= 3; t++) {
            std::string path = folder + "/Track0" + std::to_string(t) + f.ext;
            made = made && kit_music_make(path, f.format, 44100, 2, 44100 * TRACK_SECONDS, true);
        }
        Worst w;
        if (!made || !measure(folder, &w)) {
            fprintf(stderr, "cdaudio_bench: the %s tracks could not be made or opened\n", f.name);
            status = 1;
            continue;
        }
        printf("%-6s %7.3f ms%-6s%7.3f ms%-6s%7.3f ms%-6s%7.3f ms%-6s %7.1f ms   %d of %d\n", f.name, w.start,
               verdict(w.start), w.jump, verdict(w.jump), w.change, verdict(w.change), w.steady,
               verdict(w.steady), w.open_ms, w.jumps_over, JUMPS);
    }
    kit_rmtree(dir);
    return status;
}
