// Pulling the programmer's cable and plugging it back: nothing goes out before the programmer
// is up again, nothing is claimed that did not happen, and the operator reads why.
#include "emulated_link.h"
#include "espera.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace {

// How the programmer comes back after the cable was pulled.
enum class Comeback
{
    BootsQuickly,
    BootsSlowly,
    NeverIdentifies,
    StaysUnplugged,
};

constexpr std::chrono::milliseconds quickBoot{10};
constexpr std::chrono::milliseconds slowBoot{1500};

// Scripted answers, with a hook that runs while a dialog is up: the operator may pull the
// cable while a question waits.
class HookedDialogs : public ScriptedDialogs
{
public:
    std::function<void()> whileOpenShows;
    std::function<void()> whileQuestionShows;
    std::function<void()> whileOkShows;

    QString ShowOpen() override
    {
        if (whileOpenShows)
            whileOpenShows();
        return ScriptedDialogs::ShowOpen();
    }
    bool askYesNo(const QString &text, const QString &title) override
    {
        if (whileQuestionShows)
            whileQuestionShows();
        return ScriptedDialogs::askYesNo(text, title);
    }
    void showOk(const QString &text, const QString &title) override
    {
        if (whileOkShows)
            whileOkShows();
        ScriptedDialogs::showOk(text, title);
    }
};

} // namespace

class TestReplug : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void readAfterReplug_data();
    void readAfterReplug();
    void eraseAfterReplug_data();
    void eraseAfterReplug();
    void writeAfterUnplugDuringItsDialogs_data();
    void writeAfterUnplugDuringItsDialogs();
    void aLinkOpenedByItsPathOpensThatPathAgain();

private:
    // Pulls the cable; unless it stays out, plugs in a programmer that comes back as told.
    void unplugAndReplug(Comeback comeback, bool hostNoticed);

    std::unique_ptr<EmulatedLink> m_rig;
    std::unique_ptr<HookedDialogs> m_dialogs;
};

void TestReplug::init()
{
    m_rig = std::make_unique<EmulatedLink>();
    REQUIRE_PTY(m_rig->connectWithChip(200));
    m_dialogs = std::make_unique<HookedDialogs>();
    m_rig->operations = std::make_unique<BankOperations>(*m_rig->link, m_rig->fields, *m_dialogs);
    m_rig->setAddress("16384");
}

void TestReplug::cleanup()
{
    m_rig.reset();
    m_dialogs.reset();
}

void TestReplug::unplugAndReplug(Comeback comeback, bool hostNoticed)
{
    m_rig->unplug();
    if (hostNoticed)
        QVERIFY(waitFor([&] { return !m_rig->link->MSComm1.PortOpen(); }));
    if (comeback == Comeback::StaysUnplugged)
        return;
    m_rig->emulator.changeFaults([&](auto &f) {
        f.bootsOnOpen = true;
        f.identificationDelay = comeback == Comeback::BootsSlowly ? slowBoot : quickBoot;
        f.noIdentification = comeback == Comeback::NeverIdentifies;
    });
    QVERIFY(m_rig->replug());
    m_rig->takeWire();
}

void TestReplug::readAfterReplug_data()
{
    QTest::addColumn<Comeback>("comeback");
    QTest::addColumn<bool>("hostNoticed"); // the unplug was seen before the next operation
    QTest::addColumn<QString>("refusal");  // Bconsola2 when nothing may be sent, else empty
    QTest::newRow("boots at once") << Comeback::BootsQuickly << true << "";
    QTest::newRow("boots in 1.5 s") << Comeback::BootsSlowly << true << "";
    QTest::newRow("replugged before the host noticed") << Comeback::BootsSlowly << false << "";
    QTest::newRow("never identifies")
        << Comeback::NeverIdentifies << true << "Grabador sin respuesta al reconectar";
    QTest::newRow("stays unplugged") << Comeback::StaysUnplugged << true << "Grabador desconectado";
}

