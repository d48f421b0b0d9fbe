/*
 * Turns recorded timer gaps into a few figures for a log line. ReadUiGapFile picks gaps out of a
 * file, UiGapStatsOf sorts its own copy and ranks it, and FormatUiGapStats prints the result. They
 * share no state.
 */
#include "platform/UiGaps.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

// Nearest rank: the smallest gap that at least p of the gaps do not exceed.
double Rank(const std::vector<double>& sorted, double p)
{
    // Five gaps at p = 0.50: 2.5 rounds up to rank 3, index 2, the middle one. The list must be
    // sorted and not empty, or size() - 1 would wrap.
    const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

} // namespace

TUiGapStats UiGapStatsOf(std::vector<double> gaps)
{
    TUiGapStats s;
    s.Count = gaps.size();
    if (gaps.empty())
        return s;
    std::sort(gaps.begin(), gaps.end());
    s.P50 = Rank(gaps, 0.50);
    s.P99 = Rank(gaps, 0.99);
    s.Max = gaps.back();
    return s;
}

std::string FormatUiGapStats(const TUiGapStats& s)
{
    char text[128];
    std::snprintf(text, sizeof text, "%zu ticks, p50 %.1f ms, p99 %.1f ms, longest %.1f ms", s.Count, s.P50, s.P99,
        s.Max);
    return text;
}

double UiGapClockMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<double> ReadUiGapFile(const std::string& path, double fromMs, double toMs)
{
    std::vector<double> gaps;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        double at = 0, gap = 0;
        if (!(fields >> at >> gap))
            continue;
        // The time is where the gap ended, so one that began before fromMs still counts in full.
        if (at >= fromMs && at <= toMs)
            gaps.push_back(gap);
    }
    return gaps;
}

} // namespace platform
