/*
 * Turns the command line into an Invocation, or into a sentence saying why it can't be used, and
 * turns an Invocation back into arguments for a child process. parseInvocation registers the
 * options with a Qt parser, looks the command up in the command table, checks the given options
 * against that entry and then stores their values. One list of options feeds the parser, the help
 * and the commands table, so the three agree. The options that parsing notes for forwarding are
 * what childArguments writes out later, so that method needs an invocation that parsed without an
 * error and names a command.
 */
#include "invocation.h"

#include "command_table.h"
#include "protocol.h"

#include <QCommandLineParser>
#include <QSet>

#include <algorithm>

namespace {

// Where an option has two names, the short one stands first and the long one last. canonicalName
// relies on the first, while commandsTableText and the "given twice" message take the last as the
// long name.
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
// A run on several programmers starts one child per programmer with this switch: the child
// sends its output, progress and result to the parent as JSON lines.
const QCommandLineOption reportOption = [] {
    // The hidden flag keeps the switch out of the help and out of commandsTableText, but the
    // parser still accepts it.
    QCommandLineOption option("report-to-parent");
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    return option;
}();
// Each command with every option it takes, a line each, for the completion's test.
const QCommandLineOption commandsTableOption = [] {
    QCommandLineOption option("commands-table");
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    return option;
}();
const QCommandLineOption quietOption(QStringList{"q", "quiet"}, "Show no progress line.");
const QCommandLineOption jsonOption("json",
                                    "Print one JSON object on standard output instead of the "
                                    "text: the command, device, range, checksums, counts, "
                                    "differences, the error's kind and message, the exit code.");
// The bank count and size are typed into this text, not taken from the protocol constants, so a
// change there has to be repeated here and in helpText.
const QCommandLineOption bankOption(QStringList{"b", "bank"},
                                    "Work on bank N (0 to 15): the same as --offset N*16384 "
                                    "--length 16384.",
                                    "N");
const QCommandLineOption offsetOption("offset",
                                      "Work from chip address A (decimal or 0x-hex); a load "
                                      "file's addresses count from A.",
                                      "A");
const QCommandLineOption lengthOption("length",
                                      "read, blank: work on L bytes (decimal or 0x-hex); "
                                      "without it, up to the chip's end.",
                                      "L");
const QCommandLineOption formatOption("format",
                                      "The file's format: bin, ihex or srec. Input is "
                                      "recognised by its content and output (read -o) by its "
                                      "extension unless this is given.",
                                      "FORMAT");
const QCommandLineOption outputOption(QStringList{"o", "output"},
                                      "read: write the image to FILE; - for standard output.",
                                      "FILE");
const QCommandLineOption yesOption(QStringList{"y", "yes"},
                                   "write, erase: go ahead without asking.");
const QCommandLineOption eraseOption("erase",
                                     "write --bank/--offset: when the range can't take the file "
                                     "without an erase, erase the chip and write all of it back "
                                     "with the range replaced.");
const QCommandLineOption padOption("pad",
                                   "verify, write: fill a raw file shorter than its range up "
                                   "with 0xFF, the erased value.");
const QCommandLineOption mapOption("map",
                                   "read, blank, verify, write: draw the chip, or the range, as "
                                   "a map of cells (256 bytes each, a bank a row; finer for a "
                                   "range under a bank): erased, data, differing from the file, "
                                   "not compared. Coloured on a terminal unless NO_COLOR is set "
                                   "or TERM is dumb.");
const QCommandLineOption helpOption(QStringList{"h", "help"}, "Show this help.");
const QCommandLineOption versionOption(QStringList{"V", "version"}, "Show the version.");

// An option has to be in this list to exist for the parser: one that is defined above but left out
// is refused as unknown. The order here is also the order of the help and of each line of the
// commands table.
const QList<QCommandLineOption> &allOptions()
{
    static const QList<QCommandLineOption> options{
        portOption,   allOption,    repeatOption,  logOption,          reportOption,
        quietOption,  jsonOption,   bankOption,    offsetOption,       lengthOption,
        formatOption, outputOption, yesOption,     eraseOption,        padOption,
        mapOption,    helpOption,   versionOption, commandsTableOption};
    return options;
}

// The first name of the option that name is one of: "o" and "output" are the same option.
QString canonicalName(const QString &name)
{
    for (const QCommandLineOption &option : allOptions())
        if (option.names().contains(name))
            return option.names().first();
    // A name that belongs to no option comes back unchanged.
    return name;
}

// Shared by helpText and parseInvocation, so the help shows the same options that parsing accepts.
void addOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        "Reads, verifies, writes and erases 2-Mbit flash chips through the serial programmer.");
    // Options may stand before or after the command: "write --yes FILE" and "write FILE --yes"
    // mean the same. Only "--" ends them, which childArguments uses to protect the file name.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    for (const QCommandLineOption &option : allOptions())
        parser.addOption(option);
    parser.addPositionalArgument("command", commandNames() + QStringLiteral(" (see below)."),
                                 "COMMAND ...");
}

