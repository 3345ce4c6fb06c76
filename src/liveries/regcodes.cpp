/*
 * Fills the registration maps of the livery index from the scanned liveries, the encrypted AI file
 * and the user's text files, and collects the titles that are listed without a registration. The
 * AI file is decrypted, parsed and cut into parts that several walkers read at once; the
 * processing then merges the parts in file order, and the user's folder after them. Each entry
 * title is exchanged for the equal installed title before it enters a map, because the maps hold
 * views of the index's own strings. Within the merge a later entry replaces an earlier one, so the
 * order of the sources decides a clash.
 */
#include "liveries/regcodes.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <future>
#include <memory>
#include <span>
#include <stdexcept>
#include <unordered_set>

#include <pugixml.hpp>

#include "core/config.h"
#include "core/files.h"
#include "core/log.h"
#include "core/textfile.h"
#include "core/window_state.h"
#include "core/xml.h"
#include "liveries/livery_index.h"
#include "refdata/decrypt.h"

namespace vrn {

namespace fs = std::filesystem;

// Filled and cleared together with g_dontUseSet, and neither has a lock. A title read twice stands
// twice in this list but once in the set.
std::vector<std::string> dontUseTitles;

namespace {

// The same titles as dontUseTitles, for the scan's lookups.
std::unordered_set<std::string, StringHash, std::equal_to<>> g_dontUseSet;

std::string_view lf_liveries(std::size_t count) {
    return count == 1 ? "livery" : "liveries";
}

// Both limits are themselves allowed lengths.
bool lf_validRegLength(const std::string& reg) {
    return reg.size() >= minRegcodeLength && reg.size() <= maxRegcodeLength;
}

// A line with n semicolons gives n + 1 fields, empty ones included: "T;;#" gives "T", "" and "#",
// and an empty line gives one empty field. The fields are views of the line, so they must not
// outlive it.
std::vector<std::string_view> lf_splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = line.find(';', start);
        fields.push_back(
            line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return fields;
        start = end + 1;
    }
}

bool lf_isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Appends the registrations of a "reg" attribute to `regs` as views of it: trimmed comma pieces,
// sorted by bytes, without duplicates or empty pieces ("A,,B" names two aircraft).
void lf_appendRegs(std::string_view text, std::vector<std::string_view>& regs) {
    if (text.empty())
        return;
    // Where this call's pieces begin. An index is kept because push_back may move the vector's
    // storage and leave an iterator taken now invalid; begin is therefore made from it only after
    // the loop.
    const auto first = static_cast<std::ptrdiff_t>(regs.size());
    for (std::size_t pos = 0;;) {
        const std::size_t comma = text.find(',', pos);
        std::string_view piece = text.substr(pos, comma == std::string_view::npos ? comma : comma - pos);
        while (!piece.empty() && lf_isBlank(piece.front()))
            piece.remove_prefix(1);
        while (!piece.empty() && lf_isBlank(piece.back()))
            piece.remove_suffix(1);
        if (!piece.empty())
            regs.push_back(piece);
        if (comma == std::string_view::npos)
            break;
        pos = comma + 1;
    }
    const auto begin = regs.begin() + first;
    // Just the new pieces are sorted and stripped of duplicates, so ranges that earlier entries
    // hold in the same vector stay as they are. For " B,A,,B" the loop appends B, A and B, and A
    // and B remain. The sort must come first, as std::unique removes only neighbours.
    if (!std::is_sorted(begin, regs.end()))
        std::sort(begin, regs.end());
    regs.erase(std::unique(begin, regs.end()), regs.end());
}

// The attributes of one livery element, each the first of its name, found in one walk over them.
struct AigAttributes {
    pugi::xml_attribute title;
    pugi::xml_attribute reg;
    pugi::xml_attribute special;
};

AigAttributes lf_aigAttributes(const pugi::xml_node& livery) {
    AigAttributes found;
    for (const pugi::xml_attribute attribute : livery.attributes()) {
        const std::string_view name = attribute.name();
        pugi::xml_attribute* slot = name == "title"     ? &found.title
                                    : name == "reg"     ? &found.reg
                                    : name == "special" ? &found.special
                                                        : nullptr;
        // An attribute handle is false until it is set, so a second attribute of the same name
        // does not replace the first.
        if (slot && !*slot)
            *slot = attribute;
    }
    return found;
}

// Walks livery elements and hands every accepted one to onEntry(title, reg, special), `reg`
// being the raw attribute, and every title that repeated its predecessor to onDuplicate(title);
// the views live as long as the document. `previous` is the last title before the elements and
// becomes the last title among them. Returns the number of accepted entries.
template <typename Liveries, typename OnEntry, typename OnDuplicate>
std::size_t lf_walkAigList(const Liveries& liveries, std::string_view& previous, OnEntry&& onEntry,
                           OnDuplicate&& onDuplicate) {
    std::size_t accepted = 0;
    for (const pugi::xml_node livery : liveries) {
        const AigAttributes found = lf_aigAttributes(livery);
        // A missing attribute gives an empty string, so an element without a title and one with an
        // empty title are both passed over, and neither changes `previous`.
        const std::string_view title = found.title.value();
        if (title.empty())
            continue;
        // The comparison is with the last accepted title only: A, A, B gives two entries and one
        // duplicate, whereas A, B, A gives three entries. The first of a run is kept, and the
        // registrations of its repeats are not read.
        if (title == previous) {
            onDuplicate(title);
            continue;
        }
        previous = title;
        onEntry(title, std::string_view(found.reg.value()), found.special.as_bool(false));
        ++accepted;
    }
    return accepted;
}

pugi::xml_node lf_aigList(const pugi::xml_document& document) {
    return document.child("root").child("AIG-regcodes");
}

void lf_logDuplicateTitle(std::string_view title) {
    gf_logWarning("Duplicate title '{}' (same as previous)", title);
}

void lf_logAigCount(std::size_t count) {
    gf_log("{} {} read from {}", count, lf_liveries(count), aigRegcodesXmlName);
}

// The walk of a loaded AI registration-code file with its log lines; `listed` entries were in
// the caller's list before. False when the header was refused, <AIG-regcodes> is missing or a
// title repeated its predecessor.
template <typename OnEntry>
bool lf_walkAigRegcodes(const pugi::xml_document& document, std::size_t listed, OnEntry&& onEntry) {
    if (!gf_readXmlMeta(document))
        return false;
    const pugi::xml_node list = lf_aigList(document);
    if (!list) {
        gf_logWarning("No <AIG-regcodes> node found in XML.");
        return false;
    }
    // A repeated title makes the result false but does not stop the walk, so the caller has the
    // accepted entries even when false is returned.
    bool ok = true;
    std::string_view previous;
    listed += lf_walkAigList(list.children("livery"), previous, onEntry, [&](std::string_view title) {
        lf_logDuplicateTitle(title);
        ok = false;
    });
    lf_logAigCount(listed);
    return ok;
}

// An entry without registrations is what marks a title as not to be used; entries with
// registrations are passed over here. `added` counts entries, so a title that is already known
// counts again.
void lf_addDontUseTitles(const RegcodeEntries& entries, std::size_t& added) {
    for (const RegcodeEntry& entry : entries) {
        if (!entry.regs.empty())
            continue;
        dontUseTitles.push_back(entry.title);
        g_dontUseSet.insert(entry.title);
        ++added;
    }
}

} // namespace

