// cdaudio -- a virtual audio disc made from a folder of numbered FLAC, MP3 and WAV tracks, rendered as float
// stereo at 44,100 Hz.
#include "cdaudio.h"

#include "miniaudio_impl.h"
#include "wincompat.h"

#include <SDL3/SDL.h>
#include <miniaudio.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

struct cdaudio_track {
    char *path;      // owned; null = a data track or a gap
    uint32_t start;  // sector
    uint32_t length; // sectors
    uint64_t frames; // the file's length at its own rate, measured when the disc is opened
    kz7_seek *seek;  // owned; an MP3 or FLAC file's seek table, made when the disc is opened; null = none
};

constexpr uint32_t WINDOW_FRAMES = 2048; // input frames kept for rate conversion

// Sources of 1 to this many channels are taken (7.1 at most); more are a
// damaged header as far as a music track goes.
constexpr uint32_t MAX_CHANNELS = 8;
// Frames of a source of other than two channels decoded per pass before they
// are mixed to stereo.
constexpr uint32_t RAW_FRAMES = 512;
// The rates a track may have (Hz); the interpolation below takes any of them.
constexpr uint32_t MIN_RATE = 1000;
constexpr uint32_t MAX_RATE = 384000;
// Frames decoded from a track's start when the disc is opened: a file that
// yields none of them (a bit depth or layout the decoder opens but cannot
// decode) is refused then, not played as silence.
constexpr uint32_t FIRST_BLOCK_FRAMES = 1024;

// MP3 seek tables (see miniaudio_impl.h), so that a seek inside a track
// decodes little on the audio thread: one point every this many MPEG frames
// (1,152 samples each at 32 to 48 kHz); a seek decodes at most these and a few
// frames that the reader walks ahead of a point.
constexpr ma_uint32 MP3_FRAMES_PER_SEEK_POINT = 8;
// At most this many points (24 bytes each) per track; past about 3.8 hours of
// audio the points spread further apart.
constexpr ma_uint32 MP3_SEEK_POINTS_MAX = 65536;
// FLAC seek tables: a point every this many frames (of 4,096 samples as
// encoders write them, 93 ms at 44,100 Hz), so that a seek passes over at most
// one frame and decodes one; at most this many points (24 bytes each), past
// them a seek decodes on from the last.
constexpr ma_uint32 FLAC_FRAMES_PER_SEEK_POINT = 2;
constexpr ma_uint32 FLAC_SEEK_POINTS_MAX = 262144;

// One open track file. The decoder delivers float frames of the file's own
// channels at its own rate; they are mixed to stereo here (below), and other
// rates than 44,100 Hz are converted by linear interpolation in which output
// frame j is taken at input position j x rate / 44,100, a pure function of j,
// so that a seek lands on exactly the frame continuous play would give.
struct cd_stream {
    ma_decoder dec;
    uint32_t channels;  // the file's own, 1 to MAX_CHANNELS
    uint32_t rate;      // the file's own rate (Hz)
    uint64_t in_frames; // length at that rate; 0 when unknown
    uint64_t in_cursor; // input frame at which the decoder stands
    uint64_t win_base;  // input frame of win[0]
    uint32_t win_count; // input frames held in win
    float left[MAX_CHANNELS], right[MAX_CHANNELS]; // each channel's share of each side (3 channels and more)
    float win[2 * WINDOW_FRAMES];
    float raw[MAX_CHANNELS * RAW_FRAMES]; // decoded frames of other than two channels
};

} // namespace

struct cdaudio_disc {
    cdaudio_track tracks[CDAUDIO_TRACKS]; // index = track number; 0 stays empty
    int first;
    int last;
    uint32_t lead_out;
    ma_mutex mutex; // guards everything below, and the tracks during playback
    int playing;
    int paused;
    uint64_t position; // frame, counted from sector 0
    uint64_t end;      // frame at which playback stops
    float left_volume, right_volume;
    cd_stream decoder;
    int decoder_track;       // 0 = no decoder open
    uint64_t decoder_cursor; // frame (at 44,100 Hz) within decoder_track at which the decoder stands
    SDL_AudioStream *device;
    int device_started;
};

