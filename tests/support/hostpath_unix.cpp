#include "support/hostpath.h"

namespace HostPath {

QString forHostTool(const QString &path)
{
    return path;
}

}
