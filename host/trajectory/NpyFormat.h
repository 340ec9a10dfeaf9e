#pragma once
// NumPy's array file, ".npy" (format versions 1.0, 2.0 and 3.0): the magic "\x93NUMPY", two
// version bytes, the header's length (2 bytes little-endian in 1.0, 4 in 2.0 and 3.0), then
// the header, a Python dict literal
//     {'descr': '<f8', 'fortran_order': False, 'shape': (120, 35), }
// padded with blanks to a multiple of 64 bytes and ended by '\n', then the array's elements,
// row after row (columns after columns when fortran_order is True).
//
// What is read: little-endian (or one-byte) numbers of the kinds b1, i1, i2, i4, i8, u1, u2,
// u4, u8, f4, f8, held as doubles (i8 and u8 beyond 2^53 are rounded as a double rounds them),
// and text arrays of kind <U (UTF-32, held as UTF-8) or |S (bytes). Anything else is refused
// with one line naming it: big-endian data, structured arrays (a list as descr), Python
// objects (descr '|O': pickled data, which is never unpickled), other kinds (complex, dates,
// half floats); a header that is not such a dict, a shape whose size does not match the
// bytes that follow (data cut short or longer than the header says), more than 32 dimensions.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "host/Export.h"

namespace vlm::npy {

enum class Kind { Number, Text };

// One array as read: its shape and its elements in C order (the last index fastest).
struct Array {
    Kind kind = Kind::Number;
    std::string descr;                 // as the header gives it, e.g. "<f8"
    std::vector<std::size_t> shape;    // empty for a 0-d array (one element)
    std::vector<double> numbers;       // Kind::Number
    std::vector<std::string> texts;    // Kind::Text, UTF-8, trailing NULs removed

    std::size_t size() const;          // the number of elements
    // Rows and columns of a 2-d array; a 1-d array is one column of shape[0] rows.
    std::size_t rows() const { return shape.empty() ? 1 : shape[0]; }
    std::size_t cols() const { return shape.size() < 2 ? 1 : shape[1]; }
    double at(std::size_t row, std::size_t col) const { return numbers[row * cols() + col]; }
};

// What the header says, read before the data: enough to bound the memory a read takes.
struct Header {
    int major = 1, minor = 0;
    std::string descr;
    bool fortranOrder = false;
    std::vector<std::size_t> shape;
    std::size_t itemSize = 0;   // bytes per element
    std::size_t dataOffset = 0; // where the data starts
    std::size_t dataBytes = 0;  // elements × itemSize
};

// Reads the header of `bytes` (a whole .npy file). False with one line in *error ("what is
// wrong", without the file's name).
VLM_HOST_EXPORT bool readHeader(const unsigned char* bytes, std::size_t size, Header& out,
                                std::string* error);
// Reads a whole .npy file: its header and exactly the data it announces.
VLM_HOST_EXPORT bool readArray(const unsigned char* bytes, std::size_t size, Array& out,
                               std::string* error);

// The header of a .npy file (version 1.0; 2.0 when it needs more than 65535 bytes) of
// little-endian doubles ("<f8") of `shape` in C order: the elements follow it, 8 bytes each.
VLM_HOST_EXPORT std::string numbersHeader(const std::vector<std::size_t>& shape);
// A whole such file; `values` holds the product of the shape's entries.
VLM_HOST_EXPORT std::string writeNumbers(const std::vector<std::size_t>& shape, const double* values);
// A .npy file of texts ("<U" with the longest text's length in code points), one dimension.
// False when a text is not UTF-8.
VLM_HOST_EXPORT bool writeTexts(const std::vector<std::string>& texts, std::string& out);

}  // namespace vlm::npy
