// Stems: one file per synth feeding OUT, rendered in the same pass as the mix. They
// add up to the mix (float exactly, 16-bit exactly where nothing clips), each is its
// branch, mute and solo choose them, and a run that fails or is cancelled leaves no
// unfinished file behind. The song is the fixture with every module type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "song_probe.h"
#include "test_support.h"

using namespace song_test;

namespace {

const std::string all_modules = std::string(KVAREL_FIXTURES) + "/songs/all_modules.kvarel";
constexpr size_t WAV_DATA = 44; // the export's header is always 44 bytes

struct loaded_song : test_engine {
    loaded_song() : test_engine(0, 0) { EXPECT_EQ(kvarel_load_song(all_modules.c_str(), e), 0); }
};

std::vector<int> stem_slots(kvarel_engine *e)
{
    std::vector<int> slots(static_cast<size_t>(kvarel_export_stem_slots(nullptr, 0, e)));
    kvarel_export_stem_slots(slots.data(), static_cast<int>(slots.size()), e);
    return slots;
}

std::string stem_name(const std::string &dir, int slot, int format, kvarel_engine *e)
{
    char name[4096];
    EXPECT_GT(kvarel_stem_file_name(name, sizeof name, dir.c_str(), "all", slot, format, e), 0);
    return name;
}

// The samples of an exported WAV file as network steps of 1/1024 (float) or as 16-bit
// values; empty when the file is not there.
std::vector<double> wav_samples(const std::string &path, int format)
{
    std::string bytes = test_read_file(path);
    std::vector<double> samples;
    if (bytes.size() < WAV_DATA)
        return samples;
    const int width = format == KVAREL_EXPORT_FLOAT ? 4 : 2;
    for (size_t at = WAV_DATA; at + width <= bytes.size(); at += width) {
        if (width == 4) {
            float f;
            std::memcpy(&f, bytes.data() + at, 4);
            samples.push_back(f);
        } else {
            int16_t v;
            std::memcpy(&v, bytes.data() + at, 2);
            samples.push_back(v);
        }
    }
    return samples;
}

void cancel_at_once(void *, int) { export_cancel = 1; }

} // namespace

// The stems add up to the mix. OUT scales its sum by the global volume and keeps 16
// bits; the stems share that volume out so that the rounding of each stem telescopes
// into the mix's one rounding. So the sum is exact in float files wherever the mix did
// not overflow, and in 16-bit files wherever neither the mix nor a stem reached full
// scale (where one does, the 16-bit clip cannot be shared out: those frames are
// skipped and counted). Run at the song's own volume and at an odd one that rounds on
// almost every sample. The mix equals a plain export of the song.
TEST(Stems, AddUpToTheMixInOnePass)
{
    struct volume_case {
        int volume; // -1 = the song's own
    };
    for (volume_case vc : {volume_case{-1}, volume_case{77}})
        for (int format : {KVAREL_EXPORT_FLOAT, KVAREL_EXPORT_WAV16}) {
            SCOPED_TRACE("volume " + std::to_string(vc.volume) + ", format " + std::to_string(format));
            std::string dir = test_scratch_dir("stems_sum_" + std::to_string(vc.volume) + "_" + std::to_string(format));
            std::vector<double> plain;
            {
                loaded_song song;
                if (vc.volume >= 0)
                    song->net->global_volume = vc.volume;
                ASSERT_EQ(kvarel_export_song((dir + "plain.wav").c_str(), format, nullptr, nullptr, song.e), 0);
                plain = wav_samples(dir + "plain.wav", format);
            }
            loaded_song song;
            if (vc.volume >= 0)
                song->net->global_volume = vc.volume;
            const std::vector<int> slots = stem_slots(song.e);
            ASSERT_GE(slots.size(), 3u);
            ASSERT_EQ(kvarel_export_stems(dir.c_str(), "all", format, nullptr, nullptr, nullptr, song.e), 0);
            const std::vector<double> mix = wav_samples(stem_name(dir, -1, format, song.e), format);
            ASSERT_FALSE(mix.empty());
            EXPECT_EQ(mix, plain) << "the stems' pass changed the mix";
            std::vector<std::vector<double>> stems;
            for (int slot : slots) {
                stems.push_back(wav_samples(stem_name(dir, slot, format, song.e), format));
                ASSERT_EQ(stems.back().size(), mix.size()) << "slot " << slot;
                EXPECT_NE(stems.back(), std::vector<double>(mix.size(), 0.0)) << "slot " << slot << " is silent";
            }
            EXPECT_EQ(test_folder_names(dir).size(), slots.size() + 2) << "the mix, the stems and plain.wav";
            size_t compared = 0, skipped = 0;
            for (size_t i = 0; i < mix.size(); i++) {
                double sum = 0;
                bool clipped = format == KVAREL_EXPORT_WAV16 && (mix[i] <= -32768 || mix[i] >= 32767);
                for (const std::vector<double> &stem : stems) {
                    sum += stem[i];
                    clipped = clipped || (format == KVAREL_EXPORT_WAV16 && (stem[i] <= -32768 || stem[i] >= 32767));
                }
                if (clipped) {
                    skipped++;
                    continue;
                }
                compared++;
                if (sum != mix[i]) {
                    ADD_FAILURE() << "sample " << i << ": the stems add up to " << sum << ", the mix is " << mix[i];
                    break;
                }
            }
            EXPECT_GT(compared, mix.size() * 9 / 10) << skipped << " samples clipped";
        }
}