// The decoder a file's extension names. A file is decoded only by that one:
// tried on a WAV file the MP3 reader finds frames in noise.
static ma_encoding_format encoding_of(const char *path)
{
    const char *dot = strrchr(path, '.');
    if (dot == nullptr) {
        return ma_encoding_format_unknown;
    }
    if (kz7_stricmp(dot, ".wav") == 0) {
        return ma_encoding_format_wav;
    }
    if (kz7_stricmp(dot, ".flac") == 0) {
        return ma_encoding_format_flac;
    }
    if (kz7_stricmp(dot, ".mp3") == 0) {
        return ma_encoding_format_mp3;
    }
    return ma_encoding_format_unknown;
}

// Each channel's share of the left and right side when a source of three
// channels or more is mixed to stereo: a front side channel goes to its side
// whole, a surround or height channel on one side at -3 dB, a centre channel
// (or one of no known place) to both at -3 dB, the low-frequency channel
// nowhere. The shares are then scaled so that neither side's sum exceeds 1:
// sources at full scale cannot mix past full scale.
static void downmix_shares(cd_stream *st, const ma_channel *map)
{
    const float half = 0.70710678f;
    float sum_left = 0, sum_right = 0;
    for (uint32_t c = 0; c < st->channels; c++) {
        float l = half, r = half;
        switch (map[c]) {
        case MA_CHANNEL_FRONT_LEFT:
        case MA_CHANNEL_FRONT_LEFT_CENTER:
            l = 1, r = 0;
            break;
        case MA_CHANNEL_FRONT_RIGHT:
        case MA_CHANNEL_FRONT_RIGHT_CENTER:
            l = 0, r = 1;
            break;
        case MA_CHANNEL_BACK_LEFT:
        case MA_CHANNEL_SIDE_LEFT:
        case MA_CHANNEL_TOP_FRONT_LEFT:
        case MA_CHANNEL_TOP_BACK_LEFT:
            r = 0;
            break;
        case MA_CHANNEL_BACK_RIGHT:
        case MA_CHANNEL_SIDE_RIGHT:
        case MA_CHANNEL_TOP_FRONT_RIGHT:
        case MA_CHANNEL_TOP_BACK_RIGHT:
            l = 0;
            break;
        case MA_CHANNEL_LFE:
            l = r = 0;
            break;
        default:
            break;
        }
        st->left[c] = l;
        st->right[c] = r;
        sum_left += l;
        sum_right += r;
    }
    float most = std::max({sum_left, sum_right, 1.0f});
    for (float &share : st->left) {
        share /= most;
    }
    for (float &share : st->right) {
        share /= most;
    }
}

// The WAV format tags the reader decodes.
enum {
    WAV_PCM = 1,
    WAV_MS_ADPCM = 2,
    WAV_FLOAT = 3,
    WAV_ALAW = 6,
    WAV_MULAW = 7,
    WAV_IMA_ADPCM = 0x11,
};

// Checks a WAV file's header before a decoder is opened on it (a decoder
// handed a format chunk of 255 channels and more frees a bad pointer): a
// format the reader decodes, 1 to MAX_CHANNELS channels, a rate
// in range, a block size that fits the format. 0 with the frames that the
// file's bytes hold (the header's length, or less when its data runs past the
// end of the file), or -1 when the header is refused.
static int wav_check(const char *path, uint64_t *frames)
{
    kz7_wav_header h;
    if (kz7_wav_header_read(path, &h) != 0 || h.channels < 1 || h.channels > MAX_CHANNELS ||
        h.rate < MIN_RATE || h.rate > MAX_RATE || h.block_align == 0) {
        return -1;
    }
    uint64_t frames_per_block = 1;
    switch (h.format) {
    case WAV_PCM:
    case WAV_FLOAT:
    case WAV_ALAW:
    case WAV_MULAW:
        if (h.bits == 0 || h.bits > 64 || h.block_align != h.channels * ((h.bits + 7) / 8)) {
            return -1;
        }
        break;
    case WAV_MS_ADPCM:
        // A block: 7 header bytes per channel (two samples), then two samples
        // a byte. (The reader refuses ADPCM of more than two channels.)
        if (h.block_align <= 7 * h.channels) {
            return -1;
        }
        frames_per_block = (h.block_align - 7 * h.channels) * 2 / h.channels + 2;
        break;
    case WAV_IMA_ADPCM:
        // A block: 4 header bytes per channel (one sample), then two samples a byte.
        if (h.block_align <= 4 * h.channels) {
            return -1;
        }
        frames_per_block = (h.block_align - 4 * h.channels) * 2 / h.channels + 1;
        break;
    default:
        return -1;
    }
    kz7_file_status fs{};
    if (kz7_stat(path, &fs) != 0) {
        return -1;
    }
    uint64_t bytes = std::min<uint64_t>(fs.size > h.data_offset ? fs.size - h.data_offset : 0, h.data_bytes);
    // A last block cut short still decodes as far as it goes.
    uint64_t blocks = frames_per_block == 1 ? bytes / h.block_align : (bytes + h.block_align - 1) / h.block_align;
    *frames = std::min<uint64_t>(h.frames, blocks * frames_per_block);
    return 0;
}

