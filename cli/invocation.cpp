#include "invocation.h"

#include "protocol.h"

#include <QCommandLineParser>
#include <QSet>

#include <algorithm>

namespace {

const QCommandLineOption portOption(QStringList{"p", "port"},
                                    "Use DEVICE only, instead of searching COM1 to COM7: a device "
                                    "or any of its names in /dev/serial. Given more than once, the "
                                    "command runs on every DEVICE at once.",
                                    "DEVICE");
const QCommandLineOption allOption("all",
                                   "Run the command at once on every port where a programmer "
                                   "identifies itself.");
const QCommandLineOption repeatOption("repeat",
                                      "After each round, wait for Enter (chips swapped) and run "
                                      "the command again; q and Enter stop.");
const QCommandLineOption logOption("log", "Append one CSV row per programmer and round to FILE.",
                                   "FILE");
const QCommandLineOption jsonOption("json", "Give the results as JSON on standard output.");
// A run on several programmers starts one child per programmer with this switch: the child
// sends its output, progress and result to the parent as JSON lines.
const QCommandLineOption reportOption = [] {
    QCommandLineOption option("report-to-parent");
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    return option;
}();
const QCommandLineOption quietOption(QStringList{"q", "quiet"}, "Show no progress line.");
const QCommandLineOption bankOption(QStringList{"b", "bank"},
                                    "Work on bank N (0 to 15, 16384 bytes) instead of the whole "
                                    "chip (262144 bytes).",
                                    "N");
const QCommandLineOption outputOption(QStringList{"o", "output"}, "read: write the image to FILE.",
                                      "FILE");
const QCommandLineOption yesOption(QStringList{"y", "yes"},
                                   "write, erase: go ahead without asking.");
const QCommandLineOption
    eraseOption("erase",
                "write --bank: when the bank can't take the file without an erase, erase the chip "
                "and write all of it back with the bank replaced.");
const QCommandLineOption padOption("pad",
                                   "verify, write: fill a shorter file up with 0xFF, the erased "
                                   "value.");
const QCommandLineOption helpOption(QStringList{"h", "help"}, "Show this help.");
const QCommandLineOption versionOption(QStringList{"V", "version"}, "Show the version.");

const QList<QCommandLineOption> &allOptions()
{
    static const QList<QCommandLineOption> options{
        portOption,   allOption,   repeatOption, logOption,    jsonOption,
        reportOption, quietOption, bankOption,   outputOption, yesOption,
        eraseOption,  padOption,   helpOption,   versionOption};
    return options;
}

// The first name of the option that name is one of: "o" and "output" are the same option.
QString canonicalName(const QString &name)
{
    for (const QCommandLineOption &option : allOptions())
        if (option.names().contains(name))
            return option.names().first();
    return name;
}

void addOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        "Reads, verifies, writes and erases 2-Mbit flash chips through the serial programmer.");
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    for (const QCommandLineOption &option : allOptions())
        parser.addOption(option);
    parser.addPositionalArgument("command",
                                 "list, detect, read, verify, write, erase or doctor (see below).",
                                 "COMMAND ...");
}

// Options every command on a programmer takes.
const QSet<QString> &programmerOptions()
{
    static const QSet<QString> options{"port", "quiet"};
    return options;
}

// Options of the commands that may run on several programmers at once, and the commands.
const QSet<QString> &severalOptions()
{
    static const QSet<QString> options{"all", "repeat", "log", "json", "report-to-parent"};
    return options;
}
const QSet<QString> &severalCommands()
{
    static const QSet<QString> commands{"detect", "read", "verify", "write", "erase"};
    return commands;
}

// Which options each command takes, besides those above and --help.
const QHash<QString, QSet<QString>> &commandOptions()
{
    static const QHash<QString, QSet<QString>> options{
        {"list", {"json"}},
        {"detect", {}},
        {"read", {"bank", "output"}},
        {"verify", {"bank", "pad"}},
        {"write", {"bank", "pad", "yes", "erase"}},
        {"erase", {"yes"}},
        {"doctor", {}},
    };
    return options;
}

} // namespace

