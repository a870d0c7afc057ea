#include "db/query_deadline.h"

#include <sqlite3.h>

namespace corvane::db {

namespace {

// Virtual-machine steps between two looks at the clock: often enough to stop
// within milliseconds, rare enough to cost nothing measurable.
constexpr int kStepsBetweenChecks = 10000;

} // namespace

std::chrono::steady_clock::duration restore_query_limit(std::uint64_t file_size)
{
    return std::chrono::seconds(120) + std::chrono::seconds(file_size / (2u << 20));
}

QueryDeadline::QueryDeadline(Connection& conn, std::chrono::steady_clock::duration limit)
    : conn_(conn), deadline_(std::chrono::steady_clock::now() + limit)
{
    sqlite3_progress_handler(conn_.handle(), kStepsBetweenChecks, &QueryDeadline::check, this);
}

QueryDeadline::~QueryDeadline()
{
    if (conn_.handle()) sqlite3_progress_handler(conn_.handle(), 0, nullptr, nullptr);
}

std::string QueryDeadline::explain(std::string failure) const
{
    if (expired_) return kRestoreCheckStoppedText;
    return failure;
}

int QueryDeadline::check(void* self)
{
    auto* deadline = static_cast<QueryDeadline*>(self);
    if (std::chrono::steady_clock::now() >= deadline->deadline_) deadline->expired_ = true;
    return deadline->expired_ ? 1 : 0;
}

} // namespace corvane::db
