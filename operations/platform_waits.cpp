// Who is told, on each thread, that a call waits for a file another program holds.
#include "platform.h"

#include <atomic>

namespace platform {

namespace {
thread_local const WaitReport* current = nullptr;
std::atomic<std::chrono::milliseconds::rep> patience{3000};
} // namespace

std::chrono::milliseconds hold_patience()
{
    return std::chrono::milliseconds(patience.load());
}

void set_hold_patience(std::chrono::milliseconds wait)
{
    patience = wait.count();
}

WaitsReported::WaitsReported(WaitReport report) : report_(std::move(report)), previous_(current)
{
    current = &report_;
}

WaitsReported::~WaitsReported()
{
    current = previous_;
}

void report_wait(const std::filesystem::path& file, bool under_way)
{
    if (current && *current)
        (*current)(file, under_way);
}

} // namespace platform
