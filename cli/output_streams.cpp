/*
 * Routes results and messages to their destinations. out() and err() choose the stream anew at
 * each call, a parent report coming before any ResultsTo setting, so callers should ask again
 * rather than keep a reference across parentreport::start or sendResultsTo. message and failure
 * also record their text for the JSON object.
 */
#include "output_streams.h"

#include "json_output.h"
#include "parent_report.h"

#include <QIODevice>

#include <cstdio>

#include <unistd.h>

namespace {

ResultsTo resultsTo = ResultsTo::StandardOutput;

// Takes whatever is written and keeps none of it.
class NullDevice : public QIODevice
{
public:
    NullDevice() { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    // Reports everything as written, so the text stream on it meets no write error.
    qint64 writeData(const char *, qint64 size) override { return size; }
};

} // namespace

QTextStream &out()
{
    if (parentreport::active()) {
        // The device is built before its stream and so destroyed after it, leaving the stream a
        // live device for its last flush.
        static parentreport::LineDevice lines(QStringLiteral("out"));
        static QTextStream toParent(&lines);
        return toParent;
    }
    static QTextStream toStandardOutput(stdout);
    static NullDevice nothing;
    static QTextStream toNowhere(&nothing);
    switch (resultsTo) {
    case ResultsTo::StandardOutput:
        return toStandardOutput;
    case ResultsTo::StandardError:
        return err();
    case ResultsTo::Nowhere:
        break;
    }
    return toNowhere;
}

QTextStream &err()
{
    if (parentreport::active()) {
        static parentreport::LineDevice lines(QStringLiteral("err"));
        static QTextStream toParent(&lines);
        return toParent;
    }
    static QTextStream stream(stderr);
    return stream;
}

void sendResultsTo(ResultsTo where)
{
    // Must come before the change, while out() still returns the old stream.
    out().flush();
    resultsTo = where;
}

int resultsDescriptor()
{
    if (parentreport::active())
        return -1;
    switch (resultsTo) {
    case ResultsTo::StandardOutput:
        return STDOUT_FILENO;
    case ResultsTo::StandardError:
        return STDERR_FILENO;
    case ResultsTo::Nowhere:
        break;
    }
    return -1;
}

void message(const QString &text)
{
    // Results still buffered go out first, which keeps them ahead of the message on a shared
    // terminal.
    out().flush();
    err() << QStringLiteral("grabador-cli: ") << text << Qt::endl;
    json().addMessage(text);
}

void failure(const QString &kind, const QString &text)
{
    json().setError(kind, text);
    message(text);
}
