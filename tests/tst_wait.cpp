#include "espera.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

class TestWait : public QObject
{
    Q_OBJECT

private slots:
    void lastsAtLeastItsTime_data();
    void lastsAtLeastItsTime();
    void handlesEventsWhileWaiting();
    void endsEarlyWhenTheAwaitedChangeComes();
    void awaitedChangeNeverComing();
    void batchedWait();
    void nestedWaits_data();
    void nestedWaits();
    void reusedWaitKeepsEachLimit();
};

void TestWait::lastsAtLeastItsTime_data()
{
    QTest::addColumn<double>("tiempo");
    QTest::newRow("zero") << 0.0;
    QTest::newRow("negative") << -5.0;
    QTest::newRow("2 ms") << 2.0;
    QTest::newRow("fraction") << 3.5;
    QTest::newRow("10 ms") << 10.0;
    QTest::newRow("250 ms") << 250.0;
    QTest::newRow("3000 ms") << 3000.0;
}

void TestWait::lastsAtLeastItsTime()
{
    QFETCH(double, tiempo);
    QElapsedTimer clock;
    clock.start();
    EsperaMiliseg(tiempo);
    const double elapsedMs = clock.nsecsElapsed() / 1e6;
    QVERIFY2(elapsedMs >= tiempo, qPrintable(QString::number(elapsedMs)));
    // Generous: only a wait that loses its wake-up would be this late.
    QVERIFY2(elapsedMs < qMax(tiempo, 0.0) + 200, qPrintable(QString::number(elapsedMs)));
}

void TestWait::handlesEventsWhileWaiting()
{
    int fired = 0;
    QTimer::singleShot(20, this, [&] { ++fired; });
    QMetaObject::invokeMethod(
        this, [&] { ++fired; }, Qt::QueuedConnection);
    QElapsedTimer clock;
    clock.start();
    EsperaMiliseg(150);
    QCOMPARE(fired, 2);
    QVERIFY(clock.elapsed() >= 150);
}

void TestWait::endsEarlyWhenTheAwaitedChangeComes()
{
    bool changed = false;
    QTimer::singleShot(30, this, [&] { changed = true; });
    QElapsedTimer clock;
    clock.start();
    EsperaMiliseg(3000, [&] { return changed; });
    QVERIFY(changed);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
}

void TestWait::awaitedChangeNeverComing()
{
    QElapsedTimer clock;
    clock.start();
    EsperaMiliseg(100, [] { return false; });
    QVERIFY(clock.elapsed() >= 100);
}

// A bulk wait sleeps between turns of events, yet still handles them all, still lasts its
// time when nothing changes, and still ends within one batch of the change.
void TestWait::batchedWait()
{
    using namespace std::chrono_literals;
    int handled = 0;
    for (int i = 0; i < 20; ++i)
        QTimer::singleShot(5 * i, this, [&] { ++handled; });
    QElapsedTimer clock;
    clock.start();
    EsperaMiliseg(
        250, [] { return false; }, 10ms);
    QCOMPARE(handled, 20);
    QVERIFY(clock.elapsed() >= 250 && clock.elapsed() < 450);

    bool changed = false;
    QTimer::singleShot(30, this, [&] { changed = true; });
    clock.restart();
    EsperaMiliseg(
        3000, [&] { return changed; }, 10ms);
    QVERIFY(changed);
    QVERIFY2(clock.elapsed() < 30 + 10 + 150, qPrintable(QString::number(clock.elapsed())));
}

void TestWait::nestedWaits_data()
{
    QTest::addColumn<int>("outerMs");
    QTest::addColumn<int>("innerMs");
    QTest::newRow("inner ends first") << 300 << 50;
    QTest::newRow("inner outlasts outer") << 50 << 300;
}

// An operation started from inside another's wait must not leave either one stuck.
void TestWait::nestedWaits()
{
    QFETCH(int, outerMs);
    QFETCH(int, innerMs);
    qint64 innerElapsed = -1;
    QTimer::singleShot(10, this, [&] {
        QElapsedTimer inner;
        inner.start();
        EsperaMiliseg(innerMs);
        innerElapsed = inner.elapsed();
    });
    QElapsedTimer outer;
    outer.start();
    EsperaMiliseg(outerMs);
    const qint64 outerElapsed = outer.elapsed();

    QVERIFY(innerElapsed >= innerMs);
    QVERIFY(outerElapsed >= outerMs);
    QVERIFY(outerElapsed >= 10 + innerMs);
    QVERIFY2(outerElapsed < qMax(outerMs, 10 + innerMs) + 200,
             qPrintable(QString::number(outerElapsed)));
}

// A wait left armed by an earlier, longer one must still end at its own limit, and a wait
// after a shorter one must still last its whole time.
void TestWait::reusedWaitKeepsEachLimit()
{
    Espera wait;
    bool changed = false;
    QTimer::singleShot(20, this, [&] { changed = true; });
    QElapsedTimer clock;
    clock.start();
    wait.miliseg(3000, [&] { return changed; });
    QVERIFY2(changed && clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));

    // The timer still stands armed for the first wait's end, far beyond this one's.
    clock.restart();
    wait.miliseg(60, [] { return false; });
    QVERIFY2(clock.elapsed() >= 60 && clock.elapsed() < 60 + 200,
             qPrintable(QString::number(clock.elapsed())));

    clock.restart();
    wait.miliseg(250);
    QVERIFY2(clock.elapsed() >= 250 && clock.elapsed() < 250 + 200,
             qPrintable(QString::number(clock.elapsed())));
}

QTEST_GUILESS_MAIN(TestWait)
#include "tst_wait.moc"