// Opens a track file for float frames at its own rate and channels. With
// known null the length is measured (which for MP3 scans the whole file: only
// when the disc is opened); otherwise it is taken from the table of contents,
// and an MP3 or FLAC file gets its seek table.
static int stream_open(const char *path, cd_stream *st, const cdaudio_track *known)
{
    ma_decoder_config cfg = ma_decoder_config_init(ma_format_f32, 0, 0); // the file's own channels and rate
    ma_decoding_backend_vtable *backends[1] = {kz7_seek_backend()};
    if (known != nullptr && known->seek != nullptr) {
        // Tried first; a file that no longer reads as MP3 falls back to the
        // built-in decoders.
        cfg.ppCustomBackendVTables = backends;
        cfg.customBackendCount = 1;
        cfg.pCustomBackendUserData = known->seek;
    } else {
        // Naming the format puts the built-in decoder before the custom one,
        // so only without a seek table.
        cfg.encodingFormat = encoding_of(path);
    }
    // A WAV file is checked every time, also when it is opened for playback
    // (it may have changed since the disc was opened).
    uint64_t held = UINT64_MAX;
    if (cfg.encodingFormat == ma_encoding_format_wav && wav_check(path, &held) != 0) {
        return -1;
    }
    if (ma_decoder_init_file(path, &cfg, &st->dec) != MA_SUCCESS) {
        return -1;
    }
    ma_format format;
    ma_uint32 channels, rate;
    ma_channel map[MAX_CHANNELS] = {};
    if (ma_decoder_get_data_format(&st->dec, &format, &channels, &rate, map, MAX_CHANNELS) != MA_SUCCESS ||
        rate < MIN_RATE || rate > MAX_RATE || channels < 1 || channels > MAX_CHANNELS) {
        ma_decoder_uninit(&st->dec);
        return -1;
    }
    ma_uint64 frames = 0;
    if (known != nullptr) {
        frames = known->frames;
    } else if (ma_decoder_get_length_in_pcm_frames(&st->dec, &frames) != MA_SUCCESS) {
        frames = 0;
    } else if (frames > held) {
        frames = held;
    }
    st->channels = channels;
    st->rate = rate;
    st->in_frames = frames;
    st->in_cursor = 0;
    st->win_base = 0;
    st->win_count = 0;
    downmix_shares(st, map);
    return 0;
}

// Reads up to count frames from where the decoder stands into out as stereo
// frames; the frames read. Two channels pass unchanged, one goes to both sides,
// more are mixed by their shares.
static uint64_t stream_decode(cd_stream *st, float *out, uint64_t count)
{
    if (st->channels == 2) {
        ma_uint64 got = 0;
        ma_decoder_read_pcm_frames(&st->dec, out, count, &got);
        return std::min<uint64_t>(got, count);
    }
    uint64_t done = 0;
    while (done < count) {
        ma_uint64 want = count - done < RAW_FRAMES ? count - done : RAW_FRAMES;
        ma_uint64 got = 0;
        ma_decoder_read_pcm_frames(&st->dec, st->raw, want, &got);
        if (got > want) {
            got = want;
        }
        float *dst = out + 2 * done;
        const uint32_t n = st->channels;
        for (ma_uint64 f = 0; f < got; f++) {
            const float *src = st->raw + f * n;
            if (n == 1) {
                dst[2 * f] = dst[2 * f + 1] = src[0];
                continue;
            }
            float l = 0, r = 0;
            for (uint32_t c = 0; c < n; c++) {
                l += st->left[c] * src[c];
                r += st->right[c] * src[c];
            }
            dst[2 * f] = l;
            dst[2 * f + 1] = r;
        }
        done += got;
        if (got < want) {
            break;
        }
    }
    return done;
}

