#include "host/io/RobotModel.h"
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <tinyxml2.h>
#include "host/io/MjcfLoader.h"
#include "host/FileText.h"

namespace vlm {

namespace fs = std::filesystem;

namespace {

bool endsWith(const std::string& s, const char* suffix)
{
    const std::size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    return std::equal(s.end() - static_cast<std::ptrdiff_t>(n), s.end(), suffix,
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// The name of the document's first element: after a byte-order mark, white space, the XML
// declaration, processing instructions, comments and a document type; empty when the text
// holds none there.
std::string rootElementName(const std::string& text)
{
    std::size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const std::size_t n = text.size();
    while (i < n) {
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        } else if (text.compare(i, 4, "<!--") == 0) {
            const std::size_t end = text.find("-->", i + 4);
            if (end == std::string::npos) return std::string();
            i = end + 3;
        } else if (text.compare(i, 2, "<?") == 0 || text.compare(i, 2, "<!") == 0) {
            const std::size_t end = text.find('>', i + 2);
            if (end == std::string::npos) return std::string();
            i = end + 1;
        } else if (text[i] == '<') {
            std::size_t j = i + 1;
            while (j < n && !std::isspace(static_cast<unsigned char>(text[j])) && text[j] != '>' && text[j] != '/') ++j;
            return text.substr(i + 1, j - i - 1);
        } else {
            return std::string();
        }
    }
    return std::string();
}

// Whether a URDF document still holds xacro: an element of the xacro namespace, or a ${...}
// or $(...) expression in a document that declares it. (An expanded file may keep the
// namespace declaration and xacro elements in comments.) A document the XML parser refuses
// is left to the URDF reader, which says where it fails.
bool isXacro(const std::string& text)
{
    tinyxml2::XMLDocument doc;
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) return false;
    const tinyxml2::XMLElement* root = doc.RootElement();
    if (!root) return false;
    const bool declared = root->Attribute("xmlns:xacro") != nullptr;
    std::vector<const tinyxml2::XMLElement*> stack{root};
    while (!stack.empty()) {
        const tinyxml2::XMLElement* e = stack.back();
        stack.pop_back();
        if (std::strncmp(e->Name(), "xacro:", 6) == 0) return true;
        if (declared) {
            for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
                if (std::strstr(a->Value(), "${") || std::strstr(a->Value(), "$(")) return true;
            }
        }
        for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) stack.push_back(c);
    }
    return false;
}

const char* const kExpandXacro = ": a xacro file: expand it first (xacro robot.urdf.xacro > robot.urdf)";

// The shapes of `from` (for the body `fromBody`) on the links of `body` of the same names.
void mapShapes(const VisualGeometry& from, const Body& fromBody, const Body& body, VisualGeometry& out)
{
    out = VisualGeometry();
    const auto remap = [&](const std::vector<VisualShape>& shapes, std::vector<VisualShape>& into) {
        for (VisualShape s : shapes) {
            const Link* l = body.link(fromBody.link(s.linkIndex)->name);
            if (!l) continue;
            s.linkIndex = l->index;
            into.push_back(std::move(s));
        }
    };
    remap(from.shapes, out.shapes);
    remap(from.collisions, out.collisions);
    out.missingMeshes = from.missingMeshes;
}

}  // namespace

bool robotFormatOf(const std::string& text, const std::string& sourceName, RobotFormat& out, std::string* error)
{
    if (endsWith(sourceName, ".xacro")) {
        if (error) *error = sourceName + kExpandXacro;
        return false;
    }
    const std::string root = rootElementName(text);
    if (root == "mujoco") {
        out = RobotFormat::Mjcf;
        return true;
    }
    if (root.empty() || root == "robot") {
        if (root == "robot" && isXacro(text)) {
            if (error) *error = sourceName + kExpandXacro;
            return false;
        }
        out = RobotFormat::Urdf;
        return true;
    }
    if (error) {
        *error = sourceName + ": no <robot> element (URDF) nor <mujoco> element (MJCF): the file's "
                              "root element is <" + root.substr(0, 40) + ">";
        std::replace_if(error->begin(), error->end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    }
    return false;
}

bool loadRobotModelFromString(const std::string& text, const std::string& sourceName, UrdfModel& out,
                              std::string* error, RobotFileInfo* info, const std::vector<std::string>& meshSearchDirs)
{
    out = UrdfModel();
    RobotFormat format = RobotFormat::Urdf;
    if (!robotFormatOf(text, sourceName, format, error)) return false;
    RobotFileInfo read;
    read.format = format;
    if (format == RobotFormat::Urdf) {
        if (!loadUrdfFromString(text, sourceName, out, error, meshSearchDirs)) return false;
    } else {
        MjcfModel model;
        if (!loadMjcfFromString(text, sourceName, model, error, meshSearchDirs)) return false;
        out = std::move(model.model);
        read.jointColumns = std::move(model.jointColumns);
    }
    if (info) *info = std::move(read);
    return true;
}

bool loadRobotModel(const std::string& path, UrdfModel& out, std::string* error, RobotFileInfo* info,
                    const std::vector<std::string>& meshSearchDirs)
{
    out = UrdfModel();
    std::string text;
    return readFileText(path, text, error) && loadRobotModelFromString(text, path, out, error, info, meshSearchDirs);
}

bool loadRobotVisualGeometryFromString(const std::string& text, const std::string& sourceName, const Body& body,
                                       VisualGeometry& out, const std::vector<std::string>& searchDirs,
                                       std::string* error)
{
    out = VisualGeometry();
    RobotFormat format = RobotFormat::Urdf;
    if (!robotFormatOf(text, sourceName, format, error)) return false;
    if (format == RobotFormat::Urdf) {
        const std::string dir = fs::path(sourceName).parent_path().string();
        return loadVisualGeometryFromString(text, sourceName, dir.empty() ? "." : dir, body, out, searchDirs, error);
    }
    MjcfModel model;
    if (!loadMjcfFromString(text, sourceName, model, error, searchDirs)) return false;
    mapShapes(model.visuals, *model.model.body, body, out);
    return true;
}

bool loadRobotVisualGeometry(const std::string& path, const Body& body, VisualGeometry& out,
                             const std::vector<std::string>& searchDirs, std::string* error)
{
    out = VisualGeometry();
    std::string text;
    return readFileText(path, text, error) &&
           loadRobotVisualGeometryFromString(text, path, body, out, searchDirs, error);
}

}  // namespace vlm
