#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "test_support.h"

namespace {

const std::string JPEG_DIR = std::string(KVAREL_FIXTURES) + "/jpeg/";

// A binary PPM (P6) or PGM (P5) with 8-bit samples, as djpeg writes them; grey pictures
// come back as R = G = B.
struct ref_picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

ref_picture read_pnm(const std::string &path)
{
    ref_picture p;
    std::string bytes = test_read_file(path);
    size_t pos = 0;
    auto next_token = [&]() {
        while (pos < bytes.size() && (isspace(static_cast<unsigned char>(bytes[pos])) || bytes[pos] == '#')) {
            if (bytes[pos] == '#')
                while (pos < bytes.size() && bytes[pos] != '\n')
                    pos++;
            else
                pos++;
        }
        size_t start = pos;
        while (pos < bytes.size() && !isspace(static_cast<unsigned char>(bytes[pos])))
            pos++;
        return bytes.substr(start, pos - start);
    };
    std::string magic = next_token();
    int channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
    p.width = std::atoi(next_token().c_str());
    p.height = std::atoi(next_token().c_str());
    int maxval = std::atoi(next_token().c_str());
    pos++; // the single whitespace before the samples
    size_t n = static_cast<size_t>(p.width) * p.height;
    if (channels == 0 || maxval != 255 || bytes.size() < pos + n * channels)
        return ref_picture{};
    p.rgb.resize(n * 3);
    for (size_t i = 0; i < n; i++)
        for (int c = 0; c < 3; c++)
            p.rgb[i * 3 + c] = static_cast<uint8_t>(bytes[pos + i * channels + (channels == 3 ? c : 0)]);
    return p;
}

// Largest difference over all pixels and channels, in 8-bit units, between an RGB565
// picture (channels expanded by shifting back) and the reference reduced to 565 the
// same way; and the mean difference. Only the top-left columns × rows are compared.
struct difference {
    int max = 0;
    double mean = 0;
};

difference compare(const uint16_t *pixels, const ref_picture &ref, int columns, int rows)
{
    difference d;
    long sum = 0, count = 0;
    for (int y = 0; y < rows; y++) {
        for (int x = 0; x < columns; x++) {
            size_t i = static_cast<size_t>(y) * ref.width + x;
            uint16_t px = pixels[i];
            int got[3] = {(px >> 11) << 3, ((px >> 5) & 63) << 2, (px & 31) << 3};
            int want[3] = {ref.rgb[i * 3] >> 3 << 3, ref.rgb[i * 3 + 1] >> 2 << 2, ref.rgb[i * 3 + 2] >> 3 << 3};
            for (int c = 0; c < 3; c++) {
                int e = std::abs(got[c] - want[c]);
                d.max = std::max(d.max, e);
                sum += e;
                count++;
            }
        }
    }
    d.mean = count ? static_cast<double>(sum) / count : 0;
    return d;
}

// Decodes bytes held in memory through a memory file.
uint16_t *decode_bytes(std::string &bytes)
{
    int h = v3_open_in_memory(bytes.data(), static_cast<int>(bytes.size()));
    if (!h)
        return nullptr;
    uint16_t *p = jpeg_load_handle(h);
    v3_close(h);
    return p;
}

// Tolerance against djpeg, in 8-bit units after both are reduced to RGB565: the decoder
// truncates where djpeg rounds and its colour conversion uses shorter constants, so a
// channel may land one 565 step away (8 for red and blue, 4 for green); on average the
// fixtures differ by about 1.5.
constexpr int MAX_DIFF = 8;
constexpr double MAX_MEAN_DIFF = 2.0;
// Probes of the drawn logo allow for the encoder's own loss near edges as well.
constexpr int LOGO_DIFF = 16;

} // namespace

TEST(Jpeg, DecodesBaselineLayoutsLikeReference)
{
    const char *names[] = {"q90_444", "q90_422", "q90_420", "restart_420", "grey"};
    for (const char *name : names) {
        std::string base = JPEG_DIR + name;
        ref_picture ref = read_pnm(base + (std::string(name) == "grey" ? ".pgm" : ".ppm"));
        ASSERT_EQ(ref.width, 37) << name;
        uint16_t *pixels = jpeg_load((base + ".jpg").c_str());
        ASSERT_NE(pixels, nullptr) << name;
        EXPECT_EQ(jpeg_width, 37) << name;
        EXPECT_EQ(jpeg_height, 29) << name;
        difference d = compare(pixels, ref, ref.width, ref.height);
        EXPECT_LE(d.max, MAX_DIFF) << name;
        EXPECT_LE(d.mean, MAX_MEAN_DIFF) << name;
        std::printf("%-12s max %d mean %.2f (8-bit steps)\n", name, d.max, d.mean);
        if (std::string(name) == "grey") {
            // Grey stays grey: equal 5-bit red and blue, green with one more bit.
            for (int i = 0; i < 37 * 29; i++)
                ASSERT_TRUE((pixels[i] >> 11) == (pixels[i] & 31) && ((pixels[i] >> 6) & 31) == (pixels[i] & 31))
                    << "pixel " << i;
        }
        mem_free(pixels);
    }
}