static void stream_close(cd_stream *st)
{
    ma_decoder_uninit(&st->dec);
}

// The stream's length in frames at 44,100 Hz.
static uint64_t stream_length(const cd_stream *st)
{
    if (st->rate == (uint32_t)CDAUDIO_RATE) {
        return st->in_frames;
    }
    return (st->in_frames * CDAUDIO_RATE + st->rate - 1) / st->rate;
}

static int stream_seek(cd_stream *st, uint64_t frame)
{
    if (st->in_cursor == frame) {
        return 0;
    }
    if (ma_decoder_seek_to_pcm_frame(&st->dec, frame) != MA_SUCCESS) {
        return -1;
    }
    st->in_cursor = frame;
    return 0;
}

// Makes input frames i and i + 1 (when it exists) present in the window; the
// frame pointer of i, or null when it cannot be read.
static const float *stream_fetch(cd_stream *st, uint64_t i)
{
    uint64_t need = i + 1 < st->in_frames ? i + 2 : i + 1;
    if (i >= st->win_base && need <= st->win_base + st->win_count) {
        return st->win + 2 * (i - st->win_base);
    }
    uint32_t keep = 0;
    if (i >= st->win_base && i < st->win_base + st->win_count) {
        // Sequential play: keep the frames from i on and read on from there.
        keep = (uint32_t)(st->win_base + st->win_count - i);
        memmove(st->win, st->win + 2 * (i - st->win_base), sizeof(float) * 2 * keep);
    } else if (stream_seek(st, i) != 0) {
        st->win_count = 0;
        return nullptr;
    }
    st->win_base = i;
    st->win_count = keep;
    uint64_t got = stream_decode(st, st->win + 2 * keep, WINDOW_FRAMES - keep);
    st->in_cursor = i + keep + got;
    st->win_count = keep + (uint32_t)got;
    return st->win_count > 0 ? st->win : nullptr;
}

// Reads up to count frames at 44,100 Hz from output frame j; the frames delivered.
static uint64_t stream_read(cd_stream *st, uint64_t j, float *out, uint64_t count)
{
    if (st->rate == (uint32_t)CDAUDIO_RATE) {
        if (stream_seek(st, j) != 0) {
            return 0;
        }
        uint64_t got = stream_decode(st, out, count);
        st->in_cursor += got;
        return got;
    }
    uint64_t k = 0;
    for (; k < count; k++) {
        uint64_t pos = (j + k) * st->rate;
        uint64_t i = pos / CDAUDIO_RATE;
        if (st->in_frames != 0 && i >= st->in_frames) {
            break;
        }
        const float *a = stream_fetch(st, i);
        if (a == nullptr) {
            break;
        }
        const float *b = i + 1 < st->win_base + st->win_count ? a + 2 : a; // the last frame is held
        float frac = (float)(pos % CDAUDIO_RATE) / (float)CDAUDIO_RATE;
        out[2 * k] = a[0] + (b[0] - a[0]) * frac;
        out[2 * k + 1] = a[1] + (b[1] - a[1]) * frac;
    }
    return k;
}

// A decimal number read from s; values beyond 9,999 stop growing (they are out
// of range as track numbers anyway).
static int read_number(const char *s)
{
    int v = 0;
    while (isdigit((unsigned char)*s)) {
        if (v < 10000) {
            v = v * 10 + (*s - '0');
        }
        s++;
    }
    return v;
}

// The track number a file stem names, or -1: "track" followed by spaces, '-' or
// '_' and a digit; else a leading number; else the last run of digits.
static int stem_number(const char *stem)
{
    size_t n = strlen(stem);
    for (size_t i = 0; i + 5 <= n; i++) {
        if (kz7_memicmp(stem + i, "track", 5) != 0) {
            continue;
        }
        size_t j = i + 5;
        while (j < n && (stem[j] == ' ' || stem[j] == '-' || stem[j] == '_')) {
            j++;
        }
        if (j < n && isdigit((unsigned char)stem[j])) {
            return read_number(stem + j);
        }
    }
    if (isdigit((unsigned char)stem[0])) {
        return read_number(stem);
    }
    const char *last = nullptr;
    for (size_t i = 0; i < n; i++) {
        if (isdigit((unsigned char)stem[i]) && (i == 0 || !isdigit((unsigned char)stem[i - 1]))) {
            last = stem + i;
        }
    }
    return last != nullptr ? read_number(last) : -1;
}

