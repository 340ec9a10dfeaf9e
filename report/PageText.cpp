#include "report/PageText.h"
#include <nlohmann/json.hpp>

namespace vlm::report {

void appendScriptJson(std::string& html, const nlohmann::json& j)
{
    const std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::size_t from = 0;
    for (std::size_t at; (at = text.find_first_of("<>&", from)) != std::string::npos; from = at + 1) {
        html.append(text, from, at - from);
        html += text[at] == '<' ? "\\u003c" : text[at] == '>' ? "\\u003e" : "\\u0026";
    }
    html.append(text, from, std::string::npos);
}

bool findPageMarkers(std::string_view page, PageMarkers& out)
{
    out.style = page.find("<!--VLM_STYLE-->");
    out.data = page.find("<!--VLM_DATA-->");
    out.script = page.find("<!--VLM_SCRIPT-->");
    return out.style != std::string_view::npos && out.data != std::string_view::npos &&
           out.script != std::string_view::npos && out.style < out.data && out.data < out.script;
}

}  // namespace vlm::report
