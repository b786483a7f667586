#pragma once
// Small helpers for the history, hand-off and device-snapshot tests: real temporary folders,
// whole-file reads and writes, Python as an outside reader and writer of the JSON files, and
// record fixtures.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kit/automation/history_entry.h"
#include "kit/common/tests/command_output.h"
#include "kit/common/uuid.h"

namespace tidewick::testing {

class HistoryTempFolder {
public:
    HistoryTempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tidewick-automation-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~HistoryTempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    HistoryTempFolder(const HistoryTempFolder&) = delete;
    HistoryTempFolder& operator=(const HistoryTempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::vector<std::string> fileLines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline unsigned permissions(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return 0;
    return status.st_mode & 07777;
}

// Runs a Python program (written to a file beside the data) with arguments; standard output
// and standard error together.
inline CommandResult runPython(const std::filesystem::path& folder, const std::string& program,
                              const std::vector<std::string>& arguments = {}) {
    const auto script = folder / "check.py";
    writeText(script, program);
    // The system interpreter starts in milliseconds; a version manager's shim takes a second.
    const std::string python =
        std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    std::string command = python + " '" + script.string() + "'";
    for (const auto& argument : arguments)
        command += " '" + argument + "'";
    command += " 2>&1";
    return runCommand(command);
}

inline Uuid uuidFor(int n) {
    Uuid id;
    id.bytes[15] = static_cast<std::uint8_t>(n & 0xFF);
    id.bytes[14] = static_cast<std::uint8_t>((n >> 8) & 0xFF);
    id.bytes[13] = static_cast<std::uint8_t>((n >> 16) & 0xFF);
    id.bytes[6] = 0x40;
    id.bytes[8] = 0x80;
    return id;
}

// A received record with one file, dated `date` seconds since 1970.
inline HistoryEntry sampleEntry(int n, double date, std::string alias = "Pixel") {
    HistoryEntry entry;
    entry.id = uuidFor(n);
    entry.direction = TransferDirection::incoming;
    entry.peerFingerprint = "fp-" + alias;
    entry.peerAlias = std::move(alias);
    entry.peerModel = "Pixel 8";
    entry.peerType = LSDeviceType::mobile;
    entry.route = TransferRoute::localNetwork;
    entry.date = timestampFromUnix(date);
    entry.status = HistoryStatus::completed;
    entry.files.push_back(HistoryFile{
        "f" + std::to_string(n), "Trip/photo " + std::to_string(n) + ".jpg", 1000 + n, "image/jpeg",
        "/home/user/Downloads/Trip/photo " + std::to_string(n) + ".jpg", true, false});
    return entry;
}

}  // namespace tidewick::testing