// Options every command takes, list included.
const QSet<QString> &globalOptions()
{
    // These sets hold long names only. A short name such as "q" has to be translated before it is
    // looked up here, or excluded by itself as the forwarding loop does.
    static const QSet<QString> options{"quiet", "json"};
    return options;
}

// Options every command on a programmer takes, besides the global ones.
const QSet<QString> &programmerOptions()
{
    // Kept apart from the global options so that a command that works without a programmer refuses
    // --port.
    static const QSet<QString> options{"port"};
    return options;
}

// Options of the commands that may run on several programmers at once.
const QSet<QString> &severalOptions()
{
    // The hidden switch belongs here because the parent passes it to the same command it was
    // given; without it the child would refuse its own arguments.
    static const QSet<QString> options{"all", "repeat", "log", "report-to-parent"};
    return options;
}

// Whether command takes the option of that long name (--help aside, which every one takes).
bool takes(const Command &command, const QString &longName)
{
    // An option is accepted when any one of the four sources names it: the global set, the two
    // sets the command's flags open up, or the command's own list.
    return globalOptions().contains(longName) ||
           (command.onProgrammer && programmerOptions().contains(longName)) ||
           (command.onSeveral && severalOptions().contains(longName)) ||
           command.options.contains(longName);
}

} // namespace

bool Invocation::namesStandardOutput(const QString &name)
{
    // Compared letter by letter, with no path resolved: "/dev/stdout" matches, but another
    // spelling such as "/dev/../dev/stdout" counts as an ordinary file name.
    static const QStringList names{QLatin1String(standardStream), QStringLiteral("/dev/stdout"),
                                   QStringLiteral("/dev/fd/1"), QStringLiteral("/proc/self/fd/1")};
    return names.contains(name);
}

bool Invocation::onSeveral() const
{
    // A child answers false here, so it does the work itself instead of starting children in turn.
    // The null test covers an invocation whose parsing ended before a command was found. One port
    // alone is not enough, but one port with --log or --repeat is.
    return !reportToParent && facts != nullptr && facts->onSeveral &&
           (ports.size() > 1 || all || repeat || !log.isEmpty());
}

// Builds the child's command line from the forwarded options. For "read --bank 3 -o
// chip-{port}.bin" and a quiet child it gives --report-to-parent --port DEVICE --quiet --bank=3 -o
// FILE read, where DEVICE and FILE are the two names passed in. The entry in the command table is
// used without a null test, so a command must have been found first.
QStringList Invocation::childArguments(const QString &device, const QString &childOutput,
                                       bool quietChild) const
{
    QStringList arguments{QStringLiteral("--report-to-parent"), QStringLiteral("--port"), device};
    // Progress nobody draws would only wake the parent ten times a second per child.
    if (quietChild)
        arguments.append(QStringLiteral("--quiet"));
    // Remembers whether the user gave the option under either name, so that --yes is not added a
    // second time below.
    bool yesGiven = false;
    for (const ForwardedOption &option : forwarded) {
        // The output name is the one value not passed on as typed: the caller supplies the name
        // meant for this programmer, with the placeholder already dealt with.
        const bool isOutput = option.name == "o" || option.name == "output";
        const QString value = isOutput ? childOutput : option.value.value_or(QString());
        yesGiven = yesGiven || option.name == "y" || option.name == "yes";
        // A short option takes its value as the next argument, a long one after "=". A switch gets
        // neither, because the parser refuses a value on an option that takes none.
        if (option.name.size() == 1) {
            arguments.append(QStringLiteral("-") + option.name);
            if (option.value)
                arguments.append(value);
        } else {
            arguments.append(QStringLiteral("--") + option.name +
                             (option.value ? QStringLiteral("=") + value : QString()));
        }
    }
    // The parent asked once for all of them.
    if (facts->changesChip && !yesGiven)
        arguments.append(QStringLiteral("--yes"));
    arguments.append(command);
    // After "--", a file whose name begins with '-' is still the file.
    if (!file.isEmpty())
        arguments << QStringLiteral("--") << file;
    return arguments;
}