static int env_int(const char *name)
{
    const char *v = getenv(name);
    return v != nullptr ? atoi(v) : 0;
}

static void free_track(cdaudio_track *t)
{
    free(t->path);
    kz7_seek_free(t->seek);
    *t = cdaudio_track{};
}

static void free_disc(cdaudio_disc *cd)
{
    for (cdaudio_track &t : cd->tracks) {
        free_track(&t);
    }
    free(cd);
}

// Measures a track's file: its length at its own rate and, for an MP3 or FLAC
// file, its seek table go into the track. The length in sectors, or 0 when the
// file is refused, does not decode, yields nothing from its start or tells no
// length.
static uint32_t measure(const char *path, cdaudio_track *t)
{
    cd_stream *st = (cd_stream *)malloc(sizeof(cd_stream));
    if (st == nullptr) {
        return 0;
    }
    uint64_t frames = 0;
    if (stream_open(path, st, nullptr) == 0) {
        // Lengths past what a sector number can count are a damaged header
        // (and would overflow the conversion below).
        if (st->in_frames <= (uint64_t)UINT32_MAX * CDAUDIO_SECTOR_FRAMES &&
            stream_decode(st, st->win, FIRST_BLOCK_FRAMES) > 0) {
            frames = stream_length(st);
            t->frames = st->in_frames;
        }
        stream_close(st);
    }
    free(st);
    uint64_t sectors = (frames + CDAUDIO_SECTOR_FRAMES - 1) / CDAUDIO_SECTOR_FRAMES;
    // A length no disc could hold is taken for a damaged header.
    if (sectors == 0 || sectors > 40000000u) {
        return 0;
    }
    // A file is decoded by its extension's decoder only, so a file named
    // .mp3 that the MP3 reader walks is played by it.
    const ma_encoding_format format = encoding_of(path);
    if (format == ma_encoding_format_mp3) {
        t->seek = kz7_seek_mp3(path, MP3_FRAMES_PER_SEEK_POINT, MP3_SEEK_POINTS_MAX);
    } else if (format == ma_encoding_format_flac) {
        t->seek = kz7_seek_flac(path, FLAC_FRAMES_PER_SEEK_POINT, FLAC_SEEK_POINTS_MAX);
    }
    return (uint32_t)sectors;
}

