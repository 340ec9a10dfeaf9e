#pragma once
// What the report's pages share in writing their text: their data as JSON that can stand
// inside an HTML <script> element, and a page template filled at its three markers.
#include <string>
#include <string_view>
#include <nlohmann/json_fwd.hpp>

namespace vlm::report {

// The data as text that can stand inside an HTML <script> element: '<', '>' and '&' (which
// can only stand in strings) as \u escapes, so that no "</script>" or "<!--" appears; bytes
// that are not UTF-8 become U+FFFD.
void appendScriptJson(std::string& html, const nlohmann::json& j);

// The positions of a page template's markers <!--VLM_STYLE-->, <!--VLM_DATA-->,
// <!--VLM_SCRIPT-->, in this order; false when one is missing or out of order.
struct PageMarkers {
    std::size_t style = 0, data = 0, script = 0;
};
bool findPageMarkers(std::string_view page, PageMarkers& out);
// The lengths of the three markers.
constexpr std::size_t kStyleMarkerSize = sizeof("<!--VLM_STYLE-->") - 1;
constexpr std::size_t kDataMarkerSize = sizeof("<!--VLM_DATA-->") - 1;
constexpr std::size_t kScriptMarkerSize = sizeof("<!--VLM_SCRIPT-->") - 1;

}  // namespace vlm::report
