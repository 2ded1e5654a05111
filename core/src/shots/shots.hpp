// Pictures of a rectangle of a window: into a PNG file in the person's
// Downloads folder, into the settings folder's "shots" folder when the picture
// is for an agent, or onto the clipboard.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "ipc/commands.hpp"
#include "ipc/shell.hpp"

namespace sorvin {

// A region of the screen in whole points.
struct ShotRegion {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t w = 0;
    std::int64_t h = 0;
    bool operator==(const ShotRegion&) const = default;
};

// The screen region of a rectangle of the page (CSS pixels from its top left):
// moved by the page's place, its right and bottom edges cut at the monitor's
// (never below 1), each number rounded half away from zero.
ShotRegion shot_region(const PagePlace& place, double left, double top, double width, double height);

// "x,y,w,h", plain integers.
std::string shot_region_text(const ShotRegion& r);

// A number as its shortest decimal form, without a fraction when whole.
std::string shot_number_text(double v);

// The folder a picture goes to: "shots" in the settings folder for an agent,
// else the Downloads folder of HOME ("/tmp/Downloads" when HOME is unset or
// not UTF-8). Not created here.
std::filesystem::path shot_folder(bool to_agent);

// The stamp the file is named by: `date +%Y-%m-%d-%H%M%S` trimmed, "now" when
// date cannot run or prints nothing.
std::string shot_stamp();

// "sorvin-{stamp}.png" in the folder, else "sorvin-{stamp}-{n}.png" for the
// first n from 2 to 999 that is free, else the first name again.
std::filesystem::path shot_file(const std::filesystem::path& folder, const std::string& stamp);

// Takes the picture of the rectangle of the calling window and answers "on the
// clipboard" or the PNG file's path; runs off the caller's worker.
void block_snapshot(double left, double top, double width, double height, bool to_clipboard,
                    std::optional<bool> to_agent, const Caller& caller, Later later);

// The same on the calling thread (not the main one), for a window by label.
Result<std::string> block_snapshot_run(const std::string& window, double left, double top, double width,
                                       double height, bool to_clipboard, bool to_agent);

}  // namespace sorvin
