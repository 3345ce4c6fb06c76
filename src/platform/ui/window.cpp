/*
 * Holds what the window hosts share: searches through list entries and the choice of the monitor
 * for a rectangle. gf_nearestMonitor ranks monitors by overlap and falls back on distance when
 * nothing overlaps.
 */
#include "platform/ui/window.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace vrn::ui {

Control::~Control() = default;
WindowHost::~WindowHost() = default;
Painter::~Painter() = default;
MainWindowProcedure::~MainWindowProcedure() = default;

namespace {

long long lf_overlap(const Rect& a, const Rect& b) {
    // Both sides are tested before multiplying, since two negative gaps would give a positive
    // area.
    const long long width = std::min(a.right, b.right) - std::max(a.left, b.left);
    const long long height = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return width > 0 && height > 0 ? width * height : 0;
}

// Squared distance between two rectangles' nearest points (0 when they touch or overlap).
long long lf_distance(const Rect& a, const Rect& b) {
    const long long dx = std::max({0, b.left - a.right, a.left - b.right});
    const long long dy = std::max({0, b.top - a.bottom, a.top - b.bottom});
    return dx * dx + dy * dy;
}

} // namespace

int gf_findEntryExact(const std::vector<std::string>& entries, std::string_view text) {
    auto found = std::find(entries.begin(), entries.end(), text);
    return found == entries.end() ? -1 : static_cast<int>(found - entries.begin());
}

int gf_findEntryWithPrefix(const std::vector<std::string>& entries, std::string_view prefix) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& entry = entries[i];
        // The size test keeps std::equal from reading past a shorter entry. An empty prefix
        // matches the first entry.
        if (entry.size() >= prefix.size() &&
            std::equal(prefix.begin(), prefix.end(), entry.begin(), [](char a, char b) {
                // std::tolower is undefined for negative values, which a plain char holds for
                // UTF-8 bytes where it is signed.
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            }))
            return static_cast<int>(i);
    }
    return -1;
}

Monitor gf_nearestMonitor(const std::vector<Monitor>& monitors, const Rect& rect) {
    if (monitors.empty())
        return {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}};
    const Monitor* best = &monitors.front();
    // Starting at -1 makes the first monitor win its comparison, so bestDistance is real from then
    // on.
    long long bestOverlap = -1;
    long long bestDistance = std::numeric_limits<long long>::max();
    for (const Monitor& monitor : monitors) {
        const long long overlap = lf_overlap(rect, monitor.area);
        const long long distance = lf_distance(rect, monitor.area);
        // Strict comparisons keep the earlier monitor on a tie. With monitors spanning x 0-1920
        // and 1920-3840, a rectangle from 1800 to 2680 overlaps them by 120 and 760 columns, so
        // the second wins.
        if (overlap > bestOverlap || (overlap == 0 && bestOverlap == 0 && distance < bestDistance)) {
            best = &monitor;
            bestOverlap = overlap;
            bestDistance = distance;
        }
    }
    return *best;
}

} // namespace vrn::ui
