#include "host/trajectory/NpyFormat.h"
#include <cstring>
#include <limits>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the .npy reader and writer copy little-endian elements as they are: a little-endian machine is needed"
#endif

namespace vlm::npy {

namespace {

constexpr char kMagic[] = "\x93NUMPY";
constexpr std::size_t kMagicSize = 6;
// NumPy itself reads headers of up to 10 000 bytes by default; its writer pads to 64.
constexpr std::size_t kMaxHeaderBytes = 1 << 20;
constexpr std::size_t kMaxDimensions = 32; // NumPy's own limit

bool fail(std::string* error, const std::string& what)
{
    if (error) *error = what;
    return false;
}

// The header's dict, as a Python literal: {'descr': '<f8', 'fortran_order': False, 'shape': (3, 4), }
class Literal {
public:
    Literal(const char* p, const char* end) : p_(p), end_(end) {}

    void blanks()
    {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    bool take(char c)
    {
        blanks();
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    bool peek(char c)
    {
        blanks();
        return p_ < end_ && *p_ == c;
    }
    bool string(std::string& out)
    {
        blanks();
        if (p_ >= end_ || (*p_ != '\'' && *p_ != '"')) return false;
        const char quote = *p_++;
        out.clear();
        while (p_ < end_ && *p_ != quote) {
            // No escapes, no line breaks or other control characters in what NumPy writes.
            if (*p_ == '\\' || static_cast<unsigned char>(*p_) < 0x20) return false;
            out += *p_++;
        }
        if (p_ >= end_) return false;
        ++p_;
        return true;
    }
    bool word(const char* w)
    {
        blanks();
        const std::size_t n = std::strlen(w);
        if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, w, n) != 0) return false;
        p_ += n;
        return true;
    }
    // A non-negative whole number (Python 2 wrote 3L).
    bool count(std::size_t& out)
    {
        blanks();
        if (p_ >= end_ || *p_ < '0' || *p_ > '9') return false;
        std::size_t v = 0;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
            const std::size_t d = static_cast<std::size_t>(*p_ - '0');
            if (v > (std::numeric_limits<std::size_t>::max() - d) / 10) return false;
            v = v * 10 + d;
            ++p_;
        }
        if (p_ < end_ && *p_ == 'L') ++p_;
        out = v;
        return true;
    }
    bool atEnd()
    {
        blanks();
        return p_ == end_;
    }

private:
    const char* p_;
    const char* end_;
};

struct Dtype {
    Kind kind = Kind::Number;
    char code = 'f';          // b, i, u, f, U, S
    std::size_t itemSize = 8; // bytes
};

bool parseDescr(const std::string& d, Dtype& out, std::string* error)
{
    const std::string shown = "'" + d + "'";
    if (d.size() < 2) return fail(error, "unknown element type " + shown);
    const char order = d[0];
    const char code = d[1];
    std::size_t size = 0;
    bool digits = d.size() > 2;
    for (std::size_t i = 2; i < d.size(); ++i) {
        if (d[i] < '0' || d[i] > '9' || size > 1000000) {
            digits = false;
            break;
        }
        size = size * 10 + static_cast<std::size_t>(d[i] - '0');
    }
    if (order != '<' && order != '>' && order != '|' && order != '=') return fail(error, "unknown element type " + shown);
    if (code == 'O') {
        return fail(error, "element type " + shown + " holds Python objects (pickled data, which is never "
                           "unpickled); save numbers or texts instead");
    }
    if (!digits) return fail(error, "unknown element type " + shown);
    Dtype t;
    t.code = code;
    switch (code) {
    case 'b': if (size != 1) return fail(error, "unknown element type " + shown); break;
    case 'i':
    case 'u':
        if (size != 1 && size != 2 && size != 4 && size != 8) return fail(error, "unknown element type " + shown);
        break;
    case 'f':
        if (size != 4 && size != 8) {
            return fail(error, "element type " + shown + " (floats of " + std::to_string(8 * size) +
                                   " bits) is not read; save float64 or float32");
        }
        break;
    case 'U': t.kind = Kind::Text; break;
    case 'S': t.kind = Kind::Text; break;
    case 'c': return fail(error, "element type " + shown + " holds complex numbers; save real ones");
    case 'M':
    case 'm': return fail(error, "element type " + shown + " holds dates or durations; save numbers");
    default: return fail(error, "element type " + shown + " is not read; save float64, float32, integers or texts");
    }
    t.itemSize = code == 'U' ? 4 * size : size;
    if (code == 'U' && size > 1000000 / 4) return fail(error, "unknown element type " + shown);
    const bool multiByte = t.itemSize > 1 && code != 'S';
    if (multiByte && order == '>') {
        return fail(error, "element type " + shown + " is big-endian; save it little-endian (a.astype('<" +
                               d.substr(1) + "'))");
    }
    if (multiByte && order == '|') return fail(error, "unknown element type " + shown);
    if (order == '=') return fail(error, "element type " + shown + " has no byte order; save it with NumPy's np.save");
    if ((code == 'U' || code == 'S') && size == 0) {
        // NumPy writes an empty string array as '<U1'; a zero-width type holds nothing.
        return fail(error, "element type " + shown + " holds empty texts");
    }
    out = t;
    return true;
}

bool multiply(std::size_t a, std::size_t b, std::size_t& out)
{
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) return false;
    out = a * b;
    return true;
}