int cdaudio_open(cdaudio_disc **out, const char *folder, const cdaudio_config *config)
{
    if (out == nullptr) {
        return -1;
    }
    *out = nullptr;
    if (folder == nullptr) {
        return -1;
    }
    cdaudio_config opt = {0, 0, 0};
    if (config != nullptr) {
        opt = *config;
    }
    // KZ7_CDA_TRACK_OFFSET: added to every track number taken from a file name.
    if (opt.track_offset == 0) {
        opt.track_offset = env_int("KZ7_CDA_TRACK_OFFSET");
    }
    // KZ7_CDA_DATA_SECTORS: the length of the data track before the first audio track.
    if (opt.data_sectors <= 0) {
        opt.data_sectors = env_int("KZ7_CDA_DATA_SECTORS");
        if (opt.data_sectors <= 0) {
            opt.data_sectors = 150000;
        }
    }
    kz7_dir *dir = kz7_opendir(folder);
    if (dir == nullptr) {
        return -1;
    }
    cdaudio_disc *cd = (cdaudio_disc *)calloc(1, sizeof(cdaudio_disc));
    if (cd == nullptr) {
        kz7_closedir(dir);
        return -1;
    }
    int lowest_audio = CDAUDIO_TRACKS;
    const char *name;
    while ((name = kz7_readdir(dir)) != nullptr) {
        const char *dot = strrchr(name, '.');
        if (encoding_of(name) == ma_encoding_format_unknown) {
            fprintf(stderr, "cdaudio: %s/%s is not a FLAC, MP3 or WAV file, skipping\n", folder, name);
            continue;
        }
        size_t stem_len = (size_t)(dot - name);
        if (stem_len == 0) {
            continue;
        }
        if (stem_len > 255) {
            stem_len = 255;
        }
        char stem[256];
        memcpy(stem, name, stem_len);
        stem[stem_len] = '\0';
        int number = stem_number(stem);
        if (number < 0) {
            continue;
        }
        number += opt.track_offset;
        if (number < 1 || number >= CDAUDIO_TRACKS) {
            continue;
        }
        std::string path = std::string(folder) + "/" + name;
        if (cd->tracks[number].path != nullptr) {
            fprintf(stderr, "cdaudio: two files for track %d, keeping %s\n", number, cd->tracks[number].path);
            continue;
        }
        cdaudio_track measured{};
        uint32_t sectors = measure(path.c_str(), &measured);
        if (sectors == 0) {
            fprintf(stderr, "cdaudio: cannot decode %s, skipping\n", path.c_str());
            continue;
        }
        char *copy = (char *)malloc(path.size() + 1);
        if (copy == nullptr) {
            free_track(&measured);
            kz7_closedir(dir);
            free_disc(cd);
            return -1;
        }
        memcpy(copy, path.c_str(), path.size() + 1);
        measured.path = copy;
        measured.length = sectors;
        cd->tracks[number] = measured;
        if (number > cd->last) {
            cd->last = number;
        }
        if (number < lowest_audio) {
            lowest_audio = number;
        }
    }
    kz7_closedir(dir);
    if (cd->last == 0) {
        free_disc(cd);
        return -1;
    }
    cd->first = 1;
    uint64_t running = 0;
    for (int i = 1; i <= cd->last; i++) {
        cdaudio_track *t = &cd->tracks[i];
        if (t->path != nullptr) {
            if (i > 1 && cd->tracks[i - 1].path == nullptr) {
                running += CDAUDIO_GAP_SECTORS;
            }
        } else {
            t->length = i < lowest_audio ? (uint32_t)opt.data_sectors : CDAUDIO_GAP_SECTORS;
        }
        if (running + t->length > UINT32_MAX) {
            // Beyond what a sector number can address: the disc ends before it.
            fprintf(stderr, "cdaudio: the disc is full at track %d, dropping the rest\n", i);
            for (int k = i; k <= cd->last; k++) {
                free_track(&cd->tracks[k]);
            }
            cd->last = i - 1;
            break;
        }
        t->start = (uint32_t)running;
        running += t->length;
    }
    cd->lead_out = (uint32_t)running;
    int audio = 0;
    for (int i = 1; i <= cd->last; i++) {
        audio |= cd->tracks[i].path != nullptr;
    }
    if (!audio) {
        free_disc(cd);
        return -1;
    }
    cd->left_volume = 1.0f;
    cd->right_volume = 1.0f;
    if (ma_mutex_init(&cd->mutex) != MA_SUCCESS) {
        free_disc(cd);
        return -1;
    }
    if (opt.verbose) {
        for (int i = cd->first; i <= cd->last; i++) {
            const cdaudio_track *t = &cd->tracks[i];
            uint32_t v = t->start + 150;
            printf("track %2d  %02u:%02u:%02u  %7u sectors  %s\n", i, (v / 4500) % 256, (v / 75) % 60, v % 75,
                   t->length, t->path != nullptr ? t->path : "(data)");
        }
    }
    *out = cd;
    return 0;
}

void cdaudio_close(cdaudio_disc *cd)
{
    if (cd == nullptr) {
        return;
    }
    cdaudio_stop_device(cd);
    if (cd->decoder_track != 0) {
        stream_close(&cd->decoder);
        cd->decoder_track = 0;
    }
    ma_mutex_uninit(&cd->mutex);
    free_disc(cd);
}

static void start_range(cdaudio_disc *cd, uint32_t start, uint32_t count)
{
    uint32_t room = cd->lead_out - start;
    if (count > room) {
        count = room;
    }
    cd->playing = 1;
    cd->paused = 0;
    cd->position = (uint64_t)start * CDAUDIO_SECTOR_FRAMES;
    cd->end = ((uint64_t)start + count) * CDAUDIO_SECTOR_FRAMES;
}

