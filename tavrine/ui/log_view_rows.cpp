/*
 * Fills slots until the limit is reached, then overwrites the oldest slot and moves the start of
 * the ring on.
 */
#include "ui/log_view_rows.h"

#include <algorithm>
#include <utility>

log_view_rows::log_view_rows(int limit) : limit_(std::max(1, limit)) { }

void log_view_rows::set_limit(int limit)
{
    limit = std::max(1, limit);
    const int kept = std::min(size(), limit);
    std::vector<row> newest;
    newest.reserve(std::size_t(kept));
    // at() still maps through the old oldest_ here, so slots_ and oldest_ change only after the
    // moves.
    for (int index = size() - kept; index < size(); ++index)
        newest.push_back(std::move(at(index)));
    dropped_ += size() - kept;
    slots_ = std::move(newest);
    oldest_ = 0;
    limit_ = limit;
}

bool log_view_rows::append(const QString& text)
{
    if (size() < limit_) {
        slots_.push_back(row{text, -1});
        return false;
    }
    slots_[oldest_] = row{text, -1};
    // With three slots and oldest_ at 2, it wraps to 0.
    oldest_ = (oldest_ + 1) % slots_.size();
    ++dropped_;
    return true;
}

void log_view_rows::clear()
{
    slots_.clear();
    oldest_ = 0;
    dropped_ = 0;
}

void log_view_rows::forget_heights()
{
    for (row& r : slots_)
        r.height = -1;
}