void TestReplug::readAfterReplug()
{
    QFETCH(Comeback, comeback);
    QFETCH(bool, hostNoticed);
    QFETCH(QString, refusal);
    unplugAndReplug(comeback, hostNoticed);

    QElapsedTimer clock;
    clock.start();
    const ChipError read = m_rig->operations->leerROM();
    const qint64 elapsed = clock.elapsed();

    QCOMPARE(m_rig->fields.history(Field::Bconsola).count("Desconectado COM1"), 1);
    if (refusal.isEmpty()) {
        QCOMPARE(read, ChipError::None);
        // Nothing went out while the programmer booted, so nothing was lost.
        QCOMPARE(m_rig->takeWire(), QByteArray("DI 16384\nL \n"));
        QCOMPARE(m_rig->hostImage(), m_rig->chipBank(16384));
        QCOMPARE(m_rig->field(Field::Bconsola), QString("DK 16384<"));
        if (comeback == Comeback::BootsSlowly)
            QVERIFY2(elapsed >= slowBoot.count(), qPrintable(QString::number(elapsed)));
        return;
    }

    QCOMPARE(read,
             comeback == Comeback::NeverIdentifies ? ChipError::Unanswered : ChipError::Unplugged);
    QCOMPARE(m_rig->field(Field::Bconsola2), refusal);
    QVERIFY(!m_rig->link->capturing());
    QVERIFY(!m_rig->link->awaitingAnswer());
    if (comeback == Comeback::NeverIdentifies) {
        // As long as discovery gives a programmer to identify itself, and no longer.
        QVERIFY2(elapsed >= 3000 && elapsed < 3600, qPrintable(QString::number(elapsed)));
        EsperaMiliseg(100);
        QCOMPARE(m_rig->takeWire(), QByteArray());
        // The next attempt opens the port again, and a programmer that now comes up works.
        const int opens = m_rig->emulator.connections();
        m_rig->emulator.changeFaults([](auto &f) { f.noIdentification = false; });
        QCOMPARE(m_rig->operations->leerROM(), ChipError::None);
        QCOMPARE(m_rig->emulator.connections(), opens + 1);
        QCOMPARE(m_rig->hostImage(), m_rig->chipBank(16384));
    } else {
        QVERIFY2(elapsed < 500, qPrintable(QString::number(elapsed)));
    }
}

void TestReplug::eraseAfterReplug_data()
{
    QTest::addColumn<Comeback>("comeback");
    QTest::addColumn<QString>("refusal"); // Bconsola2 when nothing may be sent, else empty
    QTest::newRow("boots in 1.5 s") << Comeback::BootsSlowly << "";
    QTest::newRow("never identifies")
        << Comeback::NeverIdentifies << "Grabador sin respuesta al reconectar";
    QTest::newRow("stays unplugged") << Comeback::StaysUnplugged << "Grabador desconectado";
}

void TestReplug::eraseAfterReplug()
{
    QFETCH(Comeback, comeback);
    QFETCH(QString, refusal);
    const QByteArray before = m_rig->chipBank(16384);
    unplugAndReplug(comeback, true);
    m_rig->fields.setText(Field::Bconsola2, "");
    bool erasedBeforeTheBox = false;
    m_dialogs->whileOkShows = [&] {
        erasedBeforeTheBox = waitFor([&] { return m_rig->emulator.wireLog() == "ERASECHIP\n"; },
                                     std::chrono::seconds(1));
    };
    m_dialogs->answerYesNo(true);

    m_rig->operations->clearEeprom();

    if (refusal.isEmpty()) {
        QCOMPARE(m_dialogs->shown().size(), 2);
        QCOMPARE(m_dialogs->shown().at(1).text, QString("-> CHIP ERASE <-"));
        QVERIFY(erasedBeforeTheBox);
        QVERIFY(waitFor([&] { return m_rig->chipBank(16384) == QByteArray(16384, char(0xFF)); }));
        QCOMPARE(m_rig->field(Field::Bconsola2), QString());
        return;
    }
    QCOMPARE(m_dialogs->shown().size(), 1); // the question only: no erase is claimed
    QCOMPARE(m_rig->field(Field::Bconsola2), refusal);
    EsperaMiliseg(100);
    QCOMPARE(m_rig->takeWire(), QByteArray());
    QCOMPARE(m_rig->chipBank(16384), before);
}