void appendUtf8(std::string& s, std::uint32_t c)
{
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The code points of a UTF-8 text; false when it is not UTF-8.
bool decodeUtf8(const std::string& s, std::vector<std::uint32_t>& out)
{
    out.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        std::uint32_t c = *p++;
        int more = 0;
        std::uint32_t least = 0;
        if (c >= 0xF0 && c < 0xF5) {
            more = 3;
            c &= 0x07;
            least = 0x10000;
        } else if (c >= 0xE0 && c < 0xF0) {
            more = 2;
            c &= 0x0F;
            least = 0x800;
        } else if (c >= 0xC2 && c < 0xE0) {
            more = 1;
            c &= 0x1F;
            least = 0x80;
        } else if (c >= 0x80) {
            return false;
        }
        for (int i = 0; i < more; ++i) {
            if (p == end || (*p & 0xC0) != 0x80) return false;
            c = (c << 6) | (*p++ & 0x3F);
        }
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        out.push_back(c);
    }
    return true;
}

template <typename T>
double element(const unsigned char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<double>(v);
}

double numberAt(const Dtype& t, const unsigned char* p)
{
    switch (t.code) {
    case 'b': return *p != 0 ? 1.0 : 0.0;
    case 'i':
        switch (t.itemSize) {
        case 1: return element<std::int8_t>(p);
        case 2: return element<std::int16_t>(p);
        case 4: return element<std::int32_t>(p);
        default: return element<std::int64_t>(p);
        }
    case 'u':
        switch (t.itemSize) {
        case 1: return element<std::uint8_t>(p);
        case 2: return element<std::uint16_t>(p);
        case 4: return element<std::uint32_t>(p);
        default: return element<std::uint64_t>(p);
        }
    default: return t.itemSize == 4 ? element<float>(p) : element<double>(p);
    }
}

bool textAt(const Dtype& t, const unsigned char* p, std::string& out, std::string* error)
{
    out.clear();
    if (t.code == 'S') {
        std::size_t n = t.itemSize;
        while (n > 0 && p[n - 1] == 0) --n;
        out.assign(reinterpret_cast<const char*>(p), n);
        return true;
    }
    std::size_t n = t.itemSize / 4;
    while (n > 0 && element<std::uint32_t>(p + 4 * (n - 1)) == 0) --n;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t c;
        std::memcpy(&c, p + 4 * i, 4);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return fail(error, "a text holds " + std::to_string(c) + ", which is not a Unicode character");
        }
        appendUtf8(out, c);
    }
    return true;
}

std::string shapeText(const std::vector<std::size_t>& shape)
{
    std::string s = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
    return s + (shape.size() == 1 ? ",)" : ")");
}

