#include "host/NameMatch.h"
#include <algorithm>
#include <utility>

namespace vlm {

namespace {

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

int editDistance(const std::string& a, const std::string& b)
{
    std::vector<int> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const int up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

}  // namespace

std::string closeMatches(const std::string& name, const std::vector<std::string>& names)
{
    std::vector<std::pair<int, std::string>> ranked;
    const int limit = std::max(2, static_cast<int>(name.size()) / 3);
    for (const std::string& n : names) {
        const int d = editDistance(name, n);
        const bool contains = name.size() >= 3 && n.size() >= 3 &&
                              (n.find(name) != std::string::npos || name.find(n) != std::string::npos);
        if (d <= limit || contains) ranked.emplace_back(d, n);
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::string out;
    for (std::size_t i = 0; i < ranked.size() && i < 3; ++i) {
        out += (i ? ", " : "") + quoted(ranked[i].second);
    }
    return out;
}

}  // namespace vlm
