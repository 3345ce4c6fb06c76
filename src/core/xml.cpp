/*
 * Saves XML documents and writes and checks the meta header that the program's files carry. Saving
 * first settles the declaration, then renders the document into memory and hands the finished text
 * to the atomic file writer. For the header, gf_currentXmlMeta supplies the values,
 * gf_writeXmlMeta turns them into info entries, and gf_readXmlMeta reads such entries back and
 * decides whether the file is accepted. The attribute helpers report failure through pugixml's
 * null handles, which test as false.
 */
#include "core/xml.h"

#include <string>
#include <utility>

#include "core/log.h"
#include "core/program_state.h"
#include "core/textfile.h"
#include "core/timeutil.h"
#include "core/version.h"

namespace vrn {
namespace {

// Collects pugixml's output, which arrives in pieces, into one string.
class StringWriter : public pugi::xml_writer {
public:
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
    std::string text;
};

pugi::xml_node lf_declaration(pugi::xml_document& document) {
    for (pugi::xml_node node : document.children()) {
        if (node.type() == pugi::node_declaration) {
            return node;
        }
    }
    // A declaration is only valid at the very start of a document, hence prepended rather than
    // appended.
    return document.prepend_child(pugi::node_declaration);
}

} // namespace

bool gf_saveXml(pugi::xml_document& document, const std::filesystem::path& path) {
    pugi::xml_node declaration = lf_declaration(document);
    if (!declaration) {
        return false;
    }
    // version must come first in a declaration, so a missing one is put in front.
    pugi::xml_attribute version = declaration.attribute("version");
    if (!version) {
        version = declaration.prepend_attribute("version");
    }
    version.set_value("1.0");
    // Runs after version is in place, so an encoding that has to be appended lands behind it.
    gf_setOrAppendAttribute(declaration, "encoding", "UTF-8");

    StringWriter writer;
    document.save(writer, "  ", pugi::format_indent, pugi::encoding_utf8);
    return gf_writeFileAtomically(path, writer.text);
}

std::string gf_attributeString(const pugi::xml_node& node, const char* name) {
    const pugi::xml_attribute attribute = node.attribute(name);
    // A missing attribute and one with an empty value give the same result; callers that must tell
    // them apart need the node itself.
    return attribute ? std::string(attribute.value()) : std::string();
}

bool gf_setOrAppendAttribute(pugi::xml_node node, const char* name, std::string_view value) {
    pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute) {
        attribute = node.append_attribute(name);
        if (!attribute) {
            return false;
        }
    }
    attribute.set_value(value.data(), value.size());
    return true;
}

bool gf_appendAttribute(pugi::xml_node node, const char* name, std::string_view value) {
    pugi::xml_attribute attribute = node.append_attribute(name);
    if (!attribute) {
        return false;
    }
    attribute.set_value(value.data(), value.size());
    return true;
}

bool gf_appendMetaInfo(pugi::xml_node node, std::string_view name, std::string_view value) {
    // pugixml wants a terminated name, which a string_view does not promise. The temporary copy
    // lives until the call returns.
    return gf_appendAttribute(node, std::string(name).c_str(), value);
}

bool gf_writeXmlMeta(pugi::xml_node parent, const XmlMeta& meta) {
    pugi::xml_node root = parent.child("root");
    if (!root) {
        root = parent.append_child("root");
    }
    // A root that could not be created yields a null node here, so both failures end in the one
    // test below.
    pugi::xml_node metaNode = root ? root.append_child("meta") : pugi::xml_node();
    if (!metaNode) {
        return false;
    }
    const auto appendInfo = [&](std::string_view name, std::string_view value) {
        pugi::xml_node info = metaNode.append_child("info");
        return info && gf_appendMetaInfo(info, "name", name) && gf_appendAttribute(info, "value", value);
    };
    bool complete = appendInfo("author", "VORN");
    // The call stands left of the && so that later entries are still written after an earlier one
    // failed; the other order would skip them.
    complete = appendInfo("version", meta.version) && complete;
    complete = appendInfo("date", gf_dateText()) && complete;
    complete = appendInfo("copyright", kXmlCopyright) && complete;
    pugi::xml_node sim = metaNode.append_child("info");
    // The result of this entry does not enter complete, so a failure here goes unreported.
    if (sim && gf_appendMetaInfo(sim, "name", "sim")) {
        sim.append_attribute("value").set_value(meta.sim);
    }
    return complete;
}

XmlMeta gf_currentXmlMeta() {
    XmlMeta meta;
    // The date stays empty here; gf_writeXmlMeta takes the current one itself.
    meta.author = "VORN";
    meta.version = g_programVersion.toString();
    meta.sim = simNumber.load();
    return meta;
}

std::optional<XmlMeta> gf_readXmlMeta(const pugi::xml_node& document, bool simOptional) {
    pugi::xml_node base = document.child("root");
    if (!base) {
        // Without a root element the meta is looked up directly under the given node.
        base = document;
    }
    const pugi::xml_node metaNode = base.child("meta");
    if (!metaNode) {
        return std::nullopt;
    }
    XmlMeta meta;
    bool copyright = false, author = false, date = false, version = false, p3d = false, msfs = false,
         sim = false;
    // Each known name counts only at its first occurrence.
    const auto first = [](bool& seen) { return !std::exchange(seen, true); };
    for (const pugi::xml_node info : metaNode.children("info")) {
        const std::string name = gf_attributeString(info, "name");
        if (name.empty()) {
            continue;
        }
        if (name == "copyright") {
            if (!first(copyright)) {
                continue;
            }
            if (gf_attributeString(info, "value").empty()) {
                gf_logWarning("no copyright info in the file?");
                return std::nullopt;
            }
        } else if (name == "author") {
            if (first(author)) {
                meta.author = gf_attributeString(info, "value");
            }
        } else if (name == "date") {
            if (first(date)) {
                meta.date = gf_attributeString(info, "value");
            }
        } else if (name == "version") {
            if (first(version)) {
                meta.version = gf_attributeString(info, "value");
            }
        } else if (name == "P3D") {
            // The mark records that the entry exists, even with an empty value, and that is enough
            // for the simulator test at the end.
            if (first(p3d)) {
                meta.p3d = gf_attributeString(info, "value");
            }
        } else if (name == "MSFS") {
            if (first(msfs)) {
                meta.msfs = gf_attributeString(info, "value");
            }
        } else if (name == "sim") {
            if (first(sim)) {
                // An entry without a readable number gives 0, while a header without the entry
                // keeps -1.
                meta.sim = info.attribute("value").as_int(0);
            }
        }
    }
    if (!copyright || (!simOptional && !p3d && !msfs && !sim)) {
        return std::nullopt;
    }
    return meta;
}

} // namespace vrn
