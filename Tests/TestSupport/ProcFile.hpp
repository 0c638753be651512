#pragma once

// Reading what /proc says of a process that may end at any moment.

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// The whole of a file under /proc, empty once its process has ended (a
// read of a process that ends meanwhile fails, and the standard library
// throws for it).
inline std::string procFile(const std::filesystem::path& path)
{
    try {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return {};
    }
}
