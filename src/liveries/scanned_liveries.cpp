#include "liveries/scanned_liveries.h"

#include <algorithm>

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

const char* lf_requiredAttribute(const pugi::xml_node& element, const char* name) {
    const pugi::xml_attribute attribute = element.attribute(name);
    if (!attribute)
        throw UserErrorException(
            ErrorCode::scannedLiveriesNoAttribute,
            fmt::format("Missing required attribute '{}' in <{}>", name, element.name()));
    return attribute.value();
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
            const char* airline = lf_requiredAttribute(element, "airl");
            const char* model = lf_requiredAttribute(element, "type");
            const char* title = lf_requiredAttribute(element, "title");
            LiveryData& livery = liveries.emplace_back();
            livery.airl = airline;
            livery.type = model;
            livery.title = title;
            livery.atcid = element.attribute("atcid").value();
            livery.cargo = element.attribute("cargo").as_bool(false);
        }
    }
    if (liveries.empty())
        throw UserErrorException(ErrorCode::scannedLiveriesEmpty, pathText + " does not contain liveries");
    // The writer keeps the order, so a file that was not edited by hand needs no sort.
    if (!std::is_sorted(liveries.begin(), liveries.end()))
        liveries.sort(); // std::list::sort is stable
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
