#pragma once
// Opens a report in Debian's headless Chromium with every network request sent to a closed
// proxy, and reads back the page's self-check (the lines of #vlm-check when the page is
// opened with "?check") and everything the browser logged.
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <array>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include "tests/support/CommandRun.h"

namespace vlm::report::test {

struct PageCheck {
    bool ran = false;          // the browser ran and the page wrote its check
    std::string failure;       // why not, otherwise
    std::string dom;           // the page's DOM after the scripts ran
    std::string browserLog;    // standard error, with the console lines of the page
    std::vector<std::string> consoleLines;  // every line the page's console wrote
    std::multimap<std::string, std::string> lines; // self-check: key → rest of the line

    std::string value(const std::string& key) const
    {
        const auto it = lines.find(key);
        return it == lines.end() ? std::string() : it->second;
    }
};

inline std::string unescapeHtml(std::string s)
{
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities) {
        for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) {
            s.replace(at, std::string(from).size(), to);
        }
    }
    return s;
}

// A name as the self-check writes it: percent-encoded, so that any name is one word.
inline std::string percentDecoded(const std::string& word)
{
    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] == '%' && i + 2 < word.size()) {
            out += static_cast<char>(std::stoi(word.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += word[i];
        }
    }
    return out;
}

// The self-check's lines `key` ("link", "ghostLink", "sceneLink"): each link's name, decoded, and
// its origin [m].
inline std::map<std::string, std::array<double, 3>> linkOrigins(const PageCheck& page, const std::string& key = "link")
{
    std::map<std::string, std::array<double, 3>> out;
    const auto range = page.lines.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        std::istringstream in(it->second);
        std::string word;
        std::array<double, 3> p{};
        in >> word >> p[0] >> p[1] >> p[2];
        out[percentDecoded(word)] = p;
    }
    return out;
}

// Opens file://`htmlPath`?check`fragment` (e.g. "#t=3.2"); `screenshot`, when given, also
// writes a PNG of the window in a second run.
inline PageCheck openReport(const std::string& browser, const std::string& htmlPath,
                            const std::string& fragment = "", const std::string& screenshot = "")
{
    PageCheck check;
    if (browser.empty()) {
        check.failure = "no chromium found when the build was configured (Debian package chromium)";
        return check;
    }
    std::string profile = std::filesystem::temp_directory_path().string() + "/velmora-chromium-XXXXXX";
    if (!::mkdtemp(profile.data())) {
        check.failure = "cannot make a browser profile folder";
        return check;
    }
    std::vector<std::string> args = {
        // WebGL on the CPU. (The older "--use-gl=swiftshader" makes this Chromium's GPU process
        // fail to start a few times, and a page's WebGL context is then lost and restored.)
        "--headless", "--use-gl=angle", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
        "--proxy-server=127.0.0.1:9", "--proxy-bypass-list=<-loopback>", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--disable-default-apps", "--user-data-dir=" + profile, "--enable-logging=stderr", "--v=0",
        "--window-size=1400,1000", "--virtual-time-budget=10000"};
    if (::geteuid() == 0) args.push_back("--no-sandbox"); // Chromium refuses to start as root otherwise
    const std::string url = "file://" + htmlPath;
    std::vector<std::string> dumpArgs = args;
    dumpArgs.insert(dumpArgs.end(), {"--dump-dom", url + "?check" + fragment});
    const vlm::test::CommandResult r = vlm::test::runCommand(browser, dumpArgs, profile);
    if (!screenshot.empty()) {
        std::vector<std::string> shotArgs = args;
        shotArgs.insert(shotArgs.end(), {"--screenshot=" + screenshot, url + fragment});
        vlm::test::runCommand(browser, shotArgs, profile);
    }
    std::error_code ec;
    std::filesystem::remove_all(profile, ec);

    check.dom = r.out;
    check.browserLog = r.err;
    std::istringstream log(r.err);
    for (std::string line; std::getline(log, line);) {
        if (line.find(":CONSOLE") == std::string::npos) continue;
        check.consoleLines.push_back(line);
    }
    const std::string open = "<pre id=\"vlm-check\" hidden=\"\">";
    const std::size_t begin = r.out.find(open);
    const std::size_t end = begin == std::string::npos ? begin : r.out.find("</pre>", begin);
    if (r.exitStatus != 0 || begin == std::string::npos || end == std::string::npos) {
        check.failure = "the browser exited with " + std::to_string(r.exitStatus) +
                        " and the page wrote no check; its log:\n" + r.err.substr(0, 4000);
        return check;
    }
    std::istringstream body(unescapeHtml(r.out.substr(begin + open.size(), end - begin - open.size())));
    for (std::string line; std::getline(body, line);) {
        const std::size_t space = line.find(' ');
        check.lines.emplace(line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1));
    }
    check.ran = check.value("state") == "ready";
    if (!check.ran) check.failure = "the page did not start: " + r.out.substr(begin, end - begin);
    return check;
}

}  // namespace vlm::report::test