int cdaudio_play_track(cdaudio_disc *cd, int track)
{
    if (cd == nullptr) {
        return -1;
    }
    ma_mutex_lock(&cd->mutex);
    int r = -1;
    if (track >= cd->first && track <= cd->last) {
        const cdaudio_track *t = &cd->tracks[track];
        if (t->path != nullptr && t->start < cd->lead_out && t->length > 0) {
            start_range(cd, t->start, t->length);
            r = 0;
        }
    }
    ma_mutex_unlock(&cd->mutex);
    return r;
}

int cdaudio_play(cdaudio_disc *cd, uint32_t start, uint32_t count)
{
    if (cd == nullptr) {
        return -1;
    }
    ma_mutex_lock(&cd->mutex);
    int r = -1;
    if (count > 0 && start < cd->lead_out) {
        start_range(cd, start, count);
        r = 0;
    }
    ma_mutex_unlock(&cd->mutex);
    return r;
}

int cdaudio_stop(cdaudio_disc *cd)
{
    if (cd == nullptr) {
        return -1;
    }
    ma_mutex_lock(&cd->mutex);
    if (cd->playing) {
        cd->playing = 0;
        cd->paused = 1;
    } else {
        cd->position = 0;
        cd->end = 0;
        cd->paused = 0;
    }
    ma_mutex_unlock(&cd->mutex);
    return 0;
}

int cdaudio_resume(cdaudio_disc *cd)
{
    if (cd == nullptr) {
        return -1;
    }
    ma_mutex_lock(&cd->mutex);
    int r = -1;
    if (cd->paused && cd->position < cd->end) {
        cd->playing = 1;
        cd->paused = 0;
        r = 0;
    }
    ma_mutex_unlock(&cd->mutex);
    return r;
}

// The track whose sectors hold the sector, any kind; 0 when none does.
static int track_at_sector(const cdaudio_disc *cd, uint64_t sector)
{
    for (int i = cd->first; i <= cd->last; i++) {
        const cdaudio_track *t = &cd->tracks[i];
        if (sector >= t->start && sector < (uint64_t)t->start + t->length) {
            return i;
        }
    }
    return 0;
}

int cdaudio_get_status(cdaudio_disc *cd, cdaudio_status *status)
{
    if (cd == nullptr || status == nullptr) {
        return -1;
    }
    ma_mutex_lock(&cd->mutex);
    status->playing = cd->playing;
    status->paused = cd->paused;
    status->position_sector = (uint32_t)(cd->position / CDAUDIO_SECTOR_FRAMES);
    status->end_sector = (uint32_t)(cd->end / CDAUDIO_SECTOR_FRAMES);
    status->track = track_at_sector(cd, cd->position / CDAUDIO_SECTOR_FRAMES);
    ma_mutex_unlock(&cd->mutex);
    return 0;
}

void cdaudio_set_volume(cdaudio_disc *cd, int left, int right)
{
    if (cd == nullptr) {
        return;
    }
    ma_mutex_lock(&cd->mutex);
    cd->left_volume = (float)(left & 255) / 255.0f;
    cd->right_volume = (float)(right & 255) / 255.0f;
    ma_mutex_unlock(&cd->mutex);
}

// Opens track i's file unless it is open already; 0, or -1 when that stretch is silent.
static int decoder_for(cdaudio_disc *cd, int i)
{
    if (cd->decoder_track == i) {
        return 0;
    }
    if (cd->decoder_track != 0) {
        stream_close(&cd->decoder);
        cd->decoder_track = 0;
    }
    if (stream_open(cd->tracks[i].path, &cd->decoder, &cd->tracks[i]) != 0) {
        return -1;
    }
    cd->decoder_track = i;
    cd->decoder_cursor = 0;
    return 0;
}

