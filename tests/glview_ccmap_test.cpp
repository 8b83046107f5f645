// The cockpit configuration's golden INPUT.MAP texts (tests/cockpitcfg_maps) read back by the simulator's own
// map parser: every block taken, every input name known, no message.
#include "glview.h"

#include "kit_fs.h"
#include "wincompat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

// The blocks of a map text: lines whose first word ends in, or is followed by, "{".
int count_blocks(const std::string &text)
{
    // Steps through the text line by line and counts a line at most once, however many braces it
    // holds. A map that opens two blocks on one line would therefore give fewer than the parser's
    // bindings.
    int n = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Without a '#', find gives npos and substr keeps the whole line. With one, a brace inside
        // the remark is cut off before the search.
        line = line.substr(0, line.find('#'));
        if (line.find('{') != std::string::npos) {
            n++;
        }
        // A last line without a newline ends the loop here, because end is npos and npos + 1 would
        // wrap to 0.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return n;
}

} // namespace

TEST(CockpitMapsParsed, EveryGoldenMapParsesWithoutAMessage)
{
    std::vector<std::string> maps;
    // With the error code a folder that can't be opened yields an empty range instead of an
    // exception, so ec is checked after the loop.
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(KZ7_CC_MAPS, ec)) {
        if (e.path().extension() == ".map") {
            maps.push_back(e.path().string());
        }
    }
    ASSERT_FALSE(ec) << "the golden maps' folder " << KZ7_CC_MAPS << ": " << ec.message();
    ASSERT_GE(maps.size(), 7u) << "the golden maps of the cockpit configuration tests";
    for (const std::string &path : maps) {
        std::vector<uint8_t> bytes = kit_read_file(path);
        ASSERT_FALSE(bytes.empty()) << path;
        std::string text(bytes.begin(), bytes.end());
        // The parser's state is one global shared by all maps; bindings left from the previous map
        // would spoil the nbind comparison.
        memset(&g_im, 0, sizeof g_im);
        // The stream is opened over text's own buffer, so text must stay alive and unchanged until
        // fclose.
        FILE *f = kz7_fmemopen(text.data(), text.size());
        ASSERT_NE(f, nullptr) << "a memory stream over " << path;
        testing::internal::CaptureStderr();
        im_parse_input(f);
        std::string err = testing::internal::GetCapturedStderr();
        fclose(f);
        EXPECT_EQ(err, "") << path << " parses without a message";
        EXPECT_EQ(g_im.in_parsed, 1) << path << " is read to its end";
        EXPECT_EQ(g_im.nbind, count_blocks(text)) << path << ": every block is a binding";
        for (int i = 0; i < g_im.nbind; i++) {
            const im_binding &b = g_im.bind[i];
            EXPECT_GT(b.n, 0) << path << ": " << b.name << " has elements";
            for (int k = 0; k < b.n; k++) {
                const im_chord_elem &e = b.e[k];
                if (e.kind == IM_KEYBOARD) {
                    // The unknown marker depends on the kind: 0 for a keyboard element, -100 for
                    // the others, where 0 is accepted.
                    EXPECT_NE(e.code, 0) << path << ": " << b.name << " element " << k << " names a known key";
                } else {
                    EXPECT_NE(e.code, -100) << path << ": " << b.name << " element " << k << " names a known input";
                }
            }
        }
    }
}
