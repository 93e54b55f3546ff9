/*
 * Keeps a one-line record on disk that says whether a swapped-in launcher image is on trial or was
 * given back. markPending writes it with zero starts, noteStart counts the first start, and
 * confirm deletes it. giveBack undoes the swap and turns the record into a given-back one, which
 * givenBackMd5 reports. No state is held in memory, so the predecessor and successor processes see
 * each other's changes through the file.
 */
#include "core/update/successormark.h"

#include "core/ownnames.h"
#include "core/update/fileoperations.h"
#include "core/update/selfupdate.h"

#include <QDebug>
#include <QFile>
#include <QSaveFile>

namespace SuccessorMark {

namespace {

// One line: "pending <md5> <starts>" or "given-back <md5>".
struct Record
{
    QString state;
    QString md5;
    int starts = 0;
};

// A missing or malformed record comes back with an empty state, which callers treat as no record:
// "pending <md5> x" fails toInt and leaves state unset.
Record read()
{
    Record r;
    QFile file(OwnNames::successorRecord());
    if (!file.open(QIODevice::ReadOnly))
        return r;
    const QStringList fields = QString::fromLatin1(file.read(256)).trimmed().split(QLatin1Char(' '));
    if (fields.size() == 3 && fields.at(0) == QLatin1String("pending") && fields.at(1).size() == 32) {
        bool ok = false;
        r.starts = fields.at(2).toInt(&ok);
        if (ok && r.starts >= 0) {
            r.state = fields.at(0);
            r.md5 = fields.at(1);
        }
    } else if (fields.size() == 2 && fields.at(0) == QLatin1String("given-back") && fields.at(1).size() == 32) {
        r.state = fields.at(0);
        r.md5 = fields.at(1);
    }
    return r;
}

bool write(const Record &r)
{
    // QSaveFile replaces the record only at commit, so a failed write leaves the previous one
    // intact.
    QSaveFile file(OwnNames::successorRecord());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QString line = r.state + QLatin1Char(' ') + r.md5;
    if (r.state == QLatin1String("pending"))
        line += QLatin1Char(' ') + QString::number(r.starts);
    file.write(line.toLatin1() + '\n');
    return file.commit();
}

}

bool markPending(const QString &successorMd5)
{
    return write({QStringLiteral("pending"), successorMd5, 0});
}

Start noteStart(const QString &runningMd5)
{
    if (!QFile::exists(OwnNames::successorRecord()))
        return Start::Ordinary;
    Record r = read();
    if (r.state != QLatin1String("pending"))
        return Start::Ordinary;
    if (r.md5 != runningMd5) {
        // Another image runs (the predecessor took the folder back): no trial is under way.
        QFile::remove(OwnNames::successorRecord());
        return Start::Ordinary;
    }
    // The first start raises 0 to 1; a second start reads 1 and is stale.
    if (r.starts > 0)
        return Start::Stale;
    ++r.starts;
    // A mark that cannot be updated would make the next start look like the first again;
    // a successor that cannot write the folder cannot update it either.
    return write(r) ? Start::FirstStart : Start::Stale;
}

bool pending()
{
    return read().state == QLatin1String("pending");
}

bool started()
{
    const Record r = read();
    return r.state == QLatin1String("pending") && r.starts > 0;
}

void confirm()
{
    // A given-back record must survive this, or the same image could be swapped in again.
    if (pending()) {
        QFile::remove(OwnNames::successorRecord());
        qDebug() << "Updater::SuccessorConfirmed";
    }
}

bool giveBack(FileOperations &files)
{
    const Record r = read();
    if (r.state != QLatin1String("pending") || !files.exists(SelfUpdate::oldImage()))
        return false;
    // swapBack renames the successor to this name, so it must be free first.
    if (files.exists(SelfUpdate::newImage()) && !files.remove(SelfUpdate::newImage()))
        return false;
    if (!SelfUpdate::swapBack(files))
        return false;
    write({QStringLiteral("given-back"), r.md5, 0});
    qDebug().noquote() << "Updater::SuccessorGivenBack" << r.md5;
    return true;
}

QString givenBackMd5()
{
    const Record r = read();
    return r.state == QLatin1String("given-back") ? r.md5 : QString();
}

}