fs::path gf_regcodeFolder() {
    return inputFolder / "my_regcodes";
}
fs::path gf_aigRegcodesEncPath() {
    return inputFolder / std::string(aigRegcodesEncName);
}
fs::path gf_aigRegcodesXmlPath() {
    return inputFolder / std::string(aigRegcodesXmlName);
}
fs::path gf_offlineRegcodesPath() {
    return outputFolder / "info" / "OfflineRegcodes.txt";
}
fs::path gf_inlineRegcodesPath() {
    return outputFolder / "errors" / "InlineRegcodes.txt";
}

// The number of fields decides what a line means. "T" alone is an entry without registrations,
// "T;R1,R2" gives registrations to a title, and "T;R1,R2;#" makes that entry special as well. A
// bad line or registration is logged and turns the result false, while the other lines are still
// read; entries are appended to those already in the list.
bool gf_parseRegcodeLines(const std::vector<std::string>& lines, const fs::path& file,
                          RegcodeEntries& entries) {
    const std::string fileText = gf_pathToUtf8(file);
    bool ok = true;
    for (const std::string& line : lines) {
        if (line.empty())
            continue;
        const std::vector<std::string_view> fields = lf_splitFields(line);
        if (fields.size() == 1) {
            entries.push_back(RegcodeEntry{line, {}, false});
            continue;
        }
        if (fields.size() > 3) {
            gf_logWarning("{}: wrong format '{}'", fileText, line);
            ok = false;
            continue;
        }
        std::vector<std::string> regs =
            fields[1].empty() ? std::vector<std::string>{} : gf_splitCommaSorted(fields[1]);
        // "T;" has two fields but names no registration. It is skipped, so that it is not taken
        // for the one-field form, which would make T a title not to be used.
        if (regs.empty())
            continue;
        // A single registration makes the entry special whatever the third field holds. In the
        // merge, such an entry puts its registration into uniqueRegs too.
        if (regs.size() == 1) {
            if (!lf_validRegLength(regs.front())) {
                gf_logWarning("wrong regcode length '{}' in {}", regs.front(), fileText);
                ok = false;
                continue;
            }
            entries.push_back(RegcodeEntry{std::string(fields[0]), std::move(regs), true});
            continue;
        }
        // With several registrations the third field must be exactly "#"; another text there
        // leaves the entry an ordinary one.
        const bool special = fields.size() == 3 && fields[2] == "#";
        std::vector<std::string> valid;
        valid.reserve(regs.size());
        // Lengths are checked one by one, so a registration of a wrong length drops out alone and
        // the entry keeps the others.
        for (std::string& reg : regs) {
            if (lf_validRegLength(reg)) {
                valid.push_back(std::move(reg));
            } else {
                gf_logWarning("wrong regcode length '{}' in {}", reg, fileText);
                ok = false;
            }
        }
        if (valid.empty()) {
            // Each registration has been reported above and `ok` is already false. The entry is
            // not added, because without registrations it would read as a title not to be used.
            gf_logWarning("{} ; regs empty?", fileText);
            continue;
        }
        entries.push_back(RegcodeEntry{std::string(fields[0]), std::move(valid), special});
    }
    return ok;
}

