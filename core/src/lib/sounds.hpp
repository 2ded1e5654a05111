// The six short notification sounds, synthesised into the settings folder's
// "sounds" folder when missing. A file already there (perhaps the person's own
// sound) is never rewritten.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace sorvin {

struct Tone {
    float hz;                  // 0 is silence
    std::uint32_t millis;
};

struct ShippedSound {
    const char* name;          // the file is name + ".wav"
    std::vector<Tone> tones;
};

// The table, in its fixed order: Beep, Double, Triple, Rising, Falling, Chord.
const std::vector<ShippedSound>& shipped_sounds();

// The whole WAV file of one sound (44-byte header, 16-bit mono at 44,100 Hz).
std::string sound_wav_bytes(const ShippedSound& sound);

// Writes each missing sound; answers the written files relative to the settings
// folder ("sounds/Beep.wav"), or the error that stopped the work.
Result<std::vector<std::string>> sounds_install(const std::filesystem::path& settings_folder);

}  // namespace sorvin