QString Invocation::regionName() const
{
    // The number is worked out from the chosen range, not copied from the typed text: with banks
    // of 16384 bytes, a base of 49152 gives "bank 3".
    if (rangeOptions.bank)
        return QStringLiteral("bank %1").arg(range.range.base / protocol::bankSize);
    return rangeGiven() ? QStringLiteral("range") : QStringLiteral("chip");
}

QString Invocation::rangeName() const
{
    // A bank is named by its number and needs no article; the other two do.
    return rangeOptions.bank ? regionName() : QStringLiteral("the ") + regionName();
}

QString helpText()
{
    // This parser is only filled, to have Qt format the option list; no arguments are parsed with
    // it.
    QCommandLineParser parser;
    addOptions(parser);
    QString text = parser.helpText();
    // The program's name as installed, whatever path it was started by.
    const qsizetype usageEnd = text.indexOf(QChar('\n'));
    // Replaces the first line of Qt's text up to its line break, which stays in place.
    text.replace(0, usageEnd,
                 QStringLiteral("Usage: grabador-cli [--port DEVICE] [--quiet] COMMAND ..."));
    text += QStringLiteral("\n") + commandsHelp();
    // The limits, default ports and exit codes below are plain text that nothing checks against
    // the code; whoever changes one of them has to change it here too.
    text += QStringLiteral(
        "\n"
        "RANGE is --bank N (0 to 15), or --offset A with --length L; numbers are decimal or\n"
        "0x-hex. Without --port the programmer is searched on COM1 to COM7: the serial\n"
        "devices present (USB adapters first), or the comma-separated device list in\n"
        "GRABADOR_PORTS.\n"
        "\n"
        "Files: FILE is Intel HEX, Motorola S-record or raw binary, told by its content (or\n"
        "--format). A record file's addresses count from the range's start, and its holes\n"
        "are left as the chip has them: a write never touches them, a verify skips them.\n"
        "A raw file covers its range from the start: it must fill a --bank or the chip\n"
        "(--pad fills a shorter one up with 0xFF); with --offset it covers its own size.\n"
        "read -o writes Intel HEX for .hex/.ihx/.ihex, S-record for .srec/.s19/.s28/.s37/.mot,\n"
        "raw otherwise. - is standard input for FILE, standard output for -o (the report then\n"
        "goes to standard error).\n"
        "\n"
        "--map draws, after a read, a blank check, a verify or a write's read-back, one row\n"
        "of 64 cells per bank: . erased (all 0xFF), # data, X differs from the file, and a\n"
        "blank where the file gives nothing to compare; with -o - it goes to standard error.\n"
        "\n"
        "Several programmers: give --port once for each, or --all. The command runs on all of\n"
        "them at once, one process each; every line starts with its port, and a summary\n"
        "follows. read -o needs {port} in the file name (one file each). The exit code is 0\n"
        "when every programmer succeeded, else the highest among them. --repeat runs the\n"
        "command again after Enter (q stops); --log FILE.csv appends one row per programmer\n"
        "and round.\n"
        "\n"
        "Example: write a HEX file at 0x10000 without touching the rest, then verify it:\n"
        "  grabador-cli write --offset 0x10000 --yes program.hex\n"
        "  grabador-cli verify --offset 0x10000 program.hex\n"
        "\n"
        "Exit codes:\n"
        "  0  success\n"
        "  1  a verify or read-back found differences, or blank found a byte not 0xFF\n"
        "  2  bad usage, a bad file, or a refused write\n"
        "  3  no programmer found, the port can't be opened, or the link was lost\n"
        "     (doctor: something stands in the way, each problem named with its fix)\n"
        "  4  the programmer stopped answering (time-out), its echo named another\n"
        "     address than the one selected, or it sent more bytes than a bank holds\n"
        "  128 + n  stopped by signal n: 130 for Ctrl-C (SIGINT), 143 for SIGTERM\n");
    return text;
}

QString commandsTableText()
{
    QString text;
    for (const Command &command : commands()) {
        QStringList taken{command.name};
        for (const QCommandLineOption &option : allOptions()) {
            // Relies on the long name being the last of the option's names, since takes knows no
            // short ones.
            const QString longName = option.names().constLast();
            const bool hidden = option.flags().testFlag(QCommandLineOption::HiddenFromHelp);
            // --help is let through by its own test because takes leaves it out, although it goes
            // with every command.
            if (!hidden && (option.names() == helpOption.names() || takes(command, longName)))
                taken.append(QStringLiteral("--") + longName);
        }
        text += taken.join(QChar(' ')) + QChar('\n');
    }
    return text;
}

