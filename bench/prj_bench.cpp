// prj_bench -- reads every record of a large generated archive through prj_read and the same bytes
// through plain fread, in the same run, and prints both times and their ratio: of the first round
// (each record's first read through the handle, which sums it) and the best of five (later reads).
//
// usage: prj_bench [records [mean payload bytes]]   (defaults 4000 and 32768)
#include "prj.h"

#include "kit_fs.h"
#include "kit_prj.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// One record as both timed loops need it: type and id for prj_read, offset and size for the plain
// fseek and fread. Both loops walk the same list, so they read the same records in the same order.
struct place {
    int type;
    int id;
    size_t offset;
    size_t size;
};

// Uses the steady clock, which never steps backwards, so a change of the system time cannot spoil
// a measurement.
double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char **argv)
{
    int records = argc > 1 ? atoi(argv[1]) : 4000;
    size_t mean = argc > 2 ? static_cast<size_t>(atol(argv[2])) : 32768;
    // Records are dealt to the four types in turn, so 4 * 65534 = 262136 records give each type at
    // most 65534, and every id still fits in 16 bits.
    if (records < 1 || records > 4 * 65534 || mean < 1) {
        fprintf(stderr, "usage: %s [records (1..262136) [mean payload bytes]]\n", argv[0]);
        return 2;
    }

    // Four types, ids from 1, payload sizes spread from mean/2 to 3*mean/2.
    kit_prj_archive desc;
    const char *tags[] = {"BWD", "POLY", "SHP", "SNDS"};
    for (const char *tag : tags) {
        kit_prj_type t;
        t.tag = tag;
        desc.types.push_back(t);
    }
    // A fixed seed gives the same payload sizes on every run with the same arguments; the unsigned
    // product below wraps at 32 bits by design.
    uint32_t x = 12345;
    for (int i = 0; i < records; i++) {
        kit_prj_type &t = desc.types[static_cast<size_t>(i % 4)];
        kit_prj_record r;
        // Taken before the push, so the ids within a type run 1, 2, 3 and so on without gaps.
        r.id = static_cast<uint16_t>(t.records.size() + 1);
        r.name = "R" + std::to_string(i);
        x = x * 1103515245u + 12345u;
        // With the default mean of 32768 this is 16384 plus 0 to 32768, so 16384 to 49152 bytes.
        // The shift drops the generator's low bits, which repeat with short periods.
        size_t n = mean / 2 + (x >> 8) % (mean + 1);
        r.payload.resize(n);
        for (size_t k = 0; k < n; k++) {
            r.payload[k] = static_cast<uint8_t>(k * 131 + static_cast<size_t>(i));
        }
        t.records.push_back(std::move(r));
    }
    kit_prj_layout layout;
    std::vector<uint8_t> bytes = kit_prj_build(desc, &layout);
    std::string dir = kit_tmpdir("prj_bench");
    std::string path = dir + "/BENCH.PRJ";
    if (!kit_write_file(path, bytes)) {
        fprintf(stderr, "prj_bench: cannot write %s\n", path.c_str());
        return 1;
    }
    std::vector<place> places;
    for (size_t t = 0; t < desc.types.size(); t++) {
        for (size_t k = 0; k < desc.types[t].records.size(); k++) {
            // The type's index in desc.types doubles as the type number given to prj_read.
            places.push_back({static_cast<int>(t), desc.types[t].records[k].id, layout.types[t].records[k],
                              layout.types[t].record_sizes[k]});
        }
    }
    printf("archive: %d records, %.1f MiB\n", records, static_cast<double>(bytes.size()) / (1024.0 * 1024.0));
    // clear() alone keeps the capacity; shrink_to_fit() asks for the memory back. The size had to
    // be printed first.
    bytes.clear();
    bytes.shrink_to_fit();

    char err[PRJ_ERRLEN];
    // One handle serves all the rounds, so only the first round pays for the checksums. Opening is
    // not timed.
    prj_archive *a = prj_open(path.c_str(), err, sizeof err);
    if (a == nullptr) {
        fprintf(stderr, "prj_bench: %s\n", err);
        return 1;
    }
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        prj_close(a);
        return 1;
    }

    // Best of several rounds each, alternating, so both see a warm file cache.
    double best_prj = 1e30;
    double best_fread = 1e30;
    double first_prj = 0, first_fread = 0;
    // Gathers bytes from both loops and is printed at the end, so the compiler cannot drop the
    // reads as unused.
    uint64_t sink = 0;
    for (int round = 0; round < 5; round++) {
        auto t0 = std::chrono::steady_clock::now();
        for (const place &p : places) {
            prj_record r;
            if (prj_read(a, p.type, p.id, &r) != PRJ_OK) {
                fprintf(stderr, "prj_bench: read of type %d id %d failed\n", p.type, p.id);
                return 1;
            }
            sink += r.size + r.data[r.size / 2];
            // Freed inside the timed loop, as the plain loop also allocates and frees a buffer for
            // each record.
            prj_record_free(&r);
        }
        double t_prj = seconds_since(t0);

        t0 = std::chrono::steady_clock::now();
        for (const place &p : places) {
            uint8_t *buf = static_cast<uint8_t *>(malloc(p.size));
            if (buf == nullptr || fseek(f, static_cast<long>(p.offset), SEEK_SET) != 0 ||
                fread(buf, 1, p.size, f) != p.size) {
                fprintf(stderr, "prj_bench: plain read failed\n");
                return 1;
            }
            sink += p.size + buf[p.size / 2];
            free(buf);
        }
        double t_fread = seconds_since(t0);
        if (round == 0) {
            first_prj = t_prj;
            first_fread = t_fread;
        }
        // The two minima are kept separately and may come from different rounds.
        best_prj = t_prj < best_prj ? t_prj : best_prj;
        best_fread = t_fread < best_fread ? t_fread : best_fread;
    }
    fclose(f);
    prj_close(a);
    kit_rmtree(dir);

    printf("first reads: prj_read (checks and checksum) %.3f ms, plain fseek + fread %.3f ms, ratio %.2f\n",
           first_prj * 1000.0, first_fread * 1000.0, first_prj / first_fread);
    printf("prj_read (checks, checksum once): %.3f ms\n", best_prj * 1000.0);
    printf("plain fseek + fread of the same records:   %.3f ms\n", best_fread * 1000.0);
    // Above 1 means prj_read took longer than the plain reads.
    printf("ratio prj_read / fread: %.2f   (sink %llu)\n", best_prj / best_fread,
           static_cast<unsigned long long>(sink));
    return 0;
}
