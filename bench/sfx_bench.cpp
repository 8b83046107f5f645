// Mixing speed: 24 busy voices (positional sounds by id, caller PCM loops, radio voices) plus
// music from the virtual disc (a 48-kHz track, so rate conversion runs), as a ratio to real time.
#include "cdaudio.h"
#include "prj.h"
#include "sfx.h"

#include "kit_fs.h"
#include "kit_music.h"
#include "kit_prj.h"
#include "kit_sflx.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

int main()
{
    std::string dir = kit_tmpdir("sfx_bench");
    kit_mkdirs(dir + "/music");
    if (!kit_music_wav(dir + "/music/Track02.wav", 48000, 2, kit_music_signal(2, 48000 * 20, 1))) {
        fprintf(stderr, "sfx_bench: cannot write the music track\n");
        return 1;
    }
    // Ten seconds of noise-like sound for each id, so voices stay busy.
    std::vector<uint8_t> pcm(110250);
    uint32_t x = 12345;
    for (uint8_t &s : pcm) {
        x = x * 1103515245u + 12345u;
        s = static_cast<uint8_t>(64 + ((x >> 16) & 127));
    }
    kit_prj_type snds;
    snds.tag = "SNDS";
    const int ids[] = {3, 4, 5, 9, 12, 16, 62, 64};
    for (int id : ids) {
        kit_prj_record r;
        r.id = static_cast<uint16_t>(id);
        r.name = "B" + std::to_string(id);
        r.payload = kit_sflx_pcm(pcm, 2048);
        snds.records.push_back(r);
    }
    kit_prj_archive a;
    a.types.push_back(snds);
    std::string path = dir + "/BENCH.PRJ";
    kit_prj_write(path, a);
    char err[256] = "";
    prj_archive *archive = prj_open(path.c_str(), err, sizeof(err));
    cdaudio_disc *cd = nullptr;
    if (archive == nullptr || cdaudio_open(&cd, (dir + "/music").c_str(), nullptr) != 0) {
        fprintf(stderr, "sfx_bench: set-up failed %s\n", err);
        return 1;
    }
    sfx_mixer *m = sfx_create_offline(archive);
    sfx_set_music(
        m,
        [](void *user, float *out, int frames) {
            cdaudio_render(static_cast<cdaudio_disc *>(user), out, frames);
        },
        cd);
    cdaudio_play_track(cd, 2);
    for (int i = 0; i < 12; i++) {
        sfx_play_pcm_objloop(m, pcm.data() + i * 1000, 50000, 8000 + 1000 * i, 0.3f);
    }
    // Four radio voices of 9 s, started again together whenever they end.
    auto voices = [&]() {
        for (int i = 0; i < 4; i++) {
            sfx_play_pcm_voice(m, pcm.data() + i * 3000, 100000, 0.5f);
        }
    };
    voices();

    const int chunk = 1024;
    const int chunks = 44100 * 60 / chunk; // a minute of audio
    std::vector<float> out(2 * chunk);
    double sink = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int c = 0; c < chunks; c++) {
        // The 20-s track starts again when it ends, as the simulator does.
        cdaudio_status st;
        if (cdaudio_get_status(cd, &st) == 0 && !st.playing && !st.paused) {
            cdaudio_play_track(cd, 2);
        }
        if (!sfx_voice_busy(m)) {
            voices();
        }
        for (int k = 0; k < 8; k++) {
            if (!sfx_playing(m, ids[k])) {
                float ang = 45.0f * k + c;
                sfx_play_at3(m, ids[k], 300.0f * k, 0.0f, 900.0f - 200.0f * k, ang, 0);
            }
        }
        sfx_set_listener_yaw(m, static_cast<float>(c % 360));
        sfx_mix(m, out.data(), chunk);
        sink += out[c % (2 * chunk)];
    }
    auto t1 = std::chrono::steady_clock::now();
    double wall = std::chrono::duration<double>(t1 - t0).count();
    double audio = static_cast<double>(chunks) * chunk / 44100.0;
    printf("sfx_bench: %.1f s of audio, 24 voices plus music, mixed in %.3f s: %.1f x real time (%g)\n",
           audio, wall, audio / wall, sink);
    sfx_set_music(m, nullptr, nullptr);
    sfx_destroy(m);
    cdaudio_close(cd);
    prj_close(archive);
    kit_rmtree(dir);
    return 0;
}
