#include "progress.h"

Progress& no_progress()
{
    static Progress none;
    return none;
}
