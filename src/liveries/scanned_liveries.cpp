#include "liveries/scanned_liveries.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <system_error>

#include "core/error.h"
#include "core/files.h"
#include "core/log.h"
#include "core/textfile.h"
#include "core/timeutil.h"
#include "core/xml.h"

namespace vrn {

std::list<LiveryData> scannedLiveries;

std::filesystem::path gf_scannedLiveriesPath() {
    return outputFolder / "LiveriesScanned.xml";
}

namespace {

// Appends an attribute value escaped as pugixml writes it (the file reads back the same; '>' needs
// no escape), up to a zero byte, which ends a text there as well.
void lf_appendEscaped(std::string& out, std::string_view text) {
    text = text.substr(0, text.find('\0'));
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const char* escaped = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '"' ? "&quot;" : nullptr;
        if (escaped == nullptr && c >= 32)
            continue;
        out.append(text, start, i - start);
        if (escaped != nullptr) {
            out += escaped;
        } else {
            out += "&#";
            out += static_cast<char>('0' + c / 10);
            out += static_cast<char>('0' + c % 10);
            out += ';';
        }
        start = i + 1;
    }
    out.append(text, start, text.size() - start);
}

void lf_appendAttribute(std::string& out, std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    lf_appendEscaped(out, value);
    out += '"';
}

void lf_appendInfo(std::string& out, std::string_view name, std::string_view value) {
    out += "    <info";
    lf_appendAttribute(out, "name", name);
    lf_appendAttribute(out, "value", value);
    out += " />\n";
}

} // namespace

std::future<bool> gf_startWritingScannedLiveries(const std::list<LiveryData>& liveries,
                                                 const std::filesystem::path& path) {
    if (liveries.empty()) {
        std::promise<bool> nothing;
        nothing.set_value(true);
        return nothing.get_future();
    }
    // Written straight into one text, in the layout of the program's other XML files: a file of
    // ten thousand records needs no document tree.
    const XmlMeta meta = gf_currentXmlMeta();
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n  <meta>\n";
    text.reserve(liveries.size() * 128 + 512);
    lf_appendInfo(text, "author", "VORN");
    lf_appendInfo(text, "version", meta.version);
    lf_appendInfo(text, "date", gf_dateText());
    lf_appendInfo(text, "copyright", kXmlCopyright);
    lf_appendInfo(text, "sim", std::to_string(meta.sim));
    text += "  </meta>\n  <liveries>\n";
    for (const LiveryData& livery : liveries) {
        text += "    <liv";
        lf_appendAttribute(text, "airl", livery.airl);
        lf_appendAttribute(text, "type", livery.type);
        if (livery.cargo)
            text += " cargo=\"true\"";
        lf_appendAttribute(text, "title", livery.title);
        if (!livery.atcid.empty())
            lf_appendAttribute(text, "atcid", livery.atcid);
        text += " />\n";
    }
    text += "  </liveries>\n</root>\n";
    std::future<bool> saved;
    const auto bytes = std::make_shared<const std::string>(std::move(text));
    try {
        saved =
            std::async(std::launch::async, [path, bytes] { return gf_writeFileAtomically(path, *bytes); });
    } catch (const std::system_error&) {
        // No thread to spare: the write is done here.
        std::promise<bool> done;
        done.set_value(gf_writeFileAtomically(path, *bytes));
        saved = done.get_future();
    }
    gf_log("{} liveries in {}", liveries.size(), gf_pathToUtf8(path));
    return saved;
}

bool gf_writeScannedLiveries(const std::list<LiveryData>& liveries, const std::filesystem::path& path) {
    return gf_startWritingScannedLiveries(liveries, path).get();
}

namespace {

// The attributes of one record element, each at its first occurrence, found in one walk.
struct RecordAttributes {
    pugi::xml_attribute airl;
    pugi::xml_attribute type;
    pugi::xml_attribute title;
    pugi::xml_attribute atcid;
    pugi::xml_attribute cargo;
};

RecordAttributes lf_recordAttributes(const pugi::xml_node& element) {
    RecordAttributes found;
    for (const pugi::xml_attribute attribute : element.attributes()) {
        const std::string_view name = attribute.name();
        pugi::xml_attribute* slot = name == "airl"    ? &found.airl
                                    : name == "type"  ? &found.type
                                    : name == "title" ? &found.title
                                    : name == "atcid" ? &found.atcid
                                    : name == "cargo" ? &found.cargo
                                                      : nullptr;
        if (slot && !*slot)
            *slot = attribute;
    }
    return found;
}

const char* lf_required(const pugi::xml_attribute& attribute, const pugi::xml_node& element,
                        const char* name) {
    if (!attribute)
        throw UserErrorException(
            ErrorCode::scannedLiveriesNoAttribute,
            fmt::format("Missing required attribute '{}' in <{}>", name, element.name()));
    return attribute.value();
}

// The file's order: airline, model, title as byte strings (LiveryData's operator<), each
// field compared once.
bool lf_precedes(const LiveryData& a, const LiveryData& b) {
    if (const int order = a.airl.compare(b.airl); order != 0)
        return order < 0;
    if (const int order = a.type.compare(b.type); order != 0)
        return order < 0;
    return a.title.compare(b.title) < 0;
}

} // namespace

void gf_readScannedLiveriesDocument(const pugi::xml_document& document, std::list<LiveryData>& liveries,
                                    const std::filesystem::path& path) {
    liveries.clear();
    const std::string pathText = gf_pathToUtf8(path);
    // A missing or incomplete header only leaves the header reader's own log lines.
    (void)gf_readXmlMeta(document);
    if (const pugi::xml_node root = document.child("root")) {
        const pugi::xml_node list = root.child("liveries");
        if (!list)
            throw UserErrorException(ErrorCode::scannedLiveriesNoSection,
                                     fmt::format("{} does not contain a <liveries> section", pathText));
        for (const pugi::xml_node element : list.children()) {
            if (element.type() != pugi::node_element)
                continue;
            // All required attributes first: a failing element leaves no record behind.
            const RecordAttributes found = lf_recordAttributes(element);
            const char* airline = lf_required(found.airl, element, "airl");
            const char* model = lf_required(found.type, element, "type");
            const char* title = lf_required(found.title, element, "title");
            LiveryData& livery = liveries.emplace_back();
            livery.airl = airline;
            livery.type = model;
            livery.title = title;
            livery.atcid = found.atcid.value();
            livery.cargo = found.cargo.as_bool(false);
        }
    }
    if (liveries.empty())
        throw UserErrorException(ErrorCode::scannedLiveriesEmpty, pathText + " does not contain liveries");
    // The writer keeps the order, so a file that was not edited by hand needs no sort.
    if (!std::is_sorted(liveries.begin(), liveries.end(), lf_precedes))
        liveries.sort(lf_precedes); // std::list::sort is stable
    gf_log("{} liveries read from {}", liveries.size(), pathText);
}

void gf_readScannedLiveries(std::list<LiveryData>& liveries, const std::filesystem::path& path) {
    liveries.clear();
    pugi::xml_document document;
    if (!document.load_file(path.c_str()))
        throw UserErrorException(ErrorCode::scannedLiveriesMissing,
                                 fmt::format("File {} not found", gf_pathToUtf8(path)));
    gf_readScannedLiveriesDocument(document, liveries, path);
}

} // namespace vrn
