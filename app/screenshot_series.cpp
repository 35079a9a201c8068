#include "app/screenshot_series.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "app/screenshot.h"
#include "sim/board/keys.h"

namespace kerfly::app {

bool prepare_screenshot_folder(const std::filesystem::path& folder, std::string& error) {
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
        error = "cannot make " + folder.string() + ": " + made.message();
        return false;
    }
    std::error_code looked;
    if (!std::filesystem::is_directory(folder, looked)) {
        error = folder.string() + " is not a folder";
        return false;
    }
    // access() also says so for a read-only file system, where root's rights do not help.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        error = "cannot write to " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

ScreenshotSeries::ScreenshotSeries(const sim::Vga& vga, const VgaFont& font,
                                   std::filesystem::path folder)
    : vga_(vga), font_(font), folder_(std::move(folder)) {}

void ScreenshotSeries::key(std::uint64_t /*t*/, const sim::KeyStroke& key) {
    char number[24];
    std::snprintf(number, sizeof number, "%02zu", ++keys_);
    shoot(std::string(number) + "-key-" + key.name + ".png");
}

bool ScreenshotSeries::finish(std::string& error) {
    shoot("last.png");
    error = error_;
    return error_.empty();
}

bool ScreenshotSeries::shoot(const std::string& name) {
    if (!error_.empty()) return false;
    return write_screenshot(vga_, font_, folder_ / name, error_);
}

}  // namespace kerfly::app
