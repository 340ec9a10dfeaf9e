#include "report/DatasetPage.h"
#include <cmath>
#include <nlohmann/json.hpp>
#include "report/DatasetBundle.h"
#include "report/PageText.h"

namespace vlm::report {

namespace {

// A figure for the page: three decimals (a micrometre, a thousandth of a per cent share) are
// more than the table shows, and keep 20,000 clips in a few megabytes; null where unknown.
nlohmann::json figure(float v)
{
    if (!std::isfinite(v)) return nullptr;
    const double r = std::round(static_cast<double>(v) * 1000.0) / 1000.0;
    if (r == std::trunc(r) && std::fabs(r) < 9.0e15) return static_cast<long long>(r);
    return r;
}

}  // namespace

bool renderDatasetPage(const DatasetPageData& data, std::string& html, std::string* error)
{
    auto fail = [&](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    if (!dataset_bundle::available) {
        return fail("the dataset page is unavailable in this build (built without Node.js; configure with "
                    "BALANCER_WITH_REPORT=ON)");
    }
    PageMarkers at;
    const std::string_view page = dataset_bundle::page;
    if (!findPageMarkers(page, at)) return fail("the dataset page's template is damaged in this build");

    using nlohmann::json;
    json names = json::array(), clips = json::array(), states = json::array(), verdicts = json::array(),
         reasons = json::array(), groups = json::array(), links = json::array(), frames = json::array(),
         figures = json::array();
    for (const DatasetClip& c : data.clips) {
        if (c.figures.size() != data.figureNames.size()) {
            return fail("dataset page: clip " + c.name + " has " + std::to_string(c.figures.size()) +
                        " figures, the page has " + std::to_string(data.figureNames.size()) + " columns");
        }
        names.push_back(c.name);
        clips.push_back(c.clip);
        states.push_back(c.state);
        verdicts.push_back(c.verdict);
        reasons.push_back(c.reason);
        groups.push_back(c.group);
        links.push_back(c.link);
        frames.push_back(c.frames);
        json row = json::array();
        for (const float v : c.figures) row.push_back(figure(v));
        figures.push_back(std::move(row));
    }
    const json doc = {{"format", 1},
                      {"title", data.title.empty() ? std::string("Dataset") : data.title},
                      {"check", data.checkOnly},
                      {"figures", data.figureNames},
                      {"clips",
                       {{"name", names}, {"clip", clips}, {"state", states}, {"verdict", verdicts},
                        {"reason", reasons}, {"group", groups}, {"link", links}, {"frames", frames},
                        {"figures", figures}}}};
    html.clear();
    html.reserve(page.size() + dataset_bundle::style.size() + dataset_bundle::script.size() +
                 300 * data.clips.size() + 4096);
    html.append(page.substr(0, at.style));
    html.append(dataset_bundle::style);
    html.append(page.substr(at.style + kStyleMarkerSize, at.data - at.style - kStyleMarkerSize));
    appendScriptJson(html, doc);
    html.append(page.substr(at.data + kDataMarkerSize, at.script - at.data - kDataMarkerSize));
    html.append(dataset_bundle::script);
    html.append(page.substr(at.script + kScriptMarkerSize));
    return true;
}

}  // namespace vlm::report
