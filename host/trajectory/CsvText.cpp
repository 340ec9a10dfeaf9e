#include "host/trajectory/CsvText.h"
#include "host/NameMatch.h"
#include <algorithm>
#include <cstdio>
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

std::string bytesText(double bytes)
{
    char b[64];
    if (bytes >= 1024.0 * 1024.0 * 1024.0) std::snprintf(b, sizeof b, "%.1f GiB", bytes / (1024.0 * 1024.0 * 1024.0));
    else std::snprintf(b, sizeof b, "%.1f MiB", bytes / (1024.0 * 1024.0));
    return b;
}

std::string beyondMemoryLimit(double bytes, const std::string& figures, double limit, bool about)
{
    return std::string("reading it would take ") + (about ? "about " : "more than ") + bytesText(bytes) + " (" + figures +
           "), beyond the run-memory limit of " + bytesText(limit) + " (--max-run-memory)";
}

std::string printable(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::string closeMatches(const std::string& name, const std::vector<std::string>& names)
{
    return vlm::closeMatches(name, names);
}

}  // namespace vlm::csv
