// Reads QR symbols back with an independent decoder: Debian's zbarimg (package zbar-tools).
// Only native runs have it; tests call skipWithoutZbar() first.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace zbar {

inline bool available() {
#ifdef _WIN32
    return false;
#else
    static const bool found = std::system("zbarimg --version >/dev/null 2>&1") == 0;
    return found;
#endif
}

// The decoded text of the one symbol in the PNG image, or nothing when zbarimg finds none.
// --raw keeps the bytes as encoded (no charset guessing); zbarimg ends the text with "\n".
inline std::optional<std::string> decodePng(const std::string& png) {
#ifdef _WIN32
    (void)png;
    return std::nullopt;
#else
    static std::atomic<int> counter{0};
    const auto path = std::filesystem::temp_directory_path() /
                      ("lirvano-zbar-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".png");
    std::ofstream(path, std::ios::binary) << png;
    const std::string command = "zbarimg --nodbus -q --raw '" + path.string() + "' 2>/dev/null";
    std::string output;
    int status = -1;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
        status = ::pclose(pipe);
    }
    std::filesystem::remove(path);
    if (status != 0) return std::nullopt;
    if (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
#endif
}

}  // namespace zbar

#define SKIP_WITHOUT_ZBAR() \
    if (!zbar::available()) GTEST_SKIP() << "zbarimg (zbar-tools) not available: native Linux only"
