#pragma once

#include <QString>
#include <QStringList>

// The CSV log of a production run: one row per programmer and round, appended. Each row goes
// to the file in one write on a descriptor opened for appending, so an interrupted run, or
// two runs logging to the same file, leave whole rows only.
class ProductionLog
{
public:
    static const QStringList &columns();

    ProductionLog() = default;
    ProductionLog(const ProductionLog &) = delete;
    ProductionLog &operator=(const ProductionLog &) = delete;
    ~ProductionLog();

    // Opens path for appending and writes the header row when the file is new; false with
    // errorString() when it can't.
    bool open(const QString &path);
    bool isOpen() const { return m_fd >= 0; }
    // One row, its fields in the order of columns(); false when the row could not be written
    // whole.
    bool append(const QStringList &fields);
    QString errorString() const { return m_error; }

private:
    bool writeRow(const QStringList &fields);

    int m_fd = -1;
    QString m_path;
    QString m_error;
};

// The SHA-256 of a file's bytes in hex; empty when it can't be read.
QString fileSha256(const QString &path);