// The checks run in a fixed order, since later ones use what earlier ones stored: the command
// first, then its options, the ports, the range, the file and the output. An empty result means no
// error, which is also the answer for --help, --version and the commands table, so the caller has
// to look at those flags before it uses the command.
std::optional<QString> parseInvocation(const QStringList &arguments, Invocation &invocation)
{
    // Known before anything else, so even bad usage can be answered in JSON.
    invocation.json = arguments.mid(1).contains(QStringLiteral("--json"));
    QCommandLineParser parser;
    addOptions(parser);
    // Unlike the parser's process(), parse() neither prints nor exits, so the caller decides how
    // the error is shown.
    if (!parser.parse(arguments))
        return parser.errorText();
    invocation.help = parser.isSet(helpOption);
    invocation.version = parser.isSet(versionOption);
    invocation.commandsTable = parser.isSet(commandsTableOption);
    // These three win over a missing or unknown command, so --help works alone. The command and
    // its table entry are still unset on this way out.
    if (invocation.help || invocation.version || invocation.commandsTable)
        return std::nullopt;

    const QString commandList = commandNames();
    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return QStringLiteral("no command given: use %1").arg(commandList);
    // Taking the command off the front leaves only the file names, which are counted further down.
    invocation.command = positional.takeFirst();
    const Command *const facts = findCommand(invocation.command);
    invocation.facts = facts;
    if (facts == nullptr)
        return QStringLiteral("unknown command \"%1\": use %2")
            .arg(invocation.command, commandList);
    // The parser lists names as they were typed, but the sets and the command table know long
    // ones, so "-b" is looked up, and named in the message, as "bank". The short names of --help
    // and --version need no entry, as those two have already returned.
    for (const QString &name : parser.optionNames()) {
        const QString longName = name == "b"   ? "bank"
                                 : name == "o" ? "output"
                                 : name == "y" ? "yes"
                                 : name == "p" ? "port"
                                 : name == "q" ? "quiet"
                                               : name;
        if (!takes(*facts, longName))
            return QStringLiteral("%1 takes no --%2").arg(invocation.command, longName);
    }

    // A value given twice leaves no way to tell which one was meant. Several ports are
    // several programmers.
    for (const QCommandLineOption &option :
         {bankOption, offsetOption, lengthOption, formatOption, outputOption})
        if (parser.values(option).size() > 1)
            return QStringLiteral("--%1 given twice (\"%2\")")
                .arg(option.names().constLast(),
                     parser.values(option).join(QStringLiteral("\", \"")));

    invocation.ports = parser.values(portOption);
    // "--port=" gives an empty value, and a null QString compares equal to an empty one, so this
    // finds it anywhere in the list.
    if (invocation.ports.contains(QString()))
        return QStringLiteral("--port needs a device");
    if (invocation.ports.size() > 1 && !facts->onSeveral)
        return QStringLiteral("%1 takes one --port").arg(invocation.command);
    // Set for exactly one device. With several it stays unset, and the list is the place to look.
    if (invocation.ports.size() == 1)
        invocation.port = invocation.ports.first();
    invocation.all = parser.isSet(allOption);
    if (invocation.all && !invocation.ports.isEmpty())
        return QStringLiteral("--all and --port exclude each other");
    invocation.repeat = parser.isSet(repeatOption);
    invocation.log = parser.value(logOption);
    // The value is empty both when the option is absent and when it was given an empty name; only
    // isSet tells the two apart. Let through, an empty name would later count as no log at all.
    if (parser.isSet(logOption) && invocation.log.isEmpty())
        return QStringLiteral("--log needs a FILE");
    invocation.reportToParent = parser.isSet(reportOption);
    // The command's own options go on to each programmer's process; which programmers, how
    // often and where the results go is the parent's business.
    QHash<QString, int> taken;
    for (const QString &name : parser.optionNames()) {
        // "p" and "q" are tested by themselves because the sets hold only long names. --port and
        // --quiet are left out here because childArguments writes its own.
        if (name == "p" || name == "q" || globalOptions().contains(name) ||
            programmerOptions().contains(name) || severalOptions().contains(name))
            continue;
        ForwardedOption option{name, std::nullopt};
        const QStringList values = parser.values(name);
        // The parser returns an option's values together, whichever name each was given under, so
        // the count of those already used is kept under the first name and shared by "-o" and
        // "--output". A switch has no values and keeps its value unset, which childArguments takes
        // as the sign to write the bare name.
        if (!values.isEmpty())
            option.value = values.value(taken[canonicalName(name)]++);
        invocation.forwarded.append(option);
    }
    invocation.quiet = parser.isSet(quietOption);
    // Replaces the early guess, which matched the bare text anywhere: in "verify -- --json" the
    // word is a file name, so the guess says yes and the parser says no. An error returned before
    // this point still goes by the guess.
    invocation.json = parser.isSet(jsonOption);
    invocation.yes = parser.isSet(yesOption);
    invocation.erase = parser.isSet(eraseOption);
    invocation.pad = parser.isSet(padOption);
    invocation.map = parser.isSet(mapOption);
    if (parser.isSet(formatOption)) {
        // An unknown name gives no format, which must not pass for "not given": without this test
        // the file would be recognised by its content in spite of the option.
        invocation.format = loadFormatFromName(parser.value(formatOption));
        if (!invocation.format)
            return QStringLiteral("--format takes bin, ihex or srec, not \"%1\"")
                .arg(parser.value(formatOption));
    }

    RangeOptions &range = invocation.rangeOptions;
    // The three texts are stored only when given, because their presence alone decides whether the
    // work covers a bank, a range or the chip.
    if (parser.isSet(bankOption))
        range.bank = parser.value(bankOption);
    if (parser.isSet(offsetOption))
        range.offset = parser.value(offsetOption);
    if (parser.isSet(lengthOption))
        range.length = parser.value(lengthOption);
    invocation.range = chooseRange(range);
    if (const std::optional<RangeError> &error = invocation.range.error) {
        // With --bank alone the bad number can only be the bank's, so the message can name the
        // option and its limits. With an offset or length beside it the range's own explanation is
        // used instead.
        if (error->kind == RangeErrorKind::BadNumber && range.bank && !range.offset &&
            !range.length)
            return QStringLiteral("--bank takes a bank number from 0 to %1, not \"%2\"")
                .arg(protocol::bankCount - 1)
                .arg(*range.bank);
        return error->detail;
    }

    const bool takesFile = facts->takesFile;
    const int filesWanted = takesFile ? 1 : 0;
    if (positional.size() != filesWanted)
        return takesFile ? QStringLiteral("%1 takes one FILE").arg(invocation.command)
                         : QStringLiteral("%1 takes no FILE; unexpected \"%2\"")
                               .arg(invocation.command, positional.join(' '));
    // An empty argument still counts as one file, so it passes the count above. It is refused here
    // because childArguments takes an empty name to mean that there is no file to pass on.
    if (takesFile) {
        invocation.file = positional.first();
        if (invocation.file.isEmpty())
            return QStringLiteral("%1 takes one FILE; \"\" names none").arg(invocation.command);
    }
    // Each programmer's process has a standard input and output of its own, and none of them
    // the terminal's.
    const bool inChildren = invocation.ports.size() > 1 || invocation.all || invocation.repeat ||
                            !invocation.log.isEmpty();
    // A command that takes -o needs it.
    const bool writesOutput = facts->options.contains(QStringLiteral("output"));
    // The output name is read from the parser because it is stored only further down. A child
    // passes this test even under a parent with many ports: it is given a single --port and none
    // of the options for rounds or logs.
    if (inChildren && facts->onSeveral &&
        (invocation.fileIsStandardInput() ||
         (writesOutput && Invocation::namesStandardOutput(parser.value(outputOption)))))
        return QStringLiteral("- (standard input or output) can't be shared by several "
                              "programmers or rounds: name a file");
    if (writesOutput) {
        invocation.output = parser.value(outputOption);
        // Catches both a missing -o and an empty name, since the parser gives an empty text for
        // each.
        if (invocation.output.isEmpty())
            return QStringLiteral("%1 needs -o FILE").arg(invocation.command);
        if (invocation.outputIsStandardOutput() && invocation.json)
            return QStringLiteral("-o - and --json would both write to standard output: give "
                                  "-o FILE with --json");
        // Asked for with several ports or --all, where children write at the same time and one
        // name would have them overwrite each other. --all counts even if a single programmer
        // turns up, as the number isn't known yet. --repeat or --log with one port may use a plain
        // name.
        if ((invocation.ports.size() > 1 || invocation.all) &&
            !invocation.output.contains(QLatin1String(Invocation::portPlaceholder)))
            return QStringLiteral("%1 on several programmers writes one file each: put %2 "
                                  "in the name given to -o, for example -o chip-%2.bin")
                .arg(invocation.command, QLatin1String(Invocation::portPlaceholder));
    }
    return std::nullopt;
}
