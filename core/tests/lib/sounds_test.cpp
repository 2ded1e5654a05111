/*
 * Tests the generated notification sounds. Each shipped sound renders to WAV bytes of a fixed
 * length with a 44-byte header at 44100 Hz. Each tone starts at zero and fades out. Installing
 * writes only the files missing from the "sounds" folder.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "lib/sounds.hpp"
#include "support/temp_dir.hpp"

namespace sorvin {
namespace {

// Reads sample i as a 16-bit value in host byte order. Samples start right after the 44-byte
// header and take 2 bytes each.
std::int16_t sample_at(const std::string& wav, std::size_t i) {
    std::int16_t v;
    std::memcpy(&v, wav.data() + 44 + 2 * i, 2);
    return v;
}

TEST(Sounds, FilesHaveTheirFixedSizesAndHeader) {
    struct Row { const char* name; std::size_t samples; std::size_t bytes; };
    // Each byte count is 44 + 2 × samples; for Beep, 44 + 2 × 5292 = 10628, which is 0.12 s at
    // 44100 Hz.
    const Row rows[] = {{"Beep", 5292, 10628},     {"Double", 10584, 21212},  {"Triple", 13671, 27386},
                        {"Rising", 14112, 28268},  {"Falling", 14112, 28268}, {"Chord", 11466, 22976}};
    ASSERT_EQ(shipped_sounds().size(), 6u);
    for (std::size_t k = 0; k < 6; ++k) {
        const auto& sound = shipped_sounds()[k];
        EXPECT_STREQ(sound.name, rows[k].name);
        std::string wav = sound_wav_bytes(sound);
        EXPECT_EQ(wav.size(), rows[k].bytes) << sound.name;
        EXPECT_EQ(wav.size(), 44 + 2 * rows[k].samples) << sound.name;
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(wav.substr(36, 4), "data");
        std::uint32_t riff_len, data_len, rate;
        std::memcpy(&riff_len, wav.data() + 4, 4);
        std::memcpy(&data_len, wav.data() + 40, 4);
        std::memcpy(&rate, wav.data() + 24, 4);
        EXPECT_EQ(data_len, 2 * rows[k].samples);
        // The RIFF length counts everything after its own 8 bytes, so it is 44 − 8 = 36 header
        // bytes plus the data.
        EXPECT_EQ(riff_len, data_len + 36);
        EXPECT_EQ(rate, 44100u);
    }
}

TEST(Sounds, EachToneStartsAtZeroAndFadesOut) {
    // Double: 880 Hz for 90 ms (3969 samples), 60 ms of silence (2646), 880 Hz again.
    std::string wav = sound_wav_bytes(shipped_sounds()[1]);
    EXPECT_EQ(sample_at(wav, 0), 0);
    // The second tone begins at sample 6615, and it too starts from zero.
    EXPECT_EQ(sample_at(wav, 3969 + 2646), 0);
    for (std::size_t i = 3969; i < 3969 + 2646; ++i) ASSERT_EQ(sample_at(wav, i), 0) << i;
    // Near the start the envelope is ~1: the peak reaches close to 0.28 of full scale.
    int early_peak = 0, late_peak = 0;
    for (std::size_t i = 0; i < 200; ++i) early_peak = std::max(early_peak, std::abs(int(sample_at(wav, i))));
    // These are the last 100 samples of the first tone, where the fade has brought the envelope
    // near zero.
    for (std::size_t i = 3869; i < 3969; ++i) late_peak = std::max(late_peak, std::abs(int(sample_at(wav, i))));
    // 0.28 of full scale is about 0.28 × 32767 ≈ 9175, so the early peak clears 9000.
    EXPECT_GT(early_peak, 9000);
    EXPECT_LT(late_peak, 1000);
}

TEST(Sounds, InstallWritesOnlyMissingFilesAndKeepsThePersonsOwn) {
    test::TempDir dir;
    auto first = sounds_install(dir.path());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->size(), 6u);
    // Paths are relative to the given folder and follow the order of shipped_sounds(), which
    // starts with Beep.
    EXPECT_EQ(first->front(), "sounds/Beep.wav");

    auto again = sounds_install(dir.path());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());

    const std::string triple = test::read_file(dir / "sounds/Triple.wav");
    // One file is removed and another is replaced: only the missing one is written again, with the
    // same bytes as before, and the person's own file is kept.
    std::filesystem::remove(dir / "sounds/Triple.wav");
    test::write_file(dir / "sounds/Chord.wav", "my own sound");
    auto third = sounds_install(dir.path());
    ASSERT_TRUE(third);
    EXPECT_EQ(*third, std::vector<std::string>{"sounds/Triple.wav"});
    EXPECT_EQ(test::read_file(dir / "sounds/Triple.wav"), triple);
    EXPECT_EQ(test::read_file(dir / "sounds/Chord.wav"), "my own sound");
}

TEST(Sounds, AFolderThatCannotBeMadeIsAnError) {
    test::TempDir dir;
    // A plain file sits where the folder must be, so creating the folder fails and install returns
    // an error.
    test::write_file(dir / "sounds", "a file where the folder should be");
    EXPECT_FALSE(sounds_install(dir.path()));
}

}  // namespace
}  // namespace sorvin
