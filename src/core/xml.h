// XML helpers for the program's own files, and their common header:
//   <root><meta><info name="author" value="VORN"/> ... version, date, copyright, sim </meta>...
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace vrn {

// The header of one file, as read (or as given to the writer: only version and sim are used).
struct XmlMeta {
    std::string author;
    std::string version;
    std::string date;
    std::string p3d;  // info "P3D"
    std::string msfs; // info "MSFS"
    int sim = -1;     // info "sim": 1 MSFS 2020, 2 MSFS 2024; -1 when absent
};

// The fixed text of the copyright entry.
inline constexpr std::string_view kXmlCopyright = "Copyright (C) VORN. All rights reserved.";

// Puts the declaration version="1.0" encoding="UTF-8" first and saves the document with
// two-blank indentation in UTF-8, atomically (temporary file renamed over the target).
// False when the file could not be written; nothing is logged.
bool gf_saveXml(pugi::xml_document& document, const std::filesystem::path& path);

// The attribute's value, or an empty string when the node has no such attribute.
std::string gf_attributeString(const pugi::xml_node& node, const char* name);
// Sets the named attribute, appending it first when missing; false only when appending failed.
bool gf_setOrAppendAttribute(pugi::xml_node node, const char* name, std::string_view value);
// Appends a new attribute (even when one of that name exists); false when appending failed.
bool gf_appendAttribute(pugi::xml_node node, const char* name, std::string_view value);
// The same for a name given as text.
bool gf_appendMetaInfo(pugi::xml_node node, std::string_view name, std::string_view value);

// Appends a new meta (under root, created when missing) with the entries author "VORN",
// meta.version, date (gf_dateText), copyright, sim (meta.sim). True when the first four were written.
bool gf_writeXmlMeta(pugi::xml_node parent, const XmlMeta& meta);

// The header of the program's current files: version of the program and the chosen simulator.
XmlMeta gf_currentXmlMeta();

// Reads and checks the header under root (or directly under the document). Empty (the file is
// refused) without meta, without a non-empty first copyright entry ("no copyright info in the
// file?" is logged when that entry is empty), or, unless simOptional, without any of the entries
// "sim", "P3D", "MSFS".
std::optional<XmlMeta> gf_readXmlMeta(const pugi::xml_node& document, bool simOptional = false);

} // namespace vrn