// A stem is its synth's whole branch: with the other synths feeding OUT muted, the mix
// is that stem (at volume 256, where nothing is shared out).
TEST(Stems, EachIsItsBranch)
{
    std::string dir = test_scratch_dir("stems_branch");
    loaded_song song;
    song->net->global_volume = 256;
    const std::vector<int> slots = stem_slots(song.e);
    ASSERT_GE(slots.size(), 2u);
    ASSERT_EQ(kvarel_export_stems(dir.c_str(), "all", KVAREL_EXPORT_FLOAT, nullptr, nullptr, nullptr, song.e), 0);
    for (int slot : {slots.front(), slots.back()}) {
        SCOPED_TRACE(slot);
        loaded_song alone;
        alone->net->global_volume = 256;
        for (int other : slots)
            if (other != slot)
                alone->net->synths[other].flags |= MODNET_FLAG_MUTE;
        std::string path = dir + "alone" + std::to_string(slot) + ".wav";
        ASSERT_EQ(kvarel_export_song(path.c_str(), KVAREL_EXPORT_FLOAT, nullptr, nullptr, alone.e), 0);
        EXPECT_EQ(test_read_file(path), test_read_file(stem_name(dir, slot, KVAREL_EXPORT_FLOAT, song.e)));
    }
}

// Mute and solo choose the stems as they choose what sounds; a muted branch gives no
// file. Names: "SONG - NN NAME.wav", '/' in a name made harmless.
TEST(Stems, MuteSoloAndNames)
{
    loaded_song song;
    const std::vector<int> all = stem_slots(song.e);
    ASSERT_GE(all.size(), 3u);
    modnet_net *net = song->net;
    net->synths[all[0]].flags |= MODNET_FLAG_MUTE;
    EXPECT_EQ(stem_slots(song.e), std::vector<int>(all.begin() + 1, all.end()));
    net->synths[all[1]].flags |= MODNET_FLAG_SOLO;
    net->synths[all[2]].flags |= MODNET_FLAG_SOLO;
    EXPECT_EQ(stem_slots(song.e), std::vector<int>({all[1], all[2]}));

    std::string dir = test_scratch_dir("stems_solo");
    std::strcpy(net->synths[all[1]].name, "AC/DC");
    ASSERT_EQ(kvarel_export_stems(dir.c_str(), "My song", KVAREL_EXPORT_WAV16, nullptr, nullptr, nullptr, song.e), 0);
    char second[8];
    std::snprintf(second, sizeof second, "%02d", all[2]);
    std::vector<std::string> expected = {"My song - " + std::string(all[1] < 10 ? "0" : "") +
                                             std::to_string(all[1]) + " AC_DC.wav",
                                         "My song - " + std::string(second) + " " + net->synths[all[2]].name + ".wav",
                                         "My song.wav"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test_folder_names(dir), expected);
}

// Failures: a missing folder writes nothing. A file that cannot be written (a file size
// limit, as a full disk) is given up while the others go on: FLAC stems differ in size,
// so the small ones are completed and kept, the large ones removed, an older file of a
// large one's name left as it was. Cancel keeps no new file.
TEST(Stems, FailuresKeepWhatWasCompleted)
{
    loaded_song song;
    std::string missing = test_scratch_dir("stems_fail") + "nowhere";
    errno = 0;
    EXPECT_EQ(kvarel_export_stems(missing.c_str(), "all", KVAREL_EXPORT_WAV16, nullptr, nullptr, nullptr, song.e), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(export_cancel, 0);

    // Each run on a freshly loaded song: an export leaves echoes and loops in the
    // modules, so a second one on the same song starts from them.
    std::string whole = test_scratch_dir("stems_whole");
    ASSERT_EQ(kvarel_export_stems(whole.c_str(), "all", KVAREL_EXPORT_FLAC16, nullptr, nullptr, nullptr, song.e), 0);
    std::vector<std::string> names = test_folder_names(whole);
    std::vector<size_t> sizes;
    for (const std::string &name : names)
        sizes.push_back(test_read_file(whole + name).size());
    std::vector<size_t> sorted = sizes;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_LT(sorted.front() + 1000, sorted.back());
    // A limit between the smaller half and the larger.
    const size_t limit = (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
    ASSERT_LT(sorted[sorted.size() / 2 - 1], limit);

    std::string full = test_scratch_dir("stems_full");
    const std::string old = "an older file";
    std::string large;
    for (size_t i = 0; i < names.size(); i++)
        if (sizes[i] > limit)
            large = names[i];
    test_write_file(full + large, old);
    {
        loaded_song fresh;
        test_file_size_limit disk(static_cast<long>(limit));
        errno = 0;
        EXPECT_EQ(kvarel_export_stems(full.c_str(), "all", KVAREL_EXPORT_FLAC16, nullptr, nullptr, nullptr, fresh.e),
                  -1);
        EXPECT_EQ(errno, EFBIG);
    }
    EXPECT_TRUE(test_temporary_names(full).empty());
    EXPECT_EQ(test_read_file(full + large), old);
    for (size_t i = 0; i < names.size(); i++) {
        SCOPED_TRACE(names[i]);
        if (sizes[i] < limit) {
            EXPECT_TRUE(test_read_file(full + names[i]) == test_read_file(whole + names[i])) << "a completed stem";
        } else if (names[i] != large) {
            EXPECT_EQ(test_read_file(full + names[i]), "") << "an unfinished stem";
        }
    }

    std::string cancelled = test_scratch_dir("stems_cancel");
    test_write_file(cancelled + large, old);
    EXPECT_EQ(kvarel_export_stems(cancelled.c_str(), "all", KVAREL_EXPORT_FLAC16, nullptr, cancel_at_once, nullptr,
                                  song.e),
              1);
    EXPECT_EQ(test_folder_names(cancelled), std::vector<std::string>({large}));
    EXPECT_EQ(test_read_file(cancelled + large), old);
    EXPECT_EQ(export_cancel, 0);
}