TEST(Jpeg, RefusesWhatItCannotDecode)
{
    EXPECT_EQ(jpeg_load((JPEG_DIR + "progressive.jpg").c_str()), nullptr);
    EXPECT_EQ(jpeg_width, 0);
    EXPECT_EQ(jpeg_height, 0);
    EXPECT_EQ(jpeg_load((JPEG_DIR + "missing.jpg").c_str()), nullptr);

    std::string good = test_read_file(JPEG_DIR + "q90_420.jpg");
    ASSERT_GT(good.size(), 600u);
    const size_t sof = good.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    struct damage {
        const char *what;
        std::string bytes;
    };
    std::vector<damage> cases = {
        {"empty", ""},
        {"headers only", good.substr(0, good.find("\xFF\xDA"))},
        {"no frame", good.substr(0, sof) + good.substr(good.find("\xFF\xC4"))},
    };
    std::string big = good;
    big[sof + 5] = '\x7F'; // height 0x7F1D
    big[sof + 7] = '\x7F'; // width 0x7F25: far above the largest picture
    cases.push_back({"huge", big});
    std::string zero = good;
    zero[sof + 7] = zero[sof + 8] = 0; // width 0
    cases.push_back({"zero width", zero});
    std::string factors = good;
    factors[sof + 11] = 0x30; // luma sampled 3x0
    cases.push_back({"zero sampling factor", factors});
    for (damage &c : cases) {
        EXPECT_EQ(decode_bytes(c.bytes), nullptr) << c.what;
        EXPECT_EQ(jpeg_width, 0) << c.what;
    }
}

TEST(Jpeg, CutShortPictureKeepsDecodedRowsAndIsBlackBelow)
{
    ref_picture ref = read_pnm(JPEG_DIR + "q90_420.ppm");
    ASSERT_EQ(ref.height, 29);
    std::string bytes = test_read_file(JPEG_DIR + "q90_420.jpg");
    size_t scan = bytes.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    // Keep 40 % of the picture data: the first MCU (16 × 16 pixels) and a bit more.
    size_t data_start = scan + 2 + 12;
    bytes.resize(data_start + (bytes.size() - data_start) * 2 / 5);
    uint16_t *pixels = decode_bytes(bytes);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(jpeg_width, 37);
    EXPECT_LE(compare(pixels, ref, 16, 16).max, MAX_DIFF);
    // The last rows were never reached.
    for (int i = 37 * 28; i < 37 * 29; i++)
        ASSERT_EQ(pixels[i], 0) << "pixel " << i;
    mem_free(pixels);
}

TEST(Jpeg, BuiltInLogo)
{
    int disk = v3_open_in_memory(engine_disk_image, engine_disk_image_size);
    ASSERT_NE(disk, 0);
    v3_set_disk_handle(disk);
    uint16_t *pixels = jpeg_load("0:/logo_small.jpg");
    v3_close(disk);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(jpeg_width, 240);
    ASSERT_EQ(jpeg_height, 80);
    // The drawing: a #16233a background and a #40c0f0 bar along rows 60 to 63.
    struct probe {
        int x, y, r, g, b;
    };
    const probe probes[] = {{2, 2, 0x16, 0x23, 0x3a}, {237, 77, 0x16, 0x23, 0x3a}, {150, 61, 0x40, 0xc0, 0xf0}};
    for (const probe &p : probes) {
        uint16_t px = pixels[p.y * 240 + p.x];
        EXPECT_NEAR((px >> 11) << 3, p.r, LOGO_DIFF) << p.x << "," << p.y;
        EXPECT_NEAR(((px >> 5) & 63) << 2, p.g, LOGO_DIFF) << p.x << "," << p.y;
        EXPECT_NEAR((px & 31) << 3, p.b, LOGO_DIFF) << p.x << "," << p.y;
    }
    mem_free(pixels);
}
