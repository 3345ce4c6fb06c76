#include "liveries/scanned_liveries.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/error.h"
#include "core/files.h"
#include "core/log.h"
#include "core/scan_tasks.h"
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

namespace {

// What the header of the file says, taken on the scanning thread: the settings it reads are that
// thread's.
struct ScannedHeader {
    XmlMeta meta;
    std::string date;
};

ScannedHeader lf_scannedHeader() {
    return ScannedHeader{gf_currentXmlMeta(), gf_dateText()};
}

const LiveryData& lf_record(const LiveryData& livery) {
    return livery;
}
const LiveryData& lf_record(const LiveryData* livery) {
    return *livery;
}

std::string lf_textHead(const ScannedHeader& header) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n  <meta>\n";
    lf_appendInfo(text, "author", "VORN");
    lf_appendInfo(text, "version", header.meta.version);
    lf_appendInfo(text, "date", header.date);
    lf_appendInfo(text, "copyright", kXmlCopyright);
    lf_appendInfo(text, "sim", std::to_string(header.meta.sim));
    text += "  </meta>\n  <liveries>\n";
    return text;
}

constexpr std::string_view kTextTail = "  </liveries>\n</root>\n";

template <typename Records> void lf_appendRecords(std::string& text, const Records& records) {
    for (const auto& record : records) {
        const LiveryData& livery = lf_record(record);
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
}

constexpr std::size_t kBytesPerRecord = 128;

// Written straight into one text, in the layout of the program's other XML files: a file of ten
// thousand records needs no document tree.
std::string lf_scannedText(const ScannedHeader& header, const std::list<LiveryData>& records) {
    std::string text = lf_textHead(header);
    text.reserve(records.size() * kBytesPerRecord + 512);
    lf_appendRecords(text, records);
    text += kTextTail;
    return text;
}

// The same in parts made side by side: the records of a scan are a megabyte of text.
std::string lf_scannedText(const ScannedHeader& header, std::span<const LiveryData* const> records) {
    constexpr std::size_t kPartRecords = 2048;
    const auto partOf = [&](std::size_t part) {
        const std::size_t first = part * kPartRecords;
        return records.subspan(first, std::min(kPartRecords, records.size() - first));
    };
    const auto partText = [](std::span<const LiveryData* const> part) {
        std::string text;
        text.reserve(part.size() * kBytesPerRecord);
        lf_appendRecords(text, part);
        return text;
    };
    std::vector<std::future<std::string>> later;
    for (std::size_t part = 1; part * kPartRecords < records.size(); ++part) {
        try {
            later.push_back(std::async(std::launch::async, partText, partOf(part)));
        } catch (const std::system_error&) {
            // No thread to spare: the part is made here.
            std::promise<std::string> made;
            made.set_value(partText(partOf(part)));
            later.push_back(made.get_future());
        }
    }
    std::string text = lf_textHead(header);
    text.reserve(records.size() * kBytesPerRecord + 512);
    text += partText(partOf(0));
    for (std::future<std::string>& part : later)
        text += part.get();
    text += kTextTail;
    return text;
}

std::future<bool> lf_readyFuture(bool value) {
    std::promise<bool> done;
    done.set_value(value);
    return done.get_future();
}

// Runs write on a thread of its own; without a thread to spare, here. Shared, so that a thread
// that cannot start leaves it whole.
template <typename Write> std::future<bool> lf_startWrite(Write write) {
    const auto shared = std::make_shared<Write>(std::move(write));
    try {
        return std::async(std::launch::async, [shared] { return (*shared)(); });
    } catch (const std::system_error&) {
        return lf_readyFuture((*shared)());
    }
}

} // namespace

std::future<bool> gf_startWritingScannedLiveries(const std::list<LiveryData>& liveries,
                                                 const std::filesystem::path& path) {
    if (liveries.empty())
        return lf_readyFuture(true);
    std::future<bool> saved = lf_startWrite([path, text = lf_scannedText(lf_scannedHeader(), liveries)] {
        return gf_writeFileAtomically(path, text);
    });
    gf_log("{} liveries in {}", liveries.size(), gf_pathToUtf8(path));
    return saved;
}