int cdaudio_render(cdaudio_disc *cd, float *out, int frames)
{
    if (cd == nullptr || out == nullptr || frames <= 0) {
        return 0;
    }
    ma_mutex_lock(&cd->mutex);
    uint64_t n = (uint64_t)frames;
    uint64_t done = 0;
    while (done < n) {
        if (!cd->playing) {
            memset(out + 2 * done, 0, sizeof(float) * 2 * (size_t)(n - done));
            break;
        }
        if (cd->position >= cd->end) {
            cd->position = cd->end;
            cd->playing = 0;
            continue;
        }
        int i = track_at_sector(cd, cd->position / CDAUDIO_SECTOR_FRAMES);
        const cdaudio_track *t = i != 0 ? &cd->tracks[i] : nullptr;
        if (t != nullptr && t->path != nullptr) {
            uint64_t track_start = (uint64_t)t->start * CDAUDIO_SECTOR_FRAMES;
            uint64_t track_end = ((uint64_t)t->start + t->length) * CDAUDIO_SECTOR_FRAMES;
            uint64_t count = n - done;
            if (cd->end - cd->position < count) {
                count = cd->end - cd->position;
            }
            if (track_end - cd->position < count) {
                count = track_end - cd->position;
            }
            float *dst = out + 2 * done;
            uint64_t got = 0;
            if (decoder_for(cd, i) == 0) {
                // Seeks only when the position jumped; end of file or a read
                // error deliver fewer frames, and the rest is silence.
                uint64_t r = cd->position - track_start;
                got = stream_read(&cd->decoder, r, dst, count);
                cd->decoder_cursor = r + got;
            }
            memset(dst + 2 * got, 0, sizeof(float) * 2 * (size_t)(count - got));
            for (uint64_t k = 0; k < got; k++) {
                dst[2 * k] *= cd->left_volume;
                dst[2 * k + 1] *= cd->right_volume;
            }
            cd->position += count;
            done += count;
            if (cd->position >= cd->end) {
                cd->playing = 0;
            }
            continue;
        }
        // A data track, a gap or no track: on to the next track with a file.
        uint64_t next = cd->end;
        for (int k = cd->first; k <= cd->last; k++) {
            const cdaudio_track *c = &cd->tracks[k];
            uint64_t s = (uint64_t)c->start * CDAUDIO_SECTOR_FRAMES;
            if (c->path != nullptr && s > cd->position) {
                if (s < next) {
                    next = s;
                }
                break;
            }
        }
        cd->position = next;
        if (cd->position >= cd->end) {
            cd->position = cd->end;
            cd->playing = 0;
        }
    }
    ma_mutex_unlock(&cd->mutex);
    return (int)done;
}

void cdaudio_disc_info(cdaudio_disc *cd, int *first, int *last, uint32_t *lead_out)
{
    if (cd == nullptr) {
        return;
    }
    if (first != nullptr) {
        *first = cd->first;
    }
    if (last != nullptr) {
        *last = cd->last;
    }
    if (lead_out != nullptr) {
        *lead_out = cd->lead_out;
    }
}

int cdaudio_track_info(cdaudio_disc *cd, int track, uint32_t *start, int *is_audio)
{
    if (cd == nullptr || track < cd->first || track > cd->last) {
        return -1;
    }
    if (start != nullptr) {
        *start = cd->tracks[track].start;
    }
    if (is_audio != nullptr) {
        *is_audio = cd->tracks[track].path != nullptr;
    }
    return 0;
}

uint32_t cdaudio_track_length(cdaudio_disc *cd, int track)
{
    if (cd == nullptr || track < cd->first || track > cd->last) {
        return 0;
    }
    return cd->tracks[track].length;
}

// The own device's stream callback, on the audio thread.
static void SDLCALL device_callback(void *user, SDL_AudioStream *stream, int additional, int total)
{
    (void)total;
    cdaudio_disc *cd = (cdaudio_disc *)user;
    float buf[1024 * 2];
    for (int done = 0; done < additional; done += (int)sizeof(buf)) {
        cdaudio_render(cd, buf, 1024);
        SDL_PutAudioStreamData(stream, buf, (int)sizeof(buf));
    }
}

int cdaudio_start_device(cdaudio_disc *cd)
{
    if (cd == nullptr) {
        return -1;
    }
    if (cd->device_started) {
        return 0;
    }
    SDL_AudioSpec spec;
    spec.format = SDL_AUDIO_F32;
    spec.channels = 2;
    spec.freq = CDAUDIO_RATE;
    cd->device = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, device_callback, cd);
    if (cd->device == nullptr) {
        return -1;
    }
    SDL_ResumeAudioStreamDevice(cd->device);
    cd->device_started = 1;
    return 0;
}

void cdaudio_stop_device(cdaudio_disc *cd)
{
    if (cd == nullptr || !cd->device_started) {
        return;
    }
    SDL_DestroyAudioStream(cd->device);
    cd->device = nullptr;
    cd->device_started = 0;
}