qint32 Invocation::base() const
{
    return bank ? *bank * protocol::bankSize : 0;
}

qint32 Invocation::size() const
{
    return bank ? protocol::bankSize : protocol::chipSize;
}

bool Invocation::onSeveral() const
{
    return !reportToParent && severalCommands().contains(command) &&
           (ports.size() > 1 || all || repeat || !log.isEmpty() || json);
}

QString Invocation::regionName() const
{
    return bank ? QStringLiteral("bank %1").arg(*bank) : QStringLiteral("chip");
}

QString helpText()
{
    QCommandLineParser parser;
    addOptions(parser);
    QString text = parser.helpText();
    // The program's name as installed, whatever path it was started by.
    const qsizetype usageEnd = text.indexOf(QChar('\n'));
    text.replace(0, usageEnd,
                 QStringLiteral("Usage: grabador-cli [--port DEVICE] [--quiet] COMMAND ..."));
    text += QStringLiteral(
        "\nCommands:\n"
        "  list                            every serial device: its names, its adapter, its\n"
        "                                  COM number, and whether a programmer answers on it\n"
        "  detect                          find the programmer; print its device and\n"
        "                                  identification line\n"
        "  read [--bank N] -o FILE         the whole chip (262144 bytes), or bank N\n"
        "  verify [--bank N] [--pad] FILE  compare the chip or bank with FILE byte for byte\n"
        "  write [--bank N] [--pad] FILE [--yes] [--erase]\n"
        "                                  without --bank: erase the chip, write FILE, read\n"
        "                                  it all back and compare; with --bank: write the\n"
        "                                  bank if it can take FILE without an erase\n"
        "  erase [--yes]                   erase the whole chip\n"
        "  doctor                          check the serial devices, the user's access to\n"
        "                                  them and what could claim them, then time the\n"
        "                                  programmer's round trip; writes nothing\n"
        "\n"
        "Without --port the programmer is searched on COM1 to COM7: the serial devices\n"
        "present (USB adapters first), or the comma-separated device list in GRABADOR_PORTS.\n"
        "Files must be exactly 16384 bytes (a bank) or 262144 bytes (the chip); --pad\n"
        "fills a shorter one up with 0xFF.\n"
        "\n"
        "Several programmers: give --port once for each, or --all. The command runs on all of\n"
        "them at once, one process each; every line starts with its port, and a summary\n"
        "follows. read -o needs {port} in the file name (one file each). The exit code is 0\n"
        "when every programmer succeeded, else the highest among them. --repeat runs the\n"
        "command again after Enter (q stops); --log FILE.csv appends one row per programmer\n"
        "and round.\n"
        "\n"
        "Exit codes:\n"
        "  0  success\n"
        "  1  a verify or read-back found differences\n"
        "  2  bad usage, a bad file, or a refused write\n"
        "  3  no programmer found, the port can't be opened, or the link was lost\n"
        "     (doctor: something stands in the way, each problem named with its fix)\n"
        "  4  the programmer stopped answering (time-out), or its echo named another\n"
        "     address than the one selected\n"
        "  128 + n  stopped by signal n: 130 for Ctrl-C (SIGINT), 143 for SIGTERM\n");
    return text;
}