// The order in which a directory is walked is unspecified, so when two files name the same
// registration for different installed titles, which of them wins the merge is not fixed by their
// names. An exception ends the reading, but the entries gathered until then remain in the list.
bool gf_readRegcodeFiles(const fs::path& folder, RegcodeEntries& entries) {
    bool ok = true;
    try {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            if (!entry.is_regular_file() || !gf_equalsUpper(".TXT", entry.path().extension().string()))
                continue;
            gf_log("Processing regcodes file '{}'", gf_pathToUtf8(entry.path()));
            // Users save these files from any editor: UTF-16 and ANSI files become UTF-8 like the titles.
            LineList lines;
            lines.reserve(1024);
            if (!gf_readTextFileLines(gf_detectCharset(entry.path()), entry.path(), lines))
                continue;
            if (!gf_parseRegcodeLines(lines, entry.path(), entries))
                ok = false;
        }
        gf_log("{} {}", entries.size(), lf_liveries(entries.size()));
    } catch (const std::exception& e) {
        gf_logWarning("Error reading regcode files in {}, what: {}", gf_pathToUtf8(folder), e.what());
        ok = false;
    }
    return ok;
}

bool gf_readAigRegcodesXml(RegcodeEntries& entries, const fs::path& path) {
    pugi::xml_document document;
    if (!document.load_file(path.c_str())) {
        gf_logWarning("Failed to load {}", gf_pathToUtf8(path));
        if (fs::exists(path))
            fs::remove(path);
        return false;
    }
    // One buffer for the whole walk: clearing it keeps its capacity, so most entries need no new
    // memory for the pieces.
    std::vector<std::string_view> regs;
    return lf_walkAigRegcodes(
        document, entries.size(), [&](std::string_view title, std::string_view reg, bool special) {
            regs.clear();
            lf_appendRegs(reg, regs);
            // The title and the registrations are copied into strings because their views point
            // into `document`, which ends with this function.
            entries.push_back(RegcodeEntry{std::string(title),
                                           std::vector<std::string>(regs.begin(), regs.end()), special});
        });
}

bool gf_isDontUseTitle(std::string_view title) {
    // The transparent hash and comparison let the set be searched with a view, without making a
    // string for each lookup.
    return g_dontUseSet.find(title) != g_dontUseSet.end();
}

void gf_readAigDontUseTitles(const fs::path& path) {
    RegcodeEntries entries;
    // The result is ignored on purpose of the count alone: entries accepted before or beside an
    // error still give their titles.
    gf_readAigRegcodesXml(entries, path);
    std::size_t added = 0;
    lf_addDontUseTitles(entries, added);
    gf_log("{} don't use title{} read", added, gf_plural(static_cast<std::uint64_t>(added)));
}

