// PCX decoding checked against ImageMagick: pictures that ImageMagick writes as 8-bit paletted PCX files
// decode to the same RGB pixels as ImageMagick's own reading of them; its two-colour and true-colour PCX
// files are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit_fs.h"
#include "shelldb.h"

namespace {

// Each test asks this first and skips itself when the answer is no, so a machine without the tool
// reports skips, not failures.
bool have_magick()
{
    return kit_have_tool("convert");
}

const char *const NO_MAGICK = "ImageMagick's convert cannot be run here (the Windows build's tests run under Wine)";

// ImageMagick draws a picture with the given arguments and writes it as PCX; the file's bytes.
std::vector<uint8_t> magick_pcx(const std::string &dir, const std::string &name, const std::string &args)
{
    std::string pcx = dir + "/" + name + ".pcx";
    // The arguments go in unquoted because they carry their own shell quoting and must split into
    // words; the path is quoted since names such as "single pixel" contain a space. A failed run
    // is recorded here, and the callers' size check then stops the test.
    EXPECT_EQ(kit_run("convert " + args + " PCX:" + kit_quote(pcx)), 0) << "convert wrote " << name;
    return kit_read_file(pcx);
}

TEST(ShellPcxMagick, PalettedPicturesMatchImageMagicksDecode)
{
    if (!have_magick()) {
        GTEST_SKIP() << NO_MAGICK;
    }
    std::string dir = kit_tmpdir();
    // Each argument list limits the colours or asks for the Palette type, so that the file comes
    // out as one plane of 8-bit indices; the asserts in the loop confirm that before decoding.
    struct picture {
        const char *name;
        std::string args;
    } pictures[] = {
        // An odd width: ImageMagick stores 97 bytes per line.
        {"plasma", "-size 97x41 -seed 3 plasma:fractal -dither None -colors 200 -type Palette"},
        // A full menu picture: long runs of one colour across most of each line.
        {"menu",
         "-size 640x480 xc:'#102030' -fill '#c0a000' -draw 'rectangle 20,30 600,90' -fill '#ff0000'"
         " -draw 'circle 320,300 400,360' -fill '#00ff00' -draw 'line 0,479 639,0' -dither None -colors 16"
         " -type Palette"},
        {"single pixel", "-size 1x1 xc:'#4080c0' -type Palette"},
        {"tall strip", "-size 3x300 gradient:'#000000-#ff8000' -dither None -colors 64 -type Palette"},
    };
    for (const picture &p : pictures) {
        std::vector<uint8_t> file = magick_pcx(dir, p.name, p.args);
        // A PCX header takes 128 bytes, with bits per pixel at offset 3 and the plane count at
        // offset 65. This check comes first because the next two index into the file.
        ASSERT_GT(file.size(), 128u) << p.name << ": a PCX file was written";
        ASSERT_EQ(file[3], 8) << p.name << ": ImageMagick wrote 8 bits per pixel";
        ASSERT_EQ(file[65], 1) << p.name << ": ImageMagick wrote one plane";
        std::string rgb = dir + "/" + p.name + ".rgb";
        // The reference is read back from the PCX file, not from the drawing, so colour changes
        // made while writing affect both sides alike. Raw RGB has no header, just three bytes per
        // pixel.
        ASSERT_EQ(kit_run("convert " + kit_quote(dir + "/" + p.name + ".pcx") + " -depth 8 rgb:" + kit_quote(rgb)), 0)
            << p.name << ": convert decoded the PCX file to raw RGB";
        std::vector<uint8_t> want = kit_read_file(rgb);

        shell_image im{};
        // Starts at a value that differs from the expected 1, so the check below fails if the
        // decoder leaves it unset.
        int complete = -1;
        ASSERT_EQ(shell_pcx(file.data(), file.size(), &im, &complete), 0) << p.name << ": " << shelldb_error();
        // The cast makes the product a size_t; the 97x41 picture needs 97 x 41 x 3 = 11,931 bytes.
        ASSERT_EQ(want.size(), static_cast<size_t>(im.width) * im.height * 3)
            << p.name << ": ImageMagick's decode has the same number of pixels";
        std::vector<uint8_t> got;
        for (int i = 0; i < im.width * im.height; i++) {
            // Pixels are palette indices and the palette holds three bytes per colour, so index 5
            // selects bytes 15 to 17.
            const uint8_t *c = im.palette + 3 * im.pixels[i];
            got.insert(got.end(), c, c + 3);
        }
        // Compares as a plain bool, so a mismatch prints the message and not the contents of two
        // large vectors.
        EXPECT_TRUE(got == want) << p.name << ": every pixel equals ImageMagick's";
        EXPECT_EQ(complete, 1) << p.name << ": ImageMagick's data ends at the palette marker";
        shell_image_free(&im);
    }
}

TEST(ShellPcxMagick, TwoColourAndTrueColourFilesAreRefused)
{
    if (!have_magick()) {
        GTEST_SKIP() << NO_MAGICK;
    }
    std::string dir = kit_tmpdir();
    // Each picture misses one condition: the first has one plane but 1 bit per pixel, the second
    // has 8 bits but three planes. A decoder that checked just one of the two fields would accept
    // one of them.
    struct refused {
        const char *name;
        std::string args;
        int bits, planes;
    } files[] = {
        {"two colour", "-size 40x20 xc:white -fill black -draw 'rectangle 5,5 20,15' -monochrome -set colorspace sRGB",
         1, 1},
        {"true colour", "rose: -type TrueColor", 8, 3},
    };
    for (const refused &f : files) {
        std::vector<uint8_t> file = magick_pcx(dir, f.name, f.args);
        ASSERT_GT(file.size(), 128u) << f.name << ": a PCX file was written";
        // These asserts pin down the input, so that the refusal below is known to concern this bit
        // depth and plane count.
        ASSERT_EQ(file[3], f.bits) << f.name << ": bits per pixel as ImageMagick writes them";
        ASSERT_EQ(file[65], f.planes) << f.name << ": planes as ImageMagick writes them";
        shell_image im{};
        EXPECT_EQ(shell_pcx(file.data(), file.size(), &im, nullptr), -1) << f.name << " is refused";
        // The structure was zeroed before the call, so a null here means that the refused call
        // left no picture behind.
        EXPECT_EQ(im.pixels, nullptr) << f.name << ": no pixels";
        // Searches for part of the message, which leaves the wording around it free to change.
        EXPECT_NE(std::string(shelldb_error()).find("only 8-bit pictures of one plane"), std::string::npos)
            << f.name << ": the message names the kind of picture read: " << shelldb_error();
    }
}

} // namespace