std::future<bool> gf_startWritingScannedLiveries(std::list<LiveryData>&& records,
                                                 std::vector<const LiveryData*>&& order,
                                                 const std::filesystem::path& path) {
    const std::size_t count = order.size();
    if (count == 0)
        return lf_readyFuture(true);
    // The records move with the write (a list's nodes stay where they are, so the order's
    // pointers stay valid) and are freed on its thread once the result is given.
    struct Write {
        ScannedHeader header;
        std::list<LiveryData> records;
        std::vector<const LiveryData*> order;
        std::filesystem::path path;
        std::promise<bool> saved;
        void operator()() {
            try {
                saved.set_value(gf_writeFileAtomically(path, lf_scannedText(header, order)));
            } catch (...) {
                saved.set_exception(std::current_exception());
            }
            order.clear();
            records.clear();
        }
    };
    auto write = std::make_shared<Write>(
        Write{lf_scannedHeader(), std::move(records), std::move(order), path, std::promise<bool>()});
    std::future<bool> saved = write->saved.get_future();
    try {
        gf_startScanThread([write] { (*write)(); });
    } catch (const std::system_error&) {
        // No thread to spare: the file is written here.
        (*write)();
    }
    gf_log("{} liveries in {}", count, gf_pathToUtf8(path));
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

// The records of a run of elements, made on their own: each allocates and waits for memory.
// A failing element ends the run; the records before it stay, and the failure is kept.
struct RecordPart {
    std::list<LiveryData> records;
    std::exception_ptr failure;
    bool sorted = true; // in the file's order, checked while the records are still in the cache
};

RecordPart lf_readRecords(std::span<const pugi::xml_node> elements) {
    RecordPart part;
    try {
        for (const pugi::xml_node element : elements) {
            // All required attributes first: a failing element leaves no record behind.
            const RecordAttributes found = lf_recordAttributes(element);
            const char* airline = lf_required(found.airl, element, "airl");
            const char* model = lf_required(found.type, element, "type");
            const char* title = lf_required(found.title, element, "title");
            LiveryData& livery = part.records.emplace_back();
            livery.airl = airline;
            livery.type = model;
            livery.title = title;
            livery.atcid = found.atcid.value();
            livery.cargo = found.cargo.as_bool(false);
        }
    } catch (...) {
        part.failure = std::current_exception();
    }
    part.sorted = std::is_sorted(part.records.begin(), part.records.end(), lf_precedes);
    return part;
}

// The records of the elements in parts side by side, joined in the file's order up to the first
// failure, which is then passed on. True when the records are in the file's order.
bool lf_readRecordParts(const pugi::xml_node& list, std::list<LiveryData>& liveries) {
    std::vector<pugi::xml_node> elements;
    for (const pugi::xml_node element : list.children())
        if (element.type() == pugi::node_element)
            elements.push_back(element);
    constexpr std::size_t kPartRecords = 2048;
    constexpr std::size_t kMostParts = 4;
    const std::size_t parts = std::clamp<std::size_t>(elements.size() / kPartRecords, 1, kMostParts);
    const std::size_t size = (elements.size() + parts - 1) / parts;
    const std::span<const pugi::xml_node> all(elements);
    const auto partAt = [&](std::size_t first) {
        return lf_readRecords(all.subspan(first, std::min(size, all.size() - first)));
    };
    std::vector<std::future<RecordPart>> later;
    for (std::size_t first = size; first < all.size(); first += size) {
        try {
            later.push_back(std::async(std::launch::async, partAt, first));
        } catch (const std::system_error&) {
            // No thread to spare: the part is made here.
            std::promise<RecordPart> made;
            made.set_value(partAt(first));
            later.push_back(made.get_future());
        }
    }
    RecordPart part = partAt(0);
    bool sorted = true;
    for (std::size_t next = 0;; ++next) {
        sorted =
            sorted && part.sorted &&
            (liveries.empty() || part.records.empty() || !lf_precedes(part.records.front(), liveries.back()));
        liveries.splice(liveries.end(), part.records);
        if (part.failure)
            std::rethrow_exception(part.failure);
        if (next == later.size())
            return sorted;
        part = later[next].get();
    }
}

} // namespace

void gf_readScannedLiveriesDocument(const pugi::xml_document& document, std::list<LiveryData>& liveries,
                                    const std::filesystem::path& path) {
    liveries.clear();
    const std::string pathText = gf_pathToUtf8(path);
    // A missing or incomplete header only leaves the header reader's own log lines.
    (void)gf_readXmlMeta(document);
    bool sorted = true;
    if (const pugi::xml_node root = document.child("root")) {
        const pugi::xml_node list = root.child("liveries");
        if (!list)
            throw UserErrorException(ErrorCode::scannedLiveriesNoSection,
                                     fmt::format("{} does not contain a <liveries> section", pathText));
        sorted = lf_readRecordParts(list, liveries);
    }
    if (liveries.empty())
        throw UserErrorException(ErrorCode::scannedLiveriesEmpty, pathText + " does not contain liveries");
    // The writer keeps the order, so a file that was not edited by hand needs no sort.
    if (!sorted)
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
