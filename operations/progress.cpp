// The progress that reports nowhere, for runs without a window.
#include "progress.h"

Progress& no_progress()
{
    static Progress none;
    return none;
}
