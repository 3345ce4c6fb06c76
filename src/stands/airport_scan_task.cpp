/*
 * Runs as one scan task per BGL file: it reads the bytes first, then takes a writer from the
 * session, and only then walks the airports, so a slow read does not hold up the session's close.
 * The walker calls back into a handler for each served airport, which tries the archive link
 * before it reads the stands and then decides whether a stand file is generated as well. Two
 * guards lower the task counts after the writer has been released.
 */
#include "stands/airport_scan_task.h"

#include <fstream>

#include <fmt/format.h>

#include "core/log.h"
#include "core/program_state.h"
#include "core/scan_tasks.h"
#include "core/textfile.h"
#include "platform/system/codepage.h"
#include "refdata/airports.h"
#include "stands/airport_scan_links.h"
#include "stands/bgl_records.h"

namespace vrn {

namespace fs = std::filesystem;

namespace {

// The airports of one file, handled while the task holds the scan open.
class TaskHandler final : public BglAirportHandler {
public:
    // Keeps references to the writer and the path, so it must not outlive the gf_processBglFile
    // call that creates it.
    TaskHandler(AirportScanSession::Writer& writer, const fs::path& path)
        : writer_(writer), path_(path), pathText_(gf_pathToValidUtf8(path)) {}

    bool isServedAirport(std::string_view code) const override { return gf_isKnownAirport(code); }
    void report(std::string line) override { writer_.addToScanLog(std::move(line)); }

    // lf_processBglAirport.
    void airport(const BglWords& words, std::size_t recordWord, std::size_t recordWords,
                 const std::string& icao) override {
        Apf apf;
        apf.icao = icao;
        // Stays 0 when the archived count is unknown, so a single stand found already exceeds it.
        std::int32_t archived = 0;
        const bool linked = linkToArchive(apf, archived, path_, writer_);
        if (linked && !msfs2020Selected.load())
            return; // under MSFS 2024 a linked airport keeps its archive link only
        apf.altitude = gf_bglAirportAltitude(words, recordWord);
        int helipadCounter = 1;
        gf_readBglAirportStands(words, recordWord, recordWords, pathText_, apf, helipadCounter, *this);
        const auto found = static_cast<std::int64_t>(apf.stands.size());
        // With 120 archived stands, 135 found ones are reported and generated in addition to the
        // link, while 110 leave the link alone; a simaddon link stands whatever the count.
        const bool moreThanArchived = found > archived && apf.publisher != "simaddon";
        if (moreThanArchived)
            report(
                fmt::format("{}{} has {} parkpos while archived one has {}", "===> ", icao, found, archived));
        if (!linked || moreThanArchived)
            generateApf(apf, helipadCounter, writer_);
    }

private:
    AirportScanSession::Writer& writer_;
    const fs::path& path_;
    const std::string pathText_;
};

// Lowers the session's count of its own tasks when the task ends, however it ends.
struct SessionTaskEnd {
    AirportScanSession& session;
    ~SessionTaskEnd() { session.taskEnded(); }
};

} // namespace

void gf_processBglFile(const std::shared_ptr<AirportScanSession>& session, const fs::path& path) {
    const ScanTaskGuard done;
    // Destroyed before done but after the writer inside the try block, so a task that has left the
    // session's count no longer holds the session open.
    const SessionTaskEnd ended{*session};
    try {
        if (const auto& hook = session->options.beforeTask)
            hook(path);
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return;
        const BglWords words = gf_readBglWords(in);
        std::optional<AirportScanSession::Writer> writer = session->writer();
        if (!writer)
            return; // the scan has written its report: a late task writes nothing
        if (const auto& hook = session->options.whileOpen)
            hook(path);
        TaskHandler handler(*writer, path);
        gf_walkBglAirports(words, handler);
    } catch (const std::exception& e) {
        gf_logWarning("Exception in lf_processBGLfile (std::ex): {} {} {}", gf_pathToValidUtf8(path),
                      gf_ansiCharToUtf8(0x97), e.what());
        throw;
    } catch (...) {
        gf_logWarning("Exception in lf_processBGLfile: {}", gf_pathToValidUtf8(path));
        throw;
    }
}

} // namespace vrn
