#include "host/io/MessageText.h"
#include <sstream>

namespace vlm {

std::string shownValue(const std::string& value)
{
    return value.size() <= 40 ? value : value.substr(0, 37) + "...";
}

std::string shownNumber(double v)
{
    std::ostringstream os;
    os << v;
    return os.str();
}

}  // namespace vlm