void gf_readFolderDontUseTitles(const fs::path& folder) {
    RegcodeEntries entries;
    gf_readRegcodeFiles(folder, entries);
    std::size_t added = 0;
    lf_addDontUseTitles(entries, added);
    gf_log("{} don't use title{} read from files in {}", added, gf_plural(static_cast<std::uint64_t>(added)),
           gf_pathToUtf8(folder));
}

void gf_clearDontUseTitles() {
    dontUseTitles.clear();
    g_dontUseSet.clear();
}

namespace {

// One line of a report is one record, so a text that holds a line break itself is left out and
// logged rather than split in two. The whole content is put together first and handed over in one
// write.
template <typename Lines> bool lf_writeReportLines(const Lines& lines, const fs::path& path) {
    std::string bytes;
    for (const std::string& line : lines) {
        if (line.find_first_of("\r\n") != std::string::npos) {
            gf_logWarning("{}: line with a line break left out: '{}'", gf_pathToUtf8(path), line);
            continue;
        }
        bytes += line;
        bytes += '\n';
    }
    return gf_writeFileAtomically(path, bytes);
}

} // namespace

bool gf_writeReportLines(const std::list<std::string>& lines, const fs::path& path) {
    return lf_writeReportLines(lines, path);
}

bool gf_writeReportLines(const std::vector<std::string>& lines, const fs::path& path) {
    return lf_writeReportLines(lines, path);
}

// The first livery to bring a registration keeps it, unlike the merge of the files, where the last
// one does. If A and then B carry the same registration, it stays with A and B's claim goes into
// the clash report.
void gf_addInlineRegcodes(LiveryTables& tables, const std::list<LiveryData>& scanned) {
    std::list<std::string> clashes;
    for (const LiveryData& livery : scanned) {
        if (livery.atcid.empty())
            continue;
        // The map must hold a view of the index's own string; a view of livery.title would dangle
        // once the scanned list is gone.
        const std::string_view title = tables.findInstalledTitle(livery.title);
        if (title.empty()) {
            clashes.push_back(fmt::format("==> [{}] {} '{}' not available, system error, should not happen?",
                                          fmt::format("{:3} {:4}", livery.airl, livery.type), livery.atcid,
                                          livery.title));
            continue;
        }
        const auto [it, inserted] = tables.regcodeTitles.try_emplace(livery.atcid, title);
        // The same registration met again for the same title is no clash and is not reported.
        if (!inserted && it->second != title)
            clashes.push_back(
                fmt::format("{} '{}' => already in use by '{}'", livery.atcid, title, it->second));
    }
    if (clashes.empty())
        return;
    const fs::path path = gf_inlineRegcodesPath();
    // These file-system calls throw on failure and nothing catches that here, so the error goes to
    // the caller. The registrations are already in the map by then.
    if (!fs::exists(path.parent_path()))
        fs::create_directories(path.parent_path());
    gf_writeReportLines(clashes, path);
    gf_log("{} in-line regcode clashes, see '{}'", clashes.size(), gf_pathToUtf8(path));
}

namespace {

// `added` and `replaced` count registrations, but `specials` counts entries: one special entry
// with three new registrations gives 3, 0 and 1.
struct MergeCounts {
    int added = 0;
    int replaced = 0;
    int specials = 0;
};

// One entry into the registration maps, its title the installed one (found before); an entry
// whose title is not installed changes nothing.
template <typename Regs>
void lf_mergeInstalled(LiveryTables& tables, std::string_view title, const Regs& regs, bool special,
                       MergeCounts& counts, std::vector<std::string>& report) {
    if (title.empty())
        return;
    // The last entry wins: a registration that belongs to another title is pointed to this one,
    // and the report names both. One that already has this title changes no count, though its
    // special mark is still applied below.
    for (const auto& reg : regs) {
        const auto [it, inserted] = tables.regcodeTitles.try_emplace(reg, title);
        if (inserted) {
            ++counts.added;
        } else if (it->second != title) {
            report.push_back(
                fmt::format("   regcode {} for '{}', instead of the same for '{}'", reg, title, it->second));
            it->second = title;
            ++counts.replaced;
        }
        if (special) {
            // The number of registrations in this entry decides: a special entry with one puts it
            // into both sets, and one with two puts both into specialRegs only.
            if (regs.size() == 1)
                tables.uniqueRegs.emplace(reg);
            tables.specialRegs.emplace(reg);
        }
    }
    if (special) {
        tables.addSpecialTitle(title);
        ++counts.specials;
    }
}

template <typename Regs>
void lf_mergeEntry(LiveryTables& tables, std::string_view entryTitle, const Regs& regs, bool special,
                   MergeCounts& counts, std::vector<std::string>& report) {
    // An entry whose title is not installed arrives in the merge as an empty view, which is the
    // sign to leave everything unchanged.
    lf_mergeInstalled(tables, tables.findInstalledTitle(entryTitle), regs, special, counts, report);
}

// The count of new registrations is reported even when it is zero; the other two parts appear only
// when there is something to tell.
void lf_addMergeSummary(const MergeCounts& counts, std::vector<std::string>& report) {
    std::string summary = fmt::format("{} new regcode{} added", counts.added, gf_plural(counts.added));
    if (counts.replaced != 0)
        summary += fmt::format(", {} regcode{} replaced", counts.replaced, gf_plural(counts.replaced));
    if (counts.specials != 0)
        summary +=
            fmt::format(", {} regcode{} defined as special", counts.specials, gf_plural(counts.specials));
    report.push_back(std::move(summary));
}

} // namespace

