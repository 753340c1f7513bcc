// The hook through which tests make a platform call fail at an exact step.
#include "platform.h"

namespace platform {

namespace {
FaultHook& hook()
{
    static FaultHook installed;
    return installed;
}
} // namespace

void set_fault_hook(FaultHook fault_hook)
{
    hook() = std::move(fault_hook);
}

int injected_fault(Call call)
{
    const FaultHook& installed = hook();
    return installed ? installed(call) : 0;
}

} // namespace platform
