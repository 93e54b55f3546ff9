#include "core/release/releasepairing.h"

#include <QtTest>

// Each server's answer to the release as two letters: the manifest's ("M" whole, "m" not) and
// the signature's ("S" whole, "a" answered without it, such as a 404, "-" not reached).
class tst_ReleasePairing : public QObject
{
    Q_OBJECT

private slots:
    void pairs_data();
    void pairs();
    void startForgetsTheLastRelease();

private:
    // Reports answer for the pairing's server; the step of the part that ends last.
    static ReleasePairing::Step answer(ReleasePairing &pairing, const QString &answer, bool signatureFirst, int servers);
};

ReleasePairing::Step tst_ReleasePairing::answer(ReleasePairing &pairing, const QString &answer, bool signatureFirst,
                                                int servers)
{
    const bool manifestWhole = answer.at(0) == QLatin1Char('M');
    const bool signatureWhole = answer.at(1) == QLatin1Char('S');
    const bool signatureAnswered = answer.at(1) != QLatin1Char('-');
    ReleasePairing::Step first = signatureFirst ? pairing.ended(false, signatureWhole, signatureAnswered, servers)
                                                : pairing.ended(true, manifestWhole, true, servers);
    if (first != ReleasePairing::Step::Waiting)
        return first; // the test fails on it
    return signatureFirst ? pairing.ended(true, manifestWhole, true, servers)
                          : pairing.ended(false, signatureWhole, signatureAnswered, servers);
}

void tst_ReleasePairing::pairs_data()
{
    QTest::addColumn<int>("servers");
    QTest::addColumn<QStringList>("answers"); // of the servers asked, in order
    QTest::addColumn<bool>("signatureFirst");
    QTest::addColumn<QString>("arrived"); // the parts reported in the end, as an answer

    QTest::newRow("main server gives both") << 3 << QStringList{"MS"} << false << "MS";
    QTest::newRow("signature ends first") << 3 << QStringList{"MS"} << true << "MS";
    QTest::newRow("main server away, mirror gives both") << 2 << QStringList{"m-", "MS"} << true << "MS";
    QTest::newRow("main server unsigned, mirror gives both") << 2 << QStringList{"Ma", "MS"} << false << "MS";
    // Mirrors that cannot be reached say nothing against the server that answered.
    QTest::newRow("main server unsigned, mirrors away") << 3 << QStringList{"Ma", "m-", "m-"} << false << "Ma";
    QTest::newRow("unsigned everywhere") << 2 << QStringList{"Ma", "Ma"} << true << "Ma";
    QTest::newRow("main server alone, away") << 1 << QStringList{"m-"} << false << "m-";
    QTest::newRow("every server away") << 3 << QStringList{"m-", "m-", "m-"} << false << "m-";
    QTest::newRow("last mirror gives the manifest only") << 2 << QStringList{"m-", "M-"} << false << "M-";
    QTest::newRow("main server's signature cut off") << 1 << QStringList{"Ma"} << false << "Ma";
}

void tst_ReleasePairing::pairs()
{
    QFETCH(int, servers);
    QFETCH(QStringList, answers);
    QFETCH(bool, signatureFirst);
    QFETCH(QString, arrived);

    ReleasePairing pairing;
    pairing.start();
    for (int i = 0; i < answers.size(); ++i) {
        QCOMPARE(pairing.server(), i);
        const ReleasePairing::Step step = answer(pairing, answers.at(i), signatureFirst, servers);
        const bool last = i + 1 == answers.size();
        QCOMPARE(step, last ? ReleasePairing::Step::Arrived : ReleasePairing::Step::AskNext);
        if (!last)
            pairing.asked();
    }
    const ReleaseParts parts = pairing.arrived();
    QCOMPARE(parts.manifestWhole, arrived.at(0) == QLatin1Char('M'));
    QCOMPARE(parts.signatureWhole, arrived.at(1) == QLatin1Char('S'));
    QCOMPARE(parts.signatureAnswered, arrived.at(1) != QLatin1Char('-'));
}

// A new release (a login, another manifest request) is asked of the main server again, and
// an unsigned answer of the last one counts no more.
void tst_ReleasePairing::startForgetsTheLastRelease()
{
    ReleasePairing pairing;
    pairing.start();
    QCOMPARE(answer(pairing, QStringLiteral("Ma"), false, 2), ReleasePairing::Step::AskNext);
    pairing.start();
    QCOMPARE(pairing.server(), 0);
    QCOMPARE(answer(pairing, QStringLiteral("m-"), false, 2), ReleasePairing::Step::AskNext);
    pairing.asked();
    QCOMPARE(answer(pairing, QStringLiteral("m-"), false, 2), ReleasePairing::Step::Arrived);
    QCOMPARE(pairing.arrived().manifestWhole, false);
    QCOMPARE(pairing.arrived().signatureAnswered, false);
}

QTEST_GUILESS_MAIN(tst_ReleasePairing)
#include "tst_releasepairing.moc"
