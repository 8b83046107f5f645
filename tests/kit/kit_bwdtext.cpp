// kit_bwdtext -- BWD text records and the archive that holds them, for shell tests.
#include "kit_bwdtext.h"

#include "kit_bwd.h"
#include "kit_prj.h"

// Wraps a text in a one-chunk BWD file, whole or damaged, and packs such records into an archive
// under ids that follow list order.
std::vector<uint8_t> kit_bwd_text_file(const std::string &text)
{
    return kit_bwd().chunk("ORDR", kit_bwd_ordr(text)).file();
}

std::vector<uint8_t> kit_bwd_text_overrun(const std::string &text)
{
    kit_bytes payload = kit_bwd_ordr(text);
    // For "abc" the payload is 4 bytes and the chunk claims 76 instead of 12; the head's length
    // word stays true.
    return kit_bwd().chunk_sized("ORDR", static_cast<uint32_t>(payload.b.size() + 8 + 64), payload.b).file();
}

bool kit_text_archive_write(const std::string &path, const std::vector<kit_text_record> &records)
{
    kit_prj_type type;
    type.tag = "BWD";
    uint16_t id = 1;
    for (const kit_text_record &r : records) {
        type.records.push_back(kit_prj_rec(id++, r.name, r.bwd, ".BWD"));
    }
    kit_prj_archive archive;
    archive.types.push_back(type);
    return kit_prj_write(path, archive);
}
