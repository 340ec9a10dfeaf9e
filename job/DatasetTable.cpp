#include "job/DatasetTable.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include "report/DatasetPage.h"

namespace vlm::apps {

namespace {

constexpr float kUnknown = std::numeric_limits<float>::quiet_NaN();

const char* const kMotionFigureNames[kMotionFigures] = {
    "zmp_outside_share", "support_margin_min_mm", "zmp_error_max_mm", "penetration_share",
    "penetration_max_mm", "foot_slide_max_mm",    "flight_share"};
const char* const kRepairFigureNames[kRepairFigures] = {"waist_shift_max_mm", "waist_shift_rms_mm",
                                                        "joint_change_max_deg"};

float figureOf(const nlohmann::json& object, const char* key)
{
    if (!object.is_object()) return kUnknown;
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? static_cast<float>(it->get<double>()) : kUnknown;
}

std::string formatted(const char* fmt, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

int verdictRank(const DatasetRow& r)
{
    if (r.state == ClipState::Failed) return 0;
    switch (r.verdict) {
    case Verdict::Infeasible: return 1;
    case Verdict::Repairable: return 2;
    case Verdict::Repaired: return 3;
    case Verdict::Feasible: return 4;
    case Verdict::None:
    case Verdict::Failed: return 0;
    }
    return 0;
}

// The figure after balancing where the clip was balanced, else as given.
float latest(const DatasetRow& r, int figure)
{
    return std::isnan(r.after[figure]) ? r.before[figure] : r.after[figure];
}

}  // namespace

const char* motionFigureName(int figure) { return kMotionFigureNames[figure]; }
const char* repairFigureName(int figure) { return kRepairFigureNames[figure]; }

const char* clipStateName(ClipState s)
{
    switch (s) {
    case ClipState::Balanced: return "balanced";
    case ClipState::UpToDate: return "up to date";
    case ClipState::Failed: return "failed";
    }
    return "failed";
}

DatasetRow::DatasetRow()
{
    std::fill(std::begin(before), std::end(before), kUnknown);
    std::fill(std::begin(after), std::end(after), kUnknown);
    std::fill(std::begin(repair), std::end(repair), kUnknown);
}

bool datasetRowFromJson(const std::string& summaryJson, DatasetRow& row)
{
    const nlohmann::json j = nlohmann::json::parse(summaryJson, nullptr, false);
    if (!j.is_object() || !j.contains("metrics") || !j["metrics"].is_object()) return false;
    const nlohmann::json& m = j["metrics"];
    for (int k = 0; k < kMotionFigures; ++k) {
        row.before[k] = figureOf(m.value("before", nlohmann::json()), kMotionFigureNames[k]);
        row.after[k] = figureOf(m.value("after", nlohmann::json()), kMotionFigureNames[k]);
    }
    for (int k = 0; k < kRepairFigures; ++k) row.repair[k] = figureOf(m, kRepairFigureNames[k]);
    row.verdict = j.contains("verdict") && j["verdict"].is_string() ? verdictOf(j["verdict"].get<std::string>())
                                                                     : Verdict::None;
    row.reason = j.contains("verdict_reason") && j["verdict_reason"].is_string()
                     ? j["verdict_reason"].get<std::string>()
                     : std::string();
    row.strictWarnings = j.value("strict_warnings", 0);
    // Frames written, or under --check those measured.
    const nlohmann::json frames = j.value("frames", nlohmann::json());
    const float measured = figureOf(m.value("before", nlohmann::json()), "frames");
    if (!j.value("check", false) && frames.is_object() && frames.value("end", -1) >= frames.value("begin", 0)) {
        row.frames = frames.value("end", 0) - frames.value("begin", 0) + 1;
    } else {
        row.frames = std::isnan(measured) ? 0 : static_cast<int>(measured);
    }
    return true;
}

DatasetRow failedDatasetRow(const std::string& clip, const std::string& name, const std::string& error)
{
    DatasetRow r;
    r.clip = clip;
    r.name = name;
    r.state = ClipState::Failed;
    r.verdict = Verdict::Failed;
    r.reason = error;
    return r;
}

bool passesStrict(const DatasetRow& r, bool checkOnly)
{
    if (r.state == ClipState::Failed) return false;
    if (checkOnly) return r.verdict == Verdict::Feasible;
    return r.verdict != Verdict::Infeasible && r.strictWarnings == 0;
}

std::vector<std::size_t> worstFirst(const std::vector<DatasetRow>& rows)
{
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto key = [&](std::size_t i) {
        const DatasetRow& r = rows[i];
        const float margin = latest(r, kSupportMarginMinMm), error = latest(r, kZmpErrorMaxMm);
        return std::make_tuple(verdictRank(r), std::isnan(margin) ? -std::numeric_limits<float>::infinity() : margin,
                               std::isnan(error) ? 0.0f : -error);
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    return order;
}

namespace {

std::string csvField(const std::string& s)
{
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string out = "\"";
    for (const char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string csvNumber(float v)
{
    if (std::isnan(v)) return std::string();
    return formatted("%.6g", static_cast<double>(v));
}

}  // namespace

void datasetCsv(const std::vector<DatasetRow>& rows, std::string& text)
{
    text = "clip,name,state,verdict,reason,frames";
    for (const char* when : {"before_", "after_"}) {
        for (const char* name : kMotionFigureNames) text += std::string(",") + when + name;
    }
    for (const char* name : kRepairFigureNames) text += std::string(",") + name;
    text += ",report\n";
    for (const DatasetRow& r : rows) {
        text += csvField(r.clip) + "," + csvField(r.name) + "," + clipStateName(r.state) + "," +
                verdictName(r.verdict) + "," + csvField(r.reason) + "," + std::to_string(r.frames);
        for (const float* figures : {r.before, r.after}) {
            for (int k = 0; k < kMotionFigures; ++k) text += "," + csvNumber(figures[k]);
        }
        for (int k = 0; k < kRepairFigures; ++k) text += "," + csvNumber(r.repair[k]);
        text += "," + (r.report ? csvField(r.name + ".html") : std::string()) + "\n";
    }
}

std::string failureGroup(const std::string& reason)
{
    // "file:12:3: what" or "file: what": what follows the last ": " that ends a place.
    std::string what = reason;
    for (std::size_t at = 0; (at = what.find(": ")) != std::string::npos;) {
        const std::string head = what.substr(0, at);
        // A place names a file (a slash or a dot) or is a line number.
        if (head.find('/') == std::string::npos && head.find('.') == std::string::npos &&
            head.find_first_not_of("0123456789") != std::string::npos) {
            break;
        }
        what.erase(0, at + 2);
    }
    std::string out;
    bool inNumber = false;
    for (std::size_t i = 0; i < what.size(); ++i) {
        const char c = what[i];
        const bool digit = c >= '0' && c <= '9';
        const bool numeric = digit || ((c == '.' || c == '-') && inNumber && i + 1 < what.size() &&
                                       what[i + 1] >= '0' && what[i + 1] <= '9');
        if (numeric) {
            if (!inNumber) out += '#';
            inNumber = true;
        } else {
            inNumber = false;
            out += c;
        }
    }
    return out;
}

namespace {

// Smallest, median, 90th percentile and largest of the known values.
std::string distribution(std::vector<float> v)
{
    v.erase(std::remove_if(v.begin(), v.end(), [](float x) { return std::isnan(x); }), v.end());
    if (v.empty()) return "        -        -        -        -";
    std::sort(v.begin(), v.end());
    const double last = static_cast<double>(v.size() - 1);
    auto at = [&](double q) { return static_cast<double>(v[static_cast<std::size_t>(std::floor(q * last + 0.5))]); };
    return formatted("%9.1f", v.front()) + formatted("%9.1f", at(0.5)) + formatted("%9.1f", at(0.9)) +
           formatted("%9.1f", v.back());
}

}  // namespace

std::string datasetEndText(const std::vector<DatasetRow>& rows, double seconds, int threads)
{
    std::map<Verdict, std::size_t> verdicts;
    std::size_t ran = 0, upToDate = 0, failed = 0;
    long long frames = 0;
    bool balancedAny = false;
    for (const DatasetRow& r : rows) {
        ++verdicts[r.verdict];
        if (r.state == ClipState::Balanced) {
            ++ran;
            frames += r.frames;
        }
        if (r.state == ClipState::UpToDate) ++upToDate;
        if (r.state == ClipState::Failed) ++failed;
        balancedAny = balancedAny || !std::isnan(r.after[kZmpErrorMaxMm]) || !std::isnan(r.after[kSupportMarginMinMm]);
    }
    std::string out = "\n" + std::to_string(rows.size()) + (rows.size() == 1 ? " clip: " : " clips: ");
    std::string counts;
    for (Verdict v : {Verdict::Feasible, Verdict::Repaired, Verdict::Repairable, Verdict::Infeasible, Verdict::Failed}) {
        if (verdicts[v] == 0 && v != Verdict::Failed && v != Verdict::Feasible) continue;
        counts += (counts.empty() ? "" : ", ") + std::to_string(verdicts[v]) + " " + verdictName(v);
    }
    out += counts + "\n";
    if (ran == 0 && failed == 0) {
        out += std::to_string(upToDate) + (upToDate == 1 ? " clip" : " clips") +
               " up to date: nothing to run (--force runs them again)\n";
    } else {
        out += std::to_string(ran) + " run now, " + std::to_string(upToDate) + " up to date, " +
               std::to_string(failed) + " failed; " + std::to_string(frames) + " frames in " +
               formatted("%.2f s", seconds) + formatted(" (%.0f frames/s)", seconds > 0.0 ? static_cast<double>(frames) / seconds : 0.0) +
               " on " + std::to_string(threads) + (threads == 1 ? " thread\n" : " threads\n");
    }
    if (rows.size() == failed) return out;

    out += "\nPer clip                         smallest   median  90th pct  largest\n";
    auto column = [&](bool after, int figure) {
        std::vector<float> v;
        v.reserve(rows.size());
        for (const DatasetRow& r : rows) v.push_back(after ? r.after[figure] : r.before[figure]);
        return v;
    };
    out += "  largest ZMP error [mm], before" + distribution(column(false, kZmpErrorMaxMm)) + "\n";
    if (balancedAny) out += "                          after " + distribution(column(true, kZmpErrorMaxMm)) + "\n";
    out += "  support margin [mm],    before" + distribution(column(false, kSupportMarginMinMm)) + "\n";
    if (balancedAny) out += "                          after " + distribution(column(true, kSupportMarginMinMm)) + "\n";

    const std::vector<std::size_t> order = worstFirst(rows);
    out += "\nWorst clips                       verdict      margin [mm]  error [mm]  reason\n";
    int shown = 0;
    for (const std::size_t i : order) {
        const DatasetRow& r = rows[i];
        if (r.state == ClipState::Failed) continue;
        if (shown++ == 10) break;
        const float margin = latest(r, kSupportMarginMinMm), error = latest(r, kZmpErrorMaxMm);
        char line[256];
        std::snprintf(line, sizeof line, "  %-31s %-12s %11s %11s  ", r.name.substr(0, 31).c_str(), verdictName(r.verdict),
                      std::isnan(margin) ? "-" : formatted("%.1f", margin).c_str(),
                      std::isnan(error) ? "-" : formatted("%.1f", error).c_str());
        out += line + r.reason.substr(0, 160) + "\n";
    }
    if (failed > 0) {
        std::map<std::string, std::pair<std::size_t, std::string>> groups; // group -> count, first clip
        for (const DatasetRow& r : rows) {
            if (r.state != ClipState::Failed) continue;
            auto& g = groups[failureGroup(r.reason)];
            if (g.first++ == 0) g.second = r.reason;
        }
        out += "\nFailures\n";
        for (const auto& [group, g] : groups) {
            out += "  " + std::to_string(g.first) + " x " + (g.first == 1 ? g.second : group) + "\n";
        }
    }
    return out;
}

bool renderDatasetPage(const std::vector<DatasetRow>& rows, const std::string& title, bool checkOnly,
                       std::string& html, std::string* error)
{
    report::DatasetPageData data;
    data.title = title;
    data.checkOnly = checkOnly;
    for (const char* when : {"before_", "after_"}) {
        for (const char* name : kMotionFigureNames) data.figureNames.push_back(std::string(when) + name);
    }
    for (const char* name : kRepairFigureNames) data.figureNames.push_back(name);
    data.clips.reserve(rows.size());
    for (const std::size_t i : worstFirst(rows)) {
        const DatasetRow& r = rows[i];
        report::DatasetClip c;
        c.name = r.name;
        c.clip = r.clip;
        c.state = clipStateName(r.state);
        c.verdict = verdictName(r.verdict);
        c.reason = r.reason;
        c.group = r.state == ClipState::Failed ? failureGroup(r.reason) : std::string();
        c.link = r.report ? r.name + ".html" : std::string();
        c.frames = r.frames;
        for (const float* figures : {r.before, r.after}) {
            for (int k = 0; k < kMotionFigures; ++k) c.figures.push_back(figures[k]);
        }
        for (int k = 0; k < kRepairFigures; ++k) c.figures.push_back(r.repair[k]);
        data.clips.push_back(std::move(c));
    }
    return report::renderDatasetPage(data, html, error);
}

}  // namespace vlm::apps
