// Reading the tab-separated vector files of the test corpus (tests/corpus).
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace wrentest {

inline std::string corpus_dir()
{
    const char* c = std::getenv("SAPPER_CORPUS");
    return c != nullptr && *c != '\0' ? c : WREN_CORPUS_DIR;
}

// The data rows of a corpus file (the header row dropped), split at tabs. Empty when the file
// cannot be read; the caller fails the test then.
inline std::vector<std::vector<std::string>> read_tsv(const std::string& rel)
{
    std::vector<std::vector<std::string>> rows;
    std::ifstream f(corpus_dir() + "/" + rel, std::ios::binary);
    std::string line;
    bool header = true;
    while (std::getline(f, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (header) {
            header = false;
            continue;
        }
        if (line.empty())
            continue;
        std::vector<std::string> cols;
        std::string::size_type start = 0;
        for (;;) {
            const auto tab = line.find('\t', start);
            cols.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        rows.push_back(std::move(cols));
    }
    return rows;
}

inline std::vector<unsigned char> from_hex(const std::string& hex)
{
    std::vector<unsigned char> out;
    for (std::string::size_type i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

} // namespace wrentest
