/*
 * Decrypts one XML reference file and fills the global tables from it. gf_readDbase checks and
 * decrypts the file, parses the bytes in memory and hands the document to gf_readDbaseDocument,
 * which runs one reader per section. The order matters: the known types are read first, because
 * wing spans and type fixes are checked against them. A required section that is missing or empty
 * throws, and the tables filled before it keep their new content. The tables are plain globals,
 * changed here without a lock.
 */
#include "refdata/dbase.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>

#include <fmt/format.h>

#include "core/error.h"
#include "core/log.h"
#include "refdata/dbase_lookup.h"
#include "refdata/decrypt.h"

namespace vrn {

StringSet g_knownTypes;
StringSet g_highPerfTypes;
StringSet g_heavyTypes;
StringSet g_largeTypes;
StringSet g_buzjetTypes;
StringSet g_rotorcraftTypes;
// Each inner list is one group of types, sorted in byte order.
std::vector<std::vector<std::string>> g_similarGroups;
StringSet g_icaoAirlines;
std::vector<std::vector<std::string>> g_publisherGroups;
// Holds half spans in nautical miles, not full spans in meters as the file gives them.
std::map<std::string, double, std::less<>> g_wingspans;
double g_maxHalfSpan = 0.0;
// Indexed by the number of the aircraft category; the mean half span of the types in it.
std::array<double, 6> g_categoryHalfSpan{};
StringHashMap<std::string> g_typeFixes;
StringSet g_simaddons20;
std::vector<ThirdPartyAirports> g_thirdParties20;
std::vector<ThirdPartyAirports> g_thirdParties24;
AppendOnlyStringMap<RegRecord, std::string, HugePageAllocator> g_regRecords;

namespace {

// One meter in nautical miles, 1 / 1852.
constexpr double metersToNm = 0.0005399568034557236;

// The result is a view into text, so it is valid only as long as the characters behind it.
std::string_view lf_trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    // A non-blank exists here, so the second search cannot fail. For " A320 " first is 1 and the
    // last is 4, giving length 4.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Calls fn with every comma-separated piece of text, trimmed; empty pieces included.
template <typename Fn> void lf_forEachPiece(std::string_view text, Fn&& fn) {
    // "A,,B" yields "A", "" and "B"; an empty text still yields one empty piece, so callers that
    // cannot use one must test for it.
    for (;;) {
        const auto comma = text.find(',');
        fn(lf_trim(text.substr(0, comma)));
        if (comma == std::string_view::npos)
            return;
        text.remove_prefix(comma + 1);
    }
}

std::vector<std::string> lf_splitPieces(std::string_view text) {
    std::vector<std::string> pieces;
    lf_forEachPiece(text, [&](std::string_view piece) { pieces.emplace_back(piece); });
    return pieces;
}

// A missing attribute reads as empty text, the same as an empty one. The view points into the
// document and must not outlive it.
std::string_view lf_attribute(const pugi::xml_node& node, const char* name) {
    return node.attribute(name).value();
}

pugi::xml_node lf_rootOf(const pugi::xml_document& document) {
    const auto root = document.child("root");
    if (!root)
        throw UserErrorException(ErrorCode::referenceListIncomplete, "XML root missing: root");
    return root;
}

// Adds to what target already holds. Throws when the section is missing or yields no non-empty
// piece.
void lf_readListSection(const pugi::xml_document& document, const char* section, const char* element,
                        const char* attribute, StringSet& target) {
    const auto node = lf_rootOf(document).child(section);
    if (!node)
        throw UserErrorException(ErrorCode::referenceListIncomplete,
                                 std::string("Missing section: ") + section);
    // Records that a piece was found, not that the set grew, so a section of values already in the
    // target still counts as filled.
    bool added = false;
    for (const auto& child : node.children(element)) {
        lf_forEachPiece(lf_attribute(child, attribute), [&](std::string_view piece) {
            if (!piece.empty()) {
                target.emplace(piece);
                added = true;
            }
        });
    }
    if (!added)
        throw UserErrorException(
            ErrorCode::referenceListIncomplete,
            fmt::format("In XML file section [{}], element [{}], attribute [{}] is empty.", section, element,
                        attribute));
}

// Types and codes sections go into a fresh set that replaces the target only when complete.
void lf_readFreshSection(const pugi::xml_document& document, const char* section, const char* element,
                         const char* attribute, StringSet& target) {
    StringSet fresh;
    lf_readListSection(document, section, element, attribute, fresh);
    // Reached only when the read did not throw, so a bad section leaves the former set untouched.
    target = std::move(fresh);
}

void lf_readTypesSection(const pugi::xml_document& document, const char* section, const char* element,
                         StringSet& target) {
    lf_readFreshSection(document, section, element, "types", target);
}

void lf_readCodesSection(const pugi::xml_document& document, const char* section, const char* element,
                         StringSet& target) {
    lf_readFreshSection(document, section, element, "codes", target);
}

// Optional section: without it no group is added and nothing throws. Empty pieces are kept and
// sort to the front of their group.
void lf_readSimilarTypes(const pugi::xml_node& root) {
    g_similarGroups.reserve(64);
    for (const auto& similar : root.child("similar_types").children("similar")) {
        auto group = lf_splitPieces(lf_attribute(similar, "types"));
        std::sort(group.begin(), group.end());
        g_similarGroups.push_back(std::move(group));
    }
    g_similarGroups.shrink_to_fit();
}

void lf_readPublishers(const pugi::xml_node& root) {
    const auto section = root.child("publishers");
    if (!section)
        return;
    // Views into the document, so sorting and removing duplicates copies no names.
    std::vector<std::string_view> texts;
    for (const auto& pub : section.children("pub"))
        texts.push_back(lf_attribute(pub, "names"));
    // unique drops only neighbours, hence the sort. Whole texts are compared: "A,B" given twice
    // becomes one group, while "A,B" and "B,A" stay two.
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    g_publisherGroups.reserve(640);
    for (const auto text : texts) {
        // An empty name would match every publisher.
        std::vector<std::string> group;
        lf_forEachPiece(text, [&](std::string_view piece) {
            if (!piece.empty())
                group.emplace_back(piece);
        });
        if (!group.empty())
            g_publisherGroups.push_back(std::move(group));
    }
    g_publisherGroups.shrink_to_fit();
    gf_log("{} publishers read", g_publisherGroups.size());
}

// Needs g_knownTypes filled, since a type outside it is skipped with a warning.
void lf_readWingspans(const pugi::xml_node& root) {
    bool anyValid = false;
    for (const auto& wingspan : root.child("wingspans").children("wingspan")) {
        const std::string_view type = lf_attribute(wingspan, "type");
        if (type.empty() || g_knownTypes.find(type) == g_knownTypes.end()) {
            gf_logWarning("wingspan model {} is not valid, skipped", type);
            continue;
        }
        // A missing or unreadable number gives 0. Infinity or NaN is turned into 0 too, as one
        // such value would spoil the maximum and the category means.
        double meters = wingspan.attribute("meters").as_double(0.0);
        if (!std::isfinite(meters))
            meters = 0.0;
        // For 36 meters: 18 meters to each side, about 0.00972 nm.
        const double halfSpan = meters * 0.5 * metersToNm;
        // emplace keeps the first span of a type that occurs twice.
        g_wingspans.emplace(type, halfSpan);
        g_maxHalfSpan = std::max(g_maxHalfSpan, halfSpan);
        anyValid = true;
    }
    if (!anyValid)
        return;
    // Summed over the map rather than the elements, so each type weighs once. Half spans of 0.01
    // and 0.02 in one category give 0.015. The category number must stay below 6, the size of
    // these arrays.
    std::array<double, 6> sums{};
    std::array<int, 6> counts{};
    for (const auto& [type, halfSpan] : g_wingspans) {
        const auto category = static_cast<std::size_t>(gf_aircraftCategory(type));
        sums[category] += halfSpan;
        ++counts[category];
    }
    // A category without any wing span takes the largest half span: the safe side for the
    // distances kept from the user's aircraft.
    for (std::size_t i = 0; i < sums.size(); ++i)
        g_categoryHalfSpan[i] = counts[i] > 0 ? sums[i] / counts[i] : g_maxHalfSpan;
}

// Maps a wrong type name to the right one. A correction is accepted only when its target is a
// known type, so g_knownTypes must be filled before.
void lf_readFixes(const pugi::xml_node& root) {
    for (const auto& fx : root.child("fixes").children("fx")) {
        const std::string_view wro = lf_attribute(fx, "wro");
        const std::string_view cor = lf_attribute(fx, "cor");
        if (cor.empty() || g_knownTypes.find(cor) == g_knownTypes.end()) {
            gf_logWarning("wrong fix {} -> {}, the latter is not valid", wro, cor);
            continue;
        }
        // The first correction of a name stays; a later one only causes the warning.
        if (!g_typeFixes.emplace(wro, cor).second)
            gf_logWarning("wrong part of fix: '{}', already exists, skipped", wro);
    }
}

void lf_readThirdParties(const pugi::xml_node& root, const char* section,
                         std::vector<ThirdPartyAirports>& target, const char* element, std::size_t capacity) {
    target.reserve(capacity);
    for (const auto& entry : root.child(section).children(element)) {
        const std::string_view arpts = lf_attribute(entry, "arpts");
        // Splitting an empty text would give one empty airport code, so that case gets an empty
        // list instead.
        target.push_back(
            ThirdPartyAirports{std::string(lf_attribute(entry, "pub")),
                               arpts.empty() ? std::vector<std::string>{} : lf_splitPieces(arpts)});
    }
}

// Whether a name read from the file is the given one; inline, as it runs for every attribute of
// every registration.
template <std::size_t N> bool lf_nameIs(const char* name, const char (&wanted)[N]) {
    // N counts the closing NUL, so only the whole name matches: "regx" fails against "reg" at
    // index 3. A shorter name fails at its own NUL, so nothing behind it is read.
    for (std::size_t i = 0; i < N; ++i) {
        if (name[i] != wanted[i])
            return false;
    }
    return true;
}

// The attributes of one registration, each the first of its name, found in one walk.
struct RegAttributes {
    // The pointers refer to text in the document; the empty defaults let a missing attribute be
    // read like an empty one.
    const char* reg = "";
    const char* airl = "";
    const char* type = "";
    const char* opr = "";
    pugi::xml_attribute cargo;
};

RegAttributes lf_regAttributes(const pugi::xml_node& db) {
    RegAttributes found;
    // Separate flags, because an empty value looks like the default: with reg="" followed by a
    // second reg, the first still counts.
    bool reg = false, airl = false, type = false, opr = false;
    for (auto attribute = db.first_attribute(); attribute; attribute = attribute.next_attribute()) {
        const char* name = attribute.name();
        if (!reg && lf_nameIs(name, "reg")) {
            found.reg = attribute.value();
            reg = true;
        } else if (!airl && lf_nameIs(name, "airl")) {
            found.airl = attribute.value();
            airl = true;
        } else if (!type && lf_nameIs(name, "type")) {
            found.type = attribute.value();
            type = true;
        } else if (!opr && lf_nameIs(name, "opr")) {
            found.opr = attribute.value();
            opr = true;
        } else if (!found.cargo && lf_nameIs(name, "cargo")) {
            found.cargo = attribute;
        }
    }
    return found;
}

void lf_addRegistration(const RegAttributes& attributes) {
    const std::string_view reg = attributes.reg;
    // An empty key would occur in every text.
    if (reg.empty())
        return;
    // The first record of a registration wins; a repeated one leaves it unchanged.
    const bool inserted = g_regRecords
                              .try_emplace(reg, attributes.airl, attributes.type, attributes.opr,
                                           attributes.cargo.as_bool(false))
                              .second;
    if (!inserted)
        gf_logWarning("regcode {} already exists", reg);
}

void lf_readRegistrations(const pugi::xml_node& root) {
    g_regRecords.clear();
    const auto section = root.child("dbase");
    // Counts every child node, whatever its name, so the reserve is never too small. A missing
    // section counts 0 and the loop below does not run.
    g_regRecords.reserve(static_cast<std::size_t>(std::distance(section.begin(), section.end())));
    // In batches, in the order of the file: the slots of a whole batch are fetched from memory
    // together before its keys are added.
    constexpr std::size_t batchSize = 16;
    std::array<RegAttributes, batchSize> batch;
    std::size_t filled = 0;
    const auto addBatch = [&] {
        for (std::size_t i = 0; i < filled; ++i)
            lf_addRegistration(batch[i]);
        filled = 0;
    };
    for (auto db = section.first_child(); db; db = db.next_sibling()) {
        if (!lf_nameIs(db.name(), "db"))
            continue;
        // Replaces the whole entry, so no attribute of an earlier batch remains in the slot.
        batch[filled] = lf_regAttributes(db);
        g_regRecords.prefetch(batch[filled].reg);
        if (++filled == batchSize)
            addBatch();
    }
    // Adds the rest: of 40 records, 16 and 16 went in inside the loop and 8 are still waiting
    // here.
    addBatch();
}

} // namespace

// The sections read through the types, codes and list readers are required and throw when missing
// or empty; the others may be absent.
void gf_readDbaseDocument(const pugi::xml_document& document) {
    lf_readTypesSection(document, "aircrafts", "aircraft", g_knownTypes);
    lf_readTypesSection(document, "high_performance", "hpf", g_highPerfTypes);
    lf_readTypesSection(document, "heavy", "hvy", g_heavyTypes);
    lf_readTypesSection(document, "large", "lar", g_largeTypes);
    lf_readTypesSection(document, "buzjet", "bzj", g_buzjetTypes);
    lf_readTypesSection(document, "rotorcraft", "rot", g_rotorcraftTypes);
    // Local to this function: reading it makes the section required, but its types are not kept.
    StringSet cargoTypes;
    lf_readTypesSection(document, "cargo_types", "cargo_type", cargoTypes);
    const auto root = lf_rootOf(document);
    lf_readSimilarTypes(root);
    lf_readCodesSection(document, "ICAO_airlines", "ICAO", g_icaoAirlines);
    StringSet cargoOperators;
    lf_readCodesSection(document, "cargo_operators", "ICAO", cargoOperators);
    lf_readPublishers(root);
    lf_readWingspans(root);
    lf_readFixes(root);
    lf_readListSection(document, "simaddons20", "simaddon20", "arpts", g_simaddons20);
    lf_readThirdParties(root, "thirdparties20", g_thirdParties20, "thirdpartie20", 600);
    lf_readThirdParties(root, "thirdparties24", g_thirdParties24, "thirdpartie24", 300);
    lf_readRegistrations(root);
}

// Throws when the encrypted file is missing or cannot be decrypted, or when a required section
// fails; returns false only when the XML does not parse, and then no table has been touched.
bool gf_readDbase(const std::filesystem::path& folder) {
    const auto encPath = folder / dbaseEncName;
    const auto plainPath = folder / dbaseXmlName;
    std::error_code ec;
    // With the error code, a failed check of the path counts as not available instead of throwing
    // a filesystem error.
    if (!std::filesystem::exists(encPath, ec))
        throw std::runtime_error(fmt::format("{} not available", encPath.string()));
    std::string plain;
    if (!gf_streamDecrypt(encPath, plainPath, plain))
        throw std::runtime_error(fmt::format("{} stream decrypt failed", encPath.string()));
    // From here on the plain file is removed on every way out, also when a section reader throws.
    const PlainFileGuard removePlain(plainPath);

    // The plain file's bytes as they were written, parsed where they are with the options of a
    // load of the file, instead of being read back.
    pugi::xml_document document;
    // The document keeps pointing into plain, which must therefore stay unchanged; being declared
    // earlier, it is also destroyed later.
    const auto loaded = document.load_buffer_inplace(plain.data(), plain.size());
    if (!loaded) {
        gf_logWarning("'{}' not read because of {}", plainPath.string(), loaded.description());
        return false;
    }
    gf_readDbaseDocument(document);
    gf_logFlush("{} dbase records read", g_regRecords.size());
    return true;
}

// Needed before a second read: several readers append to their lists or keep the first value of a
// key, so old and new content would mix.
void gf_clearDbase() {
    for (auto* set : {&g_knownTypes, &g_highPerfTypes, &g_heavyTypes, &g_largeTypes, &g_buzjetTypes,
                      &g_rotorcraftTypes, &g_icaoAirlines, &g_simaddons20})
        set->clear();
    g_similarGroups.clear();
    g_publisherGroups.clear();
    g_wingspans.clear();
    g_maxHalfSpan = 0.0;
    g_categoryHalfSpan.fill(0.0);
    g_typeFixes.clear();
    g_thirdParties20.clear();
    g_thirdParties24.clear();
    g_regRecords = {};
}

} // namespace vrn
