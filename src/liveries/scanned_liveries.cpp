#include "liveries/scanned_liveries.h"

#include <algorithm>
#include <string_view>

#include "core/error.h"
#include "core/files.h"
#include "core/log.h"
#include "core/textfile.h"
#include "core/xml.h"

namespace vrn {

std::list<LiveryData> scannedLiveries;

std::filesystem::path gf_scannedLiveriesPath() {
    return outputFolder / "LiveriesScanned.xml";
}

bool gf_writeScannedLiveries(const std::list<LiveryData>& liveries, const std::filesystem::path& path) {
    if (liveries.empty())
        return true;
    pugi::xml_document document;
    gf_writeXmlMeta(document, gf_currentXmlMeta());
    pugi::xml_node root = document.child("root");
    if (!root)
        return false;
    pugi::xml_node list = root.append_child("liveries");
    for (const LiveryData& livery : liveries) {
        pugi::xml_node liv = list.append_child("liv");
        liv.append_attribute("airl").set_value(livery.airl.c_str());
        liv.append_attribute("type").set_value(livery.type.c_str());
        if (livery.cargo)
            liv.append_attribute("cargo").set_value("true");
        liv.append_attribute("title").set_value(livery.title.c_str());
        if (!livery.atcid.empty())
            liv.append_attribute("atcid").set_value(livery.atcid.c_str());
    }
    const bool saved = gf_saveXml(document, path);
    gf_log("{} liveries in {}", liveries.size(), gf_pathToUtf8(path));
    return saved;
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
