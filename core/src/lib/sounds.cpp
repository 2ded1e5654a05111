/*
 * Builds each shipped sound from its tones and stores it as a WAV file. append_tone turns each
 * tone into 16-bit samples in a fixed float order, so the bytes come out the same each time;
 * sound_wav_bytes wraps the samples in a 44-byte PCM header. sounds_install writes only the files
 * that are missing and lists them.
 */
#include "lib/sounds.hpp"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <system_error>

#include "config/atomic_write.hpp"

namespace sorvin {
namespace {

// This rate sets the sample counts and the header fields; append_tone's literal 44100.0f must
// match it.
constexpr std::uint32_t rate = 44'100;

// Little-endian order, as WAV fields require.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

// Single precision throughout, in a fixed order of operations, so a file
// written again is byte-identical to the one before.
void append_tone(std::vector<std::int16_t>& samples, const Tone& tone) {
    // The multiply is done in 64 bits before dividing. For 120 ms: 120 × 44,100 = 5,292,000, which
    // gives 5,292 samples; anything under one sample adds nothing.
    const std::uint64_t scaled = static_cast<std::uint64_t>(tone.millis) * rate;
    if (scaled < 1000) return;
    const std::uint64_t n = scaled / 1000;
    if (tone.hz <= 0.0f) {
        // A hz of zero or below adds n zero samples, which is silence.
        samples.insert(samples.end(), n, 0);
        return;
    }
    const float nf = static_cast<float>(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        // volatile forces each step to be stored as a float, so no wider intermediate precision
        // changes the result.
        volatile float t = static_cast<float>(i);
        volatile float a = t / 44100.0f;
        a = a * tone.hz;
        a = a * 6.2831855f;
        volatile float s = std::sin(static_cast<float>(a)) * 0.28f;
        volatile float r = t / nf;
        // The envelope 1 − r² falls from 1 at the first sample toward 0 at the last; half-way
        // through it is 0.75.
        volatile float e = 1.0f - r * r;
        volatile float es = e * s;
        float v = es * 32767.0f;
        // Clamping keeps the cast to int16 inside the type's range.
        if (v < -32768.0f) v = -32768.0f;
        if (v > 32767.0f) v = 32767.0f;
        samples.push_back(static_cast<std::int16_t>(v));
    }
}

}  // namespace

const std::vector<ShippedSound>& shipped_sounds() {
    static const std::vector<ShippedSound> table = {
        {"Beep", {{880, 120}}},
        {"Double", {{880, 90}, {0, 60}, {880, 90}}},
        {"Triple", {{660, 70}, {0, 50}, {660, 70}, {0, 50}, {660, 70}}},
        {"Rising", {{523, 90}, {659, 90}, {784, 140}}},
        {"Falling", {{784, 90}, {659, 90}, {523, 140}}},
        {"Chord", {{523, 260}}},
    };
    return table;
}

std::string sound_wav_bytes(const ShippedSound& sound) {
    std::vector<std::int16_t> samples;
    for (const Tone& tone : sound.tones) append_tone(samples, tone);
    // Two bytes per sample: Beep's 5,292 samples give 10,584 data bytes.
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::string out;
    out.reserve(44 + data_bytes);
    out += "RIFF";
    // The RIFF size counts everything after its first 8 bytes, which is 36 header bytes plus the
    // data.
    put_u32(out, data_bytes + 36);
    out += "WAVEfmt ";
    // The fmt chunk, in order: size 16, PCM format 1, one channel, rate, bytes per second (rate ×
    // 2), block align 2, 16 bits.
    put_u32(out, 16);
    put_u16(out, 1);
    put_u16(out, 1);
    put_u32(out, rate);
    put_u32(out, rate * 2);
    put_u16(out, 2);
    put_u16(out, 16);
    out += "data";
    put_u32(out, data_bytes);
    for (std::int16_t s : samples) put_u16(out, static_cast<std::uint16_t>(s));
    return out;
}

Result<std::vector<std::string>> sounds_install(const std::filesystem::path& settings_folder) {
    const auto folder = settings_folder / "sounds";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    std::vector<std::string> written;
    for (const auto& sound : shipped_sounds()) {
        const std::string file = std::string(sound.name) + ".wav";
        const auto path = folder / file;
        struct stat st {};
        // Any existing entry at the path is left as it is; only a failed stat leads to a write.
        if (::stat(path.c_str(), &st) == 0) continue;
        // The first failed write stops the work; sounds already written stay, but the list of them
        // is not returned.
        if (Status s = atomic_write(path, sound_wav_bytes(sound)); !s) return fail(s.error());
        written.push_back("sounds/" + file);
    }
    return written;
}

}  // namespace sorvin
