/*
 * Gives tests scratch directories tied to an object's lifetime, and writes, reads or lists files
 * in one call. The free functions keep no state and take any path, usually one joined onto a
 * TempDir. Such a path does not keep the directory alive, so the TempDir must outlive its use.
 */
#pragma once
// Temporary directories and whole-file helpers for tests, on every system.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kestrove::testing {

// A fresh directory, only the owner's, removed with its contents on destruction.
class TempDir {
public:
    TempDir() {
        std::random_device seed;
        std::mt19937_64 random(seed());
        for (int attempt = 0; attempt < 100; ++attempt) {
            const auto candidate =
                std::filesystem::temp_directory_path() / ("kestrove-test-" + std::to_string(random() % 1000000000000u));
            std::error_code ec;
            // False means the name is taken or creation failed; either way another name is tried,
            // so an unwritable temporary folder ends in the throw after 100 attempts.
            if (!std::filesystem::create_directory(candidate, ec)) continue;
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, ec);
            path_ = candidate;
            return;
        }
        throw std::runtime_error("cannot create a temporary directory");
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing, which would end the
        // process from a destructor.
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the same directory a second time, while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream failed, so this check covers it too.
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    // An empty file sets failbit on `s` here, but str() still returns an empty string.
    s << f.rdbuf();
    return s.str();
}

// The names in a directory, sorted: what a test expects to find there, and nothing left behind.
inline std::vector<std::string> file_names(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no specified order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kestrove::testing
