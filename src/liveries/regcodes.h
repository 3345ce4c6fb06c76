// Registration codes: which installed livery paints which real aircraft. Three sources, a later one
// overriding an earlier one: the registrations of the scanned liveries, the AI registration-code
// file of the reference data (input/AIG-regcodes.enc), and the user's text files in
// input/my_regcodes. The two files also name don't-use titles (entries without registrations),
// which the scan leaves out, and special liveries, which a random pick avoids.
#pragma once

#include <filesystem>
#include <future>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "core/livery_data.h"
#include "liveries/title_set.h"

namespace vrn {

struct LiveryTables;

// One entry of a registration-code file. Without registrations it is a don't-use entry.
struct RegcodeEntry {
    std::string title;
    std::vector<std::string> regs; // sorted by bytes, no duplicates
    bool special = false;
};
using RegcodeEntries = std::list<RegcodeEntry>;

// Registrations of the user's files are 3 to 12 bytes long.
inline constexpr std::size_t minRegcodeLength = 3;
inline constexpr std::size_t maxRegcodeLength = 12;

std::filesystem::path gf_regcodeFolder();       // input/my_regcodes
std::filesystem::path gf_aigRegcodesEncPath();  // input/AIG-regcodes.enc
std::filesystem::path gf_aigRegcodesXmlPath();  // input/AIG-regcodes.xml (exists only while read)
std::filesystem::path gf_offlineRegcodesPath(); // output/info/OfflineRegcodes.txt
std::filesystem::path gf_inlineRegcodesPath();  // output/errors/InlineRegcodes.txt

// The entries of the lines of one user file (`file` names it in warnings). Each line is a title
// alone (don't-use), or "title;reg,reg,...[;#]". False when a line or registration was malformed.
bool gf_parseRegcodeLines(const std::vector<std::string>& lines, const std::filesystem::path& file,
                          RegcodeEntries& entries);
// Appends the entries of every ".TXT" file (any case) directly in the folder, read in UTF-8 whatever
// the file's character set. False when a line
// or registration was malformed or the folder could not be listed; what was read stays.
bool gf_readRegcodeFiles(const std::filesystem::path& folder, RegcodeEntries& entries);
// Appends the entries of the decrypted AI file. False when it did not load (it is then removed),
// its header was refused, <AIG-regcodes> is missing or a title repeated its predecessor.
bool gf_readAigRegcodesXml(RegcodeEntries& entries,
                           const std::filesystem::path& path = gf_aigRegcodesXmlPath());

// Titles the scan must leave out; filled before a scan, emptied after it. Read-only while the
// scan's tasks run.
extern std::vector<std::string> dontUseTitles;
bool gf_isDontUseTitle(std::string_view title);
// Appends the don't-use titles of the decrypted AI file (the caller decrypts it and removes it).
void gf_readAigDontUseTitles(const std::filesystem::path& path = gf_aigRegcodesXmlPath());
// Appends the don't-use titles of the user's files.
void gf_readFolderDontUseTitles(const std::filesystem::path& folder = gf_regcodeFolder());
void gf_clearDontUseTitles();

// Writes each line followed by a line feed, replacing the file atomically. A line that holds a
// line break would read back as two and is left out with a warning. False when the file could
// not be written.
bool gf_writeReportLines(const std::list<std::string>& lines, const std::filesystem::path& path);
bool gf_writeReportLines(const std::vector<std::string>& lines, const std::filesystem::path& path);

// Steps of building the livery index (start-up thread only).
// The registrations of the scanned liveries into tables.regcodeTitles; clashes go to
// InlineRegcodes.txt. Throws std::filesystem::filesystem_error when output/errors cannot be made.
void gf_addInlineRegcodes(LiveryTables& tables, const std::list<LiveryData>& scanned);
// Merges entries (taken over) into the registration maps; appends the report lines.
void gf_mergeRegcodes(LiveryTables& tables, RegcodeEntries&& entries, std::vector<std::string>& report);

// One accepted entry of the AI file, as views of its parsed text: its registrations are
// regs[firstReg, firstReg + regCount) of its part.
struct AigEntry {
    std::string_view title;
    std::size_t firstReg = 0;
    std::size_t regCount = 0;
    bool special = false;
};

// One run of the file's livery elements, walked and its titles looked up on its own. Its walk
// began without the title before it, so a first entry that repeats that title is a duplicate.
struct AigPart {
    std::vector<AigEntry> entries;
    std::vector<std::string_view> regs;
    std::vector<std::string_view> duplicateTitles; // titles that repeated their predecessor
    std::vector<std::string_view> installed;       // per entry; empty when the titles never came
    std::string_view last;                         // the part's last title
    std::size_t elements = 0;                      // livery elements walked
};

// The installed titles, handed to the threads that walk the AI file once the index holds them.
using InstalledTitlesReady = std::shared_future<const TitleViewSet*>;

// The AI file decrypted into memory and parsed in place on a thread of its own (here, when none
// can start) while the index build does its first steps; its parts are then walked and looked up
// side by side and given one by one in the file's order, so that the processing merges the first
// while the others are walked. Reads only; logs nothing.
struct PreparedAigRegcodes {
    PreparedAigRegcodes() = default;
    PreparedAigRegcodes(const PreparedAigRegcodes&) = delete;
    PreparedAigRegcodes& operator=(const PreparedAigRegcodes&) = delete;

    std::string plain; // the document's text
    pugi::xml_document document;
    bool decrypted = false;
    bool loaded = false;
    std::string decryptError; // why it did not decrypt
    bool listFound = false;   // the document has its <AIG-regcodes>
    std::size_t elements = 0; // livery elements below it
    std::vector<pugi::xml_node> liveries;
    std::vector<std::promise<AigPart>> walked;
    std::vector<std::future<AigPart>> parts; // in the file's order
    // Last, so that they are waited for before anything they read goes.
    std::vector<std::future<void>> walkers;
};
using AigRegcodesReady = std::future<std::unique_ptr<PreparedAigRegcodes>>;
AigRegcodesReady gf_prepareAigRegcodes(InstalledTitlesReady installedTitles);
// The AI file and the user's files, with the report OfflineRegcodes.txt. Never throws. The
// first makes the AI file ready itself.
void gf_processOfflineRegcodes(LiveryTables& tables);
void gf_processOfflineRegcodes(LiveryTables& tables, AigRegcodesReady prepared);

} // namespace vrn
