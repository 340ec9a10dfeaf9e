#pragma once
// Text helpers shared by the dense-motion reader and writer: numbers in their shortest exact
// form, CSV fields, close matches of a misspelt name. Internal to the library.
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace vlm::csv {

// Longest text of one number in its shortest exact form ("-1.2345678901234567e-308").
constexpr int maxNumberLength = 32;

// Writes v in the shortest form that reads back as exactly v; −0 is written as 0. Returns
// the end of the written text.
inline char* putNumber(char* p, double v)
{
    if (v == 0.0) v = 0.0;
    return std::to_chars(p, p + maxNumberLength, v).ptr;
}

// A name as one CSV field: quoted when it holds a comma, a quote or a line break.
std::string field(const std::string& name);

// One field of a line: its text (without quotes and surrounding blanks) and the 1-based
// character column where it starts.
struct Field {
    const char* begin = nullptr;
    const char* end = nullptr;
    int column = 1;
    std::string unquoted; // the text of a quoted field, with doubled quotes made single
    bool quoted = false;

    std::string text() const { return quoted ? unquoted : std::string(begin, end); }
};

// Splits one line (without its line break) at `separator`, or at runs of blanks and tabs
// when separator is ' '. Reuses the entries of `out`.
void splitLine(const char* begin, const char* end, char separator, std::vector<Field>& out,
               int& numFields);

// Reads a whole field as a number ("+" allowed in front). False when it is not one.
bool parseNumber(const Field& f, double& v);

// Up to three names of `names` close to `name` (edit distance), closest first, as
// "\"a\", \"b\"", empty when none is close.
std::string closeMatches(const std::string& name, const std::vector<std::string>& names);

// Why a reading that would take `bytes` (`figures`: what they are made of) is refused against
// the run-memory limit `limit`: "reading it would take about 5.3 GiB (...), beyond the
// run-memory limit of 2.0 GiB (--max-run-memory)"; `about` for an estimate, else "more than".
std::string beyondMemoryLimit(double bytes, const std::string& figures, double limit, bool about);
// A size in MiB or GiB, one decimal.
std::string bytesText(double bytes);

// A text of a file as a message shows it: control characters (a NUL, a line break, an
// escape) written as \xNN, never as they are.
std::string printable(const std::string& s);

inline std::string quoted(const std::string& s) { return "\"" + printable(s) + "\""; }

}  // namespace vlm::csv