std::optional<QString> parseInvocation(const QStringList &arguments, Invocation &invocation)
{
    QCommandLineParser parser;
    addOptions(parser);
    if (!parser.parse(arguments))
        return parser.errorText();
    invocation.help = parser.isSet(helpOption);
    invocation.version = parser.isSet(versionOption);
    if (invocation.help || invocation.version)
        return std::nullopt;

    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return QStringLiteral(
            "no command given: use list, detect, read, verify, write, erase or doctor");
    invocation.command = positional.takeFirst();
    const auto allowed = commandOptions().constFind(invocation.command);
    if (allowed == commandOptions().constEnd())
        return QStringLiteral(
                   "unknown command \"%1\": use list, detect, read, verify, write, erase or doctor")
            .arg(invocation.command);
    for (const QString &name : parser.optionNames()) {
        const QString longName = name == "b"   ? "bank"
                                 : name == "o" ? "output"
                                 : name == "y" ? "yes"
                                 : name == "p" ? "port"
                                 : name == "q" ? "quiet"
                                               : name;
        const bool onProgrammers = invocation.command != "list";
        const bool onSeveral = severalCommands().contains(invocation.command);
        if (!(onProgrammers && programmerOptions().contains(longName)) &&
            !(onSeveral && severalOptions().contains(longName)) && !allowed->contains(longName))
            return QStringLiteral("%1 takes no --%2").arg(invocation.command, longName);
    }

    // A value given twice leaves no way to tell which one was meant. Several ports are
    // several programmers.
    for (const QCommandLineOption &option : {bankOption, outputOption})
        if (parser.values(option).size() > 1)
            return QStringLiteral("--%1 given twice (\"%2\")")
                .arg(option.names().constLast(),
                     parser.values(option).join(QStringLiteral("\", \"")));

    invocation.ports = parser.values(portOption);
    if (invocation.ports.contains(QString()))
        return QStringLiteral("--port needs a device");
    if (invocation.ports.size() > 1 && !severalCommands().contains(invocation.command))
        return QStringLiteral("%1 takes one --port").arg(invocation.command);
    if (invocation.ports.size() == 1)
        invocation.port = invocation.ports.first();
    invocation.all = parser.isSet(allOption);
    if (invocation.all && !invocation.ports.isEmpty())
        return QStringLiteral("--all and --port exclude each other");
    invocation.repeat = parser.isSet(repeatOption);
    invocation.log = parser.value(logOption);
    if (parser.isSet(logOption) && invocation.log.isEmpty())
        return QStringLiteral("--log needs a FILE");
    invocation.json = parser.isSet(jsonOption);
    invocation.reportToParent = parser.isSet(reportOption);
    // The command's own options go on to each programmer's process; which programmers, how
    // often and where the results go is the parent's business.
    QHash<QString, int> taken;
    for (const QString &name : parser.optionNames()) {
        if (name == "p" || programmerOptions().contains(name) || severalOptions().contains(name))
            continue;
        ForwardedOption option{name, std::nullopt};
        const QStringList values = parser.values(name);
        if (!values.isEmpty())
            option.value = values.value(taken[canonicalName(name)]++);
        invocation.forwarded.append(option);
    }
    invocation.quiet = parser.isSet(quietOption);
    invocation.yes = parser.isSet(yesOption);
    invocation.erase = parser.isSet(eraseOption);
    invocation.pad = parser.isSet(padOption);
    if (parser.isSet(bankOption)) {
        // Digits only, as the window takes an address: no spaces, no sign.
        const QString text = parser.value(bankOption);
        bool ok = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
            return c >= QChar('0') && c <= QChar('9');
        });
        const int bank = ok ? text.toInt(&ok) : -1;
        if (!ok || bank < 0 || bank >= protocol::bankCount)
            return QStringLiteral("--bank takes a bank number from 0 to %1, not \"%2\"")
                .arg(protocol::bankCount - 1)
                .arg(parser.value(bankOption));
        invocation.bank = bank;
    }

    const bool takesFile = invocation.command == "verify" || invocation.command == "write";
    const int filesWanted = takesFile ? 1 : 0;
    if (positional.size() != filesWanted)
        return takesFile ? QStringLiteral("%1 takes one FILE").arg(invocation.command)
                         : QStringLiteral("%1 takes no FILE; unexpected \"%2\"")
                               .arg(invocation.command, positional.join(' '));
    if (takesFile)
        invocation.file = positional.first();
    if (invocation.command == "read") {
        invocation.output = parser.value(outputOption);
        if (invocation.output.isEmpty())
            return QStringLiteral("read needs -o FILE");
        if ((invocation.ports.size() > 1 || invocation.all) &&
            !invocation.output.contains(QLatin1String(Invocation::portPlaceholder)))
            return QStringLiteral("read on several programmers writes one file each: put %1 "
                                  "in the name given to -o, for example -o chip-%1.bin")
                .arg(QLatin1String(Invocation::portPlaceholder));
    }
    return std::nullopt;
}
