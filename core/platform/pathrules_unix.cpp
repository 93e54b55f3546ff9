#include "core/platform/pathrules.h"

PathRules nativePathRules()
{
    return PathRules::Posix;
}
