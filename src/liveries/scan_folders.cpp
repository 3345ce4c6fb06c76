#include "liveries/scan_folders.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/log.h"
#include "core/program_state.h"
#include "core/scan_tasks.h"
#include "core/settings.h"
#include "core/textfile.h"
#include "core/window_state.h"
#include "liveries/aircraft_cfg.h"
#include "liveries/scan_reports.h"
#include "liveries/scanned_liveries.h"
#include "refdata/dbase_lookup.h"

namespace vrn {

namespace fs = std::filesystem;

namespace {

using TaskFuture = std::future<std::list<LiveryData>>;

constexpr std::size_t kMaxWalkPathBytes = 250;
constexpr int kMaxFolderIndex = 10;

// The queue of a scan's worker threads. Shared with the threads, so that a worker still busy
// with a task the scan gave up keeps it alive after the scan.
struct WorkQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> jobs;
    bool closed = false;
};

// How often a waiting worker looks for a job. The scanning thread wakes no worker for a job: a
// wake is a system call on the scanning thread, and on a machine whose cores are all busy the
// kernel moves a woken worker onto the waker's core, where the workers then took most of the
// scanning thread's time and parsed at a fraction of one core. A worker that looks by itself
// stays on its own core.
constexpr std::chrono::microseconds kWorkerLook{500};

// Runs jobs until the queue is closed and empty.
void lf_work(WorkQueue& queue) {
    std::unique_lock lock(queue.mutex);
    while (true) {
        while (!queue.closed && queue.jobs.empty())
            queue.ready.wait_for(lock, kWorkerLook);
        if (queue.jobs.empty())
            return;
        std::function<void()> job = std::move(queue.jobs.front());
        queue.jobs.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

// Threads that live for one scan and run its tasks: a thread per file costs more than its
// parse. Started as tasks need them, up to the task limit; a task given up gets a replacement
// thread, so that a stuck task never holds the others. The threads end when the scan is over
// and their last job is done.
class ScanThreads {
public:
    ScanThreads() = default;
    ScanThreads(const ScanThreads&) = delete;
    ScanThreads& operator=(const ScanThreads&) = delete;
    ~ScanThreads() {
        {
            const std::lock_guard lock(queue_->mutex);
            queue_->closed = true;
        }
        queue_->ready.notify_all();
    }

    // Queues a job. The workers come back for a job as soon as theirs is done or their look
    // comes, so only a job beyond every thread there is calls for a new one.
    void run(std::function<void()> job) {
        bool start = false;
        {
            const std::lock_guard lock(queue_->mutex);
            queue_->jobs.push_back(std::move(job));
            start = threads_ == 0 || (queue_->jobs.size() > static_cast<std::size_t>(threads_) &&
                                      threads_ < std::max(scanTaskLimit.load(), 1));
        }
        if (!start)
            return;
        try {
            addThread();
        } catch (const std::system_error&) {
            // Without any thread the job would never run: it is taken back, and the file fails
            // as when a task's thread cannot start.
            if (threads_ > 0)
                return;
            const std::lock_guard lock(queue_->mutex);
            queue_->jobs.pop_back();
            throw;
        }
    }

    // A thread in place of one whose task was given up.
    void replaceGivenUp() {
        --threads_;
        addThread();
    }

private:
    void addThread() {
        gf_startScanThread([queue = queue_] { lf_work(*queue); });
        ++threads_;
    }

    std::shared_ptr<WorkQueue> queue_ = std::make_shared<WorkQueue>();
    int threads_ = 0; // started and not given up
};

// The tasks of one folder, oldest first.
struct FolderTasks {
    std::shared_ptr<ScanSession> session;
    int folderIndex = 0;
    std::list<LiveryData>& liveries;
    ScanThreads& threads;
    std::deque<TaskFuture> pending;
};

using Clock = std::chrono::steady_clock;

// Takes the oldest task's result, waiting for it until `until`; throws on a time-out or the
// task's own exception. The future leaves the pending list in every case; a task that timed out
// runs on and its result is lost.
void lf_collectOldest(FolderTasks& tasks, Clock::time_point until) {
    TaskFuture future = std::move(tasks.pending.front());
    tasks.pending.pop_front();
    if (future.wait_until(until) != std::future_status::ready) {
        tasks.threads.replaceGivenUp();
        throw std::runtime_error("Future wait timed out after 10 seconds");
    }
    tasks.liveries.splice(tasks.liveries.end(), future.get());
}

void lf_startTask(FolderTasks& tasks, const fs::path& path) {
    const bool modelMatching = gf_isModelMatchingPath(path.native());
    auto task = std::make_shared<std::packaged_task<std::list<LiveryData>()>>(
        [session = tasks.session, folderIndex = tasks.folderIndex, path, modelMatching,
         hook = gf_scanOptions().beforeTask]() {
            const ScanTaskGuard done;
            if (hook)
                hook(path);
            return modelMatching ? gf_searchLiveriesinIVAOFile(*session, folderIndex, path)
                                 : gf_searchLiveriesinFile(*session, folderIndex, path);
        });
    TaskFuture future = task->get_future();
    tasks.threads.run([task] { (*task)(); });
    tasks.pending.push_back(std::move(future));
    runningScanTasks.fetch_add(1);
}

// An open folder listing, closed however the walk leaves it.
struct FolderListing {
    explicit FolderListing(DIR* listed) : dir(listed) {}
    ~FolderListing() {
        if (dir != nullptr)
            ::closedir(dir);
    }
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;
    DIR* dir;
};

// Opens a folder of the walk by its name in the open folder that lists it, so that the kernel
// looks up one name rather than every folder of the path again; the walk's root by its path.
// Null with errno set on failure.
DIR* lf_openFolder(DIR* parent, const char* name, const std::string& path) {
    if (parent == nullptr)
        return ::opendir(path.c_str());
    const int fd = ::openat(::dirfd(parent), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return dir;
}

// The type of a listed entry: the listing's own where it has one, else that of what a link
// points to.
unsigned char lf_entryType(DIR* dir, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN && entry.d_type != DT_LNK)
        return entry.d_type;
    struct stat info {};
    if (::fstatat(::dirfd(dir), entry.d_name, &info, 0) != 0)
        return DT_UNKNOWN;
    return S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
}

// The walk of one folder, depth first in listing order, with plain directory reads: thousands
// of texture files are listed and passed over without a path object or a status call each. It
// goes one entry at a time, so that the scanning thread walks on while it would otherwise wait
// for a task. A folder that may not be read is passed over; any other failure to open or to read
// a folder ends the walk there.
class FolderWalk {
public:
    explicit FolderWalk(std::string root) : root_(std::move(root)) {}

    // The next aircraft.cfg of the walk, or none when it has ended.
    std::optional<std::string> next() {
        if (!started_) {
            started_ = true;
            ended_ = !enter(nullptr, nullptr, root_);
        }
        std::string path;
        while (!ended_ && !open_.empty()) {
            Open& top = open_.back();
            errno = 0;
            const dirent* entry = ::readdir(top.listing->dir);
            if (entry == nullptr) {
                ended_ = errno != 0;
                open_.pop_back();
                continue;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            // Only folders and configuration files get a path: most entries are textures.
            const unsigned char type = lf_entryType(top.listing->dir, *entry);
            const bool cfg = type == DT_REG && gf_equalsUpper("AIRCRAFT.CFG", name);
            if (type != DT_DIR && !cfg)
                continue;
            bool descend = false;
            try {
                path.assign(top.folder);
                if (!path.ends_with('/'))
                    path += '/';
                path += name;
                if (cfg)
                    return path;
                descend = gf_walkEnters(path);
            } catch (const std::exception& e) {
                gf_logWarning("liveries search in {} aborted, cause: {}", path, e.what());
            }
            if (descend && !enter(top.listing->dir, entry->d_name, path))
                ended_ = true;
        }
        return std::nullopt;
    }

private:
    struct Open {
        std::unique_ptr<FolderListing> listing;
        std::string folder;
    };

    // Opens a folder for the walk, `name` in the listing `parent` (none for the root); false when
    // the whole walk must end.
    bool enter(DIR* parent, const char* name, const std::string& folder) {
        if (gf_scanOptions().folderError) {
            const std::error_code ec = gf_injectedFolderError(fs::path(folder));
            if (ec)
                return ec == std::errc::permission_denied;
        }
        auto listing = std::make_unique<FolderListing>(lf_openFolder(parent, name, folder));
        if (listing->dir == nullptr)
            return errno == EACCES;
        open_.push_back(Open{std::move(listing), folder});
        return true;
    }

    std::string root_;
    std::vector<Open> open_;
    bool started_ = false;
    bool ended_ = false;
};

// The status of a listed folder; a status that cannot be read is the caller's error.
fs::file_status lf_listedStatus(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec && status.type() != fs::file_type::not_found)
        throw fs::filesystem_error("status", path, ec);
    return status;
}

} // namespace

ScanOptions& gf_scanOptions() {
    static ScanOptions options;
    return options;
}

std::error_code gf_injectedFolderError(const fs::path& folder) {
    const auto& hook = gf_scanOptions().folderError;
    return hook ? hook(folder) : std::error_code();
}

bool gf_walkEnters(std::string_view pathText) {
    static constexpr std::string_view excluded[] = {"airport",  "lvfr",        "mkstudios",
                                                    "simwings", "fsdreamteam", "navigraph",
                                                    "flytampa", "inibuilds",   "_CVT_"};
    for (std::string_view part : excluded) {
        if (pathText.find(part) != std::string_view::npos)
            return false;
    }
    // Paths are UTF-8 text here.
    return pathText.size() < kMaxWalkPathBytes;
}

bool gf_isAircraftCfgName(const fs::path& path) {
    return gf_equalsUpper("AIRCRAFT.CFG", path.filename().native());
}

namespace {

void lf_searchFolder(ScanThreads& threads, const std::shared_ptr<ScanSession>& session, int folderIndex,
                     const fs::path& folder, std::list<LiveryData>& liveries) {
    FolderTasks tasks{session, folderIndex, liveries, threads, {}};
    const auto limit = [] { return static_cast<std::size_t>(std::max(scanTaskLimit.load(), 1)); };
    FolderWalk walk(folder.native());
    // The files found and not yet started, oldest first. A file waits here while the oldest
    // task's result or a free slot holds it back, and the walk goes on meanwhile.
    std::deque<std::string> found;
    bool walking = true;
    const auto walkOn = [&] {
        try {
            if (std::optional<std::string> next = walk.next()) {
                found.push_back(std::move(*next));
                return;
            }
        } catch (const std::exception& e) {
            gf_logWarning("liveries search in {} aborted, cause: {}", gf_pathToUtf8(folder), e.what());
        }
        walking = false;
    };
    // When the scan began to wait for the oldest result and for a free slot: each wait is at
    // most one task wait long however much the walk goes on in it.
    // (A time point of zero stands for no wait begun.)
    Clock::time_point resultSince{};
    Clock::time_point slotSince{};
    const auto until = [](Clock::time_point& since) {
        if (since == Clock::time_point{})
            since = Clock::now();
        return since + gf_scanOptions().taskWait;
    };
    while (walking || !found.empty()) {
        if (found.empty()) {
            walkOn();
            continue;
        }
        if (tasks.pending.size() >= limit()) {
            const Clock::time_point deadline = until(resultSince);
            if (walking && Clock::now() < deadline &&
                tasks.pending.front().wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                walkOn();
                continue;
            }
            resultSince = {};
            try {
                lf_collectOldest(tasks, deadline);
            } catch (const std::exception& e) {
                gf_logWarning("liveries inner search aborted: {}", e.what());
            }
            continue;
        }
        const Clock::time_point slotDeadline = until(slotSince);
        if (!gf_waitForScanTaskSlot(walking ? Clock::now() : slotDeadline) && walking &&
            Clock::now() < slotDeadline) {
            walkOn();
            continue;
        }
        // With a free slot, or after one task wait: a stuck task cannot hold the scan longer.
        slotSince = {};
        const std::string path = std::move(found.front());
        found.pop_front();
        try {
            lf_startTask(tasks, fs::path(path));
        } catch (const std::exception& e) {
            gf_logWarning("liveries search in {} aborted, cause: {}", path, e.what());
        }
    }
    while (!tasks.pending.empty()) {
        try {
            lf_collectOldest(tasks, Clock::now() + gf_scanOptions().taskWait);
        } catch (const std::exception& e) {
            gf_logWarning("liveries search aborted, futs outer, {}", e.what());
        }
    }
}

// Takes cargo flag, airline (operator first) and model from the registration database for a
// livery with a registration; one conversion line per changed field.
void lf_applyRegistration(LiveryData& livery, std::vector<std::string>& conversions) {
    if (livery.atcid.empty())
        return;
    const auto record = gf_lookupReg(livery.atcid);
    if (!record)
        return;
    if (livery.cargo != record->cargo) {
        conversions.push_back(
            fmt::format("{:80} {} cargo {} => {}", livery.title, livery.atcid, livery.cargo, record->cargo));
        livery.cargo = record->cargo;
    }
    const std::string& airline = record->opr.empty() ? record->airl : record->opr;
    if (airline != livery.airl) {
        conversions.push_back(
            fmt::format("{:80} {} airl {} => {}", livery.title, livery.atcid, livery.airl, airline));
        livery.airl = airline;
    }
    if (record->type != livery.type) {
        conversions.push_back(
            fmt::format("{:80} {} model {} => {}", livery.title, livery.atcid, livery.type, record->type));
        livery.type = record->type;
    }
}

// The smallest folder index of each airline and model, noted record by record. The records'
// texts must outlive it.
class FirstFolders {
public:
    FirstFolders() { first_.reserve(1024); }
    // The noted index of the record's airline and model, lowered to the record's own where that
    // is smaller; it stays valid while further records are noted.
    const std::int32_t* note(const LiveryData& livery) {
        auto [it, inserted] = first_.try_emplace({livery.airl, livery.type}, livery.folderIndex);
        if (!inserted)
            it->second = std::min(it->second, livery.folderIndex);
        return &it->second;
    }

private:
    struct PairHash {
        std::size_t operator()(const std::pair<std::string_view, std::string_view>& key) const {
            const std::hash<std::string_view> hash;
            return hash(key.first) * 31 + hash(key.second);
        }
    };
    std::unordered_map<std::pair<std::string_view, std::string_view>, std::int32_t, PairHash> first_;
};

// A record's place in the sorted order, with its airline and model packed into integers that
// compare as their bytes do: ten thousand records scattered over the heaps of the scan's
// threads then sort without visiting a record for each comparison.
struct SortKey {
    std::uint64_t airline = 0;
    std::uint64_t model = 0;
    std::string_view title;
    const LiveryData* record = nullptr;
    const std::int32_t* firstFolder = nullptr; // of its airline and model, when they have one
    std::int32_t folderIndex = 0;
    std::uint8_t airlineSize = 0;
    std::uint8_t modelSize = 0;
    bool packed = false; // both codes fit: the integers and sizes order them
};

constexpr std::size_t kPackedBytes = sizeof(std::uint64_t);

// The first bytes of a code, the first the most significant, zero after its end.
std::uint64_t lf_pack(std::string_view code) {
    std::uint64_t packed = 0;
    for (std::size_t i = 0; i < kPackedBytes; ++i)
        packed = packed << 8 | (i < code.size() ? static_cast<unsigned char>(code[i]) : 0u);
    return packed;
}

SortKey lf_sortKey(const LiveryData& livery) {
    SortKey key;
    key.title = livery.title;
    key.record = &livery;
    key.folderIndex = livery.folderIndex;
    key.packed = livery.airl.size() <= kPackedBytes && livery.type.size() <= kPackedBytes;
    if (key.packed) {
        key.airline = lf_pack(livery.airl);
        key.model = lf_pack(livery.type);
        key.airlineSize = static_cast<std::uint8_t>(livery.airl.size());
        key.modelSize = static_cast<std::uint8_t>(livery.type.size());
    }
    return key;
}

// Zero-padded codes compare as their integers; a tie falls to the sizes, as a prefix comes
// first among byte strings.
int lf_compareCodes(const SortKey& a, const SortKey& b) {
    if (!a.packed || !b.packed) {
        if (const int airline = a.record->airl.compare(b.record->airl); airline != 0)
            return airline;
        return a.record->type.compare(b.record->type);
    }
    if (a.airline != b.airline)
        return a.airline < b.airline ? -1 : 1;
    if (a.airlineSize != b.airlineSize)
        return a.airlineSize < b.airlineSize ? -1 : 1;
    if (a.model != b.model)
        return a.model < b.model ? -1 : 1;
    return a.modelSize == b.modelSize ? 0 : a.modelSize < b.modelSize ? -1 : 1;
}

// The scan's last steps over its records, in one walk over them: the registration data
// (gf_applyRegistrationData), with `prioritize` only the liveries of the first folder of each
// airline and model (gf_keepFirstFolderPerModel), and the order in which the file lists them:
// the stable order of operator< (by airline, model and title as byte strings, that of
// std::list::sort) without each record that equals the one before it (that of
// std::list::unique; the folder index takes no part). The list itself keeps its order.
std::vector<const LiveryData*> lf_writeOrder(std::list<LiveryData>& liveries,
                                             std::vector<std::string>& conversions, bool prioritize) {
    FirstFolders first;
    std::vector<SortKey> keys;
    keys.reserve(liveries.size());
    // The titles copied side by side: the sort compares them many times each, and a scan's
    // titles scattered over the heaps of its threads made it wait for memory in every compare.
    std::string titles;
    titles.reserve(liveries.size() * 48);
    std::vector<std::size_t> titleStart;
    titleStart.reserve(liveries.size());
    for (LiveryData& livery : liveries) {
        lf_applyRegistration(livery, conversions);
        keys.push_back(lf_sortKey(livery));
        if (prioritize)
            keys.back().firstFolder = first.note(livery);
        titleStart.push_back(titles.size());
        titles += livery.title;
    }
    for (std::size_t i = 0; i < keys.size(); ++i)
        keys[i].title = std::string_view(titles).substr(titleStart[i], keys[i].title.size());
    if (prioritize)
        std::erase_if(keys, [](const SortKey& key) { return key.folderIndex > *key.firstFolder; });
    std::stable_sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
        if (const int codes = lf_compareCodes(a, b); codes != 0)
            return codes < 0;
        return a.title < b.title;
    });
    std::vector<const LiveryData*> order;
    order.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const bool repeat = i > 0 && keys[i].title == keys[i - 1].title &&
                            lf_compareCodes(keys[i], keys[i - 1]) == 0 &&
                            *keys[i].record == *keys[i - 1].record;
        if (!repeat)
            order.push_back(keys[i].record);
    }
    return order;
}

} // namespace

