/*
 * Emits the signals of a Grabador by hand, instead of driving it, and compares what a LinkTexts
 * then left in a MemoryFields. init() builds the three objects afresh before each row and each
 * test, so a field's history holds what one case caused and no more. texts() runs the rows of
 * texts_data(), where a case is a function that emits, a field to look at and the texts expected
 * there, in order. connectionBoxFollowsTheLink() instead sends several reports through the same
 * objects, because what it checks depends on their order.
 */
#include "link_texts.h"
#include "stand_ins.h"

#include <QTest>

#include <functional>

// What each report of the link becomes in the boxes. The link's own tests check when it
// reports; these check the words.
class TestLinkTexts : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void texts_data();
    void texts();
    void connectionBoxFollowsTheLink();

private:
    std::unique_ptr<Grabador> m_link;
    std::unique_ptr<MemoryFields> m_fields;
    // Built on references to the two objects above and declared after them, so it is destroyed
    // before them when the test object goes.
    std::unique_ptr<LinkTexts> m_texts;
};

using Report = std::function<void(Grabador &)>;
// Lets a Report be held in a QVariant, which is how QTest keeps a row's column values.
Q_DECLARE_METATYPE(Report)

void TestLinkTexts::init()
{
    m_link = std::make_unique<Grabador>(PortMap());
    m_fields = std::make_unique<MemoryFields>();
    m_texts = std::make_unique<LinkTexts>(*m_link, *m_fields);
}

void TestLinkTexts::texts_data()
{
    QTest::addColumn<Report>("report");
    QTest::addColumn<Field>("field");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("opened: connection") << Report([](Grabador &l) { emit l.portOpened(3); })
                                        << Field::Info << QStringList{"Conectado a COM3"};
    QTest::newRow("opened: status") << Report([](Grabador &l) { emit l.portOpened(3); })
                                    << Field::Bconsola << QStringList{"OK 3"};
    QTest::newRow("open failed") << Report([](Grabador &l) { emit l.portOpenFailed(2); })
                                 << Field::Bconsola << QStringList{"Error COM2"};
    // The empty list means that the box was not written to at all.
    QTest::newRow("open failed leaves the connection")
        << Report([](Grabador &l) { emit l.portOpenFailed(2); }) << Field::Info << QStringList();
    QTest::newRow("lost: status") << Report([](Grabador &l) { emit l.portLost(1); })
                                  << Field::Bconsola << QStringList{"Desconectado COM1"};
    QTest::newRow("lost: connection") << Report([](Grabador &l) { emit l.portLost(1); })
                                      << Field::Info << QStringList{"Desconectado COM1"};
    QTest::newRow("echo, as received, with <")
        << Report([](Grabador &l) { emit l.echoReceived("DK  16384"); }) << Field::Bconsola
        << QStringList{"DK  16384<"};
    // Two reports in one row: the history must hold both counts in order, so a text that was shown
    // and then replaced is checked too.
    QTest::newRow("counter") << Report([](Grabador &l) {
        emit l.bankBytesCaptured(1024);
        emit l.bankBytesCaptured(16384);
    }) << Field::ProgressBar1 << QStringList{"1024", "16384"};
    QTest::newRow("checksum at the end of a capture")
        << Report([](Grabador &l) { emit l.bankCaptured(250); }) << Field::BveriRom
        << QStringList{"250"};
}

void TestLinkTexts::texts()
{
    QFETCH(Report, report);
    QFETCH(Field, field);
    report(*m_link);
    QTEST(m_fields->history(field), "shown");
}

// An unplug shows in the connection box as it does in the status line, and a reopen that
// works shows the connection again; one that fails leaves it unplugged.
void TestLinkTexts::connectionBoxFollowsTheLink()
{
    emit m_link->portOpened(1);
    emit m_link->portLost(1);
    emit m_link->portOpenFailed(1);
    QCOMPARE(m_fields->text(Field::Info), QString("Desconectado COM1"));
    QCOMPARE(m_fields->text(Field::Bconsola), QString("Error COM1"));
    emit m_link->portOpened(1);
    QCOMPARE(m_fields->history(Field::Info),
             QStringList({"Conectado a COM1", "Desconectado COM1", "Conectado a COM1"}));
}

QTEST_GUILESS_MAIN(TestLinkTexts)
#include "tst_link_texts.moc"