// The header for `descr` and `shape`, padded so that the data starts at a multiple of 64.
std::string makeHeader(const std::string& descr, const std::vector<std::size_t>& shape)
{
    const std::string dict = "{'descr': '" + descr + "', 'fortran_order': False, 'shape': " + shapeText(shape) + ", }";
    for (int major : {1, 2}) {
        const std::size_t prefix = kMagicSize + 2 + (major == 1 ? 2 : 4);
        std::size_t total = prefix + dict.size() + 1;
        total = (total + 63) / 64 * 64;
        const std::size_t headerLength = total - prefix;
        if (major == 1 && headerLength > 0xFFFF) continue;
        std::string out(kMagic, kMagicSize);
        out += static_cast<char>(major);
        out += '\0';
        for (std::size_t i = 0; i < (major == 1 ? 2u : 4u); ++i) out += static_cast<char>((headerLength >> (8 * i)) & 0xFF);
        out += dict;
        out.append(headerLength - dict.size() - 1, ' ');
        out += '\n';
        return out;
    }
    return {};
}

}  // namespace

std::size_t Array::size() const
{
    std::size_t n = 1;
    for (std::size_t d : shape) n *= d;
    return n;
}

bool readHeader(const unsigned char* bytes, std::size_t size, Header& out, std::string* error)
{
    if (size < kMagicSize + 2 || std::memcmp(bytes, kMagic, kMagicSize) != 0) {
        return fail(error, "not a NumPy array file (no \\x93NUMPY at its start)");
    }
    Header h;
    h.major = bytes[6];
    h.minor = bytes[7];
    if ((h.major != 1 && h.major != 2 && h.major != 3) || h.minor != 0) {
        return fail(error, "NumPy file format version " + std::to_string(h.major) + "." + std::to_string(h.minor) +
                               " is not read (1.0, 2.0 and 3.0 are)");
    }
    const std::size_t lengthBytes = h.major == 1 ? 2 : 4;
    if (size < kMagicSize + 2 + lengthBytes) return fail(error, "the file ends inside its header");
    std::size_t headerLength = 0;
    for (std::size_t i = 0; i < lengthBytes; ++i) headerLength |= static_cast<std::size_t>(bytes[8 + i]) << (8 * i);
    const std::size_t start = kMagicSize + 2 + lengthBytes;
    if (headerLength > kMaxHeaderBytes) {
        return fail(error, "a header of " + std::to_string(headerLength) + " bytes, beyond any NumPy writes");
    }
    if (size - start < headerLength) return fail(error, "the file ends inside its header");
    const char* text = reinterpret_cast<const char*>(bytes + start);
    for (std::size_t i = 0; i < headerLength; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c >= 0x7F) {
            return fail(error, "the header holds a byte " + std::to_string(c) + " that is not plain text");
        }
    }
    Literal lit(text, text + headerLength);
    const std::string notDict = "the header is not NumPy's dict of 'descr', 'fortran_order' and 'shape'";
    if (!lit.take('{')) return fail(error, notDict);
    bool haveDescr = false, haveOrder = false, haveShape = false;
    while (!lit.take('}')) {
        std::string key;
        if (!lit.string(key) || !lit.take(':')) return fail(error, notDict);
        if (key == "descr" && !haveDescr) {
            if (lit.peek('[')) {
                return fail(error, "a structured array (a record of named fields) is not read; save each field as "
                                   "an array of its own (np.savez(path, name=a['name'], ...))");
            }
            if (!lit.string(h.descr)) return fail(error, notDict);
            haveDescr = true;
        } else if (key == "fortran_order" && !haveOrder) {
            if (lit.word("True")) h.fortranOrder = true;
            else if (lit.word("False")) h.fortranOrder = false;
            else return fail(error, notDict);
            haveOrder = true;
        } else if (key == "shape" && !haveShape) {
            if (!lit.take('(')) return fail(error, notDict);
            while (!lit.take(')')) {
                std::size_t d = 0;
                if (!lit.count(d)) return fail(error, "the header's shape is not a tuple of whole numbers");
                h.shape.push_back(d);
                if (h.shape.size() > kMaxDimensions) {
                    return fail(error, "the header's shape has more than " + std::to_string(kMaxDimensions) + " dimensions");
                }
                if (!lit.take(',') && !lit.peek(')')) return fail(error, "the header's shape is not a tuple of whole numbers");
            }
            haveShape = true;
        } else {
            return fail(error, key == "descr" || key == "fortran_order" || key == "shape"
                                   ? "the header gives '" + key + "' twice"
                                   : "the header has an unknown entry '" + key + "'");
        }
        if (!lit.take(',') && !lit.peek('}')) return fail(error, notDict);
    }
    if (!lit.atEnd() || !haveDescr || !haveOrder || !haveShape) return fail(error, notDict);
    Dtype t;
    if (!parseDescr(h.descr, t, error)) return false;
    h.itemSize = t.itemSize;
    std::size_t elements = 1;
    for (std::size_t d : h.shape) {
        if (!multiply(elements, d, elements)) return fail(error, "the header's shape " + shapeText(h.shape) + " is too large");
    }
    if (!multiply(elements, h.itemSize, h.dataBytes)) {
        return fail(error, "the header's shape " + shapeText(h.shape) + " is too large");
    }
    h.dataOffset = start + headerLength;
    const std::size_t available = size - h.dataOffset;
    if (available != h.dataBytes) {
        return fail(error, "the header announces " + std::to_string(h.dataBytes) + " bytes of data (shape " +
                               shapeText(h.shape) + ", '" + h.descr + "'), the file holds " +
                               std::to_string(available) +
                               (available < h.dataBytes ? " (cut short?)" : ""));
    }
    out = h;
    return true;
}

