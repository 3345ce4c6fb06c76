// Reading one aircraft.cfg of an AI aircraft package into its liveries: the common reader (the
// model from the file's keys, the airline from each [fltsim.N] section) and the reader of the
// model-matching packages (the model from the folder name, the airline from the title). Both run
// on a scan task's thread; what they share with other tasks goes through the scan's session.
#pragma once

#include <filesystem>
#include <functional>
#include <list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/livery_data.h"
#include "liveries/scan_session.h"

namespace vrn {

using LiveryList = std::list<LiveryData>;
using CfgLines = std::vector<std::string>;
// The lines of one section, the header first: a view into the file's lines.
using SectionLines = std::span<const std::string>;

// --- Shared by both readers ------------------------------------------------------------------

// How a reader reports a file whose character set is not found: a plain log line or a warning.
enum class NoCharsetReport { log, warning };

// The lines of an aircraft.cfg in its detected character set. False, with a log line, when no
// character set is found or the file cannot be read.
bool gf_readCfgLines(const std::filesystem::path& path, NoCharsetReport report, CfgLines& lines);

// Where a [fltsim.N] section ends besides at the next [fltsim.N] header: at a header of another
// kind (a '[' among a line's first 6 characters), or at any line holding a '['.
enum class SectionEnd { otherHeader, anyBracket };

// Cuts the lines into [fltsim.N] sections (header first) and hands each to onSection, in order.
void gf_forEachFltsimSection(const CfgLines& lines, SectionEnd end,
                             const std::function<void(SectionLines)>& onSection);

// --- Common reader ---------------------------------------------------------------------------

// The liveries of one file, in section order. Report lines go to the session; files that are
// missing, not text or unreadable give nothing. Passes standard exceptions on after logging them.
LiveryList gf_searchLiveriesinFile(ScanSession& session, int folderIndex, const std::filesystem::path& path);

// Whether the section numbers allow the file to be used. A file without any section is accepted
// (and listed as such): it is still read for its model.
bool gf_checkFltsimNumbers(ScanSession& session, const CfgLines& lines, const std::filesystem::path& path);

// The model of the file: its icao_type_designator, else a known base_container, checked against
// the database (corrected, or refused with a report line); empty when there is none.
std::string gf_modelCode(ScanSession& session, const std::filesystem::path& path, const CfgLines& lines);

// Cuts the lines into [fltsim.N] sections (header first) and reads each.
LiveryList gf_splitFltsimSections(ScanSession& session, int folderIndex, const CfgLines& lines,
                                  const std::string& model, const std::filesystem::path& path,
                                  const std::filesystem::path& folder);

// The rules of one [fltsim.N] section: at most one livery.
LiveryList gf_procesFltSimSection(ScanSession& session, int folderIndex, SectionLines section,
                                  const std::string& model, const std::filesystem::path& path,
                                  const std::filesystem::path& folder);

// A code found in a file or path checked against the database: known, corrected (with a fix
// line) or refused (with an invalid-model line and an empty result).
std::string gf_checkModel(ScanSession& session, const std::string& code, const std::filesystem::path& path);

// --- Model-matching packages -----------------------------------------------------------------

// Files below these package folders (exact case) are read by the model-matching reader.
bool gf_isModelMatchingPath(std::string_view pathText);

// The liveries of one file of a model-matching package.
LiveryList gf_searchLiveriesinIVAOFile(ScanSession& session, int folderIndex,
                                       const std::filesystem::path& path);

// The model named by the folder of .../IVAO_MTL/SimObjects/Airplanes/IVAO_<model>/aircraft.cfg
// (or ivao_x-csl; any case, either separator), cut to 4 characters and checked; empty otherwise.
std::string gf_modelFromIvaoPath(ScanSession& session, const std::filesystem::path& path);

LiveryList gf_splitIvaoSections(ScanSession& session, int folderIndex, const CfgLines& lines,
                                const std::string& model, const std::filesystem::path& path,
                                const std::filesystem::path& folder);

// One section of a model-matching package; the empty record when it yields none.
LiveryData gf_processIvaoSection(ScanSession& session, int folderIndex, SectionLines section,
                                 const std::string& model, const std::filesystem::path& path,
                                 const std::filesystem::path& folder);

// The airline code at the start of a title: the model, "W" for the special folders, blanks,
// then three word characters (any case for the model); empty when the title does not match.
std::string gf_airlineFromIvaoTitle(std::string_view title, std::string_view model, bool special);

} // namespace vrn
