/*
 * Passes paths and programs on unchanged, since test and tools share one system here.
 */
#include "support/hostpath.h"

#include "support/testutil.h"

namespace HostPath {

QString forHostTool(const QString &path)
{
    return path;
}

bool runHostTool(const QString &program, const QStringList &args)
{
    return TestUtil::runTool(program, args);
}

}