void TestReplug::writeAfterUnplugDuringItsDialogs_data()
{
    QTest::addColumn<bool>("duringTheQuestion"); // else during the file dialog
    QTest::addColumn<Comeback>("comeback");
    QTest::newRow("unplugged during the file dialog") << false << Comeback::StaysUnplugged;
    QTest::newRow("unplugged during the question") << true << Comeback::StaysUnplugged;
    QTest::newRow("replugged during the question") << true << Comeback::BootsSlowly;
}

void TestReplug::writeAfterUnplugDuringItsDialogs()
{
    QFETCH(bool, duringTheQuestion);
    QFETCH(Comeback, comeback);
    const QByteArray image = patternImage(77);
    const QString path = m_rig->folder.filePath("image.rom");
    QVERIFY(writeFile(path, image));
    m_rig->emulator.fillBank(16384, 0xFF);
    const QByteArray before = m_rig->chipBank(16384);
    m_dialogs->answerOpen(path);
    m_dialogs->answerYesNo(true);
    auto &hook = duringTheQuestion ? m_dialogs->whileQuestionShows : m_dialogs->whileOpenShows;
    hook = [&] { unplugAndReplug(comeback, true); };
    m_rig->takeWire();

    m_rig->operations->writeRom();

    const QString claim = "Write 16384 bytes VERI=" + m_rig->field(Field::BveriL) + "  to 16384";
    QCOMPARE(m_dialogs->shown().size(), 2); // the file dialog and the question
    if (comeback == Comeback::StaysUnplugged) {
        QCOMPARE(m_rig->field(Field::Bconsola2), QString("Grabador desconectado"));
        QVERIFY(!m_rig->fields.history(Field::Bconsola2).contains(claim));
        EsperaMiliseg(100);
        QCOMPARE(m_rig->takeWire(), QByteArray("DI 16384\n")); // the selection, then nothing
        QCOMPARE(m_rig->chipBank(16384), before);
        return;
    }
    // The programmer came back reset: it is told its bank again before the blocks.
    QByteArray blocks;
    for (int at = 0; at < image.size(); at += 32)
        blocks += "X \n" + image.mid(at, 32);
    QCOMPARE(m_rig->takeWire(), "DI 16384\n" + blocks + "DI 16384\nL \n");
    QCOMPARE(m_rig->chipBank(16384), image);
    QVERIFY(m_rig->fields.history(Field::Bconsola2).contains(claim));
    QCOMPARE(m_rig->field(Field::BveriRom), m_rig->field(Field::BveriL));
}

void TestReplug::aLinkOpenedByItsPathOpensThatPathAgain()
{
    m_rig->link->Unload(); // the rig's own link lets the device go
    // From here on the programmer identifies itself whenever its port opens.
    unplugAndReplug(Comeback::BootsQuickly, false);
    // No numbered ports at all: the device is named by its path, as the command line does.
    Grabador link{PortMap()};
    QCOMPARE(link.open(m_rig->portPath, std::chrono::seconds(10)), ChipError::None);
    QCOMPARE(link.MSComm1.devicePath(), m_rig->portPath);
    ChipOperations chip(link);
    QVERIFY(chip.readBank(16384).ok());

    unplugAndReplug(Comeback::BootsQuickly, false);
    QSignalSpy opened(&link, &Grabador::portOpened);
    const ChipResult read = chip.readBank(16384);
    QCOMPARE(read.error, ChipError::None);
    QCOMPARE(read.image, m_rig->chipBank(16384));
    QCOMPARE(link.MSComm1.devicePath(), m_rig->portPath);
    QCOMPARE(opened.count(), 1);
}

QTEST_GUILESS_MAIN(TestReplug)
#include "tst_replug.moc"