void gf_mergeRegcodes(LiveryTables& tables, RegcodeEntries&& entries, std::vector<std::string>& report) {
    std::size_t regCount = 0;
    // The sum is an upper limit for what this merge can add, since registrations already present
    // and those of titles that are not installed take no new place. Reserving it once avoids
    // growing the map step by step.
    for (const RegcodeEntry& entry : entries)
        regCount += entry.regs.size();
    tables.regcodeTitles.reserve(tables.regcodeTitles.size() + regCount);
    MergeCounts counts;
    for (const RegcodeEntry& entry : entries)
        lf_mergeEntry(tables, entry.title, entry.regs, entry.special, counts, report);
    entries.clear();
    lf_addMergeSummary(counts, report);
}

namespace {

// The AI file decrypted into memory: its plain text is parsed in place and never reaches the
// disk. The reason of a failed decryption goes to `error`, for the log of the processing.
bool lf_decryptAigRegcodes(std::string& plain, std::string& error) {
    const fs::path encPath = gf_aigRegcodesEncPath();
    try {
        std::ifstream in(encPath, std::ios::binary);
        if (!in)
            throw std::runtime_error("Could not open input file: " + encPath.string());
        gf_decryptStreamInto(in, encPath, plain, gf_config().dataKeyHex);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        // The stream may have been partly decrypted before it failed; the part is dropped, and the
        // false result keeps it from being parsed.
        plain.clear();
        return false;
    }
}

// The installed title of each entry (empty when not installed), in batches: the slots of a
// batch's titles are fetched together.
std::vector<std::string_view> lf_installedTitles(const TitleViewSet& titles,
                                                 std::span<const AigEntry> entries) {
    // Every slot starts as an empty view, the sign for not installed, and keeps the index of its
    // entry, so callers can read both lists side by side.
    std::vector<std::string_view> installed(entries.size());
    constexpr std::size_t batchSize = 16;
    // Forty entries are handled as batches of 16, 16 and 8. The first inner loop only asks for the
    // memory and the second does the lookups, by which time the early slots may have arrived.
    for (std::size_t start = 0; start < entries.size(); start += batchSize) {
        const std::size_t end = std::min(entries.size(), start + batchSize);
        for (std::size_t i = start; i < end; ++i)
            titles.prefetch(entries[i].title);
        for (std::size_t i = start; i < end; ++i)
            if (const auto it = titles.find(entries[i].title); it != titles.end())
                installed[i] = *it;
    }
    return installed;
}

// A document is safe to read from several threads, and each element waits for memory.
AigPart lf_walkAigPart(std::span<const pugi::xml_node> liveries,
                       const InstalledTitlesReady& installedTitles) {
    AigPart part;
    // Counts all elements, also those without a title or with a repeated one, because the
    // processing estimates the registrations of the whole file from this number.
    part.elements = liveries.size();
    part.entries.reserve(liveries.size());
    part.regs.reserve(liveries.size());
    lf_walkAigList(
        liveries, part.last,
        [&](std::string_view title, std::string_view reg, bool special) {
            // The entry notes a position and a count in the shared list, not a pointer, since the
            // list may move as it grows. If 10 registrations are there and this element brings 2,
            // the entry holds 10 and 2.
            const std::size_t first = part.regs.size();
            lf_appendRegs(reg, part.regs);
            part.entries.push_back(AigEntry{title, first, part.regs.size() - first, special});
        },
        [&](std::string_view title) { part.duplicateTitles.push_back(title); });
    // Without a future for the titles, `installed` stays empty. The merge sees that its size
    // differs from that of the entries and looks the titles up itself.
    if (!installedTitles.valid())
        return part;
    try {
        // Bounded: the build gives the titles a few steps after starting the file, or breaks
        // its promise on the way out.
        part.installed = lf_installedTitles(*installedTitles.get(), part.entries);
    } catch (const std::future_error&) {
        // A broken promise means that the titles will not come. The list is left empty, which
        // sends the merge down the same path as when no future was given.
        part.installed.clear();
    }
    return part;
}

constexpr std::size_t kPartLiveries = 2048;
constexpr std::size_t kMostWalkers = 4;

// One walker's parts: every walkers-th from its first, each given as soon as it is made.
void lf_walkAigParts(PreparedAigRegcodes& prepared, std::size_t first, std::size_t walkers,
                     const InstalledTitlesReady& installedTitles) {
    // With four walkers, the second one takes parts 1, 5, 9 and so on. No two walkers share a
    // part, so each promise is set once and the vector of promises needs no lock as long as it is
    // not resized.
    const std::span<const pugi::xml_node> all(prepared.liveries);
    for (std::size_t part = first; part < prepared.walked.size(); part += walkers) {
        const std::size_t start = part * kPartLiveries;
        try {
            prepared.walked[part].set_value(lf_walkAigPart(
                all.subspan(start, std::min(kPartLiveries, all.size() - start)), installedTitles));
        } catch (...) {
            // The exception travels with the part and is thrown again where the processing takes
            // it, so the reader does not wait for a part that failed, and the walker goes on with
            // its next one.
            prepared.walked[part].set_exception(std::current_exception());
        }
    }
}

// Decrypts and parses the AI file, then starts the walkers of its parts (their titles are looked
// up once the index has them; a build that ended before giving them leaves the titles to be
// looked up by the processing).
std::unique_ptr<PreparedAigRegcodes> lf_prepareAigRegcodes(const InstalledTitlesReady& installedTitles) {
    auto prepared = std::make_unique<PreparedAigRegcodes>();
    prepared->decrypted = lf_decryptAigRegcodes(prepared->plain, prepared->decryptError);
    // Parsing in place leaves the document's strings inside prepared->plain, so the views of
    // titles and registrations in the parts point there too. The prepared object must therefore
    // live, with that buffer unchanged, until its parts are merged.
    if (prepared->decrypted)
        prepared->loaded = static_cast<bool>(
            prepared->document.load_buffer_inplace(prepared->plain.data(), prepared->plain.size()));
    const pugi::xml_node list = prepared->loaded ? lf_aigList(prepared->document) : pugi::xml_node();
    prepared->listFound = static_cast<bool>(list);
    if (!list)
        return prepared;
    // The elements are linked siblings, reachable only one after another. Their handles are
    // gathered into a vector so that a walker can start at any part.
    for (const pugi::xml_node livery : list.children("livery"))
        prepared->liveries.push_back(livery);
    prepared->elements = prepared->liveries.size();
    // Rounded up so that the rest gets a part of its own: 5000 elements give 7047 / 2048 = 3
    // parts, of 2048, 2048 and 904. Exactly 2048 give one part, and none give no part and no
    // walker.
    const std::size_t parts = (prepared->liveries.size() + kPartLiveries - 1) / kPartLiveries;
    // All promises and their futures must exist before the first walker starts, because the
    // walkers use the vector while this function is still running.
    prepared->walked.resize(parts);
    for (std::promise<AigPart>& walked : prepared->walked)
        prepared->parts.push_back(walked.get_future());
    const std::size_t walkers = std::min(parts, kMostWalkers);
    for (std::size_t first = 0; first < walkers; ++first) {
        try {
            // The walkers get a reference to the object itself. It lies on the heap, so its
            // address stays the same when the unique_ptr is returned and handed on while they are
            // still at work.
            prepared->walkers.push_back(std::async(std::launch::async, lf_walkAigParts, std::ref(*prepared),
                                                   first, walkers, installedTitles));
        } catch (const std::system_error&) {
            // No thread to spare: this walker's parts are made here.
            lf_walkAigParts(*prepared, first, walkers, installedTitles);
        }
    }
    return prepared;
}

// One part merged in the file's order; `previous` is the title before it, and becomes its last.
// The duplicate titles go to `duplicates`, for the log once the walk is whole.
void lf_mergeAigPart(LiveryTables& tables, const AigPart& part, std::string_view& previous,
                     std::vector<std::string_view>& duplicates, std::size_t& accepted, MergeCounts& counts,
                     std::vector<std::string>& report) {
    // Each part was walked without knowledge of the one before it, so a title repeated across the
    // border shows up only here. If one part ends with X and the next begins with X, the first
    // entry of the next is skipped and noted as a duplicate, as a single walk would have done.
    const std::size_t skip = !part.entries.empty() && part.entries.front().title == previous ? 1 : 0;
    if (skip == 1)
        duplicates.push_back(previous);
    duplicates.insert(duplicates.end(), part.duplicateTitles.begin(), part.duplicateTitles.end());
    // A part in which no element has a title has an empty `last`; the title before it then stays
    // the predecessor for the part that follows.
    if (!part.last.empty())
        previous = part.last;
    const std::span<const AigEntry> entries = std::span<const AigEntry>(part.entries).subspan(skip);
    accepted += entries.size();
    std::vector<std::string_view> lookedUp;
    // The lookup covers all entries, the skipped one included, so that the titles and the entries
    // can both be cut by the same `skip` and still match index for index.
    if (part.installed.size() != part.entries.size())
        lookedUp = lf_installedTitles(tables.installedTitles, part.entries);
    const std::span<const std::string_view> installed =
        std::span<const std::string_view>(lookedUp.empty() ? part.installed : lookedUp).subspan(skip);
    const std::span<const std::string_view> allRegs(part.regs);
    // In batches, in the order of the file: the slots of a batch's registrations are fetched
    // together, instead of waiting for memory one by one.
    constexpr std::size_t batchSize = 16;
    // The entries are merged strictly one after another, since a later one replaces the title of
    // an earlier one; only the fetching runs ahead.
    for (std::size_t start = 0; start < entries.size(); start += batchSize) {
        const std::size_t count = std::min(batchSize, entries.size() - start);
        for (std::size_t i = 0; i < count; ++i)
            for (const std::string_view reg :
                 allRegs.subspan(entries[start + i].firstReg, entries[start + i].regCount))
                tables.regcodeTitles.prefetch(reg);
        for (std::size_t i = 0; i < count; ++i) {
            const AigEntry& entry = entries[start + i];
            lf_mergeInstalled(tables, installed[start + i], allRegs.subspan(entry.firstReg, entry.regCount),
                              entry.special, counts, report);
        }
    }
}

void lf_processAigRegcodeFile(LiveryTables& tables, PreparedAigRegcodes& prepared,
                              std::vector<std::string>& report) {
    const std::string pathText = gf_pathToUtf8(gf_aigRegcodesXmlPath());
    report.push_back(fmt::format("Processing file {}", pathText));
    // Remembers the place just below the heading. Whether the walk met duplicates is known only at
    // the end, and the error line is then inserted here, above the lines about replaced
    // registrations.
    const std::size_t errorsAt = report.size();
    bool accepted = false;
    if (!prepared.loaded) {
        gf_logWarning("Failed to load {}", pathText);
    } else if (gf_readXmlMeta(prepared.document)) {
        accepted = prepared.listFound;
        if (!prepared.listFound)
            gf_logWarning("No <AIG-regcodes> node found in XML.");
    }
    MergeCounts counts;
    std::vector<std::string_view> duplicates;
    std::size_t entries = 0;
    if (accepted) {
        std::string_view previous;
        for (std::size_t i = 0; i < prepared.parts.size(); ++i) {
            // Local work of a bounded size: a part is given once walked.
            const AigPart part = prepared.parts[i].get();
            // The first part stands for the whole file: with 3072 registrations in its 2048
            // elements and 5000 elements in all, 3072 * 5000 / 2048 = 7500 are expected, and the
            // quarter more makes 9375. The number is only a reservation, so a poor estimate costs
            // memory or time but not entries.
            if (i == 0) {
                // As many registrations per element as the first part has, and a quarter more.
                const std::size_t expected =
                    part.regs.size() * prepared.elements / std::max<std::size_t>(part.elements, 1);
                tables.regcodeTitles.reserve(tables.regcodeTitles.size() + expected + expected / 4);
            }
            // The parts may be finished in any order, but they are taken by index, which gives the
            // order of the file.
            lf_mergeAigPart(tables, part, previous, duplicates, entries, counts, report);
        }
        // The walk's log lines, as the walk gives them: the merge logs nothing.
        for (const std::string_view title : duplicates)
            lf_logDuplicateTitle(title);
        // The count leaves out duplicates, also those found at the borders of parts, but includes
        // entries whose title is not installed.
        lf_logAigCount(entries);
    }
    // Duplicates alone are reported as errors too, although the entries accepted beside them have
    // been merged.
    if (!accepted || !duplicates.empty())
        report.insert(
            report.begin() + static_cast<std::ptrdiff_t>(errorsAt),
            fmt::format("There were errors processing the AIG-regcode file '{}', see Log.txt", pathText));
    lf_addMergeSummary(counts, report);
}

void lf_processRegcodeFolder(LiveryTables& tables, std::vector<std::string>& report) {
    const fs::path folder = gf_regcodeFolder();
    if (gf_countFiles(folder) == 0)
        return;
    const std::string folderText = gf_pathToUtf8(folder);
    report.push_back(fmt::format("Processing files in {}", folderText));
    RegcodeEntries entries;
    // Errors in single lines or files show a message in the window; the entries that could be read
    // are merged all the same.
    if (!gf_readRegcodeFiles(folder, entries))
        gf_setInfoMessage(
            fmt::format("There were errors processing the regcode files in folder '{}', see Log.txt",
                        folderText),
            true);
    gf_mergeRegcodes(tables, std::move(entries), report);
}

} // namespace

