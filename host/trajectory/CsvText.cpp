#include "host/trajectory/CsvText.h"
#include <algorithm>
#include <utility>

namespace vlm::csv {

std::string field(const std::string& name)
{
    if (name.find_first_of(",\"\r\n") == std::string::npos) return name;
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

void splitLine(const char* begin, const char* end, char separator, std::vector<Field>& out,
               int& numFields)
{
    numFields = 0;
    auto next = [&]() -> Field& {
        if (static_cast<int>(out.size()) <= numFields) out.emplace_back();
        Field& f = out[static_cast<std::size_t>(numFields++)];
        f.quoted = false;
        return f;
    };
    const char* p = begin;
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    if (separator == ' ') {
        while (p < end) {
            while (p < end && isBlank(*p)) ++p;
            if (p == end) break;
            Field& f = next();
            f.begin = p;
            f.column = static_cast<int>(p - begin) + 1;
            while (p < end && !isBlank(*p)) ++p;
            f.end = p;
        }
        return;
    }
    while (true) {
        Field& f = next();
        while (p < end && isBlank(*p)) ++p;
        f.column = static_cast<int>(p - begin) + 1;
        if (p < end && *p == '"') {
            f.quoted = true;
            f.unquoted.clear();
            ++p;
            while (p < end) {
                if (*p == '"') {
                    if (p + 1 < end && p[1] == '"') {
                        f.unquoted += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                f.unquoted += *p++;
            }
            f.begin = f.end = p;
            while (p < end && *p != separator) ++p;
        } else {
            f.begin = p;
            while (p < end && *p != separator) ++p;
            const char* e = p;
            while (e > f.begin && isBlank(e[-1])) --e;
            f.end = e;
        }
        if (p == end) break;
        ++p; // the separator
    }
}

bool parseNumber(const Field& f, double& v)
{
    const char* b = f.begin;
    if (f.quoted || b == f.end) return false;
    if (*b == '+') ++b;
    const auto r = std::from_chars(b, f.end, v);
    return r.ec == std::errc() && r.ptr == f.end;
}

namespace {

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

}  // namespace vlm::csv
