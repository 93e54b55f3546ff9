// Swapping launcher images: only the published image is swapped in, and whatever fails, the
// game folder keeps a "Pellwick.exe" that starts.
#include "core/update/fileoperations.h"
#include "core/update/selfupdate.h"
#include "core/update/successormark.h"
#include "support/testutil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Gives lower-case hex, as toHex writes it; tests that need the other letter case call toUpper
// themselves.
QString md5Of(const QByteArray &b)
{
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex());
}

QString sha256Of(const QByteArray &b)
{
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
}

// Fails the n-th call of one kind of operation.
class FailingFiles : public FileOperations
{
public:
    QString failOp;
    // Counted from 1. With 0 nothing fails, because the counter is raised before it is compared.
    int failAt = 0;
    int calls = 0;

    bool fail(const char *op)
    {
        // The && stops at another kind of operation, so only calls of the chosen kind are counted.
        // Later calls of that kind succeed again, which lets the code under test undo its work.
        return failOp == QLatin1String(op) && ++calls == failAt;
    }
    // A failing call never reaches the real file operation, so the disk stays as it was before
    // that call.
    bool remove(const QString &p) override { return !fail("remove") && FileOperations::remove(p); }
    bool rename(const QString &a, const QString &b) override { return !fail("rename") && FileOperations::rename(a, b); }
};

}

// The functions under test take no folder and work on fixed names in the current one. Every test
// therefore runs inside a temporary folder that init() fills with a running and a published image.
class TestSelfUpdate : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    // Declared after dir and so destroyed before it: the process leaves the folder before the
    // folder is deleted.
    std::unique_ptr<TestUtil::ScopedCurrentDir> in;
    const QByteArray running = "#!/bin/sh\necho running launcher\n";
    const QByteArray published = "#!/bin/sh\necho published launcher\n";

    QByteArray content(const char *name) { return TestUtil::readFile(QLatin1String(name)); }