AigRegcodesReady gf_prepareAigRegcodes(InstalledTitlesReady installedTitles) {
    // The return value is a future in both cases, so the caller need not know whether the work
    // runs on another thread or is already done.
    try {
        return std::async(std::launch::async, lf_prepareAigRegcodes, std::move(installedTitles));
    } catch (const std::system_error&) {
        // No thread to spare: the file is made ready here, its titles looked up by the processing.
        std::promise<std::unique_ptr<PreparedAigRegcodes>> ready;
        // No titles are handed over here, since this runs on the caller's own thread: waiting for
        // titles which that same thread has yet to give would never end.
        ready.set_value(lf_prepareAigRegcodes(InstalledTitlesReady()));
        return ready.get_future();
    }
}

// For a finished index: the titles are given before the preparation starts, so the walkers find
// them at once and do not wait for a build.
void gf_processOfflineRegcodes(LiveryTables& tables) {
    std::promise<const TitleViewSet*> titles;
    titles.set_value(&tables.installedTitles);
    std::promise<std::unique_ptr<PreparedAigRegcodes>> ready;
    ready.set_value(lf_prepareAigRegcodes(titles.get_future().share()));
    gf_processOfflineRegcodes(tables, ready.get_future());
}

void gf_processOfflineRegcodes(LiveryTables& tables, AigRegcodesReady prepared) {
    try {
        std::vector<std::string> report;
        {
            // Local work of a bounded size: the wait ends when the file is decrypted and parsed.
            const std::unique_ptr<PreparedAigRegcodes> aig = prepared.get();
            // The prepared file lives only in this block, so the plain text and the document are
            // released before the user's folder is read. By then the maps hold views of installed
            // titles, not of the file's titles.
            if (aig->decrypted) {
                lf_processAigRegcodeFile(tables, *aig, report);
            } else {
                gf_log("{} exception: {}", "gf_streamDecrypt", aig->decryptError);
                const std::string text =
                    fmt::format("AIG registration codes are missing: {} could not be decrypted",
                                gf_pathToUtf8(gf_aigRegcodesEncPath()));
                gf_logWarning(text);
                report.push_back(text);
            }
        }
        // A plain copy left by an interrupted scan does not outlive the start-up either.
        gf_removeFile(gf_aigRegcodesXmlPath());
        // Must come after the AI file: as the last entry wins, the user's own files can replace
        // what the AI file says about a registration.
        lf_processRegcodeFolder(tables, report);

        const fs::path reportPath = gf_offlineRegcodesPath();
        // The old report goes first, so that a failed write does not leave the results of an
        // earlier run behind. Removing a file that does not exist is no error.
        fs::remove(reportPath);
        if (!report.empty()) {
            gf_writeReportLines(report, reportPath);
            gf_log("Offline regcode files processed, results can be found in '{}'",
                   gf_pathToUtf8(reportPath));
            if (!tables.specialTitles.empty())
                gf_log("{} special liveries", tables.specialTitles.size());
            if (!tables.uniqueRegs.empty())
                gf_log("{} unique liveries", tables.uniqueRegs.size());
        }
    } catch (const std::exception& e) {
        // This also catches what a walker stored in its part. What was merged before the exception
        // stays in the tables, and the caller goes on without being told.
        gf_logWarning("exception: {}", e.what());
    }
}

} // namespace vrn