void gf_searchLiveriesInFolder(const std::shared_ptr<ScanSession>& session, int folderIndex,
                               const fs::path& folder, std::list<LiveryData>& liveries) {
    ScanThreads threads;
    lf_searchFolder(threads, session, folderIndex, folder, liveries);
}

void gf_applyRegistrationData(std::list<LiveryData>& liveries, std::vector<std::string>& conversions) {
    for (LiveryData& livery : liveries)
        lf_applyRegistration(livery, conversions);
}

void gf_keepFirstFolderPerModel(std::list<LiveryData>& liveries) {
    FirstFolders first;
    std::vector<const std::int32_t*> firstOf;
    firstOf.reserve(liveries.size());
    for (const LiveryData& livery : liveries)
        firstOf.push_back(first.note(livery));
    std::list<LiveryData> kept;
    std::size_t i = 0;
    for (auto it = liveries.begin(); it != liveries.end(); ++i) {
        const auto next = std::next(it);
        if (it->folderIndex <= *firstOf[i])
            kept.splice(kept.end(), liveries, it);
        it = next;
    }
    liveries.swap(kept);
}

ScanOutcome gf_scanLiveryFolders(const std::vector<fs::path>& folders) {
    scannedLiveries.clear();
    gf_removeScanFiles();
    const auto session = std::make_shared<ScanSession>(gf_refreshDontUseTitles());

    std::optional<ScanThreads> threads(std::in_place);
    int folderIndex = 0;
    std::size_t total = 0;
    for (const fs::path& folder : folders) {
        if (folder.empty())
            continue;
        const fs::file_status status = lf_listedStatus(folder);
        if (!fs::exists(status)) {
            gf_log("{} does not exist, skipped!", folder.string());
            continue;
        }
        if (!fs::is_directory(status)) {
            gf_log("{} is not a folder name, skipped!", folder.string());
            continue;
        }
        folderIndex = std::min(folderIndex + 1, kMaxFolderIndex);
        if (gf_stopping())
            return ScanOutcome::stopped;
        const std::size_t before = scannedLiveries.size();
        lf_searchFolder(*threads, session, folderIndex, folder, scannedLiveries);
        const std::size_t found = scannedLiveries.size() - before;
        const std::string where = fmt::format("found in {}", folder.string());
        if (found == 0) {
            gf_log("No liveries {}", where);
        } else {
            gf_log("{} liverie{} {}", found, gf_plural(static_cast<std::int64_t>(found)), where);
            total += found;
        }
    }
    // The workers end here rather than keep looking for jobs while the files are written.
    threads.reset();
    if (gf_stopping())
        return ScanOutcome::stopped;
    if (scannedLiveries.empty()) {
        std::error_code ignored;
        fs::remove(gf_scannedLiveriesPath(), ignored);
        gf_windowState().liveryCount = 0;
        gf_repaintStatusBand();
        return ScanOutcome::nothingFound;
    }
    if (folders.size() >= 2)
        gf_log("{} in total", total);
    std::vector<const LiveryData*> order =
        lf_writeOrder(scannedLiveries, session->conversions, LIG_PRIORITIZE.value);

    // The reports are written while the scanned-liveries file is made and waits for the disk.
    std::future<bool> saved = gf_startWritingScannedLiveries(std::move(scannedLiveries), std::move(order));
    scannedLiveries.clear();
    gf_writeScanReports(*session);
    gf_clearInfoMessage();
    if (!saved.get())
        throw std::runtime_error(fmt::format("{} could not be written", gf_scannedLiveriesPath().string()));
    return ScanOutcome::written;
}

} // namespace vrn
