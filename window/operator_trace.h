#pragma once

#include <QFile>
#include <QObject>

class QWidget;

// An opt-in record of what the operator sees, for the tests that drive the real window with
// real input. With GRABADOR_TRACE=path set, each box's first text and every change of it
// (typed or set), every lock or unlock of a control and every dialog shown are appended to
// that file, one line of tab-separated fields each:
//   text     <box>     <text>
//   enabled  <control> 0|1
//   shown    <class>   <window id> <title> <text>
// Tabs, line breaks and backslashes inside texts are written as \t, \n and \\.
// Without the variable, nothing is recorded.
class OperatorTrace : public QObject
{
    Q_OBJECT

public:
    static constexpr auto pathVariable = "GRABADOR_TRACE";

    // Starts recording the window's controls and every dialog when the variable is set.
    static void attachIfRequested(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    OperatorTrace(const QString &path, QWidget *window);
    void record(const QStringList &fields);

    QFile m_file;
};