private slots:
    // Runs before every test and every data row, and rebuilds the folder from nothing, so images
    // and marks of one case do not reach the next.
    void init()
    {
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        in = std::make_unique<TestUtil::ScopedCurrentDir>(dir.path());
        TestUtil::writeFile(QStringLiteral("Pellwick.exe"), running);
        // The run bits are set on the running image only. That way a test can tell whether a swap
        // carries them over to the published one.
        QFile::setPermissions(QStringLiteral("Pellwick.exe"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                                  | QFile::ExeGroup | QFile::ExeOther);
        TestUtil::writeFile(QStringLiteral("Pellwick_new.exe"), published);
    }

    // Leaves the folder after each test, because the next init() deletes it and Windows does not
    // remove a process's current folder.
    void cleanup() { in.reset(); }

    void swapsThePublishedImageAndKeepsRunBits()
    {
        // An old image left behind must not stop the swap; the content check below shows it was
        // replaced by the running image.
        TestUtil::writeFile(QStringLiteral("Pellwick_old.exe"), "leftover of an earlier swap");
        QCOMPARE(SelfUpdate::swapImages(md5Of(published), FileOperations::system()), SelfUpdate::Outcome::Swapped);
        QCOMPARE(content("Pellwick.exe"), published);
        QCOMPARE(content("Pellwick_old.exe"), running);
        QVERIFY(!QFile::exists(QStringLiteral("Pellwick_new.exe")));
        // The published file was written without setting this bit, so it can only have come from
        // the swap.
        QVERIFY(QFile::permissions(QStringLiteral("Pellwick.exe")) & QFile::ExeOther);

        // Swapping back must restore both names, so the published image is kept as
        // Pellwick_new.exe and not lost.
        QVERIFY(SelfUpdate::swapBack(FileOperations::system()));
        QCOMPARE(content("Pellwick.exe"), running);
        QCOMPARE(content("Pellwick_new.exe"), published);
    }

    // The transfer takes a digest in either letter case; the swap must take the same.
    void upperCaseDigestsMatch()
    {
        // The third value makes the sha256 mandatory, so both digests have to match regardless of
        // letter case.
        QCOMPARE(SelfUpdate::swapImages({md5Of(published).toUpper(), sha256Of(published).toUpper(), true}, FileOperations::system()),
                 SelfUpdate::Outcome::Swapped);
        QCOMPARE(content("Pellwick.exe"), published);
    }

    void nothingToDo_data()
    {
        QTest::addColumn<QByteArray>("newImage");
        QTest::addColumn<QString>("publishedMd5");
        QTest::newRow("same image") << running << md5Of(running);
        QTest::newRow("error page instead of the image") << QByteArray("<html>404</html>") << md5Of(published);
        // Ten bytes of the right image: the start matches but the digest does not, so an
        // interrupted download is never swapped in.
        QTest::newRow("truncated transfer") << published.left(10) << md5Of(published);
        QTest::newRow("not in the manifest") << published << QString();
        // The manifest names the image already running, so the different file lying beside it is
        // not the published one, whatever its content.
        QTest::newRow("upper-case digest of the running image") << published << md5Of(running).toUpper();
    }

    // The md5 the manifest gives is matched, but the sha256 is not: not the published image.
    void sha256MustMatchToo()
    {
        // The sha256 is not demanded here, but once given it must match; a correct md5 does not
        // make up for it.
        QCOMPARE(SelfUpdate::swapImages({md5Of(published), sha256Of(running)}, FileOperations::system()),
                 SelfUpdate::Outcome::NothingToDo);
        QCOMPARE(content("Pellwick_new.exe"), published);
        // A build that checks signatures wants the sha256: the md5 alone vouches for nothing.
        const SelfUpdate::PublishedImage md5Only(md5Of(published), QString(), true);
        QCOMPARE(SelfUpdate::swapImages(md5Only, FileOperations::system()), SelfUpdate::Outcome::NothingToDo);
        QCOMPARE(content("Pellwick_new.exe"), published);
        // Comes last because it uses up Pellwick_new.exe. It also shows that the two refusals
        // above left the file fit for a swap.
        QCOMPARE(SelfUpdate::swapImages({md5Of(published), sha256Of(published), true}, FileOperations::system()),
                 SelfUpdate::Outcome::Swapped);
    }

    void nothingToDo()
    {
        QFETCH(QByteArray, newImage);
        QFETCH(QString, publishedMd5);
        // Replaces the image init() wrote with the row's own.
        TestUtil::writeFile(QStringLiteral("Pellwick_new.exe"), newImage);
        QCOMPARE(SelfUpdate::swapImages(publishedMd5, FileOperations::system()), SelfUpdate::Outcome::NothingToDo);
        QCOMPARE(content("Pellwick.exe"), running);
        // A rejected file is left in place unchanged; swapImages does not clean it up.
        QCOMPARE(content("Pellwick_new.exe"), newImage);
    }

    // Takes away first the new image, then the running one: a swap needs both and must not report
    // a failure when one is absent.
    void missingImages()
    {
        QFile::remove(QStringLiteral("Pellwick_new.exe"));
        QCOMPARE(SelfUpdate::swapImages(md5Of(published), FileOperations::system()), SelfUpdate::Outcome::NothingToDo);
        TestUtil::writeFile(QStringLiteral("Pellwick_new.exe"), published);
        QFile::remove(QStringLiteral("Pellwick.exe"));
        QCOMPARE(SelfUpdate::swapImages(md5Of(published), FileOperations::system()), SelfUpdate::Outcome::NothingToDo);
    }

    void failuresAreUndone_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("at");
        QTest::addColumn<bool>("leftover");
        // Needs the leftover file, or there would be no old image whose removal could fail.
        QTest::newRow("leftover old image cannot be removed") << "remove" << 1 << true;
        QTest::newRow("moving the running image aside fails") << "rename" << 1 << false;
        // The running image has already been moved aside when this second rename fails, so the
        // swap has to bring it back. That works because only call number 2 fails.
        QTest::newRow("moving the new image into place fails") << "rename" << 2 << false;
    }

    void failuresAreUndone()
    {
        QFETCH(QString, op);
        QFETCH(int, at);
        QFETCH(bool, leftover);
        if (leftover)
            TestUtil::writeFile(QStringLiteral("Pellwick_old.exe"), "leftover");
        FailingFiles files;
        files.failOp = op;
        files.failAt = at;
        QCOMPARE(SelfUpdate::swapImages(md5Of(published), files), SelfUpdate::Outcome::Failed);
        QCOMPARE(content("Pellwick.exe"), running);
        QCOMPARE(content("Pellwick_new.exe"), published);
    }

    void failedSwapBackKeepsAStartableImage()
    {
        // The first swap uses the real file operations, so the renames counted below are those of
        // swapBack alone.
        QVERIFY(SelfUpdate::swapImages(md5Of(published), FileOperations::system()) == SelfUpdate::Outcome::Swapped);
        FailingFiles files;
        files.failOp = QStringLiteral("rename");
        files.failAt = 2; // the old image cannot be moved back
        QVERIFY(!SelfUpdate::swapBack(files));
        // The published image has to be under the starting name again, even though the swap back
        // reports failure.
        QCOMPARE(content("Pellwick.exe"), published);
    }

    // A successor on trial: its first start is noted, a second start before it reached its
    // server gives the folder back to the previous image, and that image is not swapped out
    // for the same successor again, only for another one.
    void successorOnTrial()
    {
        QVERIFY(SelfUpdate::swapImages(md5Of(published), FileOperations::system()) == SelfUpdate::Outcome::Swapped);
        // Set after the swap, and with the digest of the image now in place: noteStart compares
        // the running image's digest with the mark.
        QVERIFY(SuccessorMark::markPending(md5Of(published)));
        QVERIFY(SuccessorMark::pending() && !SuccessorMark::started());
        QCOMPARE(SuccessorMark::noteStart(md5Of(published)), SuccessorMark::Start::FirstStart);
        QVERIFY(SuccessorMark::started());
        // The second call stands for a second start. No confirm() came in between, so the
        // successor counts as failed.
        QCOMPARE(SuccessorMark::noteStart(md5Of(published)), SuccessorMark::Start::Stale);

        QVERIFY(SuccessorMark::giveBack(FileOperations::system()));
        QCOMPARE(content("Pellwick.exe"), running);
        QCOMPARE(content("Pellwick_new.exe"), published);
        // The old image was moved back and not copied, so its old name is free again.
        QVERIFY(!QFile::exists(QStringLiteral("Pellwick_old.exe")));
        QCOMPARE(SuccessorMark::givenBackMd5(), md5Of(published));
        QCOMPARE(SuccessorMark::noteStart(md5Of(running)), SuccessorMark::Start::Ordinary);
        // The new image is intact and its digest matches, so only the remembered md5 of the image
        // given back prevents an endless change between the two.
        QCOMPARE(SelfUpdate::swapImages(md5Of(published), FileOperations::system()), SelfUpdate::Outcome::NothingToDo);

        const QByteArray next = "#!/bin/sh\necho the next launcher\n";
        QVERIFY(TestUtil::writeFile(QStringLiteral("Pellwick_new.exe"), next));
        // Another digest than the remembered one, so the block does not apply.
        QCOMPARE(SelfUpdate::swapImages(md5Of(next), FileOperations::system()), SelfUpdate::Outcome::Swapped);
    }

    void successorThatReachedItsServerKeepsTheFolder()
    {
        QVERIFY(SelfUpdate::swapImages(md5Of(published), FileOperations::system()) == SelfUpdate::Outcome::Swapped);
        QVERIFY(SuccessorMark::markPending(md5Of(published)));
        QCOMPARE(SuccessorMark::noteStart(md5Of(published)), SuccessorMark::Start::FirstStart);
        // Ends the trial by removing the mark. From then on starts are ordinary and giveBack
        // refuses, so a working launcher is not replaced by its predecessor.
        SuccessorMark::confirm();
        QVERIFY(!QFile::exists(QStringLiteral(".pellwick-successor")));
        QCOMPARE(SuccessorMark::noteStart(md5Of(published)), SuccessorMark::Start::Ordinary);
        QVERIFY(!SuccessorMark::giveBack(FileOperations::system()));
        QCOMPARE(content("Pellwick.exe"), published);
    }

    void markOfAnotherImageIsDropped_data()
    {
        QTest::addColumn<QByteArray>("mark");
        QTest::addColumn<bool>("kept");
        // A well-formed mark with another image's md5 is deleted by noteStart, while the two
        // unreadable ones below are left on disk. Neither kind starts a trial.
        QTest::newRow("another image on trial") << QByteArray("pending 0123456789abcdef0123456789abcdef 0\n") << false;
        QTest::newRow("not a mark") << QByteArray("pending yes\n") << true;
        QTest::newRow("empty") << QByteArray() << true;
    }

    // The image running is not the one on trial (it was given back by hand, or is the
    // predecessor): no trial is under way, and nothing is given back.
    void markOfAnotherImageIsDropped()
    {
        QFETCH(QByteArray, mark);
        QFETCH(bool, kept);
        QVERIFY(TestUtil::writeFile(QStringLiteral(".pellwick-successor"), mark));
        QCOMPARE(SuccessorMark::noteStart(md5Of(running)), SuccessorMark::Start::Ordinary);
        QCOMPARE(QFile::exists(QStringLiteral(".pellwick-successor")), kept);
        // Must return false even where the mark file is still there: an unreadable mark gives no
        // right to move images.
        QVERIFY(!SuccessorMark::giveBack(FileOperations::system()));
        QCOMPARE(content("Pellwick.exe"), running);
    }
};

QTEST_GUILESS_MAIN(TestSelfUpdate)
#include "tst_selfupdate.moc"