bool readArray(const unsigned char* bytes, std::size_t size, Array& out, std::string* error)
{
    Header h;
    if (!readHeader(bytes, size, h, error)) return false;
    Dtype t;
    parseDescr(h.descr, t, nullptr);
    Array a;
    a.kind = t.kind;
    a.descr = h.descr;
    a.shape = h.shape;
    const std::size_t n = h.itemSize == 0 ? 0 : h.dataBytes / h.itemSize;
    const unsigned char* data = bytes + h.dataOffset;
    // The element at C index i: its place in the file, transposed for Fortran order.
    std::vector<std::size_t> index(h.shape.size(), 0), fortranStride(h.shape.size(), 1);
    for (std::size_t d = 1; d < h.shape.size(); ++d) fortranStride[d] = fortranStride[d - 1] * h.shape[d - 1];
    const bool transpose = h.fortranOrder && h.shape.size() > 1;
    std::size_t offset = 0; // Fortran offset of `index`
    if (t.kind == Kind::Number) a.numbers.resize(n);
    else a.texts.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = transpose ? offset : i;
        const unsigned char* p = data + k * h.itemSize;
        if (t.kind == Kind::Number) {
            a.numbers[i] = numberAt(t, p);
        } else if (!textAt(t, p, a.texts[i], error)) {
            return false;
        }
        if (transpose) {
            // The next C index: the last dimension fastest.
            for (std::size_t d = h.shape.size(); d-- > 0;) {
                if (++index[d] < h.shape[d]) {
                    offset += fortranStride[d];
                    break;
                }
                offset -= (h.shape[d] - 1) * fortranStride[d];
                index[d] = 0;
            }
        }
    }
    out = std::move(a);
    return true;
}

std::string numbersHeader(const std::vector<std::size_t>& shape) { return makeHeader("<f8", shape); }

std::string writeNumbers(const std::vector<std::size_t>& shape, const double* values)
{
    std::size_t n = 1;
    for (std::size_t d : shape) n *= d;
    std::string out = numbersHeader(shape);
    const std::size_t at = out.size();
    out.resize(at + 8 * n);
    if (n) std::memcpy(&out[at], values, 8 * n);
    return out;
}

bool writeTexts(const std::vector<std::string>& texts, std::string& out)
{
    std::vector<std::vector<std::uint32_t>> codes(texts.size());
    std::size_t width = 1;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (!decodeUtf8(texts[i], codes[i])) return false;
        width = std::max(width, codes[i].size());
    }
    std::string file = makeHeader("<U" + std::to_string(width), {texts.size()});
    const std::size_t at = file.size();
    file.resize(at + 4 * width * texts.size(), '\0');
    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (std::size_t c = 0; c < codes[i].size(); ++c) {
            std::memcpy(&file[at + 4 * (width * i + c)], &codes[i][c], 4);
        }
    }
    out = std::move(file);
    return true;
}

}  // namespace vlm::npy
