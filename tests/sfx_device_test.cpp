// The mixer on a real SDL device stream (the dummy driver): the audio thread mixes while the
// main thread plays, stops, pauses and swaps the music source under the stream lock.
#include "sfx.h"

#include <SDL3/SDL.h>

#include <gtest/gtest.h>

#include <vector>

namespace
{

struct Music {
    int calls = 0; // written on the audio thread, read under sfx_lock
    float level = 0.1f;
};

void music_fn(void *user, float *out, int frames)
{
    Music *mu = static_cast<Music *>(user);
    mu->calls++;
    for (int i = 0; i < 2 * frames; i++) {
        out[i] = mu->level;
    }
}

int music_calls(sfx_mixer *m, const Music &mu)
{
    sfx_lock(m);
    int n = mu.calls;
    sfx_unlock(m);
    return n;
}

// Waits until the audio thread has called the music more than `after` times.
bool wait_calls(sfx_mixer *m, const Music &mu, int after)
{
    for (int i = 0; i < 500; i++) {
        if (music_calls(m, mu) > after) {
            return true;
        }
        SDL_Delay(10);
    }
    return false;
}

} // namespace

TEST(SfxDevice, WithoutTheAudioSubsystemTheGameIsSilent)
{
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    sfx_mixer *m = sfx_create(nullptr);
    EXPECT_EQ(m, nullptr) << "no device: no mixer";
    sfx_play(m, 3, 1.0f, 0.0f);
    sfx_destroy(m);
}

TEST(SfxDevice, TheAudioThreadMixesWhileTheMainThreadChangesVoices)
{
    if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) {
        GTEST_SKIP() << "no audio driver: " << SDL_GetError();
    }
    sfx_mixer *m = sfx_create(nullptr);
    if (m == nullptr) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        GTEST_SKIP() << "no playback device";
    }
    EXPECT_EQ(sfx_rate(m), 44100) << "the stream runs at 44,100 Hz";
    Music mu;
    sfx_set_music(m, music_fn, &mu);
    ASSERT_TRUE(wait_calls(m, mu, 0)) << "the audio thread calls the music source";

    std::vector<uint8_t> loop(500, 200);
    std::vector<uint8_t> shot(300, 90);
    std::vector<uint8_t> clip(2000, 160);
    for (int round = 0; round < 20; round++) {
        sfx_play_pcm_objloop(m, loop.data(), 500, 11025, 0.3f);
        sfx_play_pcm(m, shot.data(), 300, 22050, 0.5f, 0);
        sfx_play_pcm_voice(m, clip.data(), 2000, 0.7f);
        sfx_pcm_level(m, loop.data(), 0.2f, 0.5f);
        sfx_pcm_rate(m, shot.data(), 11025);
        sfx_set_listener_yaw(m, static_cast<float>(round * 18));
        sfx_lock(m);
        mu.level = 0.05f * (round % 4);
        sfx_unlock(m);
        (void)sfx_voice_busy(m);
        SDL_Delay(2);
        sfx_stop_pcm(m, shot.data());
        if (round % 5 == 0) {
            sfx_pause(m, 1);
            int paused_at = music_calls(m, mu);
            SDL_Delay(30);
            EXPECT_EQ(music_calls(m, mu), paused_at) << "no music while paused";
            sfx_pause(m, 0);
        }
    }
    sfx_stop_loops(m);
    int before = music_calls(m, mu);
    EXPECT_TRUE(wait_calls(m, mu, before)) << "mixing goes on after the changes";
    sfx_set_music(m, nullptr, nullptr);
    sfx_destroy(m);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
