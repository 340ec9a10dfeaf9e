#include "host/io/LinkGeometry.h"
#include <cmath>

namespace vlm {

Sole soleFromBox(const LinkBox& box)
{
    // The box axis most nearly vertical in link coordinates carries the sole; of its two faces
    // the one whose outward normal points down is the sole.
    int up = 0;
    for (int a = 1; a < 3; ++a) {
        if (std::abs(box.rotation(2, a)) > std::abs(box.rotation(2, up))) up = a;
    }
    const double sign = box.rotation(2, up) >= 0.0 ? 1.0 : -1.0; // box axis `up` along +z?
    Sole s;
    s.linkIndex = box.linkIndex;
    s.center = box.center - sign * 0.5 * box.size[up] * box.rotation.col(up);
    // Of the remaining two axes, the one nearer to the link's x axis gives the length.
    const int a1 = (up + 1) % 3, a2 = (up + 2) % 3;
    const bool a1IsX = std::abs(box.rotation(0, a1)) >= std::abs(box.rotation(0, a2));
    s.length = box.size[a1IsX ? a1 : a2];
    s.width = box.size[a1IsX ? a2 : a1];
    return s;
}

}  // namespace vlm
