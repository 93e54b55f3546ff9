/*
 * Matches names against the launcher's own, with the letter case rule chosen by the PathRules
 * passed in. A whole path is first tested as a launcher image, which depends on its folder, then
 * component by component, where depth does not matter.
 */
#include "core/ownnames.h"

namespace {

Qt::CaseSensitivity caseOf(PathRules rules)
{
    return rules == PathRules::Windows ? Qt::CaseInsensitive : Qt::CaseSensitive;
}

}

namespace OwnNames {

bool isOwnComponent(const QString &name, PathRules rules)
{
    const Qt::CaseSensitivity cs = caseOf(rules);
    if (name.compare(digestCache(), cs) == 0 || name.compare(releaseRecord(), cs) == 0
        || name.compare(mirrorList(), cs) == 0 || name.compare(successorRecord(), cs) == 0)
        return true;
    if (name.endsWith(partSuffix(), cs) || name.endsWith(blockPartSuffix(), cs) || name.endsWith(unverifiedSuffix(), cs))
        return true;
    // Any key: a launcher built for another server may have tried this folder.
    return name.size() > lockPrefix().size() + lockSuffix().size() && name.startsWith(lockPrefix(), cs)
        && name.endsWith(lockSuffix(), cs);
}

bool isOwnImage(const QString &dir, const QString &file, PathRules rules)
{
    // An image name counts only at the top, where dir is empty.
    if (!dir.isEmpty())
        return false;
    const Qt::CaseSensitivity cs = caseOf(rules);
    return file.compare(currentImage(), cs) == 0 || file.compare(oldImage(), cs) == 0;
}

bool isOwnPath(const QString &dir, const QString &file, PathRules rules)
{
    if (isOwnImage(dir, file, rules))
        return true;
    // Both separators: a backslash inside a name is a folder separator to Windows.
    const QString path = dir + file;
    int start = 0;
    // i runs one past the last character, so that the end closes the final component like a
    // separator: "a/b" tests "a" at i = 1 and "b" at i = 3.
    for (int i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path.at(i) != QLatin1Char('/') && path.at(i) != QLatin1Char('\\'))
            continue;
        // Skips the empty component a leading or doubled separator leaves.
        if (i > start && isOwnComponent(path.mid(start, i - start), rules))
            return true;
        start = i + 1;
    }
    return false;
}

} // namespace OwnNames
